#include "split/engine/PDFSplitExport.h"

#include "labels/engine/TemplateLibrary.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/PDFPageProgress.h"
#include "pdfservices/TemporaryPDFFile.h"
#include "platform/Error.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfFlattenedCopy.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/PdfVerify.h"
#include "platform/pdf/PdfWriter.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitOutputLayout.h"
#include "split/engine/PDFSplitSources.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace PDFSplit {

namespace {


// The picked file's name without its extension; a leading dot starts a hidden name, not an extension.
QString sourceStem(const Input& input)
{
    const QString name = QFileInfo(input.source.displayURL()).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Writes groups into numbered files of the working folder. One per thread: it owns its parse of
// the source (a PdfDocument is used by one thread at a time).
class GroupWriter {
public:
    GroupWriter(std::shared_ptr<PdfDocument> source, const Input& input, const PDFPageNumbering::Settings& settings,
                const ExportEnvironment& environment)
        : input_(input), style_{input.numbering, settings}, environment_(environment)
    {
        source_ = std::move(source);
        if (input.numbering != PDFPageNumbering::Mode::off) {
            // Visible annotations are drawn. The source is the export's own parse, so they are
            // flattened into it once for every group file this writer makes.
            try {
                flattenVisibleAnnotations(*source_);
            } catch (const PdfError&) {
                throw Failure::unreadable(input.name());
            }
        }
        pageCount_ = pageCountOf(*source_);
    }

    // Writes `group` to `path` and checks it with poppler. `pageDone` runs after every page.
    void write(const Group& group, const QString& path, const std::function<void()>& pageDone)
    {
        for (int page : group.pages)
            if (page < 0 || page >= pageCount_)
                throw Failure::unreadable(input_.name());
        if (input_.numbering == PDFPageNumbering::Mode::off)
            writeCopies(group, path, pageDone);
        else
            writeNumbered(group, path, pageDone);
        const std::optional<int> pages = environment_.countPages ? environment_.countPages(path) : popplerPageCount(path);
        if (pages != group.pages.size())
            throw Failure::write(group.name);
    }

private:
    int pageCountOf(PdfDocument& document)
    {
        try {
            return document.pageCount();
        } catch (const PdfError&) {
            throw Failure::unreadable(input_.name());
        }
    }

    void writeCopies(const Group& group, const QString& path, const std::function<void()>& pageDone)
    {
        std::vector<PdfPageCopy> pages;
        pages.reserve(static_cast<size_t>(group.pages.size()));
        for (int page : group.pages)
            pages.push_back({0, page});
        try {
            writePdfPageCopies({source_.get()}, pages, path, {[] { Cancellation::check(); }, pageDone});
        } catch (const PdfError&) {
            throw Failure::write(group.name);
        }
    }

    void writeNumbered(const Group& group, const QString& path, const std::function<void()>& pageDone)
    {
        PdfWriter writer;
        int position = 0;
        for (int page : group.pages) {
            Cancellation::check();
            const QSizeF size = PDFDocumentSupport::visibleSize(*source_, page, input_.name());
            const OutputLayout layout = OutputLayout::make(size, ++position, style_);
            try {
                Canvas& canvas = PDFDocumentSupport::beginPage(size, writer);
                layout.draw(canvas, *source_, page);
                writer.endPage();
            } catch (const PdfError&) {
                throw Failure::unreadable(input_.name());
            }
            pageDone();
        }
        try {
            writer.write(path);
        } catch (const PdfError&) {
            throw Failure::write(group.name);
        }
    }

    const Input& input_;
    PDFPageNumbering::Style style_;
    const ExportEnvironment& environment_;
    std::shared_ptr<PdfDocument> source_;
    int pageCount_ = 0;
};

int threadCount(const ExportEnvironment& environment, qsizetype groups, int pages)
{
    int threads = environment.threads;
    if (threads <= 0) {
        // Small exports are not worth a second parse of the source.
        threads = pages < 64 ? 1 : static_cast<int>(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    }
    return static_cast<int>(std::clamp<qsizetype>(threads, 1, std::max<qsizetype>(groups, 1)));
}

// Writes every group to paths[i]. The calling thread writes groups too and alone reports progress,
// counting the pages of all threads; on any failure the error of the earliest failing group is
// thrown, as writing the groups in turn would have, and groups after it are not started. Every
// thread has its own parse of the source; the calling thread uses `document`.
void writeGroups(const std::shared_ptr<PdfDocument>& document, const Input& input, const PDFPageNumbering::Settings& settings,
                 const QList<Group>& groups, const QStringList& paths, PDFPageProgress& progress,
                 const ExportEnvironment& environment)
{
    const int threads = threadCount(environment, groups.size(), progress.total);
    if (threads <= 1) {
        GroupWriter writer(document, input, settings, environment);
        int done = 0;
        for (qsizetype i = 0; i < groups.size(); ++i) {
            Cancellation::check();
            writer.write(groups[i], paths[i], [&] { progress.report(++done); });
        }
        return;
    }

    const std::stop_token token = Cancellation::current();
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> firstFailure{INT_MAX};
    std::vector<std::exception_ptr> errors(static_cast<size_t>(groups.size()));
    std::mutex mutex;
    std::condition_variable wake;
    int running = threads - 1;
    int reported = 0;
    auto report = [&] {
        const int now = done.load();
        if (now != reported) {
            reported = now;
            progress.report(now);
        }
    };

    auto fail = [&](int index) {
        int current = firstFailure.load();
        while (index < current && !firstFailure.compare_exchange_weak(current, index)) {
        }
    };
    auto work = [&](std::shared_ptr<PdfDocument> own, bool caller) {
        std::optional<GroupWriter> writer;
        for (;;) {
            const int index = next.fetch_add(1);
            if (index >= groups.size() || index > firstFailure.load())
                break;
            try {
                Cancellation::check();
                if (!writer)
                    writer.emplace(own, input, settings, environment);
                writer->write(groups[index], paths[index], [&] {
                    done.fetch_add(1);
                    if (caller)
                        report();
                });
            } catch (...) {
                errors[static_cast<size_t>(index)] = std::current_exception();
                fail(index);
            }
        }
    };

    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back([&] {
            try {
                Cancellation::Scope scope(token);
                work(PdfDocument::openBytes(document->bytes()), false);
            } catch (...) {
                // The source could not be parsed again on this thread: the others write its share.
            }
            std::lock_guard lock(mutex);
            --running;
            wake.notify_one();
        });
    work(document, true);
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            wake.wait_for(lock, std::chrono::milliseconds(20));
            lock.unlock();
            report();
            lock.lock();
        }
    }
    for (std::thread& thread : pool)
        thread.join();
    if (firstFailure.load() != INT_MAX)
        std::rethrow_exception(errors[static_cast<size_t>(firstFailure.load())]);
    report();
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
        environment.protectedDirectory.isEmpty() ? TemplateLibrary::local().root() : environment.protectedDirectory;
    PDFDocumentSupport::validateDestination(destination, protectedDirectory, {});
    const std::shared_ptr<PdfDocument> document = open(input);
    TemporaryPDFFile::cleanAbandonedFiles(destination, TemporaryPDFFile::splitDirectoryPrefix);
    const TemporaryPDFFile working(QStringLiteral("0.pdf"), destination, TemporaryPDFFile::splitDirectoryPrefix);

    int total = 0;
    QStringList paths;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        total += static_cast<int>(groups[i].pages.size());
        paths.append(working.directory() + QLatin1Char('/') + QString::number(i) + QStringLiteral(".pdf"));
    }
    PDFPageProgress reporter(total, progress);
    reporter.report(0);

    const QString stem = sourceStem(input);
    writeGroups(document, input, numberSettings, groups, paths, reporter, environment);
    QList<StagedFile> staged;
    for (qsizetype i = 0; i < groups.size(); ++i)
        staged.append({paths[i], splitFileStem(stem, groups[i].name)});

    checkRevision(input);
    Cancellation::check();
    return publishGroups(staged, destination, environment.rename);
}

} // namespace PDFSplit
