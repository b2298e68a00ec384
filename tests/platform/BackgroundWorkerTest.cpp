/*
 * Pins down how BackgroundWorker moves work to other threads and brings the outcome back. run()
 * gives a task that resumes on the awaiting thread with the result or the original exception, and
 * its stop token can prevent the start or be noticed by Cancellation::check() inside the
 * operation. runToCompletion() shields the operation from the caller's cancellation, and
 * finishForExit() cancels everything in the process. Flags and counters used by two running
 * threads are atomic, and the tests use them to fix the order of events.
 */
#include "platform/async/BackgroundWorker.h"
#include "support/Await.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

// A type of its own, so the test fails if the error comes back as a plain std::runtime_error.
struct CustomError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(BackgroundWorker, ReturnsResultOnTheAwaitingThread)
{
    auto* mainThread = QThread::currentThread();
    QThread* workerThread = nullptr;
    // The coroutine reaches its captures through the lambda object, a temporary that lives until
    // the end of this full expression. Awaiting in the same expression keeps it valid; storing the
    // task and awaiting it later would not.
    int value = await([&]() -> QCoro::Task<int> {
        auto running = BackgroundWorker::run(TaskPriority::userInitiated, {}, [&] {
            workerThread = QThread::currentThread();
            return 42;
        });
        // The worker has finished writing workerThread by the time this resumes, so a plain
        // pointer is enough.
        int v = co_await std::move(running);
        EXPECT_EQ(QThread::currentThread(), mainThread);
        co_return v;
    }());
    EXPECT_EQ(value, 42);
    EXPECT_NE(workerThread, mainThread);
}

TEST(BackgroundWorker, ErrorsKeepTheirType)
{
    EXPECT_THROW(await(BackgroundWorker::run(TaskPriority::utility, {},
                                                      []() -> int { throw CustomError("boom"); })),
                 CustomError);
}

TEST(BackgroundWorker, CancelledCallerDoesNotStartTheOperation)
{
    std::stop_source source;
    source.request_stop();
    std::atomic<bool> ran = false;
    EXPECT_THROW(await(BackgroundWorker::run(TaskPriority::userInitiated, source.get_token(),
                                                      [&] { ran = true; })),
                 TaskCancelled);
    EXPECT_FALSE(ran);
}

TEST(BackgroundWorker, CancellationReachesTheOperationsOwnChecks)
{
    std::stop_source source;
    std::atomic<int> pages = 0;
    // The operation cancels itself on the third page. The check at the start of the next round, i
    // = 3, throws before the counter moves, so pages stops at exactly 3.
    auto task = BackgroundWorker::run(TaskPriority::userInitiated, source.get_token(), [&] {
        for (int i = 0; i < 1000; ++i) {
            Cancellation::check();
            if (++pages == 3)
                source.request_stop();
        }
    });
    EXPECT_THROW(await(std::move(task)), TaskCancelled);
    EXPECT_EQ(pages, 3);
}

TEST(BackgroundWorker, NonFailingFormRunsToCompletionWhenCancelled)
{
    // The caller's work runs under its own token, cancelled while the operation is under way.
    std::stop_source caller;
    // Installs the caller's token as the current one on this thread; the argument-free
    // isCancelled() further down reads it.
    const Cancellation::Scope callerScope(caller.get_token());
    // A handshake: started shows that the operation is running, and release holds it there until
    // the caller has been cancelled, so the five checks all come after the cancellation.
    std::atomic<bool> started = false, release = false;
    std::atomic<int> pages = 0;
    auto task = BackgroundWorker::runToCompletion(TaskPriority::utility, [&] {
        started = true;
        while (!release)
            QThread::usleep(100);
        for (int i = 0; i < 5; ++i) {
            Cancellation::check(); // the operation never sees the caller's cancellation
            ++pages;
        }
        return 7;
    });
    // This loop processes no events, so the operation has to start without help from the event
    // loop and before the task is awaited.
    while (!started)
        QThread::usleep(100);
    caller.request_stop();
    ASSERT_TRUE(Cancellation::isCancelled());
    release = true;
    EXPECT_EQ(await(std::move(task)), 7);
    EXPECT_EQ(pages, 5);

    // Already cancelled when called: it still runs and answers.
    EXPECT_EQ(await(BackgroundWorker::runToCompletion(TaskPriority::utility, [] { return 8; })), 8);
    // The failing form, given that token, neither starts nor answers.
    std::atomic<bool> ran = false;
    EXPECT_THROW(await(BackgroundWorker::run(TaskPriority::utility, caller.get_token(), [&] {
                     ran = true;
                     return 9;
                 })),
                 TaskCancelled);
    EXPECT_FALSE(ran);
}

} // namespace

TEST(BackgroundWorker, OnlyACaughtCancellationCountsAsOne)
{
    // Throws the value with its own type and hands back the exception pointer, which keeps the
    // exception alive after the handler ends.
    const auto caught = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return std::current_exception();
        }
    };
    EXPECT_TRUE(Cancellation::isCancellation(caught(TaskCancelled())));
    EXPECT_FALSE(Cancellation::isCancellation(caught(std::runtime_error("x"))));
    // An int is not derived from std::exception, so the classification must also cope with foreign
    // types.
    EXPECT_FALSE(Cancellation::isCancellation(caught(42)));
    EXPECT_FALSE(Cancellation::isCancellation(std::exception_ptr())) << "no failure is no cancellation";
}

// Work a user started and nobody cancelled, which only its own checks end: finishing for exit
// cancels it and returns once it has unwound. Run in a child process, as it cancels every token of
// the process for good.
TEST(BackgroundWorker, FinishingForExitUnwindsRunningWorkBeforeItReturns)
{
    // Makes the child process run the test binary afresh instead of continuing from a bare fork,
    // which would copy only the calling thread and none of the pool's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto finish = [] {
        std::atomic<bool> started{false};
        std::atomic<bool> unwound{false};
        BackgroundWorker::pool(TaskPriority::userInitiated).start([&] {
            // The destructor runs when the pool's callable is left, after the catch block, so
            // unwound becomes true only once the work has really ended.
            struct Cleanup {
                std::atomic<bool>& done;
                ~Cleanup() { done = true; }
            } cleanup{unwound};
            started = true;
            try {
                for (;;) {
                    Cancellation::check();
                    QThread::msleep(1);
                }
            } catch (const TaskCancelled&) {
            }
        });
        // Without this wait the cancellation could come before the work has begun, and nothing
        // would need unwinding.
        while (!started)
            QThread::msleep(1);
        QElapsedTimer timer;
        timer.start();
        BackgroundWorker::finishForExit(5000);
        bool everythingCancelled = false;
        try {
            // An empty token can never be stopped by itself, so a throw here proves that the
            // cancellation covers the whole process.
            Cancellation::check(std::stop_token());
        } catch (const TaskCancelled&) {
            everythingCancelled = true;
        }
        // The exit code carries the verdict to the parent process. It is 0 only if the work had
        // unwound, under 1000 ms had passed, so the limit of 5000 was not waited out, and the
        // empty token counted as cancelled. _Exit skips static destructors and exit handlers.
        std::_Exit(unwound && timer.elapsed() < 1000 && everythingCancelled ? 0 : 1);
    };
    EXPECT_EXIT(finish(), ::testing::ExitedWithCode(0), "");
}
