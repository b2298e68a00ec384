#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A thread of its own that runs the jobs given to it one at a time, in the order given: for work
// that must never run twice at once (a process-wide memory, a file's read-modify-write). It stays
// apart from ThreadBudget's workers because its callers wait for it from anywhere, those workers
// included: a serial job queued behind busy workers would wait for its own waiters. Made once per
// process and never destroyed, so that work queued at exit cannot race a destructor.
class SerialQueue {
public:
    // `threadName` names the thread (Linux keeps 15 bytes of it).
    explicit SerialQueue(const std::string& threadName);
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // True on the queue's own thread.
    bool isCurrent() const { return std::this_thread::get_id() == id_; }

    // Queues `job` and returns; its exceptions are dropped (each job reports its own failures).
    void post(std::function<void()> job);

    // Runs `job` on the queue after what is queued and waits for it; its result or its exception
    // comes back here. On the queue's own thread it runs at once (it would wait for itself).
    template <typename R>
    R call(const std::function<R()>& job)
    {
        if (isCurrent())
            return job();
        // The queued job shares the task: the waiter may return (and drop its copy) while the queue
        // thread is still leaving the task's call.
        auto task = std::make_shared<std::packaged_task<R()>>([&job] { return job(); });
        std::future<R> result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::thread::id id_;
};
