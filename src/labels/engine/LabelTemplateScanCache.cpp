/*
 * Runs the slow steps of template scanning on background workers and awaits them as coroutines:
 * digest, cache lookup, rendering, detection and storing. Requests for the same content share one
 * detection run through inFlight_, whose entry lives from the start of the run until its starter
 * resumes. inFlight_ and lastRunID_ are used without a lock, so detection() has to start and
 * resume on one thread, the one that also calls waitersInFlight(). artwork() does not join these
 * runs; it calls the resolver itself, because it already has the page image and a file stamp.
 */
#include "labels/engine/LabelTemplateScanCache.h"

#include "labels/engine/LabelTemplateDetection.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
#include "platform/async/ThreadHandOff.h"
#include "platform/pdf/PdfDocument.h"

#include <QCoroFuture>
#include <QPromise>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

using Detection = LabelArtwork::Detection;
using FileRevision = LabelArtwork::FileRevision;
using ArtworkError = LabelArtwork::ArtworkError;

namespace {

std::optional<PDFFileRevision> stampIfReadable(const QString& path)
{
    try {
        // An unreadable file becomes an empty value, which is unequal to any real stamp, so
        // callers treat a vanished file like a changed one.
        return PDFFileRevision(path);
    } catch (...) {
        return std::nullopt;
    }
}

QString scanKey(const FileRevision& revision)
{
    // Gives "<digest>:3" for the present version. The path is left out on purpose of sharing: two
    // files with equal bytes get the same key.
    return revision.digest + u':' + QString::number(LabelTemplateDetection::algorithmVersion);
}

// Starts `resolve` in a task of its own: it inherits no cancellation, so cancelling one waiter
// never takes the result away from the others or from the detection memory.
QFuture<Detection> startRun(const QString& pdfPath, const FileRevision& revision)
{
    // Held by a shared pointer because std::function needs a copyable callable and QPromise can
    // only be moved.
    auto promise = std::make_shared<QPromise<Detection>>();
    promise->start();
    QFuture<Detection> future = promise->future();
    std::function<void()> job = [promise, pdfPath, revision] {
        ThreadHandOff::acquire(&ThreadHandOff::threadPools);
        Cancellation::Scope scope{std::stop_token()};
        try {
            // Neither a bitmap nor a stamp is passed, so the resolver renders the page itself and
            // checks the file by digest before remembering.
            promise->addResult(LabelTemplateDetection::resolve(pdfPath, revision, std::nullopt, std::nullopt));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        // Has to come before finish(), which lets the waiting coroutines resume and make the
        // matching acquire call. The result or exception is in the promise by then as well.
        ThreadHandOff::release(&ThreadHandOff::threadPools);
        promise->finish();
    };
    ThreadHandOff::release(&ThreadHandOff::threadPools);
    BackgroundWorker::pool(TaskPriority::utility).start(std::move(job));
    return future;
}

// The displayed size of page 1 and its 2200-pixel image.
std::pair<QSizeF, QImage> renderFirstPage(const QString& pdfPath)
{
    std::shared_ptr<PdfDocument> document;
    QSizeF size;
    try {
        document = PdfDocument::openFile(pdfPath);
        if (document->pageCount() < 1)
            throw ArtworkError::invalidPDF();
        size = document->pageGeometry(0).visibleSize();
    } catch (const PdfError&) {
        throw ArtworkError::invalidPDF();
    }
    // The size ends up in the stored entry, and the disk cache rejects one whose sides are not
    // finite and positive, so such a page is refused here already.
    if (!(std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 && size.height() > 0))
        throw ArtworkError::invalidPDF();
    return {size, LabelArtwork::bitmap(*document, 0, LabelArtwork::detectionEdge)};
}

} // namespace

LabelTemplateScanCache::LabelTemplateScanCache(LabelTemplateDiskCache& disk) : disk_(disk) {}

int LabelTemplateScanCache::waitersInFlight() const
{
    int total = 0;
    // The starter of a run counts as a waiter too: two requests for the same content make one
    // entry that adds 2.
    for (const PendingScan& scan : inFlight_)
        total += scan.waiters;
    return total;
}

QCoro::Task<FileRevision> LabelTemplateScanCache::revision(const QString& pdfPath, std::stop_token token)
{
    auto digest = [pdfPath] {
        const std::optional<FileRevision> revision = LabelTemplateDiskCache::revision(pdfPath);
        if (!revision)
            throw ArtworkError::invalidPDF();
        return *revision;
    };
    QCoro::Task<FileRevision> hashing = BackgroundWorker::run(TaskPriority::utility, token, std::move(digest));
    co_return co_await std::move(hashing);
}

// The first request for a key starts the run and later ones await the same future. Each caller's
// token is tested only before and after that wait, so a cancelled caller still waits for the run
// to end before it throws, and the run itself goes on for the others.
QCoro::Task<Detection> LabelTemplateScanCache::detection(QString pdfPath, FileRevision revision,
                                                         std::stop_token token)
{
    Cancellation::check(token);
    const QString key = scanKey(revision);

    if (auto it = inFlight_.find(key); it != inFlight_.end()) {
        // Copied before the wait, because the map can change while this coroutine is suspended and
        // `it` may then be invalid.
        const QString source = it->source;
        QFuture<Detection> shared = it->result;
        const quint64 runID = it->id;
        ++it->waiters;
        std::optional<Detection> result;
        std::exception_ptr error;
        try {
            result = co_await shared;
        } catch (...) {
            // The exception is kept instead of thrown at once, so the count below is corrected on
            // failure too.
            error = std::current_exception();
        }
        ThreadHandOff::acquire(&ThreadHandOff::threadPools); // the run's result came through Qt
        // The starter may already have removed the entry while this waiter was resumed.
        if (auto again = inFlight_.find(key); again != inFlight_.end() && again->id == runID)
            --again->waiters;
        if (error)
            std::rethrow_exception(error);
        Cancellation::check(token);
        // An `unavailable` outcome is not remembered, so there is nothing to record for the second
        // file.
        if (source == pdfPath || result->kind() == Detection::Kind::unavailable)
            co_return *result;
        // Equal bytes in another file: its own record must learn the result too, which normally
        // comes straight from the detection memory.
        Cancellation::check(token);
        auto own = [pdfPath, revision] {
            return LabelTemplateDetection::resolve(pdfPath, revision, std::nullopt, std::nullopt);
        };
        QCoro::Task<Detection> resolving = BackgroundWorker::run(TaskPriority::utility, token, std::move(own));
        co_return co_await std::move(resolving);
    }

    // There is no suspension between the lookup above and the insert, so two requests on the same
    // thread cannot both start a run. The entry begins with one waiter, the starter.
    QFuture<Detection> run = startRun(pdfPath, revision);
    inFlight_.insert(key, PendingScan{pdfPath, run, ++lastRunID_, 1});
    std::optional<Detection> result;
    std::exception_ptr error;
    try {
        result = co_await run;
    } catch (...) {
        error = std::current_exception();
    }
    ThreadHandOff::acquire(&ThreadHandOff::threadPools); // the run's result came through Qt
    // Only the starter removes the entry; while it exists every request for the key joins it.
    inFlight_.remove(key);
    if (error)
        std::rethrow_exception(error);
    Cancellation::check(token);
    co_return *result;
}

QCoro::Task<LabelTemplateScanCache::CSVAvailability> LabelTemplateScanCache::availability(QString pdfPath,
                                                                                          std::stop_token token)
{
    QCoro::Task<FileRevision> hashing = revision(pdfPath, token);
    const FileRevision digest = co_await std::move(hashing);
    QCoro::Task<Detection> detecting = detection(pdfPath, digest, token);
    const Detection result = co_await std::move(detecting);
    // Only a found placeholder allows CSV; any other outcome, `unavailable` included, blocks it
    // and passes its status on.
    if (result.isFound())
        co_return CSVAvailability::allowed();
    co_return CSVAvailability::blocked(result.status());
}

// Works in steps: identify the file, look up the cached page, render it if needed and detect, then
// store a newly rendered page. The identity from the first step is carried through, so each later
// step can tell whether the file has been replaced.
QCoro::Task<LabelArtwork> LabelTemplateScanCache::artwork(QString pdfPath, std::stop_token token)
{
    struct Identity {
        PDFFileRevision stamp;
        FileRevision revision;
    };
    auto identify = [pdfPath] {
        // The stamp is read before and after hashing. Equal stamps tie the digest to that state of
        // the file; if they differ, the digest may mix old and new bytes and the request ends as
        // cancelled.
        const PDFFileRevision first(pdfPath);
        const std::optional<FileRevision> revision = LabelTemplateDiskCache::revision(pdfPath);
        const bool unchanged = stampIfReadable(pdfPath) == first;
        // A file that keeps its stamp yet gives no digest is damaged, not in the middle of a
        // replacement: say so rather than end silently.
        if (!revision && unchanged)
            throw ArtworkError::invalidPDF();
        if (!revision || !unchanged)
            throw TaskCancelled();
        return Identity{first, *revision};
    };
    QCoro::Task<Identity> identifying = BackgroundWorker::run(TaskPriority::utility, token, std::move(identify));
    const Identity identity = co_await std::move(identifying);

    LabelTemplateDiskCache& disk = disk_;
    auto lookUp = [&disk, pdfPath, identity] {
        // `unavailable` only fills the parameter. Just the page size and image of the cached
        // artwork are used; the detection comes from the resolver below.
        return disk.artwork(pdfPath, identity.revision, Detection::unavailable());
    };
    QCoro::Task<std::optional<LabelArtwork>> reading =
        BackgroundWorker::run(TaskPriority::utility, token, std::move(lookUp));
    const std::optional<LabelArtwork> cached = co_await std::move(reading);

    auto renderAndDetect = [pdfPath, identity, cached] {
        QSizeF size;
        QImage image;
        if (cached) {
            size = cached->pageSize;
            image = cached->templateImage;
        } else {
            std::tie(size, image) = renderFirstPage(pdfPath);
        }
        // Tested after rendering, because the page may have been read from a file that replaced
        // the one the digest belongs to.
        if (stampIfReadable(pdfPath) != identity.stamp)
            throw TaskCancelled();
        LabelArtwork result;
        // Must run before the image is moved into the result two lines below.
        result.detection = LabelTemplateDetection::resolve(pdfPath, identity.revision, image, identity.stamp);
        result.cacheRevision = identity.revision;
        result.templateImage = std::move(image);
        result.pageSize = size;
        return result;
    };
    QCoro::Task<LabelArtwork> preparing = BackgroundWorker::run(TaskPriority::utility, token, std::move(renderAndDetect));
    LabelArtwork artwork = co_await std::move(preparing);
    // A page that came from the disk cache is already stored, so encoding and saving are skipped.
    if (cached)
        co_return artwork;

    Cancellation::check(token);
    // `encode` borrows the artwork, and `store` below borrows the bytes, from this coroutine's
    // frame, so each has to be awaited here before the coroutine returns.
    auto encode = [&artwork, identity] { return LabelTemplateDiskCache::encoded(artwork, identity.revision); };
    QCoro::Task<std::optional<QByteArray>> encoding =
        BackgroundWorker::run(TaskPriority::utility, token, std::move(encode));
    const std::optional<QByteArray> bytes = co_await std::move(encoding);
    // Storing is optional: if encoding gives nothing or save() skips the write, the caller still
    // gets the artwork.
    if (bytes) {
        auto store = [&disk, &bytes, pdfPath, identity] {
            disk.save(*bytes, pdfPath, identity.revision, identity.stamp);
        };
        QCoro::Task<void> saving = BackgroundWorker::run(TaskPriority::utility, token, std::move(store));
        co_await std::move(saving);
    }
    co_return artwork;
}

QCoro::Task<QStringList> LabelTemplateScanCache::remove(QStringList pdfPaths)
{
    LabelTemplateDiskCache& disk = disk_;
    auto removeEntries = [&disk, pdfPaths] { return disk.remove(pdfPaths); };
    // The empty stop token means that no caller can cancel the deletion. The returned texts are
    // the failures reported by the disk cache.
    QCoro::Task<QStringList> removing =
        BackgroundWorker::run(TaskPriority::utility, std::stop_token(), std::move(removeEntries));
    co_return co_await std::move(removing);
}
