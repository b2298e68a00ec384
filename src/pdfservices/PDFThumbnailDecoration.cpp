/*
 * Works out where a page image and its vector overlay land on an output page, then paints them
 * into a target rectangle. make rejects unusable sizes, builds the numbering layout and folds a
 * nested decoration into one content frame and one closure, so paint treats nested and plain
 * decorations alike. paint places the sheet and bitmap in painter coordinates, then switches to
 * canvas space for the vector drawing.
 */
#include "pdfservices/PDFThumbnailDecoration.h"

#include "pdfservices/PDFDocumentFailure.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/PainterCanvas.h"

#include <QPainter>

#include <cmath>

namespace {

bool usable(QSizeF size)
{
    // Later code divides by these sizes, and infinity would pass the greater-than-zero tests
    // alone.
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 && size.height() > 0;
}

} // namespace

std::optional<PDFThumbnailDecoration> PDFThumbnailDecoration::make(QSizeF size, QSizeF canvas, int pageNumber,
                                                                   const PDFPageNumbering::Style& style,
                                                                   const std::optional<PDFThumbnailDecoration>& nested,
                                                                   Overlay drawOverlay)
{
    if (!usable(size) || !usable(canvas) || (nested && !usable(nested->canvas)))
        return std::nullopt;
    std::optional<PDFThumbnailDecoration> made;
    try {
        // The constructor is private, so the value is built here and moved in; emplace could not
        // call it itself.
        made.emplace(PDFThumbnailDecoration(canvas, PDFPageNumbering::Layout(size, canvas, pageNumber, style)));
    } catch (const PDFDocumentFailure&) {
        return std::nullopt;
    }
    PDFThumbnailDecoration& d = *made;
    d.flatPaper = d.layout.paper.has_value() || (nested && nested->flatPaper);
    if (!nested) {
        d.contentFrame = d.layout.contentFrame;
        d.drawOverlay = std::move(drawOverlay);
        return made;
    }

    // The inner canvas onto this layout's content frame.
    const QRectF frame = d.layout.contentFrame;
    // Example: an inner canvas of 600 x 800 in a 300 x 400 frame at (50, 100) scales by 0.5, so
    // inner point (200, 400) lands at (150, 300).
    const QTransform inward(frame.width() / nested->canvas.width(), 0, 0, frame.height() / nested->canvas.height(),
                            frame.x(), frame.y());
    d.contentFrame = inward.mapRect(nested->contentFrame);
    // Captures are by value because the closure outlives this call. This layout's own mark is left
    // to paint, which draws it after the closure.
    d.drawOverlay = [frame, inward, inner = *nested, outer = std::move(drawOverlay)](QSizeF canvasSize, Canvas& context) {
        context.save();
        // Clip first, in this canvas's space, then step into the inner canvas.
        context.clip(frame);
        context.concat(inward);
        if (inner.drawOverlay)
            inner.drawOverlay(inner.canvas, context);
        if (inner.layout.mark)
            PDFPageNumbering::drawMark(*inner.layout.mark, context);
        context.restore();
        if (outer)
            outer(canvasSize, context);
    };
    return made;
}

QRectF PDFThumbnailDecoration::fittedRect(const QRectF& bounds) const
{
    if (bounds.isEmpty() || !usable(canvas))
        return {};
    // The smaller ratio makes both sides fit: a 600 x 800 canvas in 300 x 300 bounds scales by
    // 0.375 to 225 x 300.
    const double scale = std::min(bounds.width() / canvas.width(), bounds.height() / canvas.height());
    const QSizeF fitted(canvas.width() * scale, canvas.height() * scale);
    return QRectF(bounds.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

void PDFThumbnailDecoration::paint(QPainter& painter, const QRectF& target, const QImage& image) const
{
    if (image.isNull() || target.isEmpty() || !usable(canvas))
        return;
    const double W = target.width();
    const double H = target.height();
    const double sx = W / canvas.width();
    const double sy = H / canvas.height();
    const QRectF& c = contentFrame;

    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.fillRect(target, Qt::white);
    // The bitmap goes in with top-left rectangles, before the flip: a flipped painter would draw it
    // upside down.
    const QRectF imageRect(target.x() + c.x() * sx, target.y() + (canvas.height() - c.y() - c.height()) * sy,
                           c.width() * sx, c.height() * sy);
    // With a canvas height of 800, a frame at y 100 and 400 high starts 300 canvas points below
    // the sheet's top.
    PDFDocumentSupport::drawPreviewImage(painter, imageRect, image);

    // Canvas space (y up) over the target; glyph outlines are y-up already and are not flipped again.
    painter.translate(target.x(), target.y() + H);
    // After the move to the bottom edge, canvas y 0 is the target's bottom and the full canvas
    // height its top.
    painter.scale(sx, -sy);
    {
        PainterCanvas context(painter);
        if (drawOverlay)
            drawOverlay(canvas, context);
        if (layout.mark)
            PDFPageNumbering::drawMark(*layout.mark, context);
    }
    painter.restore();
}
