/*
 * Runs a complete AppDelegate against a temporary settings file and drives it through menu items,
 * key presses and pointer clicks. The fixture replaces the delegate's outward effects (quitting,
 * opening addresses, launch cleanup) with counters and a list, so a test reads results from those,
 * from WorkbenchState and from the stored settings. Tests that need page commands install a page
 * factory whose pages publish chosen commands, and each command writes a line to a shared log.
 * Stores come into being when their tab is first shown, so tests that touch several stores visit
 * those tabs first. Style and palette belong to the whole application and are put back after each
 * test.
 */
#include "app/AppDelegate.h"
#include "app/FileDropRouter.h"
#include "app/FileDropWindow.h"
#include "merge/tab/PDFMergePageState.h"
#include "split/tab/PDFSplitStore.h"
#include "preview/PDFThumbnailRenderer.h"
#include "watermark/tab/PDFWatermarkPageState.h"
#include "labels/tab/VeltraneStore.h"
#include "app/WorkbenchContent.h"
#include "app/WorkbenchState.h"
#include "app/WorkbenchTabStrip.h"
#include "app/WorkbenchWebsite.h"
#include "app/WorkbenchWindow.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QApplication>
#include <QDialog>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/WindowPointer.h"

namespace {

// What a test page offers and what its commands did.
struct Offer {
    // Flags default to false, so a test names just the commands it offers, as in
    // Offer{.importFiles = true}. A flag left false leaves that command unset in the published
    // actions.
    bool moveFile = false, importFiles = false, exportFiles = false, previousPage = false, nextPage = false,
         deleteSelection = false;
};

// Entries stand in the order the commands ran, so comparing the whole list checks both which
// commands ran and in what sequence.
struct Calls {
    QStringList log;
};

// A tab page that publishes the offered commands when it is built, like a real page's registration,
// and carries the controls that keep arrow keys for themselves.
QWidget* makeTestPage(WorkbenchTab tab, WorkbenchContent& content, const Offer& offer, Calls& calls)
{
    // Created without a parent: the page is handed back through the factory, and whoever called
    // the factory has to adopt it.
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    auto* field = new QLineEdit(page);
    field->setObjectName(QStringLiteral("field"));
    auto* slider = new QSlider(Qt::Horizontal, page);
    slider->setObjectName(QStringLiteral("slider"));
    auto* spin = new QSpinBox(page);
    spin->setObjectName(QStringLiteral("spin"));
    auto* button = new QPushButton(QStringLiteral("按钮"), page);
    button->setObjectName(QStringLiteral("button"));
    auto* notes = new QPlainTextEdit(page);
    notes->setObjectName(QStringLiteral("notes"));
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(slider), static_cast<QWidget*>(spin),
                       static_cast<QWidget*>(button), static_cast<QWidget*>(notes)})
        layout->addWidget(w);
    WorkbenchActions actions;
    // The lambdas keep a raw pointer to the log, so the Calls object must outlive the published
    // commands. In the fixture this holds because TearDown destroys the delegate while `calls` is
    // still a live member.
    auto* log = &calls.log;
    if (offer.moveFile)
        actions.moveFile = [log](int step) { log->append(QStringLiteral("moveFile %1").arg(step)); };
    if (offer.importFiles)
        actions.importFiles = [log] { log->append(QStringLiteral("import")); };
    if (offer.exportFiles)
        actions.exportFiles = [log] { log->append(QStringLiteral("export")); };
    if (offer.previousPage)
        actions.previousPage = [log] { log->append(QStringLiteral("previousPage")); };
    if (offer.nextPage)
        actions.nextPage = [log] { log->append(QStringLiteral("nextPage")); };
    if (offer.deleteSelection)
        actions.deleteSelection = [log] { log->append(QStringLiteral("delete")); };
    // Through the page-side publication the real pages use.
    WorkbenchPage::publishCommands(content.pageContext(tab), actions);
    return page;
}

// Gives each test its own delegate, settings file and counters. Tests act through item(), press()
// and WindowPointer, then compare state(), `settings` and `calls`.
class AppDelegateTest : public ::testing::Test {
protected:
    // The settings object must exist before the options, which carry a raw pointer to it. The
    // window then has to be exposed and active before a test body starts, because focus and
    // shortcuts depend on the active window. A failed ASSERT here keeps the body from running.
    void SetUp() override
    {
        // An INI file in the temporary directory keeps the tests away from the user's own settings
        // and starts each test with no stored values.
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        AppDelegate::Options options;
        options.settings = settings.get();
        // Counts the request and lets the process go on, so a test can still look at the delegate,
        // and even reopen the window, after the program has asked to quit.
        options.quit = [this] { ++quits; };
        options.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        options.launchCleanup = [this] { ++cleanups; };
        // Names a file that the fixture does not create. Tests that need a pressure level inject
        // it directly.
        options.pressureFile = dir.filePath(QStringLiteral("no-pressure-file"));
        // Without a tray a closed window leaves nothing to bring it back, which is why the closing
        // test expects a quit request.
        options.useTray = false;
        delegate = std::make_unique<AppDelegate>(options);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(delegate->window());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window()));
        activate();
    }

    void TearDown() override
    {
        // The delegate goes first, while the settings, counters and log that its callbacks refer
        // to are still alive. Then the application-wide style and palette are restored; otherwise
        // a test that ended in the dark appearance would pass it on to the next one.
        delegate.reset();
        QApplication::setStyle(originalStyle);
        QApplication::setPalette(originalPalette);
    }

    void activate()
    {
        delegate->window()->activateWindow();
        QApplication::setActiveWindow(delegate->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window()));
    }

    // Replaces the page factory and relies on the visible page being rebuilt at once: callers
    // check menu items and look up page children right afterwards. `offer` is captured by value
    // because the factory is used again for later tab switches, long after this call has returned.
    void usePages(Offer offer)
    {
        delegate->content()->setPageFactory(
            [this, offer](WorkbenchTab tab, WorkbenchContent& content) { return makeTestPage(tab, content, offer, calls); });
    }

    // Finds a menu action by its exact visible title, spacing included. It uses EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    QAction* item(const char* title)
    {
        QAction* action = delegate->menuAction(QString::fromUtf8(title));
        EXPECT_TRUE(action) << title;
        return action;
    }

    // Looks the control up afresh on each call, since a new factory or a tab switch replaces the
    // page and leaves older pointers useless.
    QWidget* pageChild(const char* name)
    {
        return delegate->content()->activePage()->findChild<QWidget*>(QString::fromUtf8(name));
    }

    // Presses `key` where the focus is, as the user would.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // With no focused widget the key goes to the window itself, so window-wide shortcuts can
        // still be exercised.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : delegate->window();
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    }

    WorkbenchState& state() { return delegate->state(); }

    // Member initialisers run when the fixture is constructed, before SetUp creates a delegate, so
    // these two hold the values from before any appearance was applied.
    QString originalStyle = QApplication::style()->name();
    QPalette originalPalette = QApplication::palette();
    // Members are destroyed in reverse order, so the directory outlives the QSettings object,
    // which may still write its file when it is destroyed.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<AppDelegate> delegate;
    int quits = 0;
    int cleanups = 0;
    QList<QUrl> opened;
    Calls calls;
};

} // namespace

// Needs no fixture: initialFrame() is called without a delegate, with the visible area and the
// window chrome height as plain inputs.
TEST(AppDelegateFrameTest, FirstFrameFollowsTheVisibleArea)
{
    // First row: 0.85 × 1440 = 1224 wide, leaving 216, so x is 108; 744 high leaves 131 of 875, so
    // y is 25 + 65.5, rounded to 91. Second row: the minimum height is 520 + 52 = 572, and the
    // width of 860 is cut to the screen's 800. Last row: 850 is raised to 860, while 520 + 60 =
    // 580 is cut to 500.
    const struct {
        QRect visible;
        int chrome;
        QRect expected;
    } cases[] = {
        {{0, 25, 1440, 875}, 52, {108, 91, 1224, 744}}, // 0.85 × 875 = 743.75 rounds up
        {{0, 0, 800, 600}, 52, {0, 14, 800, 572}},      // small screen: the minimum plus chrome wins
        {{0, 0, 1480, 800}, 52, {111, 60, 1258, 680}},  // the fallback area without a screen
        {{100, 50, 1000, 500}, 60, {170, 50, 860, 500}},  // width at least 860, height limited by the screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppDelegate::initialFrame(c.visible, c.chrome), c.expected) << c.visible.width();
}

TEST_F(AppDelegateTest, OpensTheWindowWithToolbarTabsAndMenus)
{
    WorkbenchWindow* window = delegate->window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillmark"));
    EXPECT_TRUE(state().isWindowOpen());
    // The launch cleanup has to run exactly once for a start.
    EXPECT_EQ(cleanups, 1);
    const QStringList titles = {QStringLiteral("码标生成"), QStringLiteral("PDF合并"), QStringLiteral("PDF拆分"),
                                QStringLiteral("添加水印")};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(delegate->tabStrip()->button(*WorkbenchTabs::at(i))->text(), titles[i]);
    EXPECT_EQ(delegate->appearanceButton()->toolTip(), QStringLiteral("切换外观"));
    QStringList menus;
    for (QAction* menu : delegate->menuBar()->actions())
        menus.append(menu->text());
    EXPECT_EQ(menus, (QStringList{QStringLiteral("Quillmark"), QStringLiteral("文件"), QStringLiteral("编辑"),
                                  QStringLiteral("视图"), QStringLiteral("窗口"), QStringLiteral("帮助")}));
    // The title holds two spaces before the version number. item() matches whole titles, so the
    // lookups of this entry must be written the same way.
    EXPECT_EQ(AppDelegate::aboutTitle(), QStringLiteral("关于 Quillmark  9.8"));
    EXPECT_TRUE(item("关于 Quillmark  9.8"));
    EXPECT_EQ(item("导入／添加文件…")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(item("上一页")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    EXPECT_EQ(item("隐藏其他")->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
    // This entry carries its shortcut but stays disabled.
    EXPECT_FALSE(item("隐藏其他")->isEnabled());
    // The root view keeps at least 860 × 520 on a screen that large.
    EXPECT_LE(delegate->content()->minimumWidth(), 860);
    EXPECT_LE(delegate->content()->minimumHeight(), 520);
    // The empty page shows its tab's title.
    ASSERT_TRUE(delegate->content()->activePage());
    // The page property holds the raw value of its tab as text; "1" is the labels tab, which is
    // the one shown at start.
    EXPECT_EQ(delegate->content()->activePage()->property("workbenchPage").toString(), QStringLiteral("1"));
    EXPECT_TRUE(state().labels()) << "the visible tab's store exists";
    // The merge tab has not been shown yet, so it must not have a store.
    EXPECT_FALSE(state().merge());
}

TEST_F(AppDelegateTest, SwitchesTabsFromToolbarMenuAndKeys)
{
    // Counts route invalidations from here on. Each real tab change has to add exactly one,
    // whichever control caused it.
    QSignalSpy invalidated(delegate->window(), &WorkbenchWindow::fileDropRouteInvalidated);
    WindowPointer::click(delegate->tabStrip()->button(WorkbenchTab::split));
    EXPECT_EQ(state().tab(), WorkbenchTab::split);
    EXPECT_TRUE(item("PDF拆分")->isChecked()) << "the check mark follows toolbar switches";
    EXPECT_FALSE(item("码标生成")->isChecked());
    EXPECT_TRUE(delegate->tabStrip()->button(WorkbenchTab::split)->isChecked());
    EXPECT_FALSE(delegate->tabStrip()->button(WorkbenchTab::labels)->isChecked());
    EXPECT_EQ(invalidated.count(), 1);

    item("添加水印")->trigger();
    EXPECT_EQ(state().tab(), WorkbenchTab::watermark);
    EXPECT_EQ(invalidated.count(), 2);

    // The order makes every press a real change: from watermark to merge, labels, watermark and
    // split. It also ends on split, which the repeated Ctrl+3 below relies on, and by then all
    // four tabs have been shown.
    const struct {
        Qt::Key key;
        WorkbenchTab tab;
    } keys[] = {{Qt::Key_2, WorkbenchTab::merge},
                {Qt::Key_1, WorkbenchTab::labels},
                {Qt::Key_4, WorkbenchTab::watermark},
                {Qt::Key_3, WorkbenchTab::split}};
    for (const auto& k : keys) {
        press(k.key, Qt::ControlModifier);
        EXPECT_EQ(state().tab(), k.tab) << int(k.key);
        EXPECT_EQ(delegate->content()->activePage()->property("workbenchPage").toString(), WorkbenchTabs::rawValue(k.tab));
    }
    EXPECT_TRUE(state().labels() && state().merge() && state().split() && state().watermark());

    // The current tab again: no route invalidation, commands stay, the popover closes.
    usePages(Offer{.importFiles = true});
    // The popover is opened first so that its closing can be seen even though the tab stays the
    // same.
    state().setShowingAppearanceMenu(true);
    const int before = invalidated.count();
    press(Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(invalidated.count(), before);
    EXPECT_TRUE(state().actions());
    EXPECT_FALSE(state().showingAppearanceMenu());
}

TEST_F(AppDelegateTest, PublishedActionsEnableAndRunTheirMenuItems)
{
    usePages(Offer{.importFiles = true, .exportFiles = true, .previousPage = true, .nextPage = true, .deleteSelection = true});
    // The same order as the log expected below, so a title wired to the wrong command shows up as
    // a difference in the list.
    const char* items[] = {"导入／添加文件…", "导出…", "删除选中项", "上一页", "下一页"};
    for (const char* title : items) {
        EXPECT_TRUE(item(title)->isEnabled()) << title;
        item(title)->trigger();
    }
    EXPECT_EQ(calls.log, (QStringList{"import", "export", "delete", "previousPage", "nextPage"}));

    calls.log.clear();
    press(Qt::Key_O, Qt::ControlModifier);
    press(Qt::Key_E, Qt::ControlModifier);
    press(Qt::Key_BracketLeft, Qt::ControlModifier);
    press(Qt::Key_BracketRight, Qt::ControlModifier);
    EXPECT_EQ(calls.log, (QStringList{"import", "export", "previousPage", "nextPage"}));

    // A page that offers only importing: the other items are disabled and their keys do nothing.
    usePages(Offer{.importFiles = true});
    calls.log.clear();
    EXPECT_TRUE(item("导入／添加文件…")->isEnabled());
    for (const char* title : {"导出…", "删除选中项", "上一页", "下一页"})
        EXPECT_FALSE(item(title)->isEnabled()) << title;
    press(Qt::Key_E, Qt::ControlModifier);
    item("导出…")->trigger(); // even a stale enabled state runs nothing absent
    EXPECT_TRUE(calls.log.isEmpty());
    // Opening the main window does not depend on what the page offers.
    EXPECT_TRUE(item("打开主窗口")->isEnabled());
}

// The 编辑 items go to the control the user typed in, chosen from the menu bar with the pointer
// (the menu bar may hold the focus meanwhile), and are enabled only when that control can act.
TEST_F(AppDelegateTest, EditItemsActOnTheFocusedTextControl)
{
    usePages(Offer{});
    QMenuBar* bar = delegate->menuBar();
    ASSERT_TRUE(bar);
    QAction* editMenu = nullptr;
    for (QAction* a : bar->actions())
        if (a->text() == QStringLiteral("编辑"))
            editMenu = a;
    ASSERT_TRUE(editMenu && editMenu->menu());
    // Opens 编辑 and clicks `title` in it, as a user does; false when the item is disabled.
    const auto choose = [&](const char* title) {
        // Each call goes through the whole menu: focus to the bar, click the title, wait until the
        // menu shows, then click the entry or close the menu. With the focus on the bar, the edit
        // items cannot simply ask for the current focus widget; they have to know the text control
        // that was used before.
        QTest::qWait(10);
        bar->setFocus(Qt::MenuBarFocusReason);
        WindowPointer::click(bar, bar->actionGeometry(editMenu).center());
        QMenu* menu = editMenu->menu();
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
        QAction* chosen = item(title);
        // Read while the menu is open, which is the state a user would see. It is also the result,
        // so callers check enablement and run the command in one call.
        const bool enabled = chosen->isEnabled();
        if (enabled)
            WindowPointer::click(menu, menu->actionGeometry(chosen).center());
        else
            menu->close();
        // Waits for the popup to go and then handles pending events, so that the edit has taken
        // effect before the text is compared and the next call does not meet a menu that is still
        // open.
        QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000);
        QApplication::processEvents();
        return enabled;
    };

    // The single-line and the multi-line editor are different Qt classes, so the full sequence is
    // run on both.
    for (const char* name : {"field", "notes"}) {
        SCOPED_TRACE(name);
        QWidget* control = pageChild(name);
        ASSERT_TRUE(control);
        control->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control);
        // The control is one of the two editors named in the loop, so whatever is not a QLineEdit
        // must be the QPlainTextEdit.
        const auto text = [&] {
            if (auto* line = qobject_cast<QLineEdit*>(control))
                return line->text();
            return static_cast<QPlainTextEdit*>(control)->toPlainText();
        };
        // The clipboard outlives each pass. Without clearing it, the "ab" cut from the first
        // editor would make paste available in the second, and the empty-clipboard check would
        // fail.
        QApplication::clipboard()->clear();
        EXPECT_FALSE(choose("撤销")) << "nothing typed yet";
        EXPECT_FALSE(choose("拷贝")) << "nothing selected";
        EXPECT_FALSE(choose("粘贴")) << "empty clipboard";
        // The two letters count as one undo step: a single undo must empty the control, and a
        // single redo must bring back "ab".
        QTest::keyClicks(control, QStringLiteral("ab"));
        EXPECT_TRUE(choose("撤销"));
        EXPECT_EQ(text(), QString());
        EXPECT_TRUE(choose("重做"));
        EXPECT_EQ(text(), QStringLiteral("ab"));
        EXPECT_FALSE(choose("剪切")) << "nothing selected";
        // Cutting needs a selection, so selecting all comes first. The cut then empties the
        // control and leaves "ab" on the clipboard for the pastes.
        EXPECT_TRUE(choose("全选"));
        EXPECT_TRUE(choose("剪切"));
        EXPECT_EQ(text(), QString());
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("ab"));
        // Pasting twice gives "abab" only if the first paste leaves the cursor behind the inserted
        // text with nothing selected; a selection would be replaced by the second paste.
        EXPECT_TRUE(choose("粘贴"));
        EXPECT_TRUE(choose("粘贴"));
        EXPECT_EQ(text(), QStringLiteral("abab"));
    }

    // A control that edits no text: every edit item is disabled, and the keys change nothing.
    pageChild("button")->setFocus(Qt::TabFocusReason);
    for (const char* title : {"撤销", "重做", "剪切", "拷贝", "粘贴", "全选"})
        EXPECT_FALSE(choose(title)) << title;
    // The field was filled in the first pass above. Its unchanged text shows that no edit went to
    // a text control that had the focus earlier.
    EXPECT_EQ(static_cast<QLineEdit*>(pageChild("field"))->text(), QStringLiteral("abab"));
}

TEST_F(AppDelegateTest, TabChangeWithdrawsTheOldPagesCommands)
{
    // Pages of other tabs publish nothing: only the first page's commands were ever offered.
    Offer offer{.importFiles = true};
    // Only the labels page publishes commands. After the switch no new page overwrites them, so an
    // empty set can only come from the switch itself withdrawing the old ones.
    delegate->content()->setPageFactory([this, offer](WorkbenchTab tab, WorkbenchContent& content) {
        return tab == WorkbenchTab::labels ? makeTestPage(tab, content, offer, calls)
                                           : WorkbenchContent::placeholderPage(tab, content);
    });
    EXPECT_TRUE(item("导入／添加文件…")->isEnabled());
    item("PDF合并")->trigger();
    EXPECT_FALSE(state().actions());
    EXPECT_FALSE(item("导入／添加文件…")->isEnabled());
    press(Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(calls.log.isEmpty());

    // A placeholder page has a route, but refuses files already while they hover.
    const auto& destination = FileDropWindow::of(delegate->window())->router().destination();
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->page, WorkbenchTab::merge);
    EXPECT_FALSE(destination->route.canAccept());
}

TEST_F(AppDelegateTest, ASheetDisablesCommandsAndTabItems)
{
    usePages(Offer{.importFiles = true, .exportFiles = true, .previousPage = true, .nextPage = true, .deleteSelection = true});
    // A window-modal child dialog blocks the main window. It lives on the stack and is gone before
    // TearDown destroys its parent window.
    QDialog sheet(delegate->window());
    sheet.setWindowModality(Qt::WindowModal);
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Called directly because no menu is opened here; the checks below need states worked out
    // while the sheet is up.
    delegate->validateMenus();
    for (const char* title : {"导入／添加文件…", "导出…", "删除选中项", "上一页", "下一页", "码标生成", "PDF合并", "PDF拆分", "添加水印"})
        EXPECT_FALSE(item(title)->isEnabled()) << title;
    // These entries do not act on the current page or change the tab, so the sheet leaves them
    // enabled.
    for (const char* title : {"打开主窗口", "关于 Quillmark  9.8", "官方网站", "跟随系统", "浅色", "深色"})
        EXPECT_TRUE(item(title)->isEnabled()) << title;
    // Running a command while the sheet is up does nothing, whatever the item's state.
    delegate->runCommand(1);
    press(Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(calls.log.isEmpty());
    sheet.reject();
    QTest::qWait(10);
    // Validated again once the sheet has closed, to show that the disabling was temporary and the
    // page's commands had not been lost.
    delegate->validateMenus();
    EXPECT_TRUE(item("导入／添加文件…")->isEnabled());
}

TEST_F(AppDelegateTest, ArrowKeysFollowTheNavigationRules)
{
    // Each row gives the offered commands, the arrow keys pressed and the log they must produce.
    // With only moveFile, Left and Up log step -1 while Right and Down log step 1. A key missing
    // from the log ran no command, as with Left in the first row, where only Right adds an entry.
    const struct {
        const char* name;
        Offer offer;
        std::vector<int> keys;
        QStringList expected;
    } cases[] = {
        {"next page only: left handled without effect", Offer{.nextPage = true}, {Qt::Key_Left, Qt::Key_Right},
         {"nextPage"}},
        {"move file only: left and right move", Offer{.moveFile = true}, {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down},
         {"moveFile -1", "moveFile 1", "moveFile -1", "moveFile 1"}},
        {"both: vertical moves files, horizontal turns pages",
         Offer{.moveFile = true, .previousPage = true, .nextPage = true},
         {Qt::Key_Up, Qt::Key_Left, Qt::Key_Right, Qt::Key_Down},
         {"moveFile -1", "previousPage", "nextPage", "moveFile 1"}},
        {"pages only: up and down turn pages too", Offer{.previousPage = true, .nextPage = true}, {Qt::Key_Up, Qt::Key_Down},
         {"previousPage", "nextPage"}},
        {"nothing offered: keys take their normal path", Offer{.importFiles = true}, {Qt::Key_Left, Qt::Key_Down}, {}},
    };
    for (const auto& c : cases) {
        // The order matters: a new page is built for the row, so the button can only be focused
        // after that. The button is used because the field, slider and spin box keep arrow keys
        // for themselves.
        usePages(c.offer);
        calls.log.clear();
        pageChild("button")->setFocus();
        for (int key : c.keys)
            press(key);
        EXPECT_EQ(calls.log, c.expected) << c.name;
    }
}

TEST_F(AppDelegateTest, ArrowKeysStayWithEditorsModifiersPopoverAndDialogs)
{
    usePages(Offer{.moveFile = true, .previousPage = true, .nextPage = true});
    for (const char* editor : {"field", "slider", "spin"}) {
        pageChild(editor)->setFocus();
        // Confirms that the editor really has the focus; otherwise an empty log would say nothing
        // about this control.
        ASSERT_EQ(QApplication::focusWidget(), pageChild(editor));
        press(Qt::Key_Right);
        press(Qt::Key_Down);
    }
    EXPECT_TRUE(calls.log.isEmpty()) << calls.log.join(',').toStdString();

    pageChild("button")->setFocus();
    // Tries each modifier alone, since any one of them has to stop the arrow key from running a
    // page command.
    for (const auto modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
        press(Qt::Key_Right, modifier);
    EXPECT_TRUE(calls.log.isEmpty());
    // Arrow keys arrive with the keypad flag, which does not count as a modifier.
    press(Qt::Key_Right, Qt::KeypadModifier);
    EXPECT_EQ(calls.log, QStringList{"nextPage"});

    calls.log.clear();
    state().setShowingAppearanceMenu(true);
    // The button is focused again so that the key would turn the page if the popover were closed.
    // The empty log is then due to the popover and not to where the focus was.
    pageChild("button")->setFocus();
    press(Qt::Key_Right);
    EXPECT_TRUE(calls.log.isEmpty()) << "popover shown";
    state().setShowingAppearanceMenu(false);

    QDialog dialog(delegate->window());
    dialog.setWindowModality(Qt::WindowModal);
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The key is sent both to the blocked window and to the dialog, because neither path may reach
    // the page's commands.
    QTest::keyClick(delegate->window(), Qt::Key_Right);
    QTest::keyClick(&dialog, Qt::Key_Right);
    EXPECT_TRUE(calls.log.isEmpty()) << "modal dialog up";
    dialog.reject();
}

TEST_F(AppDelegateTest, AppearanceIsAppliedStoredAndShownInMenusAndPopover)
{
    // Automatic comes last on purpose: it then has to undo the forced light appearance, whereas at
    // the start it would merely confirm what was already there.
    const struct {
        const char* item;
        AppearanceMode mode;
        const char* stored;
    } cases[] = {{"深色", AppearanceMode::dark, "dark"}, {"浅色", AppearanceMode::light, "light"},
                 {"跟随系统", AppearanceMode::automatic, "auto"}};
    for (const auto& c : cases) {
        // Opened before each choice so that the test can see a menu choice closing the popover
        // too.
        state().setShowingAppearanceMenu(true);
        item(c.item)->trigger();
        EXPECT_EQ(state().appearanceMode(), c.mode);
        EXPECT_FALSE(state().showingAppearanceMenu());
        EXPECT_EQ(settings->value(QStringLiteral("workbench.appearanceMode")).toString(), QString::fromUtf8(c.stored));
        EXPECT_TRUE(item(c.item)->isChecked());
        // Lightness runs from 0 to 255, so 128 divides dark window colours from light ones without
        // fixing an exact shade.
        const int lightness = QApplication::palette().color(QPalette::Window).lightness();
        // Automatic must give back the style and window colour recorded before the delegate
        // started; the two fixed modes switch to the Fusion style instead.
        if (c.mode == AppearanceMode::automatic) {
            EXPECT_EQ(QApplication::style()->name(), originalStyle);
            EXPECT_EQ(QApplication::palette().color(QPalette::Window), originalPalette.color(QPalette::Window));
        } else {
            EXPECT_EQ(QApplication::style()->name().toLower(), QStringLiteral("fusion"));
            EXPECT_EQ(lightness < 128, c.mode == AppearanceMode::dark) << c.stored;
        }
    }

    // Choosing the current mode again still writes the setting.
    settings->remove(QStringLiteral("workbench.appearanceMode"));
    // The mode is already automatic after the loop. With the key removed, the value can reappear
    // only if choosing the same mode writes it again.
    item("跟随系统")->trigger();
    EXPECT_EQ(settings->value(QStringLiteral("workbench.appearanceMode")).toString(), QStringLiteral("auto"));

    // The toolbar button opens the popover; a row picks the mode and closes it.
    WindowPointer::click(delegate->appearanceButton());
    ASSERT_TRUE(state().showingAppearanceMenu());
    QWidget* menu = delegate->content()->appearanceMenu();
    ASSERT_TRUE(menu);
    // The rows are picked by position: the first is automatic and the third is dark. The size
    // check comes before the indexing.
    const auto rows = menu->findChildren<QToolButton*>();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("跟随系统"));
    EXPECT_TRUE(rows[0]->isChecked()) << "the current mode is selected";
    WindowPointer::click(rows[2]);
    EXPECT_EQ(state().appearanceMode(), AppearanceMode::dark);
    EXPECT_FALSE(state().showingAppearanceMenu());
    EXPECT_EQ(settings->value(QStringLiteral("workbench.appearanceMode")).toString(), QStringLiteral("dark"));

    // Escape closes the popover too.
    WindowPointer::click(delegate->appearanceButton());
    ASSERT_TRUE(state().showingAppearanceMenu());
    QTest::keyClick(delegate->window(), Qt::Key_Escape);
    EXPECT_FALSE(state().showingAppearanceMenu());

    // With the popover closed, Escape belongs to the page (its own shortcut is not made ambiguous).
    QWidget* page = delegate->content()->activePage();
    ASSERT_TRUE(page);
    // When two enabled shortcuts share a key, Qt reports the press as ambiguous and does not emit
    // activated(). The counter therefore reaches 1 only if the popover leaves Escape alone while
    // it is closed.
    auto* pageEscape = new QShortcut(QKeySequence(Qt::Key_Escape), page);
    pageEscape->setContext(Qt::WindowShortcut);
    int pageEscapes = 0;
    QObject::connect(pageEscape, &QShortcut::activated, [&pageEscapes] { ++pageEscapes; });
    QTest::keyClick(delegate->window(), Qt::Key_Escape);
    EXPECT_EQ(pageEscapes, 1);
    // Removed here because its handler refers to a local counter that ends with this test, while
    // the page lives on until TearDown.
    delete pageEscape;

    // A new state reads the stored choice back.
    WorkbenchState reread(settings.get());
    EXPECT_EQ(reread.appearanceMode(), AppearanceMode::dark);
}

TEST_F(AppDelegateTest, CloseThenReopenResetsStoresAndStartsAFreshSession)
{
    // Visiting every tab creates all four stores, which the code below dereferences. Split is then
    // made current so that reopening has a tab other than the starting one to return to.
    for (const WorkbenchTab tab : {WorkbenchTab::merge, WorkbenchTab::split, WorkbenchTab::watermark, WorkbenchTab::labels})
        delegate->switchTab(WorkbenchTabs::position(tab));
    delegate->switchTab(WorkbenchTabs::position(WorkbenchTab::split));
    usePages(Offer{.importFiles = true});
    auto* content = delegate->content();
    content->setNumberSettings(PDFPageNumbering::Settings{.fontPoints = 14});
    WatermarkAssignments ticks;
    ticks.assigned[QUuid::createUuid()] = {QUuid::createUuid()};
    state().setWatermarkAssignments(ticks);
    // The generations are random ids whose next values cannot be predicted, so the old ones are
    // kept and the test only checks that they differ after closing.
    const QUuid session = state().sessionGeneration();
    const QUuid drop = state().dropGeneration();
    const QUuid csv = state().labelSession().generation();
    const QUuid watermarkGeneration = state().watermark()->generation();
    // Kept for comparing identity later: closing must reset the label store in place, and the same
    // object must still be there after reopening.
    auto* labels = state().labels();
    labels->setError(QStringLiteral("x"));
    state().split()->setError(QStringLiteral("y"));
    // Created after the tab switches above, so the single invalidation expected below belongs to
    // the close alone.
    QSignalSpy invalidated(delegate->window(), &WorkbenchWindow::fileDropRouteInvalidated);
    WorkbenchWindow* window = delegate->window();
    const QRect frame = window->geometry();

    item("关闭窗口")->trigger();
    QTest::qWait(20);

    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(state().isWindowOpen());
    EXPECT_EQ(invalidated.count(), 1);
    EXPECT_FALSE(content->activePage()) << "pages leave the tree";
    EXPECT_FALSE(state().actions());
    EXPECT_FALSE(state().labels()->error()) << "the label store was reset";
    EXPECT_FALSE(state().merge()->busy()) << "the merge store was reset";
    EXPECT_FALSE(state().split()->error()) << "the split store was reset";
    EXPECT_NE(state().watermark()->generation(), watermarkGeneration) << "the watermark store was reset";
    EXPECT_TRUE(state().watermarkAssignments().assigned.empty());
    EXPECT_NE(state().sessionGeneration(), session);
    EXPECT_NE(state().dropGeneration(), drop);
    EXPECT_NE(state().labelSession().generation(), csv);
    EXPECT_FALSE(item("导入／添加文件…")->isEnabled());
    EXPECT_FALSE(item("码标生成")->isEnabled());
    // Closing stores a value for the main window under this key.
    EXPECT_TRUE(settings->contains(QStringLiteral("VeltraneMainWindow")));
    // Without a tray nothing could bring the window back: the program ends.
    EXPECT_TRUE(QTest::qWaitFor([this] { return quits == 1; }, 1000));

    // The fixture only counted the quit request, so the delegate is still running and the same
    // window can be opened again.
    item("打开主窗口")->trigger();
    EXPECT_EQ(delegate->window(), window) << "the same window object";
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(state().isWindowOpen());
    EXPECT_EQ(state().tab(), WorkbenchTab::split);
    EXPECT_EQ(state().labels(), labels) << "stores stay";
    ASSERT_TRUE(content->activePage());
    // "3" is the raw value of the split tab, so the rebuilt page belongs to the tab that was
    // current at closing.
    EXPECT_EQ(content->activePage()->property("workbenchPage").toString(), QStringLiteral("3"));
    EXPECT_TRUE(state().actions()) << "the rebuilt page published again";
    EXPECT_EQ(content->numberSettings().fontPoints, 14) << "page-number settings survive";
    // Only the size is compared; the position is left open.
    EXPECT_EQ(window->geometry().size(), frame.size());
}

TEST_F(AppDelegateTest, MemoryPressureTrimsTheNamedCaches)
{
    // Split and merge are shown once so that their stores exist before pressure is applied; the
    // labels store has existed since the start.
    delegate->switchTab(WorkbenchTabs::position(WorkbenchTab::split));

    delegate->switchTab(WorkbenchTabs::position(WorkbenchTab::merge));

    // A saved name is document state and not a cache, so trimming has to leave it alone.
    state().merge()->list().setSavedName(QStringLiteral("kept.pdf"));
    delegate->pressure().inject(MemoryPressureSource::Level::warning);
    EXPECT_EQ(state().labels()->cachedArtworkCount(), 0);
    // The renderer's cache need not be trimmed at once, so the test waits. Its epoch goes up by
    // one for each injected level: 1 after the warning and 2 after the critical one.
    EXPECT_TRUE(QTest::qWaitFor([this] { return state().thumbnailRenderer().cache().epoch(WorkbenchTab::labels) == 1; }, 3000));
    EXPECT_EQ(state().split()->documentLoader().releaseCount(), 1);
    EXPECT_EQ(state().merge()->list().savedName(), QStringLiteral("kept.pdf"));
    delegate->pressure().inject(MemoryPressureSource::Level::critical);
    EXPECT_TRUE(QTest::qWaitFor([this] { return state().thumbnailRenderer().cache().epoch(WorkbenchTab::labels) == 2; }, 3000));
}

// The About box is wide enough for a title bar to show its whole title beside its buttons.
TEST_F(AppDelegateTest, AboutShowsItsWholeTitle)
{
    item("关于 Quillmark  9.8")->trigger();
    QMessageBox* about = nullptr;
    // The box is not handed out by the delegate, so the test looks through the top-level widgets
    // until a visible message box turns up.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                about = box;
        return about != nullptr;
    }, 2000));
    EXPECT_EQ(about->windowTitle(), QStringLiteral("关于 Quillmark"));
    // Bold application text stands in for the title bar's font, and 120 pixels on top of the
    // title's width are kept for the buttons.
    QFont bold = QApplication::font();
    bold.setBold(true);
    EXPECT_GE(about->width(), QFontMetrics(bold).horizontalAdvance(about->windowTitle()) + 120);
    about->close();
}

// With no browser to take a page, the Help items say so and give the address.
TEST_F(AppDelegateTest, AHelpPageWithNowhereToOpenSaysSo)
{
    // The first delegate must be gone before another is built. Assigning over it would construct
    // the second one while the first was still alive on the same settings.
    delegate.reset();
    AppDelegate::Options options;
    options.settings = settings.get();
    // Returning false reports that the address could not be opened, which is what brings up the
    // message. The quit and cleanup callbacks are left unset because this test does not look at
    // them.
    options.openUrl = [](const QUrl&) { return false; };
    options.pressureFile = dir.filePath(QStringLiteral("no-pressure-file"));
    options.useTray = false;
    delegate = std::make_unique<AppDelegate>(options);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window()));
    item("技术支持")->trigger();
    QMessageBox* message = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                message = box;
        return message != nullptr;
    }, 2000));
    EXPECT_EQ(message->informativeText(), WorkbenchWebsite::support().toString());
    EXPECT_EQ(message->parentWidget(), delegate->window());
    message->close();
}

TEST_F(AppDelegateTest, HelpItemsOpenTheMakersPages)
{
    item("官方网站")->trigger();
    item("技术支持")->trigger();
    item("隐私政策")->trigger();
    // Stops the test if a page is missing, since the next lines index the list.
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[0], WorkbenchWebsite::home());
    // The addresses are joined as plain text, so the home address has to end where a file name can
    // follow directly.
    EXPECT_EQ(opened[1].toString(), WorkbenchWebsite::home().toString() + QStringLiteral("support.html"));
    EXPECT_EQ(opened[2].toString(), WorkbenchWebsite::home().toString() + QStringLiteral("privacy.html"));
}

TEST_F(AppDelegateTest, NumberSettingChangesForgetMergeAndWatermarkNamesOnly)
{
    // All tabs are shown once because the stores used below exist only after their tab has been
    // visited.
    for (const WorkbenchTab tab : WorkbenchTabs::all)
        delegate->switchTab(WorkbenchTabs::position(tab));
    state().merge()->list().setSavedName(QStringLiteral("m.pdf"));
    state().watermark()->setSavedName(QStringLiteral("w.pdf"));
    // Serves as a marker: a reset of the label store would clear it, so finding it still set at
    // the end shows that the store was left alone.
    state().labels()->setConfirmingClear(true);
    auto settingsNow = delegate->content()->numberSettings();
    // Setting equal values must not count as a change, so the saved name is still there. The
    // single changed position below is enough to drop both names.
    delegate->content()->setNumberSettings(settingsNow); // no change
    EXPECT_TRUE(state().merge()->list().savedName());
    settingsNow.position = PDFPageNumbering::Position::bottomLeft;
    delegate->content()->setNumberSettings(settingsNow);
    EXPECT_FALSE(state().merge()->list().savedName());
    EXPECT_FALSE(state().watermark()->savedName());
    EXPECT_TRUE(state().labels()->confirmingClear()) << "the label store is not reset";
}

TEST_F(AppDelegateTest, TheVisiblePageRegistersItsDropRouteWithTheWindow)
{
    FileDropWindow* drops = FileDropWindow::of(delegate->window());
    ASSERT_TRUE(drops);
    EXPECT_TRUE(delegate->window()->acceptDrops());
    // The route need not be registered straight away, so the test waits for it; the same applies
    // after the tab switch below.
    EXPECT_TRUE(QTest::qWaitFor([&] { return drops->router().destination().has_value(); }, 1000));
    EXPECT_EQ(drops->router().destination()->page, WorkbenchTab::labels);

    item("PDF合并")->trigger();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return drops->router().destination() && drops->router().destination()->page == WorkbenchTab::merge; }, 1000));
    // The route carries the current drop generation as its id, the same value that the closing
    // test sees replaced.
    EXPECT_EQ(drops->router().destination()->id, state().dropGeneration());
    // No widget inside the window takes drops itself.
    for (QWidget* child : delegate->window()->findChildren<QWidget*>())
        EXPECT_FALSE(child->acceptDrops()) << child->metaObject()->className();

    delegate->window()->close();
    EXPECT_FALSE(drops->router().destination()) << "closing forgets the route";
}

TEST_F(AppDelegateTest, WatermarkPresetsAreDecodedFromTheirSetting)
{
    auto* content = delegate->content();
    EXPECT_TRUE(content->cachedWatermarkPresets().isEmpty()) << "absent setting";
    // The two raw literals join into one JSON list. Both presets have empty settings, so absent
    // fields must not make an entry unreadable.
    content->setWatermarkPresets(R"([{"id":"0D5A7C2E-1B43-4F0A-9E55-6A1C2B3D4E5F","name":"一","settings":{}},)"
                                 R"({"id":"7F3B2A10-9C8D-4E6F-8A1B-2C3D4E5F6A7B","name":"二","settings":{}}])");
    ASSERT_EQ(content->cachedWatermarkPresets().size(), 2);
    EXPECT_EQ(content->cachedWatermarkPresets().at(1).name, QStringLiteral("二")) << "in list order";
    // Undecodable data gives no presets and stays stored as it was.
    content->setWatermarkPresets("{not json");
    EXPECT_TRUE(content->cachedWatermarkPresets().isEmpty());
    EXPECT_EQ(settings->value(QStringLiteral("watermark-presets-v1")).toByteArray(), QByteArray("{not json"));
}

TEST_F(AppDelegateTest, UnreadablePresetListIsKeptOnceBeforeItIsWrittenOver)
{
    // A newer-format preset ("diagonal") makes the whole list unreadable; saving a new one must not
    // lose the two stored before.
    const QByteArray stored = R"([{"id":"0D5A7C2E-1B43-4F0A-9E55-6A1C2B3D4E5F","name":"一","settings":{"text":"A"}},)"
                              R"({"id":"7F3B2A10-9C8D-4E6F-8A1B-2C3D4E5F6A7B","name":"二","settings":{"alignment":"diagonal"}}])";
    auto* content = delegate->content();
    // The first preset is fine on its own, yet the cached list comes out empty: one entry that
    // cannot be decoded rejects the whole list.
    content->setWatermarkPresets(stored);
    ASSERT_TRUE(content->cachedWatermarkPresets().isEmpty());
    WatermarkPreset added;
    added.name = QStringLiteral("新");
    added.settings.text = QStringLiteral("机密");
    // Writing over the unreadable value is the moment the backup has to be made; afterwards the
    // main key holds only the new list.
    content->setWatermarkPresets(WatermarkPreset::encodeList({added}));
    const QString backup = QStringLiteral("watermark-presets-v1.unreadable-backup");
    EXPECT_EQ(settings->value(backup).toByteArray(), stored) << "byte for byte";
    EXPECT_EQ(settings->value(QStringLiteral("watermark-presets-v1")).toByteArray(), WatermarkPreset::encodeList({added}));
    ASSERT_EQ(content->cachedWatermarkPresets().size(), 1);
    EXPECT_EQ(content->cachedWatermarkPresets().at(0), added);

    // A later unreadable value never replaces the first backup.
    content->setWatermarkPresets("{not json");
    // Writes over a second unreadable value, the same situation that made the backup before. The
    // key is already taken, so the first content must win.
    content->setWatermarkPresets(WatermarkPreset::encodeList({}));
    EXPECT_EQ(settings->value(backup).toByteArray(), stored);
}

TEST_F(AppDelegateTest, InactiveTabTitlesFollowTheAppearance)
{
    // The dark appearance must not leave the other tabs' titles in the light palette's grey.
    item("深色")->trigger();
    QApplication::processEvents();
    // The labels tab is current at start, so merge is an inactive tab throughout this test and the
    // same button can be checked under both appearances.
    QPushButton* inactive = delegate->tabStrip()->button(WorkbenchTab::merge);
    // The expected colour is worked out from the palette in force, so the test fixes no shade.
    // HexArgb includes the alpha value, and the style sheet has to contain the colour in that same
    // form.
    const QColor expected = WorkbenchTheme::secondary(delegate->tabStrip()->palette());
    EXPECT_TRUE(inactive->styleSheet().contains(expected.name(QColor::HexArgb))) << inactive->styleSheet().toStdString();
    EXPECT_TRUE(WorkbenchTheme::isDark(delegate->tabStrip()->palette()));
    // Switching back makes sure the style sheet is rebuilt on each change and not just on the
    // first one.
    item("浅色")->trigger();
    QApplication::processEvents();
    const QColor light = WorkbenchTheme::secondary(delegate->tabStrip()->palette());
    EXPECT_TRUE(inactive->styleSheet().contains(light.name(QColor::HexArgb))) << inactive->styleSheet().toStdString();
}

TEST_F(AppDelegateTest, PagesInheritTheBodyFont)
{
    QWidget* page = delegate->content()->activePage();
    ASSERT_TRUE(page);
    // Size and family are compared one by one; other font attributes are left open.
    EXPECT_EQ(page->font().pixelSize(), WorkbenchTypography::body().pixelSize());
    EXPECT_EQ(page->font().family(), WorkbenchTypography::body().family());
}

TEST_F(AppDelegateTest, ReopeningAMinimisedMaximisedWindowKeepsItMaximised)
{
    WorkbenchWindow* window = delegate->window();
    window->showMaximized();
    // Adds the minimised flag to the current state, so the maximised flag stays set underneath.
    // Reopening must clear only the first; restoring the window to its normal state would lose the
    // second.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    ASSERT_TRUE(window->isMinimized());
    item("打开主窗口")->trigger();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isMaximized());
}
