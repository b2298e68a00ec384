#pragma once

#include <QFrame>
#include <QPointer>
#include <QRect>

#include <functional>

class QMenu;
class QPainterPath;

// A popover of the kit: a rounded card with an arrow pointing at the control that opened it, shown
// as a Qt::Popup window so that Escape and a click outside close it. A click on the anchor that
// closes it is not replayed, so the anchor's own toggle decides whether it opens again.
//
// `popUp()` sizes the popover to its content and places it inside the available geometry of the
// anchor's screen: below the anchor when it fits there, above it otherwise, shifted sideways to stay
// inside, with the arrow (on the edge that faces the anchor) still at the anchor's centre. Content goes
// into `contents()`, whose margins leave room for the arrow on either edge. Main thread only.
class WorkbenchPopover : public QFrame {
public:
    static constexpr int arrowHeight = 8;
    static constexpr int radius = 10;

    // Where a popup of `size` goes for an anchor rectangle, both in global logical pixels, inside
    // `area` (a screen's available geometry). `arrowX` is the anchor's centre in the popup's own x
    // coordinates (not clamped); `above` tells which side was taken. A popup larger than the area
    // keeps its top-left corner inside it.
    struct Placement {
        QRect frame;
        bool above = false;
        int arrowX = 0;
        bool operator==(const Placement&) const = default;
    };
    static Placement place(const QRect& anchor, const QSize& size, const QRect& area);
    // The available geometry of the screen under the anchor's centre (the anchor's own screen when
    // none is found there).
    static QRect availableArea(const QWidget* anchor);
    // Opens MENU for ANCHOR by the same rule (below, else above, shifted sideways), without an arrow.
    static void popUpMenu(QMenu* menu, QWidget* anchor);

    // ONHIDE runs once, when the popover hides for any reason. The popover deletes itself on close.
    WorkbenchPopover(QWidget* anchor, std::function<void()> onHide);

    QWidget* contents() const { return contents_; }
    const Placement& placement() const { return placement_; }
    void popUp();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPainterPath outline() const;
    void updateShape();
    void setArrowSide(bool above);

    QPointer<QWidget> anchor_;
    std::function<void()> onHide_;
    QWidget* contents_ = nullptr;
    Placement placement_;
};
