/*
 * Checks how the store's rules, drafts, preview mode, numbering and activity text change with
 * edits, presets, selections and running operations. A table holds the short checks, and each row
 * gets a new store so that nothing carries over. Two longer tests stop the engine in the middle of
 * an operation, read what the store says or refuses meanwhile, then let it go. They wait for the
 * store to be idle before the next stage, because the engine callbacks refer to locals of the test
 * and share its flags.
 */
#include "split/tab/SplitStoreFixture.h"

#include <QSignalSpy>

#include <atomic>
#include <thread>

namespace SplitStoreTest {
namespace {

using PDFSplit::Mode;

class StoreState : public Fixture {};

// Each row starts from a new store and checks one rule of the store's state.
TEST_F(StoreState, RulesSelectionAndDerivedValues)
{
    // The fixture is passed in, so the lambdas need no captures and reach the store that was
    // renewed just before the call.
    struct Row {
        const char* what;
        std::function<void(StoreState&)> check;
    };
    const Row rows[] = {
        {"a rule set without a selection is the blank rule every later file starts with",
         [](StoreState& t) {
             // No file is selected, so the rule goes to the blank rule, and both files imported
             // below start with a copy of its keywords.
             t.store->setRule(keywordsRule(QStringLiteral("订单号")));
             EXPECT_EQ(t.store->blankRule().keywords, QStringLiteral("订单号"));
             EXPECT_FALSE(t.store->canApplyRule()) << "nothing selected";
             t.import({t.pdf(QStringLiteral("a.pdf")), t.pdf(QStringLiteral("b.pdf"))});
             ASSERT_EQ(t.store->inputs().size(), 2);
             for (const auto& input : t.store->inputs())
                 EXPECT_EQ(t.store->rules().value(input.id).keywords, QStringLiteral("订单号"));
             // The import has selected a file, so this reads and then stores that file's own rule.
             // The blank rule keeps 订单号.
             PDFSplit::Rule edited = t.store->rule();
             edited.keywords = QStringLiteral("发票");
             t.store->setRule(edited);
             EXPECT_EQ(t.store->blankRule().keywords, QStringLiteral("订单号")) << "a selected file has its own rule";
             EXPECT_TRUE(t.store->canApplyRule());
         }},
        {"keywords keep the captured word and the token; ranges renew both",
         [](StoreState& t) {
             t.import({t.pdf(QStringLiteral("a.pdf"))});
             const QUuid file = *t.store->selection();
             t.store->captureKeyword(QStringLiteral("订单"), file, 0);
             // Taken after the capture, so a change of token by the capture itself can't disturb
             // the comparisons below.
             const QUuid token = t.store->textSelectionRevision();
             const PDFSplit::Rule keywords = t.store->activeDraft(Mode::keywords);
             EXPECT_EQ(keywords.keywords, QStringLiteral("订单"));
             EXPECT_EQ(t.store->capturedWords().value(file), QStringLiteral("订单"));
             EXPECT_EQ(t.store->textSelectionRevision(), token);
             // Asking for a draft in another mode has side effects although the stored rule stays:
             // the captured word is forgotten and the token renewed. A text selection made under
             // the old token then no longer counts.
             const PDFSplit::Rule ranges = t.store->activeDraft(Mode::ranges);
             EXPECT_EQ(ranges.mode, Mode::ranges);
             EXPECT_TRUE(ranges.keywords.isEmpty());
             EXPECT_FALSE(t.store->capturedWords().contains(file));
             EXPECT_NE(t.store->textSelectionRevision(), token);
             EXPECT_EQ(t.store->rule().mode, Mode::keywords) << "a draft is not stored";
         }},
        {"cancelling the rule empties it, drops the plan and shows the source",
         [](StoreState& t) {
             PDFSplit::Rule every;
             every.mode = Mode::every;
             every.pagesPerGroup = QStringLiteral("2");
             // Brings the store into groups with a plan that can be exported, so that the cancel
             // has a plan, a view and an export to undo.
             t.analysed(Plan{PDFSplit::newID(), {group(QStringLiteral("第 1–2 页"), {0, 1})}}, every);
             EXPECT_EQ(t.store->mode(), Store::PreviewMode::groups);
             EXPECT_TRUE(t.store->canExport());
             const QUuid token = t.store->textSelectionRevision();
             t.store->cancelRule();
             // Cancelling empties the value, here the 2, but stays in the same mode.
             EXPECT_EQ(t.store->rule().mode, Mode::every);
             EXPECT_TRUE(t.store->rule().pagesPerGroup.isEmpty());
             EXPECT_FALSE(t.store->snapshot());
             EXPECT_FALSE(t.store->canExport());
             EXPECT_EQ(t.store->mode(), Store::PreviewMode::original);
             EXPECT_NE(t.store->textSelectionRevision(), token);
             EXPECT_FALSE(t.store->canCancelRule()) << "nothing left to cancel";
         }},
        {"a rule whose only value is a cut side has nothing to cancel",
         [](StoreState& t) {
             PDFSplit::Rule sideOnly;
             sideOnly.mode = Mode::boundaries;
             sideOnly.boundarySide = PDFSplit::BoundarySide::after;
             // Blanks and a line break count as no keywords. What remains is the cut side, which
             // alone is not enough to cancel.
             sideOnly.keywords = QStringLiteral(" \n ");
             t.store->setRule(sideOnly);
             EXPECT_FALSE(t.store->canCancelRule());
         }},
        {"a keywords preset with a region drops other modes' values and shows the source",
         [](StoreState& t) {
             t.import({t.pdf(QStringLiteral("a.pdf"))});
             // Starts from groups so that the return to the source view is a visible change. The
             // region is drawn on the source page, so that is the view to show.
             t.store->setMode(Store::PreviewMode::groups);
             PDFSplit::Preset preset{QUuid::createUuid(), QStringLiteral("区域"), {}};
             preset.rule.keywords = QStringLiteral("A001");
             // A ranges value inside a keywords rule belongs to another mode, and loading must
             // drop it. The mode isn't set here, so the row relies on a new rule being a keywords
             // rule.
             preset.rule.ranges = QStringLiteral("1-3");
             preset.rule.contentRegion = PDFSplit::Region{0.1, 0.1, 0.5, 0.1};
             t.store->loadPreset(preset);
             EXPECT_TRUE(t.store->rule().ranges.isEmpty());
             EXPECT_EQ(t.store->rule().keywords, QStringLiteral("A001"));
             EXPECT_EQ(t.store->mode(), Store::PreviewMode::original);
         }},
        {"a ranges preset leaves the preview mode alone",
         [](StoreState& t) {
             t.store->setMode(Store::PreviewMode::groups);
             PDFSplit::Preset preset{QUuid::createUuid(), {}, {}};
             preset.rule.mode = Mode::ranges;
             preset.rule.ranges = QStringLiteral("1-2");
             // The counterpart to the row above: now the keywords are the leftover of another mode
             // and must go, while the ranges stay.
             preset.rule.keywords = QStringLiteral("stale");
             t.store->loadPreset(preset);
             EXPECT_EQ(t.store->blankRule().ranges, QStringLiteral("1-2")) << "no selection: the blank rule";
             EXPECT_TRUE(t.store->blankRule().keywords.isEmpty());
             EXPECT_EQ(t.store->mode(), Store::PreviewMode::groups);
         }},
        {"selecting the same file again resets nothing; another file resets the preview",
         [](StoreState& t) {
             t.import({t.pdf(QStringLiteral("a.pdf")), t.pdf(QStringLiteral("b.pdf"))});
             const QUuid a = t.store->inputs().at(0).id;
             const QUuid b = t.store->inputs().at(1).id;
             t.store->setPageIndex(2);
             // The page index and this message are markers. Both survive selecting the same file
             // and are reset by selecting another.
             t.store->setSavedMessage(QStringLiteral("已保存 1 份 PDF"));
             // Created after the import, whose own selection would otherwise be counted.
             QSignalSpy selectionSignals(t.store.get(), &PDFSplitStore::selectionChanged);
             t.store->setSelection(a);
             EXPECT_EQ(selectionSignals.count(), 0);
             EXPECT_EQ(t.store->pageIndex(), 2);
             t.store->setSelection(b);
             EXPECT_EQ(t.store->pageIndex(), 0);
             EXPECT_FALSE(t.store->savedMessage());
             EXPECT_EQ(t.store->mode(), Store::PreviewMode::original);
         }},
        {"the numbering preview is off without a selection, whatever the draft",
         [](StoreState& t) {
             // The draft says 20 and the argument 9, yet without a file the result is neither: the
             // mode is off and the settings are the standard ones.
             t.store->setDraftNumberSettings(PDFPageNumbering::Settings{.fontPoints = 20});
             const auto style = t.store->previewNumberStyle(PDFPageNumbering::Settings{.fontPoints = 9});
             EXPECT_EQ(style.mode, PDFPageNumbering::Mode::off);
             EXPECT_EQ(style.settings, Store::standardNumberSettings());
             t.import({t.pdf(QStringLiteral("a.pdf"))});
             t.store->updateNumbering(PDFPageNumbering::Mode::fit, *t.store->selection());
             EXPECT_EQ(t.store->previewNumberStyle({}).settings.fontPoints, 20) << "the draft wins";
             // With a file selected the draft of 20 wins over the argument. Once the draft is
             // gone, the 9 passed in is used.
             t.store->setDraftNumberSettings(std::nullopt);
             EXPECT_EQ(t.store->previewNumberStyle(PDFPageNumbering::Settings{.fontPoints = 9}).settings.fontPoints, 9);
         }},
        {"nothing to export in the source view or without output pages",
         [](StoreState& t) {
             PDFSplit::Rule every;
             every.mode = Mode::every;
             every.pagesPerGroup = QStringLiteral("1");
             // The three groups fail for different reasons: an output group without pages, one
             // still under review and one unmatched. Pages outside output groups don't make a plan
             // exportable.
             t.analysed(Plan{PDFSplit::newID(),
                             {group(QStringLiteral("空"), {}), group(QStringLiteral("待确认"), {1}, Disposition::review),
                              group(QStringLiteral("未匹配"), {2}, Disposition::unmatched)}},
                        every);
             EXPECT_FALSE(t.store->canExport()) << "no output group with pages";
             t.analysed(Plan{PDFSplit::newID(), {group(QStringLiteral("A"), {0})}}, every);
             EXPECT_TRUE(t.store->canExport());
             // The plan with its exportable group is still there; the change of view alone turns
             // the export off.
             t.store->setMode(Store::PreviewMode::original);
             EXPECT_FALSE(t.store->canExport());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Renews the store before the check runs. A failed ASSERT inside a row returns from that
        // lambda alone, so the later rows still run and the trace tells which one failed.
        makeStore();
        row.check(*this);
    }
}

TEST_F(StoreState, ActivityTextFollowsTheOperationAndItsProgress)
{
    import({pdf(QStringLiteral("a.pdf"), 10)});
    // Set by the test and polled by the engine callback while the test goes on, so it has to be
    // atomic.
    std::atomic<bool> finish = false;
    // Builds a callback that reports once and then blocks, which keeps the count at, say, 3 of 10
    // while the text is read. The counts are copied because the outer call has returned by then. A
    // cancelled operation also leaves the loop, so it can't spin for ever.
    auto reportThenWait = [&finish](int done, int total) {
        return [&finish, done, total](const PDFSplit::Progress& progress) {
            progress(done, total);
            while (!finish && !Cancellation::isCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
    };
    const Plan plan{PDFSplit::newID(), {group(QStringLiteral("A"), {0, 1})}};
    engine.onAnalyze([&, report = reportThenWait(3, 10)](auto&&, auto&&, const PDFSplit::Progress& progress) {
        report(progress);
        return plan;
    });
    EXPECT_FALSE(store->activityMessage());
    store->setRule(keywordsRule(QStringLiteral("A")));
    store->apply();
    EXPECT_EQ(store->activityMessage(), QStringLiteral("分析页面")) << "no progress yet";
    // Progress reaches the store some time after apply returns, so the test waits for it before
    // expecting counts in the text.
    ASSERT_TRUE(waitFor([&] { return store->pageProgress().has_value(); }));
    EXPECT_EQ(store->activityMessage(), QStringLiteral("正在分析第 3 / 10 页"));
    finish = true;
    waitIdle();

    // Reset after waitIdle and not earlier: an analysis still inside its loop would read false
    // again and block. The export then gets a wait of its own.
    finish = false;
    engine.onExport([&, report = reportThenWait(2, 5)](auto&&, auto&&, const PDFSplit::Progress& progress) {
        report(progress);
        return QList<QString>{};
    });
    panels.answers = {files.dir.path()};
    store->exportGroups({});
    ASSERT_TRUE(waitFor([&] { return store->pageProgress().has_value(); }));
    EXPECT_EQ(store->activityMessage(), QStringLiteral("正在导出 2 / 5 页"));
    finish = true;
    waitIdle();

    // An import never reports progress; its text has no counts whatever arrives.
    engine.hold(Op::inspect);
    store->receiveNativeFiles(picked({pdf(QStringLiteral("b.pdf"))}), true);
    EXPECT_EQ(store->activityMessage(), QStringLiteral("添加文件"));
    engine.release(Op::inspect);
    waitIdle();
}

// While an operation runs, picking another file's numbering changes neither that file nor the
// selection; once it ends, the same pick does both.
TEST_F(StoreState, NumberingWaitsForTheRunningOperation)
{
    import({pdf(QStringLiteral("a.pdf")), pdf(QStringLiteral("b.pdf"))});
    const QUuid a = store->inputs().at(0).id;
    const QUuid b = store->inputs().at(1).id;
    store->setSelection(a);
    PDFSplit::Rule every;
    every.mode = Mode::every;
    every.pagesPerGroup = QStringLiteral("1");
    store->setRule(every);
    // The hold must be in place before apply, or the analysis could finish before the pick is
    // tried.
    engine.hold(Op::analyze);
    store->apply();
    // Waits until the analysis has reached the engine, so the pick below surely meets a running
    // operation.
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::analyze) == 1; }));
    // Selecting another file clears this message, so finding it unchanged is further evidence that
    // the refused pick did not touch the selection.
    store->setSavedMessage(QStringLiteral("已保存 1 份 PDF"));
    store->updateNumbering(PDFPageNumbering::Mode::fit, b);
    EXPECT_EQ(store->inputs().at(1).numbering, PDFPageNumbering::Mode::off);
    EXPECT_EQ(store->selection(), a);
    EXPECT_TRUE(store->savedMessage());
    engine.release(Op::analyze);
    waitIdle();
    // Same call and same file as before. The one difference is that the store is idle, and now
    // both the numbering and the selection follow.
    store->updateNumbering(PDFPageNumbering::Mode::fit, b);
    EXPECT_EQ(store->inputs().at(1).numbering, PDFPageNumbering::Mode::fit);
    EXPECT_EQ(store->selection(), b);
}

} // namespace
} // namespace SplitStoreTest
