/*
 * Presents dialogs as window-modal sheets and turns their ending into a value a coroutine can
 * await. present() picks a host through window(), attaches the dialog to it, opens it and suspends
 * on DialogEnded, whose shared state records the first ending, be it a result or destruction. A
 * stop request travels the same path: it is queued to the main thread and rejects the dialog,
 * which then finishes like any other.
 */
#include "pdfservices/ui/WorkbenchModal.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <coroutine>
#include <memory>

namespace {

// A host must be a visible top-level window that lasts: a pop-up, tooltip or splash screen would
// take the sheet away with it. An open dialog qualifies, so sheets can stack.
bool canHostSheet(const QWidget* widget, const QWidget* excluding)
{
    if (!widget || widget == excluding || !widget->isWindow() || !widget->isVisible())
        return false;
    const Qt::WindowType type = widget->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

// Resumes the awaiting coroutine with the dialog's result once it finishes or is destroyed. The
// resumption is posted, so the coroutine never continues inside the dialog's own signal. Copies
// share one state (the coroutine machinery may copy the awaitable).
class DialogEnded {
public:
    explicit DialogEnded(QDialog* dialog) : state_(std::make_shared<State>())
    {
        // The slots hold the state weakly, so a connection does not keep it alive after the
        // awaiting coroutine has gone.
        std::weak_ptr<State> weak = state_;
        state_->finished = QObject::connect(dialog, &QDialog::finished, dialog, [weak](int result) {
            if (auto state = weak.lock())
                state->end(result);
        });
        state_->destroyed = QObject::connect(dialog, &QObject::destroyed, qApp, [weak] {
            if (auto state = weak.lock())
                state->end(WorkbenchModal::cancelResponse);
        });
    }

    bool await_ready() const noexcept { return state_->ended; }
    void await_suspend(std::coroutine_handle<> handle) { state_->handle = handle; }
    int await_resume() const noexcept { return state_->result; }

private:
    struct State : std::enable_shared_from_this<State> {
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
        std::coroutine_handle<> handle;
        bool ended = false;
        int result = WorkbenchModal::cancelResponse;

        ~State()
        {
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
        }

        void end(int value)
        {
            // Only the first ending counts: a dialog that finishes with 1 and is destroyed
            // afterwards still gives 1.
            if (ended)
                return;
            ended = true;
            result = value;
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            QMetaObject::invokeMethod(
                qApp,
                [weak = weak_from_this()] {
                    // The handle is null if the dialog ended before the coroutine suspended;
                    // await_ready() is then true and nothing needs resuming. Taking the handle out
                    // with exchange keeps it from being resumed twice.
                    if (auto state = weak.lock(); state && state->handle)
                        std::exchange(state->handle, nullptr).resume();
                },
                Qt::QueuedConnection);
        }
    };
    std::shared_ptr<State> state_;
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
    // setParent() replaces the window flags, so Qt::Dialog is passed along; without a window flag
    // the dialog would become a child widget embedded in the host.
    if (!dialog->parentWidget() || dialog->parentWidget()->window() != host)
        dialog->setParent(host, dialog->windowFlags() | Qt::Dialog);

    QPointer<QDialog> guard(dialog);
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    DialogEnded ended(dialog); // connected before open(), so no ending is missed
    // The stop may come from any thread; the dialog is only touched on the main thread.
    std::stop_callback onStop(token, [guard, cancelled] {
        // Set at once on the stopping thread, so a stop that arrives after the user accepted, but
        // before the coroutine resumes, still counts as a cancellation.
        cancelled->store(true);
        QMetaObject::invokeMethod(
            qApp,
            [guard] {
                // By the time this runs the dialog may be gone or already closed, and then nothing
                // is rejected. A stop just before open() is covered too, since the queued call
                // runs after it.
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

void closeForGood(const QObject* page, std::initializer_list<QDialog*> dialogs)
{
    for (QDialog* dialog : dialogs) {
        if (dialog) {
            // Cuts only the connections to `page`. Those of DialogEnded remain, so a coroutine
            // awaiting this dialog is still resumed, with cancelResponse, when the delete destroys
            // it.
            dialog->disconnect(page);
            delete dialog;
        }
    }
}

} // namespace WorkbenchModal

void WorkbenchModal::keepAlertWidth(QMessageBox* alert)
{
    // A label's own minimum width survives every layout rebuild, unlike a spacer in the layout.
    auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    // Without an informative text the heading label carries the width instead.
    if (!label || label->text().isEmpty())
        label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label)
        label->setMinimumWidth(alertTextWidth);
}
