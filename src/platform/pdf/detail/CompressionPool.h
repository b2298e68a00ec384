#pragma once

// Internal to src/platform/pdf: the threads that deflate stream data for the writers, and the
// mapping of qpdf's exceptions at their boundary.

#include "platform/pdf/PdfDocument.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// One piece of stream data to deflate. `data` holds the input until `done`, then the /FlateDecode
// bytes. The pool holds a share of each job it was given until its worker is done with it, so a
// writer may let go of its jobs at any time, on any thread.
struct CompressionJob {
    std::string data;
    // A page content stream of a few KiB: the fastest level and a 4 KiB window, whose tables reset
    // faster than they would compress more. Otherwise zlib's default level.
    bool fast = false;
    std::atomic<bool> done = false;
    bool failed = false;
};

// The deflating of every writer of the process (a split writes a thousand small files; starting
// threads for each would cost more than writing them), done on the shared workers of ThreadBudget
// and by the writers that wait. Workers are asked for a batch of jobs, not for each: a wake-up costs
// the submitting thread a system call, about as much as drawing a page. Jobs of any number of
// writers on any threads may be queued at once.
class CompressionPool {
public:
    // Never destroyed: drains may be queued on the shared workers until the process ends.
    static CompressionPool& shared();

    void submit(std::shared_ptr<CompressionJob> job);
    bool isDone(const CompressionJob* job) const { return job->done.load(std::memory_order_acquire); }
    // Waits for `job`, deflating queued jobs on this thread meanwhile: a waiter never depends on a
    // free worker.
    void wait(const CompressionJob* job);

    CompressionPool(const CompressionPool&) = delete;
    CompressionPool& operator=(const CompressionPool&) = delete;

private:
    CompressionPool();
    // Under the lock: whether a worker has a batch to take.
    bool batchReady() const;
    // Under the lock: moves up to one batch of jobs from the queue to `taken`.
    void take(std::vector<std::shared_ptr<CompressionJob>>& taken);
    // A drain on a shared worker: takes batches while there are any.
    void drain();

    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<CompressionJob>> queue_;
    size_t queuedBytes_ = 0;
    int drains_ = 0;     // drains queued or running
    int mostDrains_ = 1; // how many may be at once
    int waiting_ = 0;
};

// Runs `step`, turning qpdf's exceptions into PdfError; other exceptions (a caller's cancellation)
// pass unchanged.
template <typename Step>
void mappedQpdfErrors(const Step& step)
{
    try {
        step();
    } catch (const PdfError&) {
        throw;
    } catch (const std::logic_error& e) {
        throw PdfError(e.what()); // qpdf reports misuse and damaged structures this way
    } catch (const std::runtime_error& e) {
        throw PdfError(e.what()); // QPDFExc and system errors of the writer
    }
}
