#include "platform/pdf/RasterCanvas.h"

#include "platform/pdf/PdfDocument.h"

RasterCanvas::RasterCanvas(QImage& image, const QTransform& pointsToPixels)
    : RasterCanvas(image, pointsToPixels, Options{})
{
}

RasterCanvas::RasterCanvas(QImage& image, const QTransform& pointsToPixels, Options options)
    : PainterBackedCanvas(painter_), image_(image), painter_(&image), options_(options)
{
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform);
    painter_.setWorldTransform(pointsToPixels);
}

RasterCanvas::~RasterCanvas()
{
    painter_.end();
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
    render.paintSlice = options_.paintSlice;
    render.antialias = true;
    const QImage tile = document.renderRegion(pageIndex, visibleToPixels, target, render);

    painter_.save();
    painter_.resetTransform();
    painter_.drawImage(target.topLeft(), tile);
    painter_.restore();
}
