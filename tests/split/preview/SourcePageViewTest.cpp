/*
 * Drives a real preview widget in a visible window and checks what it shows and what it reports
 * back. Each test changes the fixture's fields, hands them over through update(inputs(...)), and
 * lets the scripted loader answer when it chooses. Between update() and releaseAll() a request is
 * outstanding, and that gap is where most of the behaviour under test lies. Reports return through
 * callbacks that append to the fixture's lists, so a test clears a list before the step whose
 * reports it wants to see alone.
 */
#include "PreviewTestSupport.h"

#include "split/preview/PDFSplitRegionOverlay.h"
#include "split/preview/PDFSplitSourcePDFView.h"
#include "split/preview/PDFSplitTextPreview.h"
#include "support/WindowPointer.h"

#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

using PDFSplitPreview::TextStatus;
using PreviewTest::ScriptedLoader;

namespace {

// Pages of 400 × 300 points shown at 800 × 600: one point is two pixels.
TextPdfFixtures::Page textPage(const QString& first, const QString& second)
{
    TextPdfFixtures::Page page;
    page.mediaBox = QRectF(0, 0, 400, 300);
    // The two runs lie on separate lines, so the page text holds the first string, a line break
    // and the second. Tests pick characters by position on that basis.
    page.runs = {{QPointF(50, 250), first, 20}, {QPointF(50, 220), second, 20}};
    return page;
}

class SourcePageTest : public ::testing::Test {
protected:
    // The window goes first and takes the preview, its child, with it. Left to the destructor, it
    // would outlive the lists declared after it, to which the preview's callbacks append.
    void TearDown() override
    {
        window.reset();
        PreviewTest::finishBackgroundWork();
    }

    void SetUp() override
    {
        // Each page carries its own text, so a forwarded selection tells both the file and the
        // page it came from.
        aFile = PDFSplit::inspect(files.prepare(files.write(QStringLiteral("a.pdf"),
            TextPdfFixtures::textPdf({textPage(QStringLiteral("订单号"), QStringLiteral("A001")),
                                      textPage(QStringLiteral("Page two"), QStringLiteral("B002")),
                                      textPage(QStringLiteral("Page three"), QStringLiteral("C003"))}))));
        bFile = PDFSplit::inspect(files.prepare(files.write(QStringLiteral("b.pdf"),
            TextPdfFixtures::textPdf({textPage(QStringLiteral("Other"), QStringLiteral("X")),
                                      textPage(QStringLiteral("Other two"), QStringLiteral("Y"))}))));
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // Without margins the preview fills the whole 800 × 600 window, which the two pixels per
        // point rely on.
        layout->setContentsMargins(0, 0, 0, 0);
        preview = new PDFSplitTextPreview(window.get());
        layout->addWidget(preview);
        window->resize(800, 600);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        // The token stays the same for every inputs() call until a test replaces it; a new token
        // is what asks the preview to clear its selection.
        reset = QUuid::createUuid();
    }

    // Reads the fixture's fields afresh on each call, so a test sets canEdit or reset first and
    // then updates. The callbacks capture the fixture and must not be called after it is gone.
    PDFSplitTextPreview::Inputs inputs(const PDFSplit::Input& input, int index)
    {
        PDFSplitTextPreview::Inputs in(input);
        in.loader = &loader;
        in.index = index;
        in.selectionReset = reset;
        in.region = region;
        in.canEditRegion = canEdit;
        in.updateRegion = [this](std::optional<PDFSplit::Region> r) { regions.push_back(r); };
        in.select = [this](int page, const QString& text) { selected.emplace_back(page, text); };
        in.changePage = [this](int page) { events.push_back(QStringLiteral("changePage %1").arg(page)); };
        // A status is logged as page index and numeric kind: "status 1 0" is kind 0 for the second
        // page.
        in.updateStatus = [this](int page, const TextStatus& status) {
            events.push_back(QStringLiteral("status %1 %2").arg(page).arg(static_cast<int>(status.kind)));
        };
        return in;
    }

    // Shows page `index` of `input` and lets the loader answer.
    void showLoaded(const PDFSplit::Input& input, int index)
    {
        // The request is made here and answered by releaseAll(), so the document is there only
        // after both. A failed ASSERT_TRUE leaves just this helper; the calling test goes on.
        preview->update(inputs(input, index));
        loader.releaseAll();
        ASSERT_TRUE(preview->pdf()->document());
        QTest::qWait(120); // the first render
    }

    void selectAll()
    {
        // Takes the page and its text from the view, not from the last inputs, so while another
        // file loads it still selects on the page on screen.
        auto text = preview->pdf()->pageText();
        preview->pdf()->setCurrentSelection(
            PDFSplitSourcePDFView::Selection{preview->pdf()->currentPage(), text->selection(0, text->characterCount())});
    }

    SplitTest::Files files;
    std::optional<PDFSplit::Input> aFile;
    std::optional<PDFSplit::Input> bFile;
    // Valid only once SetUp() has filled the optionals.
    const PDFSplit::Input& a() const { return *aFile; }
    const PDFSplit::Input& b() const { return *bFile; }
    ScriptedLoader loader;
    std::unique_ptr<QWidget> window;
    PDFSplitTextPreview* preview = nullptr;
    QUuid reset;
    std::optional<PDFSplit::Region> region;
    bool canEdit = true;
    std::vector<std::optional<PDFSplit::Region>> regions;
    std::vector<std::pair<int, QString>> selected;
    QStringList events;
};

TEST_F(SourcePageTest, SteppingWithinAFileMovesAtOnceAndAnotherFileKeepsTheOldPageUntilItArrives)
{
    showLoaded(a(), 1);
    EXPECT_EQ(events, QStringList{QStringLiteral("status 1 0")});
    EXPECT_TRUE(loader.requests.front()->needsDocument);
    // Kept to tell later whether the view still holds this very document or has been given
    // another.
    const auto shownA = preview->pdf()->document();
    events.clear();

    preview->update(inputs(a(), 2));
    EXPECT_EQ(preview->pdf()->currentPage(), 2) << "the page moves before any answer";
    // One request from showLoaded() and one from this step: a step within the file still asks the
    // loader, but only for the page's status.
    ASSERT_EQ(loader.requests.size(), 2u);
    EXPECT_FALSE(loader.requests.back()->needsDocument) << "only the status is asked";
    loader.releaseAll();
    EXPECT_EQ(events, QStringList{QStringLiteral("status 2 0")}) << "the view's own move reports no page change";

    events.clear();
    // Index 0 exists in both files, so only the document pointer can show which file is on screen.
    // The loader keeps b's answer until releaseAll().
    preview->update(inputs(b(), 0));
    EXPECT_TRUE(loader.requests.back()->needsDocument);
    ScriptedLoader::settle();
    EXPECT_EQ(preview->pdf()->document(), shownA) << "the old page stays while the new file loads";
    EXPECT_TRUE(preview->regionOverlay()->isStale());
    loader.releaseAll();
    EXPECT_NE(preview->pdf()->document(), shownA);
    EXPECT_EQ(preview->pdf()->currentPage(), 0);
    EXPECT_FALSE(preview->regionOverlay()->isStale());
    EXPECT_EQ(events, QStringList{QStringLiteral("status 0 0")});

    // The same values again do nothing.
    const size_t asked = loader.requests.size();
    // File, index and reset token are all unchanged, so no further request may appear.
    preview->update(inputs(b(), 0));
    EXPECT_EQ(loader.requests.size(), asked);
}

TEST_F(SourcePageTest, OfTwoQuickStepsOnlyTheLastStatusIsReported)
{
    showLoaded(a(), 0);
    events.clear();
    // Neither step is answered before the other is made. releaseAll() then answers what is
    // outstanding, and the status for page 1 must be dropped because the view has moved on to page
    // 2.
    preview->update(inputs(a(), 1));
    preview->update(inputs(a(), 2));
    loader.releaseAll();
    EXPECT_EQ(events, QStringList{QStringLiteral("status 2 0")});
}

TEST_F(SourcePageTest, AUserPageTurnReportsThePageThenItsStatus)
{
    showLoaded(a(), 0);
    events.clear();
    WindowPointer::move(preview->pdf(), QPoint(400, 300));
    // Through the window, which finds the page under the pointer.
    const QPointF at = preview->pdf()->mapTo(window.get(), QPointF(400, 300));
    // An angle delta of -120 is one wheel notch downwards, which turns exactly one page. The pixel
    // delta stays empty, as with an ordinary mouse wheel.
    QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(window->windowHandle(), &wheel);
    EXPECT_EQ(preview->pdf()->currentPage(), 1);
    loader.releaseAll();
    // The order matters: the page change is reported at the turn, the status only after the loader
    // has answered.
    EXPECT_EQ(events, (QStringList{QStringLiteral("changePage 1"), QStringLiteral("status 1 0")}));
    EXPECT_FALSE(loader.requests.back()->needsDocument);

    // The store follows: the next update finds the page already shown and does nothing.
    events.clear();
    const size_t asked = loader.requests.size();
    preview->update(inputs(a(), 1));
    EXPECT_EQ(loader.requests.size(), asked);

    // PageDown with the page focused.
    WindowPointer::click(preview->pdf(), QPoint(5, 5));
    // The key goes to the window, which passes it to the widget with focus. The click before it
    // puts the focus on the page.
    QTest::keyClick(window->windowHandle(), Qt::Key_PageDown);
    EXPECT_EQ(preview->pdf()->currentPage(), 2);
    loader.releaseAll();
    EXPECT_EQ(events, (QStringList{QStringLiteral("changePage 2"), QStringLiteral("status 2 0")}));
}

TEST_F(SourcePageTest, ASelectionRestingForAFractionOfASecondIsForwardedAsWords)
{
    showLoaded(a(), 0);
    selectAll();
    EXPECT_TRUE(selected.empty()) << "not at once";
    // Longer than the forwarding delay, while the 50 ms wait further down is shorter. Both waits
    // depend on the delay lying between them.
    QTest::qWait(200);
    ASSERT_EQ(selected.size(), 1u);
    // The line break between the two runs arrives as one blank.
    EXPECT_EQ(selected[0], std::make_pair(0, QStringLiteral("订单号 A001")));

    // A newer selection within the delay replaces the pending one.
    selected.clear();
    auto text = preview->pdf()->pageText();
    // The arguments are start and length: 订单号 takes characters 0 to 2, the line break is 3, and
    // A001 takes 4 to 7.
    preview->pdf()->setCurrentSelection(PDFSplitSourcePDFView::Selection{0, text->selection(0, 3)});
    QTest::qWait(50);
    preview->pdf()->setCurrentSelection(PDFSplitSourcePDFView::Selection{0, text->selection(4, 4)});
    QTest::qWait(200);
    // The first selection is 250 ms old by now. Had the second not replaced it, there would be two
    // entries.
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0].second, QStringLiteral("A001"));

    // A page turn within the delay drops it.
    selected.clear();
    preview->pdf()->setCurrentSelection(PDFSplitSourcePDFView::Selection{0, text->selection(0, 3)});
    // The step comes at once, before the delay has run out, so the pending words of page 0 must
    // not be reported after the turn.
    preview->update(inputs(a(), 1));
    QTest::qWait(200);
    EXPECT_TRUE(selected.empty());

    // A selection over two pages is never forwarded.
    auto second = preview->pdf()->pageText();
    // The trailing {2} extends the selection from page 1 onto page 2.
    preview->pdf()->setCurrentSelection(PDFSplitSourcePDFView::Selection{1, second->selection(0, 4), {2}});
    QTest::qWait(200);
    EXPECT_TRUE(selected.empty());
}

TEST(PDFSplitTextPreview, ASelectionIsForwardedAsWordsJoinedByOneBlank)
{
    // Runs of white space, line breaks and the ideographic space U+3000 included, shrink to one
    // blank, and those at either end vanish. In the first case the break and three blanks become
    // one blank; text of blanks alone becomes empty.
    const struct {
        const char* text;
        const char* forwarded;
    } cases[] = {
        {"  订单号\n   A001 ", "订单号 A001"},
        {"A\tB\r\nC", "A B C"},
        {"\u3000订单\u3000号", "订单 号"},
        {" \n ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDFSplitTextPreview::selectionText(QString::fromUtf8(c.text)), QString::fromUtf8(c.forwarded)) << c.text;
}

TEST_F(SourcePageTest, ANewResetTokenClearsTheSelectionAndThePendingForward)
{
    showLoaded(a(), 0);
    selectAll();
    preview->update(inputs(a(), 0)); // the same token: nothing
    EXPECT_TRUE(preview->pdf()->currentSelection());
    reset = QUuid::createUuid();
    // File and page are unchanged; the token alone makes this update act. It comes before the
    // delay ends, so the forward started by selectAll() is still pending and must go too.
    preview->update(inputs(a(), 0));
    EXPECT_FALSE(preview->pdf()->currentSelection());
    QTest::qWait(200);
    EXPECT_TRUE(selected.empty());
}

TEST_F(SourcePageTest, WhileAnotherFileLoadsPressesAndSelectionsAreDropped)
{
    showLoaded(a(), 0);
    preview->update(inputs(b(), 0)); // b's document has not arrived
    // A drag like this would draw a region on an editable page, and canEdit is still true. Only
    // the stale page stops it.
    WindowPointer::drag(preview->pdf(), QPoint(300, 300), QPoint(500, 450));
    EXPECT_TRUE(regions.empty()) << "no region of a's page lands in b's rule";
    selectAll();
    QTest::qWait(200);
    EXPECT_TRUE(selected.empty());
}

// While b's document is on its way, a's is still on screen: neither a page step of b nor a scroll of
// a's document may stand in for b's load, and once b arrives its page takes text and regions.
TEST_F(SourcePageTest, AStepOrAScrollBeforeTheNextFileArrivesStillShowsThatFile)
{
    // Two ways to disturb a pending load, run through the same checks.
    struct Case {
        const char* name;
        bool scroll; // a wheel turn on a's document, else a page step of b
    };
    for (const Case& c : {Case{"step", false}, Case{"scroll", true}}) {
        SCOPED_TRACE(c.name);
        loader.requests.clear();
        // SetUp() runs once for both cases, so the second would otherwise start with b on screen.
        // Clearing and dismantling give each case the same start.
        preview->dismantle();
        showLoaded(a(), 0);
        const auto shownA = preview->pdf()->document();
        events.clear();
        preview->update(inputs(b(), 0)); // held by the loader
        // Held before the disturbance, which may add requests of its own; it shows later that the
        // load of b itself was answered.
        const auto waiting = loader.requests.back();
        if (c.scroll) {
            const QPointF at = preview->pdf()->mapTo(window.get(), QPointF(400, 300));
            QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(window->windowHandle(), &wheel);
        } else {
            preview->update(inputs(b(), 1));
        }
        ScriptedLoader::settle();
        EXPECT_EQ(preview->pdf()->document(), shownA) << "a's page shows until b's arrives";
        EXPECT_FALSE(events.contains(QStringLiteral("changePage 1"))) << "a's page turn is not b's";
        loader.releaseAll();
        ASSERT_NE(preview->pdf()->document(), nullptr);
        EXPECT_NE(preview->pdf()->document(), shownA) << "b's document arrived";
        EXPECT_TRUE(waiting->answered);
        // The step asked for b's page 1 and must be honoured once b arrives. The wheel turned a
        // page of a, so b still opens at page 0.
        EXPECT_EQ(preview->pdf()->currentPage(), c.scroll ? 0 : 1);
        EXPECT_EQ(preview->coordinator().shownFile(), b().id);
        EXPECT_FALSE(preview->regionOverlay()->isStale());
        EXPECT_EQ(events.back(), QStringLiteral("status %1 0").arg(c.scroll ? 0 : 1));
        QTest::qWait(120);
        selected.clear();
        selectAll();
        QTest::qWait(250);
        ASSERT_EQ(selected.size(), 1u) << "b's text is taken";
        // "Other X" is b's first page and "Other two" begins its second, so the words prove both
        // the file and the page.
        EXPECT_TRUE(selected.front().second.startsWith(c.scroll ? QStringLiteral("Other X") : QStringLiteral("Other two")));
    }
}

// Torn down, the view holds no document; shown again with the same values it loads them anew.
TEST_F(SourcePageTest, ShownAgainAfterTearDownTheSamePageLoadsAnew)
{
    showLoaded(a(), 1);
    preview->dismantle();
    EXPECT_EQ(preview->pdf()->document(), nullptr);
    EXPECT_FALSE(preview->coordinator().shownFile());
    events.clear();
    const size_t asked = loader.requests.size();
    // The same values as before the teardown. On a live view they would ask nothing, so the new
    // request shows that dismantle() also forgets what was last shown.
    preview->update(inputs(a(), 1));
    ASSERT_EQ(loader.requests.size(), asked + 1);
    EXPECT_TRUE(loader.requests.back()->needsDocument);
    loader.releaseAll();
    EXPECT_NE(preview->pdf()->document(), nullptr);
    EXPECT_EQ(events, QStringList{QStringLiteral("status 1 0")});
}

TEST_F(SourcePageTest, TurningEditingOffMidDragErasesTheRubberBand)
{
    showLoaded(a(), 0);
    WindowPointer::press(preview->pdf(), QPoint(400, 400));
    WindowPointer::move(preview->pdf(), QPoint(450, 450));
    WindowPointer::move(preview->pdf(), QPoint(500, 500));
    // The band must be on screen before editing is turned off, or its absence afterwards would
    // prove nothing.
    ASSERT_TRUE(preview->regionOverlay()->drawnRect());
    canEdit = false;
    preview->update(inputs(a(), 0));
    EXPECT_FALSE(preview->regionOverlay()->drawnRect());
    // The button comes up only after editing has ended, so the drag's end must report no region.
    WindowPointer::release(preview->pdf(), QPoint(500, 500));
    EXPECT_TRUE(regions.empty());
}

} // namespace
