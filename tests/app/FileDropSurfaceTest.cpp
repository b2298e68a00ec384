/*
 * Sends drag events through a real main window and checks what the current tab's page shows,
 * announces and receives through its drop surface. The drop window asks the registered route
 * whether it can accept, and the answer reaches the page in posted jobs, so `runPostedJobs` has to
 * run before the overlay or a delivery is checked. The fixture's `busy` flag steers the answer
 * during a hover, `takes` the one after a drop. The shared announcer keeps the spoken texts.
 */
#include "FileDropTestSupport.h"

#include "app/Announcer.h"
#include "app/DropOverlay.h"
#include "app/FileDropRouter.h"
#include "app/FileDropWindow.h"
#include "app/WorkbenchFileDropSurface.h"
#include "app/WorkbenchState.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace filedroptest;

namespace {

const QString prompt = QStringLiteral("拖入 PDF 文件");
const QString busyText = QStringLiteral("当前正忙，请等待当前操作完成");
const QString unsupportedText = QStringLiteral("仅支持 PDF 文件");
const QPoint centre(300, 200);

// The open main window with its drop window, showing the page of the current tab, which carries a
// drop surface as the tool pages apply it.
class FileDropSurfaceTest : public ::testing::Test {
protected:
    // The window state is open and the tab selected before the page is built, because a surface
    // registers only for the selected tab of an open window. The announcer outlives each test, so
    // its history is emptied to keep earlier texts out of the comparisons.
    void SetUp() override
    {
        state.setWindowOpen(true);
        state.select(WorkbenchTab::merge);
        window.resize(600, 400);
        drops = new FileDropWindow(&window);
        window.show();
        showPage(WorkbenchTab::merge);
        Announcer::shared().clearHistory();
    }
    void TearDown() override
    {
        leave(&window);
        runPostedJobs();
    }

    // What the root view does for a tab change: a fresh page with its own surface.
    WorkbenchFileDropSurface* showPage(WorkbenchTab tab)
    {
        auto* page = new QWidget;
        WorkbenchFileDropSurface::Options options;
        options.prompt = prompt;
        // The callbacks read `busy` and `takes` when they are called, so a test can change the
        // answer in the middle of a drag.
        options.rejection = [this] { return busy ? busyText : unsupportedText; };
        options.canAccept = [this] { return !busy; };
        options.perform = [this](const QList<FileDrop::Result>& results) {
            performed.append(results.size());
            return takes;
        };
        surface = workbenchFileDrop(page, state, tab, options);
        window.setCentralWidget(page); // deletes the previous page
        runPostedJobs();
        return surface;
    }

    // Raises the router's revision twice: once for withdrawing the old route, once for registering
    // the new one. The tab is selected before the page is built, or the new surface would not
    // register.
    void switchTab(WorkbenchTab tab)
    {
        drops->invalidateFileDropRoute();
        state.select(tab);
        showPage(tab);
    }

    // A drag entering the window centre and resting there.
    void hover(const QMimeData& data)
    {
        enter(&window, centre, data);
        move(&window, centre, data);
        runPostedJobs();
    }

    // Whether the dashed frame along the overlay's top edge is drawn in a colour for which `matches`
    // holds.
    static bool frameColour(DropOverlay* overlay, const std::function<bool(QColor)>& matches)
    {
        // Searches row 1 from x = 20 to at most 79, since a single pixel could fall into a gap
        // between dashes. An image no wider than 20 pixels gives false.
        const QImage image = overlay->grab().toImage();
        for (int x = 20; x < std::min(image.width(), 80); ++x) {
            if (matches(image.pixelColor(x, 1)))
                return true;
        }
        return false;
    }

    // Members are destroyed in reverse order, so the window and its pages go before the state they
    // use, and the state before its settings.
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    WorkbenchState state{&settings};
    QMainWindow window;
    FileDropWindow* drops = nullptr;
    WorkbenchFileDropSurface* surface = nullptr;
    bool busy = false;
    bool takes = true;
    QList<qsizetype> performed;
    std::unique_ptr<QMimeData> file = fileDrag({QStringLiteral("/tmp/a.pdf")});
};

} // namespace

TEST_F(FileDropSurfaceTest, OnlyTheVisiblePageOfTheOpenWindowPublishes)
{
    const auto& destination = drops->router().destination();
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->page, WorkbenchTab::merge);
    EXPECT_EQ(destination->id, state.dropGeneration());

    // A page of another tab, or one from before the current drop generation, never registers.
    const quint64 revision = drops->router().revision();
    auto* stray = new QWidget(&window);
    new WorkbenchFileDropSurface(stray, state, WorkbenchTab::split, {});
    runPostedJobs();
    EXPECT_EQ(drops->router().destination()->page, WorkbenchTab::merge);
    EXPECT_EQ(drops->router().revision(), revision);

    // A closed window takes no routes.
    drops->invalidateFileDropRoute();
    state.setWindowOpen(false);
    // The old route is already withdrawn, so a destination found after this call could only come
    // from it.
    surface->publish();
    EXPECT_FALSE(drops->router().destination());
}

TEST_F(FileDropSurfaceTest, TabSwitchesRaiseTheRevisionTwiceAndRepublishingNever)
{
    LogCapture log(QStringLiteral("com.veltrane.quillmark.DragDrop"));
    const quint64 start = drops->router().revision();
    switchTab(WorkbenchTab::split);
    EXPECT_EQ(drops->router().revision(), start + 2);
    switchTab(WorkbenchTab::merge);
    EXPECT_EQ(drops->router().revision(), start + 4);
    EXPECT_EQ(drops->router().destination()->page, WorkbenchTab::merge);

    // Re-evaluating the page under the same generation replaces the callbacks only.
    surface->publish();
    surface->publish();
    EXPECT_EQ(drops->router().revision(), start + 4);
    // The filter leaves out the lines on withdrawn routes. With `start` at 1, split goes over 2 to
    // 3 and merge over 4 to 5, giving revision=3 and revision=5.
    const QStringList registrations = log.lines().filter(QStringLiteral("route registered"));
    EXPECT_EQ(registrations,
              (QStringList{QStringLiteral("route registered page=3 revision=%1").arg(start + 2),
                           QStringLiteral("route registered page=2 revision=%1").arg(start + 4)}));

    // The old page heard nothing of drags after its tab was left.
    hover(*file);
    EXPECT_TRUE(surface->isTargeted());
}

TEST_F(FileDropSurfaceTest, AnAcceptableHoverShowsThePromptUntilTheDragLeaves)
{
    hover(*file);
    EXPECT_TRUE(surface->isTargeted());
    ASSERT_TRUE(surface->overlay()->isVisible());
    EXPECT_EQ(surface->overlay()->prompt(), prompt);
    EXPECT_FALSE(surface->overlay()->rejected());
    const QColor accent = surface->overlay()->palette().color(QPalette::Highlight);
    EXPECT_TRUE(frameColour(surface->overlay(), [&](QColor c) { return c == accent; }));
    // The overlay lets clicks through to the page.
    EXPECT_TRUE(surface->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));

    leave(&window);
    runPostedJobs();
    EXPECT_FALSE(surface->isTargeted());
    EXPECT_FALSE(surface->overlay()->isVisible());

    hover(*file);
    EXPECT_TRUE(drop(&window, centre, *file).accepted);
    runPostedJobs();
    EXPECT_EQ(performed, QList<qsizetype>{1});
    EXPECT_FALSE(surface->isTargeted());
    EXPECT_FALSE(surface->showsRejection());
}

TEST_F(FileDropSurfaceTest, ARejectedDragShowsTheRejectionTextForTwoSeconds)
{
    busy = true;
    QElapsedTimer clock;
    hover(*file);
    clock.start();
    ASSERT_TRUE(surface->showsRejection());
    ASSERT_TRUE(surface->overlay()->isVisible());
    EXPECT_EQ(surface->overlay()->prompt(), busyText);
    EXPECT_TRUE(surface->overlay()->rejected());
    EXPECT_TRUE(frameColour(surface->overlay(), [](QColor c) { return c.red() > 220 && c.green() < 100 && c.blue() < 100; }));
    EXPECT_EQ(Announcer::shared().announced(), QStringList{busyText});

    // A second refusal 1 s later keeps the text up until 2 s after it.
    QTest::qWait(1000);
    leave(&window);
    hover(*file);
    const qint64 second = clock.elapsed();
    EXPECT_EQ(Announcer::shared().announced(), (QStringList{busyText, busyText}));
    // With `second` at about 1000 ms the check falls at about 2700 ms, when the first refusal's
    // two seconds are long over, so a visible text proves that the second refusal restarted the
    // time.
    QTest::qWait(int(second + 1700 - clock.elapsed()));
    EXPECT_TRUE(surface->overlay()->isVisible()) << clock.elapsed();
    EXPECT_TRUE(QTest::qWaitFor([this] { return !surface->overlay()->isVisible(); }, 800));
    // The 100 ms below two seconds leave room for timer tolerance.
    EXPECT_GE(clock.elapsed(), second + 1900);
    EXPECT_FALSE(surface->showsRejection());
}

TEST_F(FileDropSurfaceTest, AnAcceptableHoverReplacesARejectionAtOnce)
{
    busy = true;
    hover(*file);
    ASSERT_TRUE(surface->showsRejection());
    busy = false;
    // The same drag moves on by one pixel, which makes the window ask `canAccept` again. The old
    // rejection has to give way without a leave and without its two seconds running out.
    move(&window, centre + QPoint(1, 0), *file);
    runPostedJobs();
    EXPECT_FALSE(surface->showsRejection());
    EXPECT_TRUE(surface->isTargeted());
    EXPECT_EQ(surface->overlay()->prompt(), prompt);
    EXPECT_FALSE(surface->overlay()->rejected());
}

TEST_F(FileDropSurfaceTest, ARefusedDeliveryShowsAndAnnouncesTheRejection)
{
    // The page turns the files down only on delivery. The drop itself is still accepted, because
    // `perform` runs in a posted job after the handler has answered the drag source.
    takes = false;
    hover(*file);
    EXPECT_TRUE(drop(&window, centre, *file).accepted);
    runPostedJobs();
    EXPECT_EQ(performed, QList<qsizetype>{1});
    EXPECT_TRUE(surface->showsRejection());
    EXPECT_EQ(surface->overlay()->prompt(), unsupportedText);
    EXPECT_EQ(Announcer::shared().announced(), QStringList{unsupportedText});
}

TEST_F(FileDropSurfaceTest, ClosingTheWindowRemovesTheOverlayAtOnce)
{
    busy = true;
    hover(*file);
    ASSERT_TRUE(surface->overlay()->isVisible());
    // No posted jobs run before the checks, so the state change itself has to clear the overlay,
    // the rejection and the target.
    state.setWindowOpen(false);
    EXPECT_FALSE(surface->overlay()->isVisible());
    EXPECT_FALSE(surface->showsRejection());
    EXPECT_FALSE(surface->isTargeted());
}
