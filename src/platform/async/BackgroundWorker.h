#pragma once

#include "platform/async/Cancellation.h"
#include "platform/async/ThreadHandOff.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

enum class TaskPriority {
    userInitiated, // everything a user action starts
    utility,       // background refreshes; its own pool, so blocked utility work never starves user work
};

// The one coroutine rule of this code base: a task or awaitable is made in a statement of its own
// and awaited by name,
//
//     QCoro::Task<PDFImportSource> preparing = PDFImportSource::prepare(file, prompt, token, folder);
//     PDFImportSource source = co_await std::move(preparing);
//
// never `co_await prepare(file, ...)`: GCC 12 destroys temporaries with destructors inside a
// co_await expression twice (the by-value parameter copies of the coroutine called there, a lambda
// passed to it, the awaitable itself). Calls whose arguments are all trivially destructible
// (nextTurn(this), QCoro::sleepFor) may stay inside; scripts/check-coroutines.py, run by
// scripts/test, lists them and fails on any other call in a co_await expression.

// Moves synchronous heavy work off the main thread. The awaiting coroutine resumes on its own
// thread (the main thread for stores and views) in a later event-loop turn, never inline.
// The operation runs with `token` installed as the thread's current cancellation token, so its own
// checks (Cancellation::check) see the caller's cancellation; it is never interrupted otherwise.
// Errors thrown by the operation reach the awaiting coroutine as their own type.
namespace BackgroundWorker {

QThreadPool& pool(TaskPriority priority);

// For a process whose event loop has ended: cancels all work (Cancellation::cancelEverything) and
// waits up to `milliseconds` for the running operations to unwind, so that what they made on the
// way (temporary files and folders) is removed before the process ends. Work that does not reach
// a cancellation check in time is left running. Main thread.
void finishForExit(int milliseconds);

namespace detail {

template <typename R>
struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
};

// Resumes a coroutine on the thread it lives on, once, then goes. The resumption arrives as an
// event the worker posts and the receiving thread frees; a queued functor would be freed by
// whichever thread lets go of it last, through a count ThreadSanitizer cannot follow.
class Resumer : public QObject {
public:
    explicit Resumer(std::coroutine_handle<> handle) : handle_(handle) {}
    static QEvent::Type resumeEvent()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

protected:
    bool event(QEvent* event) override
    {
        ThreadHandOff::acquire(&ThreadHandOff::threadPools); // before anything of the posted event is read
        if (event->type() != resumeEvent())
            return QObject::event(event);
        deleteLater();
        handle_.resume();
        return true;
    }

private:
    std::coroutine_handle<> handle_;
};

template <typename R, typename F>
class Awaitable {
public:
    Awaitable(TaskPriority priority, std::stop_token token, F op, bool checkFirst)
        : priority_(priority), token_(std::move(token)), op_(std::move(op)), checkFirst_(checkFirst),
          outcome_(std::make_shared<Outcome<R>>())
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // The receiver lives on the awaiting thread; the resumption is queued to it.
        auto* receiver = new Resumer(handle);
        std::function<void()> job = [op = std::move(op_), token = token_, checkFirst = checkFirst_,
                                     outcome = outcome_, receiver]() mutable {
            ThreadHandOff::acquire(&ThreadHandOff::threadPools);
            {
                Cancellation::Scope scope(token);
                try {
                    if (checkFirst)
                        Cancellation::check();
                    if constexpr (std::is_void_v<R>) {
                        op();
                        outcome->value = true;
                    } else {
                        outcome->value.emplace(op());
                    }
                } catch (...) {
                    outcome->error = std::current_exception();
                }
            }
            auto* resume = new QEvent(Resumer::resumeEvent());
            ThreadHandOff::release(&ThreadHandOff::threadPools);
            QCoreApplication::postEvent(receiver, resume);
        };
        // Everything the job captured is made before the hand-over.
        ThreadHandOff::release(&ThreadHandOff::threadPools);
        pool(priority_).start(std::move(job));
    }

    R await_resume()
    {
        if (outcome_->error)
            std::rethrow_exception(outcome_->error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*outcome_->value);
    }

private:
    TaskPriority priority_;
    std::stop_token token_;
    F op_;
    bool checkFirst_;
    std::shared_ptr<Outcome<R>> outcome_;
};

} // namespace detail

// Failing form: a caller cancelled before the operation starts gets TaskCancelled and the operation
// does not run; the operation's own errors and TaskCancelled pass through unchanged.
template <typename F, typename R = std::invoke_result_t<F>>
QCoro::Task<R> run(TaskPriority priority, std::stop_token token, F op)
{
    Cancellation::check(token);
    detail::Awaitable<R, F> running(priority, std::move(token), std::move(op), true);
    co_return co_await running;
}

// Non-failing form: the operation always runs to completion and its result is returned, even when
// the caller was cancelled meanwhile.
template <typename F, typename R = std::invoke_result_t<F>>
QCoro::Task<R> runToCompletion(TaskPriority priority, F op)
{
    detail::Awaitable<R, F> running(priority, std::stop_token(), std::move(op), false);
    co_return co_await running;
}

} // namespace BackgroundWorker
