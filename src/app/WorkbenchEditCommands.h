#pragma once

#include <QWidget>

// The 编辑 menu's standard commands, run on the control that has the keyboard focus (a line edit,
// a text field, an editable combo box's field). A control that cannot do a command, or a focus that
// is no text control, disables it. Main thread only.
namespace WorkbenchEditCommands {

enum class Command { undo, redo, cut, copy, paste, selectAll };

// Whether `focus` (may be null) can run `command` now.
bool canRun(Command command, QWidget* focus);

// Runs `command` on `focus` when it can; otherwise does nothing.
void run(Command command, QWidget* focus);

} // namespace WorkbenchEditCommands
