#pragma once

#include "preview/PDFTextHighlight.h"

#include <QImage>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class QPushButton;
class QScrollBar;

// One rendered page shown large on a paper sheet, with optional text highlights, zoomable from 1×
// to 4× (pinch or Ctrl+wheel, double click, or the corner button) and movable while zoomed (drag,
// wheel, arrow keys, PageUp/PageDown, Home/End, or the scroll bars it shows then). The
// page fits the widget inset by 20 points and is never clipped by more than the widget's edge.
// The caller renders the image; a new bitmap (told by a new `serial`, since QImage is a shared
// value) resets the zoom. GUI thread only.
class PDFPreviewCanvas : public QWidget {
    Q_OBJECT
public:
    PDFPreviewCanvas(QImage image, std::uint64_t serial, const QString& label, bool flatPaper,
                     QList<PDFTextHighlight> highlights = {}, QWidget* parent = nullptr);

    void setImage(QImage image, std::uint64_t serial);
    void setLabel(const QString& label);
    void setFlatPaper(bool flat);
    void setTextHighlights(QList<PDFTextHighlight> highlights);

    // The committed zoom (1 … 4) and pan offset (points), and the zoom shown right now (following a
    // pinch in progress).
    double zoom() const { return zoom_; }
    QPointF offset() const { return offset_; }
    double effectiveZoom() const;
    // Where the page sheet is drawn now (widget coordinates).
    QRectF sheetRect() const;
    // The corner button: "1.0×" … "4.0×", accessible name "放大预览" or "重置预览缩放".
    QPushButton* zoomButton() const { return button_; }

    // The live magnification path that pinches and Ctrl+wheel drive: begin, follow the gesture's
    // total factor, end (commits the zoom and clamps the offset).
    void beginMagnification();
    void updateMagnification(double factor);
    void endMagnification();
    // Double click and the corner button: back to 1× and centred when zoomed, else 2×.
    void toggleZoom();
    // Moves a zoomed page by `delta` points (positive: the page moves right and down), within its
    // pan limit. Nothing at 1×.
    void panBy(QPointF delta);
    QScrollBar* horizontalScrollBar() const { return horizontal_; }
    QScrollBar* verticalScrollBar() const { return vertical_; }

    // Pure layout, exposed for tests: the page's fitted size in a view of `view` points, and the
    // pan limit per axis at zoom `z`.
    static QSizeF fittedSize(QSizeF view, QSize image);
    static QPointF panLimit(double z, QSizeF fitted, QSizeF view);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointF clamped(QPointF offset, double z) const;
    void refreshButton();
    void refreshScrollBars();

    QImage image_;
    std::uint64_t serial_ = 0;
    bool flatPaper_ = false;
    QList<PDFTextHighlight> highlights_;
    double zoom_ = 1;
    QPointF offset_;
    double magnification_ = 1;
    QPointF translation_;
    bool pinching_ = false;
    bool pressed_ = false;
    bool dragging_ = false;
    QPointF pressAt_;
    double wheelFactor_ = 1;
    QTimer wheelEnd_;
    QPushButton* button_ = nullptr;
    QScrollBar* horizontal_ = nullptr;
    QScrollBar* vertical_ = nullptr;
    bool syncingBars_ = false;
};
