#pragma once

#include "pdfservices/PDFThumbnailDecoration.h"

#include <QImage>
#include <QWidget>

// A bare page image with its decoration, letterboxed to the canvas's aspect ratio and clipped to
// the widget. No state beyond its two inputs. GUI thread only.
class PDFThumbnailDecorationView : public QWidget {
    Q_OBJECT
public:
    PDFThumbnailDecorationView(QImage image, PDFThumbnailDecoration decoration, QWidget* parent = nullptr);

    void setContent(QImage image, PDFThumbnailDecoration decoration);
    const PDFThumbnailDecoration& decoration() const { return decoration_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    PDFThumbnailDecoration decoration_;
};
