#include "watermark/engine/PDFWatermark.h"

#include "pdfservices/FilePublisher.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"
#include "platform/async/ThreadBudget.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"
#include "pdfservices/PDFPreviewDocuments.h"


#include <atomic>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

namespace PDFWatermark {

namespace {

using PDFDocumentFailure = PDFDocumentSupport::Failure;

// The working copy of a plain file input, opened through `documents` when given. Throws
// unreadable(input name) for other inputs, the opening errors, and changed(input name) when qpdf's
// page count is not the one measured at import.
std::shared_ptr<PdfDocument> open(const PDFInput& input, PDFPreviewDocuments* documents)
{
    const PDFImportSource* file = input.source.file();
    if (!file)
        throw PDFDocumentFailure::unreadable(input.name);
    // The writer copies pages through qpdf and never renders: no poppler parse of a long file.
    std::shared_ptr<PdfDocument> document =
        documents ? documents->open(file->path()) : PDFDocumentSupport::openForDrawing(file->path());
    if (document->pageCount() != input.pageCount)
        throw PDFDocumentFailure::changed(input.name);
    return document;
}

// visibleSize, with a page that does not exist reported as the unreadable file it comes from.
QSizeF pageSize(PdfDocument& document, int index, const QString& name)
{
    if (index < 0 || index >= document.pageCount())
        throw PDFDocumentFailure::unreadable(name);
    return PDFDocumentSupport::visibleSize(document, index, name);
}


} // namespace

QString Failure::message() const
{
    return QStringLiteral("请选择水印或为文件开启添加页码。");
}

void drawPage(PdfDocument& document, int pageIndex, QSizeF size, const PDFPageNumbering::Layout& layout,
              const std::vector<WatermarkText>& marks, Canvas& canvas)
{
    if (layout.paper)
        canvas.fillRect(*layout.paper, RGBColor::white());
    canvas.save();
    canvas.clip(layout.contentFrame);
    canvas.drawPage(document, pageIndex, layout.contentFrame);
    canvas.restore();
    // Marks keep their place relative to the page edges even when fit mode shrinks the content.
    for (const WatermarkText& mark : marks)
        mark.draw(size, canvas);
    if (layout.mark)
        PDFPageNumbering::drawMark(*layout.mark, canvas);
}

VectorPages::VectorPages(std::shared_ptr<PdfDocument> document, QString name, const std::vector<Settings>& settings,
                         PDFPageNumbering::Style numbering)
    : document(std::move(document)), name(std::move(name)), numbering(std::move(numbering)),
      marks(PDFWatermark::marks(settings))
{
}

VectorPages::Page VectorPages::page(int index) const
{
    if (!document)
        throw PDFDocumentFailure::unreadable(name);
    const QSizeF size = pageSize(*document, index, name);
    auto draw = [document = document, marks = marks, numbering = numbering, index, size](Canvas& canvas) {
        const PDFPageNumbering::Layout layout(size, size, index + 1, numbering);
        drawPage(*document, index, size, layout, marks, canvas);
    };
    return {size, std::move(draw)};
}

void writePDF(const PDFInput& input, const std::vector<Settings>& settings,
              const PDFPageNumbering::Settings& numberSettings, const QString& destination,
              const ProgressCallback& onProgress, const ProgressClock& clock)
{
    if (!hasMarks(settings) && input.numbering == PDFPageNumbering::Mode::off)
        throw Failure::noEdits();
    // Finding the marks' fonts (fontconfig's first use, a CJK fallback) and shaping them takes
    // longer than opening and copying a short document: it runs on a worker while this thread
    // opens the document and copies its pages, so a document costs what its pages cost.
    std::vector<WatermarkText> built;
    std::atomic<bool> laidOut = false;
    ThreadBudget::TaskGroup fonts;
    fonts.run([&] {
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; } // also when it fails: the pages need not wait for nothing
        } done{laidOut};
        built = marks(settings);
    });
    std::shared_ptr<PdfDocument> document;
    std::exception_ptr openFailure;
    try {
        document = open(input, nullptr);
    } catch (...) {
        openFailure = std::current_exception();
    }
    auto output = std::make_unique<PdfWriter>(PdfWriter::Options{true});
    PdfWriter& writer = *output;
    // What a long write built goes to the disposal thread, the output before its source: the
    // caller learns the file is done without waiting for the memory to be handed back.
    const Disposal::HandOverOnExit handover{output, document};
    // Pages copied ahead; one that fails is reported where the page loop reaches it, so the
    // failures come in the order of a plain page loop.
    int prepared = 0;
    std::exception_ptr prepareFailure;
    while (document && !laidOut && prepared < input.pageCount) {
        Cancellation::check();
        try {
            PDFDocumentSupport::visibleSize(*document, prepared, input.name);
        } catch (const PDFDocumentFailure&) {
            break; // the page loop reports it
        }
        try {
            writer.preparePage(*document, prepared);
        } catch (...) {
            prepareFailure = std::current_exception();
            break;
        }
        ++prepared;
    }
    fonts.wait(); // rethrows the marks' failure, which comes first
    if (openFailure)
        std::rethrow_exception(openFailure);
    const PDFPageNumbering::Style style{input.numbering, numberSettings};

    PDFPageProgress progress(input.pageCount, onProgress, clock);
    for (int i = 0; i < input.pageCount; ++i) {
        Cancellation::check();
        const QSizeF size = pageSize(*document, i, input.name);
        const PDFPageNumbering::Layout layout(size, size, i + 1, style);
        try {
            if (prepareFailure && i == prepared)
                std::rethrow_exception(prepareFailure);
            Canvas& canvas = writer.beginPage(size);
            drawPage(*document, i, size, layout, built, canvas);
            writer.endPage();
        } catch (const PdfError&) {
            throw PDFDocumentFailure::unreadable(input.name);
        }
        progress.report(i + 1);
    }
    try {
        writer.write(destination);
    } catch (const PdfError&) {
        throw PDFDocumentFailure::write();
    }
}

void exportPDF(const PDFInput& input, const QString& destination, const QString& protectedDirectory,
               const std::vector<Settings>& settings, const PDFPageNumbering::Settings& numberSettings,
               const ProgressCallback& onProgress, const ProgressClock& clock)
{
    QList<QString> sources;
    if (const PDFInput::Source::Labels* labels = input.source.labels()) {
        sources = labels->files;
    } else {
        const PDFImportSource* file = input.source.file();
        if (!file && input.source.watermarked())
            file = &input.source.watermarked()->file;
        if (file) {
            sources.append(file->displayPath());
            // Writing over the working copy would make later exports read their own output.
            sources.append(file->path());
        }
    }
    PDFDocumentSupport::validateDestination(destination, protectedDirectory, sources);
    FilePublisher::publishPDF(destination, input.pageCount, [&](const QString& temporaryPath) {
        writePDF(input, settings, numberSettings, temporaryPath, onProgress, clock);
    });
}

QImage previewBase(const PDFInput& input, int index, int maximumPixelDimension, PDFPreviewDocuments& documents)
{
    std::shared_ptr<PdfDocument> document;
    if (const PDFInput::Source::Watermarked* watermarked = input.source.watermarked()) {
        document = documents.open(watermarked->file.path());
        if (document->pageCount() != input.pageCount)
            throw PDFDocumentFailure::changed(input.name);
    } else {
        document = open(input, &documents);
    }
    const QSizeF size = pageSize(*document, index, input.name);
    return PDFDocumentSupport::renderPreview(
        size, maximumPixelDimension,
        [&](Canvas& canvas) {
            try {
                canvas.drawPage(*document, index, QRectF(QPointF(0, 0), size));
            } catch (const PdfError&) {
                throw PDFDocumentFailure::unreadable(input.name);
            }
        },
        true);
}

std::optional<PDFThumbnailDecoration> previewDecoration(QSizeF size, int pageNumber, const std::vector<Settings>& settings,
                                                        const PDFPageNumbering::Style& style)
{
    std::vector<WatermarkText> built;
    try {
        built = marks(settings);
    } catch (const PDFDocumentFailure&) {
        return std::nullopt;
    }
    auto overlay = [built = std::move(built)](QSizeF canvas, Canvas& context) {
        for (const WatermarkText& mark : built)
            mark.draw(canvas, context);
    };
    try {
        return PDFThumbnailDecoration::make(size, size, pageNumber, style, std::nullopt, std::move(overlay));
    } catch (const PDFDocumentFailure&) {
        return std::nullopt;
    }
}

} // namespace PDFWatermark
