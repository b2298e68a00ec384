/*
 * Watches a list's key events and runs the stored delete action when the current state allows it.
 */
#include "ui/WorkbenchListKeyboardNavigation.h"

#include <QKeyEvent>
#include <QWidget>

WorkbenchListKeyboardNavigation::WorkbenchListKeyboardNavigation(QWidget* list) : QObject(list)
{
    list->setFocusPolicy(Qt::StrongFocus);
    list->setAttribute(Qt::WA_MacShowFocusRect, false);
    list->installEventFilter(this);
}

bool WorkbenchListKeyboardNavigation::wouldHandle() const
{
    return state_.canDelete && state_.selection.has_value() && static_cast<bool>(state_.onDelete);
}

bool WorkbenchListKeyboardNavigation::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Some keys report the keypad modifier by themselves, so it is ignored; Shift, Ctrl and the
    // like still rule the key out.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (!isDeleteKey(key->key()) || modifiers != Qt::NoModifier || !wouldHandle())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Claims the key before a window shortcut bound to it fires instead.
        event->accept();
        return true;
    }
    event->accept();
    // The action may call setState and replace the stored function while it runs, so a copy is
    // called.
    const std::function<void()> onDelete = state_.onDelete;
    onDelete();
    return true;
}
