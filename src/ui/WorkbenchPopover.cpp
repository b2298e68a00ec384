/*
 * Places and draws a frameless popup card with an arrow, and lends its placement arithmetic to
 * plain menus. popUp() measures the content, asks place() for a position and a side, moves the
 * arrow's margin to that side and masks the window before showing it. Painting and mask both come
 * from outline(), which reads placement_, so the placement has to be settled before either.
 */
#include "ui/WorkbenchPopover.h"

#include "ui/WorkbenchTheme.h"

#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

WorkbenchPopover::Placement WorkbenchPopover::place(const QRect& anchor, const QSize& size, const QRect& area)
{
    Placement p;
    const int centre = anchor.left() + anchor.width() / 2;
    int x = centre - size.width() / 2;
    // The inner max keeps the bounds in order for a popup wider than the area, where the left edge
    // wins. In an area from 0 to 1000, a popup 200 wide for an anchor centred at 970 moves from
    // 870 to 800, and arrowX becomes 170.
    x = std::clamp(x, area.left(), std::max(area.left(), area.left() + area.width() - size.width()));
    // Edges are built from top plus height because QRect::bottom() is one pixel short of the true
    // edge.
    const int roomBelow = area.top() + area.height() - (anchor.top() + anchor.height());
    const int roomAbove = anchor.top() - area.top();
    int y;
    if (size.height() <= roomBelow) {
        y = anchor.top() + anchor.height();
    } else if (size.height() <= roomAbove) {
        y = anchor.top() - size.height();
        p.above = true;
    } else {
        // Fits on neither side: the side with more room, pushed inside the area.
        p.above = roomAbove > roomBelow;
        y = p.above ? anchor.top() - size.height() : anchor.top() + anchor.height();
        y = std::clamp(y, area.top(), std::max(area.top(), area.top() + area.height() - size.height()));
    }
    p.frame = QRect(QPoint(x, y), size);
    p.arrowX = centre - x;
    return p;
}

QRect WorkbenchPopover::availableArea(const QWidget* anchor)
{
    const QPoint centre = anchor->mapToGlobal(anchor->rect().center());
    QScreen* screen = QGuiApplication::screenAt(centre);
    if (!screen)
        screen = anchor->screen();
    return screen ? screen->availableGeometry() : QRect();
}

void WorkbenchPopover::popUpMenu(QMenu* menu, QWidget* anchor)
{
    const QRect onScreen(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QRect area = availableArea(anchor);
    const QSize size = menu->sizeHint();
    menu->popup(area.isEmpty() ? onScreen.bottomLeft() : place(onScreen, size, area).frame.topLeft());
}

WorkbenchPopover::WorkbenchPopover(QWidget* anchor, std::function<void()> onHide)
    : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      anchor_(anchor),
      onHide_(std::move(onHide))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // Ties the window to its content's size hint: content that changes while the popover is open
    // resizes it, and resizeEvent() renews the mask. The position is computed only in popUp().
    layout->setSizeConstraint(QLayout::SetFixedSize);
    contents_ = new QWidget(this);
    auto* inner = new QVBoxLayout(contents_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    layout->addWidget(contents_);
    // Reserves the arrow's room from the start, so the first adjustSize() in popUp() already
    // measures the full height.
    setArrowSide(false);
}

void WorkbenchPopover::setArrowSide(bool above)
{
    placement_.above = above;
    // The arrow sits on the edge that faces the anchor: the top below it, the bottom above it.
    layout()->setContentsMargins(1, above ? 1 : arrowHeight + 1, 1, above ? arrowHeight + 1 : 1);
}

void WorkbenchPopover::popUp()
{
    adjustSize();
    // Without an anchor no move is made and placement_ keeps the values it had.
    if (anchor_) {
        const QRect onScreen(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
        const QRect area = availableArea(anchor_);
        placement_ = area.isEmpty() ? Placement{QRect(onScreen.bottomLeft(), size()), false, onScreen.width() / 2}
                                    : place(onScreen, size(), area);
        setArrowSide(placement_.above);
        // The height does not depend on the arrow's side, so the place stays valid.
        adjustSize();
        move(placement_.frame.topLeft());
    }
    // Called even though resizeEvent() does the same: a new side or arrow position can leave the
    // size unchanged, and then no resize event would renew the mask.
    updateShape();
    update();
    show();
}

QPainterPath WorkbenchPopover::outline() const
{
    const bool above = placement_.above;
    // The half-pixel inset puts the centre of the 1-wide border pen in the middle of a pixel row,
    // so the border stays sharp and inside the window.
    const QRectF body = QRectF(rect()).adjusted(0.5, above ? 0.5 : arrowHeight + 0.5, -0.5,
                                                above ? -arrowHeight - 0.5 : -0.5);
    QPainterPath path;
    path.addRoundedRect(body, radius, radius);
    QPainterPath arrow;
    // Keeps the arrow's base clear of the rounded corners: in a popover 200 wide the tip stays
    // between 18 and 182, even if the anchor's centre lies at 190.
    const double x = std::clamp<double>(placement_.arrowX, radius + arrowHeight, width() - radius - arrowHeight);
    // The base reaches one pixel into the card so that the two shapes overlap and united() leaves
    // no border line between them.
    const double base = above ? body.bottom() - 1 : body.top() + 1;
    const double tip = above ? height() - 0.5 : 0.5;
    arrow.moveTo(x - arrowHeight, base);
    arrow.lineTo(x, tip);
    arrow.lineTo(x + arrowHeight, base);
    arrow.closeSubpath();
    return path.united(arrow);
}

void WorkbenchPopover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = outline();
    painter.fillPath(path, WorkbenchTheme::cardBackground(palette()));
    painter.setPen(QPen(WorkbenchTheme::cardBorder(palette()), 1));
    painter.drawPath(path);
}

// Without a compositing manager an X server shows the transparent corners black: the window is
// shaped to its outline, which a compositor honours as well.
void WorkbenchPopover::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    updateShape();
}

void WorkbenchPopover::updateShape()
{
    QPainterPath grown = outline();
    // Half a pixel outwards keeps the anti-aliased border inside the shape.
    QPainterPathStroker stroker;
    stroker.setWidth(2);
    grown = grown.united(stroker.createStroke(grown));
    setMask(QRegion(grown.toFillPolygon().toPolygon(), Qt::WindingFill));
}

void WorkbenchPopover::mousePressEvent(QMouseEvent* event)
{
    // A popup also receives presses outside its own rectangle. The attribute must be set before
    // the base handler runs, since that closes the popup; presses outside both popover and anchor
    // keep the default replay behaviour.
    if (!rect().contains(event->position().toPoint()) && anchor_) {
        const QPoint onAnchor = anchor_->mapFromGlobal(event->globalPosition().toPoint());
        if (anchor_->rect().contains(onAnchor))
            setAttribute(Qt::WA_NoMouseReplay);
    }
    QFrame::mousePressEvent(event);
}

void WorkbenchPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    // The callback is taken out of the member before it runs, so a further hide finds it empty,
    // and the local copy stays alive for the whole call.
    if (auto hide = std::exchange(onHide_, nullptr))
        hide();
}
