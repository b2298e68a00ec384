#pragma once

#include "preview/PDFTextHighlight.h"

#include <QWidget>

// Draws highlights over a page picture; placed in exactly the picture's frame, whose size it takes
// as the page size. Clicks and gestures pass through to the page below, and assistive technology
// does not see it. GUI thread only.
class PDFTextHighlightLayer : public QWidget {
    Q_OBJECT
public:
    explicit PDFTextHighlightLayer(QWidget* parent = nullptr);

    void setHighlights(QList<PDFTextHighlight> highlights);
    const QList<PDFTextHighlight>& highlights() const { return highlights_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<PDFTextHighlight> highlights_;
};

// One set of boxes with separate fill and stroke colours, as a layer of its own.
class PDFTextMarkersView : public QWidget {
    Q_OBJECT
public:
    PDFTextMarkersView(QList<QRectF> rectangles, QColor fill, QColor stroke, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QRectF> rectangles_;
    QColor fill_;
    QColor stroke_;
};
