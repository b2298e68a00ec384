/*
 * Paints the card in layers, fill first, then border, then the bar on selected cards, so that
 * later layers cover earlier ones.
 */
#include "ui/WorkbenchSelectableCard.h"

#include "ui/WorkbenchTheme.h"

#include <QPainter>
#include <QPainterPath>

QRectF WorkbenchSelectableCard::selectionBar(const QRectF& card)
{
    constexpr double width = 3, height = 22, inset = 4;
    // Centred by taking half the height off the middle: a 60 high card at y 0 gets its bar from y
    // 19 to 41.
    return QRectF(card.left() + inset, card.center().y() - height / 2, width, height);
}

void workbenchSelectableCard(QPainter& painter, const QRectF& rect, const QPalette& palette, bool isSelected,
                             double cornerRadius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(WorkbenchTheme::cardBackground(palette));
    painter.drawRoundedRect(rect, cornerRadius, cornerRadius);
    // A 1-pt stroke lying inside the edge: the pen runs half a point in from the rectangle.
    const QRectF edge = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(isSelected ? WorkbenchTheme::accent(palette) : WorkbenchTheme::cardBorder(palette), 1));
    // The radius shrinks with the half-point inset, so the stroke's corners stay concentric with
    // the filled ones.
    painter.drawRoundedRect(edge, cornerRadius - 0.5, cornerRadius - 0.5);
    if (isSelected) {
        const QRectF bar = WorkbenchSelectableCard::selectionBar(rect);
        painter.setPen(Qt::NoPen);
        painter.setBrush(WorkbenchTheme::accent(palette));
        painter.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
    }
    painter.restore();
}
