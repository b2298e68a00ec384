/*
 * Turns mouse events on a narrow strip into a drag reported through signals. A left press records
 * the start x, moves emit the distance from it once that reaches 1, and a release emits the final
 * distance. Hiding the strip, losing the mouse grab or deactivating the window goes through
 * cancel() instead. A press that never moves that far emits nothing.
 */
#include "ui/WorkbenchPaneDivider.h"

#include "ui/WorkbenchPaneGeometry.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

WorkbenchPaneDivider::WorkbenchPaneDivider(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(static_cast<int>(WorkbenchPaneGeometry::dividerWidth));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QSize WorkbenchPaneDivider::sizeHint() const
{
    return {static_cast<int>(WorkbenchPaneGeometry::dividerWidth), 0};
}

void WorkbenchPaneDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(width() / 2, 0, 1, height()), palette().color(QPalette::Mid));
}

void WorkbenchPaneDivider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = true;
    dragging_ = false;
    pressX_ = event->globalPosition().x();
}

void WorkbenchPaneDivider::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_)
        return;
    const double translation = event->globalPosition().x() - pressX_;
    // The threshold counts only until the drag starts: after a move to 5, coming back to 0.4 is
    // still emitted, so the panes can return to where they began.
    if (!dragging_ && std::abs(translation) < 1)
        return;
    dragging_ = true;
    emit dragged(translation);
}

void WorkbenchPaneDivider::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton)
        return;
    // Copied first because the flags are cleared before the signal goes out: a slot that hides the
    // strip then finds pressed_ false, and cancel() adds no second ending.
    const bool wasDragging = dragging_;
    const double translation = event->globalPosition().x() - pressX_;
    pressed_ = false;
    dragging_ = false;
    if (wasDragging)
        emit finished(translation);
}

void WorkbenchPaneDivider::hideEvent(QHideEvent* event)
{
    cancel();
    QWidget::hideEvent(event);
}

bool WorkbenchPaneDivider::event(QEvent* event)
{
    if (event->type() == QEvent::UngrabMouse || event->type() == QEvent::WindowDeactivate)
        cancel();
    return QWidget::event(event);
}

void WorkbenchPaneDivider::cancel()
{
    if (!pressed_)
        return;
    const bool wasDragging = dragging_;
    pressed_ = false;
    dragging_ = false;
    if (wasDragging)
        emit cancelled();
}
