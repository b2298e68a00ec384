/*
 * Opens split documents on background workers and reports whether a page can be measured and has
 * text, with a cache of open documents behind one mutex. A request hands its work to
 * BackgroundWorker and takes the lock there, so requests to one loader run one after another. Both
 * loading calls go through load, which opens and checks the file and then asks pageStatus. Their
 * failures come back as an unavailable status instead of an exception.
 */
#include "split/preview/PDFSplitDocumentLoader.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
#include "platform/async/MainThreadTask.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageText.h"
#include "pdfservices/PDFPreviewDocuments.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitSources.h"

#include <cmath>

// The mutex guards both the cache and the count; the workers and the two accessors at the end take
// it before touching either.
struct PDFSplitDocumentLoader::Shared {
    mutable std::mutex mutex;
    PDFPreviewDocuments documents;
    int releaseCount = 0;
};

namespace {

// Workers hold the loader's state weakly: a worker must never be the last holder of the cached
// documents, or they would be torn down on a pool thread, possibly while the process exits.
using WeakShared = std::weak_ptr<PDFSplitDocumentLoader::Shared>;

const QString unmeasurable = QStringLiteral("无法读取页面尺寸");

// Steps shared by both loads, on the worker under the loader's lock.
PDFSplitDocumentLoader::PageLoadResult load(PDFPreviewDocuments* documents, const PDFSplit::Input& input, int pageIndex)
{
    std::shared_ptr<PdfDocument> document = PDFSplit::open(input, documents);
    // The index is checked against the opened document. One out of range gives a status with the
    // unreadable message and no document.
    if (pageIndex < 0 || pageIndex >= document->pageCount())
        return {nullptr, PDFSplitPreview::TextStatus::unavailable(PDFSplit::Failure::unreadable(input.name()).message())};
    // Has to come before the next line, which moves the document away; inside that initialiser the
    // move would happen first.
    auto status = PDFSplitDocumentLoader::pageStatus(*document, pageIndex);
    return {std::move(document), std::move(status)};
}

} // namespace

PDFSplitDocumentLoader::PDFSplitDocumentLoader() : shared_(std::make_shared<Shared>()) {}

PDFSplitDocumentLoader::~PDFSplitDocumentLoader() = default;

// Empties the cache on a worker, because a running load may hold the lock and waiting for it here
// would block the calling thread. If the loader is gone by then, the work does nothing.
QCoro::Task<void> PDFSplitDocumentLoader::releaseDocuments()
{
    auto empty = [weak = WeakShared(shared_)] {
        const auto shared = weak.lock();
        if (!shared)
            return;
        std::lock_guard lock(shared->mutex);
        shared->documents.removeAll();
        // Raised under the same lock as the removal, so whoever reads the new count finds the
        // removal already done.
        ++shared->releaseCount;
    };
    auto task = BackgroundWorker::runToCompletion(TaskPriority::utility, std::move(empty));
    co_await std::move(task);
}

QCoro::Task<PDFSplitDocumentLoader::PageLoadResult>
PDFSplitDocumentLoader::loadDocumentAndStatus(PDFSplit::Input input, int pageIndex, bool needsDocument,
                                              std::stop_token token)
{
    if (token.stop_requested())
        co_return PageLoadResult{nullptr, TextStatus::unavailable({})};
    // Captures values and a weak pointer, not the loader itself, since the work may still be
    // queued when the loader is destroyed.
    auto work = [weak = WeakShared(shared_), input = std::move(input), pageIndex, needsDocument] {
        const auto shared = weak.lock();
        if (!shared)
            throw TaskCancelled(); // the loader is gone
        std::lock_guard lock(shared->mutex);
        // A document for the view is its own, never one the cache shares with later loads.
        PageLoadResult result = load(needsDocument ? nullptr : &shared->documents, input, pageIndex);
        // The cached document is used only under the lock, so its pointer must not leave the
        // worker; just the status does.
        if (!needsDocument)
            result.document.reset();
        return result;
    };
    try {
        auto task = BackgroundWorker::run(TaskPriority::userInitiated, token, std::move(work));
        co_return co_await std::move(task);
    } catch (const TaskCancelled&) {
        co_return PageLoadResult{nullptr, TextStatus::unavailable({})};
    } catch (...) {
        // Other failures, such as a changed file, become the text of the status.
        co_return PageLoadResult{nullptr, TextStatus::unavailable(MainThreadAsync::describe(std::current_exception()))};
    }
}

// Always uses the cache and returns the status alone. It takes no stop token, so the caller has no
// way to cancel it through this call.
QCoro::Task<PDFSplitDocumentLoader::TextStatus> PDFSplitDocumentLoader::inspectPageStatus(PDFSplit::Input input,
                                                                                          int pageIndex)
{
    auto work = [weak = WeakShared(shared_), input = std::move(input), pageIndex] {
        const auto shared = weak.lock();
        if (!shared)
            throw TaskCancelled();
        std::lock_guard lock(shared->mutex);
        return load(&shared->documents, input, pageIndex).status;
    };
    try {
        auto task = BackgroundWorker::runToCompletion(TaskPriority::userInitiated, std::move(work));
        co_return co_await std::move(task);
    } catch (const TaskCancelled&) {
        // A cancellation has no message, so none can show.
        co_return TextStatus::unavailable({});
    } catch (...) {
        co_return TextStatus::unavailable(MainThreadAsync::describe(std::current_exception()));
    }
}

// The size decides first whether the page is usable at all; only then does the text choose between
// missing and available. It takes no lock itself: load calls it with the lock already held.
PDFSplitDocumentLoader::TextStatus PDFSplitDocumentLoader::pageStatus(PdfDocument& document, int pageIndex)
{
    QSizeF size;
    try {
        size = PDFDocumentSupport::visibleSize(document, pageIndex, QString());
    } catch (const std::exception&) {
        return TextStatus::unavailable(unmeasurable);
    }
    // The negated comparison is true for NaN as well as for zero and negative sizes. Positive
    // infinity passes it and is caught by isfinite.
    if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
        return TextStatus::unavailable(unmeasurable);
    QString text;
    try {
        text = PdfPageText::read(document, pageIndex).text().trimmed();
    } catch (const std::exception&) {
        // A page whose text cannot be read has no text layer to offer.
    }
    // The text was trimmed, so a layer holding only blanks and line breaks counts as missing, just
    // like one that could not be read.
    return text.isEmpty() ? TextStatus::missing(size) : TextStatus::available(size);
}

// Waits while a worker holds the lock, so a call during a long load blocks until that load ends.
int PDFSplitDocumentLoader::releaseCount() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->releaseCount;
}

// Covers the cache only; a document loaded for the view was opened outside it and is not counted.
int PDFSplitDocumentLoader::cachedDocumentCount() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->documents.documentCount();
}
