/*
 * Checks the geometry of dragging a row in a sorted list, without showing a widget. The helpers
 * turn a list of identifiers into row frames and into a drag as it stands at the press; the tests
 * feed these with a pointer and a translation to destination() and compare the target and its snap
 * offset. Another test sets the target by hand and checks how far the rows shift to open the gap.
 * The usual numbers rest on a pitch of 48, a row height of 40 plus rowSpacing.
 */
#include "ui/WorkbenchDragPlacement.h"

#include <gtest/gtest.h>

#include <optional>

using namespace WorkbenchDragPlacement;

namespace {

// Three (or four) rows 40 high, 8 apart, below a 6-pt inset: y = 6, 54, 102, 150.
QHash<RowID, QRectF> framesOf(const QStringList& items, double height = 40)
{
    QHash<RowID, QRectF> frames;
    for (int i = 0; i < items.size(); ++i)
        frames.insert(items[i], QRectF(16, 6 + i * (height + rowSpacing), 200, height));
    return frames;
}

// Takes the frame and the index map once, as at the press, so a test can later pass destination()
// other items or frames than the drag began with. The target stays unset.
SortDrag dragOf(const QStringList& items, const RowID& source, const QHash<RowID, QRectF>& frames)
{
    SortDrag drag;
    drag.source = source;
    drag.frame = frames.value(source);
    drag.indices = indexMap(items);
    return drag;
}

const QSizeF viewport(240, 400);

// The pointer sits in the middle of the pressed row, moved by dy.
QPointF pointer(const SortDrag& drag, double dy) { return drag.frame.center() + QPointF(0, dy); }

} // namespace

TEST(DragPlacement, IndexMapKeepsLastPositionOfRepeatedIdentifier)
{
    // The second A overwrites 0 with 2, so three entries give a map of two.
    const auto map = indexMap({"A", "B", "A"});
    EXPECT_EQ(map.value("A"), 2);
    EXPECT_EQ(map.value("B"), 1);
    EXPECT_EQ(map.size(), 2);
}

TEST(DragPlacement, DestinationFollowsHalfWayRuleWithTiesToFartherRow)
{
    struct Case {
        const char* name;
        RowID source;
        double dy;
        std::optional<Destination> expected;
    };
    const QStringList items{"A", "B", "C"};
    // The offset nearest to dy wins, and the row's own place counts as offset 0. For A at 23, home
    // is 23 away and B (48) is 25, so it stays; at 24 both are 24 away and B wins. At 72, B (48)
    // and C (96) are both 24 away and the farther one is taken.
    const Case cases[] = {
        {"A down 23: stays", "A", 23, std::nullopt},
        {"A down 24: half way to B, tie goes to B", "A", 24, Destination{"B", 48}},
        {"A down 72: B and C tie, C is farther", "A", 72, Destination{"C", 96}},
        {"A down 120: C", "A", 120, Destination{"C", 96}},
        {"C up 24: B", "C", -24, Destination{"B", -48}},
        {"C up 23: stays", "C", -23, std::nullopt},
        {"C up 72: A", "C", -72, Destination{"A", -96}},
        {"B up 30: A", "B", -30, Destination{"A", -48}},
        {"A up 50: nothing above", "A", -50, std::nullopt},
        {"zero translation", "B", 0, std::nullopt},
    };
    const auto frames = framesOf(items);
    for (const Case& c : cases) {
        const SortDrag drag = dragOf(items, c.source, frames);
        EXPECT_EQ(destination(drag, pointer(drag, c.dy), c.dy, viewport, items, frames), c.expected) << c.name;
    }
}

TEST(DragPlacement, NoDestinationOutsideViewportOrForStaleSource)
{
    const QStringList items{"A", "B", "C"};
    const auto frames = framesOf(items);
    // The drag remembers A at index 0; the stale cases below pass lists where A is at 1 or
    // missing.
    const SortDrag drag = dragOf(items, "A", frames);
    // Points on the maximum edges are outside, on the minimum edges inside.
    EXPECT_FALSE(destination(drag, {100, 400}, 48, viewport, items, frames));
    EXPECT_FALSE(destination(drag, {240, 60}, 48, viewport, items, frames));
    EXPECT_FALSE(destination(drag, {100, -1}, 48, viewport, items, frames));
    EXPECT_FALSE(destination(drag, {100, 1000}, 300, viewport, items, frames));
    // The point lies left of and above the rows, yet there is a target: the pointer is tested
    // against the viewport, while the translation picks the row.
    EXPECT_TRUE(destination(drag, {0, 0}, 48, viewport, items, frames));

    // The owner reordered the items under the drag: the source is no longer where it was.
    EXPECT_FALSE(destination(drag, pointer(drag, 48), 48, viewport, {"B", "A", "C"}, frames));
    EXPECT_FALSE(destination(drag, pointer(drag, 48), 48, viewport, {"B", "C"}, frames));
    // A candidate whose position now holds another item is skipped.
    EXPECT_EQ(destination(drag, pointer(drag, 96), 96, viewport, {"A", "X", "C"}, frames), (Destination{"C", 96}));
}

TEST(DragPlacement, RowsNotLaidOutAndRefusedPairsAreSkipped)
{
    const QStringList items{"A", "B", "C"};
    auto frames = framesOf(items);
    SortDrag drag = dragOf(items, "A", frames);

    auto withoutB = frames;
    withoutB.remove("B");
    // B would win at 40 pt; without it, staying (40) beats C (56).
    EXPECT_FALSE(destination(drag, pointer(drag, 40), 40, viewport, items, withoutB));
    // Staying is 90 away and C only 6.
    EXPECT_EQ(destination(drag, pointer(drag, 90), 90, viewport, items, withoutB), (Destination{"C", 96}));

    const CanMoveTogether notB = [](const RowID& dragged, const RowID& candidate) {
        EXPECT_EQ(dragged, "A");
        return candidate != "B";
    };
    EXPECT_FALSE(destination(drag, pointer(drag, 40), 40, viewport, items, frames, notB));
    // C is found beyond the refused B, so a refusal does not block the rows behind it.
    EXPECT_EQ(destination(drag, pointer(drag, 72), 72, viewport, items, frames, notB), (Destination{"C", 96}));
}

TEST(DragPlacement, SnapOffsetsAlignBottomEdgesDownAndTopEdgesUp)
{
    // A tall row dragged past short ones: offsets differ from the row pitch.
    const QStringList items{"A", "B", "C"};
    // B is 60 high between two rows of 20. Aligning the top edges on the way down would give 34 -
    // 6 = 28 instead of 68.
    QHash<RowID, QRectF> frames{{"A", QRectF(0, 6, 100, 20)}, {"B", QRectF(0, 34, 100, 60)}, {"C", QRectF(0, 102, 100, 20)}};
    SortDrag down = dragOf(items, "A", frames);
    // B's bottom (94) minus A's bottom (26).
    EXPECT_EQ(destination(down, {50, 80}, 68, viewport, items, frames), (Destination{"B", 68}));
    SortDrag up = dragOf(items, "C", frames);
    // B's top (34) minus C's top (102).
    EXPECT_EQ(destination(up, {50, 40}, -68, viewport, items, frames), (Destination{"B", -68}));
}

TEST(DragPlacement, VerticalOffsetsOpenGapAtTarget)
{
    const QStringList items{"A", "B", "C", "D"};
    const auto frames = framesOf(items);
    struct Case {
        RowID source;
        std::optional<RowID> target;
        double a, b, c, d;
    };
    // The rows passed over and the target move one pitch against the drag: B to D pulls C and D up
    // by 48, C to A pushes A and B down by 48. The source itself gets 0.
    const Case cases[] = {
        {"B", RowID("D"), 0, 0, -48, -48},
        {"C", RowID("A"), 48, 48, 0, 0},
        {"A", RowID("B"), 0, -48, 0, 0},
        {"A", std::nullopt, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SortDrag drag = dragOf(items, c.source, frames);
        drag.target = c.target;
        EXPECT_EQ(verticalOffset(&drag, "A"), c.a) << c.source.toStdString();
        EXPECT_EQ(verticalOffset(&drag, "B"), c.b) << c.source.toStdString();
        EXPECT_EQ(verticalOffset(&drag, "C"), c.c) << c.source.toStdString();
        EXPECT_EQ(verticalOffset(&drag, "D"), c.d) << c.source.toStdString();
    }
    EXPECT_EQ(verticalOffset(nullptr, "A"), 0);
    SortDrag drag = dragOf(items, "A", frames);
    drag.target = "D";
    EXPECT_EQ(verticalOffset(&drag, "unknown"), 0);
    // The shift is the dragged row's own height plus the spacing.
    drag.frame.setHeight(70);
    // 70 + 8 = 78; C's own height of 40 plays no part.
    EXPECT_EQ(verticalOffset(&drag, "C"), -78);
}

TEST(DragPlacement, TranslationNotifiesOnlyOnChange)
{
    SortTranslation t;
    // A new translation starts at 0, so setting 0 is no change.
    EXPECT_FALSE(t.setY(0));
    EXPECT_TRUE(t.setY(12.5));
    EXPECT_FALSE(t.setY(12.5));
    EXPECT_EQ(t.y(), 12.5);
}
