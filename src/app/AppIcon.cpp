#include "app/AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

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

QIcon AppIcon::icon()
{
    QIcon icon;
    for (const int side : {16, 32, 64, 128}) {
        QPixmap pixmap(64, 64);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        drawMark(painter);
        painter.end();
        icon.addPixmap(pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    return icon;
}
