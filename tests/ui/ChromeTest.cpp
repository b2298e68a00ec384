/*
 * Checks the window chrome, that is headers, buttons, progress strips, pickers, checkboxes and the
 * support link, on real widgets in shown windows. Most tests build a widget with Chinese titles,
 * settle it so that layout has run, then compare geometry or click through WindowPointer and look
 * at callbacks and accessibility. Layout changes reach the widgets through the event loop, so
 * events are processed between a change and the check of its geometry. Pixel expectations are
 * written out as sums of the margins and sizes they come from.
 */
#include "ui/ClearFileListButton.h"
#include "ui/PDFTextPlacementFields.h"
#include "ui/WorkbenchCheckbox.h"
#include "ui/WorkbenchHeader.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchProgress.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchSupportLink.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchWebsite.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/ShownToolTip.h"
#include "support/WindowPointer.h"

#include <optional>

namespace {

enum class Position { left, center, right };

// Lines the widgets up 10 pixels apart without outer margins, so that the row's edges are those of
// its first and last widget. The layout makes them children of the row, which is itself returned
// without a parent.
QWidget* actionsRow(std::initializer_list<QWidget*> widgets)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    return row;
}

// Shows the widget and lets its pending layout events run, as geometry read earlier may still be
// the old one. The assertion ends only this helper, not the calling test.
void settle(QWidget& w)
{
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::processEvents();
}

// Rendered screenshots go to $QUILLMARK_SCREENSHOT_DIR when it is set (the docs/ui pictures).
void keep(const QImage& image, const QString& name)
{
    // Without the variable nothing is written. The folder must exist already, as QImage::save does
    // not create it.
    const QString dir = qEnvironmentVariable("QUILLMARK_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        ASSERT_TRUE(image.save(dir + QLatin1Char('/') + name));
}

} // namespace

// Takes one header through its states in turn: title alone, status alone, status over subtitle,
// subtitle alone. Each step builds on the one before.
TEST(Header, HeightPaddingAndSubtitleLine)
{
    WorkbenchHeader header({QStringLiteral("码标生成"), QString(), QStringLiteral("barcode.viewfinder")},
                           actionsRow({new ClearFileListButton}));
    // A height of 200 is asked for and 83 is expected, so the header has to hold its own height.
    header.resize(800, 200);
    settle(header);
    EXPECT_EQ(header.height(), 83);
    // The tile is centred vertically: (83 - 44) / 2 is 19 in whole pixels, behind a left margin of
    // 25.
    EXPECT_EQ(header.iconTile()->geometry(), QRect(25, (83 - 44) / 2, 44, 44));
    // QRect::right() is the last pixel inside, hence the extra 1: 800 - 25 - 1 = 774.
    EXPECT_EQ(header.actions()->geometry().right(), 800 - 25 - 1) << "actions at the trailing edge";
    EXPECT_FALSE(header.subtitleLine()->isVisible()) << "empty subtitle, no status: title alone";

    // A status without a subtitle opens the line, at least 170 wide, with the status over it.
    header.setStatus(new WorkbenchProgress(QStringLiteral("正在导出 3 / 10 页")));
    QApplication::processEvents();
    EXPECT_TRUE(header.subtitleLine()->isVisible());
    EXPECT_GE(header.subtitleLine()->width(), 170);
    EXPECT_EQ(header.status()->x(), 0);
    EXPECT_EQ(header.height(), 83);

    // With a subtitle too, the subtitle keeps its space invisibly and comes back when the status
    // goes, without changing the line's height.
    header.setSubtitle(QStringLiteral("3 个模板"));
    QApplication::processEvents();
    // Measured while the status covers the subtitle, to be compared once the status is gone.
    const int lineHeight = header.subtitleLine()->height();
    EXPECT_FALSE(header.subtitleLabel()->isVisible());
    header.setStatus(nullptr);
    QApplication::processEvents();
    EXPECT_TRUE(header.subtitleLabel()->isVisible());
    EXPECT_EQ(header.subtitleLine()->height(), lineHeight);
    EXPECT_EQ(header.subtitleLabel()->text(), QStringLiteral("3 个模板"));
}

// The two layouts of the actions: right behind a title column of fixed width, then at the trailing
// edge when that width is taken away from the same header.
TEST(Header, TitleWidthAndActionsFollowingTitle)
{
    WorkbenchHeader header({QStringLiteral("PDF合并"), QStringLiteral("两个文件"), QStringLiteral("doc.on.doc"), true, 140.0},
                           actionsRow({new WorkbenchHeaderButton(QStringLiteral("导出 PDF"), QStringLiteral("square.and.arrow.up"), true)}));
    header.resize(900, 83);
    settle(header);
    EXPECT_EQ(header.titleBlock()->width(), 140);
    // right() + 1 is the first pixel after the title block, and the actions start 13 pixels
    // further on.
    EXPECT_EQ(header.actions()->x(), header.titleBlock()->geometry().right() + 1 + 13);

    header.setFields({QStringLiteral("PDF合并"), QStringLiteral("两个文件"), QStringLiteral("doc.on.doc"), false, std::nullopt});
    QApplication::processEvents();
    // Here only a smallest gap of 8 is checked, since the spare width lies between title and
    // actions; their right edge is what is fixed.
    EXPECT_GE(header.actions()->x(), header.titleBlock()->geometry().right() + 1 + 8);
    EXPECT_EQ(header.actions()->geometry().right(), 900 - 25 - 1);
    EXPECT_GE(header.subtitleLine()->width(), 170);
}

TEST(HeaderButton, TooltipShrinkAndClearButton)
{
    WorkbenchHeaderButton plain(QStringLiteral("导出 PDF"), QStringLiteral("square.and.arrow.up"), false);
    EXPECT_EQ(plain.toolTip(), QStringLiteral("导出 PDF"));
    WorkbenchHeaderButton helped(QStringLiteral("导出"), QStringLiteral("square.and.arrow.up"), true, QStringLiteral("导出 <全部> 页"));
    EXPECT_EQ(shownToolTip(helped.toolTip()), QStringLiteral("导出 <全部> 页")) << "tooltips are plain text";
    // One text has a tag and an ampersand, the other an ampersand alone, so both with and without
    // something that looks like markup the user must see the text as given.
    for (const QString& help : {QStringLiteral("R&D <b>全部</b>"), QStringLiteral("R&D-01")}) {
        WorkbenchHeaderButton marked(QStringLiteral("导出"), QStringLiteral("square.and.arrow.up"), true, help);
        EXPECT_EQ(shownToolTip(marked.toolTip()), help);
    }

    WorkbenchHeaderButton longTitle(QStringLiteral("上传模板 PDF 并立即开始识别"), QStringLiteral("doc.badge.plus"), false);
    // The hinted width is the starting point for three cases: at full width the title keeps its
    // size, 20 pixels less shrinks it, and half the width is too little for shrinking alone.
    const int natural = longTitle.sizeHint().width();
    longTitle.resize(natural, 30);
    EXPECT_EQ(longTitle.titleScale(), 1.0);
    longTitle.resize(natural - 20, 30);
    EXPECT_LT(longTitle.titleScale(), 1.0);
    EXPECT_GE(longTitle.titleScale(), 0.8);
    EXPECT_FALSE(longTitle.isTitleElided());
    longTitle.resize(natural / 2, 30);
    // The scale stops at 0.8, and from there on the title is cut short instead.
    EXPECT_EQ(longTitle.titleScale(), 0.8);
    EXPECT_TRUE(longTitle.isTitleElided());

    ClearFileListButton clear;
    int clicks = 0;
    QObject::connect(&clear, &QAbstractButton::clicked, [&] { ++clicks; });
    EXPECT_EQ(clear.text(), QStringLiteral("清空列表"));
    EXPECT_EQ(clear.toolTip(), QStringLiteral("清空列表"));
    EXPECT_FALSE(clear.isProminent());
    // The button was never laid out, so it gets its hinted size before the click, which aims at
    // its centre. WindowPointer shows the window itself.
    clear.resize(clear.sizeHint());
    WindowPointer::click(&clear);
    EXPECT_EQ(clicks, 1);
}

// The cancel button and its divider exist only while there is an action to run; both accessors
// give null otherwise.
TEST(Progress, CancelOnlyWithAction)
{
    WorkbenchProgress bare(QStringLiteral("正在读取"));
    EXPECT_EQ(bare.cancelButton(), nullptr);
    EXPECT_EQ(bare.divider(), nullptr);

    int cancels = 0;
    WorkbenchProgress strip(QStringLiteral("正在导出 <b>1</b> / 2 页"), [&] { ++cancels; });
    // The title holds a tag on purpose: as plain text it is shown literally and not in bold.
    EXPECT_EQ(strip.titleLabel()->textFormat(), Qt::PlainText);
    ASSERT_NE(strip.cancelButton(), nullptr);
    EXPECT_EQ(strip.cancelButton()->text(), QStringLiteral("取消"));
    EXPECT_EQ(strip.divider()->height(), 14);
    strip.resize(strip.sizeHint());
    settle(strip);
    WindowPointer::click(strip.cancelButton());
    EXPECT_EQ(cancels, 1);
    // An empty function takes the action away from a living strip, and the button goes with it.
    strip.setOnCancel({});
    EXPECT_EQ(strip.cancelButton(), nullptr);
}

// A button that moved with every new count would slip from under the pointer, so its place is
// compared across counts of different widths.
TEST(Progress, CancelStaysPutWhileTheCountGrows)
{
    WorkbenchHeader header({QStringLiteral("PDF 合并"), QStringLiteral("各文件轮流取一页"), QStringLiteral("doc.on.doc")},
                           actionsRow({new ClearFileListButton}));
    header.resize(900, 200);
    auto* strip = new WorkbenchProgress(QStringLiteral("正在导出 1 / 30000 页"), [] {});
    header.setStatus(strip);
    settle(header);
    // Runs the pending layout before measuring, and maps the button's top-left corner into the
    // header, so that a shift of the strip as a whole would show as well.
    const auto cancelX = [&] {
        QApplication::processEvents();
        return strip->cancelButton()->mapTo(&header, QPoint()).x();
    };
    // The place with the count at 1 is the reference for all later ones.
    const int first = cancelX();
    // Narrow and wide figures, one to five digits: 1 and 7 are among the narrowest in many faces.
    for (const char* count : {"7", "11", "3228", "11111", "28888", "30000"}) {
        strip->setTitle(QStringLiteral("正在导出 ") + QLatin1String(count) + QStringLiteral(" / 30000 页"));
        EXPECT_EQ(cancelX(), first) << count;
    }
    // The whole title stays readable: the label is never narrower than its text.
    EXPECT_GE(strip->titleLabel()->width(), strip->titleLabel()->sizeHint().width());
}

// At the smallest window width, in a header whose title column has a set width (the merge tab's)
// and in one whose actions sit at the trailing edge, a long count and its "取消" never run into
// each other or into the actions.
TEST(Progress, PhraseCancelAndActionsNeverOverlap)
{
    // `fixedColumn` chooses both the place of the actions and whether the title column has a set
    // width.
    struct Case {
        bool fixedColumn;
        const char* title;
    };
    for (const Case& c : {Case{true, "正在导出 4195 / 4830 页"}, Case{true, "正在导出 1 / 48 页"},
                          Case{true, "正在导出 28888 / 30000 页"}, Case{false, "正在导出 4195 / 4830 页"},
                          Case{false, "正在读取 1234 / 98765 页"}}) {
        SCOPED_TRACE(c.title);
        auto* add = new WorkbenchHeaderButton(QStringLiteral("添加 PDF"), QStringLiteral("plus"), false);
        auto* exportButton = new WorkbenchHeaderButton(QStringLiteral("导出 PDF"), QStringLiteral("square.and.arrow.down"), true);
        // The fixed column is 163 wide; without it no width is given and the actions go to the
        // trailing edge.
        WorkbenchHeader header({QStringLiteral("PDF 合并"), QStringLiteral("各文件轮流取一页"), QStringLiteral("doc.on.doc"),
                                c.fixedColumn, c.fixedColumn ? std::optional<double>(163) : std::nullopt},
                               actionsRow({add, exportButton, new ClearFileListButton}));
        header.resize(860, 83);
        // The strip starts with a very short title and gets the long one only after the header is
        // laid out, so the wider size has to travel up through a layout that already stands.
        auto* strip = new WorkbenchProgress(QStringLiteral("正在导出 1 / 1 页"), [] {});
        header.setStatus(strip);
        settle(header);
        strip->setTitle(QString::fromUtf8(c.title));
        // Each level of the header relays the new width in its own turn of the loop.
        QTest::qWait(20);
        // The widgets have different parents, so their rectangles are brought into the header's
        // coordinates before they are compared.
        const auto inHeader = [&](QWidget* w) { return QRect(w->mapTo(&header, QPoint()), w->size()); };
        const QRect label = inHeader(strip->titleLabel());
        const QRect cancel = inHeader(strip->cancelButton());
        // The text's advance is measured with the label's own font; a narrower label would cut the
        // phrase.
        EXPECT_GE(label.width(), QFontMetrics(strip->titleLabel()->font()).horizontalAdvance(strip->title()));
        // Since right() is still inside the widget, a strict less-than means that the two share no
        // pixel column.
        EXPECT_LT(label.right(), inHeader(strip->divider()).left());
        EXPECT_LT(inHeader(strip->divider()).right(), cancel.left());
        EXPECT_GE(cancel.width(), strip->cancelButton()->sizeHint().width());
        EXPECT_LT(cancel.right(), inHeader(header.actions()).left()) << "status runs into the actions";
        EXPECT_LE(inHeader(header.actions()).right(), 860 - 25);
        // The status line shows all of it: nothing of the strip lies outside the line it is drawn in.
        EXPECT_TRUE(QRect(QPoint(), header.subtitleLine()->size()).contains(strip->geometry()));
    }
}

// Goes through selection, sizes, clicks, accessibility and the disabled state on one picker.
// `current` never changes, which lets the test tell a reported click from a changed selection.
TEST(SegmentedPicker, SelectionHeightsAndDisabledState)
{
    WorkbenchSegmentedPicker picker(QStringLiteral("页码位置"));
    std::optional<Position> chosen;
    Position current = Position::right;
    // The values, a function naming each one, the selected value and the callback for picks.
    // Segments follow the order of the list, so `right` is index 2.
    picker.setOptions<Position>({Position::left, Position::center, Position::right},
                                [](const Position& p) {
                                    return p == Position::left ? QStringLiteral("左") : p == Position::center ? QStringLiteral("中") : QStringLiteral("右");
                                },
                                current, [&](const Position& p) { chosen = p; });
    picker.resize(240, 40);
    settle(picker);
    EXPECT_EQ(picker.selectedIndex(), 2);
    EXPECT_EQ(picker.segments(), (QStringList{QStringLiteral("左"), QStringLiteral("中"), QStringLiteral("右")}));
    // A segment is at least 22 high in the normal size and at least 28 in the large one.
    EXPECT_GE(picker.segment(0)->height(), 22);
    picker.setLarge(true);
    QApplication::processEvents();
    EXPECT_GE(picker.segment(0)->height(), 28);

    // Clicking the selected segment reports the same value; another one reports its own.
    WindowPointer::click(picker.segment(2));
    // A click on the segment that is already selected is reported too, not swallowed.
    EXPECT_EQ(chosen, Position::right);
    WindowPointer::click(picker.segment(0));
    EXPECT_EQ(chosen, Position::left);
    EXPECT_EQ(picker.selectedIndex(), 2) << "the picker shows what the owner gives it";

    // Segment 0 was clicked last, yet assistive tools must still find segment 2 selected, in step
    // with what the picker shows.
    QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(picker.segment(2));
    ASSERT_NE(segment, nullptr);
    EXPECT_TRUE(segment->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(picker.segment(0))->state().selected);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&picker)->text(QAccessible::Name), QStringLiteral("页码位置"));

    // `chosen` still holds `left` from the last click; only when it is emptied does its staying
    // empty show that the disabled picker reported nothing.
    chosen.reset();
    picker.setEnabled(false);
    WindowPointer::click(picker.segment(1));
    EXPECT_FALSE(chosen);
    // A selection outside the values leaves every segment unselected.
    picker.setSelectedIndex(7);
    // With three segments the valid indexes are 0 to 2, so 7 is turned into -1, meaning none.
    EXPECT_EQ(picker.selectedIndex(), -1);
}

// Two clicks outside the symbol, one in the gap and one at the far end of the label, must each
// toggle the box.
TEST(Checkbox, TogglesAnywhereInRowWithAccessibleValue)
{
    WorkbenchCheckbox box(QStringLiteral("统一页面尺寸"));
    box.resize(box.sizeHint());
    settle(box);
    // The same interface is asked again after the click, so its value has to follow the box's
    // state.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&box);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("未勾选"));
    // The 6-pt gap between the symbol and the label.
    WindowPointer::click(&box, QPoint(16 + 3, box.height() / 2));
    EXPECT_TRUE(box.isChecked());
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("已勾选"));
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("统一页面尺寸"));
    // Two pixels from the right edge still belongs to the row, and this second click unticks the
    // box.
    WindowPointer::click(&box, QPoint(box.width() - 2, box.height() / 2));
    EXPECT_FALSE(box.isChecked());
}

// Replaces the step that opens the browser, so no real one is started: first with an opener that
// takes the page, then with one that refuses it.
TEST(SupportLink, OpensSupportPage)
{
    std::optional<QUrl> opened;
    // The opener is set on the class, not on one link. It returns true to say that the page was
    // opened.
    WorkbenchSupportLink::setOpener([&](const QUrl& url) {
        opened = url;
        return true;
    });
    WorkbenchSupportLink link;
    link.resize(link.sizeHint());
    settle(link);
    EXPECT_EQ(link.toolTip(), QStringLiteral("在默认浏览器打开技术支持页面"));
    EXPECT_EQ(link.text(), QStringLiteral("技术支持"));
    WindowPointer::click(&link);
    ASSERT_TRUE(opened);
    // Compared with the address the application itself holds; the next checks look only at its
    // scheme and ending.
    EXPECT_EQ(*opened, WorkbenchWebsite::support());
    EXPECT_TRUE(opened->toString().startsWith(QStringLiteral("https://")));
    EXPECT_TRUE(opened->toString().endsWith(QStringLiteral("/support.html")));
    EXPECT_TRUE(WorkbenchWebsite::home().toString().endsWith(QLatin1Char('/')));

    // No browser to take the page: a short message says so and gives the address.
    WorkbenchSupportLink::setOpener([](const QUrl&) { return false; });
    WindowPointer::click(&link);
    // The box deletes itself once answered.
    QPointer<QMessageBox> message;
    // The link gives no pointer to its message box, so the visible top-level windows are searched
    // until one turns up, for at most two seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                message = box;
        return message != nullptr;
    }, 2000));
    // The address may stand in the main or in the informative text, so both are joined for the
    // search.
    EXPECT_TRUE((message->text() + message->informativeText()).contains(WorkbenchWebsite::support().toString()));
    ASSERT_EQ(message->buttons().size(), 1);
    EXPECT_EQ(message->buttons().first()->text(), QStringLiteral("好"));
    WindowPointer::click(message->buttons().first());
    // The QPointer turns null when the box is deleted, so a hidden box and a deleted one both
    // count as closed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !message || !message->isVisible(); }, 2000));
    // Takes the replaced opener out again, as it would otherwise stay in force for later tests of
    // this program.
    WorkbenchSupportLink::setOpener({});
}

// Stacks three headers on one page, in each palette, and grabs it as a picture. The pictures are
// kept only on request, while the accent check runs every time.
TEST(Screenshots, HeaderInLightAndDark)
{
    for (const bool dark : {false, true}) {
        QWidget page;
        // Set on the page, from which the headers and their contents inherit it when they are
        // added.
        page.setPalette(dark ? WorkbenchTheme::darkPalette() : WorkbenchTheme::lightPalette());
        page.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);

        auto* labels = new WorkbenchHeader(
            {QStringLiteral("码标生成"), QString(), QStringLiteral("barcode.viewfinder")},
            actionsRow({new ClearFileListButton, new WorkbenchHeaderButton(QStringLiteral("上传模板 PDF"), QStringLiteral("doc.badge.plus"), false),
                        new WorkbenchHeaderButton(QStringLiteral("导出 PDF"), QStringLiteral("square.and.arrow.up"), true)}));
        // This header has an empty subtitle, so the status alone fills its second line.
        labels->setStatus(new WorkbenchProgress(QStringLiteral("正在导出 36 / 120 页"), [] {}));
        column->addWidget(labels);

        auto* picker = new WorkbenchSegmentedPicker(QStringLiteral("合并方式"));
        picker->setSegments({QStringLiteral("交替合并"), QStringLiteral("顺序追加")});
        picker->setSelectedIndex(0);
        picker->setFixedWidth(180);
        // The merge header has the fixed title column, 150 wide, with its actions right behind it;
        // the other two have theirs at the trailing edge.
        auto* merge = new WorkbenchHeader(
            {QStringLiteral("PDF合并"), QStringLiteral("3 个来源 · 共 24 页"), QStringLiteral("doc.on.doc"), true, 150.0},
            actionsRow({picker, new WorkbenchCheckbox(QStringLiteral("统一页面尺寸")),
                        new WorkbenchHeaderButton(QStringLiteral("导出 PDF"), QStringLiteral("square.and.arrow.up"), true)}));
        column->addWidget(merge);

        auto* split = new WorkbenchHeader(
            {QStringLiteral("PDF 拆分"), QStringLiteral("按关键词拆分，共 2 个文件"), QStringLiteral("doc.viewfinder")},
            actionsRow({new WorkbenchSupportLink, new ClearFileListButton}));
        column->addWidget(split);

        // Three headers of 83 pixels without spacing make a page 249 high, so nothing is stretched
        // or cut.
        page.resize(980, 3 * 83);
        settle(page);
        const QImage image = page.grab().toImage();
        ASSERT_FALSE(image.isNull());
        // The icon tile is filled with the accent.
        const QColor tile = image.pixelColor(25 + 4, 83 / 2);
        // The pixel is at x 29, y 41: four pixels inside the left edge of the first header's tile
        // and at half its height.
        EXPECT_EQ(tile, WorkbenchTheme::accent(page.palette()));
        keep(image, dark ? QStringLiteral("header-dark.png") : QStringLiteral("header-light.png"));
    }
}

TEST(SegmentedPicker, KeyboardFocusSurvivesPicksAndTyping)
{
    // The placement form refreshes its picker on every pick and keystroke: the segments must be
    // updated in place, or the focus would vanish with the rebuilt segment.
    PDFTextPlacementFields form(QStringLiteral("页码位置"), PDFTextPlacementDraft{});
    form.resize(360, 320);
    form.show();
    // Keyboard focus counts only in the active window, so the form has to be active before
    // focusWidget() can name one of its children.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QAbstractButton* first = form.positionPicker()->segment(0);
    ASSERT_TRUE(first);
    // Turns null if the segment is destroyed, which tells a rebuilt segment from one updated in
    // place even if both look alike.
    QPointer<QAbstractButton> guard(first);
    first->setFocus(Qt::TabFocusReason);
    // Space presses the focused segment, and the draft takes its position; this pick is what sets
    // off the refresh.
    QTest::keyClick(first, Qt::Key_Space);
    EXPECT_EQ(form.draft().position, PDFPageNumbering::Position::bottomLeft);
    // Checked first, because the next line compares with `first`, which says something only while
    // that segment lives.
    ASSERT_TRUE(guard);
    EXPECT_EQ(QApplication::focusWidget(), first);

    // Now the focus is in a text field, and each of the two digits refreshes the form again;
    // neither the field's focus nor the segment may be lost.
    form.bottomField()->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(form.bottomField(), QStringLiteral("12"));
    EXPECT_EQ(QApplication::focusWidget(), form.bottomField());
    EXPECT_TRUE(guard) << "typing does not rebuild the segments";
}
