#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchToolTip.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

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
    setToolTip(workbenchPlainToolTip(text));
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
    // Fractional advances: a width rounded down would elide a text that fits.
    return QFontMetricsF(font()).elidedText(text_, mode_, contentsRect().width() + 0.5);
}

QSize WorkbenchElidedLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height())));
}

QSize WorkbenchElidedLabel::minimumSizeHint() const { return QSize(0, fontMetrics().height()); }

void WorkbenchElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(color());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}
