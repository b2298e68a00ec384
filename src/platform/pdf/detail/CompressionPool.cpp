#include "platform/pdf/detail/CompressionPool.h"

#include "platform/async/ThreadBudget.h"

#include <zlib.h>

#include <algorithm>

namespace {

constexpr size_t kBatch = 16;
constexpr size_t kBatchBytes = 256u << 10;

// One zlib stream per setting, reset for every job: a fresh stream per page spends more time
// setting up its tables than compressing a label page.
class Deflaters {
public:
    Deflaters()
    {
        fastReady_ = deflateInit2(&fast_, 1, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY) == Z_OK;
        normalReady_ = deflateInit(&normal_, Z_DEFAULT_COMPRESSION) == Z_OK;
    }
    ~Deflaters()
    {
        if (fastReady_)
            deflateEnd(&fast_);
        if (normalReady_)
            deflateEnd(&normal_);
    }
    Deflaters(const Deflaters&) = delete;
    Deflaters& operator=(const Deflaters&) = delete;

    void compress(CompressionJob& job)
    {
        z_stream& stream = job.fast ? fast_ : normal_;
        bool ok = (job.fast ? fastReady_ : normalReady_) && deflateReset(&stream) == Z_OK;
        std::string out;
        if (ok) {
            out.resize(deflateBound(&stream, static_cast<uLong>(job.data.size())));
            stream.next_in = reinterpret_cast<Bytef*>(job.data.data());
            stream.avail_in = static_cast<uInt>(job.data.size());
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
            out.resize(out.size() - stream.avail_out);
        }
        if (ok)
            job.data = std::move(out);
        job.failed = !ok;
        job.done.store(true, std::memory_order_release);
    }

private:
    z_stream fast_{};
    z_stream normal_{};
    bool fastReady_ = false;
    bool normalReady_ = false;
};

// The zlib streams of the calling thread (a shared worker or a waiting writer).
Deflaters& threadDeflaters()
{
    thread_local Deflaters deflaters;
    return deflaters;
}

} // namespace

CompressionPool& CompressionPool::shared()
{
    static CompressionPool* pool = new CompressionPool;
    return *pool;
}

CompressionPool::CompressionPool() : mostDrains_(std::clamp(ThreadBudget::threads() - 1, 1, 6)) {}

bool CompressionPool::batchReady() const
{
    return queue_.size() >= kBatch || queuedBytes_ >= kBatchBytes || (waiting_ > 0 && !queue_.empty());
}

void CompressionPool::take(std::vector<std::shared_ptr<CompressionJob>>& taken)
{
    while (!queue_.empty() && taken.size() < kBatch) {
        queuedBytes_ -= std::min(queuedBytes_, queue_.front()->data.size());
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
}

void CompressionPool::submit(std::shared_ptr<CompressionJob> job)
{
    std::unique_lock lock(mutex_);
    const size_t before = queuedBytes_;
    queuedBytes_ += job->data.size();
    queue_.push_back(std::move(job));
    // One wake-up per batch: when the queue fills another batch, or its bytes pass the limit.
    const bool full = queue_.size() % kBatch == 0 || (before < kBatchBytes && queuedBytes_ >= kBatchBytes);
    const bool start = full && drains_ < mostDrains_;
    if (start)
        ++drains_;
    lock.unlock();
    if (start)
        ThreadBudget::post([this] { drain(); });
}

void CompressionPool::wait(const CompressionJob* job)
{
    if (isDone(job))
        return;
    std::vector<std::shared_ptr<CompressionJob>> taken;
    std::unique_lock lock(mutex_);
    ++waiting_;
    // What is queued is taken by whichever is first: the drains already asked for, and this thread.
    const int more = std::min(mostDrains_ - drains_, int(queue_.size() / kBatch));
    drains_ += std::max(0, more);
    lock.unlock();
    for (int i = 0; i < more; ++i)
        ThreadBudget::post([this] { drain(); });
    lock.lock();
    while (!job->done.load(std::memory_order_acquire)) {
        if (queue_.empty()) {
            done_.wait(lock, [&] { return job->done.load(std::memory_order_acquire) || !queue_.empty(); });
            continue;
        }
        take(taken);
        lock.unlock();
        for (const std::shared_ptr<CompressionJob>& each : taken)
            threadDeflaters().compress(*each);
        taken.clear();
        lock.lock();
        done_.notify_all();
    }
    --waiting_;
}

void CompressionPool::drain()
{
    std::vector<std::shared_ptr<CompressionJob>> taken;
    std::unique_lock lock(mutex_);
    while (batchReady()) {
        take(taken);
        lock.unlock();
        for (const std::shared_ptr<CompressionJob>& job : taken)
            threadDeflaters().compress(*job);
        // The jobs' owners may have let go of them already: the last share frees a job here.
        taken.clear();
        lock.lock();
        if (waiting_ > 0)
            done_.notify_all();
    }
    --drains_;
}
