/*
 * Draws page pictures on a fixed set of worker threads and returns them to coroutines resumed on
 * the renderer's thread. On a cache miss, image() queues a Request, is resumed with a worker's
 * index, runs the drawing there, gives the worker back and stores the picture; lend() takes the
 * same path without storing anything. waiting_, busy_ and serving_ have no lock, so workers leave
 * them alone and report by posted events. An acquired worker must go through releaseWorker() on
 * failure too, or it stays busy. Generations mark requests and open documents, so work from before
 * a release is refused.
 */
#include "preview/PDFThumbnailRenderer.h"

#include "pdfservices/PDFDocumentFailure.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/async/ThreadBudget.h"
#include "platform/async/ThreadHandOff.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Stays −1 on a thread that is no worker; currentWorker() reads it.
thread_local int workerOfThisThread = -1;

} // namespace

// One worker: a thread that runs its jobs one after another in arrival order. `documents` and
// `generation` belong to that thread. These threads are the renderer's own, not ThreadBudget's:
// a poppler or qpdf document serves one thread at a time, so each worker keeps its parses between
// jobs, and a thumbnail a user waits for must never queue behind an export's loops.
class PDFThumbnailRenderer::Worker {
public:
    // The thread starts in the last member's initialiser, when the lock, the queue and the flags
    // it uses already exist; thread_ must therefore stay the last member.
    Worker(int index, const PDFPreviewDocuments::Opener& opener)
        : documents(opener ? PDFPreviewDocuments(opener) : PDFPreviewDocuments()), thread_([this, index] {
              workerOfThisThread = index;
              loop();
          })
    {
    }

    // Without finish() the queued jobs are dropped; after it they are left to run, so the
    // documents are still let go. Either way join() waits for the job that is running.
    ~Worker()
    {
        {
            std::lock_guard guard(lock_);
            if (!finishing_) {
                stopping_ = true;
                jobs_.clear();
            }
        }
        wake_.notify_one();
        thread_.join();
    }

    // Drops the queued jobs and lets the documents go on this worker's own thread, then stops:
    // the workers of a renderer free theirs side by side instead of one after another.
    void finish()
    {
        {
            std::lock_guard guard(lock_);
            jobs_.clear();
            jobs_.push_back([this] { documents.removeAll(); });
            finishing_ = true;
        }
        wake_.notify_one();
    }

    void post(std::function<void()> job)
    {
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    PDFPreviewDocuments documents;
    std::uint64_t generation = 0;

private:
    void loop()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [this] { return stopping_ || finishing_ || !jobs_.empty(); });
                // After finish() the wait no longer blocks: the jobs left run one by one, and the
                // empty queue then ends the thread.
                if (stopping_ || jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Runs without the lock, so post() does not wait for a drawing. An exception leaving
            // the job would end the process, which is why runOnWorker() and visitWorker() catch
            // what their callers' code throws.
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool finishing_ = false; // runs what is queued, then stops
    std::thread thread_;
};

namespace {

// What resumptions posted from workers name, so that ThreadSanitizer sees Qt's (uninstrumented)
// event queue order them after what the worker did.
const char resumeHandOff = 0;

// A resumption of a suspended caller, posted to the renderer. The event is made before the
// hand-over and read only after it.
class ResumeEvent : public QEvent {
public:
    explicit ResumeEvent(std::coroutine_handle<> handle) : QEvent(kind()), handle(handle) {}
    static QEvent::Type kind()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    const std::coroutine_handle<> handle;
};

} // namespace

// A suspended caller and the outcome it is resumed with. The resumption is always posted to the
// renderer's thread, never run inline, so the renderer's state is never re-entered; a renderer
// destroyed first drops it with its other pending events.
template <typename T>
struct PDFThumbnailRenderer::Pending {
    std::coroutine_handle<> handle;
    std::optional<T> value;
    std::exception_ptr error;
    void resume(QObject* context)
    {
        auto* event = new ResumeEvent(handle);
        ThreadHandOff::release(&resumeHandOff);
        // From here the caller may already be running again on the renderer's thread, so value or
        // error must be set before resume() is called.
        QCoreApplication::postEvent(context, event);
    }
};

bool PDFThumbnailRenderer::event(QEvent* event)
{
    ThreadHandOff::acquire(&resumeHandOff); // before anything of a posted event is read
    if (event->type() != ResumeEvent::kind())
        return QObject::event(event);
    static_cast<ResumeEvent*>(event)->handle.resume();
    return true;
}

// Awaits one Pending. Making it starts nothing: start_ runs once the caller is suspended, so a
// request is queued or a job posted only when co_await is reached.
template <typename T>
class PDFThumbnailRenderer::PendingAwaiter {
public:
    PendingAwaiter(std::shared_ptr<Pending<T>> pending, std::function<void()> start)
        : pending_(std::move(pending)), start_(std::move(start))
    {
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The handle must be in place first: a worker may finish and post the resumption before
        // start_() returns.
        pending_->handle = handle;
        start_();
    }
    T await_resume()
    {
        if (pending_->error)
            std::rethrow_exception(pending_->error);
        return std::move(*pending_->value);
    }

private:
    std::shared_ptr<Pending<T>> pending_;
    std::function<void()> start_;
};

// A caller waiting for a worker. affinity is the path of its file, or absent when any worker will
// do; preferred is that file's home worker; generation is compared with the cache's to spot a
// request from before a release.
struct PDFThumbnailRenderer::Request {
    std::uint64_t id = 0;
    std::optional<QString> affinity;
    std::optional<int> preferred;
    std::uint64_t generation = 0;
    std::shared_ptr<Pending<int>> pending;
    std::stop_token token;
};

PDFThumbnailRenderer::PDFThumbnailRenderer(int workerCount, Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), cache_(options_.physicalMemory)
{
    const int count = std::max(workerCount, 1);
    for (int i = 0; i < count; ++i)
        workers_.push_back(std::make_unique<Worker>(i, options_.opener));
    busy_.assign(static_cast<size_t>(count), false);
    serving_.assign(static_cast<size_t>(count), std::nullopt);
}

PDFThumbnailRenderer::~PDFThumbnailRenderer()
{
    for (const auto& worker : workers_)
        worker->finish();
    // Join the threads while this object can still receive (and then discard) their last posts.
    workers_.clear();
}

int PDFThumbnailRenderer::workersPerFile(std::uint64_t fileBytes) const
{
    // One worker's document of a long manual (a poppler and a qpdf parse, font and glyph caches)
    // measures about 30 times the file.
    const std::uint64_t document = 32 * fileBytes + (16ull << 20);
    const std::uint64_t budget = options_.documentMemory.value_or(1ull << 30);
    // With the default budget of 1 GiB, a 4 MiB file counts 32 × 4 + 16 = 144 MiB and may have
    // 1024 / 144 = 7 workers, if there are that many. A 100 MiB file counts 3216 MiB; the quotient
    // 0 is raised to 1, so it can still be drawn.
    return static_cast<int>(std::clamp<std::uint64_t>(budget / document, 1, static_cast<std::uint64_t>(workerCount())));
}

// Maps a file to the same worker each time, so its requests meet the documents that worker has
// kept: with 4 workers a hash of 13 gives worker 1.
int PDFThumbnailRenderer::homeWorker(const QString& affinity) const
{
    const std::uint64_t hash = options_.affinityHash ? options_.affinityHash(affinity)
                                                     : static_cast<std::uint64_t>(qHash(affinity));
    return static_cast<int>(hash % static_cast<std::uint64_t>(workerCount()));
}

int PDFThumbnailRenderer::workerCountFor(int processors) { return std::max(4, processors); }

int PDFThumbnailRenderer::defaultWorkerCount()
{
    return workerCountFor(ThreadBudget::processors());
}

int PDFThumbnailRenderer::currentWorker() { return workerOfThisThread; }

int PDFThumbnailRenderer::busyCount() const
{
    return static_cast<int>(std::count(busy_.begin(), busy_.end(), true));
}

std::optional<QImage> PDFThumbnailRenderer::cachedImage(int index, double pixels, int variant,
                                                        const ThumbnailNamespace& ns, WorkbenchTab owner) const
{
    return cache_.lookup(Key(owner, ns, index, pixels, variant)).image;
}

// Goes from the last request, the newest, to the first and marks each worker it gives away in
// `busy`. A request without a valid wish takes the lowest free worker. Three requests that all
// wish for worker 0 of three free ones give (2, 0) and (1, 1); request 0 keeps waiting for worker
// 0.
std::vector<std::pair<int, int>> PDFThumbnailRenderer::assignWorkers(const std::vector<std::optional<int>>& preferred,
                                                                     std::vector<bool>& busy)
{
    std::vector<std::pair<int, int>> taken;
    std::vector<bool> gone(preferred.size(), false);
    for (int i = static_cast<int>(preferred.size()) - 1; i >= 0; --i) {
        const auto free = std::find(busy.begin(), busy.end(), false);
        if (free == busy.end())
            break;
        const int lowest = static_cast<int>(free - busy.begin());
        const std::optional<int> wish = preferred[static_cast<size_t>(i)];
        int chosen = -1;
        if (!wish || *wish < 0 || *wish >= static_cast<int>(busy.size())) {
            chosen = lowest;
        } else if (!busy[static_cast<size_t>(*wish)]) {
            chosen = *wish;
        } else {
            // The wished worker is busy. A helper is taken only if an older request waits for the
            // same worker too; the last one left waits for its own worker and the documents there.
            for (int j = 0; j < i; ++j)
                if (!gone[static_cast<size_t>(j)] && preferred[static_cast<size_t>(j)] == wish) {
                    chosen = lowest;
                    break;
                }
        }
        if (chosen < 0)
            continue;
        busy[static_cast<size_t>(chosen)] = true;
        gone[static_cast<size_t>(i)] = true;
        taken.emplace_back(i, chosen);
    }
    return taken;
}

// Picks the requests each file still has room for, lets assignWorkers() pair them with free
// workers, then resumes the paired callers. busy_ is marked before those callers run, so a later
// dispatch cannot give the same worker away again.
void PDFThumbnailRenderer::dispatchWaiting()
{
    if (waiting_.empty() || busyCount() == workerCount())
        return;
    // A file already drawn by as many workers as its documents may take waits for one of them;
    // the newest requests of each file are the ones offered, as assignWorkers serves newest first.
    std::map<QString, int> room;
    std::vector<size_t> offered;
    for (size_t i = waiting_.size(); i-- > 0;) {
        const std::optional<QString>& affinity = waiting_[i]->affinity;
        if (affinity) {
            auto [slot, added] = room.try_emplace(*affinity, 0);
            if (added) {
                auto [limit, fresh] = workersPerAffinity_.try_emplace(*affinity, 0);
                if (fresh)
                    limit->second = workersPerFile(static_cast<std::uint64_t>(std::max<qint64>(0, QFileInfo(*affinity).size())));
                // Room is the limit less the workers serving the file now: with a limit of 3 and
                // one at work, the two newest requests are offered and older ones stay queued.
                slot->second = limit->second - static_cast<int>(std::count(serving_.begin(), serving_.end(), affinity));
            }
            if (slot->second-- <= 0)
                continue;
        }
        offered.push_back(i);
    }
    // assignWorkers() takes the last entry as the newest, so the order of arrival is restored.
    std::reverse(offered.begin(), offered.end());
    std::vector<std::optional<int>> preferred;
    preferred.reserve(offered.size());
    for (size_t position : offered)
        preferred.push_back(waiting_[position]->preferred);
    const auto taken = assignWorkers(preferred, busy_);
    // Positions are visited newest first, so erasing in that order keeps the others valid.
    for (const auto& [position, worker] : taken) {
        // The position counts in `offered`, not in waiting_: with entries 0, 2 and 3 offered,
        // position 1 means entry 2.
        const size_t at = offered[static_cast<size_t>(position)];
        std::shared_ptr<Request> request = waiting_[at];
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(at));
        serving_[static_cast<size_t>(worker)] = request->affinity;
        request->pending->value = worker;
        request->pending->resume(this);
    }
}

void PDFThumbnailRenderer::enqueue(std::shared_ptr<Request> request)
{
    // Covers a stop or a release that came before the request was queued: releaseDocuments()
    // clears only requests already waiting, so a stale one must be turned away here.
    if (request->token.stop_requested() || cache_.generation() != request->generation) {
        request->pending->error = std::make_exception_ptr(TaskCancelled());
        request->pending->resume(this);
        return;
    }
    waiting_.push_back(std::move(request));
    dispatchWaiting();
}

void PDFThumbnailRenderer::cancelWaiting(std::uint64_t id)
{
    const auto found =
        std::find_if(waiting_.begin(), waiting_.end(), [id](const auto& request) { return request->id == id; });
    // The request has left the queue; if it got a worker, its caller checks the token on
    // resumption and gives the worker back.
    if (found == waiting_.end())
        return;
    std::shared_ptr<Request> request = *found;
    waiting_.erase(found);
    request->pending->error = std::make_exception_ptr(TaskCancelled());
    request->pending->resume(this);
    dispatchWaiting();
}

void PDFThumbnailRenderer::releaseWorker(int worker)
{
    const std::optional<QString> served = std::move(serving_[static_cast<size_t>(worker)]);
    // A moved-from optional still holds a value, which dispatchWaiting() would count as a file
    // being served; it must be emptied.
    serving_[static_cast<size_t>(worker)].reset();
    busy_[static_cast<size_t>(worker)] = false;
    // Runs first so that serving_ shows what this worker does next. The caller it picks is resumed
    // by a posted event, so a removal queued below still reaches the worker before that caller's
    // job.
    dispatchWaiting();
    // A worker other than the file's own keeps its document only while it has work for it.
    if (served && serving_[static_cast<size_t>(worker)] != served && homeWorker(*served) != worker) {
        Worker* helper = workers_[static_cast<size_t>(worker)].get();
        helper->post([helper] { helper->documents.removeAll(); });
    }
}

PDFThumbnailRenderer::PendingAwaiter<int> PDFThumbnailRenderer::acquireWorker(std::optional<QString> affinity,
                                                                               std::uint64_t generation,
                                                                               std::stop_token token, std::uint64_t& id)
{
    auto request = std::make_shared<Request>();
    request->id = id = nextRequest_++;
    // The path is hashed before the next statement moves it away.
    if (affinity)
        request->preferred = homeWorker(*affinity);
    request->affinity = std::move(affinity);
    request->generation = generation;
    request->pending = std::make_shared<Pending<int>>();
    request->token = token;
    return PendingAwaiter<int>(request->pending, [this, request] { enqueue(request); });
}

PDFThumbnailRenderer::PendingAwaiter<bool> PDFThumbnailRenderer::runOnWorker(int index, std::uint64_t generation,
                                                                             std::stop_token token,
                                                                             std::function<void(PDFPreviewDocuments&)> body)
{
    auto pending = std::make_shared<Pending<bool>>();
    Worker* worker = workers_[static_cast<size_t>(index)].get();
    return PendingAwaiter<bool>(pending, [this, worker, generation, token, body = std::move(body), pending] {
        worker->post([this, worker, generation, token, body, pending] {
            try {
                Cancellation::check(token);
                // A worker at generation 5 refuses a body from 4, so old work does not reopen
                // documents after a release. A body from 6 first drops what the worker holds and
                // raises it to 6.
                if (generation < worker->generation)
                    throw TaskCancelled();
                if (worker->generation < generation) {
                    worker->generation = generation;
                    worker->documents.removeAll();
                }
                Cancellation::Scope scope(token);
                body(worker->documents);
                pending->value = true;
            } catch (...) {
                pending->error = std::current_exception();
            }
            pending->resume(this);
        });
    });
}

// Queues behind whatever the worker is doing, without acquiring it, and checks neither token nor
// generation. The caller goes on once the job has run.
PDFThumbnailRenderer::PendingAwaiter<bool> PDFThumbnailRenderer::visitWorker(int index, std::function<void(Worker&)> job)
{
    auto pending = std::make_shared<Pending<bool>>();
    Worker* worker = workers_[static_cast<size_t>(index)].get();
    return PendingAwaiter<bool>(pending, [this, worker, job = std::move(job), pending] {
        worker->post([this, worker, job, pending] {
            try {
                job(*worker);
                pending->value = true;
            } catch (...) {
                pending->error = std::current_exception();
            }
            pending->resume(this);
        });
    });
}

namespace {

// While alive, a triggered stop token withdraws the waiting request: the callback may run on any
// thread, so it only posts the withdrawal to the renderer's thread.
template <typename F>
std::optional<std::stop_callback<F>> onStop(const std::stop_token& token, F f)
{
    if (!token.stop_possible())
        return std::nullopt;
    // Built in place because a stop_callback can be neither copied nor moved.
    return std::optional<std::stop_callback<F>>(std::in_place, token, std::move(f));
}

} // namespace

QCoro::Task<QImage> PDFThumbnailRenderer::image(int index, double pixels, int variant, ThumbnailNamespace ns,
                                                std::optional<QString> affinity, WorkbenchTab owner, Draw draw,
                                                std::stop_token token)
{
    Cancellation::check(token);
    const Key key(owner, ns, index, pixels, variant);
    const ImageCache::Lookup found = cache_.lookup(key);
    if (found.image)
        co_return *found.image;
    Cancellation::check(token);

    std::uint64_t requestID = 0;
    auto acquire = acquireWorker(std::move(affinity), found.generation, token, requestID);
    int worker = -1;
    {
        const auto withdraw = [this, requestID] {
            QMetaObject::invokeMethod(this, [this, requestID] { cancelWaiting(requestID); }, Qt::QueuedConnection);
        };
        // Lives only until the wait ends; later stops are seen through the token. If the token is
        // already stopped, the callback runs right here, and enqueue() then refuses the request.
        auto handler = onStop(token, withdraw);
        worker = co_await acquire;
    }
    // A stop or a release may fall between the assignment and this resumption, when
    // cancelWaiting() finds nothing. The worker is already marked busy and must be given back
    // before throwing.
    if (token.stop_requested() || cache_.generation() != found.generation) {
        releaseWorker(worker);
        throw TaskCancelled();
    }

    // Shared because runOnWorker() copies the body: each copy must write to this one image, which
    // also stays alive if the coroutine is destroyed during the drawing.
    auto picture = std::make_shared<QImage>();
    std::function<void(PDFPreviewDocuments&)> body = [draw = std::move(draw), index, pixels,
                                                      picture](PDFPreviewDocuments& documents) {
        *picture = draw(index, pixels, documents);
    };
    std::exception_ptr error;
    try {
        auto step = runOnWorker(worker, found.generation, token, std::move(body));
        co_await step;
    } catch (...) {
        error = std::current_exception();
    }
    // Success and failure both pass here: the error is held back until the worker is free for the
    // next request.
    releaseWorker(worker);
    if (error)
        std::rethrow_exception(error);
    Cancellation::check(token);
    // After a trim or a release during the drawing the numbers no longer match, so the picture
    // reaches its caller but not the cache.
    cache_.insert(*picture, key, found.generation, found.epoch, token.stop_requested());
    co_return std::move(*picture);
}

// Runs `body` on a worker's thread with that worker's documents. The generation comes from the
// caller, and one that is no longer the cache's ends in TaskCancelled.
QCoro::Task<void> PDFThumbnailRenderer::lend(std::optional<QString> affinity, std::uint64_t generation,
                                             std::function<void(PDFPreviewDocuments&)> body, std::stop_token token)
{
    Cancellation::check(token);
    std::uint64_t requestID = 0;
    auto acquire = acquireWorker(std::move(affinity), generation, token, requestID);
    int worker = -1;
    {
        const auto withdraw = [this, requestID] {
            QMetaObject::invokeMethod(this, [this, requestID] { cancelWaiting(requestID); }, Qt::QueuedConnection);
        };
        auto handler = onStop(token, withdraw);
        worker = co_await acquire;
    }
    std::exception_ptr error;
    try {
        if (token.stop_requested() || cache_.generation() != generation)
            throw TaskCancelled();
        auto step = runOnWorker(worker, generation, token, std::move(body));
        co_await step;
    } catch (...) {
        error = std::current_exception();
    }
    releaseWorker(worker);
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> PDFThumbnailRenderer::trimPreviews(std::optional<WorkbenchTab> owner)
{
    // The epoch moves first, so a drawing now under way cannot put its picture back. The workers
    // are then visited one by one, and all their documents go even when one tab is named; the
    // generation stays, so waiting requests are still served.
    cache_.trim(owner);
    for (int i = 0; i < workerCount(); ++i) {
        auto visit = visitWorker(i, [](Worker& worker) { worker.documents.removeAll(); });
        co_await visit;
    }
}

void PDFThumbnailRenderer::releasePreviews()
{
    releaseDocuments(cache_.removeAll());
}

void PDFThumbnailRenderer::releaseDocuments(std::uint64_t before)
{
    // The split keeps the order of arrival, on which newest-first dispatch rests, and waiting_ is
    // whole again before the stale callers are resumed.
    std::deque<std::shared_ptr<Request>> kept;
    std::vector<std::shared_ptr<Request>> stale;
    for (auto& request : waiting_) {
        if (request->generation < before)
            stale.push_back(std::move(request));
        else
            kept.push_back(std::move(request));
    }
    waiting_ = std::move(kept);
    for (const auto& request : stale) {
        request->pending->error = std::make_exception_ptr(TaskCancelled());
        request->pending->resume(this);
    }
    for (const auto& worker : workers_) {
        Worker* w = worker.get();
        w->post([w, before] {
            // A worker that has already begun a body of this generation or a later one keeps its
            // documents, since it dropped the older ones then. Raising the number makes
            // runOnWorker() refuse older bodies that come later.
            if (w->generation < before) {
                w->generation = before;
                w->documents.removeAll();
            }
        });
    }
}

QImage PDFThumbnailRenderer::drawBarePage(const QString& path, int index, double pixels, PDFPreviewDocuments& documents)
{
    // Checked before the conversion to int, which is undefined for NaN, infinity or a value out of
    // range. 32768 itself is still allowed.
    if (!std::isfinite(pixels) || !(pixels > 0) || pixels > 1 << 15)
        throw PDFDocumentFailure::write();
    // Outside the try block, so a failure to open the file or to get the page size reaches the
    // caller unchanged.
    const std::shared_ptr<PdfDocument> document = documents.open(path);
    const QString name = PDFDocumentSupport::lastPathComponent(path);
    const QSizeF size = PDFDocumentSupport::visibleSize(*document, index, name);
    try {
        return PDFDocumentSupport::renderPreview(size, static_cast<int>(std::ceil(pixels)), [&](Canvas& canvas) {
            canvas.drawPage(*document, index, QRectF(QPointF(0, 0), size));
        });
    } catch (const PdfError&) {
        throw PDFDocumentFailure::unreadable(name);
    }
}
