#include "app/WorkbenchWindow.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

WorkbenchWindow::WorkbenchWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Quillmark"));
    // Keys go to the focused widget, not to the window: the application-wide filter sees them
    // first, wherever the focus is inside this window.
    qApp->installEventFilter(this);
}

WorkbenchWindow::~WorkbenchWindow()
{
    qApp->removeEventFilter(this);
}

void WorkbenchWindow::invalidateFileDropRoute()
{
    emit fileDropRouteInvalidated();
}

bool WorkbenchWindow::hasSheet() const
{
    const QWidget* modal = QApplication::activeModalWidget();
    return modal && modal != this && modal->isVisible();
}

std::optional<WorkbenchWindow::ArrowKey> WorkbenchWindow::arrowKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Arrow keys carry KeypadModifier; only the four real modifiers count.
    constexpr Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (modifiers & held)
        return std::nullopt;
    switch (key) {
    case Qt::Key_Left:
        return ArrowKey{-1, false};
    case Qt::Key_Right:
        return ArrowKey{+1, false};
    case Qt::Key_Down:
        return ArrowKey{+1, true};
    case Qt::Key_Up:
        return ArrowKey{-1, true};
    default:
        return std::nullopt;
    }
}

bool WorkbenchWindow::focusTakesArrows() const
{
    const QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
        qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSlider*>(focus) ||
        qobject_cast<const QAbstractSpinBox*>(focus))
        return true;
    const auto* combo = qobject_cast<const QComboBox*>(focus);
    return combo && combo->isEditable();
}

bool WorkbenchWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !navigatePreview_)
        return QMainWindow::eventFilter(watched, event);
    // The application filter runs again for every parent a key propagates to; offer the key only at
    // its first receiver, the focused widget (the window itself when nothing has the focus).
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    if (!widget || widget != (focus ? focus : this) || widget->window() != this || !isActiveWindow() ||
        QApplication::activeModalWidget())
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const auto arrow = arrowKey(key->key(), key->modifiers());
    if (!arrow || focusTakesArrows())
        return false;
    if (navigatePreview_(arrow->step, arrow->vertical)) {
        event->accept();
        return true;
    }
    return false;
}

void WorkbenchWindow::closeEvent(QCloseEvent* event)
{
    if (willClose_)
        willClose_();
    event->accept();
}
