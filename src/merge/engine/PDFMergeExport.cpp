#include "merge/engine/PDFMerge.h"

#include "merge/engine/PDFMergeVectorSource.h"
#include "pdfservices/FilePublisher.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/PDFPageProgress.h"
#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"
#include "platform/async/ThreadBudget.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/PdfPartsFile.h"
#include "platform/pdf/PdfWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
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
            files << file->displayPath() << file->path();
        } else if (const auto* watermarked = input.source.watermarked()) {
            files << watermarked->file.displayPath() << watermarked->file.path();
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
            largest = PDFInput::pageMetrics(file.path(), document.get()).largest;
        }
        canvas = QSizeF(std::max(canvas.width(), largest.width()), std::max(canvas.height(), largest.height()));
    }
    return canvas;
}

// The output is written in parts side by side, a part per group of sources, at most one per two
// cores: one thread builds 10 000 pages in about the time the whole export may take.
std::atomic<int> partsOverride = 0; // set by tests (setMostParts)

int mostParts()
{
    if (const int parts = partsOverride.load(); parts > 0)
        return parts;
    return std::clamp(ThreadBudget::threads() / 2, 2, 6);
}

// A long file page source drawn in pieces gets a piece per this many pages at least: each piece
// reads the file with a parse of its own.
constexpr int kPiecePages = 1000;

// How many pieces each source's pages are drawn in: the longest file sources are split while there
// are cores to spare (a label batch stays whole, see VectorSource::addPieces).
std::vector<int> wantedPieces(const QList<PDFInput>& inputs, const std::vector<int>& counts)
{
    std::vector<int> pieces(counts.size(), 1);
    const int parts = mostParts();
    int total = int(counts.size());
    while (total < parts) {
        std::size_t best = counts.size();
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (inputs.at(qsizetype(i)).source.kind() == PDFInput::Source::Kind::labels
                || counts[i] / (pieces[i] + 1) < kPiecePages)
                continue;
            if (best == counts.size() || counts[i] / pieces[i] > counts[best] / pieces[best])
                best = i;
        }
        if (best == counts.size())
            break;
        ++pieces[best];
        ++total;
    }
    return pieces;
}

// The first reader of a source has its page objects parsed with its page tree already: its piece
// is this much longer than each further reader's.
constexpr double kFirstPieceWeight = 1.4;

// Where a source's pages are cut into pieces: a source of `count` pages drawn in `pieces` runs of
// consecutive pages starts run k at starts[k] (starts[pieces] is `count`).
std::vector<int> pieceStarts(int count, int pieces)
{
    std::vector<int> starts{0};
    const double total = kFirstPieceWeight + (pieces - 1);
    for (int k = 1; k < pieces; ++k)
        starts.push_back(int(std::lround(std::max(0, count) * (kFirstPieceWeight + (k - 1)) / total)));
    starts.push_back(std::max(0, count));
    return starts;
}

// The pieces of every source (see pieceStarts), and which one a page is in.
struct Pieces {
    std::vector<std::vector<int>> starts;

    Pieces(const std::vector<int>& counts, const std::vector<int>& pieces)
    {
        for (std::size_t i = 0; i < counts.size(); ++i)
            starts.push_back(pieceStarts(counts[i], pieces[i]));
    }
    int of(const Position& position) const
    {
        const std::vector<int>& run = starts[std::size_t(position.file)];
        return int(std::upper_bound(run.begin(), run.end() - 1, position.page) - run.begin()) - 1;
    }
};

// Which part each unit's pages go to (a unit is a piece of a source). Units marked with a form share
// one part (a file has one form, joined there by the copy); the others go, longest first, to the
// part with the fewest pages so far.
std::vector<int> partsOf(const std::vector<int>& counts, const std::vector<bool>& withForm)
{
    const std::size_t count = counts.size();
    const std::size_t forms = std::size_t(std::count(withForm.begin(), withForm.end(), true));
    const std::size_t units = count - forms + (forms > 0 ? 1 : 0);
    std::vector<long long> loads(std::max<std::size_t>(1, std::min<std::size_t>(units, std::size_t(mostParts()))), 0);
    std::vector<int> part(count, 0);
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < count; ++i) {
        if (withForm[i])
            loads[0] += std::max(0, counts[i]);
        else
            rest.push_back(i);
    }
    std::stable_sort(rest.begin(), rest.end(), [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    for (std::size_t i : rest) {
        const auto lightest = std::min_element(loads.begin(), loads.end());
        part[i] = int(lightest - loads.begin());
        *lightest += std::max(0, counts[i]);
    }
    return part;
}

// The output order split into parts: each part's pages in output order, and where each output page
// is found. Parts that receive no page are left out.
struct PartPlan {
    std::vector<std::vector<Position>> pages;
    std::vector<PdfPartPage> order;
};

PartPlan planParts(const std::vector<Position>& order, const Pieces& pieces, const std::vector<bool>& withForm)
{
    std::vector<int> firstUnit(pieces.starts.size(), 0);
    std::vector<int> unitPages;
    std::vector<bool> unitForm;
    for (std::size_t i = 0; i < pieces.starts.size(); ++i) {
        firstUnit[i] = int(unitPages.size());
        const std::vector<int>& starts = pieces.starts[i];
        for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
            unitPages.push_back(starts[k + 1] - starts[k]);
            unitForm.push_back(withForm[i]);
        }
    }
    const std::vector<int> partOf = partsOf(unitPages, unitForm);

    PartPlan plan;
    std::vector<int> index(unitPages.size(), -1);
    plan.order.reserve(order.size());
    for (const Position& position : order) {
        const std::size_t unit = std::size_t(firstUnit[std::size_t(position.file)] + pieces.of(position));
        int& part = index[std::size_t(partOf[unit])];
        if (part < 0) {
            part = int(plan.pages.size());
            plan.pages.emplace_back();
        }
        std::vector<Position>& pages = plan.pages[std::size_t(part)];
        plan.order.push_back({part, int(pages.size())});
        pages.push_back(position);
    }
    return plan;
}

// Runs build(part, pageDone) for every part side by side on the shared workers, under a cancellation
// that the caller's cancellation and the first failure both trigger. This thread builds the parts no
// worker has started and reports progress from the pages the parts count with pageDone. Once every
// part has ended, a failing progress report is thrown, then the caller's cancellation, else the
// first failure in part order.
void buildParts(int partCount, int totalPages, const ProgressCallback& onProgress, const ProgressClock& clock,
                const std::function<void(int part, const std::function<void()>& pageDone)>& build)
{
    std::stop_source stop;
    const std::stop_callback forward(Cancellation::current(), [&] { stop.request_stop(); });
    std::mutex mutex;
    std::condition_variable changed;
    int finished = 0;
    std::atomic<int> done = 0;
    PDFPageProgress progress(totalPages, onProgress, clock);
    int reported = 0;
    std::exception_ptr reportError;
    const std::thread::id caller = std::this_thread::get_id();
    // On this thread only.
    auto report = [&] {
        // The first report is of the first page, as the page loops give it.
        const int now = reported == 0 ? std::min(1, done.load()) : done.load();
        if (now == reported || now >= totalPages || reportError)
            return;
        reported = now;
        try {
            progress.report(now);
        } catch (...) {
            reportError = std::current_exception(); // the parts stop, and it is thrown once they have
            stop.request_stop();
        }
    };
    const std::function<void()> pageDone = [&] {
        if (std::this_thread::get_id() == caller) {
            done.fetch_add(1, std::memory_order_relaxed);
            report();
        } else if (done.fetch_add(1, std::memory_order_relaxed) == 0) {
            const std::lock_guard lock(mutex);
            changed.notify_one();
        }
    };
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(partCount));
    {
        ThreadBudget::TaskGroup parts;
        for (int part = 0; part < partCount; ++part) {
            parts.run([&, part] {
                try {
                    const Cancellation::Scope scope(stop.get_token());
                    build(part, pageDone);
                } catch (...) {
                    errors[std::size_t(part)] = std::current_exception();
                    stop.request_stop();
                }
                const std::lock_guard lock(mutex);
                ++finished;
                changed.notify_one();
            });
        }
        while (parts.runPending()) {
        }
        std::unique_lock lock(mutex);
        while (finished < partCount) {
            changed.wait_for(lock, std::chrono::milliseconds(20));
            lock.unlock();
            report();
            lock.lock();
        }
    }
    report(); // parts that ended before this thread looked still have their first page reported
    if (reportError)
        std::rethrow_exception(reportError);
    if (done.load() == totalPages)
        progress.report(totalPages);
    Cancellation::check();
    std::exception_ptr first;
    for (const std::exception_ptr& error : errors) {
        if (!error)
            continue;
        try {
            std::rethrow_exception(error);
        } catch (const TaskCancelled&) {
            if (!first)
                first = error; // stopped by another part's failure
        } catch (...) {
            throw;
        }
    }
    if (first)
        std::rethrow_exception(first);
}

// Nothing is redrawn: every page keeps its boxes, rotation, annotations and links.
void writeCopies(const QString& path, const std::vector<VectorSource>& sources, const std::vector<Position>& order,
                 const std::vector<int>& counts, const ProgressCallback& onProgress, const ProgressClock& clock)
{
    std::vector<PdfDocument*> documents;
    std::vector<bool> withForm;
    documents.reserve(sources.size());
    for (const VectorSource& source : sources) {
        documents.push_back(source.document().get());
        withForm.push_back(source.document()->hasForm());
        // Each source is the export's own parse and goes into one part only.
        source.document()->releaseWrittenObjects();
    }
    const Pieces pieces(counts, std::vector<int>(counts.size(), 1));
    PartPlan plan = planParts(order, pieces, withForm);
    std::shared_ptr<const PdfPageCopyForms> forms;
    if (std::count(withForm.begin(), withForm.end(), true) > 0) {
        // Sources with a form written as stored bring their forms each in a part of its own.
        PartPlan apart = planParts(order, pieces, std::vector<bool>(withForm.size(), false));
        std::vector<std::vector<PdfPageCopy>> parts;
        for (const std::vector<Position>& positions : apart.pages) {
            parts.emplace_back();
            for (const Position& position : positions)
                parts.back().push_back({position.file, position.page});
        }
        forms = planPdfPageCopyForms(documents, parts);
        if (forms)
            plan = std::move(apart);
    }
    PdfPartsFile file(path, int(plan.pages.size()));
    buildParts(int(plan.pages.size()), int(order.size()), onProgress, clock, [&](int part, const std::function<void()>& pageDone) {
        std::vector<PdfPageCopy> pages;
        pages.reserve(plan.pages[std::size_t(part)].size());
        for (const Position& position : plan.pages[std::size_t(part)])
            pages.push_back({position.file, position.page});
        const PdfPageCopyHooks hooks{
            .beforePage = [] { Cancellation::check(); },
            .afterPage = pageDone,
        };
        writePdfPageCopiesPart(file, part, documents, pages, hooks, forms.get());
    });
    file.finish(plan.order);
}

// Draws one part's pages, in output order, into a writer of its own and writes it as that part.
void drawPart(PdfPartsFile& file, int part, const std::vector<Position>& pages, const QList<PDFInput>& inputs,
              const std::vector<VectorSource>& sources, const Pieces& pieces, const std::optional<QSizeF>& canvasSize,
              const PDFPageNumbering::Settings& numberSettings, const std::function<void()>& pageDone)
{
    // File pages are drawn with their visible annotations; templates carry none.
    auto output = std::make_unique<PdfWriter>(PdfWriter::Options{.drawAnnotations = true});
    PdfWriter& writer = *output;
    // The long output is freed on the disposal thread, before the sources it refers to.
    const Disposal::HandOverOnExit handover{output};
    for (const Position& position : pages) {
        Cancellation::check();
        const PDFInput& input = inputs.at(position.file);
        const VectorPage page =
            sources[std::size_t(position.file)].page(position.page, input.name, pieces.of(position));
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
            writer.addLink(placement.mapRect(link.bounds), link.address);
        if (layout.mark)
            PDFPageNumbering::drawMark(*layout.mark, canvas);
        writer.endPage();
        pageDone();
    }
    writer.writePart(file, part);
}

void writeVector(const QString& path, const QList<PDFInput>& inputs, const std::vector<VectorSource>& sources,
                 const std::vector<Position>& order, const std::vector<int>& counts, bool uniformPageSize,
                 const PDFPageNumbering::Settings& numberSettings, const ProgressCallback& onProgress,
                 const ProgressClock& clock)
{
    const std::optional<QSizeF> canvasSize =
        uniformPageSize ? std::optional(uniformCanvas(inputs, sources)) : std::nullopt;
    std::vector<int> readers;
    for (const VectorSource& source : sources)
        readers.push_back(source.pieces());
    const Pieces pieces(counts, readers);
    // Drawn pages carry no form of their own.
    const PartPlan plan = planParts(order, pieces, std::vector<bool>(counts.size(), false));
    PdfPartsFile file(path, int(plan.pages.size()));
    buildParts(int(plan.pages.size()), int(order.size()), onProgress, clock, [&](int part, const std::function<void()>& pageDone) {
        drawPart(file, part, plan.pages[std::size_t(part)], inputs, sources, pieces, canvasSize, numberSettings,
                 pageDone);
    });
    file.finish(plan.order);
}

// Opens every source, several at a time (parsing a long document is most of the work and each
// source is its own document), and gives them back in list order; for drawing, the further readers
// of long sources are made there too (`pieces`). The first failure in list order is the one
// thrown; every thread checks for cancellation before it opens its source.
std::vector<VectorSource> openSources(const QList<PDFInput>& inputs, bool forDrawing, const std::vector<int>& pieces)
{
    const std::size_t count = std::size_t(inputs.size());
    std::vector<std::optional<VectorSource>> opened(count);
    ThreadBudget::parallelFor(int(count), 4, [&](int i) {
        Cancellation::check();
        const PDFInput& input = inputs.at(qsizetype(i));
        opened[std::size_t(i)].emplace(input, nullptr);
        if (opened[std::size_t(i)]->document()) {
            // A drawn source gets the readers of its further pieces, whose parts read their
            // pages; copied pages are read by their part as it writes them.
            if (forDrawing)
                opened[std::size_t(i)]->addPieces(input, pieces[std::size_t(i)] - 1);
        }
    });

    std::vector<VectorSource> sources;
    sources.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        sources.push_back(std::move(*opened[i]));
    return sources;
}

} // namespace

void setMostParts(std::optional<int> parts)
{
    partsOverride = parts ? std::max(*parts, 1) : 0;
}

void exportPDF(const QList<PDFInput>& inputs, const QString& destination, const QString& protectedDirectory,
               bool uniformPageSize, Mode mode, const PDFPageNumbering::Settings& numberSettings,
               const ProgressCallback& onProgress, const ProgressClock& clock)
{
    Cancellation::check();
    if (inputs.size() < 2)
        throw Failure::tooFewFiles();
    PDFDocumentSupport::validateDestination(destination, protectedDirectory, protectedFiles(inputs));

    // The parsed sources are freed on the disposal thread, once the export no longer needs them.
    const bool copy = copiesPages(inputs, uniformPageSize);
    std::vector<int> counts;
    counts.reserve(std::size_t(inputs.size()));
    for (const PDFInput& input : inputs)
        counts.push_back(input.pageCount);
    // Copies are written straight from their source, a part per source; drawn pages of long files
    // are drawn in pieces, each from a reader of its own.
    const std::vector<int> pieces = copy ? std::vector<int>(counts.size(), 1) : wantedPieces(inputs, counts);
    auto sources = std::make_unique<std::vector<VectorSource>>(openSources(inputs, !copy, pieces));
    const Disposal::HandOverOnExit handover{sources};
    const std::vector<Position> order = positions(counts, mode);
    Cancellation::check();

    FilePublisher::publishPDF(destination, int(order.size()), [&](const QString& path) {
        if (order.empty())
            return; // nothing to write: refused as an empty output
        // The library's own errors end here: whatever the PDF library refuses while the pages are
        // built or written is the merge's write failure. Page-level errors carry their own failures.
        try {
            if (copy)
                writeCopies(path, *sources, order, counts, onProgress, clock);
            else
                writeVector(path, inputs, *sources, order, counts, uniformPageSize, numberSettings, onProgress, clock);
        } catch (const PdfError&) {
            throw Failure::write();
        }
    });
}

} // namespace PDFMerge
