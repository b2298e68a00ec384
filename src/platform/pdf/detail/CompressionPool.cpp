#include "platform/pdf/detail/CompressionPool.h"

#include <zlib.h>

#include <pthread.h>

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

} // namespace

CompressionPool& CompressionPool::shared()
{
    static CompressionPool* pool = new CompressionPool;
    return *pool;
}

CompressionPool::CompressionPool()
{
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const unsigned count = std::clamp(processors - 1, 1u, 6u);
    for (unsigned i = 0; i < count; ++i) {
        threads_.emplace_back([this] { run(); });
        pthread_setname_np(threads_.back().native_handle(), "pdf-deflate");
        threads_.back().detach();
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
    const bool wake = full && idle_ > 0;
    lock.unlock();
    if (wake)
        wake_.notify_one();
}

void CompressionPool::wait(const CompressionJob* job)
{
    if (isDone(job))
        return;
    std::unique_lock lock(mutex_);
    ++waiting_;
    wake_.notify_all();
    done_.wait(lock, [job] { return job->done.load(std::memory_order_acquire); });
    --waiting_;
}

void CompressionPool::run()
{
    Deflaters deflaters;
    std::vector<std::shared_ptr<CompressionJob>> taken;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] {
            return queue_.size() >= kBatch || queuedBytes_ >= kBatchBytes || (waiting_ > 0 && !queue_.empty());
        });
        --idle_;
        taken.clear();
        while (!queue_.empty() && taken.size() < kBatch) {
            queuedBytes_ -= std::min(queuedBytes_, queue_.front()->data.size());
            taken.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        lock.unlock();
        for (const std::shared_ptr<CompressionJob>& job : taken)
            deflaters.compress(*job);
        // The jobs' owners may have let go of them already: the last share frees a job here.
        taken.clear();
        lock.lock();
        if (waiting_ > 0)
            done_.notify_all();
    }
}
