/*
 * Drives a file sidebar with real clicks, keys and drags, and checks what it asks of the tab that
 * owns the rows. SidebarTab plays that owner: the sidebar calls its select, delete and move
 * actions, these change rows and selection, and render() hands the whole state back through
 * setFields(). Its counters and the list of built rows show which calls were made. The tests at
 * the end need no window: they check fileNavigation() and moveWorkbenchRow() on plain rows.
 */
#include "ui/PDFFileSidebar.h"
#include "ui/PDFNumberSettingsFooter.h"
#include "ui/WorkbenchListHeader.h"
#include "ui/WorkbenchSortableList.h"
#include "ui/WorkbenchSupportLink.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/WindowPointer.h"

#include <list>

namespace {

struct Row {
    QUuid id;
    QString name;
};

QUuid uuid(int n)
{
    // The number is padded to twelve decimal digits, so uuid(3) ends in 000000000003. The letters
    // in the front part make upper and lower case differ, which a move case below depends on.
    return QUuid(QStringLiteral("abcdef00-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

QString text(int n)
{
    return UuidText::write(uuid(n));
}

// Counts the clicks that reach the empty view.
class EmptyView : public QLabel {
public:
    EmptyView() : QLabel(QStringLiteral("拖入 PDF 文件")) { setAlignment(Qt::AlignCenter); }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        ++presses;
        event->accept();
    }
};

// A tab as the sidebar sees it: its rows, selection and flags, re-rendered after every change.
class SidebarTab {
public:
    std::vector<Row> rows;
    std::optional<QUuid> selection;
    bool busy = false;
    bool acceptsFileDrops = true;
    bool canDelete = true;
    int deletes = 0;
    int moveCalls = 0;
    EmptyView* empty = new EmptyView;
    QLabel* count = new QLabel;
    // Null until the constructor has built it. render() uses it, so it must not run earlier.
    PDFFileSidebar* sidebar = nullptr;
    QStringList built; // the rows the builder was asked for, in order

    // The callbacks capture this, so a tab must not be copied or moved.
    explicit SidebarTab(QWidget* parent)
    {
        PDFFileSidebar::Actions actions;
        // The tab owns the selection: the sidebar asks for a change and gets the result back
        // through render(). A null id clears the selection.
        actions.select = [this](const std::optional<QString>& id) {
            selection = id ? UuidText::parse(*id) : std::nullopt;
            render();
        };
        actions.onDelete = [this] {
            ++deletes;
            // The selection is reset only after the erase because the predicate compares with it.
            // An empty optional equals no id, so with nothing selected no row would go.
            std::erase_if(rows, [this](const Row& r) { return r.id == selection; });
            selection.reset();
            render();
        };
        actions.move = [this](const QString& source, const QString& target) {
            ++moveCalls;
            // The result is kept across render(), which runs after a refused move too, so the
            // sidebar is told the order the tab really has.
            const bool moved = moveWorkbenchRow(rows, source, target);
            render();
            return moved;
        };
        sidebar = new PDFFileSidebar(
            count, empty,
            [this](const QString& id, QWidget* existing) -> QWidget* {
                built << id;
                // The cast holds because the row widgets come from this builder, which makes only
                // labels. An existing one is reused with new text.
                auto* label = existing ? static_cast<QLabel*>(existing) : new QLabel;
                for (const Row& r : rows) {
                    if (UuidText::write(r.id) == id)
                        label->setText(r.name);
                }
                label->setFixedHeight(40);
                return label;
            },
            new QLabel(QStringLiteral("页码")), actions, parent);
        render();
    }

    void render()
    {
        PDFFileSidebar::Fields fields;
        fields.title = QStringLiteral("文件列表");
        for (const Row& r : rows)
            fields.items << UuidText::write(r.id);
        if (selection)
            fields.selection = UuidText::write(*selection);
        fields.busy = busy;
        fields.acceptsFileDrops = acceptsFileDrops;
        fields.canDelete = canDelete;
        count->setText(QStringLiteral("%1 个文件").arg(rows.size()));
        sidebar->setFields(fields);
    }

    std::vector<QString> names() const
    {
        std::vector<QString> out;
        for (const Row& r : rows)
            out.push_back(r.name);
        return out;
    }
};

class FileSidebar : public ::testing::Test {
protected:
    // Stands before tab, whose constructor takes its address as the parent; members are built in
    // the order they are declared. SetUp() adds the sidebar to the layout, so window deletes it.
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    SidebarTab tab{&window};

    void SetUp() override
    {
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(tab.sidebar);
        window.resize(362, 500);
        window.show();
        // A fatal failure in SetUp() makes GoogleTest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void fill()
    {
        tab.rows = {{uuid(1), QStringLiteral("甲.pdf")}, {uuid(2), QStringLiteral("乙.pdf")}, {uuid(3), QStringLiteral("丙.pdf")}};
        tab.render();
        // Lets the layout place the new rows, since clicks and drags go by their geometry.
        QCoreApplication::processEvents();
    }
    // Finds a row by identifier, not position, so row(3) is still the same file after a deletion
    // or a move.
    QWidget* row(int n) const { return tab.sidebar->list()->rowWidget(text(n)); }
    void click(int n) const { WindowPointer::click(row(n), QPoint(20, 20)); }
    void key(Qt::Key k) const { QTest::keyClick(tab.sidebar->list(), k); }
};

TEST_F(FileSidebar, EmptyListShowsHeaderEmptyViewAndFooter)
{
    EXPECT_EQ(tab.sidebar->header()->height(), WorkbenchListHeader::rowHeight);
    EXPECT_EQ(tab.sidebar->header()->titleLabel()->text(), u"文件列表");
    EXPECT_EQ(tab.sidebar->header()->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(tab.count->isVisible());
    EXPECT_EQ(tab.count->text(), u"0 个文件");
    EXPECT_TRUE(tab.empty->isVisible());
    EXPECT_FALSE(tab.sidebar->list()->isVisible());
    EXPECT_TRUE(tab.sidebar->footer()->isVisible());
    EXPECT_TRUE(static_cast<QWidget*>(tab.sidebar->footer()->supportLink())->isVisible());
    EXPECT_EQ(tab.sidebar->footer()->y() + tab.sidebar->footer()->height(), tab.sidebar->height());

    // A click anywhere in the empty view's rectangle reaches it, its corners included.
    WindowPointer::click(tab.empty, QPoint(2, 2));
    // Mirrors the point (2, 2): each is the third pixel in from its edges.
    WindowPointer::click(tab.empty, QPoint(tab.empty->width() - 3, tab.empty->height() - 3));
    EXPECT_EQ(tab.empty->presses, 2);

    // Delete keys do nothing without a list.
    tab.selection = uuid(9);
    // A selection that matches no row makes sure the count of 0 below is not just due to an empty
    // selection.
    tab.render();
    QTest::keyClick(&window, Qt::Key_Delete);
    QTest::keyClick(&window, Qt::Key_Backspace);
    EXPECT_EQ(tab.deletes, 0);
}

TEST_F(FileSidebar, RowsReplaceTheEmptyViewAndAClickSelects)
{
    fill();
    EXPECT_FALSE(tab.empty->isVisible());
    EXPECT_TRUE(tab.sidebar->list()->isVisible());
    EXPECT_EQ(tab.count->text(), u"3 个文件");
    EXPECT_EQ(tab.sidebar->header()->height(), WorkbenchListHeader::rowHeight);
    EXPECT_TRUE(tab.sidebar->footer()->isVisible());
    click(2);
    EXPECT_EQ(tab.selection, uuid(2));
    EXPECT_TRUE(tab.sidebar->list()->hasFocus());
    EXPECT_EQ(tab.sidebar->list()->selection(), text(2));
}

TEST_F(FileSidebar, ASelectionChangeRebuildsOnlyTheRowsWhoseLookChanged)
{
    fill();
    click(1);
    tab.built.clear();
    click(3);
    EXPECT_EQ(tab.built, (QStringList{text(1), text(3)})) << "the old and the new selection, nothing else";

    // A new order or a new row rebuilds them all; a tab can also refresh rows itself.
    tab.built.clear();
    tab.rows.push_back({uuid(4), QStringLiteral("丁.pdf")});
    tab.render();
    EXPECT_EQ(tab.built.size(), 4);
    // The name is not among the values render() passes on, so the tab has to ask for this row by
    // identifier.
    tab.rows[1].name = QStringLiteral("改名.pdf");
    tab.built.clear();
    tab.sidebar->refreshRows({text(2)});
    EXPECT_EQ(tab.built, QStringList{text(2)});
    EXPECT_EQ(static_cast<QLabel*>(row(2))->text(), u"改名.pdf");
}

TEST_F(FileSidebar, DeleteAndBackspaceRemoveTheSelectionOncePerPress)
{
    fill();
    click(2);
    // onDelete also clears the selection, which is why the Backspace that follows finds nothing to
    // delete.
    key(Qt::Key_Delete);
    EXPECT_EQ(tab.deletes, 1);
    EXPECT_EQ(tab.names(), (std::vector<QString>{QStringLiteral("甲.pdf"), QStringLiteral("丙.pdf")}));
    // Nothing selected: the key passes on.
    key(Qt::Key_Backspace);
    EXPECT_EQ(tab.deletes, 1);
    click(3);
    key(Qt::Key_Backspace);
    EXPECT_EQ(tab.deletes, 2);
    EXPECT_EQ(tab.names(), (std::vector<QString>{QStringLiteral("甲.pdf")}));
    // Modified keys are not ours.
    click(1);
    QTest::keyClick(tab.sidebar->list(), Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(tab.deletes, 2);
}

TEST_F(FileSidebar, DeleteKeysWinOverAWindowShortcutOnlyWhenTheyDelete)
{
    int shortcut = 0;
    // In Qt a matching shortcut takes a key before the focused widget handles it, unless that
    // widget accepts the ShortcutOverride event sent first. The two counters show which side got
    // the key.
    auto* action = new QShortcut(QKeySequence(Qt::Key_Delete), &window);
    QObject::connect(action, &QShortcut::activated, [&] { ++shortcut; });
    fill();
    click(1);
    key(Qt::Key_Delete);
    EXPECT_EQ(tab.deletes, 1);
    EXPECT_EQ(shortcut, 0);
    tab.canDelete = false;
    tab.render();
    // With a row selected again, canDelete is what holds the list back, and the key goes to the
    // shortcut.
    click(2);
    key(Qt::Key_Delete);
    EXPECT_EQ(tab.deletes, 1);
    EXPECT_EQ(shortcut, 1);
}

TEST_F(FileSidebar, BusyLocksTheListAndRefusesMoves)
{
    fill();
    click(1);
    tab.busy = true;
    tab.render();
    EXPECT_FALSE(tab.sidebar->list()->isEnabled());
    key(Qt::Key_Delete);
    EXPECT_EQ(tab.deletes, 0);
    click(3);
    EXPECT_EQ(tab.selection, uuid(1));
    // A move reported anyway is answered false without asking the tab.
    EXPECT_FALSE(tab.sidebar->list()->items().isEmpty());
    WindowPointer::drag(row(1), QPoint(20, 20), QPoint(20, 120));
    EXPECT_EQ(tab.moveCalls, 0);
    // With true as the last argument there is no action, although three rows and a selection would
    // otherwise give one.
    EXPECT_FALSE(fileNavigation(tab.rows, WorkbenchBinding<std::optional<QUuid>>::to(tab.selection), true));
}

TEST_F(FileSidebar, WithoutFileDropsRowsStayPutButDeleteStillWorks)
{
    fill();
    // Selected while presses still work. The flag set next turns them off, but the selection stays
    // and Delete acts on it.
    click(1);
    tab.acceptsFileDrops = false;
    tab.render();
    EXPECT_FALSE(tab.sidebar->list()->isEnabledForDrag());
    click(3);
    EXPECT_EQ(tab.selection, uuid(1)); // pressing is off
    key(Qt::Key_Delete);
    EXPECT_EQ(tab.deletes, 1);
    EXPECT_EQ(tab.names(), (std::vector<QString>{QStringLiteral("乙.pdf"), QStringLiteral("丙.pdf")}));
}

TEST_F(FileSidebar, DraggingARowDownMovesItAfterTheTarget)
{
    fill();
    // Going 100 down carries the first row past two rows of 40. The tab is asked for one move, not
    // one for each row passed.
    WindowPointer::drag(row(1), QPoint(20, 20), QPoint(20, 120), 12);
    EXPECT_EQ(tab.moveCalls, 1);
    EXPECT_EQ(tab.names(), (std::vector<QString>{QStringLiteral("乙.pdf"), QStringLiteral("丙.pdf"), QStringLiteral("甲.pdf")}));
    EXPECT_EQ(tab.selection, uuid(1));
}

TEST_F(FileSidebar, EscapeDuringADragKeepsTheOrderAndTheEarlierSelection)
{
    fill();
    click(3);
    // The last argument leaves the button down, so the drag is still on when Escape comes, and the
    // release is sent separately.
    WindowPointer::drag(row(1), QPoint(20, 20), QPoint(20, 120), 12, true);
    ASSERT_TRUE(tab.sidebar->list()->drag());
    EXPECT_EQ(tab.selection, uuid(1)) << "the pressed row is selected while it is dragged";
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    WindowPointer::release(row(1), QPoint(20, 120));
    EXPECT_EQ(tab.moveCalls, 0);
    EXPECT_EQ(tab.names(), (std::vector<QString>{QStringLiteral("甲.pdf"), QStringLiteral("乙.pdf"), QStringLiteral("丙.pdf")}));
    EXPECT_EQ(tab.selection, uuid(3));
}

TEST(FileNavigation, StepsThroughTheItemsWithoutWrapping)
{
    const std::vector<Row> rows{{uuid(1), {}}, {uuid(2), {}}, {uuid(3), {}}};
    struct Case {
        std::optional<QUuid> from;
        int step;
        std::optional<QUuid> to;
    };
    // From a listed row, a step that would leave the list changes nothing: 3 from the first row
    // stays there and does not stop at the last. With nothing selected, 1 takes the first row and
    // -1 or 0 the last; an id not in the list acts the same for 1 and -1.
    const Case cases[] = {
        {uuid(2), -1, uuid(1)}, {uuid(2), 1, uuid(3)},   {uuid(1), -1, uuid(1)}, {uuid(3), 1, uuid(3)},
        {std::nullopt, 1, uuid(1)}, {std::nullopt, -1, uuid(3)}, {std::nullopt, 0, uuid(3)},
        {uuid(9), 1, uuid(1)},  {uuid(9), -1, uuid(3)},  {uuid(1), 2, uuid(3)},  {uuid(1), 3, uuid(1)},
    };
    for (const Case& c : cases) {
        std::optional<QUuid> selection = c.from;
        const auto action = fileNavigation(rows, WorkbenchBinding<std::optional<QUuid>>::to(selection), false);
        ASSERT_TRUE(action);
        action(c.step);
        EXPECT_EQ(selection, c.to) << (c.from ? c.from->toString().toStdString() : "none") << " step " << c.step;
    }
}

TEST(FileNavigation, OfferedOnlyWhenAStepCanChangeSomething)
{
    std::optional<QUuid> selection;
    const auto bind = [&] { return WorkbenchBinding<std::optional<QUuid>>::to(selection); };
    const std::vector<Row> none;
    const std::vector<Row> one{{uuid(1), {}}};
    const std::vector<Row> two{{uuid(1), {}}, {uuid(2), {}}};
    EXPECT_FALSE(fileNavigation(none, bind(), false));
    EXPECT_FALSE(fileNavigation(two, bind(), true));
    const auto single = fileNavigation(one, bind(), false);
    ASSERT_TRUE(single);
    // While nothing is selected, even a single row is worth stepping to. Once it is selected, no
    // action is offered.
    single(-1);
    EXPECT_EQ(selection, uuid(1));
    EXPECT_FALSE(fileNavigation(one, bind(), false));
    selection = uuid(7); // something else selected: still no action
    EXPECT_FALSE(fileNavigation(one, bind(), false));
    EXPECT_TRUE(fileNavigation(two, bind(), false));

    // The action keeps the items it was built with.
    std::vector<Row> items = two;
    selection = uuid(1);
    const auto action = fileNavigation(items, bind(), false);
    // An action that looked at this vector again would find no rows.
    items.clear();
    action(1);
    EXPECT_EQ(selection, uuid(2));
}

TEST(MoveWorkbenchRow, TakesTheTargetsPlace)
{
    const auto names = [](const std::vector<Row>& rows) {
        QString out;
        for (const Row& r : rows)
            out += r.name;
        return out;
    };
    const auto make = [] {
        return std::vector<Row>{{uuid(1), QStringLiteral("A")}, {uuid(2), QStringLiteral("B")},
                                {uuid(3), QStringLiteral("C")}, {uuid(4), QStringLiteral("D")}};
    };
    struct Case {
        QString source;
        QString target;
        bool moved;
        const char16_t* order;
    };
    // The source takes the target's index, so it lands after the target going down (A to C gives
    // BCAD) and before it going up (D to B gives ADBC). A row dropped on itself and unknown
    // identifiers are refused with the order kept. The match is on exact text: lower case and the
    // braced form of toString() do not count.
    const Case cases[] = {
        {text(1), text(3), true, u"BCAD"},
        {text(4), text(2), true, u"ADBC"},
        {text(2), text(3), true, u"ACBD"},
        {text(1), text(1), false, u"ABCD"},
        {text(1), text(9), false, u"ABCD"},
        {text(9), text(1), false, u"ABCD"},
        {text(1).toLower(), text(3), false, u"ABCD"},
        {uuid(1).toString(), text(3), false, u"ABCD"},
    };
    for (const Case& c : cases) {
        std::vector<Row> rows = make();
        EXPECT_EQ(moveWorkbenchRow(rows, c.source, c.target), c.moved) << c.source.toStdString();
        EXPECT_EQ(names(rows), QString::fromUtf16(c.order)) << c.source.toStdString();
    }
    // The same call must also work on a QList, not just on a std::vector.
    QList<Row> list{{uuid(1), QStringLiteral("A")}, {uuid(2), QStringLiteral("B")}};
    EXPECT_TRUE(moveWorkbenchRow(list, text(2), text(1)));
    EXPECT_EQ(list.front().name, u"B");
}

} // namespace
