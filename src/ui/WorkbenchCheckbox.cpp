/*
 * Measures and paints a check box as a 16-pixel symbol with its label beside it, and leaves the
 * checked state and toggling to QAbstractButton. The size hint and the painting place symbol and
 * label from the same two constants, so a change to the arrangement has to be made in both. Symbol
 * and colours are looked up while painting, so no copy of the state or palette can go stale.
 */
#include "ui/WorkbenchCheckbox.h"

#include "ui/WorkbenchAccessibility.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QPainter>

#include <cmath>

namespace {
constexpr int symbolSide = 16;
constexpr int gap = 6;
} // namespace

WorkbenchCheckbox::WorkbenchCheckbox(const QString& label, QWidget* parent) : QAbstractButton(parent)
{
    installWorkbenchAccessibility();
    setCheckable(true);
    setText(label);
    setFont(WorkbenchTypography::body());
    setFocusPolicy(Qt::TabFocus);
    // A fixed size keeps layouts from stretching the row, which would stretch its clickable area
    // too.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString WorkbenchCheckbox::accessibleValue(bool checked)
{
    return checked ? QStringLiteral("已勾选") : QStringLiteral("未勾选");
}

QSize WorkbenchCheckbox::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // The fractional advance is rounded up with one pixel to spare so the label is not cut: 40.3
    // gives 6 + 41 + 1 = 48.
    const int textWidth =
        text().isEmpty() ? 0 : gap + static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
    return QSize(symbolSide + textWidth, std::max(symbolSide, metrics.height()) + 2);
}

QSize WorkbenchCheckbox::minimumSizeHint() const { return sizeHint(); }

// The whole row takes clicks, the gap between symbol and label included.
bool WorkbenchCheckbox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void WorkbenchCheckbox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool on = isChecked();
    if (!isEnabled())
        painter.setOpacity(0.45);
    const QColor symbolColor = on ? WorkbenchTheme::accent(palette()) : WorkbenchTheme::secondary(palette());
    const QString symbol = on ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square");
    painter.drawPixmap(QRect(0, (height() - symbolSide) / 2, symbolSide, symbolSide),
                       WorkbenchIcons::pixmap(symbol, symbolColor, symbolSide, devicePixelRatioF()));
    if (!text().isEmpty()) {
        painter.setPen(WorkbenchTheme::ink(palette()));
        painter.drawText(QRect(symbolSide + gap, 0, width() - symbolSide - gap, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    }
}
