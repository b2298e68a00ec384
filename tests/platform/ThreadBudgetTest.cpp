/*
 * Checks how ThreadBudget shares work between the calling thread and its workers, through
 * parallelFor and TaskGroup. Bodies record what happened in atomics or locked sets, and the
 * assertions read them only after the loop or wait has returned. The cases cover failures, nested
 * loops, cancellation handed over from the caller, and a pool whose workers are all occupied,
 * where the waiting thread has to do the work itself.
 */
#include "platform/async/ThreadBudget.h"

#include "support/BusyWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ThreadBudget, IsSizedWithinTheProcessors)
{
    EXPECT_GE(ThreadBudget::processors(), 1);
    EXPECT_GE(ThreadBudget::threads(), 1);
    EXPECT_LE(ThreadBudget::threads(), ThreadBudget::processors());
}

TEST(ThreadBudget, ParallelForRunsEveryIndexOnceSideBySideAndRethrowsTheLowestFailure)
{
    constexpr int count = 2000;
    std::vector<std::atomic<int>> runs(count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // Runs on several threads at once, so the counters are atomic and the set is locked. The sleep
    // stays outside the lock, giving other threads time to take indexes.
    auto body = [&](int i) {
        ++runs[size_t(i)];
        {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        // Whichever of the two throws first in time, the exception of the lower index, 700, must
        // be the one rethrown.
        if (i == 1500 || i == 700)
            throw std::runtime_error(std::to_string(i));
    };
    try {
        ThreadBudget::parallelFor(count, ThreadBudget::threads(), body);
        FAIL() << "no failure came back";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "700");
    }
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(runs[size_t(i)].load(), 1) << i; // a failure stops no other index
    // With a budget of one thread there is nobody to share with, so the side by side check would
    // fail there.
    if (ThreadBudget::threads() > 1) {
        EXPECT_GT(threads.size(), 1u);
    }

    threads.clear();
    ThreadBudget::parallelFor(50, 1, [&](int) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()}) << "width 1 is the calling thread alone";
}

TEST(ThreadBudget, LoopsSplitFromInsideEveryWorkerFinish)
{
    // Three outer runs per thread keep the workers inside outer bodies while these split again. If
    // an inner loop needed a free worker to progress, this would hang. With 4 threads, 12 outer
    // runs give 480 inner ones.
    const int outer = 3 * ThreadBudget::threads();
    std::atomic<int> inner = 0;
    ThreadBudget::parallelFor(outer, outer, [&](int) {
        ThreadBudget::parallelFor(40, ThreadBudget::threads(), [&](int) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++inner;
        });
    });
    EXPECT_EQ(inner.load(), outer * 40);
}

TEST(ThreadBudget, TheCallersCancellationReachesEveryThread)
{
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled);
        std::stop_source source;
        if (cancelled)
            source.request_stop();
        // The scope sets the token on this thread only; the bodies below must see it on whatever
        // thread they run.
        const Cancellation::Scope scope(source.get_token());
        std::atomic<int> saw = 0;
        std::atomic<int> ran = 0;
        ThreadBudget::parallelFor(200, ThreadBudget::threads(), [&](int) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++ran;
            saw += Cancellation::isCancelled() ? 1 : 0;
        });
        ThreadBudget::TaskGroup group;
        group.run([&] {
            ++ran;
            saw += Cancellation::isCancelled() ? 1 : 0;
        });
        group.wait();
        // 200 loop runs plus one group task: cancellation is only visible to the bodies here, it
        // does not skip them.
        EXPECT_EQ(ran.load(), 201);
        EXPECT_EQ(saw.load(), cancelled ? 201 : 0);
    }
}

TEST(ThreadBudget, WorkNoWorkerStartedRunsOnTheWaiterOrIsDropped)
{
    const BusyWorkers busy;
    // The rest of the test relies on this: with a free worker, a task could start elsewhere and
    // the thread checks would mean nothing.
    ASSERT_TRUE(busy.allBusy());
    std::atomic<int> dropped = 0;
    {
        ThreadBudget::TaskGroup group;
        group.run([&] { ++dropped; });
        // Unlike wait, this does not run a task that no worker has started, so the counter stays
        // 0.
        group.finishStarted();
    }
    EXPECT_EQ(dropped.load(), 0);

    // Needs no lock, because the tasks are expected to run one after another on the waiting
    // thread.
    std::vector<std::thread::id> ranOn;
    ThreadBudget::TaskGroup group;
    for (int i = 0; i < 3; ++i)
        group.run([&, i] {
            ranOn.push_back(std::this_thread::get_id());
            if (i > 0)
                throw std::runtime_error(std::to_string(i));
        });
    try {
        group.wait();
        FAIL() << "no failure came back";
    } catch (const std::runtime_error& error) {
        // Task 1 fails before task 2, yet task 2 still runs: three thread ids are expected below.
        EXPECT_STREQ(error.what(), "1") << "the first failure in the order given";
    }
    EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));

    std::atomic<int> ran = 0;
    ThreadBudget::parallelFor(100, 8, [&](int) { ++ran; });
    EXPECT_EQ(ran.load(), 100);
}

} // namespace
