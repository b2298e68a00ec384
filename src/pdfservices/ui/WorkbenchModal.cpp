#include "pdfservices/ui/WorkbenchModal.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <coroutine>
#include <memory>

namespace {

bool canHostSheet(const QWidget* widget, const QWidget* excluding)
{
    if (!widget || widget == excluding || !widget->isWindow() || !widget->isVisible())
        return false;
    const Qt::WindowType type = widget->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

// Resumes the awaiting coroutine with the dialog's result once it finishes or is destroyed. The
// resumption is posted, so the coroutine never continues inside the dialog's own signal.
class DialogEnded {
public:
    explicit DialogEnded(QDialog* dialog)
    {
        finished_ = QObject::connect(dialog, &QDialog::finished, dialog, [this](int result) { end(result); });
        destroyed_ = QObject::connect(dialog, &QObject::destroyed, qApp, [this] { end(WorkbenchModal::cancelResponse); });
    }

    ~DialogEnded()
    {
        QObject::disconnect(finished_);
        QObject::disconnect(destroyed_);
    }
    DialogEnded(const DialogEnded&) = delete;
    DialogEnded& operator=(const DialogEnded&) = delete;

    bool await_ready() const noexcept { return ended_; }
    void await_suspend(std::coroutine_handle<> handle) { handle_ = handle; }
    int await_resume() const noexcept { return result_; }

private:
    void end(int result)
    {
        if (ended_)
            return;
        ended_ = true;
        result_ = result;
        QObject::disconnect(finished_);
        QObject::disconnect(destroyed_);
        QMetaObject::invokeMethod(
            qApp,
            [this] {
                if (handle_)
                    std::exchange(handle_, nullptr).resume();
            },
            Qt::QueuedConnection);
    }

    QMetaObject::Connection finished_;
    QMetaObject::Connection destroyed_;
    std::coroutine_handle<> handle_;
    bool ended_ = false;
    int result_ = WorkbenchModal::cancelResponse;
};

} // namespace

namespace WorkbenchModal {

QWidget* window(const QWidget* excluding)
{
    if (QWidget* active = QApplication::activeWindow(); canHostSheet(active, excluding))
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows) {
        if (qobject_cast<QMainWindow*>(widget) && canHostSheet(widget, excluding))
            return widget;
    }
    for (QWidget* widget : windows) {
        if (canHostSheet(widget, excluding))
            return widget;
    }
    return nullptr;
}

QCoro::Task<int> present(QDialog* dialog, std::stop_token token)
{
    if (!dialog || token.stop_requested())
        co_return cancelResponse;
    QWidget* host = window(dialog);
    if (!host) {
        dialog->setWindowModality(Qt::ApplicationModal);
        co_return dialog->exec();
    }
    if (!dialog->parentWidget() || dialog->parentWidget()->window() != host)
        dialog->setParent(host, dialog->windowFlags() | Qt::Dialog);

    QPointer<QDialog> guard(dialog);
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    DialogEnded ended(dialog);
    // The stop may come from any thread; the dialog is only touched on the main thread.
    std::stop_callback onStop(token, [guard, cancelled] {
        cancelled->store(true);
        QMetaObject::invokeMethod(
            qApp,
            [guard] {
                if (guard && guard->isVisible())
                    guard->reject();
            },
            Qt::QueuedConnection);
    });
    dialog->open();
    const int response = co_await ended;
    if (cancelled->load() || !guard)
        co_return cancelResponse;
    co_return response;
}

} // namespace WorkbenchModal
