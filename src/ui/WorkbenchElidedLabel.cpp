#include "ui/WorkbenchElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>

WorkbenchElidedLabel::WorkbenchElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void WorkbenchElidedLabel::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    setToolTip(text.toHtmlEscaped());
    setAccessibleName(text);
    updateGeometry();
    update();
}

void WorkbenchElidedLabel::setColorRole(ColorRole role)
{
    if (role == role_)
        return;
    role_ = role;
    update();
}

QColor WorkbenchElidedLabel::color() const
{
    return role_ ? role_(palette()) : palette().color(QPalette::WindowText);
}

QString WorkbenchElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text_, mode_, contentsRect().width());
}

QSize WorkbenchElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return QSize(metrics.horizontalAdvance(text_), metrics.height());
}

QSize WorkbenchElidedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

void WorkbenchElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(color());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}
