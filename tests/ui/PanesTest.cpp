/*
 * Checks how panes share a width, first as pure functions and then in live widgets. threePane and
 * twoPane turn a total width, a remembered width and a drag offset into pane widths; the commit
 * functions turn the end of a drag into the value to store, and rememberedWidth reads it back. The
 * widget tests send mouse events to the divider strips and look at both the panes and a temporary
 * settings file. Containers sharing one WorkbenchDefaults must agree after a release, whichever of
 * them was dragged.
 */
#include "ui/WorkbenchPaneGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

using namespace WorkbenchPaneGeometry;

namespace {

struct ThreeCase {
    double width;
    double savedLeading;
    double savedTrailing;
    double leadingOffset;
    double trailingOffset;
    double leadingPane;
    double centerPane;
    double trailingPane;
};

// gtest finds this overload through the argument's type and uses it to name the row when a test
// fails, so it has to stay in the same namespace as ThreeCase.
void PrintTo(const ThreeCase& c, std::ostream* os)
{
    *os << "W" << c.width << " saved " << c.savedLeading << "/" << c.savedTrailing << " drag " << c.leadingOffset
        << "/" << c.trailingOffset;
}

class ThreePaneRows : public ::testing::TestWithParam<ThreeCase> {};

TEST_P(ThreePaneRows, WidthsFollowTheMinimumsAndRememberedWidths)
{
    const ThreeCase c = GetParam();
    const ThreePane p = threePane(c.width, c.savedLeading, c.savedTrailing, c.leadingOffset, c.trailingOffset);
    EXPECT_NEAR(p.leadingPane, c.leadingPane, 1e-9);
    EXPECT_NEAR(p.centerPane, c.centerPane, 1e-9);
    EXPECT_NEAR(p.trailingPane, c.trailingPane, 1e-9);
    // Panes are floored at 0 in a very narrow window, and the strips alone may then exceed the
    // width. The sum holds only while all three are visible: 358 + 822 + 282 + 2 * 9 = 1480.
    if (p.leadingPane > 0 && p.centerPane > 0 && p.trailingPane > 0) {
        EXPECT_NEAR(p.leadingPane + p.centerPane + p.trailingPane + 2 * dividerWidth, c.width, 1e-9);
    }
}

// Stored widths count from a 1 pt line, while each pane loses 4 on every side that touches a
// strip. At 1480 the total is 1478, split into 362, 830 and 286, which shows as 358, 822 and 282.
// At 1000 the total is 998: the centre keeps 390 and the right 286, so the left drops to 322 and
// shows 318.
INSTANTIATE_TEST_SUITE_P(
    Table, ThreePaneRows,
    ::testing::Values(
        // Nothing stored: the built-in widths while they fit.
        ThreeCase{1480, 0, 0, 0, 0, 358, 822, 282}, ThreeCase{2000, 0, 0, 0, 0, 358, 1342, 282},
        ThreeCase{1200, 0, 0, 0, 0, 358, 542, 282},
        // The left pane gives way first, then both shrink to their minimums.
        ThreeCase{1000, 0, 0, 0, 0, 318, 382, 282}, ThreeCase{860, 0, 0, 0, 0, 230.234, 382, 229.766},
        // No room at all: the strips keep their 9 pt, the panes are 0.
        ThreeCase{2, 0, 0, 0, 0, 0, 0, 0}, ThreeCase{0, 500, 300, 20, 20, 0, 0, 0},
        // Stored values of 0 or less mean the built-in widths.
        ThreeCase{1480, -50, -50, 0, 0, 358, 822, 282}, ThreeCase{1480, 0, -1, 0, 0, 358, 822, 282},
        // A remembered width that no longer fits is shown clamped.
        ThreeCase{860, 500, 0, 0, 0, 230.234, 382, 229.766}, ThreeCase{860, 500, 0, -150, 0, 230.234, 382, 229.766},
        // Both drags, live.
        ThreeCase{1480, 0, 0, 0, -40, 358, 782, 322}, ThreeCase{1480, 500, 0, 0, 0, 496, 684, 282},
        ThreeCase{1480, 0, 0, 100, 0, 458, 722, 282}));

TEST(ThreePaneCommit, StoresTheWidthShownWhenTheDragEnds)
{
    // Right divider 40 pt to the left from the defaults at 1480: the right pane is 326 wide.
    ThreePane p = threePane(1480, 0, 0, 0, -40);
    // A negative offset moves the divider left, which widens the right pane: 286 + 40 = 326. The
    // left pane takes the offset with its own sign, so 362 + 138 = 500 below.
    EXPECT_DOUBLE_EQ(p.trailing, 326);
    EXPECT_EQ(commitTrailing(threePane(1480, 0, 0), -40), 326);

    // A remembered 500 at 860 wide, dragged 150 to the left: still clamped, the clamp is stored.
    p = threePane(860, 500, 0, -150, 0);
    ASSERT_TRUE(commitLeading(p, -150));
    // 500 - 150 would be 350, but beside a centre of 390 and a right pane of 233.766 only 858 -
    // 390 - 233.766 = 234.234 is left. Storing what was shown keeps the next drag from starting at
    // a width nobody saw.
    EXPECT_NEAR(*commitLeading(p, -150), 234.234, 1e-9);

    EXPECT_EQ(commitLeading(threePane(1480, 0, 0), 138), 500);
    // With two 1 pt lines, a width of 2 leaves nothing to share. There is no meaningful width
    // then, and nullopt keeps a stored one from being overwritten.
    EXPECT_EQ(commitLeading(threePane(2, 0, 0), 50), std::nullopt);
    EXPECT_EQ(commitTrailing(threePane(1, 0, 0), 50), std::nullopt);
}

// The cap on the right pane is what remains after the two other minimums: 858 - 390 - 234.234 =
// 233.766. That is below the built-in 286, so the cap applies and the left pane ends exactly on
// its minimum. In a wide window the side minimums stop growing, at 290 and 260.
TEST(ThreePaneGeometry, MinimumFormulas)
{
    const ThreePane p = threePane(860, 0, 0);
    EXPECT_DOUBLE_EQ(p.total, 858);
    EXPECT_DOUBLE_EQ(p.centerMinimum, 390);
    EXPECT_NEAR(p.leadingMinimum, 234.234, 1e-9);
    EXPECT_NEAR(p.trailingMinimum, 165.594, 1e-9);
    EXPECT_NEAR(p.trailingCap, 233.766, 1e-9);
    EXPECT_NEAR(p.leading, 234.234, 1e-9);
    EXPECT_NEAR(p.trailing, 233.766, 1e-9);

    const ThreePane wide = threePane(3000, 0, 0);
    EXPECT_DOUBLE_EQ(wide.centerMinimum, 390);
    EXPECT_DOUBLE_EQ(wide.leadingMinimum, 290);
    EXPECT_DOUBLE_EQ(wide.trailingMinimum, 260);
}

struct TwoCase {
    double width;
    TwoPaneOptions options;
    // The leading width, or the trailing one when options.narrowTrailing is set. 0 or less means
    // nothing is remembered.
    double remembered;
    double offset;
    double leadingPane;
    double trailingPane;
};

void PrintTo(const TwoCase& c, std::ostream* os)
{
    *os << "W" << c.width << (c.options.narrowTrailing ? " narrow" : "") << " min " << c.options.minimumLeading << "/"
        << c.options.minimumTrailing << " saved " << c.remembered << " drag " << c.offset;
}

class TwoPaneRows : public ::testing::TestWithParam<TwoCase> {};

TEST_P(TwoPaneRows, WidthsFollowTheBounds)
{
    const TwoCase c = GetParam();
    const TwoPane p = twoPane(c.width, c.options, c.remembered, c.offset);
    EXPECT_DOUBLE_EQ(p.leadingPane, c.leadingPane);
    EXPECT_DOUBLE_EQ(p.trailingPane, c.trailingPane);
}

// The first value selects which side is remembered; the others are the minimum leading and
// trailing widths. labelTab and mergeTab differ only in the trailing minimum, which moves the
// upper bound at 1000 from 589 to 639.
const TwoPaneOptions labelTab{false, 290, 410};
const TwoPaneOptions mergeTab{false, 290, 360};
const TwoPaneOptions narrow{true, 290, 410};

// One 1 pt line here, and 4 off each pane for the strip. At 1200 the leading 362 shows as 358 and
// the rest as 1200 - 362 - 1 - 4 = 833. At 600 the upper bound, 600 - 410 - 1 = 189, is under the
// minimum of 290; the minimum wins, giving 286 and 305. Narrow at 500 starts from 500 - 362 - 1 =
// 137, which replaces 290 as the lower bound and shows as 133.
INSTANTIATE_TEST_SUITE_P(
    Table, TwoPaneRows,
    ::testing::Values(TwoCase{1200, labelTab, 0, 0, 358, 833}, TwoCase{600, labelTab, 0, 0, 286, 305},
                      // The trailing minimum gives way to the leading minimum.
                      TwoCase{400, labelTab, 0, 0, 286, 105}, TwoCase{1200, labelTab, -50, 0, 358, 833},
                      TwoCase{1200, labelTab, 500, 0, 496, 695}, TwoCase{1200, labelTab, 500, 600, 785, 406},
                      TwoCase{1200, labelTab, 0, -200, 286, 905}, TwoCase{1200, mergeTab, 900, 0, 835, 356},
                      // Narrow trailing side: the leading pane takes the rest.
                      TwoCase{1200, narrow, 0, 0, 785, 406}, TwoCase{1200, narrow, 300, 0, 785, 406},
                      TwoCase{1200, narrow, 500, 0, 695, 496},
                      // A default leading width below the minimum lowers the lower bound.
                      TwoCase{500, narrow, 0, 0, 133, 358}, TwoCase{0, labelTab, 0, 0, 286, 0}));

TEST(TwoPaneGeometry, BoundsOfTheTabs)
{
    const TwoPane label = twoPane(1000, labelTab, 0);
    EXPECT_DOUBLE_EQ(label.lower, 290);
    EXPECT_DOUBLE_EQ(label.upper, 589);
    const TwoPane merge = twoPane(1000, mergeTab, 0);
    EXPECT_DOUBLE_EQ(merge.upper, 639);
    const TwoPane n = twoPane(1200, narrow, 0);
    // The default is kept unclamped, 1200 - 362 - 1 = 837, beside the 789 that is shown. Drags of
    // the narrow layout count from the 837.
    EXPECT_DOUBLE_EQ(n.defaultLeading, 837);
    EXPECT_DOUBLE_EQ(n.upper, 789);
    EXPECT_DOUBLE_EQ(n.leading, 789);
}

TEST(TwoPaneCommit, StoresTheClampedSideWidth)
{
    EXPECT_EQ(commitTwoPane(twoPane(1200, labelTab, 0), labelTab, 138), 500);
    EXPECT_EQ(commitTwoPane(twoPane(1200, labelTab, 0), labelTab, -1000), 290);
    // 362 + 5000 stops at the upper bound 1200 - 410 - 1 = 789, just as the drag to the left above
    // stops at 290.
    EXPECT_EQ(commitTwoPane(twoPane(1200, labelTab, 0), labelTab, 5000), 789);
    // The narrow side stores the trailing width: W - v - 1.
    EXPECT_EQ(commitTwoPane(twoPane(1200, narrow, 0), narrow, -337), 1200 - 500 - 1);
    EXPECT_EQ(commitTwoPane(twoPane(0, labelTab, 0), labelTab, 10), std::nullopt);
    EXPECT_EQ(commitTwoPane(twoPane(-5, labelTab, 0), labelTab, 10), std::nullopt);
}

// Settings can hold anything, so a value counts only if it reads as a finite decimal number;
// otherwise 0 stands for none. "1e999" overflows, and hex, full-width digits, lists and booleans
// are refused. A negative number passes through unchanged, because the geometry itself treats 0 or
// less as not stored.
TEST(RememberedWidth, UnreadableOrNonFiniteValuesCountAsNone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        QVariant stored;
        double expected;
    };
    const Case cases[] = {
        {QVariant(), 0},
        {QVariant(420.5), 420.5},
        {QVariant(300), 300},
        {QVariant(-50.0), -50},
        {QVariant(QStringLiteral("362.25")), 362.25},
        {QVariant(QStringLiteral("1e3")), 1000},
        {QVariant(nan), 0},
        {QVariant(inf), 0},
        {QVariant(-inf), 0},
        {QVariant(QStringLiteral("nan")), 0},
        {QVariant(QStringLiteral("inf")), 0},
        {QVariant(QStringLiteral("1e999")), 0},
        {QVariant(QStringLiteral("0x100")), 0},
        {QVariant(QStringLiteral("wide")), 0},
        {QVariant(QStringLiteral("")), 0},
        {QVariant(QStringLiteral("３６２")), 0},
        {QVariant(QStringList{QStringLiteral("362")}), 0},
        {QVariant(true), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rememberedWidth(c.stored), c.expected) << c.stored.toString().toStdString();
}

} // namespace

// The containers as widgets: real drags through the divider strips, widths stored on release only,
// and every container that reads a key following a write by another.

#include "ui/WorkbenchDefaults.h"
#include "ui/WorkbenchPaneDivider.h"
#include "ui/WorkbenchThreePane.h"
#include "ui/WorkbenchTwoPane.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>

namespace {

class PaneWidgets : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Member order matters: the path needs dir, and defaults points at settings. In reverse order
    // of destruction the settings are written out before the temporary directory is removed.
    QSettings settings{dir.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat};
    WorkbenchDefaults defaults{&settings};

    // The local point is the same in every event, so movement shows only in the global x. As in
    // real Qt events, a move names no button of its own and a release no longer lists the button
    // among those held. sendEvent delivers at once, so widths can be checked right after the call.
    static void send(QWidget* target, QEvent::Type type, double globalX, Qt::MouseButtons buttons)
    {
        const QPointF local(target->width() / 2.0, target->height() / 2.0);
        const QPointF global(globalX, 100);
        QMouseEvent event(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    static void press(QWidget* divider, double x) { send(divider, QEvent::MouseButtonPress, x, Qt::LeftButton); }
    static void move(QWidget* divider, double x) { send(divider, QEvent::MouseMove, x, Qt::LeftButton); }
    static void release(QWidget* divider, double x) { send(divider, QEvent::MouseButtonRelease, x, Qt::NoButton); }

    static std::vector<int> widths(std::initializer_list<QWidget*> widgets)
    {
        std::vector<int> out;
        for (QWidget* w : widgets)
            out.push_back(w->width());
        return out;
    }
};

TEST_F(PaneWidgets, ThreePaneDragStoresTheRightWidthOnlyOnRelease)
{
    auto* left = new QWidget;
    auto* center = new QWidget;
    auto* right = new QWidget;
    WorkbenchThreePane panes(left, center, right, &defaults);
    panes.resize(1480, 500);
    panes.show();
    EXPECT_EQ(widths({left, panes.leadingDivider(), center, panes.trailingDivider(), right}),
              (std::vector<int>{358, 9, 822, 9, 282}));
    EXPECT_EQ(right->height(), 500);
    EXPECT_EQ(panes.leadingDivider()->accessibleName(), u"调整左栏宽度");
    EXPECT_EQ(panes.trailingDivider()->accessibleName(), u"调整右栏宽度");

    // A second container on another tab follows the same keys.
    auto* otherLeft = new QWidget;
    // Both containers read their widths through the same defaults object, so the write at the
    // release must reach this one without a resize.
    WorkbenchThreePane other(otherLeft, new QWidget, new QWidget, &defaults);
    other.resize(1480, 500);

    press(panes.trailingDivider(), 1000);
    move(panes.trailingDivider(), 1000); // no horizontal movement: no drag yet
    EXPECT_EQ(right->width(), 282);
    move(panes.trailingDivider(), 980);
    move(panes.trailingDivider(), 960);
    EXPECT_EQ(right->width(), 322);
    EXPECT_EQ(center->width(), 782);
    // While the drag lasts, the new width lives only in the container being dragged. Storing it on
    // each move would make other containers follow a drag that may still be cancelled.
    EXPECT_FALSE(settings.contains(WorkbenchPaneGeometry::rightWidthKey));
    release(panes.trailingDivider(), 960);
    EXPECT_EQ(WorkbenchPaneGeometry::rememberedWidth(settings.value(WorkbenchPaneGeometry::rightWidthKey)), 326);
    EXPECT_EQ(right->width(), 322);
    EXPECT_EQ(other.geometry().trailingPane, 322);
    EXPECT_FALSE(settings.contains(WorkbenchPaneGeometry::leftWidthKey));
}

TEST_F(PaneWidgets, APressWithoutMovementOrACancelledDragStoresNothing)
{
    auto* left = new QWidget;
    WorkbenchThreePane panes(left, new QWidget, new QWidget, &defaults);
    panes.resize(1480, 400);
    panes.show();
    press(panes.leadingDivider(), 500);
    release(panes.leadingDivider(), 500);
    // move() still reports the left button as held, so it is the release before it that has to end
    // the drag, not the button state of this event.
    move(panes.leadingDivider(), 600); // no button held any more
    EXPECT_FALSE(settings.contains(WorkbenchPaneGeometry::leftWidthKey));

    press(panes.leadingDivider(), 500);
    move(panes.leadingDivider(), 560);
    EXPECT_EQ(left->width(), 418);
    // Hiding the divider in the middle of a drag cancels it: the pane goes from 362 + 60 - 4 = 418
    // back to 358 and the key stays unwritten.
    panes.leadingDivider()->hide();
    EXPECT_EQ(left->width(), 358);
    EXPECT_FALSE(settings.contains(WorkbenchPaneGeometry::leftWidthKey));
}

TEST_F(PaneWidgets, TheLabelTabsDividerMovesTheSplitTabsLeftPane)
{
    auto* labels = new QWidget;
    auto* preview = new QWidget;
    WorkbenchTwoPane twoPane({false, 290, 410}, labels, preview, &defaults);
    twoPane.resize(1200, 400);
    twoPane.show();
    EXPECT_EQ(widths({labels, twoPane.divider(), preview}), (std::vector<int>{358, 9, 833}));

    auto* splitLeft = new QWidget;
    auto* splitCenter = new QWidget;
    WorkbenchThreePane split(splitLeft, splitCenter, new QWidget, &defaults);
    split.resize(1480, 400);

    // The 138 pt drag gives 362 + 138 = 500. Both layouts read the same left key, so both left
    // panes show 496, and the split's centre is left with 1478 - 500 - 286 - 8 = 684.
    press(twoPane.divider(), 300);
    move(twoPane.divider(), 438);
    release(twoPane.divider(), 438);
    EXPECT_EQ(WorkbenchPaneGeometry::rememberedWidth(settings.value(WorkbenchPaneGeometry::leftWidthKey)), 500);
    EXPECT_EQ(labels->width(), 496);
    EXPECT_EQ(splitLeft->width(), 496);
    EXPECT_EQ(splitCenter->width(), 684);

    // Narrowed below what fits: shown clamped, stored value untouched.
    twoPane.resize(600, 400);
    EXPECT_EQ(labels->width(), 286);
    EXPECT_EQ(WorkbenchPaneGeometry::rememberedWidth(settings.value(WorkbenchPaneGeometry::leftWidthKey)), 500);
}

TEST_F(PaneWidgets, UnreadableStoredWidthsGiveTheBuiltInWidths)
{
    // Neither string reads as a width, so both sides fall back to the built-in 362 and 286, shown
    // as 358 and 282.
    settings.setValue(WorkbenchPaneGeometry::leftWidthKey, QStringLiteral("nan"));
    settings.setValue(WorkbenchPaneGeometry::rightWidthKey, QStringLiteral("wide"));
    settings.sync();
    auto* left = new QWidget;
    auto* right = new QWidget;
    WorkbenchThreePane panes(left, new QWidget, right, &defaults);
    panes.resize(1480, 400);
    panes.show();
    EXPECT_EQ(left->width(), 358);
    EXPECT_EQ(right->width(), 282);

    // The narrow-trailing two-pane layout remembers the trailing side under the right key.
    auto* rest = new QWidget;
    auto* side = new QWidget;
    WorkbenchTwoPane narrow({true, 290, 410}, rest, side, &defaults);
    narrow.resize(1200, 400);
    narrow.show();
    EXPECT_EQ(rest->width(), 785);
    EXPECT_EQ(side->width(), 406);
    // The trailing minimum holds the leading side at 789, but the drag counts from 837. A pointer
    // movement of 300 therefore moves the divider only 252, down to 537.
    press(narrow.divider(), 800);
    move(narrow.divider(), 500);
    release(narrow.divider(), 500);
    // v = 837 - 300 = 537, stored as the trailing width 1200 - 537 - 1; the three-pane layout on
    // the same key follows.
    EXPECT_EQ(WorkbenchPaneGeometry::rememberedWidth(settings.value(WorkbenchPaneGeometry::rightWidthKey)), 662);
    EXPECT_EQ(side->width(), 658);
    EXPECT_EQ(right->width(), 658);
}

} // namespace
