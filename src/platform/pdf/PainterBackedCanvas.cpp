/*
 * Forwards canvas calls to a borrowed QPainter and counts its own saves, so that restoring stops
 * at the state the painter had before them.
 */
#include "platform/pdf/PainterBackedCanvas.h"

#include <QPainter>

#include <algorithm>

namespace {

QColor colorOf(const RGBColor& c)
{
    return QColor::fromRgbF(static_cast<float>(std::clamp(c.red, 0.0, 1.0)),
                            static_cast<float>(std::clamp(c.green, 0.0, 1.0)),
                            static_cast<float>(std::clamp(c.blue, 0.0, 1.0)),
                            static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)));
}

} // namespace

void PainterBackedCanvas::save()
{
    painter_.save();
    ++depth_;
}

void PainterBackedCanvas::restore()
{
    // An unmatched restore is ignored: it would pop a state pushed outside save().
    if (depth_ == 0)
        return;
    painter_.restore();
    --depth_;
}

void PainterBackedCanvas::restoreAll()
{
    while (depth_ > 0)
        restore();
}

void PainterBackedCanvas::concat(const QTransform& transform)
{
    // Qt applies the left factor first: under a current scale of 2, concatenating a shift by 10
    // moves the origin to 20, not 10.
    painter_.setWorldTransform(transform * painter_.worldTransform());
}

// A painter without a clip has nothing to intersect with: the first clip replaces.
void PainterBackedCanvas::clip(const QRectF& rect)
{
    painter_.setClipRect(rect.normalized(), painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void PainterBackedCanvas::clip(const QPainterPath& path)
{
    painter_.setClipPath(path, painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void PainterBackedCanvas::fillRect(const QRectF& rect, const RGBColor& color)
{
    // A negative width or height counts as empty in Qt, so without normalising such a rectangle
    // would be skipped.
    const QRectF r = rect.normalized();
    if (!r.isEmpty())
        painter_.fillRect(r, colorOf(color));
}

void PainterBackedCanvas::fillPath(const QPainterPath& path, const RGBColor& color)
{
    if (!path.isEmpty())
        painter_.fillPath(path, colorOf(color));
}

void PainterBackedCanvas::setAntialiasing(bool on)
{
    // The hint belongs to the painter's saved state, which is how restore() brings the earlier
    // setting back.
    painter_.setRenderHint(QPainter::Antialiasing, on);
}
