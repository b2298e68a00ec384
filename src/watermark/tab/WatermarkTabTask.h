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

// A stored task of the watermark tab: the stop source that cancels it and the running coroutine.
// Dropping the handle neither cancels nor destroys the coroutine; it ends on its own. Main thread.
struct WatermarkTabTask {
    std::stop_source stop;
    QCoro::Task<> coroutine;

    void cancel() { stop.request_stop(); }
    bool cancelled() const { return stop.stop_requested(); }
};
using WatermarkTabTaskHandle = std::shared_ptr<WatermarkTabTask>;

namespace WatermarkTabAsync {

// Resumes the awaiting coroutine in a later turn of the main loop, never inline, so that a task's
// handle is stored before its body runs and a reset made meanwhile is seen by it. With a `context`,
// the coroutine resumes only while that object lives.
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

// The text a failure shows: our own errors' messages, the library's text for anything else.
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

} // namespace WatermarkTabAsync
