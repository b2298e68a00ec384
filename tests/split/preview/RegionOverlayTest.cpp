/*
 * Drives the region overlay with pointer events sent through a real window and checks whether a
 * press becomes a text selection, a new region or a click that removes the region. `open()` builds
 * the window and loads the pages, and `update()` hands the fixture's region and edit flag to the
 * preview. The callbacks set there write back into `region`, `reported` and `selected`. A test
 * that changes `region` or `canEdit` therefore calls `update()` before the next event. Positions
 * are view points, while regions are fractions of the displayed page.
 */
#include "PreviewTestSupport.h"

#include "split/engine/PDFSplitTextAnalysis.h"
#include "split/preview/PDFSplitRegionOverlay.h"
#include "split/preview/PDFSplitSourcePDFView.h"
#include "split/preview/PDFSplitTextPreview.h"
#include "support/WindowPointer.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

using Cursor = PDFSplitRegionOverlay::Cursor;
using PreviewTest::ScriptedLoader;

namespace {

// A 400 × 300 point page shown at 800 × 600 in a view of 800 × 700 (50 above and below): one page
// point is two view points. Distances of the overlay (3, 4, 0.5) are view points.
class RegionOverlayTest : public ::testing::Test {
protected:
    // The window goes first and takes the preview with it, while the loader and the files it uses
    // still exist. The wait then covers the work the view left behind.
    void TearDown() override
    {
        window.reset();
        PreviewTest::finishBackgroundWork();
    }

    void open(const std::vector<TextPdfFixtures::Page>& pages, QSize size = QSize(800, 700))
    {
        input = PDFSplit::inspect(files.prepare(files.write(QStringLiteral("r.pdf"), TextPdfFixtures::textPdf(pages))));
        // The loader answers without waiting for a release, so these tests never call
        // `releaseAll`.
        loader.immediate = true;
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // Without margins the view fills the window, which the 50 points in `v()` rely on.
        layout->setContentsMargins(0, 0, 0, 0);
        preview = new PDFSplitTextPreview(window.get());
        layout->addWidget(preview);
        window->resize(size);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        // Hovering is followed only while the window is active, so the cursor checks need this.
        QApplication::setActiveWindow(window.get());
        (void)QTest::qWaitForWindowActive(window.get());
        update();
        ScriptedLoader::settle(60);
        ASSERT_TRUE(pdf()->document());
    }

    void update(int page = 0)
    {
        PDFSplitTextPreview::Inputs in(*input);
        in.loader = &loader;
        in.index = page;
        in.region = region;
        in.canEditRegion = canEdit;
        // An empty value means that the region was removed. It is recorded as well, so `reported`
        // tells a removal from no report at all.
        in.updateRegion = [this](std::optional<PDFSplit::Region> r) {
            reported.push_back(r);
            region = r;
        };
        in.select = [this](int, const QString& text) { selected.append(text); };
        preview->update(in);
    }

    PDFSplitSourcePDFView* pdf() const { return preview->pdf(); }
    // A point of the displayed page (view points from its top-left corner).
    static QPoint v(int x, int y) { return QPoint(x, y + 50); }
    PDFSplitRegionOverlay* overlay() const { return preview->regionOverlay(); }

    // The view rectangle of unit `i` of the page text.
    QRectF glyph(qsizetype i) const { return pdf()->pageToView(pdf()->pageText()->characterBounds(i)); }

    // Six moves between press and release, the last one at `b`, so the overlay sees a real drag
    // and not a jump. Points are rounded to whole view points: from (300, 450) to (500, 570) the
    // first move goes to (333, 470).
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {})
    {
        const QPoint a = from.toPoint();
        const QPoint b = to.toPoint();
        WindowPointer::press(pdf(), a, modifiers);
        for (int i = 1; i <= 6; ++i)
            QTest::mouseMove(pdf()->window()->windowHandle(), pdf()->mapTo(pdf()->window(), a + (b - a) * i / 6));
        WindowPointer::release(pdf(), b, modifiers);
    }

    SplitTest::Files files;
    std::optional<PDFSplit::Input> input;
    ScriptedLoader loader;
    std::unique_ptr<QWidget> window;
    PDFSplitTextPreview* preview = nullptr;
    std::optional<PDFSplit::Region> region;
    bool canEdit = true;
    std::vector<std::optional<PDFSplit::Region>> reported;
    QStringList selected;
};

// In the page text ORDER takes units 0 to 4 and ABCDEFGH units 6 to 13, with one unit between the
// lines. The indices passed to `glyph()` below rely on this.
TextPdfFixtures::Page wordsPage()
{
    TextPdfFixtures::Page page;
    page.mediaBox = QRectF(0, 0, 400, 300);
    page.runs = {{QPointF(50, 250), QStringLiteral("ORDER"), 20}, {QPointF(50, 150), QStringLiteral("ABCDEFGH"), 20}};
    return page;
}

TEST_F(RegionOverlayTest, PressesAreSortedBetweenThePageTextAndTheRegion)
{
    open({wordsPage()});
    const QPointF onText = glyph(1).center();

    struct Case {
        const char* what;
        Qt::KeyboardModifiers modifiers;
        Qt::MouseButton button;
        bool canEdit;
        // Whether the overlay starts a drag of its own, be it for text or for a region. A press
        // that isn't taken is left to others.
        bool taken;
    } cases[] = {
        {"plain press on text", {}, Qt::LeftButton, true, true},
        {"Ctrl", Qt::ControlModifier, Qt::LeftButton, true, false},
        {"Alt", Qt::AltModifier, Qt::LeftButton, true, false},
        {"Meta", Qt::MetaModifier, Qt::LeftButton, true, false},
        {"right button", {}, Qt::RightButton, true, false},
        {"editing off", {}, Qt::LeftButton, false, false},
        {"Shift", Qt::ShiftModifier, Qt::LeftButton, true, true},
    };
    for (const Case& c : cases) {
        canEdit = c.canEdit;
        update();
        WindowPointer::press(pdf(), onText.toPoint(), c.modifiers, c.button);
        EXPECT_EQ(overlay()->dragging(), c.taken) << c.what;
        // Ends the drag, so that the next case starts with none.
        WindowPointer::release(pdf(), onText.toPoint(), c.modifiers, c.button);
    }

    // Editing off: the cursor is the arrow everywhere.
    canEdit = false;
    update();
    overlay()->updateCursor(onText, {}, 1000, true);
    EXPECT_EQ(overlay()->cursor(), Cursor::arrow);
    canEdit = true;
    update();
    overlay()->updateCursor(onText, {}, 2000, true);
    EXPECT_EQ(overlay()->cursor(), Cursor::ibeam);
    overlay()->updateCursor(QPointF(700, 550), {}, 3000, true);
    EXPECT_EQ(overlay()->cursor(), Cursor::crosshair);
    overlay()->updateCursor(onText, Qt::ShiftModifier, 4000, true);
    EXPECT_EQ(overlay()->cursor(), Cursor::crosshair) << "Shift draws a region";
    // Hover through the window follows the pointer while the window is active.
    WindowPointer::move(pdf(), v(700, 500));
    EXPECT_EQ(overlay()->cursor(), Cursor::crosshair);
    WindowPointer::move(pdf(), onText.toPoint());
    EXPECT_EQ(overlay()->cursor(), Cursor::ibeam);
    EXPECT_EQ(pdf()->cursor().shape(), Qt::IBeamCursor);

    // Shift on text draws a region instead of a selection.
    reported.clear();
    // Starts on a glyph, where a drag without Shift would select text.
    drag(onText, onText + QPointF(60, 40), Qt::ShiftModifier);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(pdf()->currentSelection());
}

TEST_F(RegionOverlayTest, APressBesideAGlyphAnchorsAtItsCentreAndOnItAtThePointer)
{
    open({wordsPage()});
    const QRectF last = glyph(4); // "R" of ORDER
    const QPointF beside(last.right() + 2, last.center().y()); // 2 pt to its right
    // The pointer is beside the glyph, but the anchor is moved onto it, so a selection can start
    // from a near miss.
    EXPECT_EQ(overlay()->textAnchor(beside, {}, true), last.center());
    // One point off the centre, so that an anchor at the pointer can be told from one at the
    // centre.
    const QPointF on = last.center() + QPointF(1, 1);
    EXPECT_EQ(overlay()->textAnchor(on, {}, true), on);
    EXPECT_FALSE(overlay()->textAnchor(QPointF(last.right() + 7, last.center().y()), {}, true)) << "7 pt away: region";
}

TEST_F(RegionOverlayTest, RegionDragsReportPageFractionsAboveTheThreshold)
{
    open({wordsPage()});
    drag(v(300, 400), v(500, 520));
    ASSERT_EQ(reported.size(), 1u);
    ASSERT_TRUE(reported[0]);
    // `v()` adds the 50 points above the page and the overlay takes them off again: the press at
    // view y 450 is 400 on the page, and 400 / 600 = 0.667.
    EXPECT_NEAR(reported[0]->x, 300.0 / 800, 1e-9);
    EXPECT_NEAR(reported[0]->y, 400.0 / 600, 1e-9);
    EXPECT_NEAR(reported[0]->width, 200.0 / 800, 1e-9);
    EXPECT_NEAR(reported[0]->height, 120.0 / 600, 1e-9);

    // 50 × 3: nothing; 4 × 4 is enough.
    reported.clear();
    // One short side is enough to reject the drag: 50 wide doesn't make up for a height of 3.
    drag(v(300, 540), v(350, 543));
    EXPECT_TRUE(reported.empty());
    drag(v(300, 540), v(304, 544));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NEAR(reported[0]->width, 4.0 / 800, 1e-9);

    // Moved 3 only, released outside the region: a click, the region goes.
    region = PDFSplit::Region{0.5, 0.1, 0.2, 0.2};
    update();
    reported.clear();
    drag(v(100, 500), v(103, 500));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(reported[0]);

    // Past the page's bottom edge: the rubber band and the region keep the part on the page.
    reported.clear();
    // The removal has emptied `region` through the callback, and this hands the empty region to
    // the preview.
    update();
    // Press, moves and release are separate here because the rubber band has to be read while the
    // button is still down.
    WindowPointer::press(pdf(), v(600, 300));
    WindowPointer::move(pdf(), v(700, 400));
    WindowPointer::move(pdf(), v(790, 640));
    // The pointer ends at view y 690, but the page ends at 650. From the press at 350 that leaves
    // a height of 300, and so a region from 0.5 to 1.0 of the page height.
    EXPECT_EQ(*overlay()->drawnRect(), QRectF(600, 350, 190, 300)) << "the rubber band is clipped to the page";
    WindowPointer::release(pdf(), v(790, 640));
    ASSERT_EQ(reported.size(), 1u);
    ASSERT_TRUE(reported[0]);
    EXPECT_NEAR(reported[0]->y + reported[0]->height, 1.0, 1e-9);
    EXPECT_NEAR(reported[0]->x + reported[0]->width, 790.0 / 800, 1e-9);
}

TEST_F(RegionOverlayTest, ClicksOutsideTheRegionRemoveItWithinHalfAPointOrWithShiftTheyKeepIt)
{
    open({wordsPage()});
    region = PDFSplit::Region{0.25, 0.5, 0.25, 0.25}; // view (200, 300, 200, 150)
    // The right edge lies at x = 400: a click on it keeps the region, while 401 is beyond the half
    // point allowed. Shift keeps the region only for clicks on the page. The points beside the
    // page are plain view points, at y = 20 in the strip above it.
    struct Case {
        const char* what;
        QPoint at;
        Qt::KeyboardModifiers modifiers;
        bool removed;
    } cases[] = {
        {"inside", v(300, 370), {}, false},
        {"on the edge", v(400, 370), {}, false},
        {"one point beside the edge", v(401, 370), {}, true},
        {"elsewhere on the page", v(600, 550), {}, true},
        {"Shift elsewhere", v(600, 550), Qt::ShiftModifier, false},
        {"beside the page", QPoint(400, 20), {}, true},
        {"Shift beside the page", QPoint(400, 20), Qt::ShiftModifier, true},
    };
    for (const Case& c : cases) {
        // Set anew for each case, since a removal has emptied it through the callback.
        region = PDFSplit::Region{0.25, 0.5, 0.25, 0.25};
        update();
        reported.clear();
        WindowPointer::click(pdf(), c.at, c.modifiers);
        // No report also means that the region stayed, so the list is checked before its last
        // entry is read.
        EXPECT_EQ(!reported.empty() && !reported.back(), c.removed) << c.what;
    }
}

TEST_F(RegionOverlayTest, WithARegionTextOutsideItDrawsARegionAndASelectionStopsAtItsEdge)
{
    open({wordsPage()});
    // The region covers "ABCD" of the second line (centres inside), not "EFGH".
    const QRectF a = glyph(6);
    const QRectF d = glyph(9);
    const QRectF page = pdf()->pageRect();
    // Reaches 4 points left of A but only 2 right of D, which keeps the centre of E outside.
    const QRectF area(a.left() - 4, a.top() - 10, d.right() + 2 - (a.left() - 4), a.height() + 20);
    region = PDFSplit::Region{(area.x() - page.x()) / page.width(), (area.y() - page.y()) / page.height(), area.width() / page.width(),
                              area.height() / page.height()};
    update();
    EXPECT_FALSE(overlay()->textAnchor(glyph(1).center(), {}, true)) << "ORDER lies outside the region";
    EXPECT_TRUE(overlay()->textAnchor(glyph(7).center(), {}, true));

    // Starts a third of a glyph left of A's centre, still on A and inside the region, and ends 40
    // points past H. Only the region's edge can then stop the selection at D.
    drag(a.center() - QPointF(a.width() / 3, 0), glyph(13).center() + QPointF(40, 0));
    // The selected text may arrive after the release, so the callback gets time to run.
    QTest::qWait(200);
    EXPECT_EQ(selected, QStringList{QStringLiteral("ABCD")});
}

TEST_F(RegionOverlayTest, APageWithoutTextShowsTheCrosshairAndAStoredRegionIsDrawnOnThePage)
{
    TextPdfFixtures::Page blank;
    blank.mediaBox = QRectF(0, 0, 400, 300);
    open({blank});
    // Two points 10 inside opposite corners of the page and one at its centre. The page spans y
    // from 50 to 650.
    for (QPointF p : {QPointF(10, 60), QPointF(400, 350), QPointF(790, 640)}) {
        overlay()->updateCursor(p, {}, 0, true);
        EXPECT_EQ(overlay()->cursor(), Cursor::crosshair);
    }
    overlay()->updateCursor(QPointF(400, 20), {}, 0, true);
    EXPECT_EQ(overlay()->cursor(), Cursor::arrow) << "beside the page";
    // Half of it lies above the page and half to the right. Unclipped it would be (400, -250, 800,
    // 600) in the view, and the part on the page is what gets drawn.
    region = PDFSplit::Region{0.5, -0.5, 1.0, 1.0};
    update();
    EXPECT_EQ(*overlay()->drawnRect(), QRectF(400, 50, 400, 300));
}

// Pages turned by /Rotate with crop boxes away from the origin: a region drawn around a word reads
// back as exactly that word, and a text drag across it captures exactly it.
TEST_F(RegionOverlayTest, RegionsAndSelectionsReadBackTheWordOnRotatedCroppedPages)
{
    std::vector<TextPdfFixtures::Page> pages;
    for (int rotate : {0, 90, 180, 270}) {
        TextPdfFixtures::Page page;
        page.mediaBox = QRectF(0, 0, 500, 500);
        // The origin isn't (0, 0), so a conversion that forgets the crop offset reads the wrong
        // text. The sides differ, so one that mixes up width and height on a quarter turn fails
        // too.
        page.cropBox = QRectF(60, 80, 400, 300);
        page.rotate = rotate;
        page.runs = {{QPointF(120, 300), QStringLiteral("Header line"), 14},
                     {QPointF(150, 200), QStringLiteral("KX-2041"), 18},
                     {QPointF(150, 170), QStringLiteral("Footer"), 14}};
        pages.push_back(page);
    }
    open(pages, QSize(700, 700));
    for (int index = 0; index < 4; ++index) {
        // Drops the region left from the page before, so each rotation starts without one.
        region.reset();
        update(index);
        ScriptedLoader::settle(30);
        ASSERT_EQ(pdf()->currentPage(), index);
        const auto text = pdf()->pageText();
        // Searched for on each page, so the test doesn't depend on where the word comes in the
        // text of a turned page.
        const qsizetype start = text->text().indexOf(QStringLiteral("KX-2041"));
        ASSERT_GE(start, 0) << index;
        QRectF word;
        // Seven units, the length of KX-2041. The null check keeps the empty starting rectangle
        // out of the union.
        for (qsizetype i = start; i < start + 7; ++i)
            word = word.isNull() ? glyph(i) : word.united(glyph(i));

        reported.clear();
        // Shift makes this draw a region although it starts within 3 points of a glyph, where a
        // plain press could take the text.
        drag(word.topLeft() - QPointF(3, 3), word.bottomRight() + QPointF(3, 3), Qt::ShiftModifier);
        ASSERT_EQ(reported.size(), 1u) << index;
        ASSERT_TRUE(reported[0]) << index;
        const PDFSplit::Region r = *reported[0];
        const QRectF page = pdf()->pageRect();
        // The drag is rounded to whole view points, so an exact match can't be expected.
        EXPECT_NEAR(r.x, (word.left() - 3 - page.left()) / page.width(), 0.01) << index;
        EXPECT_NEAR(r.y, (word.top() - 3 - page.top()) / page.height(), 0.01) << index;
        // Reads the field from a freshly opened document and not from the view, so the reported
        // fractions have to be right for the reader as well.
        const auto document = PDFSplit::open(*input);
        const PDFSplit::FieldReadout field = PDFSplit::readField(*document, index, r, *input);
        EXPECT_EQ(field.text, QStringLiteral("KX-2041")) << "rotation " << index * 90;

        // Drag from the first glyph's first half to the last glyph's second half.
        region.reset();
        update(index);
        selected.clear();
        const QRectF first = glyph(start);
        const QRectF last = glyph(start + 6);
        // A vector of length 1 in reading order. It follows the rotation, so the same drag works
        // for a line running across, upside down or up and down the page.
        const QPointF direction = (last.center() - first.center()) / QLineF(first.center(), last.center()).length();
        // The glyph's size in reading direction: its width when the line lies flat, its height
        // when a quarter turn makes it vertical. A quarter of it on either side of the centre
        // stays on the glyph, so the drag runs from 25% of the first glyph to 75% of the last and
        // should take in both.
        const double along = std::abs(direction.x()) > 0.5 ? first.width() : first.height();
        drag(first.center() - direction * along * 0.25, last.center() + direction * along * 0.25);
        QTest::qWait(200);
        EXPECT_EQ(selected, QStringList{QStringLiteral("KX-2041")}) << "rotation " << index * 90;
    }
}

} // namespace
