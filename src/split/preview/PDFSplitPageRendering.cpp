/*
 * Shows a source page the way its numbered output will look, by building one output layout from
 * the page's visible size and drawing the page through it. Evidence goes through the same kind of
 * layout, so picture and evidence match only when both are given the same one.
 */
#include "split/preview/PDFSplitPageRendering.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitPageText.h"
#include "split/engine/PDFSplitRecognition.h"

namespace PDFSplitPageRendering {

PDFSplit::OutputLayout outputLayout(PdfDocument& document, int index, int pageNumber,
                                    const PDFPageNumbering::Style& style, const QString& name)
{
    // The index is checked before the page is measured, so a page that does not exist fails under
    // the file's name first.
    PDFSplit::requirePage(document, index, name);
    const QSizeF size = PDFDocumentSupport::visibleSize(document, index, name);
    return PDFSplit::OutputLayout::make(size, pageNumber, style);
}

QImage render(PdfDocument& document, int index, int pageNumber, const PDFPageNumbering::Style& style,
              const QString& name, int pixels)
{
    // Without numbering no layout is built, so the page check that outputLayout would have made is
    // done here.
    if (style.mode == PDFPageNumbering::Mode::off) {
        PDFSplit::requirePage(document, index, name);
        return PDFSplit::pageImage(document, index, std::nullopt, name, pixels);
    }
    return render(document, index, outputLayout(document, index, pageNumber, style, name), pixels);
}

QImage render(PdfDocument& document, int index, const PDFSplit::OutputLayout& layout, int pixels)
{
    return PDFDocumentSupport::renderPreview(
        layout.size, pixels, [&](Canvas& canvas) { layout.draw(canvas, document, index); }, true);
}

PDFSplit::EvidenceLocations place(const PDFSplit::OutputLayout& layout, const PDFSplit::EvidenceLocations& evidence)
{
    return {layout.place(evidence.keywords), layout.place(evidence.candidates), layout.place(evidence.field)};
}

} // namespace PDFSplitPageRendering
