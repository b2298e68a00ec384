#pragma once

#include "platform/Error.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <QString>

#include <coroutine>
#include <exception>
#include <memory>
#include <stop_token>

// A stored task of a tab's store: the stop source that cancels it and the running coroutine.
// Dropping the handle neither cancels nor destroys the coroutine; it ends on its own. Main thread.
struct MainThreadTask {
    std::stop_source stop;
    QCoro::Task<> coroutine;

    void cancel() { stop.request_stop(); }
    bool cancelled() const { return stop.stop_requested(); }
};
using MainThreadTaskHandle = std::shared_ptr<MainThreadTask>;

namespace MainThreadAsync {

// Resumes the awaiting coroutine in a later turn of the main thread's event loop, never inline, so
// a task's handle is stored before its body runs. With a `context`, the coroutine resumes only
// while that object lives (a destroyed store's task is never resumed).
struct NextTurn {
    QObject* context = nullptr;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QObject* target = context ? context : QCoreApplication::instance();
        QMetaObject::invokeMethod(target, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};
inline NextTurn nextTurn(QObject* context = nullptr) { return {context}; }

// What the user is shown for a failure: the message of our own errors, the library's text for
// anything else.
inline QString describe(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const UserError& user) {
        return user.message();
    } catch (const std::exception& other) {
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
    }
    return QStringLiteral("发生未知错误。");
}

} // namespace MainThreadAsync
