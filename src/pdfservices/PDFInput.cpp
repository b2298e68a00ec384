/*
 * Measures the page sizes of PDFs and builds the input records from them. inspectFiles turns URLs
 * into drop items for inspectDrops, which takes each PDF through PDFImportSource::prepare and
 * then, on a worker, through inspect and measureFile. measureFile looks in the process-wide cache
 * first and stores a result only when the file's revision is the same before and after measuring.
 * Items run one after another, so one call has at most one password prompt open and its results
 * keep the order of the items.
 */
#include "pdfservices/PDFInput.h"

#include "pdfservices/FilePublisher.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"
#include "platform/pdf/PdfDocument.h"

#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// A page's entry is its size: two doubles.
constexpr std::size_t kCostPerPage = 16;

// Works on the path's text, with relative paths resolved against the current directory:
// "/a/./b/../c.pdf" becomes "/a/c.pdf". Different spellings of one path therefore share a cache
// entry and a preview affinity.
QString standardizedPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// ".pdf" in any letter case after a name; a hidden file named ".pdf" has no extension.
bool hasPDFExtension(const QString& path)
{
    const QString name = PDFDocumentSupport::lastPathComponent(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // In "scan.v2.PDF" the last dot is at 7 and leaves "PDF", a match. "scan" gives -1 and ".pdf"
    // gives 0, so both are turned down.
    return dot > 0 && name.mid(dot + 1).compare(u"pdf", Qt::CaseInsensitive) == 0;
}

using Cancellation::isCancellation;

} // namespace

PDFInput::PageMetrics::PageMetrics(QList<QSizeF> pageSizes, QSizeF firstSize)
    : sizes(std::move(pageSizes)), largest(0, 0), first(firstSize)
{
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const QSizeF& size = sizes.at(i);
        // The result may be a size no page has: pages of 595 × 842 and 842 × 595 give 842 × 842.
        largest = QSizeF(std::max(largest.width(), size.width()), std::max(largest.height(), size.height()));
        // Exact: QSizeF's own comparison is fuzzy and would hide a slightly different page.
        if (i > 0 && (size.width() != first.width() || size.height() != first.height()))
            mixed = true;
    }
}

std::size_t PDFInput::MetricsCache::Key::hash() const
{
    // The path's hash is the seed for the revision's, so the hash covers the same two fields that
    // equality compares.
    return revision.hash(qHash(path));
}

std::optional<PDFInput::PageMetrics> PDFInput::MetricsCache::find(const Key& key)
{
    // A lookup needs the lock for writing too, because a hit reorders the list. The metrics are
    // copied out while it is held, since another thread may evict the entry right afterwards.
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end())
        return std::nullopt;
    // Splicing moves the list node itself, so the iterator stored in the index stays valid.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->metrics;
}

void PDFInput::MetricsCache::insert(const Key& key, PageMetrics metrics, std::size_t cost)
{
    std::lock_guard lock(mutex_);
    // The old entry goes first, along with its cost; otherwise a file stored twice would be
    // charged twice and its old node would stay in the list without an index entry.
    if (const auto found = index_.find(key); found != index_.end()) {
        totalCost_ -= found->second->cost;
        entries_.erase(found->second);
        index_.erase(found);
    }
    entries_.push_front(Entry{key, std::move(metrics), cost});
    index_.emplace(key, entries_.begin());
    totalCost_ += cost;
    // The new entry sits at the front and is reached last, but it is not exempt. With the process
    // cache's limit of 33,554,432 and 16 per page, a document of more than 2,097,152 pages empties
    // the cache and is then dropped itself.
    while (!entries_.empty() && (entries_.size() > countLimit_ || totalCost_ > totalCostLimit_)) {
        totalCost_ -= entries_.back().cost;
        // The key lives in the list entry, so the index entry must be erased before the node is
        // popped.
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
}

std::size_t PDFInput::MetricsCache::count() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::size_t PDFInput::MetricsCache::totalCost() const
{
    std::lock_guard lock(mutex_);
    return totalCost_;
}

PDFInput::MetricsCache& PDFInput::metricsCache()
{
    // Built on first use; the language makes that initialisation happen once even when several
    // threads arrive together.
    static MetricsCache cache(4096, 33554432);
    return cache;
}

PDFInput::PageMetrics PDFInput::pageMetrics(const QString& path, PdfDocument* document)
{
    return measureFile(path, document, {});
}

PDFInput::PageMetrics PDFInput::measureFile(const QString& path, PdfDocument* document,
                                            PDFImportSource::ProbedDocument probed)
{
    // A long document opened here is freed on the disposal thread, which then hands its memory
    // back: freed on this worker, it would stay with the process.
    std::shared_ptr<PdfDocument> opened = std::move(probed.document);
    const Disposal::HandOverOnExit handover{opened};
    Cancellation::check();
    // This one revision is both the cache key and the reference for the check after measuring, so
    // it must be read before the file is opened.
    const PDFFileRevision before(path);
    const MetricsCache::Key key{standardizedPath(path), before};
    if (std::optional<PageMetrics> cached = metricsCache().find(key))
        return std::move(*cached);

    // pageMetrics passes no probe and inspect passes no document, so the two sources never
    // compete.
    if (!document) {
        // The probe's document only while the file is still the revision it read.
        opened = opened && probed.revision == before ? PDFDocumentSupport::readyForMeasuring(std::move(opened), path)
                                                     : PDFDocumentSupport::openForMeasuring(path);
        // Borrowed: opened keeps the document alive for the rest of the function.
        document = opened.get();
    }
    const QString name = PDFDocumentSupport::lastPathComponent(path);
    int pageCount = 0;
    try {
        pageCount = document->pageCount();
    } catch (const PdfError&) {
        throw PDFDocumentFailure::unreadable(name);
    }
    // Also guards sizes.first() below, which needs at least one page.
    if (pageCount <= 0)
        throw PDFDocumentFailure::unreadable(name);

    QList<QSizeF> sizes;
    sizes.reserve(pageCount);
    for (int index = 0; index < pageCount; ++index) {
        Cancellation::check();
        sizes.append(PDFDocumentSupport::visibleSize(*document, index, name));
    }

    // Must come before the insert. A file rewritten halfway could give sizes from two different
    // contents, and they would be stored under the earlier revision.
    if (PDFFileRevision(path) != before)
        throw PDFDocumentFailure::changed(name);
    Cancellation::check();

    // Copied out before the list is moved: the order in which constructor arguments are evaluated
    // is not fixed, so reading it within the call could meet an emptied list.
    const QSizeF first = sizes.first();
    PageMetrics metrics(std::move(sizes), first);
    // A document of 300 pages costs 4,800.
    metricsCache().insert(key, metrics, kCostPerPage * std::size_t(pageCount));
    return metrics;
}

PDFInput PDFInput::inspect(const PDFImportSource& source, PDFImportSource::ProbedDocument probed)
{
    Cancellation::check();
    const QString name = source.displayName();
    PageMetrics metrics = measureFile(source.path(), nullptr, std::move(probed));
    const auto& date = source.modificationDate();
    // Braced initialisers run in the order written, so pageCount reads the list before
    // previewPageSizes moves it away.
    return PDFInput{
        .id = QUuid::createUuid(),
        .source = Source::file(source),
        .name = name,
        .pageCount = int(metrics.sizes.size()),
        .largestPageSize = metrics.largest,
        .firstPageSize = metrics.first,
        .hasMixedPageSizes = metrics.mixed,
        .modificationDescription = date ? FilePublisher::formattedModificationDate(*date) : QStringLiteral("时间未知"),
        .previewPageSizes = std::move(metrics.sizes),
        .labelTemplateRevision = std::nullopt,
        .labelRevision = nullptr,
        .numbering = PDFPageNumbering::Mode::off,
    };
}

QCoro::Task<QList<PDFInput::Result>> PDFInput::inspectDrops(QList<FileDrop::Result> items,
                                                            PDFImportSource::PasswordPrompt& prompt,
                                                            std::stop_token token,
                                                            std::optional<QString> workingFolder)
{
    QList<Result> results;
    results.reserve(items.size());
    // The list is a by-value parameter and lives in the coroutine's frame, so this reference stays
    // valid across each co_await.
    for (const FileDrop::Result& item : items) {
        Cancellation::check(token);
        std::exception_ptr error;
        std::optional<PDFInput> input;
        if (!item.succeeded()) {
            error = item.error();
        } else if (!hasPDFExtension(item.value()->path())) {
            error = std::make_exception_ptr(FileDrop::Failure::unsupported());
        } else {
            try {
                PDFImportSource::ProbedDocument probed;
                QCoro::Task<PDFImportSource> preparing =
                    PDFImportSource::prepare(*item.value(), prompt, token, workingFolder, &probed);
                PDFImportSource source = co_await std::move(preparing);
                // The worker lets go of its copy of the source before answering, so a dropped
                // result takes the working copy with it at once.
                // The probe's document is held once and taken by whichever copy of the job runs:
                // a copy of it left in the awaiting call would free the long parse on this thread,
                // after the disposal thread has handed its memory back.
                auto probe = std::make_shared<PDFImportSource::ProbedDocument>(std::move(probed));
                auto measure = [source = std::optional(std::move(source)), probe]() mutable {
                    const PDFImportSource held = std::move(*source);
                    source.reset();
                    return inspect(held, std::exchange(*probe, {}));
                };
                QCoro::Task<PDFInput> measuring =
                    BackgroundWorker::run(TaskPriority::userInitiated, token, std::move(measure));
                input = co_await std::move(measuring);
            } catch (...) {
                // Kept instead of passed on, so that one bad file fills its own slot and the loop
                // continues; cancellation is singled out below.
                error = std::current_exception();
            }
        }
        // A cancelled step ends the whole call, whichever step it was.
        if (error && isCancellation(error))
            throw TaskCancelled();
        // Just one of the two is set here: input after a successful measurement, error on every
        // other path.
        results.append(input ? Result::success(std::move(*input)) : Result::failure(error));
    }
    co_return results;
}

QCoro::Task<QList<PDFInput::Result>> PDFInput::inspectFiles(QList<QUrl> urls, PDFImportSource::PasswordPrompt& prompt,
                                                            std::stop_token token,
                                                            std::optional<QString> workingFolder)
{
    // Nothing chosen is nothing to read; an empty drop, by contrast, stands for one unreadable item.
    if (urls.isEmpty())
        co_return QList<Result>();
    QCoro::Task<QList<Result>> inspecting =
        inspectDrops(FileDrop::results(urls), prompt, std::move(token), std::move(workingFolder));
    co_return co_await std::move(inspecting);
}

QString PDFInput::fileInformation(const QLocale& locale) const
{
    static const QString separator = QStringLiteral(" \u00B7 ");
    // QString::number ignores the locale, so 1200 pages read "1200" without a group separator,
    // while the size next to it follows the locale.
    QString text = QString::number(pageCount) + QStringLiteral(" 页") + separator
                   + PDFDocumentSupport::pdfMillimeterDescription(firstPageSize, locale);
    if (hasMixedPageSizes)
        text += QStringLiteral("（多种尺寸）");
    return text + separator + modificationDescription;
}

QString PDFInput::previewAffinity() const
{
    // A label batch has no working file, so its template revision stands in. Without one the
    // input's own id is used, and its thumbnails share a worker with no other input.
    if (source.kind() == Source::Kind::labels)
        return labelTemplateRevision ? *labelTemplateRevision : id.toString(QUuid::WithoutBraces).toUpper();
    if (const PDFImportSource* file = source.file())
        return standardizedPath(file->path());
    // Labels and plain files have returned by now, so the payload is the watermarked one and the
    // pointer is not null.
    return standardizedPath(source.watermarked()->file.path());
}
