/*
 * Paints a push button by hand instead of through the widget style: accent fill, a ring when
 * focused, then the title on top. The painter's opacity is set first, so a disabled button fades
 * as a whole. sizeHint() likewise finds its own room: 28 beyond the text's width, 8 beyond its
 * height and at least 24 high.
 */
#include "ui/WorkbenchProminentButton.h"

#include "ui/WorkbenchTheme.h"

#include <QPainter>
#include <QStyleOptionButton>

#include <cmath>

namespace {
constexpr double radius = 6;
constexpr double disabledOpacity = 0.55;
} // namespace

WorkbenchProminentButton::WorkbenchProminentButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setDefault(true);
    setCursor(Qt::ArrowCursor);
}

QSize WorkbenchProminentButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 28,
                 std::max(24, static_cast<int>(std::ceil(metrics.height())) + 8));
}

void WorkbenchProminentButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);
    QColor fill = WorkbenchTheme::accent(palette());
    if (isDown())
        fill = fill.darker(115);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    if (hasFocus()) {
        QPen ring(WorkbenchTheme::accent(palette()).lighter(140), 2);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // A 2-wide pen is centred on its path, so the inset of 1 keeps the ring's outer half
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
    painter.setPen(WorkbenchTheme::alternateSelectedControlText(palette()));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
