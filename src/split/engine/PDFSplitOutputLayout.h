#pragma once

#include "pdfservices/PDFPageNumbering.h"
#include "split/engine/PDFSplitModel.h"

#include <QList>
#include <QRectF>
#include <QSizeF>

class Canvas;
class PdfDocument;

namespace PDFSplit {

// One numbered output page of a split file: the output (canvas) size, which is the source page's
// visible size, and where the page and its number go on it. Export draws with it, and the split
// preview uses the same value for numbered thumbnails and evidence overlays, so both show the same.
struct OutputLayout {
    QSizeF size;                     // points
    PDFPageNumbering::Layout layout; // content frame, paper (fit mode), mark (numbering on)

    // The page of visible size `size` on a canvas of the same size, numbered `pageNumber` (1-based).
    // Throws PDFDocumentFailure::numberFontUnavailable as the layout does.
    static OutputLayout make(QSizeF size, int pageNumber, const PDFPageNumbering::Style& style);

    // Draws page `pageIndex` of `source` on `canvas`, where a page of `size` has been begun:
    // white paper (fit mode only), the page clipped to the content frame and fitted into it (its
    // visible box, rotation applied, aspect ratio kept), then the number on its plate when there
    // is one. Annotations are drawn when the canvas draws them (PdfWriter / RasterCanvas option,
    // or a source whose visible annotations were flattened): clipped like the page. Each step
    // leaves the graphics state as it found it. Throws what the canvas throws for the page.
    void draw(Canvas& canvas, PdfDocument& source, int pageIndex) const;

    // Maps rectangles given as fractions of the source page (x and width by its width, y and height
    // by its height) to fractions of the output page, in the same order. Unchanged when the content
    // frame is the whole canvas (overlay, or a page not shrunk).
    QList<QRectF> place(const QList<QRectF>& rectangles) const;
    // The same for locations: values kept, rectangles mapped.
    QList<KeywordLocation> place(const QList<KeywordLocation>& locations) const;

    bool operator==(const OutputLayout&) const = default;
};

} // namespace PDFSplit
