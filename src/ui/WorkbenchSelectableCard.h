#pragma once

#include <QRectF>

class QPainter;
class QPalette;

// The card look of selectable rows (file cards, watermark preset rows), painted by the row widget
// itself in its paintEvent so that the whole rounded card is its hit area. `rect` is the card in
// the widget's coordinates (logical pixels); `cornerRadius` in points.
//
// Fill: the card background. Border: 1 pt inside the edge, accent when selected, separator
// otherwise. Selected cards also get the accent bar: 3 × 22, vertically centred, 4 from the
// leading edge. Colours come from `palette` at the time of the call.
void workbenchSelectableCard(QPainter& painter, const QRectF& rect, const QPalette& palette, bool isSelected,
                             double cornerRadius);

namespace WorkbenchSelectableCard {
// The selection bar's rectangle inside a card rectangle (for tests and hit checks).
QRectF selectionBar(const QRectF& card);
} // namespace WorkbenchSelectableCard
