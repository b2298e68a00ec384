// The split page inside the shell: Ctrl+3 shows it, Ctrl+O opens its add panel, a path typed there
// imports the file, and Ctrl+] turns to its second page; a window closed during an analysis comes
// back empty, without a late alert or completion, with the presets kept.
#include "app/Announcer.h"
#include "app/AppDelegate.h"
#include "AppTestSupport.h"
#include "app/WorkbenchContent.h"
#include "app/WorkbenchState.h"
#include "split/engine/PDFSplitPresetCoding.h"
#include "split/tab/PDFSplitView.h"
#include "app/FileDropTestSupport.h"
#include "split/tab/PDFSplitRulePane.h"
#include "support/PdfFixtures.h"
#include "support/SplitFixtures.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Sends the key to the window that has the focus, so it takes the route of a real key press
// through shortcuts and focus. Without a focus window it goes to the fallback's native window, so
// the fallback must be a top-level widget that has already been shown.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers, QWidget* fallback)
{
    QWindow* window = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : fallback->windowHandle();
    QTest::keyClick(window, key, modifiers);
    QApplication::processEvents();
}

} // namespace

TEST(SplitPageShellTest, TheShellsKeysAddAFileAndTurnItsPages)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("shell.pdf"));
    PdfFixtures::writeFile(pdf, SplitFixtures::outlinePdf(3, {}));

    // Settings in the temporary folder keep the user's own presets and window state out of the
    // test.
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    AppDelegate::Options options = windowTestOptions(settings, dir.filePath(QStringLiteral("no-pressure-file")));
    auto delegate = std::make_unique<AppDelegate>(options);
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window()));
    delegate->window()->activateWindow();
    QApplication::setActiveWindow(delegate->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window()));

    // Looked up anew on each call, because reopening the window brings a new page; the cast gives
    // null while another tab's page is active.
    auto page = [&] { return qobject_cast<PDFSplitView*>(delegate->content()->activePage()); };
    press(Qt::Key_3, Qt::ControlModifier, delegate->window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() != nullptr; }, 5000)) << "Ctrl+3 shows the split page";
    // The store outlives its page: the same reference is still used after the window has been
    // closed and reopened.
    PDFSplitStore& store = page()->store();

    press(Qt::Key_O, Qt::ControlModifier, delegate->window());
    QFileDialog* panel = nullptr;
    // The panel is not reachable through the page here, so the visible file dialog is searched for
    // among all top-level widgets.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
                panel = dialog;
        return panel != nullptr;
    }, 5000)) << "Ctrl+O opens the add panel";
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    // This is the object name of the name field inside Qt's own file dialog, so the test depends
    // on the panel not being a native one.
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClicks(field, pdf);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.inputs().size() == 1 && !store.isBusy(); }, 30000));
    // The import being finished is not enough: the text status of the shown page arrives
    // separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.currentTextStatus().has_value(); }, 30000)) << "its first page";
    EXPECT_EQ(store.pageIndex(), 0);
    // The panel held the focus, and press aims at the focus window, so the main window is made
    // active again.
    delegate->window()->activateWindow();
    // The shortcut works through the published actions, so the key is sent only once a next page
    // is on offer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->state().actions() && delegate->state().actions()->nextPage; }, 5000));
    press(Qt::Key_BracketRight, Qt::ControlModifier, delegate->window());
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.pageIndex() == 1; }, 5000)) << "Ctrl+] turns to the second page";

    // A file dragged over the keyword field reaches the window and is imported; the field keeps its text.
    const QString second = dir.filePath(QStringLiteral("second.pdf"));
    PdfFixtures::writeFile(second, SplitFixtures::outlinePdf(2, {}));
    QLineEdit* keywords = page()->rulePane()->keywordField();
    ASSERT_TRUE(keywords->isVisible());
    const auto data = filedroptest::fileDrag({second});
    const QPoint at = keywords->rect().center();
    // Enter, move and drop are all sent to the field itself, and each must be accepted for the
    // file to count as taken.
    EXPECT_TRUE(filedroptest::enter(keywords, at, *data).accepted);
    EXPECT_TRUE(filedroptest::move(keywords, at, *data).accepted);
    EXPECT_TRUE(filedroptest::drop(keywords, at, *data).accepted);
    filedroptest::runPostedJobs();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.inputs().size() == 2 && !store.isBusy(); }, 30000));
    // A line edit normally inserts dropped text, so an empty field shows that the path did not end
    // up in it.
    EXPECT_EQ(keywords->text(), QString());

    // A preset, then the window closed while an analysis runs, and opened again.
    PDFSplit::Rule rule;
    // One page per group is a complete rule, so apply has something to work on for the imported
    // files.
    rule.mode = PDFSplit::Mode::every;
    rule.pagesPerGroup = QStringLiteral("1");
    store.setRule(rule);
    page()->savePresets({PDFSplit::Preset{QUuid::createUuid(), QStringLiteral("每页"), rule}});
    QStringList announced;
    // The announcer is shared and outlives the test; with the delegate as context the connection
    // ends when the delegate is destroyed.
    QObject::connect(&Announcer::shared(), &Announcer::announcedText, delegate.get(),
                     [&](const QString& text) { announced << text; });
    // The window is closed without a turn of the event loop in between, so a completion posted to
    // this thread cannot be handled before the closing begins.
    store.apply();
    delegate->window()->close();
    // Leaves a late result time to arrive while the window is closed; the second wait below does
    // the same for the reopened one.
    QTest::qWait(300);
    delegate->openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate->window()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page() && !store.isBusy(); }, 10000));
    QTest::qWait(300);
    EXPECT_TRUE(store.inputs().isEmpty());
    EXPECT_FALSE(store.error());
    EXPECT_EQ(page()->errorAlert(), nullptr);
    // Other announcements are allowed; only the one reporting a finished analysis must be absent.
    for (const QString& text : announced)
        EXPECT_FALSE(text.startsWith(QStringLiteral("分析完成"))) << text.toStdString();
    // Inputs belong to the closed session and are gone, while the preset saved through the old
    // page is still there.
    ASSERT_EQ(store.cachedPresets().size(), 1);
    EXPECT_EQ(store.cachedPresets().first().name, QStringLiteral("每页"));
    delegate.reset();
}
