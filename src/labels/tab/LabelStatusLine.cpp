/*
 * Keeps the whole string in full_ while the label itself holds only the form shortened to the
 * current width. Changes of text, size and font all go through elide(), and copying decides
 * between full_ and the selection by comparing the two strings.
 */
#include "labels/tab/LabelStatusLine.h"
#include "ui/WorkbenchToolTip.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>

LabelStatusLine::LabelStatusLine(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText); // codes come from the user's CSV
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setWordWrap(false);
    // Ignored lets the layout set the width; otherwise a long text would ask for its full length.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void LabelStatusLine::setFullText(const QString& text)
{
    if (text == full_)
        return;
    full_ = text;
    setToolTip(workbenchPlainToolTip(text));
    setAccessibleName(text);
    // Selectable for copying; an empty line has nothing to copy and no name to read.
    setFocusPolicy(text.isEmpty() ? Qt::NoFocus : Qt::ClickFocus);
    elide();
}

QSize LabelStatusLine::minimumSizeHint() const
{
    // Zero width lets the line shrink below its text; the height stays the label's own.
    return QSize(0, QLabel::minimumSizeHint().height());
}

void LabelStatusLine::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void LabelStatusLine::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

QString LabelStatusLine::copiedText() const
{
    // Differing texts mean the line is shortened, and then even a partial selection copies
    // everything. So does having no selection.
    if (text() != full_ || !hasSelectedText())
        return full_;
    return selectedText();
}

void LabelStatusLine::copy()
{
    // An empty line leaves the clipboard as it was.
    if (!full_.isEmpty())
        QGuiApplication::clipboard()->setText(copiedText());
}

void LabelStatusLine::keyPressEvent(QKeyEvent* event)
{
    // Caught before QLabel, which would copy the shortened selection.
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LabelStatusLine::contextMenuEvent(QContextMenuEvent* event)
{
    // QLabel's own menu would copy the shortened text.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copyAction = menu->addAction(QStringLiteral("复制"), this, &LabelStatusLine::copy);
    copyAction->setEnabled(!full_.isEmpty());
    menu->addAction(QStringLiteral("全选"), this, [this] { setSelection(0, int(text().size())); });
    menu->popup(event->globalPos());
    event->accept();
}

void LabelStatusLine::elide()
{
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width()));
    // Replacing the text would drop the user's selection, so an equal result is left alone.
    if (shown != text())
        setText(shown);
}
