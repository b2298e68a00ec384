/*
 * Builds the layout of a numbered page, draws the page with it and moves evidence rectangles to
 * match. Drawing and mapping read the same content frame, so a highlight stays on its text when
 * the page is shrunk.
 */
#include "split/engine/PDFSplitOutputLayout.h"

#include "platform/pdf/Canvas.h"

namespace PDFSplit {

OutputLayout OutputLayout::make(QSizeF size, int pageNumber, const PDFPageNumbering::Style& style)
{
    return {size, PDFPageNumbering::Layout(size, size, pageNumber, style)};
}

void OutputLayout::draw(Canvas& canvas, PdfDocument& source, int pageIndex) const
{
    if (layout.paper) {
        canvas.save();
        canvas.fillRect(*layout.paper, RGBColor::white());
        canvas.restore();
    }
    // The clip lasts until the matching restore, so the mark drawn later may lie outside the
    // content frame.
    canvas.save();
    canvas.clip(layout.contentFrame);
    canvas.drawPage(source, pageIndex, layout.contentFrame);
    canvas.restore();
    if (layout.mark)
        PDFPageNumbering::drawMark(*layout.mark, canvas); // plate, then the text; state restored
}

QList<QRectF> OutputLayout::place(const QList<QRectF>& rectangles) const
{
    const QRectF& frame = layout.contentFrame;
    if (frame.topLeft() == QPointF(0, 0) && frame.size() == size)
        return rectangles;
    QList<QRectF> placed;
    placed.reserve(rectangles.size());
    // With a frame at x 30, 540 wide, on a 600-point page, x 0.2 becomes (30 + 108) / 600 = 0.23
    // and width 0.1 becomes 0.09.
    for (const QRectF& r : rectangles)
        placed.append(QRectF((frame.x() + frame.width() * r.x()) / size.width(),
                             (frame.y() + frame.height() * r.y()) / size.height(),
                             frame.width() * r.width() / size.width(),
                             frame.height() * r.height() / size.height()));
    return placed;
}

QList<KeywordLocation> OutputLayout::place(const QList<KeywordLocation>& locations) const
{
    QList<KeywordLocation> placed;
    placed.reserve(locations.size());
    for (const KeywordLocation& location : locations)
        placed.append({location.value, place(location.rectangles)});
    return placed;
}

} // namespace PDFSplit
