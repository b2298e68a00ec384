/*
 * Works out which part of a page shows and how it lands on a canvas: the visible box gives the
 * displayed size, and both feed a transform that rotates, scales and centres.
 */
#include "platform/pdf/PageGeometry.h"

#include <algorithm>
#include <cmath>

QRectF PageGeometry::visibleBox() const
{
    if (mediaBox.isEmpty())
        return {};
    const QRectF crop = cropBox.isNull() ? mediaBox : cropBox;
    const QRectF box = crop.intersected(mediaBox);
    // The negated comparisons also turn NaN sizes into an empty box.
    if (!(box.width() > 0) || !(box.height() > 0))
        return {};
    return box;
}

QSizeF PageGeometry::visibleSize() const
{
    const QRectF box = visibleBox();
    if (rotation == 90 || rotation == 270)
        return {box.height(), box.width()};
    return box.size();
}

QTransform PageGeometry::drawingTransform(const QRectF& frame) const
{
    const QRectF box = visibleBox();
    const QSizeF size = visibleSize();
    // Rotate the visible box clockwise by /Rotate (y up) and move its lower-left corner to 0,0.
    QTransform toDisplay;
    switch (rotation) {
    case 90:
        // With a 600 x 800 box at the origin, (x, y) goes to (y, 600 - x), so corner (600, 0)
        // becomes the new origin.
        toDisplay = QTransform(0, -1, 1, 0, -box.y(), box.x() + box.width());
        break;
    case 180:
        toDisplay = QTransform(-1, 0, 0, -1, box.x() + box.width(), box.y() + box.height());
        break;
    case 270:
        toDisplay = QTransform(0, 1, -1, 0, box.y() + box.height(), -box.x());
        break;
    default:
        toDisplay = QTransform::fromTranslate(-box.x(), -box.y());
        break;
    }
    if (!(size.width() > 0) || !(size.height() > 0))
        return toDisplay;
    // A 600 x 800 page in a 300 x 300 frame gets min(0.5, 0.375) = 0.375, leaving 37.5 points on
    // either side.
    double scale = std::min(frame.width() / size.width(), frame.height() / size.height());
    if (!std::isfinite(scale) || scale > 1)
        scale = std::isfinite(scale) ? 1 : 0;
    const double dx = frame.x() + (frame.width() - scale * size.width()) / 2;
    const double dy = frame.y() + (frame.height() - scale * size.height()) / 2;
    return toDisplay * QTransform(scale, 0, 0, scale, dx, dy);
}
