#include "platform/pdf/RasterCanvas.h"

#include "platform/pdf/PdfDocument.h"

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

RasterCanvas::RasterCanvas(QImage& image, const QTransform& pointsToPixels)
    : RasterCanvas(image, pointsToPixels, Options{})
{
}

RasterCanvas::RasterCanvas(QImage& image, const QTransform& pointsToPixels, Options options)
    : image_(image), painter_(&image), options_(options)
{
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform);
    painter_.setWorldTransform(pointsToPixels);
}

RasterCanvas::~RasterCanvas()
{
    painter_.end();
}

void RasterCanvas::save()
{
    painter_.save();
    ++depth_;
}

void RasterCanvas::restore()
{
    if (depth_ == 0)
        return;
    painter_.restore();
    --depth_;
}

void RasterCanvas::concat(const QTransform& transform)
{
    painter_.setWorldTransform(transform * painter_.worldTransform());
}

void RasterCanvas::clip(const QRectF& rect)
{
    painter_.setClipRect(rect.normalized(), Qt::IntersectClip);
}

void RasterCanvas::clip(const QPainterPath& path)
{
    painter_.setClipPath(path, Qt::IntersectClip);
}

void RasterCanvas::fillRect(const QRectF& rect, const RGBColor& color)
{
    const QRectF r = rect.normalized();
    if (r.isEmpty())
        return;
    painter_.fillRect(r, colorOf(color));
}

void RasterCanvas::fillPath(const QPainterPath& path, const RGBColor& color)
{
    if (path.isEmpty())
        return;
    painter_.fillPath(path, colorOf(color));
}

void RasterCanvas::setAntialiasing(bool on)
{
    painter_.setRenderHint(QPainter::Antialiasing, on);
}

void RasterCanvas::drawPage(PdfDocument& document, int pageIndex, const QRectF& frame)
{
    const PageGeometry geometry = document.pageGeometry(pageIndex);
    const QSizeF size = geometry.visibleSize();
    if (!(size.width() > 0) || !(size.height() > 0))
        throw PdfError("page has no usable box");
    // drawingTransform maps user space onto the frame; its value for a frame of the page's own size
    // at the origin is the user-to-visible part, so what remains maps visible space onto the frame.
    const QTransform userToVisible = geometry.drawingTransform(QRectF(QPointF(0, 0), size));
    const QTransform visibleToPixels =
        userToVisible.inverted() * geometry.drawingTransform(frame) * painter_.worldTransform();

    // Render only the pixels that can show: the page's footprint within the image and the clip.
    QRectF area = visibleToPixels.mapRect(QRectF(QPointF(0, 0), size)).intersected(QRectF(image_.rect()));
    if (painter_.hasClipping())
        area = area.intersected(painter_.worldTransform().mapRect(painter_.clipBoundingRect()));
    const QRect target = area.toAlignedRect().intersected(image_.rect());
    if (target.isEmpty())
        return;

    // The page is rendered as its own image and drawn unflipped in device pixels, so the painter's
    // clip applies and a y-flipping base transform cannot turn the image upside down.
    PdfDocument::RenderOptions render;
    render.hideAnnotations = !options_.drawAnnotations;
    render.antialias = true;
    const QImage tile = document.renderRegion(pageIndex, visibleToPixels, target, render);

    painter_.save();
    painter_.resetTransform();
    painter_.drawImage(target.topLeft(), tile);
    painter_.restore();
}
