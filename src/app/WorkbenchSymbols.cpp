/*
 * Paints small symbols into a transparent pixmap and wraps it in an icon. The name picks one of
 * the draw functions, which share a signature so that one function pointer can hold the choice.
 * Their coordinates are fixed to the 64 × 64 pixmap, so a different side would need new ones.
 */
#include "app/WorkbenchSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace {

// Symbols are drawn on a 32 × 32 grid and scaled by the icon engine.
constexpr int side = 64;

void drawHalfCircle(QPainter& p, const QColor& c)
{
    const QRectF circle(12, 12, 40, 40);
    p.setPen(QPen(c, 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
    QPainterPath left;
    left.moveTo(32, 12);
    // Angles run counter-clockwise from three o'clock: 90 is the top point (32, 12), where the
    // path already stands, and the sweep of 180 passes the left side down to (32, 52).
    left.arcTo(circle, 90, 180);
    left.closeSubpath();
    p.fillPath(left, c);
}

void drawSun(QPainter& p, const QColor& c)
{
    p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 10, 10);
    for (int i = 0; i < 8; ++i) {
        // Rays stand 45 degrees apart and start at radius 17; the disc's outline ends at 12, so a
        // gap stays even with round caps.
        const double a = i * std::numbers::pi / 4;
        p.drawLine(QPointF(32 + 17 * std::cos(a), 32 + 17 * std::sin(a)),
                   QPointF(32 + 24 * std::cos(a), 32 + 24 * std::sin(a)));
    }
}

void drawMoon(QPainter& p, const QColor& c)
{
    QPainterPath disc;
    disc.addEllipse(QPointF(30, 33), 20, 20);
    QPainterPath bite;
    bite.addEllipse(QPointF(42, 24), 17, 17);
    p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(disc.subtracted(bite));
}

void drawCheckmark(QPainter& p, const QColor& c)
{
    p.setPen(QPen(c, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF points[] = {{14, 34}, {27, 47}, {50, 18}};
    p.drawPolyline(points, 3);
}

// Ignores the colour; the parameter only keeps the signature icon() needs.
void drawApp(QPainter& p, const QColor&)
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
    // An even row + col fills five of the nine cells; squares of 5 at a step of 6 leave a gap of
    // 1.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            if ((row + col) % 2 == 0)
                p.drawRect(QRectF(24 + col * 6, 30 + row * 6, 5, 5));
}

} // namespace

QIcon WorkbenchSymbols::icon(const QString& name, const QColor& color)
{
    void (*draw)(QPainter&, const QColor&) = nullptr;
    if (name == QLatin1String("circle.lefthalf.filled"))
        draw = drawHalfCircle;
    else if (name == QLatin1String("sun.max"))
        draw = drawSun;
    else if (name == QLatin1String("moon"))
        draw = drawMoon;
    else if (name == QLatin1String("checkmark"))
        draw = drawCheckmark;
    else if (name == QLatin1String("app"))
        draw = drawApp;
    if (!draw)
        return {};
    QPixmap pixmap(side, side);
    // A new pixmap's pixels are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, color);
    painter.end();
    return QIcon(pixmap);
}
