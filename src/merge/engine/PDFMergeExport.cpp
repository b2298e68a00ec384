#include "merge/engine/PDFMerge.h"

#include "merge/engine/PDFMergeVectorSource.h"
#include "pdfservices/FilePublisher.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/PDFPageProgress.h"
#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/PdfWriter.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

namespace PDFMerge {

namespace {

// Whether pages can be copied as they are: no page changes at all.
bool copiesPages(const QList<PDFInput>& inputs, bool uniformPageSize)
{
    if (uniformPageSize)
        return false;
    return std::all_of(inputs.begin(), inputs.end(), [](const PDFInput& input) {
        return input.source.kind() == PDFInput::Source::Kind::file && input.numbering == PDFPageNumbering::Mode::off;
    });
}

// The files a destination must not replace: label templates, picked files and their working copies
// (replacing a working copy would make later exports read the output).
QList<QString> protectedFiles(const QList<PDFInput>& inputs)
{
    QList<QString> files;
    for (const PDFInput& input : inputs) {
        if (const auto* labels = input.source.labels()) {
            files += labels->files;
        } else if (const PDFImportSource* file = input.source.file()) {
            files << file->displayURL() << file->url();
        } else if (const auto* watermarked = input.source.watermarked()) {
            files << watermarked->file.displayURL() << watermarked->file.url();
        }
    }
    return files;
}

QSizeF uniformCanvas(const QList<PDFInput>& inputs, const std::vector<VectorSource>& sources)
{
    QSizeF canvas(0, 0);
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const PDFInput& input = inputs.at(i);
        QSizeF largest = input.largestPageSize;
        if (const std::shared_ptr<PdfDocument>& document = sources[std::size_t(i)].document()) {
            const PDFImportSource& file =
                input.source.file() ? *input.source.file() : input.source.watermarked()->file;
            largest = PDFInput::pageMetrics(file.url(), document.get()).largest;
        }
        canvas = QSizeF(std::max(canvas.width(), largest.width()), std::max(canvas.height(), largest.height()));
    }
    return canvas;
}

// Nothing is redrawn: every page keeps its boxes, rotation, annotations and links.
void writeCopies(const QString& path, const std::vector<VectorSource>& sources, const std::vector<Position>& order,
                 const ProgressCallback& onProgress)
{
    std::vector<PdfDocument*> documents;
    documents.reserve(sources.size());
    for (const VectorSource& source : sources)
        documents.push_back(source.document().get());
    std::vector<PdfPageCopy> pages;
    pages.reserve(order.size());
    for (const Position& position : order)
        pages.push_back({position.file, position.page});

    PDFPageProgress progress(int(order.size()), onProgress);
    int done = 0;
    PdfPageCopyHooks hooks{
        .beforePage = [] { Cancellation::check(); },
        .afterPage = [&] { progress.report(++done); },
    };
    try {
        writePdfPageCopies(documents, pages, path, hooks);
    } catch (const PdfError&) {
        throw Failure::write();
    }
}

void drawVector(const QString& path, const QList<PDFInput>& inputs, const std::vector<VectorSource>& sources,
                const std::vector<Position>& order, bool uniformPageSize,
                const PDFPageNumbering::Settings& numberSettings, const ProgressCallback& onProgress)
{
    const std::optional<QSizeF> canvasSize =
        uniformPageSize ? std::optional(uniformCanvas(inputs, sources)) : std::nullopt;
    // File pages are drawn with their visible annotations; templates carry none.
    auto output = std::make_unique<PdfWriter>(PdfWriter::Options{.drawAnnotations = true});
    PdfWriter& writer = *output;
    // The long output is freed on the disposal thread, before the sources it refers to.
    const Disposal::HandOverOnExit handover{output};
    PDFPageProgress progress(int(order.size()), onProgress);

    int done = 0;
    for (const Position& position : order) {
        Cancellation::check();
        const PDFInput& input = inputs.at(position.file);
        const VectorPage page = sources[std::size_t(position.file)].page(position.page, input.name);
        const QSizeF mediaBox = canvasSize ? *canvasSize : page.size;
        const PDFPageNumbering::Style style{input.numbering, numberSettings};
        Canvas& canvas = PDFDocumentSupport::beginPage(mediaBox, writer);
        const PDFPageNumbering::Layout layout(page.size, mediaBox, position.page + 1, style);
        if (layout.paper)
            canvas.fillRect(*layout.paper, RGBColor::white());

        const QRectF frame = layout.contentFrame;
        const QTransform placement = QTransform::fromTranslate(frame.x(), frame.y())
                                         .scale(frame.width() / page.size.width(), frame.height() / page.size.height());
        canvas.save();
        canvas.clip(frame);
        canvas.concat(placement);
        page.draw(canvas);
        canvas.restore();
        for (const VectorPage::WebLink& link : page.links)
            writer.addLink(placement.mapRect(link.bounds), link.url);
        if (layout.mark)
            PDFPageNumbering::drawMark(*layout.mark, canvas);
        writer.endPage();
        progress.report(++done);
    }
    writer.write(path);
}

// The library's own errors end here: whatever the PDF library refuses while the pages are built or
// written is the merge's write failure. Page-level errors already carry their own failures.
void writeVector(const QString& path, const QList<PDFInput>& inputs, const std::vector<VectorSource>& sources,
                 const std::vector<Position>& order, bool uniformPageSize,
                 const PDFPageNumbering::Settings& numberSettings, const ProgressCallback& onProgress)
{
    try {
        drawVector(path, inputs, sources, order, uniformPageSize, numberSettings, onProgress);
    } catch (const PdfError&) {
        throw Failure::write();
    }
}

// Opens every source, several at a time (parsing a long document is most of the work and each
// source is its own document), and gives them back in list order; for drawing, every page's boxes
// are read there too. The first failure in list order is the one thrown; every thread checks for
// cancellation before it opens its source.
std::vector<VectorSource> openSources(const QList<PDFInput>& inputs, bool forDrawing)
{
    const std::stop_token token = Cancellation::current();
    const std::size_t count = std::size_t(inputs.size());
    std::vector<std::optional<VectorSource>> opened(count);
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next = 0;
    auto work = [&] {
        Cancellation::Scope scope(token);
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                Cancellation::check();
                opened[i].emplace(inputs.at(qsizetype(i)), nullptr);
                if (const std::shared_ptr<PdfDocument>& document = opened[i]->document(); document && forDrawing)
                    document->loadPageGeometry();
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    };
    const std::size_t helpers = count > 1 ? std::min<std::size_t>(count, 4) - 1 : 0;
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i)
        threads.emplace_back(work);
    work();
    threads.clear(); // joins

    std::vector<VectorSource> sources;
    sources.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (errors[i])
            std::rethrow_exception(errors[i]);
        sources.push_back(std::move(*opened[i]));
    }
    return sources;
}

} // namespace

void exportPDF(const QList<PDFInput>& inputs, const QString& destination, const QString& protectedDirectory,
               bool uniformPageSize, Mode mode, const PDFPageNumbering::Settings& numberSettings,
               const ProgressCallback& onProgress)
{
    Cancellation::check();
    if (inputs.size() < 2)
        throw Failure::tooFewFiles();
    PDFDocumentSupport::validateDestination(destination, protectedDirectory, protectedFiles(inputs));

    // The parsed sources are freed on the disposal thread, once the export no longer needs them.
    const bool copy = copiesPages(inputs, uniformPageSize);
    auto sources = std::make_unique<std::vector<VectorSource>>(openSources(inputs, !copy));
    const Disposal::HandOverOnExit handover{sources};
    std::vector<int> counts;
    counts.reserve(std::size_t(inputs.size()));
    for (const PDFInput& input : inputs)
        counts.push_back(input.pageCount);
    const std::vector<Position> order = positions(counts, mode);
    Cancellation::check();

    FilePublisher::publishPDF(destination, int(order.size()), [&](const QString& path) {
        if (copy)
            writeCopies(path, *sources, order, onProgress);
        else
            writeVector(path, inputs, *sources, order, uniformPageSize, numberSettings, onProgress);
    });
}

} // namespace PDFMerge
