#pragma once

#include "preview/ImageCache.h"
#include "pdfservices/PDFPreviewDocuments.h"
#include "preview/ThumbnailNamespace.h"
#include "pdfservices/WorkbenchTab.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

// The one thumbnail rendering service of the process. It owns a fixed pool of workers, each a
// thread with a first-in-first-out queue and its own cache of open documents (PDFPreviewDocuments,
// 128 entries) that only that thread touches. A caller that names the source document of a page
// (its affinity) is steered to the same worker whenever that worker can take it, so the document
// stays open there between thumbnails; finished images go into one ImageCache partitioned by tab.
// Memory: the documents of one file are a budget, not one per worker. A large file is drawn by
// fewer workers at once (Options::documentMemory), and a worker other than the file's own keeps
// its document only while it has work for it.
//
// Threads: the renderer belongs to the thread that made it (the GUI thread in the application);
// its operations are called and resumed there, one step at a time, and never block it: they hand
// work to a worker and resume in a later event-loop turn. The drawing steps run on worker threads.
// Stale work ends in TaskCancelled: work whose stop token was triggered, work begun before the
// cache was emptied whole (a generation ago) and images of a tab trimmed meanwhile (an epoch ago)
// are not cached.
class PDFThumbnailRenderer : public QObject {
    Q_OBJECT
public:
    using Key = ImageCache::Key;
    // Draws page `index` at `pixels` (the longer side) on a worker thread, opening what it needs
    // through that worker's `documents`. May throw; its errors reach the caller unchanged.
    using Draw = std::function<QImage(int index, double pixels, PDFPreviewDocuments& documents)>;

    struct Options {
        // Sets the image cache's limit (the machine's memory when absent).
        std::optional<std::uint64_t> physicalMemory;
        // Opens documents for every worker's cache (PDFDocumentSupport::open when empty).
        PDFPreviewDocuments::Opener opener;
        // Maps an affinity to a number taken modulo the worker count (qHash when empty).
        std::function<std::uint64_t(const QString&)> affinityHash;
        // What the workers' documents of one file may take together (1 GiB when absent): an
        // affinity naming a file is drawn by as many workers at once as documents of its size fit
        // in it (at least one), whatever the worker count.
        std::optional<std::uint64_t> documentMemory;
    };

    // max(workerCount, 1) workers, each with an empty document cache, and an empty image cache.
    explicit PDFThumbnailRenderer(int workerCount, Options options = {}, QObject* parent = nullptr);
    ~PDFThumbnailRenderer() override;

    // max(4, processors); the application's renderer uses the machine's active processor count.
    static int workerCountFor(int processors);
    static int defaultWorkerCount();

    int workerCount() const { return static_cast<int>(workers_.size()); }
    ImageCache& cache() { return cache_; }
    const ImageCache& cache() const { return cache_; }

    // The cached image of the key, or the drawing of `draw` on a worker (cached under the key unless
    // stale). `affinity` names the source document. Throws TaskCancelled when `token` is triggered
    // before, while or after waiting or drawing, or when the window closed meanwhile; a drawing
    // error reaches the caller unchanged and nothing is cached or retried.
    QCoro::Task<QImage> image(int index, double pixels, int variant, ThumbnailNamespace ns,
                              std::optional<QString> affinity, WorkbenchTab owner, Draw draw,
                              std::stop_token token = {});

    // The image cached under the key, whatever its generation and epoch. Any thread; never waits.
    std::optional<QImage> cachedImage(int index, double pixels, int variant, const ThumbnailNamespace& ns,
                                      WorkbenchTab owner) const;

    // Lends a worker and its open documents to `body` (run on that worker's thread) and returns its
    // result or rethrows its error; TaskCancelled as for image().
    template <typename R>
    QCoro::Task<R> withDocuments(std::optional<QString> affinity, std::function<R(PDFPreviewDocuments&)> body,
                                 std::stop_token token = {})
    {
        auto result = std::make_shared<std::optional<R>>();
        std::function<void(PDFPreviewDocuments&)> step = [body = std::move(body), result](PDFPreviewDocuments& d) {
            result->emplace(body(d));
        };
        auto lent = lend(std::move(affinity), cache_.generation(), std::move(step), std::move(token));
        co_await std::move(lent);
        co_return std::move(**result);
    }

    // Trims the image cache for `owner` (every tab when absent), then empties every worker's
    // document cache on its own thread after its current drawing; resumes when all have done so.
    QCoro::Task<void> trimPreviews(std::optional<WorkbenchTab> owner);

    // The window-close reset: empties the image cache whole at once (a new generation), fails every
    // waiting request with TaskCancelled, and lets each worker drop its documents on its own
    // thread before its next drawing. A drawing already running returns its image uncached.
    void releasePreviews();

    // The index of the worker whose thread calls this, or −1 on any other thread.
    static int currentWorker();

    // The bare page: page `index` of the PDF at `path`, opened through `documents`, rendered white
    // onto a bitmap whose longer side is ceil(`pixels`) (crop box within media box, rotation
    // applied). Throws what PDFPreviewDocuments::open and PDFDocumentSupport::visibleSize throw,
    // PDFDocumentFailure::unreadable when the page cannot be rendered, and
    // PDFDocumentFailure::write for a pixel size that is not finite and positive.
    static QImage drawBarePage(const QString& path, int index, double pixels, PDFPreviewDocuments& documents);

    // Newest-first assignment of free workers to waiting requests (oldest first, each with its
    // preferred worker or none): answers (request position, worker) pairs and marks them busy.
    static std::vector<std::pair<int, int>> assignWorkers(const std::vector<std::optional<int>>& preferred,
                                                          std::vector<bool>& busy);

    // How many workers may draw the file `affinity` names at once: documentMemory over an estimate
    // of one document of a file of `fileBytes`, within [1, workerCount].
    int workersPerFile(std::uint64_t fileBytes) const;
    // For tests: requests waiting for a worker, and workers lent out.
    int waitingCount() const { return static_cast<int>(waiting_.size()); }
    int busyCount() const;

protected:
    // Resumes callers whose drawing ended (posted from the workers or from here).
    bool event(QEvent* event) override;

private:
    class Worker;
    template <typename T>
    struct Pending;
    template <typename T>
    class PendingAwaiter;
    struct Request;

    PendingAwaiter<int> acquireWorker(std::optional<QString> affinity, std::uint64_t generation, std::stop_token token,
                                      std::uint64_t& id);
    PendingAwaiter<bool> runOnWorker(int worker, std::uint64_t generation, std::stop_token token,
                                     std::function<void(PDFPreviewDocuments&)> body);
    PendingAwaiter<bool> visitWorker(int worker, std::function<void(Worker&)> job);
    QCoro::Task<void> lend(std::optional<QString> affinity, std::uint64_t generation,
                           std::function<void(PDFPreviewDocuments&)> body, std::stop_token token);
    void enqueue(std::shared_ptr<Request> request);
    void cancelWaiting(std::uint64_t id);
    void dispatchWaiting();
    void releaseWorker(int worker);
    // The worker an affinity prefers, whose documents stay open between its drawings.
    int homeWorker(const QString& affinity) const;
    void releaseDocuments(std::uint64_t before);

    Options options_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<bool> busy_;
    std::vector<std::optional<QString>> serving_; // the affinity each busy worker draws
    std::map<QString, int> workersPerAffinity_;    // workersPerFile of each affinity seen
    std::deque<std::shared_ptr<Request>> waiting_;
    std::uint64_t nextRequest_ = 1;
    ImageCache cache_;
};
