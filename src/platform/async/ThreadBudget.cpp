/*
 * Splits work between a fixed set of detached workers and the threads that wait for it. A group's
 * task sits both in the workers' shared queue and in the group's own list, and whoever claims it
 * first runs it; the other side then finds it taken and passes on. Claims, drops and the running
 * count are guarded by the group's mutex, separate from the queue's.
 */
#include "platform/async/ThreadBudget.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ThreadBudget {

namespace {

// What one thread's share of a long document may hold: its own parse of the file (a 2 400-page
// manual's qpdf and poppler parses with their caches take about 200 MiB).
constexpr unsigned long long kMemoryPerThread = 256ull << 20;

// The affinity mask comes first, so a process confined to 2 of 16 processors counts 2.
// hardware_concurrency() may return 0, hence the floor of 1.
int countProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int countThreads()
{
    const int cores = processors();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return cores;
    const unsigned long long memory = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize);
    // With 8 processors, 1 GiB of memory gives 1024 / 256 = 4 threads, and 100 MiB gives 0, raised
    // to 1.
    return static_cast<int>(std::clamp<unsigned long long>(memory / kMemoryPerThread, 1, static_cast<unsigned long long>(cores)));
}

} // namespace

namespace detail {

enum class TaskState { queued, running, done, dropped };

struct GroupState {
    std::mutex mutex;
    std::condition_variable ended;
    // Counts claimed tasks only. Whoever waits for 0 must first claim or drop the queued ones, or
    // they would go unnoticed.
    int running = 0;
};

struct Task {
    std::function<void()> work;
    std::shared_ptr<GroupState> group;
    std::stop_token token;
    TaskState state = TaskState::queued; // under group->mutex
    std::exception_ptr error;            // written by the thread that runs it, read after it ended
};

namespace {

// Moves a queued task to running; false when another thread took it or it was dropped.
bool claim(Task& task)
{
    std::lock_guard lock(task.group->mutex);
    if (task.state != TaskState::queued)
        return false;
    // State and count change under one lock, so a waiter never sees a running task that is not
    // counted.
    task.state = TaskState::running;
    ++task.group->running;
    return true;
}

void execute(Task& task)
{
    {
        Cancellation::Scope scope(task.token);
        try {
            task.work();
        } catch (...) {
            task.error = std::current_exception();
        }
    }
    std::function<void()> finished = std::move(task.work); // what it captured goes before the group learns it ended
    finished = {};
    // The task shares ownership of the group state, so this mutex outlives a TaskGroup destroyed
    // as soon as its waiter wakes. Taking it also makes the error written above visible to that
    // waiter.
    std::lock_guard lock(task.group->mutex);
    task.state = TaskState::done;
    if (--task.group->running == 0)
        task.group->ended.notify_all();
}

// The shared workers: started on first use, never stopped (they wait for work until the process
// ends, as a process that is ending has nothing more to split).
class Workers {
public:
    static Workers& shared()
    {
        // With threads() at 1 there is still one worker, as a task given to post() has no other
        // thread to run it.
        static Workers* workers = new Workers(std::max(1, threads() - 1));
        return *workers;
    }

    void submit(std::shared_ptr<Task> task)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    explicit Workers(int count)
    {
        for (int i = 0; i < count; ++i) {
            std::thread thread([this] { loop(); });
            pthread_setname_np(thread.native_handle(), "quillmark-work");
            thread.detach();
        }
    }

    void loop()
    {
        for (;;) {
            std::shared_ptr<Task> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty(); });
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            // A group may have run or dropped the task while it was queued here; such a leftover
            // entry is just released.
            if (claim(*task))
                execute(*task);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Task>> queue_;
};

} // namespace
} // namespace detail

int processors()
{
    // Counted once, so later affinity changes go unnoticed.
    static const int count = countProcessors();
    return count;
}

int threads()
{
    static const int count = countThreads();
    return count;
}

void post(std::function<void()> task)
{
    auto queued = std::make_shared<detail::Task>();
    queued->work = std::move(task);
    // A private group lets the task pass through claim() and execute() like any other. Nothing
    // reads its error, so an exception is lost.
    queued->group = std::make_shared<detail::GroupState>();
    detail::Workers::shared().submit(std::move(queued));
}

// The token is taken here, not in run(), so a Scope opened later does not affect this group's
// tasks.
TaskGroup::TaskGroup() : state_(std::make_shared<detail::GroupState>()), token_(Cancellation::current()) {}

TaskGroup::~TaskGroup() { finishStarted(); }

void TaskGroup::run(std::function<void()> task)
{
    auto queued = std::make_shared<detail::Task>();
    queued->work = std::move(task);
    queued->group = state_;
    queued->token = token_;
    tasks_.push_back(queued);
    detail::Workers::shared().submit(std::move(queued));
}

bool TaskGroup::runPending()
{
    // Ended tasks stay in the list, since wait() still needs their errors in the order given.
    for (const std::shared_ptr<detail::Task>& task : tasks_) {
        if (detail::claim(*task)) {
            detail::execute(*task);
            return true;
        }
    }
    return false;
}

void TaskGroup::wait()
{
    while (runPending()) {
    }
    {
        std::unique_lock lock(state_->mutex);
        state_->ended.wait(lock, [this] { return state_->running == 0; });
    }
    // Emptied before rethrowing, so the group can be used again and an old failure is not reported
    // twice. Failures after the first are lost.
    std::vector<std::shared_ptr<detail::Task>> tasks = std::move(tasks_);
    tasks_.clear();
    for (const std::shared_ptr<detail::Task>& task : tasks)
        if (task->error)
            std::rethrow_exception(task->error);
}

void TaskGroup::finishStarted()
{
    // Declared outside the lock so that what the dropped work captured is destroyed with the mutex
    // released. Moving the work out matters because the workers' queue still holds the task: its
    // captures would otherwise live until a worker reached that entry, perhaps after the caller's
    // stack frame was gone.
    std::vector<std::function<void()>> dropped;
    {
        std::unique_lock lock(state_->mutex);
        for (const std::shared_ptr<detail::Task>& task : tasks_) {
            if (task->state == detail::TaskState::queued) {
                task->state = detail::TaskState::dropped;
                dropped.push_back(std::move(task->work));
            }
        }
        state_->ended.wait(lock, [this] { return state_->running == 0; });
    }
    tasks_.clear();
}

} // namespace ThreadBudget
