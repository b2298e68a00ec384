#pragma once

#include "pdfservices/PDFPageNumbering.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <functional>
#include <optional>

class Canvas;
class QPainter;

// What is painted over a bare page thumbnail each time it is shown, so that changing the numbering
// or a watermark redraws thumbnails without rendering a page again: the output page (canvas) the
// thumbnail stands for, where the bare image goes on it, and the vector drawing over it (watermark
// marks, number plates). All geometry is canvas points, origin bottom-left, y up.
// An immutable value; copies share the overlay closure and what it captured. Built and painted on
// the GUI thread.
struct PDFThumbnailDecoration {
    // Paints over the canvas: called with the canvas size and a Canvas whose space is canvas space.
    using Overlay = std::function<void(QSizeF canvas, Canvas& context)>;

    QSizeF canvas;
    PDFPageNumbering::Layout layout;
    // The page is shrunk onto a sheet of its own here or in a nested decoration: views add no paper
    // shadow or separate sheet.
    bool flatPaper = false;
    // Where the bare page image lands; layout.contentFrame unless a decoration is nested.
    QRectF contentFrame;
    Overlay drawOverlay;

    // The decoration of a page of visible size `size` on an output page `canvas` numbered
    // `pageNumber` under `style`. `nested` (whose canvas is this page) is drawn inside this page's
    // content frame, its overlay and plate clipped to that frame; `drawOverlay` then paints over
    // this canvas unclipped. Absent when the layout cannot be built (number font unavailable) or
    // a size is not finite and positive.
    static std::optional<PDFThumbnailDecoration> make(QSizeF size, QSizeF canvas, int pageNumber,
                                                      const PDFPageNumbering::Style& style,
                                                      const std::optional<PDFThumbnailDecoration>& nested,
                                                      Overlay drawOverlay);

    // The largest rectangle of the canvas's aspect ratio centred in `bounds` (letterboxing).
    QRectF fittedRect(const QRectF& bounds) const;

    // Paints `image` decorated into `target` (the painter's coordinates, origin top-left), back to
    // front: white sheet, the image stretched into the content frame, the overlay, the plate.
    // A null image or an empty target paints nothing.
    void paint(QPainter& painter, const QRectF& target, const QImage& image) const;

private:
    PDFThumbnailDecoration(QSizeF canvas, PDFPageNumbering::Layout layout)
        : canvas(canvas), layout(std::move(layout))
    {
    }
};
