/*
 * Gives line edits and multi-line editors one rounded look without subclassing them. Each public
 * function sets the widget's metrics and font, makes its own background transparent and attaches
 * an event filter. The filter paints the fill and border when a paint event arrives and then lets
 * the event through, so the input draws its text on top.
 */
#include "ui/WorkbenchInputStyle.h"

#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

constexpr double cornerRadius = 6;

// Paints the field's fill and border under the input's own drawing. The input's palette makes its
// own background transparent, so the colours are taken from its parent's (or the application's)
// palette at every paint.
class InputStyle : public QObject {
public:
    explicit InputStyle(QWidget* input) : QObject(input), input_(input) {}

    // Returns false in every case, because the input must still receive its paint, focus and
    // enabled events.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != input_)
            return false;
        switch (event->type()) {
        case QEvent::Paint:
            paint();
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::EnabledChange:
            // These changes alter the fill or the border, so the whole input is repainted.
            input_->update();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void paint()
    {
        const QPalette palette = input_->parentWidget() ? input_->parentWidget()->palette() : QApplication::palette();
        const bool enabled = input_->isEnabled();
        // Focus draws only for an enabled input, even if a disabled one keeps keyboard focus.
        const bool focused = enabled && input_->hasFocus();
        QPainter painter(input_);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(input_->rect());
        QColor fill = WorkbenchTheme::textBackground(palette);
        fill.setAlphaF(fill.alphaF() * (enabled ? 1.0 : 0.6));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(shape, cornerRadius, cornerRadius);
        const double width = focused ? 2 : 1;
        QColor line = focused ? WorkbenchTheme::accent(palette) : WorkbenchTheme::border(palette);
        if (!focused && !enabled)
            line.setAlphaF(line.alphaF() * 0.5);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(line, width));
        // A pen is centred on its path, so the path moves inwards by half the width to keep the
        // line inside the widget. The radius shrinks by the same amount to stay concentric with
        // the fill: a width of 2 gives inset 1 and radius 5.
        const double inset = width / 2;
        painter.drawRoundedRect(shape.adjusted(inset, inset, -inset, -inset), cornerRadius - inset, cornerRadius - inset);
    }

    QWidget* input_;
};

// An opaque base colour would cover the fill that the filter has painted beneath.
void clearBackground(QWidget* widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    widget->setPalette(palette);
    widget->setAutoFillBackground(false);
}

// Safe to repeat: an input that already has its filter keeps that one, so the translucent fill of
// a disabled input is not painted twice. The input owns the filter.
void attach(QWidget* input)
{
    // InputStyle has no meta-object, so findChild<InputStyle*> would match any child QObject.
    for (QObject* child : input->children())
        if (dynamic_cast<InputStyle*>(child))
            return;
    input->installEventFilter(new InputStyle(input));
    input->setAttribute(Qt::WA_Hover);
}

void styleEditor(QAbstractScrollArea* editor)
{
    editor->setFrameShape(QFrame::NoFrame);
    clearBackground(editor);
    clearBackground(editor->viewport());
    editor->viewport()->setAutoFillBackground(false);
    // Viewport margins survive frame and style changes (contents margins are reset by QFrame).
    struct Access : QAbstractScrollArea {
        using QAbstractScrollArea::setViewportMargins;
    };
    // setViewportMargins is protected. The using declaration makes its name reachable, while the
    // pointer still has the base class's type and can be called on any scroll area.
    void (QAbstractScrollArea::*setMargins)(const QMargins&) = &Access::setViewportMargins;
    (editor->*setMargins)(QMargins(4, 5, 4, 5));
    editor->setMinimumHeight(32);
    editor->setFont(WorkbenchTypography::body());
    attach(editor);
}

} // namespace

void workbenchTextField(QLineEdit* field, bool compact)
{
    field->setFrame(false);
    clearBackground(field);
    const int padding = compact ? 6 : 9;
    field->setTextMargins(padding, 0, padding, 0);
    field->setMinimumHeight(compact ? 25 : 32);
    // Replaces only the vertical alignment; a horizontal one chosen by the caller stays.
    field->setAlignment((field->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    field->setFont(WorkbenchTypography::body());
    attach(field);
}

void workbenchTextEditor(QPlainTextEdit* editor)
{
    // The document's own margin would add to the viewport margins set in styleEditor.
    editor->document()->setDocumentMargin(0);
    styleEditor(editor);
}

void workbenchTextEditor(QTextEdit* editor)
{
    editor->document()->setDocumentMargin(0);
    styleEditor(editor);
}
