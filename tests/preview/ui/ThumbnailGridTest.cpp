/*
 * Checks the scrolling thumbnail grid with a real renderer and fake page drawings: its layout
 * arithmetic, which cells load, what they show, and how pictures are cached and dropped. Pages
 * supplies content whose draw function blocks while hold is set, then returns a flat picture or
 * throws. The fixture shows an 800 × 700 grid; a test sets content, waits in settled() until no
 * load runs, and reads the cell views, the counters and the renderer's cache. A held drawing
 * returns only once hold is cleared, so clear it before waiting for loads to finish.
 */
#include "preview/ui/PDFThumbnailGrid.h"

#include "pdfservices/PDFDocumentFailure.h"
#include "support/Await.h"

#include <QAccessible>
#include <QDir>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

namespace {

using Shows = PDFThumbnailGrid::CellShows;

// The first four widths add up with 40 points outside the columns and 14 between two of them: 3 ×
// 244 + 2 × 14 + 40 = 800. At 30 points nothing is left for a cell, and the expected width stays
// at 1 and the pixel size at 256.
TEST(PDFThumbnailGridGeometry, FollowsWidthEnlargementAndScale)
{
    const struct {
        double width;
        bool enlarged;
        double scale;
        int columns;
        double cellWidth;
        double pixels;
    } cases[] = {
        {300, false, 2, 1, 260, 544},
        {800, false, 2, 3, 244, 512},
        {700, false, 1, 2, 323, 352},
        {1000, true, 2, 2, 473, 1024},
        {30, false, 1, 1, 1, 256},
    };
    for (const auto& c : cases) {
        const auto g = PDFThumbnailGrid::geometry(c.width, c.enlarged, c.scale);
        EXPECT_EQ(g.columns, c.columns) << c.width;
        EXPECT_DOUBLE_EQ(g.cellWidth, c.cellWidth) << c.width;
        EXPECT_DOUBLE_EQ(g.pixels, c.pixels) << c.width;
    }
}

// Fake drawings: white pages, or the failure of a chosen position, or ones held until released.
struct Pages {
    std::set<int> failing;
    // Atomic because the test thread changes hold while drawings spin on it in other threads. Were
    // they on the test thread, a held drawing would block the test itself.
    std::atomic<bool> hold = false;
    std::atomic<int> drawn = 0;
    // Guards positions, to which several drawings may append at the same time.
    std::mutex lock;
    std::vector<int> positions;

    PDFThumbnailGrid::Content content(int count, ThumbnailNamespace key = ThumbnailNamespace(QStringLiteral("doc")))
    {
        PDFThumbnailGrid::Content c;
        c.pageCount = count;
        c.renderKey = std::move(key);
        // The page has no identity of its own, so its picture is cached under the render key and
        // its position. Positions count from 0 and page numbers from 1: position 2 reads as page
        // 3.
        c.page = [](int position) {
            return PDFThumbnailGrid::Page{QStringLiteral("a.pdf"), position + 1, std::nullopt, QStringLiteral("a.pdf")};
        };
        // The function gets no stop token, so a drawing whose load was cancelled keeps waiting
        // here until hold is cleared.
        c.draw = [this](int position, double pixels, PDFPreviewDocuments&) {
            while (hold)
                QThread::msleep(2);
            {
                std::lock_guard guard(lock);
                positions.push_back(position);
            }
            // Counted after the hold and before the failure, so failed drawings are included and
            // held ones are not.
            ++drawn;
            if (failing.count(position))
                throw PDFDocumentFailure::unreadable(QStringLiteral("a.pdf"));
            QImage image(static_cast<int>(pixels * 0.7), static_cast<int>(pixels), QImage::Format_RGB32);
            image.fill(QColor(90, 140, 220));
            return image;
        };
        return c;
    }
};

class ThumbnailGridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        grid.resize(800, 700);
        grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    // Runs before the fixture's members are destroyed, also when an ASSERT ended the test early
    // with hold still set. Without it the held drawings would spin on.
    void TearDown() override { pages.hold = false; }

    // Returns true as soon as the grid counts no running load, whether the loads gave pictures,
    // failed or were cancelled, and also when none was started. It returns false after five
    // seconds.
    bool settled()
    {
        return QTest::qWaitFor([&] { return grid.runningLoads() == 0; }, 5000);
    }

    // Members are destroyed in reverse order, so the grid goes before the pages its callbacks
    // point to and the renderer it refers to. Keep it last.
    PDFThumbnailRenderer renderer{4, [] {
                                      PDFThumbnailRenderer::Options o;
                                      o.physicalMemory = 8ull << 30;
                                      return o;
                                  }()};
    Pages pages;
    PDFThumbnailGrid grid{renderer};
};

TEST_F(ThumbnailGridTest, ShowsSpinnerThenPictureOrWarningAndNeverRetriesAFailureOnScreen)
{
    pages.failing = {2};
    // Set before setContent(), so that no picture can arrive before the spinner is checked.
    pages.hold = true;
    grid.setContent(pages.content(6));
    EXPECT_EQ(grid.cellView(0).shows, Shows::spinner);
    EXPECT_EQ(grid.cellView(0).accessibleValue, QStringLiteral("正在渲染缩略图"));
    EXPECT_TRUE(grid.spinnerRunning());
    pages.hold = false;
    ASSERT_TRUE(settled());

    EXPECT_EQ(grid.cellView(0).shows, Shows::picture);
    EXPECT_EQ(grid.cellView(0).accessibleName, QStringLiteral("a.pdf · 第 1 页"));
    EXPECT_EQ(grid.cellView(0).accessibleValue, QString());
    EXPECT_FALSE(grid.spinnerRunning());
    const auto failed = grid.cellView(2);
    EXPECT_EQ(failed.shows, Shows::warning);
    const QString message = PDFDocumentFailure::unreadable(QStringLiteral("a.pdf")).message();
    EXPECT_EQ(failed.accessibleValue, message);
    EXPECT_EQ(failed.toolTip, QStringLiteral("a.pdf · 第 3 页 · ") + message);

    const int drawn = pages.drawn;
    grid.viewport()->update();
    grid.setOwner(WorkbenchTab::merge); // a refresh with the same keys
    QTest::qWait(50);
    EXPECT_EQ(pages.drawn, drawn) << "the failed cell is not drawn again while it stays on screen";
    // Six pages made six loads, the failed one included; neither the repaint nor the refresh
    // started a seventh.
    EXPECT_EQ(grid.startedLoads(), 6);
}

TEST_F(ThumbnailGridTest, InactiveCancelsAndStartsNothingUntilActiveAgain)
{
    pages.hold = true;
    grid.setContent(pages.content(6));
    // All six cells fit into the view, which has room for nine, so each has a load and the hold
    // keeps them all running.
    EXPECT_EQ(grid.runningLoads(), 6);
    grid.setActive(false);
    // The count drops at once although the fake drawings still spin: it follows the grid's loads
    // and not the return of the drawing function.
    EXPECT_EQ(grid.runningLoads(), 0);
    pages.hold = false;
    // Lets the released drawings return, so that a late result would have time to reach a cell.
    QTest::qWait(100);
    EXPECT_EQ(grid.cellView(0).shows, Shows::spinner) << "cancelled work shows nothing and no message";
    const int started = grid.startedLoads();
    grid.setContent(pages.content(6, ThumbnailNamespace(QStringLiteral("other"))));
    EXPECT_EQ(grid.startedLoads(), started) << "no load while inactive";

    // The content given while inactive was kept, and its loads start now.
    grid.setActive(true);
    ASSERT_TRUE(settled());
    EXPECT_EQ(grid.cellView(5).shows, Shows::picture);
}

TEST_F(ThumbnailGridTest, OnlyVisibleCellsOfAThousandLoadAndScrolledAwayOnesDropTheirPicture)
{
    grid.setContent(pages.content(1000));
    ASSERT_TRUE(settled());
    // The range is half open: 0 to 9 stands for cells 0 to 8, and the difference of the two ends
    // is the number of visible cells.
    const auto [first, last] = grid.visibleRange();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 9) << "three columns of 244 points, three rows in 700 points";
    EXPECT_EQ(pages.drawn, 9);

    // Hold the next drawings and scroll far away: the new cells load, the old ones drop theirs.
    pages.hold = true;
    // 1000 pages in three columns make 334 rows, so half way down lies near row 167 and cell 500,
    // far from the first nine.
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 2);
    const auto [middle, middleEnd] = grid.visibleRange();
    EXPECT_GT(middle, 400);
    EXPECT_EQ(grid.runningLoads(), middleEnd - middle);
    grid.verticalScrollBar()->setValue(0);
    EXPECT_EQ(grid.runningLoads(), 0) << "cells that left cancelled their loads";
    EXPECT_EQ(grid.cellView(0).shows, Shows::picture) << "from the cache again";
    pages.hold = false;
    QTest::qWait(100);
    // A bound and not an exact number: a cancelled drawing that was already waiting still counts
    // itself after the release, while one that had not begun may never run.
    EXPECT_LE(pages.drawn, 9 + (middleEnd - middle)) << "nothing beyond the cells that were on screen";
    EXPECT_FALSE(renderer.cachedImage(middle, grid.currentGeometry().pixels, 0, ThumbnailNamespace(QStringLiteral("doc")),
                                      WorkbenchTab::merge))
        << "a cancelled load is not cached";

    // A cell that left keeps no picture of its own: with the cache trimmed meanwhile it comes back
    // empty and renders again.
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 2);
    // These loads have to finish first, so that the trim happens with the first cells off screen
    // and nothing under way.
    ASSERT_TRUE(settled());
    await(renderer.trimPreviews(WorkbenchTab::merge));
    // Held before scrolling back, so that a new load cannot replace the spinner before it is
    // checked.
    pages.hold = true;
    grid.verticalScrollBar()->setValue(0);
    EXPECT_EQ(grid.cellView(0).shows, Shows::spinner) << "the scrolled-away cell released its picture";
    EXPECT_GT(grid.runningLoads(), 0);
    pages.hold = false;
    ASSERT_TRUE(settled());
    EXPECT_EQ(grid.cellView(0).shows, Shows::picture);
}

TEST_F(ThumbnailGridTest, NavigationTargetCentresAndMarksOnlyItsCell)
{
    grid.setContent(pages.content(300));
    // Cell 150 is in row 50 of 100, far enough from both ends for the scroll bar to centre it.
    grid.setNavigationTarget(150);
    const QRectF cell = grid.cellRect(150);
    // The scroll bar moves in whole steps, hence the tolerance of one.
    EXPECT_NEAR(cell.center().y(), grid.viewport()->height() / 2.0, 1.0);
    EXPECT_TRUE(grid.cellView(150).selected);
    EXPECT_FALSE(grid.cellView(151).selected);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&grid);
    ASSERT_TRUE(a);
    // Counts over the accessible children instead of asking only for the target, so that a second
    // marked cell would show up.
    int selected = 0;
    for (int i = 0; i < a->childCount(); ++i) {
        QAccessibleInterface* child = a->child(i);
        ASSERT_TRUE(child);
        if (child->state().selected) {
            ++selected;
            EXPECT_EQ(child->text(QAccessible::Name), QStringLiteral("a.pdf · 第 151 页"));
        }
    }
    EXPECT_EQ(selected, 1);

    const int scrolled = grid.verticalScrollBar()->value();
    grid.setNavigationTarget(std::nullopt);
    EXPECT_FALSE(grid.cellView(150).selected);
    EXPECT_EQ(grid.verticalScrollBar()->value(), scrolled) << "clearing does not scroll";
}

TEST_F(ThumbnailGridTest, PagesWithIdentitiesShareCachedPicturesAndANewRenderKeySparesThem)
{
    PDFThumbnailGrid::Content c = pages.content(4);
    // Three kinds of page in one grid: positions 0 and 1 share an identity, position 2 has none,
    // and position 3 is absent.
    c.page = [](int position) -> std::optional<PDFThumbnailGrid::Page> {
        if (position == 3)
            return std::nullopt;
        // Positions 0 and 1 are the same page of the same source.
        std::optional<ThumbnailNamespace> identity;
        if (position < 2)
            identity = ThumbnailNamespace(QStringLiteral("src#1"));
        return PDFThumbnailGrid::Page{QStringLiteral("a.pdf"), position + 1, identity, QStringLiteral("a.pdf")};
    };
    grid.setContent(c);
    ASSERT_TRUE(settled());
    EXPECT_EQ(grid.cellView(3).shows, Shows::nothing) << "an absent page shows no cell";
    EXPECT_EQ(renderer.cache().count(WorkbenchTab::merge), 2) << "one picture for the shared identity, one for position 2";
    EXPECT_TRUE(renderer.cachedImage(0, grid.currentGeometry().pixels, 0, ThumbnailNamespace(QStringLiteral("src#1")),
                                     WorkbenchTab::merge))
        << "a page with identity is cached under index 0 of it";
    // Only the growth after this point matters, so the check does not depend on how often the
    // shared page was drawn.
    const int drawn = pages.drawn;
    EXPECT_TRUE(renderer.cachedImage(2, grid.currentGeometry().pixels, 0, ThumbnailNamespace(QStringLiteral("doc")),
                                     WorkbenchTab::merge))
        << "a page without identity is cached under its position in the render key";

    // The src#1 picture is cached apart from the render key and stays valid. Position 2 was stored
    // under the old key, so it is the one drawing added.
    c.renderKey = ThumbnailNamespace(QStringLiteral("doc, numbered"));
    grid.setContent(c);
    ASSERT_TRUE(settled());
    EXPECT_EQ(pages.drawn, drawn + 1) << "only the page without identity is drawn again";
}

TEST_F(ThumbnailGridTest, ScaleComesFromTheScreen)
{
    grid.resize(340, 600); // viewport 340 − the scroll bar
    grid.setContent(pages.content(3));
    const double ratio = grid.devicePixelRatioF();
    EXPECT_EQ(grid.displayScale(), ratio);
    // Computed from the viewport and not from the 340 set above, since the scroll bar may take
    // part of the width.
    EXPECT_EQ(grid.currentGeometry(), PDFThumbnailGrid::geometry(grid.viewport()->width(), false, ratio));
    // Checked only when the test was started with a scale factor of 2; otherwise the comparisons
    // above have to do.
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2")) {
        EXPECT_EQ(ratio, 2);
        EXPECT_GE(grid.currentGeometry().pixels, 512);
    }
}

// Offscreen pictures of cells that render and cells that failed, written to
// $QUILLMARK_SCREENSHOT_DIR when it is set.
TEST_F(ThumbnailGridTest, Screenshots)
{
    pages.failing = {1, 4};
    grid.resize(820, 640);
    grid.setContent(pages.content(8));
    ASSERT_TRUE(settled());
    grid.setNavigationTarget(0);
    QImage failed = grid.grab().toImage();
    pages.hold = true;
    // A new render key finds none of the pictures just cached, so the held cells are grabbed while
    // they render.
    grid.setContent(pages.content(8, ThumbnailNamespace(QStringLiteral("again"))));
    QImage rendering = grid.grab().toImage();
    pages.hold = false;
    EXPECT_FALSE(failed.isNull());
    const QString dir = qEnvironmentVariable("QUILLMARK_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        failed.save(QDir(dir).filePath(QStringLiteral("cells-failed.png")));
        rendering.save(QDir(dir).filePath(QStringLiteral("cells-rendering.png")));
    }
    // Waits for the released drawings before the fixture is taken down; the result does not matter
    // here.
    settled();
}

} // namespace
