/*
 * Drives the store through its preview duties: stepping between pages or groups, remembering text
 * status and paper sizes, and writing captured words and regions into the selected file's rule.
 * The engine's answers are scripted first, the store then runs the work, and waitIdle lets it
 * settle before the state is read. Stepping moves a page index in the source view and a pair of
 * group and page once a plan is shown in groups. Status reports and captures name the file and
 * page they were made for, and the store drops those that don't match what is on show.
 */
#include "split/tab/SplitStoreFixture.h"

namespace SplitStoreTest {
namespace {

using PDFSplitPreview::TextStatus;

class StorePreview : public Fixture {};

TEST_F(StorePreview, GroupSteppingWalksThePreviewPagesOfEachGroup)
{
    // Group B has no pages, so no step can land on it. The unmatched group holds 2, 3 and 5 before
    // a candidate narrows it.
    const Group a = group(QStringLiteral("A"), {0, 1});
    const Group b = group(QStringLiteral("B"), {});
    const Group c = group(QStringLiteral("C"), {4});
    const Group u = group(QStringLiteral("未匹配"), {2, 3, 5}, Disposition::unmatched);
    analysed(Plan{PDFSplit::newID(), {a, b, c, u}}, keywordsRule(QStringLiteral("A001")));
    // The scan finds A002 on pages 3 and 5 and A003 on page 2. Choosing A002 below narrows the
    // unmatched group from 2, 3, 5 to 3, 5, which is why page 2 is absent from both walks.
    engine.onScan([](auto&&...) {
        return PDFSplit::CandidateScan{{{QStringLiteral("A002"), {3, 5}}, {QStringLiteral("A003"), {2}}}, {}};
    });
    store->triggerCandidateSearchIfNeeded(store->candidatePlanID());
    waitIdle();
    store->selectCandidate(QStringLiteral("A002"));

    using Target = Store::GroupTarget;
    // With no target yet, the first step lands on the first page of A. After C comes the narrowed
    // unmatched group, and the sixth step repeats page 5 because the walk stops at the end instead
    // of wrapping round.
    const std::vector<Target> forward{{a.id, 0}, {a.id, 1}, {c.id, 4}, {u.id, 3}, {u.id, 5}, {u.id, 5}};
    for (const Target& expected : forward) {
        store->navigatePreview(+1);
        EXPECT_EQ(store->groupTarget(), expected) << expected.page;
    }
    EXPECT_EQ(store->pageIndex(), 0) << "page stepping is left alone";

    // Continues from page 5, where the forward walk ended, so the first step back gives page 3.
    // The repeated last entry checks the stop at the front.
    const std::vector<Target> backward{{u.id, 3}, {c.id, 4}, {a.id, 1}, {a.id, 0}, {a.id, 0}};
    for (const Target& expected : backward) {
        store->navigatePreview(-1);
        EXPECT_EQ(store->groupTarget(), expected) << expected.page;
    }

    // From nothing backwards: the last page of the last group. A vanished group restarts at the ends.
    for (const auto& [start, step, expected] : std::vector<std::tuple<std::optional<Target>, int, Target>>{
             {std::nullopt, -1, {u.id, 5}},
             {Target{QUuid::createUuid(), 0}, +1, {a.id, 0}},
             {Target{QUuid::createUuid(), 0}, -1, {u.id, 5}},
             {Target{c.id, 1}, +1, {c.id, 4}}, // a page no longer in its group: that group's ends
             {Target{c.id, 1}, -1, {c.id, 4}},
         }) {
        // Overwrites the target left by the row before, so the rows don't depend on their order.
        store->setGroupTarget(start);
        store->navigatePreview(step);
        EXPECT_EQ(store->groupTarget(), expected) << step;
    }

    // Without the chosen value the unmatched group shows all its pages again.
    store->selectCandidate(QStringLiteral("A002"));
    // Choosing A002 a second time has cleared the choice. The step from C therefore reaches page
    // 2, where the narrowed list would have given page 3.
    store->setGroupTarget(Target{c.id, 4});
    store->navigatePreview(+1);
    EXPECT_EQ(store->groupTarget(), (Target{u.id, 2}));
}

TEST_F(StorePreview, PageSteppingStopsAtBothEnds)
{
    import({pdf(QStringLiteral("a.pdf"), 3)});
    store->navigatePreview(-1);
    EXPECT_EQ(store->pageIndex(), 0);
    store->navigatePreview(+1);
    store->navigatePreview(+1);
    store->navigatePreview(+1);
    // Indices count from 0, so three pages end at 2. Three steps from 0 would give 3 without the
    // stop.
    EXPECT_EQ(store->pageIndex(), 2);
    // "分组" without a plan steps pages too.
    store->setMode(Store::PreviewMode::groups);
    store->navigatePreview(-1);
    EXPECT_EQ(store->pageIndex(), 1);
    EXPECT_FALSE(store->groupTarget());
}

TEST_F(StorePreview, TextStatusAndPaperSizeFallbacks)
{
    import({pdf(QStringLiteral("a.pdf"), 5), pdf(QStringLiteral("b.pdf"), 5)});
    const QUuid a = store->inputs().at(0).id;
    const QUuid b = store->inputs().at(1).id;
    EXPECT_FALSE(store->previewPaperSize()) << "a file never shown";

    // Sizes are kept by file and page. A page without its own size borrows the last one reported
    // for its file, and a file without reports has none.
    store->updateTextStatus(TextStatus::missing({595, 842}), a, 0);
    EXPECT_EQ(store->currentTextStatus(), TextStatus::missing({595, 842}));
    store->setPageIndex(4);
    EXPECT_FALSE(store->currentTextStatus()) << "the status belongs to another page";
    EXPECT_EQ(store->previewPaperSize(), QSizeF(595, 842)) << "the file's last size";
    store->updateTextStatus(TextStatus::available({842, 595}), a, 3);
    EXPECT_FALSE(store->currentTextStatus()) << "a report for page 3 while page 4 shows is dropped";
    store->updateTextStatus(TextStatus::available({842, 595}), a, 4);
    // Replaces the status of page 4 but brings no size, so the 842 by 595 from the report just
    // before must survive.
    store->updateTextStatus(TextStatus::unavailable(QStringLiteral("无法读取页面尺寸")), a, 4);
    EXPECT_EQ(store->currentTextStatus(), TextStatus::unavailable(QStringLiteral("无法读取页面尺寸")));
    EXPECT_EQ(store->previewPaperSize(), QSizeF(842, 595)) << "an unavailable status keeps the page's size";
    // Page 0 has a size of its own, which wins over the more recent one of page 4.
    store->setPageIndex(0);
    EXPECT_EQ(store->previewPaperSize(), QSizeF(595, 842));

    store->setMode(Store::PreviewMode::groups);
    // The odd 100 by 100 would show up in the next check if the report were taken.
    store->updateTextStatus(TextStatus::available({100, 100}), a, 0);
    EXPECT_EQ(store->previewPaperSize(), QSizeF(595, 842)) << "dropped outside the source view";
    store->setSelection(b);
    EXPECT_FALSE(store->previewPaperSize());
    store->setSelection(a);
    EXPECT_EQ(store->previewPaperSize(), QSizeF(595, 842)) << "a file shown again keeps its sizes";
}

TEST_F(StorePreview, CaptureAndRegionEditTheSelectedRule)
{
    import({pdf(QStringLiteral("a.pdf"))});
    const QUuid file = *store->selection();
    store->setRule(keywordsRule(QStringLiteral("发票")));
    // The first capture makes the list 发票, 订单. The second word contains the first, so it takes
    // that entry's place instead of becoming a third.
    store->captureKeyword(QStringLiteral("订单"), file, 0);
    store->captureKeyword(QStringLiteral("订单号"), file, 0);
    EXPECT_EQ(store->rule().keywords, QStringLiteral("发票, 订单号")) << "the widened capture replaces its entry";
    // The earlier capture 订单号 leaves the list, and 发票 is there already, so one entry remains and
    // no capture is on record.
    store->captureKeyword(QStringLiteral("发票"), file, 0);
    EXPECT_EQ(store->rule().keywordList(), QStringList({QStringLiteral("发票")})) << "a repeat adds nothing, the capture goes";
    EXPECT_FALSE(store->capturedWords().contains(file));

    // Guards: another page, the groups view, a running operation.
    const PDFSplit::Rule before = store->rule();
    store->captureKeyword(QStringLiteral("X"), file, 1);
    store->updateSourceRegion(PDFSplit::Region{0, 0, 0.5, 0.5}, QUuid::createUuid(), 0);
    store->setMode(Store::PreviewMode::groups);
    store->captureKeyword(QStringLiteral("X"), file, 0);
    store->setMode(Store::PreviewMode::original);
    // Holding the inspection keeps the import running while a capture and a region arrive. It has
    // to finish before the comparison, which covers the five rejected edits at once.
    engine.hold(Op::inspect);
    store->receiveNativeFiles(picked({pdf(QStringLiteral("b.pdf"))}), true);
    store->captureKeyword(QStringLiteral("X"), file, 0);
    store->updateSourceRegion(PDFSplit::Region{0, 0, 0.5, 0.5}, file, 0);
    engine.letRun(Op::inspect);
    waitIdle();
    EXPECT_EQ(store->rule(), before);

    // A region turns a ranges rule into keywords; removing it keeps the mode.
    PDFSplit::Rule ranges;
    ranges.mode = PDFSplit::Mode::ranges;
    ranges.ranges = QStringLiteral("1-2");
    store->setRule(ranges);
    const PDFSplit::Region region{0.1, 0.2, 0.3, 0.1};
    store->updateSourceRegion(region, file, 0);
    EXPECT_EQ(store->rule().mode, PDFSplit::Mode::keywords);
    EXPECT_TRUE(store->rule().ranges.isEmpty());
    EXPECT_EQ(store->rule().contentRegion, region);
    store->setRule(ranges);
    // The ranges rule was just stored again and has no region, so this removal must not switch it
    // to keywords or empty its ranges.
    store->updateSourceRegion(std::nullopt, file, 0);
    EXPECT_EQ(store->rule().mode, PDFSplit::Mode::ranges);
    EXPECT_EQ(store->rule().ranges, QStringLiteral("1-2"));
}

} // namespace
} // namespace SplitStoreTest
