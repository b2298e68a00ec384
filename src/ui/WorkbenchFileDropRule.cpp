/*
 * Decides which widgets may keep taking drops and turns drops off for the rest of a widget tree.
 */
#include "ui/WorkbenchFileDropRule.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace WorkbenchFileDropRule {

// Null is accepted and gives false, since the casts and the parent lookup both tolerate it.
bool isTextDropEditor(const QWidget* widget)
{
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget))
        return true;
    // The text views receive their drags on their viewport.
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget ? widget->parentWidget() : nullptr);
    // Only the viewport counts: a text view's scroll bars, for example, are not editors and refuse
    // drops.
    return area && area->viewport() == widget &&
           (qobject_cast<const QTextEdit*>(area) || qobject_cast<const QPlainTextEdit*>(area));
}

void refuseFileDrops(QWidget* widget)
{
    if (!widget)
        return;
    if (!isTextDropEditor(widget))
        widget->setAcceptDrops(false);
    // The search is recursive but sees only present descendants, so widgets added later need
    // another call.
    const auto children = widget->findChildren<QWidget*>();
    for (QWidget* child : children)
        if (!isTextDropEditor(child))
            child->setAcceptDrops(false);
}

} // namespace WorkbenchFileDropRule
