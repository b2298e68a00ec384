#include "app/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QImage>

namespace {

void drawMark(QPainter& p)
{
    // A page with a corner fold and a small code square: the workbench's own mark.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2f, 0x6f, 0xde));
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
    p.setBrush(Qt::white);
    QPainterPath page;
    page.moveTo(18, 12);
    page.lineTo(38, 12);
    page.lineTo(48, 22);
    page.lineTo(48, 52);
    page.lineTo(18, 52);
    page.closeSubpath();
    p.drawPath(page);
    p.setBrush(QColor(0x2f, 0x6f, 0xde));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            if ((row + col) % 2 == 0)
                p.drawRect(QRectF(24 + col * 6, 30 + row * 6, 5, 5));
}

} // namespace

QImage AppIcon::image(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark is laid out on a 64-unit square; drawing it scaled keeps large sizes sharp.
    painter.scale(side / 64.0, side / 64.0);
    drawMark(painter);
    painter.end();
    return image;
}

QIcon AppIcon::icon()
{
    QIcon icon;
    for (const int side : {16, 32, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(image(side)));
    return icon;
}
