/*
 * Draws filled rectangles and paths for the Canvas interface through a borrowed QPainter, clamping
 * colour components to 0 to 1 on the way. The constructor saves the painter's state and the
 * destructor restores it, with depth_ counting the caller's own saves in between, so the painter
 * must outlive this object.
 */
#include "preview/PainterCanvas.h"

#include "platform/pdf/PdfDocument.h"

#include <QPainter>

#include <algorithm>

namespace {

QColor colorOf(const RGBColor& c)
{
    return QColor::fromRgbF(static_cast<float>(std::clamp(c.red, 0.0, 1.0)), static_cast<float>(std::clamp(c.green, 0.0, 1.0)),
                            static_cast<float>(std::clamp(c.blue, 0.0, 1.0)), static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)));
}

} // namespace

PainterCanvas::PainterCanvas(QPainter& painter) : painter_(painter)
{
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing);
}

PainterCanvas::~PainterCanvas()
{
    // Unmatched saves are popped first, so that the last restore pairs with the constructor's
    // save.
    while (depth_ > 0)
        restore();
    painter_.restore();
}

void PainterCanvas::save()
{
    painter_.save();
    ++depth_;
}

void PainterCanvas::restore()
{
    // Without this, a surplus restore would pop the constructor's save.
    if (depth_ == 0)
        return;
    painter_.restore();
    --depth_;
}

void PainterCanvas::concat(const QTransform& transform)
{
    // Qt applies the left factor first: points pass through the new transform, then the existing
    // one.
    painter_.setWorldTransform(transform * painter_.worldTransform());
}

void PainterCanvas::clip(const QRectF& rect)
{
    if (painter_.hasClipping())
        painter_.setClipRect(rect.normalized(), Qt::IntersectClip);
    else
        painter_.setClipRect(rect.normalized(), Qt::ReplaceClip);
}

void PainterCanvas::clip(const QPainterPath& path)
{
    painter_.setClipPath(path, painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void PainterCanvas::fillRect(const QRectF& rect, const RGBColor& color)
{
    const QRectF r = rect.normalized();
    if (!r.isEmpty())
        painter_.fillRect(r, colorOf(color));
}

void PainterCanvas::fillPath(const QPainterPath& path, const RGBColor& color)
{
    if (!path.isEmpty())
        painter_.fillPath(path, colorOf(color));
}

void PainterCanvas::drawPage(PdfDocument&, int, const QRectF&)
{
    throw PdfError("a painter canvas draws no pages");
}

void PainterCanvas::setAntialiasing(bool on)
{
    painter_.setRenderHint(QPainter::Antialiasing, on);
}
