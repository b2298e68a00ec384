/*
 * Turns page-fraction boxes with y up into painter boxes with y down and draws each as a faint
 * rounded box with an outline inside its edge. The highlight overload calls the rectangle overload
 * once per highlight, and each such call that draws saves and restores the painter itself.
 */
#include "preview/PDFTextHighlight.h"

#include <QPainter>
#include <QPainterPath>

namespace PDFTextMarkers {

// On a page of 100 by 200, a box centred at (0.5, 0.75) and sized 0.2 by 0.1 becomes 22 by 22
// around (50, 50).
QRectF markerRect(const QRectF& r, QSizeF page)
{
    const double w = r.width() * page.width() + 2;
    const double h = r.height() * page.height() + 2;
    const QPointF centre(r.center().x() * page.width(), (1 - r.center().y()) * page.height());
    return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h);
}

void paint(QPainter& painter, const QRectF& frame, const QList<QRectF>& rectangles, const QColor& fill, const QColor& stroke)
{
    if (frame.isEmpty() || rectangles.isEmpty())
        return;
    constexpr double radius = 2;
    constexpr double line = 1.5;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor faint = fill;
    // The factor scales the colour's own alpha: a half-transparent fill ends at 0.115.
    faint.setAlphaF(fill.alphaF() * 0.23f);
    for (const QRectF& r : rectangles) {
        const QRectF box = markerRect(r, frame.size()).translated(frame.topLeft());
        painter.setPen(Qt::NoPen);
        painter.setBrush(faint);
        painter.drawRoundedRect(box, radius, radius);
        // Qt centres strokes on the path: inset by half the width to stay inside the edge.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(stroke, line));
        const QRectF inner = box.adjusted(line / 2, line / 2, -line / 2, -line / 2);
        if (inner.width() > 0 && inner.height() > 0)
            painter.drawRoundedRect(inner, radius - line / 2, radius - line / 2);
    }
    painter.restore();
}

void paint(QPainter& painter, const QRectF& frame, const QList<PDFTextHighlight>& highlights)
{
    for (const PDFTextHighlight& h : highlights)
        paint(painter, frame, h.rectangles, h.color, h.color);
}

} // namespace PDFTextMarkers
