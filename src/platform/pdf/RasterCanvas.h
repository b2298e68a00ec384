#pragma once

#include "platform/pdf/PainterBackedCanvas.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

// The Canvas over a bitmap: a QPainter (antialiased) on `image`, which should be Format_RGB32.
// `pointsToPixels` maps canvas points (origin bottom-left) to image pixels (origin top-left); a
// preview passes the flip, scale and centring there. Source pages are rendered by poppler at the
// scale they land at. The image must outlive the canvas and must not be painted by anyone else
// while the canvas exists (drawing ends when the canvas is destroyed). One thread at a time.
class RasterCanvas final : public PainterBackedCanvas {
public:
    struct Options {
        // Matches PdfWriter::Options::drawAnnotations: draws the placed pages' annotations.
        bool drawAnnotations = false;
        // Pages are drawn with RenderOptions::paintSlice: for an image that is a small part of a page.
        bool paintSlice = false;
    };

    RasterCanvas(QImage& image, const QTransform& pointsToPixels);
    RasterCanvas(QImage& image, const QTransform& pointsToPixels, Options options);
    ~RasterCanvas() override;

    void drawPage(PdfDocument& document, int pageIndex, const QRectF& frame) override;

private:
    QImage& image_;
    QPainter painter_;
    Options options_;
};
