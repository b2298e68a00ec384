/*
 * Forwards the pane colours to WorkbenchTheme and paints the sheet with its shadow. paintPaper
 * draws the shadow first and then fills the sheet over it, so only the part of the shadow outside
 * the sheet remains visible.
 */
#include "preview/ui/PDFPreviewStyle.h"

#include "ui/WorkbenchTheme.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace PDFPreviewStyle {

QColor background(const QPalette& palette) { return WorkbenchTheme::previewCanvas(palette); }
QColor headerBackground(const QPalette& palette) { return WorkbenchTheme::previewHeaderBackground(palette); }
QColor headerDivider(const QPalette& palette) { return WorkbenchTheme::previewHeaderDivider(palette); }
QColor secondary(const QPalette& palette) { return WorkbenchTheme::secondary(palette); }

void paintShadow(QPainter& painter, const QRectF& rect, double opacity, double radius, QPointF offset)
{
    if (rect.isEmpty() || radius <= 0 || opacity <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Rings of falling alpha approximate a gaussian blur of the sheet's edge.
    const int steps = std::max(2, static_cast<int>(std::ceil(radius)));
    const QRectF base = rect.translated(offset);
    // Largest ring first; the smaller ones overlap it, so darkness adds up inwards. With radius 12
    // there are 12 rings, growing the rectangle by 6 at i = 12 and by -5 at i = 1. At opacity 0.2
    // the alpha of one ring rises from about 0.0002 to 0.031.
    for (int i = steps; i >= 1; --i) {
        const double grow = radius * i / steps - radius / 2;
        const double t = 1.0 - static_cast<double>(i) / (steps + 1);
        QColor c(0, 0, 0);
        c.setAlphaF(static_cast<float>(opacity * t * t * 2.2 / steps));
        painter.setBrush(c);
        const QRectF r = base.adjusted(-grow, -grow, grow, grow);
        // Rings smaller than the base have a negative grow and get square corners.
        painter.drawRoundedRect(r, std::max(0.0, grow), std::max(0.0, grow));
    }
    painter.restore();
}

void paintPaper(QPainter& painter, const QRectF& sheet, bool flat)
{
    if (sheet.isEmpty())
        return;
    // The outermost ring reaches 6 points beyond the shifted sheet, so 11 show below it and 1
    // above.
    if (!flat)
        paintShadow(painter, sheet, 0.2, 12, QPointF(0, 5));
    painter.fillRect(sheet, Qt::white);
}

} // namespace PDFPreviewStyle
