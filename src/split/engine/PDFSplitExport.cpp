#include "split/engine/PDFSplitExport.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/PDFPageProgress.h"
#include "pdfservices/TemporaryPDFFile.h"
#include "platform/Error.h"
#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"
#include "platform/async/ThreadBudget.h"
#include "platform/fs/FileOperations.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/PdfSourcePreparation.h"
#include "platform/pdf/PdfVerify.h"
#include "platform/pdf/PdfWriter.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitOutputLayout.h"
#include "split/engine/PDFSplitSources.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace PDFSplit {

namespace {

// The picked file's name without its extension; a leading dot starts a hidden name, not an extension.
QString sourceStem(const Input& input)
{
    const QString name = QFileInfo(input.source.displayPath()).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// A second parse of the source for a second builder, started on a shared worker as soon as the
// source is read so that it is ready when building starts. Used by one thread at a time.
struct SecondParse {
    bool started = false;
    std::shared_ptr<PdfDocument> document;
    ThreadBudget::TaskGroup parsing;

    void start(const QByteArray& bytes)
    {
        started = true;
        parsing.run([this, bytes] {
            document = PdfDocument::openBytes(bytes);
            document->pageCount();
        });
    }

    // The parse (made here when no worker has started it); throws its failure.
    std::shared_ptr<PdfDocument> take()
    {
        parsing.wait();
        return document;
    }
};

// The source as PDFSplit::open checks it (revision, then qpdf's page count), without loading
// poppler: export writes with qpdf alone, inspection already proved poppler reads the file, and
// every written file is read back by poppler. On a 10 000-page file that saves a whole parse.
// With `secondParse`, where the groups are drawn or copied, a second parse of the same bytes for
// another builder starts at once.
std::shared_ptr<PdfDocument> reopen(const Input& input, SecondParse* secondParse)
{
    checkRevision(input);
    std::shared_ptr<PdfDocument> document;
    int pageCount = 0;
    try {
        document = PdfDocument::openFile(input.source.path());
        // Pages written as stored (no numbering, no form to rewrite) are written by the builders
        // themselves from their parse; a second one would add its whole size for little time.
        if (secondParse && (input.numbering != PDFPageNumbering::Mode::off || document->hasForm()))
            secondParse->start(document->bytes());
        document->loadPageGeometry();
        pageCount = document->pageCount();
    } catch (const PdfError&) {
        throw PDFDocumentSupport::Failure::unreadable(input.name());
    }
    if (pageCount <= 0)
        throw PDFDocumentSupport::Failure::unreadable(input.name());
    if (pageCount != input.pageCount)
        throw Failure::changed(input.name());
    return document;
}

// Builds group files from the source. One per thread that builds: it owns its parse of the
// source (a PdfDocument is used by one thread at a time). What it builds no longer reads from the
// source, so files can be written and verified on other threads while the next group is built.
class GroupWriter {
public:
    // Writes and verifies one built group file; throws Failure::write(group name).
    using Finish = std::function<void()>;

    GroupWriter(std::shared_ptr<PdfDocument> source, const Input& input, const PDFPageNumbering::Settings& settings,
                const ExportEnvironment& environment)
        : input_(input), style_{input.numbering, settings}, environment_(environment), source_(std::move(source))
    {
        try {
            if (input.numbering != PDFPageNumbering::Mode::off) {
                // Visible annotations are drawn. The source is the export's own parse, so they are
                // flattened into it once for every group file this writer makes.
                flattenVisibleAnnotations(*source_);
            }
            copyStreamDataAtOnce(*source_);
            pageCount_ = source_->pageCount();
        } catch (const PdfError&) {
            throw Failure::unreadable(input.name());
        }
    }

    // Copies or draws the pages of `group`, running `pageDone` after every page and checking for
    // cancellation before each; returns the step that writes the file to `path` and checks it.
    Finish build(const Group& group, const QString& path, const std::function<void()>& pageDone)
    {
        for (int page : group.pages)
            if (page < 0 || page >= pageCount_)
                throw Failure::unreadable(input_.name());
        std::function<void()> write = input_.numbering == PDFPageNumbering::Mode::off ? buildCopies(group, path, pageDone)
                                                                                      : buildNumbered(group, path, pageDone);
        const ExportEnvironment& environment = environment_;
        return [write = std::move(write), &environment, path, name = group.name, count = group.pages.size()] {
            try {
                write();
            } catch (const PdfError&) {
                throw Failure::write(name);
            }
            const std::optional<int> pages = environment.countPages ? environment.countPages(path) : popplerPageCount(path);
            if (pages != count)
                throw Failure::write(name);
            // Synced with the others once all are written (syncWritten); started now.
            FileOperations::startWriting(path);
        };
    }

private:
    std::function<void()> buildCopies(const Group& group, const QString& path, const std::function<void()>& pageDone)
    {
        std::vector<PdfPageCopy> pages;
        pages.reserve(static_cast<size_t>(group.pages.size()));
        for (int page : group.pages)
            pages.push_back({0, page});
        const std::vector<PdfDocument*> sources{source_.get()};
        const PdfPageCopyHooks hooks{[] { Cancellation::check(); }, pageDone};
        std::shared_ptr<PdfPageCopyDocument> document;
        try {
            // Written from the source as stored where that is possible, so on this thread, the one
            // that may read it: no copy of the pages and what they use is made, which is most of
            // a copy's cost.
            if (writePdfPageCopiesAsStored(sources, pages, path, hooks))
                return [] {};
            document = std::make_shared<PdfPageCopyDocument>(sources, pages, hooks);
        } catch (const PdfError&) {
            throw Failure::write(group.name);
        }
        return [document, path] { document->write(path); };
    }

    std::function<void()> buildNumbered(const Group& group, const QString& path, const std::function<void()>& pageDone)
    {
        auto writer = std::make_shared<PdfWriter>();
        int position = 0;
        for (int page : group.pages) {
            Cancellation::check();
            const QSizeF size = PDFDocumentSupport::visibleSize(*source_, page, input_.name());
            const OutputLayout& layout = layoutFor(size, ++position);
            try {
                Canvas& canvas = PDFDocumentSupport::beginPage(size, *writer);
                layout.draw(canvas, *source_, page);
                writer->endPage();
            } catch (const PdfError&) {
                throw Failure::unreadable(input_.name());
            }
            pageDone();
        }
        return [writer, path] { writer->write(path); };
    }

    // Groups restart their numbers and pages mostly share a size: the layouts repeat.
    const OutputLayout& layoutFor(QSizeF size, int pageNumber)
    {
        const auto key = std::make_tuple(size.width(), size.height(), pageNumber);
        auto found = layouts_.find(key);
        if (found == layouts_.end()) {
            if (layouts_.size() > 4096)
                layouts_.clear();
            found = layouts_.emplace(key, OutputLayout::make(size, pageNumber, style_)).first;
        }
        return found->second;
    }

    const Input& input_;
    PDFPageNumbering::Style style_;
    std::map<std::tuple<double, double, int>, OutputLayout> layouts_;
    const ExportEnvironment& environment_;
    std::shared_ptr<PdfDocument> source_;
    int pageCount_ = 0;
};

int threadCount(const ExportEnvironment& environment, qsizetype groups, int pages)
{
    int threads = environment.threads;
    if (threads <= 0) {
        // A reader of the source for another thread costs about a millisecond, and a 50-page
        // manual takes tens: only a handful of pages is not worth it.
        threads = pages < 8 ? 1 : std::min(4, ThreadBudget::threads());
    }
    return static_cast<int>(std::clamp<qsizetype>(threads, 1, std::max<qsizetype>(groups, 1)));
}

// Writes every group to paths[i] on `threads` threads. Builders (the calling thread, and with
// `secondParse` one more on that parse of the source, else one per further thread on a sibling
// reader of `document`) make the group files; writers write and verify them meanwhile (pages
// written as stored are written while built), and the calling thread joins them once it has built
// its share. A builder that finds the writers' queue full writes its oldest file itself, so the
// export never waits for a shared worker to start. Only the calling thread reports progress. On
// any failure the error of the earliest failing group is thrown, as writing the groups in turn
// would have, and no group after it is started.
void writeGroups(const std::shared_ptr<PdfDocument>& document, SecondParse& secondParse, const Input& input,
                 const PDFPageNumbering::Settings& settings, const QList<Group>& groups, const QStringList& paths,
                 PDFPageProgress& progress, const ExportEnvironment& environment, int threads)
{
    if (threads <= 1) {
        GroupWriter builder(document, input, settings, environment);
        int done = 0;
        for (qsizetype i = 0; i < groups.size(); ++i) {
            Cancellation::check();
            builder.build(groups[i], paths[i], [&] { progress.report(++done); })();
        }
        return;
    }
    // Every parse outlives the writers: a built file may still share small values with it.
    std::vector<std::shared_ptr<PdfDocument>> siblings;
    if (!secondParse.started) {
        // Pages written as stored are written by the builders themselves: every thread builds,
        // each on a reader of its own that shares this parse's page list (no second page walk).
        for (int i = 1; i < threads; ++i) {
            std::shared_ptr<PdfDocument> sibling;
            try {
                sibling = document->openSibling();
            } catch (const PdfError&) {
            }
            if (!sibling)
                break;
            siblings.push_back(std::move(sibling));
        }
    }
    const int extraBuilders = secondParse.started ? 1 : static_cast<int>(siblings.size());
    const int writerCount = threads - extraBuilders;

    struct Job {
        int index;
        GroupWriter::Finish finish;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    int buildersRunning = 1; // the calling thread; a further builder counts itself in when it starts
    bool building = true;     // until the calling thread has built its share: no builder starts after
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> firstFailure{INT_MAX};
    std::vector<std::exception_ptr> errors(static_cast<size_t>(groups.size()));
    auto fail = [&](int index, std::exception_ptr error) {
        errors[static_cast<size_t>(index)] = std::move(error);
        int current = firstFailure.load();
        while (index < current && !firstFailure.compare_exchange_weak(current, index)) {
        }
    };
    auto finish = [&](Job& job) {
        if (job.index > firstFailure.load())
            return; // an earlier group failed: this one would never have been written
        try {
            job.finish();
        } catch (...) {
            fail(job.index, std::current_exception());
        }
        job.finish = {}; // the built document goes now, not when the next job arrives
    };
    // Built files wait in memory: a few per writer keep every thread busy without holding many.
    const size_t queueLimit = static_cast<size_t>(std::max(1, 2 * writerCount));

    int lastReported = -1;
    auto build = [&](const std::shared_ptr<PdfDocument>& source, bool caller) {
        std::optional<GroupWriter> builder;
        auto pageDone = [&] {
            const int now = done.fetch_add(1) + 1;
            if (caller) {
                lastReported = now;
                progress.report(now);
            }
        };
        for (;;) {
            const int i = next.fetch_add(1);
            if (i >= static_cast<int>(groups.size()) || i > firstFailure.load())
                break;
            try {
                Cancellation::check();
                if (!builder)
                    builder.emplace(source, input, settings, environment);
                Job job{i, builder->build(groups[i], paths[i], pageDone)};
                std::optional<Job> oldest;
                {
                    std::lock_guard lock(mutex);
                    if (jobs.size() >= queueLimit) {
                        oldest = std::move(jobs.front());
                        jobs.pop_front();
                    }
                    jobs.push_back(std::move(job));
                }
                changed.notify_all();
                if (oldest)
                    finish(*oldest);
            } catch (...) {
                fail(i, std::current_exception());
            }
        }
        std::lock_guard lock(mutex);
        --buildersRunning;
        building = building && !caller;
        changed.notify_all();
    };
    auto write = [&] {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return buildersRunning == 0 || !jobs.empty(); });
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            finish(job);
        }
    };

    std::shared_ptr<PdfDocument> ownParse;
    ThreadBudget::TaskGroup helpers;
    auto startBuilder = [&](const std::shared_ptr<PdfDocument>& parse) {
        {
            std::lock_guard lock(mutex);
            if (!building)
                return;
            ++buildersRunning;
        }
        build(parse, false);
    };
    for (const std::shared_ptr<PdfDocument>& sibling : siblings)
        helpers.run([&startBuilder, &sibling] { startBuilder(sibling); });
    if (secondParse.started)
        helpers.run([&] {
            try {
                ownParse = secondParse.take();
                if (!ownParse)
                    return; // not started: the groups are written as stored from one parse
            } catch (...) {
                return; // the source could not be parsed again here: the calling thread builds everything
            }
            startBuilder(ownParse);
        });
    for (int i = 0; i < writerCount; ++i)
        helpers.run(write);
    build(document, true);
    write();
    helpers.finishStarted();
    Disposal::later(std::move(ownParse));
    for (std::shared_ptr<PdfDocument>& sibling : siblings)
        Disposal::later(std::move(sibling));
    if (firstFailure.load() != INT_MAX)
        std::rethrow_exception(errors[static_cast<size_t>(firstFailure.load())]);
    if (lastReported != done.load())
        progress.report(done.load()); // the other builder made the last pages
}

// Every written file on the disk before any gets its name, as every file we publish. Synced
// together after the last one is written, side by side: one by one, each sync would wait for a
// disk write of its own (1 000 one-page files took four times as long).
void syncWritten(const QList<Group>& groups, const QStringList& paths)
{
    ThreadBudget::parallelFor(static_cast<int>(paths.size()), ThreadBudget::threads(), [&](int i) {
        Cancellation::check();
        try {
            FileOperations::syncFile(paths[i]);
        } catch (const SystemError&) {
            throw Failure::write(groups[i].name);
        }
    });
}

} // namespace

QList<QString> exportGroups(const Input& input, const Plan& plan, const QString& destination,
                            const PDFPageNumbering::Settings& numberSettings, const Progress& progress,
                            const ExportEnvironment& environment)
{
    const QList<Group> groups = plan.exportable();
    if (groups.isEmpty())
        throw Failure::noOutput();
    const QString protectedDirectory =
        environment.protectedDirectory.isEmpty() ? PDFDocumentSupport::templateLibraryRoot() : environment.protectedDirectory;
    PDFDocumentSupport::validateDestination(destination, protectedDirectory, {});
    int total = 0;
    for (const Group& group : groups)
        total += static_cast<int>(group.pages.size());
    const int threads = threadCount(environment, groups.size(), total);
    // Building is the slower half: on larger exports a second builder, with its own parse of the
    // source, keeps the writers busy.
    SecondParse secondParse;
    std::shared_ptr<PdfDocument> document = reopen(input, threads >= 3 ? &secondParse : nullptr);
    // Freeing a long document's parse takes a good part of a second: the caller need not wait.
    const Disposal::HandOverOnExit handover{document};
    TemporaryPDFFile::cleanAbandonedFiles(destination, TemporaryPDFFile::splitDirectoryPrefix);
    const TemporaryPDFFile working(QStringLiteral("0.pdf"), destination, TemporaryPDFFile::splitDirectoryPrefix);

    QStringList paths;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        paths.append(working.directory() + QLatin1Char('/') + QString::number(i) + QStringLiteral(".pdf"));
    }
    PDFPageProgress reporter(total, progress);
    reporter.report(0);

    const QString stem = sourceStem(input);
    writeGroups(document, secondParse, input, numberSettings, groups, paths, reporter, environment, threads);
    syncWritten(groups, paths);
    QList<StagedFile> staged;
    for (qsizetype i = 0; i < groups.size(); ++i)
        staged.append({paths[i], splitFileStem(stem, groups[i].name)});

    checkRevision(input);
    Cancellation::check();
    return publishGroups(staged, destination, environment.rename);
}

} // namespace PDFSplit
