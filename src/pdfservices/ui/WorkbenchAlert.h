#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QMessageBox;
class QWidget;

// The tab pages' alerts and confirmations, which follow a value held by the page's store: shown while
// the value is there, closed when it goes, and clearing it when the user answers. Main thread only.
namespace WorkbenchAlert {

// A window-modal message box on `parent` whose title and heading are `title` and whose informative
// text is `text`, both plain text (they carry file, template and preset names), its text column kept
// wide. Buttons and icon are the caller's; it is shown by the caller.
QMessageBox* messageBox(QWidget* parent, const QString& title, const QString& text);

// Keeps the page's "操作未完成" alert (one "好" button) in step with `error`: opens it on `page` when an
// error appears, shows a changed error in the open alert, and closes it when the error is gone. When
// the alert finishes, by the user or by that closing, `alert` is emptied and `dismissed` is called
// (the page clears its error there). `alert` must be a member of `page`.
void followError(QPointer<QMessageBox>& alert, QWidget* page, const std::optional<QString>& error,
                 std::function<void()> dismissed);

// Keeps a confirmation in step with `wanted`: while it is wanted and none is shown, `build` makes one
// (its buttons connected) and it is opened; when it is no longer wanted, an open one is closed. When
// it finishes, `box` is emptied and `finished` is called (the page drops the question there). `box`
// must be a member of `page`.
void followConfirmation(QPointer<QMessageBox>& box, QWidget* page, bool wanted,
                        const std::function<QMessageBox*()>& build, std::function<void()> finished);

} // namespace WorkbenchAlert
