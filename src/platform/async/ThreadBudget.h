#pragma once

#include "platform/async/Cancellation.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

// The threads that do the process's heavy work side by side: one set of workers, sized once from
// the processors and the memory, shared by every loop that splits its work (page trees, exports,
// read-ahead, compression). A caller never waits for work that no thread has started: it runs such
// work itself (or drops it when it is optional), so a loop may split its work from inside a worker
// of the same set without ever waiting for a free one.
namespace ThreadBudget {

// The processors this process may run on, at least 1.
int processors();

// How many threads may do heavy work at once: the processors, fewer when the memory would not hold
// a large document's parse for each. At least 1. The shared workers are one fewer: the thread that
// splits its work runs a share itself.
int threads();

// Queues `task` for the shared workers and returns; it runs without a cancellation token. For work
// nobody waits for as such: whoever needs its outcome must be able to do it itself meanwhile.
void post(std::function<void()> task);

namespace detail {
struct GroupState;
struct Task;
} // namespace detail

// Tasks handed to the shared workers, run under the creating thread's cancellation token (installed
// on whichever thread runs them). Destroying the group drops the tasks no thread has started and
// waits for the running ones, so what they use may live on the caller's stack. A group is used by one
// thread at a time.
class TaskGroup {
public:
    TaskGroup();
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Queues `task`. A task's exception is kept for wait().
    void run(std::function<void()> task);

    // Runs one task no thread has started yet, here; false when there was none.
    bool runPending();

    // Runs here every task no thread has started, waits for the others, then rethrows the first
    // failure in the order the tasks were given.
    void wait();

    // Drops the tasks no thread has started and waits for the running ones. Failures are dropped.
    void finishStarted();

private:
    std::shared_ptr<detail::GroupState> state_;
    std::vector<std::shared_ptr<detail::Task>> tasks_;
    std::stop_token token_;
};

// Runs body(i) once for every i in [0, count) on at most `width` threads, the calling thread among
// them, and returns when all are done. Indices are taken in ascending order. A failing call does not
// stop the others; the failure of the lowest index is rethrown at the end.
template <typename Body>
void parallelFor(int count, int width, const Body& body)
{
    if (count <= 0)
        return;
    std::atomic<int> next = 0;
    std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
    auto work = [&] {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                body(i);
            } catch (...) {
                errors[static_cast<size_t>(i)] = std::current_exception();
            }
        }
    };
    {
        TaskGroup helpers;
        const int extra = std::min(count, std::max(1, width)) - 1;
        for (int t = 0; t < extra; ++t)
            helpers.run(work);
        work();
        helpers.finishStarted(); // a helper that has not started would find nothing left
    }
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
}

} // namespace ThreadBudget
