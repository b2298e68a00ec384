#pragma once

#include <QColor>
#include <QPalette>
#include <QRectF>

class QPainter;

// The colours of a preview pane and the paper sheet a page is shown on. Colours are resolved from
// the palette each time they are asked for, so a switch between light and dark shows at the next
// paint: call them while painting. GUI thread only.
namespace PDFPreviewStyle {

QColor background(const QPalette& palette);       // the backdrop of a preview pane
QColor headerBackground(const QPalette& palette); // the preview header's band
QColor headerDivider(const QPalette& palette);    // the line under the header
QColor secondary(const QPalette& palette);        // placeholder texts and detail lines

// The paper sheet in `sheet`: plain white when `flat`, else white over a soft drop shadow (black
// at 20 %, radius 12, 5 points down).
void paintPaper(QPainter& painter, const QRectF& sheet, bool flat);

// A soft shadow of `rect` moved by `offset`: black at `opacity`, fading out over `radius` points.
void paintShadow(QPainter& painter, const QRectF& rect, double opacity, double radius, QPointF offset);

} // namespace PDFPreviewStyle
