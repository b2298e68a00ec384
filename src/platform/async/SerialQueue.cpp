/*
 * One detached thread takes jobs from a mutex-guarded deque and runs each with the mutex released,
 * so a running job may itself post more.
 */
#include "platform/async/SerialQueue.h"

#include <pthread.h>

SerialQueue::SerialQueue(const std::string& threadName)
{
    std::thread thread([this] { loop(); });
    // The id and the native handle must be read before detach(), which leaves the thread object
    // empty.
    id_ = thread.get_id();
    pthread_setname_np(thread.native_handle(), threadName.substr(0, 15).c_str());
    thread.detach();
}

void SerialQueue::post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SerialQueue::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A failing job must not end the queue.
        }
    }
}
