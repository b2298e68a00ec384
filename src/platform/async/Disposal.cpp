#include "platform/async/Disposal.h"

#include <malloc.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace Disposal {

namespace {

struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::shared_ptr<void>> pending;
    bool busy = false;   // the thread is destroying an object taken off the queue
    bool closed = false; // the process is exiting: no thread any more
    std::thread thread;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return closed || !pending.empty(); });
            if (pending.empty())
                return; // closed and drained
            std::shared_ptr<void> object = std::move(pending.front());
            pending.pop_front();
            busy = true;
            lock.unlock();
            object.reset();
            lock.lock();
            if (pending.empty()) {
                // A long document's memory goes back to the system once nothing else is queued:
                // freed in the arena of the thread that built it, it would otherwise stay with the
                // process while the next export builds its own.
                lock.unlock();
                ::malloc_trim(0);
                lock.lock();
            }
            busy = false;
            if (pending.empty())
                idle.notify_all();
        }
    }
};

// Never destroyed: static destructors of other translation units may still hand objects over.
// Its thread is its own, not one of ThreadBudget's workers: frees run one at a time in hand-over
// order and are drained and joined at exit, which shared workers never are.
Queue& queue()
{
    static Queue* instance = [] {
        auto* q = new Queue;
        q->thread = std::thread([q] { q->run(); });
        // Registered after the libraries' own static objects exist, so it runs before they are
        // destroyed: queued documents are freed while everything they use is still there.
        std::atexit([] {
            Queue& q = queue();
            {
                std::lock_guard lock(q.mutex);
                q.closed = true;
            }
            q.wake.notify_all();
            if (q.thread.joinable())
                q.thread.join();
        });
        return q;
    }();
    return *instance;
}

} // namespace

void later(std::shared_ptr<void> object)
{
    if (!object)
        return;
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    if (q.closed) {
        lock.unlock();
        object.reset();
        return;
    }
    q.pending.push_back(std::move(object));
    lock.unlock();
    q.wake.notify_one();
}

void drain()
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    q.idle.wait(lock, [&] { return q.closed || (q.pending.empty() && !q.busy); });
}

} // namespace Disposal
