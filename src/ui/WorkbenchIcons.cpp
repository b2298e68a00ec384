/*
 * Turns a symbol name and a colour into a square pixmap or a QIcon. A lookup table leads from the
 * name to a draw function, which works on a painter already scaled so that the 64-unit grid fills
 * the pixmap. Finished pixmaps go into QPixmapCache, and later requests for the same name, colour
 * and device size are answered from there. An icon carries a small engine that holds only the name
 * and colour and comes back to the same pixmap function for each size, ratio and mode. Draw
 * functions share one painter and do not restore it, so the pen and brush set last stay in force.
 */
#include "ui/WorkbenchIcons.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <cmath>
#include <numbers>

namespace {

// Symbols are drawn on a 64 × 64 grid and scaled to the requested size.
constexpr double grid = 64;

using Draw = void (*)(QPainter&, const QColor&);

QPen stroke(const QColor& c, double width = 4.5)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void drawTrash(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(12, 16), QPointF(52, 16));
    p.drawLine(QPointF(25, 16), QPointF(27, 9));
    p.drawLine(QPointF(27, 9), QPointF(37, 9));
    p.drawLine(QPointF(37, 9), QPointF(39, 16));
    QPainterPath can;
    can.moveTo(17, 16);
    can.lineTo(20, 54);
    can.quadTo(20.5, 57, 24, 57);
    can.lineTo(40, 57);
    can.quadTo(43.5, 57, 44, 54);
    can.lineTo(47, 16);
    p.drawPath(can);
    p.drawLine(QPointF(27, 25), QPointF(28, 48));
    p.drawLine(QPointF(37, 25), QPointF(36, 48));
}

void drawPencil(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c));
    p.setBrush(Qt::NoBrush);
    QPainterPath body;
    body.moveTo(44, 10);
    body.lineTo(54, 20);
    body.lineTo(22, 52);
    body.lineTo(9, 55);
    body.lineTo(12, 42);
    body.closeSubpath();
    p.drawPath(body);
    p.drawLine(QPointF(38, 16), QPointF(48, 26));
}

void drawSquare(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(10, 10, 44, 44), 10, 10);
}

// The tick is a hole in the box, not a second colour, so whatever lies behind the icon shows
// through it.
void drawCheckmarkSquareFill(QPainter& p, const QColor& c)
{
    QPainterPath box;
    box.addRoundedRect(QRectF(8, 8, 48, 48), 11, 11);
    QPainterPath tick;
    tick.moveTo(19, 33);
    tick.lineTo(28, 42);
    tick.lineTo(45, 22);
    // Path subtraction works on areas, and the tick is an open line. The stroker first turns it
    // into a closed shape 6 units wide with round ends.
    QPainterPathStroker stroker;
    stroker.setWidth(6);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    p.fillPath(box.subtracted(stroker.createStroke(tick)), c);
}

void drawCheckmark(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 6));
    const QPointF points[] = {{14, 34}, {27, 47}, {50, 18}};
    p.drawPolyline(points, 3);
}

void drawGlobe(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 23, 23);
    p.drawEllipse(QPointF(32, 32), 10, 23);
    p.drawLine(QPointF(9, 32), QPointF(55, 32));
    p.drawLine(QPointF(32, 9), QPointF(32, 55));
    // The parallels lie 12 above and below the centre, where the circle of radius 23 is about 19.6
    // wide to each side. Ending them at 14 and 50 lets their round caps just meet the rim.
    p.drawLine(QPointF(14, 20), QPointF(50, 20));
    p.drawLine(QPointF(14, 44), QPointF(50, 44));
}

void drawViewfinderCorners(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4.5));
    p.setBrush(Qt::NoBrush);
    // The near edge, the far edge and the arm length of the four corners. The first polyline, for
    // example, runs (7, 20), (7, 7), (20, 7).
    const double a = 7, b = 57, l = 13;
    p.drawPolyline(QPolygonF({{a, a + l}, {a, a}, {a + l, a}}));
    p.drawPolyline(QPolygonF({{b - l, a}, {b, a}, {b, a + l}}));
    p.drawPolyline(QPolygonF({{a, b - l}, {a, b}, {a + l, b}}));
    p.drawPolyline(QPolygonF({{b - l, b}, {b, b}, {b, b - l}}));
}

void drawBarcodeViewfinder(QPainter& p, const QColor& c)
{
    drawViewfinderCorners(p, c);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Each pair is a bar's left edge and its width. The gaps are only 1 or 2 units, as from 18 + 3
    // = 21 to 23, so the bars are filled without a pen, whose width would close them.
    const double bars[][2] = {{18, 3}, {23, 2}, {27, 4}, {33, 2}, {37, 3}, {42, 2}, {45, 2}};
    for (const auto& bar : bars)
        p.drawRect(QRectF(bar[0], 20, bar[1], 24));
}

// Builds a sheet outline clockwise from just right of the top left corner. The top right corner is
// cut off by `fold`, the other three are rounded by 4 with the corner itself as control point. The
// rectangle must be wider than fold + 4 and higher than both fold + 4 and 8, or the edges run
// backwards. With QRectF(22, 16, 30, 40) and fold 9 the cut goes from (43, 16) to (52, 25).
QPainterPath page(const QRectF& r, double fold)
{
    QPainterPath path;
    path.moveTo(r.left() + 4, r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom() - 4);
    path.quadTo(r.right(), r.bottom(), r.right() - 4, r.bottom());
    path.lineTo(r.left() + 4, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - 4);
    path.lineTo(r.left(), r.top() + 4);
    path.quadTo(r.left(), r.top(), r.left() + 4, r.top());
    return path;
}

void drawDocOnDoc(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4));
    p.setBrush(Qt::NoBrush);
    // Only the left and top edges of the rear sheet are drawn. The front sheet is an unfilled
    // outline, so a complete rear sheet would show through it.
    QPainterPath back;
    back.moveTo(14, 44);
    back.lineTo(14, 12);
    back.quadTo(14, 8, 18, 8);
    back.lineTo(38, 8);
    p.drawPath(back);
    p.drawPath(page(QRectF(22, 16, 30, 40), 9));
}

void drawDocViewfinder(QPainter& p, const QColor& c)
{
    drawViewfinderCorners(p, c);
    // Only the pen changes here. The empty brush left by drawViewfinderCorners keeps the page an
    // outline.
    p.setPen(stroke(c, 4));
    p.drawPath(page(QRectF(21, 17, 22, 30), 7));
}

void drawDrop(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4.5));
    p.setBrush(Qt::NoBrush);
    QPainterPath drop;
    // Four curves run clockwise from the tip and back to it. The left half mirrors the right about
    // x = 32, so each control point at x has a partner at 64 - x, such as 40 and 24; a change to
    // one side needs the same change on the other.
    drop.moveTo(32, 7);
    drop.cubicTo(40, 20, 50, 30, 50, 39);
    drop.cubicTo(50, 50, 42, 57, 32, 57);
    drop.cubicTo(22, 57, 14, 50, 14, 39);
    drop.cubicTo(14, 30, 24, 20, 32, 7);
    p.drawPath(drop);
}

void drawDocBadgePlus(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(page(QRectF(12, 8, 32, 44), 10));
    // The badge comes after the page because it has to cover the page's lower right corner: the
    // disc spans 33 to 59, while the page ends at x = 44 and y = 52.
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(46, 46), 13, 13);
    // The plus is white whatever the symbol's colour is, to stand out from the disc filled with
    // that colour.
    p.setPen(stroke(Qt::white, 4));
    p.drawLine(QPointF(46, 39), QPointF(46, 53));
    p.drawLine(QPointF(39, 46), QPointF(53, 46));
}

void drawSquareAndArrowUp(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4.5));
    p.setBrush(Qt::NoBrush);
    // The box is left open at the top between x = 24 and x = 40, so the arrow's shaft at x = 32
    // passes through without crossing an edge.
    p.drawPolyline(QPolygonF({{24, 24}, {14, 24}, {14, 56}, {50, 56}, {50, 24}, {40, 24}}));
    p.drawLine(QPointF(32, 38), QPointF(32, 7));
    p.drawPolyline(QPolygonF({{22, 16}, {32, 6}, {42, 16}}));
}

void drawSquareAndArrowDown(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4.5));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({{24, 24}, {14, 24}, {14, 56}, {50, 56}, {50, 24}, {40, 24}}));
    p.drawLine(QPointF(32, 6), QPointF(32, 38));
    p.drawPolyline(QPolygonF({{22, 29}, {32, 39}, {42, 29}}));
}

void drawTrayAndArrowDown(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4.5));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({{8, 38}, {8, 54}, {56, 54}, {56, 38}}));
    // The lip with its notch starts and ends on the upper ends of the outer tray, so the two
    // polylines join into one closed outline.
    p.drawPolyline(QPolygonF({{8, 38}, {22, 38}, {24, 44}, {40, 44}, {42, 38}, {56, 38}}));
    p.drawLine(QPointF(32, 6), QPointF(32, 32));
    p.drawPolyline(QPolygonF({{23, 23}, {32, 32}, {41, 23}}));
}

void drawExclamationTriangle(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4.5));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({{32, 8}, {58, 54}, {6, 54}}));
    p.drawLine(QPointF(32, 24), QPointF(32, 38));
    // The dot is filled without a pen, which would add half its width to the radius of 3. The line
    // above ends at 38 and its cap at 40.25, leaving a gap before the dot begins at 43.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(32, 46), 3, 3);
}

void drawExclamationCircle(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 24, 24);
    p.drawLine(QPointF(32, 18), QPointF(32, 35));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(32, 44), 3, 3);
}

void drawCheckmarkCircle(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 24, 24);
    p.drawPolyline(QPolygonF({{21, 33}, {29, 41}, {43, 24}}));
}

void drawCheckmarkCircleFill(QPainter& p, const QColor& c)
{
    QPainterPath disc;
    // Radius 26 nearly matches the outlined circle, whose radius of 24 plus half its 4.5 stroke
    // reaches 26.25, so the filled and outlined symbols look equally large.
    disc.addEllipse(QPointF(32, 32), 26, 26);
    QPainterPath tick;
    tick.moveTo(20, 33);
    tick.lineTo(29, 42);
    tick.lineTo(44, 23);
    QPainterPathStroker stroker;
    stroker.setWidth(6);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    p.fillPath(disc.subtracted(stroker.createStroke(tick)), c);
}

void drawCircleFill(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(32, 32), 24, 24);
}

void drawChevronLeft(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 6));
    // Both arms go 20 across and 20 down, which makes a right angle at the tip.
    p.drawPolyline(QPolygonF({{40, 12}, {20, 32}, {40, 52}}));
}

void drawChevronRight(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 6));
    p.drawPolyline(QPolygonF({{24, 12}, {44, 32}, {24, 52}}));
}

void drawChevronDown(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 6));
    p.drawPolyline(QPolygonF({{12, 24}, {32, 44}, {52, 24}}));
}

void drawPlus(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 5));
    p.drawLine(QPointF(32, 10), QPointF(32, 54));
    p.drawLine(QPointF(10, 32), QPointF(54, 32));
}

void drawPlay(QPainter& p, const QColor& c)
{
    // A pen in the fill's own colour rounds the triangle's corners and grows it by 1.5 on every
    // side.
    p.setPen(stroke(c, 3));
    p.setBrush(c);
    p.drawPolygon(QPolygonF({{18, 10}, {52, 32}, {18, 54}}));
}

void drawBackwardEnd(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 3));
    p.setBrush(c);
    p.drawPolygon(QPolygonF({{50, 12}, {22, 32}, {50, 52}}));
    // The bar needs a thicker pen than the triangle's rounding outline, so the pen changes between
    // the two.
    p.setPen(stroke(c, 6));
    p.drawLine(QPointF(14, 12), QPointF(14, 52));
}

void drawForwardEnd(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 3));
    p.setBrush(c);
    p.drawPolygon(QPolygonF({{14, 12}, {42, 32}, {14, 52}}));
    p.setPen(stroke(c, 6));
    p.drawLine(QPointF(50, 12), QPointF(50, 52));
}

void drawBookmark(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4.5));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(QPolygonF({{16, 8}, {48, 8}, {48, 56}, {32, 44}, {16, 56}}));
}

void drawTag(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4.5));
    p.setBrush(Qt::NoBrush);
    // A luggage tag tilted 45 degrees: square body, pointed end at the upper left, a punched hole.
    p.drawPolygon(QPolygonF({{10, 10}, {30, 10}, {55, 35}, {35, 55}, {10, 30}}));
    p.drawEllipse(QPointF(21, 21), 3.5, 3.5);
}

void drawHalfCircle(QPainter& p, const QColor& c)
{
    const QRectF circle(12, 12, 40, 40);
    p.setPen(stroke(c, 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(circle);
    QPainterPath left;
    left.moveTo(32, 12);
    // Qt measures arc angles counterclockwise from three o'clock, so 90 is the top and a sweep of
    // 180 passes the left side to (32, 52). The path already stands at the arc's start, so no
    // extra line is added, and closing it draws the straight diameter.
    left.arcTo(circle, 90, 180);
    left.closeSubpath();
    p.fillPath(left, c);
}

void drawSun(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(32, 32), 10, 10);
    // Eight rays, 45 degrees apart, run from radius 17 to 24. For i = 0 that is (49, 32) to (56,
    // 32). The disc's stroke ends at radius 12 and the ray's cap begins at 15, which keeps them
    // apart.
    for (int i = 0; i < 8; ++i) {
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
    p.setPen(stroke(c, 4));
    p.setBrush(Qt::NoBrush);
    // The bite is subtracted before stroking, so the line follows both arcs of the crescent. The
    // circle centres are 15 apart, close enough for the radii 20 and 17 to cross; the opening
    // faces the upper right.
    p.drawPath(disc.subtracted(bite));
}

// Built on the first call and then shared. Returning a reference matters: the iterator from one
// call is compared with the end from another, which only works on the same hash. A new symbol
// needs a draw function and an entry here.
const QHash<QString, Draw>& table()
{
    static const QHash<QString, Draw> symbols{
        {QStringLiteral("trash"), drawTrash},
        {QStringLiteral("pencil"), drawPencil},
        {QStringLiteral("square"), drawSquare},
        {QStringLiteral("checkmark.square.fill"), drawCheckmarkSquareFill},
        {QStringLiteral("checkmark"), drawCheckmark},
        {QStringLiteral("globe"), drawGlobe},
        {QStringLiteral("barcode.viewfinder"), drawBarcodeViewfinder},
        {QStringLiteral("doc.on.doc"), drawDocOnDoc},
        {QStringLiteral("doc.viewfinder"), drawDocViewfinder},
        {QStringLiteral("drop"), drawDrop},
        {QStringLiteral("doc.badge.plus"), drawDocBadgePlus},
        {QStringLiteral("square.and.arrow.up"), drawSquareAndArrowUp},
        {QStringLiteral("square.and.arrow.down"), drawSquareAndArrowDown},
        {QStringLiteral("tray.and.arrow.down"), drawTrayAndArrowDown},
        {QStringLiteral("exclamationmark.triangle"), drawExclamationTriangle},
        {QStringLiteral("exclamationmark.circle"), drawExclamationCircle},
        {QStringLiteral("checkmark.circle"), drawCheckmarkCircle},
        {QStringLiteral("checkmark.circle.fill"), drawCheckmarkCircleFill},
        {QStringLiteral("circle.fill"), drawCircleFill},
        {QStringLiteral("chevron.left"), drawChevronLeft},
        {QStringLiteral("chevron.right"), drawChevronRight},
        {QStringLiteral("chevron.down"), drawChevronDown},
        {QStringLiteral("plus"), drawPlus},
        {QStringLiteral("play"), drawPlay},
        {QStringLiteral("backward.end"), drawBackwardEnd},
        {QStringLiteral("forward.end"), drawForwardEnd},
        {QStringLiteral("bookmark"), drawBookmark},
        {QStringLiteral("tag"), drawTag},
        {QStringLiteral("circle.lefthalf.filled"), drawHalfCircle},
        {QStringLiteral("sun.max"), drawSun},
        {QStringLiteral("moon"), drawMoon},
    };
    return symbols;
}

// Draws the pixmaps of one symbol at whatever size and ratio the painter asks for, so icons stay
// sharp on scaled screens.
class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QString name, QColor color) : name_(std::move(name)), color_(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // The target device's ratio decides how many real pixels are drawn. A painter without a
        // device counts as ratio 1.
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmapFor(rect.size(), ratio, mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override { return pixmapFor(size, 1.0, mode); }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        return pixmapFor(size, scale, mode);
    }

    QIconEngine* clone() const override { return new SymbolEngine(name_, color_); }
    QString key() const override { return QStringLiteral("WorkbenchSymbol"); }

private:
    // All three drawing routes of the engine meet here. A disabled icon keeps 0.4 of its colour's
    // alpha, so 0.5 becomes 0.2; other modes look alike. The shorter side of `size` is the side of
    // the square.
    QPixmap pixmapFor(const QSize& size, double ratio, QIcon::Mode mode) const
    {
        QColor color = color_;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.4);
        return WorkbenchIcons::pixmap(name_, color, std::min(size.width(), size.height()), ratio);
    }

    QString name_;
    QColor color_;
};

} // namespace

bool WorkbenchIcons::contains(const QString& name) { return table().contains(name); }

QPixmap WorkbenchIcons::pixmap(const QString& name, const QColor& color, int pixels, double devicePixelRatio)
{
    const auto it = table().constFind(name);
    if (it == table().cend() || pixels <= 0)
        return {};
    // Rounding up keeps the pixmap from being smaller than asked: 17 at ratio 1.5 is 25.5 and
    // becomes 26. The lower bound of 1 avoids an empty pixmap.
    const int device = std::max(1, static_cast<int>(std::ceil(pixels * devicePixelRatio)));
    // The key includes the alpha, which keeps disabled and normal versions apart, but leaves out
    // the ratio: 32 at ratio 1 and 16 at ratio 2 share one entry.
    const QString key = QStringLiteral("wbsym:%1:%2:%3").arg(name, color.name(QColor::HexArgb)).arg(device);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        // The entry may have been drawn for another ratio, so the caller's ratio is set on this
        // copy at each hit.
        cached.setDevicePixelRatio(devicePixelRatio);
        return cached;
    }
    QPixmap result(device, device);
    // A new QPixmap has undefined content, and the symbols leave most of it untouched.
    result.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is copied into the cache.
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        // At 32 device pixels the factor is 0.5, so grid point 64 lands on 32 and a 4.5 stroke
        // becomes 2.25 pixels wide.
        painter.scale(device / grid, device / grid);
        (*it)(painter, color);
    }
    QPixmapCache::insert(key, result);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon WorkbenchIcons::icon(const QString& name, const QColor& color)
{
    if (!contains(name))
        return {};
    // QIcon takes ownership of the engine. Nothing is drawn until the icon is asked for a size.
    return QIcon(new SymbolEngine(name, color));
}
