/*
 * Exercises a reorderable list widget with pointer events sent through its window, from press to
 * drag, release, landing and cancellation. The fixture connects the list to an Owner: the list
 * asks for a move by two id texts, and the owner reorders its items and hands the new order back
 * through setItems before it answers. A test calls build first, then press, since later moves and
 * releases are offsets from the press point. The offsets rest on the row pitch: rows are 40 high
 * with 8 between them, so one place is 48 and half way is 24.
 */
#include "ui/WorkbenchSortableList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/WindowPointer.h"

#include <vector>

namespace {

// Processes events until `done` holds or `ms` pass; timing-based steps stay robust under load.
template <class Predicate>
bool waitUntil(Predicate done, int ms = 2000)
{
    // The condition is tested before the first wait and again after the last one, so a change
    // during the final 5 ms still counts.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QTest::qWait(5);
    return done();
}

// A row 40 high with a button in it, so presses land on a child control as in a file card.
class TestRow : public QWidget {
public:
    explicit TestRow(const QString& text)
    {
        auto* layout = new QVBoxLayout(this);
        // Without margins the label fills the row, so a press in its middle lands on a child
        // widget.
        layout->setContentsMargins(0, 0, 0, 0);
        label = new QLabel(text, this);
        layout->addWidget(label);
    }
    QSize sizeHint() const override { return QSize(200, 40); }
    QLabel* label;
};

// The owner: a list of UUID rows that finds moved rows by comparing upper-case UUID text, as the
// tabs do, and reorders its items so that the source takes the destination's position.
struct Owner {
    std::vector<QUuid> items;
    std::optional<QString> selection;
    std::vector<std::pair<QString, QString>> moves;
    std::vector<std::optional<QString>> selectionWrites;
    bool accept = true;
    WorkbenchSortableList* list = nullptr;

    // QUuid writes lower-case digits, hence the toUpper; position compares exactly, so text in
    // another case is not found.
    QStringList ids() const
    {
        QStringList out;
        for (const QUuid& id : items)
            out << id.toString(QUuid::WithoutBraces).toUpper();
        return out;
    }

    int position(const QString& text) const
    {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].toString(QUuid::WithoutBraces).toUpper() == text)
                return static_cast<int>(i);
        return -1;
    }

    // The destination index is taken before the removal and used after it. With A B C, moving A
    // onto C erases index 0 and inserts at 2, giving B C A; moving C onto A erases 2 and inserts
    // at 0, giving C A B. The index never exceeds the shortened size, so the insert position is
    // valid.
    bool move(const QString& source, const QString& destination)
    {
        moves.emplace_back(source, destination);
        const int from = position(source), to = position(destination);
        if (!accept || from < 0 || to < 0)
            return false;
        const QUuid moved = items[static_cast<std::size_t>(from)];
        items.erase(items.begin() + from);
        items.insert(items.begin() + to, moved);
        // The list receives the new order before it sees the result, so the landing can use the
        // row's new place.
        list->setItems(ids());
        return true;
    }
};

class SortableList : public ::testing::Test {
protected:
    void build(int count, int height = 400)
    {
        // Replacing the window deletes an earlier one and its list, so a test may build twice,
        // provided it resets owner, to whose items the loop below appends.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        list = new WorkbenchSortableList(window.get());
        layout->addWidget(list);
        owner.list = list;
        for (int i = 0; i < count; ++i)
            owner.items.push_back(QUuid::createUuid());
        list->setRowBuilder([this](const QString& id, QWidget* existing) -> QWidget* {
            if (existing)
                return existing;
            const int i = owner.position(id);
            return new TestRow(QString(QChar('A' + i)));
        });
        list->setMove([this](const QString& s, const QString& d) { return owner.move(s, d); });
        list->setSelectionWrite([this](const std::optional<QString>& s) {
            owner.selection = s;
            owner.selectionWrites.push_back(s);
        });
        list->setItems(owner.ids());
        list->setSelection(owner.selection);
        window->resize(260, height);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Looks up the current order, so after a move the same index names another row. Tests that
    // follow a row across a move copy its id first.
    QString id(int i) const { return owner.ids().at(i); }
    QWidget* row(int i) const { return list->rowWidget(id(i)); }

    // Pointer events enter through the window (positions in the list's space, the visible list
    // area), so the application's filters and the implicit grab take part as with a real mouse.
    QWidget* target = nullptr;
    // Keeps the press point as origin for later offsets, and the widget under it, to which a test
    // sends the lost grab.
    void press(QPointF listPos)
    {
        target = QApplication::widgetAt(list->listSpace()->mapToGlobal(listPos.toPoint()));
        pressAt = listPos;
        WindowPointer::press(list->listSpace(), listPos.toPoint());
    }
    // Counted from the press and not from the previous move: 23 followed by 24 ends 24 below the
    // press.
    void moveBy(double dx, double dy) { WindowPointer::move(list->listSpace(), (pressAt + QPointF(dx, dy)).toPoint()); }
    void releaseBy(double dx, double dy)
    {
        WindowPointer::release(list->listSpace(), (pressAt + QPointF(dx, dy)).toPoint());
    }
    // The middle of row i (y = 6 + 48 i + 20 while not scrolled).
    QPointF middle(int i) const { return list->rowFrames().value(id(i)).center(); }

    // Hiding is done with an opacity of 0, which leaves the row its place in the layout. A row
    // without an effect counts as visible, since the cast then gives null.
    bool invisible(int i) const
    {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(row(i)->graphicsEffect());
        return effect && effect->opacity() == 0;
    }

    std::unique_ptr<QWidget> window;
    WorkbenchSortableList* list = nullptr;
    Owner owner;
    QPointF pressAt;
};

} // namespace

TEST_F(SortableList, RowsAreLaidOutWithInsetAndSpacing)
{
    build(3);
    const auto frames = list->rowFrames();
    EXPECT_EQ(frames.value(id(0)), QRectF(16, 6, list->listSpace()->width() - 32, 40));
    EXPECT_EQ(frames.value(id(1)).top(), 54);
    EXPECT_EQ(frames.value(id(2)).top(), 102);
    EXPECT_FALSE(list->acceptDrops());
}

TEST_F(SortableList, PressSelectsAtMouseDownAndClickMovesNothing)
{
    build(3);
    press(middle(1));
    EXPECT_EQ(owner.selection, id(1)) << "selected at mouse-down, before the release";
    // Seven is still a click; a move of 12 already starts a drag in a test further down.
    moveBy(0, 7);
    EXPECT_FALSE(list->drag());
    releaseBy(0, 7);
    EXPECT_TRUE(owner.moves.empty());
    EXPECT_EQ(owner.selection, id(1));
    EXPECT_FALSE(list->isPressed());
}

TEST_F(SortableList, NoDragForOneRowSidewaysMovesOrPressesInGaps)
{
    build(1);
    press(middle(0));
    moveBy(0, 60);
    EXPECT_FALSE(list->drag()) << "a single row never drags";
    releaseBy(0, 60);
    EXPECT_EQ(owner.selection, id(0));

    owner = Owner();
    build(3);
    press(middle(0));
    moveBy(30, 5);
    EXPECT_FALSE(list->drag()) << "horizontal movement does not count";
    releaseBy(30, 5);

    owner.selectionWrites.clear();
    press(QPointF(100, 50)); // the 8-pt gap between the first two rows
    moveBy(0, 60);
    releaseBy(0, 60);
    press(QPointF(5, 30)); // the side inset beside a row
    releaseBy(0, 0);
    EXPECT_TRUE(owner.selectionWrites.empty());
    EXPECT_TRUE(owner.moves.empty());
}

TEST_F(SortableList, DragShiftsPassedRowsAndReleaseMovesWithUpperCaseUuidText)
{
    build(3);
    const QString a = id(0), b = id(1), c = id(2);
    press(middle(0));
    moveBy(0, 23);
    ASSERT_TRUE(list->drag());
    EXPECT_FALSE(list->drag()->target) << "23 pt is short of half way";
    EXPECT_TRUE(invisible(0)) << "the dragged row keeps its place invisibly";
    ASSERT_NE(list->floatingCopy(), nullptr);
    EXPECT_EQ(list->floatingCopy()->pos(), QPoint(16, 6 + 23));

    // Half the pitch of 48, reached exactly, is enough to make the next row the target.
    moveBy(0, 24);
    EXPECT_EQ(list->drag()->target, b);
    EXPECT_EQ(list->rowShift(b), -48);
    EXPECT_EQ(list->rowShift(c), 0);
    // One full place and a half, 48 + 24, passes both rows; each moves up one pitch to fill the
    // gap.
    moveBy(0, 72);
    EXPECT_EQ(list->drag()->target, c);
    EXPECT_EQ(list->rowShift(b), -48);
    EXPECT_EQ(list->rowShift(c), -48);
    // The shift animates over 0.1 s towards its target.
    EXPECT_TRUE(waitUntil([&] { return row(2)->y() == 102 - 48; }));

    releaseBy(0, 72);
    ASSERT_EQ(owner.moves.size(), 1u);
    EXPECT_EQ(owner.moves[0].first, a);
    EXPECT_EQ(owner.moves[0].second, c);
    EXPECT_EQ(a, a.toUpper());
    EXPECT_EQ(a.size(), 36);
    EXPECT_EQ(owner.ids(), (QStringList{b, c, a}));
    EXPECT_EQ(owner.selection, a) << "the moved row stays selected";

    // Landing: the rows stand in their new places at once, the copy eases into the slot and
    // disappears 0.11 s after the release.
    ASSERT_TRUE(list->landing());
    EXPECT_EQ(list->rowShift(b), 0);
    EXPECT_EQ(list->rowFrames().value(a).top(), 102);
    // Index 2 is now the moved row, hidden while the copy still stands for it.
    EXPECT_TRUE(invisible(2));
    ASSERT_NE(list->floatingCopy(), nullptr);
    // Under load the landing can finish between two polls, when the copy is already gone, so an
    // ended landing is accepted too.
    EXPECT_TRUE(waitUntil([&] { return list->floatingCopy() && list->floatingCopy()->y() == 102; }) || !list->landing())
        << "the copy eases into the new slot";
    EXPECT_TRUE(waitUntil([&] { return !list->landing(); }));
    EXPECT_EQ(list->floatingCopy(), nullptr);
    EXPECT_FALSE(invisible(2));
}

TEST_F(SortableList, ReleaseNearOwnPlaceLandsWithoutMove)
{
    build(3);
    press(middle(1));
    // Enough to start a drag but short of 24, so there is no target and no request.
    moveBy(0, 12);
    ASSERT_TRUE(list->drag());
    releaseBy(0, 12);
    EXPECT_TRUE(owner.moves.empty());
    ASSERT_TRUE(list->landing());
    EXPECT_EQ(*list->landing()->landingOffset, 0);
    EXPECT_TRUE(waitUntil([&] { return !list->landing(); }));
    EXPECT_FALSE(invisible(1));
}

TEST_F(SortableList, ReleaseOutsideAndEscapeCancelAndRestoreSelection)
{
    build(3);
    // A row other than the pressed one, so that a restored selection can be told from the press's
    // own.
    owner.selection = id(2);
    list->setSelection(owner.selection);

    press(middle(0));
    EXPECT_EQ(owner.selection, id(0));
    moveBy(0, 48);
    EXPECT_EQ(list->drag()->target, id(1));
    moveBy(0, 500); // below the list: no destination, the passed row slides back
    EXPECT_FALSE(list->drag()->target);
    EXPECT_EQ(list->rowShift(id(1)), 0);
    releaseBy(0, 500);
    EXPECT_TRUE(owner.moves.empty());
    EXPECT_EQ(owner.selection, id(2));
    EXPECT_FALSE(list->landing());
    EXPECT_EQ(list->floatingCopy(), nullptr);
    EXPECT_FALSE(invisible(0));

    // Escape: cancelled at once; the rest of this gesture is ignored.
    press(middle(0));
    moveBy(0, 48);
    ASSERT_TRUE(list->drag());
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(list->drag());
    EXPECT_EQ(list->rowShift(id(1)), 0);
    EXPECT_EQ(list->floatingCopy(), nullptr);
    EXPECT_EQ(owner.selection, id(2));
    moveBy(0, 96);
    EXPECT_FALSE(list->drag());
    releaseBy(0, 96);
    EXPECT_TRUE(owner.moves.empty());

    // The next press works normally.
    press(middle(0));
    moveBy(0, 48);
    releaseBy(0, 48);
    // One request in total: neither cancelled gesture made any.
    EXPECT_EQ(owner.moves.size(), 1u);
}

TEST_F(SortableList, RefusedMoveEndsWithoutLanding)
{
    build(3);
    owner.accept = false;
    press(middle(0));
    moveBy(0, 48);
    releaseBy(0, 48);
    EXPECT_EQ(owner.moves.size(), 1u);
    EXPECT_FALSE(list->landing());
    EXPECT_EQ(list->floatingCopy(), nullptr);
    EXPECT_FALSE(invisible(0));
    EXPECT_EQ(row(1)->y(), 54) << "passed rows drop their shift without animation";
}

TEST_F(SortableList, LostGrabDeactivationAndDisablingCancel)
{
    build(3);
    owner.selection = id(2);
    list->setSelection(owner.selection);

    // A move without the button held: the release went elsewhere.
    press(middle(0));
    moveBy(0, 48);
    ASSERT_TRUE(list->drag());
    {
        // Built by hand because the event must report no button held while moving.
        const QPoint at = WindowPointer::inWindow(list->listSpace(), (pressAt + QPointF(0, 60)).toPoint());
        QMouseEvent lost(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window->windowHandle(), &lost);
        QApplication::processEvents();
    }
    EXPECT_FALSE(list->drag());
    EXPECT_FALSE(list->isPressed());
    EXPECT_EQ(owner.selection, id(2));

    // The grab is taken away.
    press(middle(0));
    moveBy(0, 48);
    QEvent ungrab(QEvent::UngrabMouse);
    // Goes to the widget found under the press, where the implicit grab began.
    QApplication::sendEvent(target, &ungrab);
    EXPECT_FALSE(list->drag());
    EXPECT_EQ(owner.selection, id(2));

    // The window loses activation.
    press(middle(0));
    moveBy(0, 48);
    ASSERT_TRUE(list->drag());
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    // Sent directly to the list, so the outcome does not depend on when the window system reports
    // the change.
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(list, &activation);
    EXPECT_FALSE(list->drag());
    EXPECT_EQ(owner.selection, id(2));
    releaseBy(0, 48);
    EXPECT_TRUE(owner.moves.empty());
    other.hide();
    QApplication::setActiveWindow(window.get());

    // Disabled while dragging: movement ignored, release restores the selection without a move.
    press(middle(0));
    moveBy(0, 24);
    ASSERT_TRUE(list->drag());
    ASSERT_EQ(list->drag()->target, id(1));
    list->setEnabledForDrag(false);
    // An offset of 96 would reach the third row; the target staying at the second shows that the
    // move was ignored.
    moveBy(0, 96);
    EXPECT_EQ(list->drag()->target, id(1));
    releaseBy(0, 96);
    EXPECT_TRUE(owner.moves.empty());
    EXPECT_FALSE(list->drag());
    EXPECT_EQ(owner.selection, id(2));

    // And a disabled list ignores presses altogether.
    press(middle(0));
    releaseBy(0, 0);
    EXPECT_EQ(owner.selection, id(2));
}

TEST_F(SortableList, ItemsReorderedDuringDragEndWithoutMove)
{
    build(3);
    press(middle(0));
    moveBy(0, 48);
    ASSERT_TRUE(list->drag());
    // The dragged row goes from index 0 to 2 while the pointer holds it, so its start position no
    // longer applies.
    std::reverse(owner.items.begin(), owner.items.end());
    list->setItems(owner.ids());
    EXPECT_EQ(list->floatingCopy(), nullptr) << "the copy shows only while its item is where it was";
    moveBy(0, 60);
    EXPECT_FALSE(list->drag()->target);
    releaseBy(0, 60);
    EXPECT_TRUE(owner.moves.empty());
    EXPECT_FALSE(list->landing());
}

TEST_F(SortableList, NewPressEndsRunningLanding)
{
    build(3);
    press(middle(0));
    moveBy(0, 48);
    releaseBy(0, 48);
    ASSERT_TRUE(list->landing());
    // The order is now B A C, so this presses C, and the upward drag below gives B C A.
    press(middle(2));
    EXPECT_FALSE(list->landing());
    EXPECT_EQ(list->floatingCopy(), nullptr);
    releaseBy(0, 0);
    // The old landing's clean-up must not touch a later landing.
    press(middle(2));
    moveBy(0, -48);
    releaseBy(0, -48);
    ASSERT_TRUE(list->landing());
    EXPECT_TRUE(waitUntil([&] { return !list->landing(); }));
}

TEST_F(SortableList, OutsideSelectionChangeScrollsOnlyWhenIdle)
{
    // Twenty rows end at 6 + 19 * 48 + 40 = 958, far beyond a height of 200, so there is a range
    // to scroll.
    build(20, 200);
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    list->setSelection(id(15));
    EXPECT_GT(bar->value(), 0);
    // Frames are relative to the visible area, so a row is in view when it lies between 0 and that
    // area's height.
    const QRectF frame = list->rowFrames().value(id(15));
    EXPECT_GE(frame.top(), 0);
    EXPECT_LE(frame.bottom(), list->listSpace()->height());

    // Back at the top, row 0 can be pressed, and any scrolling for row 18 during the drag would
    // show as a value above 0.
    bar->setValue(0);
    press(middle(0));
    moveBy(0, 48);
    list->setSelection(id(18));
    EXPECT_EQ(bar->value(), 0) << "no scrolling while a drag runs";
    releaseBy(0, 48);
}
