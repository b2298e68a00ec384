/*
 * Tests the PDF page view with a small document built in memory: which requests move it to another
 * page, where and how large it draws a page, and that the widgets inside it take no drops.
 * Pictures arrive asynchronously, so the rendering test waits for renderCount() to grow before it
 * reads shownImage().
 */
#include "preview/ui/WorkbenchPDFView.h"

#include "platform/pdf/PdfDocument.h"
#include "support/PdfFixtures.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The tests rely on this order: page 0 is plain red, page 1 is 200 × 100 turned by 90°, and page 2
// has a crop box smaller than its page.
std::shared_ptr<PdfDocument> threePages()
{
    PdfFixtures::Page red;
    red.content = "1 0 0 rg 0 0 612 792 re f";
    PdfFixtures::Page rotated;
    rotated.mediaBox = QRectF(0, 0, 200, 100);
    rotated.rotate = 90;
    rotated.content = "0 0 1 rg 0 0 100 100 re f";
    PdfFixtures::Page cropped;
    cropped.cropBox = QRectF(100, 100, 300, 300);
    return PdfDocument::openBytes(PdfFixtures::minimalPdf({red, rotated, cropped}));
}

// Looks at the root and its descendants at any depth. Line edits are let through, as they keep
// their text drops.
bool noDropTargetsBelow(QWidget* root)
{
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->acceptDrops() && !qobject_cast<QLineEdit*>(w))
            return false;
    return !root->acceptDrops();
}

TEST(WorkbenchPDFView, NavigatesOnlyToAnotherExistingPage)
{
    WorkbenchPDFView view;
    EXPECT_FALSE(view.navigateIfNeeded(0)) << "no document";
    EXPECT_EQ(view.currentPage(), -1);
    view.setDocument(threePages());
    // The rows run in order on one view, which starts at page 0. Index 2 moves the first time and
    // is refused the second time, as it is then the current page; 3 and -1 lie outside the three
    // pages.
    const struct {
        int index;
        bool moves;
    } cases[] = {{0, false}, {3, false}, {-1, false}, {2, true}, {2, false}, {1, true}};
    for (const auto& c : cases)
        EXPECT_EQ(view.navigateIfNeeded(c.index), c.moves) << c.index;
    EXPECT_EQ(view.currentPage(), 1);
}

TEST(WorkbenchPDFView, RendersTheVisibleBoxAtTheWidgetsSize)
{
    WorkbenchPDFView view;
    view.configureSinglePage();
    view.resize(300, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.setDocument(threePages());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.renderCount() >= 1; }, 5000));
    const double ratio = view.devicePixelRatioF();
    // The width limits the scale: 792 × 300 / 612 = 388.2 high, which leaves (400 − 388.2) / 2 =
    // 5.9 above, rounded to 6.
    EXPECT_EQ(view.pageRect().toRect(), QRect(0, 6, 300, 388)) << "612 × 792 fitted and centred";
    EXPECT_EQ(view.shownImage().height(), static_cast<int>(std::ceil(388.2 * ratio)));
    EXPECT_EQ(view.shownImage().pixel(10, 10), qRgb(255, 0, 0));

    ASSERT_TRUE(view.navigateIfNeeded(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.renderCount() >= 2; }, 5000));
    // The turned page is 100 × 200. The height limits the scale to 2, giving 200 × 400 with 50
    // free on each side.
    EXPECT_EQ(view.pageRect().toRect(), QRect(50, 0, 200, 400)) << "200 × 100 turned by 90°";
    view.resize(600, 400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.renderCount() >= 3; }, 5000)) << "a resize renders again";

    // Another document: the old picture stays until the new one arrives, none shows without one.
    const QImage before = view.shownImage();
    view.setDocument(threePages());
    // Compares cache keys and not pixels, since two pictures of equal pages could not be told
    // apart by their colours.
    EXPECT_EQ(view.shownImage().cacheKey(), before.cacheKey());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.renderCount() >= 4; }, 5000));
    EXPECT_NE(view.shownImage().cacheKey(), before.cacheKey());
    view.setDocument(nullptr);
    EXPECT_TRUE(view.shownImage().isNull());
}

TEST(WorkbenchPDFView, KeepsEveryDescendantOffTheDropTargets)
{
    QWidget window;
    window.setAcceptDrops(true);
    auto* view = new WorkbenchPDFView(&window);
    view->resize(300, 300);
    auto* list = new QListWidget(view);
    // This mode makes the list accept drops, which the view has to undo for a child added after
    // its construction.
    list->setDragDropMode(QAbstractItemView::DragDrop);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(10);
    EXPECT_TRUE(noDropTargetsBelow(view));

    view->setDocument(threePages());
    list->viewport()->setAcceptDrops(true); // registered again while the new page lays out
    view->resize(320, 300);
    QTest::qWait(10);
    EXPECT_TRUE(noDropTargetsBelow(view));

    ASSERT_TRUE(view->navigateIfNeeded(2));
    auto* field = new QLineEdit(view);
    auto* below = new QListWidget(view);
    below->setDragDropMode(QAbstractItemView::DropOnly);
    QTest::qWait(10);
    EXPECT_TRUE(noDropTargetsBelow(view));
    EXPECT_TRUE(field->acceptDrops()) << "text editors keep text drops; the window filters their file drags";
    EXPECT_TRUE(window.acceptDrops());
}

} // namespace
