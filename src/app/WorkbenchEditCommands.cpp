/*
 * Decides whether an edit command can run on the focused widget, and runs it there. canRun and run
 * sort the widget in the same way, into a line edit (also the one inside an editable combo box), a
 * QTextEdit or a QPlainTextEdit, so a kind added to one has to be added to the other. Nothing is
 * cached: selection, undo history and clipboard are looked at on each call.
 */
#include "app/WorkbenchEditCommands.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>

namespace WorkbenchEditCommands {

namespace {

bool clipboardHasText()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    return data && data->hasText();
}

// The text field behind `focus`: an editable combo box edits through its line edit.
QLineEdit* lineEditOf(QWidget* focus)
{
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        return line;
    // A combo box that is not editable has no field, so it yields null and canRun ends in false.
    if (auto* combo = qobject_cast<QComboBox*>(focus))
        return combo->isEditable() ? combo->lineEdit() : nullptr;
    return nullptr;
}

bool lineCan(Command command, const QLineEdit& line)
{
    // A password field gives nothing away to the clipboard.
    const bool visibleText = line.echoMode() == QLineEdit::Normal;
    switch (command) {
    case Command::undo:
        return !line.isReadOnly() && line.isUndoAvailable();
    case Command::redo:
        return !line.isReadOnly() && line.isRedoAvailable();
    case Command::cut:
        return !line.isReadOnly() && visibleText && line.hasSelectedText();
    case Command::copy:
        return visibleText && line.hasSelectedText();
    case Command::paste:
        // Echo mode plays no part here: a password field refuses cut and copy but still takes a
        // paste.
        return !line.isReadOnly() && clipboardHasText();
    case Command::selectAll:
        return !line.text().isEmpty();
    }
    return false;
}

// A template because QTextEdit and QPlainTextEdit offer the same methods without a common base
// class that declares them.
template <typename Editor>
bool editorCan(Command command, const Editor& editor)
{
    const QTextDocument* document = editor.document();
    switch (command) {
    case Command::undo:
        return !editor.isReadOnly() && document->isUndoAvailable();
    case Command::redo:
        return !editor.isReadOnly() && document->isRedoAvailable();
    case Command::cut:
        return !editor.isReadOnly() && editor.textCursor().hasSelection();
    case Command::copy:
        return editor.textCursor().hasSelection();
    case Command::paste:
        // canPaste already covers both a read-only editor and a clipboard it cannot use, so
        // neither is tested again.
        return editor.canPaste();
    case Command::selectAll:
        return !document->isEmpty();
    }
    return false;
}

// Makes no checks of its own; run calls it only after canRun has agreed.
template <typename Target>
void dispatch(Command command, Target& target)
{
    switch (command) {
    case Command::undo:
        target.undo();
        break;
    case Command::redo:
        target.redo();
        break;
    case Command::cut:
        target.cut();
        break;
    case Command::copy:
        target.copy();
        break;
    case Command::paste:
        target.paste();
        break;
    case Command::selectAll:
        target.selectAll();
        break;
    }
}

} // namespace

bool canRun(Command command, QWidget* focus)
{
    if (!focus || !focus->isEnabled())
        return false;
    if (const QLineEdit* line = lineEditOf(focus))
        return lineCan(command, *line);
    if (const auto* text = qobject_cast<const QTextEdit*>(focus))
        return editorCan(command, *text);
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus))
        return editorCan(command, *plain);
    return false;
}

void run(Command command, QWidget* focus)
{
    // Asked again at the moment of running, since the selection or the clipboard may have changed
    // after the menu was last updated.
    if (!canRun(command, focus))
        return;
    if (QLineEdit* line = lineEditOf(focus))
        dispatch(command, *line);
    else if (auto* text = qobject_cast<QTextEdit*>(focus))
        dispatch(command, *text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        dispatch(command, *plain);
}

} // namespace WorkbenchEditCommands
