#pragma once

#include "platform/async/ThreadBudget.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// Keeps every shared worker of ThreadBudget busy until destroyed, so that work handed to them meanwhile
// can only run on the thread that waits for it.
class BusyWorkers {
public:
    BusyWorkers()
    {
        const int workers = std::max(1, ThreadBudget::threads() - 1);
        for (int i = 0; i < workers; ++i)
            group_->run([this] {
                std::unique_lock lock(mutex_);
                ++started_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            });
        std::unique_lock lock(mutex_);
        allBusy_ = changed_.wait_for(lock, std::chrono::seconds(20), [&] { return started_ == workers; });
    }
    ~BusyWorkers()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        group_.reset();
    }
    bool allBusy() const { return allBusy_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
    bool released_ = false;
    bool allBusy_ = false;
    std::optional<ThreadBudget::TaskGroup> group_{std::in_place};
};
