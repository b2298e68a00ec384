/*
 * Draws a single symbol centred in a fixed frame, tinted by the button's state, and keeps its
 * tooltip and accessible name equal.
 */
#include "ui/WorkbenchIconButton.h"

#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchToolTip.h"

#include <QPainter>

WorkbenchIconButton::WorkbenchIconButton(const QString& symbol, const QString& label, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol)
{
    setLabel(label);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WorkbenchIconButton::setLabel(const QString& label)
{
    setToolTip(workbenchPlainToolTip(label));
    setAccessibleName(label);
}

// With the fixed size policy, layouts hold the button at exactly this size.
QSize WorkbenchIconButton::sizeHint() const { return QSize(26, 24); }

void WorkbenchIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = WorkbenchTheme::secondary(palette());
    // Disabled is tested first. It scales the colour's existing alpha, so 0.6 becomes 0.27, rather
    // than replacing it.
    if (!isEnabled())
        color.setAlphaF(color.alphaF() * 0.45);
    else if (isDown())
        color = WorkbenchTheme::ink(palette());
    const int side = 15;
    const QPixmap image = WorkbenchIcons::pixmap(symbol_, color, side, devicePixelRatioF());
    painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side), image);
}
