/*
 * Renders a single source page for the preview and describes the output's page size in
 * millimetres. previewBase hands watermarked inputs to the watermark engine and opens the others
 * as a VectorSource for this one call, while outputSizeDescription works from sizes already
 * recorded in the inputs and opens nothing.
 */
#include "merge/engine/PDFMerge.h"

#include "merge/engine/PDFMergeVectorSource.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/PdfDocument.h"
#include "pdfservices/PDFPreviewDocuments.h"
#include "watermark/engine/PDFWatermark.h"

#include <algorithm>

namespace PDFMerge {

QImage previewBase(const PDFInput& input, int index, int maximumPixelDimension, PDFPreviewDocuments& documents)
{
    // Marks and numbers are thumbnail decorations: the base is the bare page.
    if (input.source.kind() == PDFInput::Source::Kind::watermarked)
        return PDFWatermark::previewBase(input, index, maximumPixelDimension, documents);
    const VectorSource source(input, &documents);
    const VectorPage page = source.page(index, input.name);
    // Template pages never show annotations, so the preview matches the label export.
    const bool annotations = source.kind() == VectorSource::Kind::file;
    return PDFDocumentSupport::renderPreview(page.size, maximumPixelDimension, page.draw, annotations);
}

std::optional<QString> outputSizeDescription(const QList<PDFInput>& inputs, bool uniform, const QLocale& locale)
{
    if (inputs.isEmpty())
        return std::nullopt;
    if (uniform) {
        // Width and height are maximized separately, so the canvas may match no source: 200 × 300
        // and 300 × 200 give 300 × 300.
        QSizeF canvas(0, 0);
        for (const PDFInput& input : inputs)
            canvas = QSizeF(std::max(canvas.width(), input.largestPageSize.width()),
                            std::max(canvas.height(), input.largestPageSize.height()));
        return PDFDocumentSupport::pdfMillimeterDescription(canvas, locale);
    }
    const QSizeF first = inputs.first().firstPageSize;
    // Comparing first pages alone is not enough, because a source can hold several sizes itself;
    // its recorded hasMixedPageSizes flag covers that case.
    const bool mixed = std::any_of(inputs.begin(), inputs.end(), [&](const PDFInput& input) {
        // Exact: a slightly different page is another size.
        return input.hasMixedPageSizes || input.firstPageSize.width() != first.width()
               || input.firstPageSize.height() != first.height();
    });
    QString text = PDFDocumentSupport::pdfMillimeterDescription(first, locale);
    if (mixed)
        text += QStringLiteral("（多种尺寸）");
    return text;
}

} // namespace PDFMerge
