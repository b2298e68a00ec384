/*
 * Draws a page image through its decoration, fitted into the widget; setContent replaces both
 * inputs together and asks for a repaint, and each paint works the fit out again from the current
 * size.
 */
#include "preview/ui/PDFThumbnailDecorationView.h"

#include <QPainter>

PDFThumbnailDecorationView::PDFThumbnailDecorationView(QImage image, PDFThumbnailDecoration decoration, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), decoration_(std::move(decoration))
{
}

void PDFThumbnailDecorationView::setContent(QImage image, PDFThumbnailDecoration decoration)
{
    image_ = std::move(image);
    decoration_ = std::move(decoration);
    update();
}

void PDFThumbnailDecorationView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setClipRect(rect());
    decoration_.paint(painter, decoration_.fittedRect(QRectF(rect())), image_);
}
