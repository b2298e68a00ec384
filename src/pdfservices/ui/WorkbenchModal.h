#pragma once

#include <QCoroTask>

#include <initializer_list>
#include <stop_token>

class QDialog;
class QMessageBox;
class QObject;
class QWidget;

// Shows alerts and open or save panels (all QDialogs) as sheets: window-modal on the workbench
// window, opened with open() and awaited without blocking, so the caller's task can cancel them.
// Only without any window does a dialog run application-modally (exec()). Main thread only.
namespace WorkbenchModal {

// The platform's modal responses: what a cancelled or dismissed presentation returns, and the
// accepting answer of panels.
inline constexpr int cancelResponse = 0;
inline constexpr int okResponse = 1;

// The window sheets attach to: the active window, else a visible main window, else the first
// visible window; `excluding` (the dialog about to be shown) and pop-ups never count. Null when
// there is none.
QWidget* window(const QWidget* excluding = nullptr);

// Presents `dialog` and returns its result code (QDialog::done's value; for our alerts the
// pressed button's code). When `token` is already stopped, returns cancelResponse at once and
// shows nothing. With a window, a dialog without a parent in that window is re-parented to it
// (window-modality needs the parent), shown with open(), and a stop of `token` while it is open
// rejects it on the main thread, giving cancelResponse. With no window, the dialog runs
// application-modally and the token is not watched. A dialog destroyed while shown gives
// cancelResponse. `dialog` must stay alive (or be destroyed only by its parent) until the call ends.
QCoro::Task<int> present(QDialog* dialog, std::stop_token token);

// The width of an alert's text column, in points: wide enough that a short Chinese sentence stays
// on one line instead of breaking after every few characters.
inline constexpr int alertTextWidth = 340;

// Keeps ALERT's text column at least alertTextWidth wide whatever is set on it afterwards (an
// icon, texts, buttons: QMessageBox rebuilds its layout for each, dropping any spacer added to it).
// Call after its texts are set, so that the message label exists.
void keepAlertWidth(QMessageBox* alert);

// Closes a leaving page's dialogs for good (null ones are skipped): each is cut off from `page`
// first, so that closing it calls nothing of a page that is going.
void closeForGood(const QObject* page, std::initializer_list<QDialog*> dialogs);

} // namespace WorkbenchModal
