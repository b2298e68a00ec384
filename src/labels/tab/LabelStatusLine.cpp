#include "labels/tab/LabelStatusLine.h"

#include <QEvent>
#include <QFontMetrics>

LabelStatusLine::LabelStatusLine(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText); // codes come from the user's CSV
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void LabelStatusLine::setFullText(const QString& text)
{
    if (text == full_)
        return;
    full_ = text;
    setToolTip(text);
    setAccessibleName(text);
    elide();
}

QSize LabelStatusLine::minimumSizeHint() const
{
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

void LabelStatusLine::elide()
{
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width()));
    if (shown != text())
        setText(shown);
}
