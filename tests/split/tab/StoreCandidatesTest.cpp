/*
 * Runs the store's search for keyword candidates from start to confirmation: an analysed plan with
 * unmatched pages leads to a scan, its values appear as inline candidates, and confirming one
 * moves its pages into an output group. Each edit gives the plan a new id, and the tests follow
 * whether the candidates move along with it, are dropped or are searched again. PageReactions
 * stands in for the page that reacts to the store's changes, while the fake engine holds and
 * scripts the scans. The last test puts the real analysis and scan behind the same store.
 */
#include "split/tab/SplitStoreFixture.h"

#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitCandidates.h"
#include "split/engine/PDFSplitFailure.h"
#include "support/ScanFixtures.h"

#include <QTimer>

namespace SplitStoreTest {
namespace {

using PDFSplit::CandidateGroup;
using PDFSplit::KeywordLocation;

// What the split page does with the candidates, once per update after the store changed: a new
// plan id invalidates candidates that do not follow it, a new candidatePlanID (and the first
// showing) starts a search when needed.
class PageReactions : public QObject {
public:
    // Both ids are read first, so a plan that already exists counts as known and is not
    // invalidated; then the first search is offered. The store must outlive this object, which
    // keeps a reference to it.
    explicit PageReactions(PDFSplitStore& store) : store_(store)
    {
        planID_ = planID();
        candidatePlanID_ = store_.candidatePlanID();
        store_.triggerCandidateSearchIfNeeded(candidatePlanID_);
        connect(&store_, &PDFSplitStore::changed, this, [this] {
            // The flag folds several changes made in one go into a single react() on the next turn
            // of the event loop. The timer is bound to this object, so nothing fires once it is
            // destroyed.
            if (!scheduled_) {
                scheduled_ = true;
                QTimer::singleShot(0, this, [this] { react(); });
            }
        });
    }

private:
    std::optional<QUuid> planID() const
    {
        const auto snapshot = store_.snapshot();
        return snapshot ? std::optional(snapshot->plan.id) : std::nullopt;
    }

    void react()
    {
        // Cleared before the store is called, so that a change the calls below cause schedules
        // another pass instead of being lost.
        scheduled_ = false;
        // Invalidation comes before the search. The new id is stored before the call, so a later
        // pass does not take the same plan for new.
        if (const auto plan = planID(); plan != planID_) {
            planID_ = plan;
            store_.invalidateCandidates(plan);
        }
        if (const auto candidate = store_.candidatePlanID(); candidate != candidatePlanID_) {
            candidatePlanID_ = candidate;
            store_.triggerCandidateSearchIfNeeded(candidate);
        }
    }

    PDFSplitStore& store_;
    std::optional<QUuid> planID_;
    std::optional<QUuid> candidatePlanID_;
    bool scheduled_ = false;
};

class StoreCandidates : public Fixture {
public:
    // Output "A001" [0], review [4] whose evidence offers "A001" and "A009", unmatched [1, 2, 3].
    Plan plan()
    {
        // Pages count from 0. Each call makes new ids, so an analysis scripted to call plan()
        // yields a plan the store sees as new, while one that returns a captured plan repeats its
        // id.
        Plan plan{PDFSplit::newID(),
                  {group(QStringLiteral("A001"), {0}), group(QStringLiteral("待确认"), {4}, Disposition::review),
                   group(QStringLiteral("未匹配"), {1, 2, 3}, Disposition::unmatched)}};
        // Page 4 has two competing values, which is why it sits in review. The locations carry no
        // boxes, as only the values matter here.
        plan.keywordEvidence[4] = PDFSplit::KeywordEvidence{
            {KeywordLocation{QStringLiteral("A001"), {}}, KeywordLocation{QStringLiteral("A009"), {}}}, QStringLiteral("多个命中")};
        return plan;
    }

    static PDFSplit::CandidateScan found()
    {
        // All locations share one box, since the tests look at values and pages. A002 on 1 and 2
        // and A003 on 3 cover exactly the unmatched pages of plan(), so confirming both empties
        // that group.
        const QRectF box(0.1, 0.8, 0.2, 0.05);
        return {{{QStringLiteral("A002"), {1, 2}}, {QStringLiteral("A003"), {3}}},
                {{1, {KeywordLocation{QStringLiteral("A002"), {box}}}},
                 {2, {KeywordLocation{QStringLiteral("A002"), {box}}}},
                 {3, {KeywordLocation{QStringLiteral("A003"), {box}}}}}};
    }

    // The first wait lets the zero timer of PageReactions run and start a search; without it
    // waitIdle() could return before anything had begun. The last wait lets the page react to the
    // outcome, so an unwanted second search would show in the call count.
    void settle()
    {
        QTest::qWait(20);
        waitIdle();
        QTest::qWait(20);
    }

    // Empty both when there are no candidates at all and when a search holds no values; tests that
    // care look at inlineCandidates() too.
    QStringList chips() const
    {
        QStringList values;
        if (store->inlineCandidates())
            for (const auto& group : store->inlineCandidates()->groups)
                values << group.value;
        return values;
    }
};

TEST_F(StoreCandidates, SearchSelectConfirmCancelAndFailInOneFlow)
{
    analysed(plan(), keywordsRule(QStringLiteral("A001")));
    engine.onScan([](auto&&...) { return found(); });
    // Set before PageReactions exists, because its constructor already offers the first search.
    store->setMode(Store::PreviewMode::original);
    PageReactions page(*store);
    settle();
    EXPECT_EQ(engine.calls(Op::scan), 0) << "no search while the source is shown";

    // The plan is the same as before; showing the groups is what makes its search due.
    store->setMode(Store::PreviewMode::groups);
    settle();
    EXPECT_EQ(engine.calls(Op::scan), 1);
    ASSERT_TRUE(store->inlineCandidates());
    EXPECT_EQ(chips(), QStringList({QStringLiteral("A002"), QStringLiteral("A003")}));
    EXPECT_FALSE(store->inlineCandidates()->scanning);

    // A chip toggles; an unknown value changes nothing.
    store->selectCandidate(QStringLiteral("A002"));
    // Choosing a value marks it and choosing it again clears the mark. No plan is edited until
    // confirmCandidate().
    EXPECT_EQ(store->inlineCandidates()->selectedValue, QStringLiteral("A002"));
    store->selectCandidate(QStringLiteral("A002"));
    EXPECT_FALSE(store->inlineCandidates()->selectedValue);
    store->selectCandidate(QStringLiteral("B777"));
    EXPECT_FALSE(store->inlineCandidates()->selectedValue);
    store->confirmCandidate();
    EXPECT_EQ(store->snapshot()->plan.id, store->inlineCandidates()->planID) << "nothing selected: nothing confirmed";

    // Confirming moves the pages; the other chip stays under the new plan id; no second scan.
    store->selectCandidate(QStringLiteral("A002"));
    const QUuid oldPlan = store->snapshot()->plan.id;
    store->confirmCandidate();
    // A copy, because each later confirmation replaces the store's plan.
    const Plan edited = store->snapshot()->plan;
    EXPECT_NE(edited.id, oldPlan);
    const auto exported = edited.exportable();
    // A001 and the new A002. The review and unmatched groups do not count as exportable.
    ASSERT_EQ(exported.size(), 2);
    EXPECT_EQ(exported.at(1).name, QStringLiteral("A002"));
    EXPECT_EQ(exported.at(1).pages, QList<int>({1, 2}));
    EXPECT_EQ(store->inlineCandidates()->planID, edited.id);
    EXPECT_EQ(chips(), QStringList{QStringLiteral("A003")});
    EXPECT_FALSE(store->inlineCandidates()->selectedValue);
    EXPECT_TRUE(edited.confirmedCandidates.value(1).confirmed);
    settle();
    EXPECT_EQ(engine.calls(Op::scan), 1) << "the chips followed the plan: no new search";

    // The inspector prefers the plan's confirmed evidence, else the inline candidates of this plan.
    Store::InspectedPage page3{*store->selected(), 3, 1, {}, {}, {}, {}, {}};
    // Page 3 is not confirmed yet, so its evidence comes from the remaining inline candidate A003.
    EXPECT_EQ(store->candidateEvidence(page3)->locations.first().value, QStringLiteral("A003"));
    EXPECT_FALSE(store->candidateEvidence(page3)->confirmed);
    Store::InspectedPage page1 = page3;
    page1.index = 1;
    EXPECT_TRUE(store->candidateEvidence(page1)->confirmed);
    // Page 0 was matched by the analysis itself: it has neither a confirmed candidate nor an
    // inline one, so there is no evidence to give.
    page1.index = 0;
    EXPECT_FALSE(store->candidateEvidence(page1));

    // Confirming the last chip empties the unmatched group: no candidates remain.
    store->selectCandidate(QStringLiteral("A003"));
    // A002 took pages 1 and 2, and A003 now takes page 3, the last one unmatched.
    store->confirmCandidate();
    EXPECT_FALSE(store->inlineCandidates());
    settle();
    EXPECT_EQ(engine.calls(Op::scan), 1);

    // A cancelled search says so and is not repeated for the plan.
    engine.hold(Op::scan);
    // Calls plan() anew for each analysis, so every apply() brings a new plan id and with it a new
    // search. The scan is already held, so that search stops at the gate where it can be
    // cancelled.
    engine.onAnalyze([this](auto&&...) { return plan(); });
    store->apply();
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::scan) == 1; }));
    EXPECT_TRUE(store->inlineCandidates()->scanning);
    store->cancelCandidateSearch();
    settle();
    EXPECT_EQ(store->inlineCandidates()->message, QStringLiteral("已取消候选搜索"));
    EXPECT_FALSE(store->inlineCandidates()->scanning);
    EXPECT_TRUE(chips().isEmpty());
    // The first search and the cancelled one. settle() gave the page time to ask again, and it
    // must not have done so.
    EXPECT_EQ(engine.calls(Op::scan), 2);
    EXPECT_FALSE(store->error());

    // An example that cannot be a pattern: the candidates' message, not the alert.
    engine.letRun(Op::scan);
    // The scan is no longer held, or settle() would wait in vain. The failure is thrown on the
    // worker and has to reach the candidates as their message.
    engine.onScan([](auto&&...) -> PDFSplit::CandidateScan { throw PDFSplit::Failure::keywordExample(); });
    // The analysis yields yet another plan id, so the earlier cancellation does not keep this plan
    // from being searched.
    store->apply();
    settle();
    EXPECT_EQ(store->inlineCandidates()->message, PDFSplit::Failure::keywordExample().message());
    EXPECT_FALSE(store->error());
}

TEST_F(StoreCandidates, AnotherSelectionDropsTheRunningSearch)
{
    import({pdf(QStringLiteral("other.pdf"))});
    analysed(plan(), keywordsRule(QStringLiteral("A001")));
    // other.pdf was imported first and analysed() selects the file it adds last, so this id is
    // needed to find the way back.
    const QUuid analysedFile = *store->selection();
    engine.hold(Op::scan);
    engine.onScan([](auto&&...) { return found(); });
    PageReactions page(*store);
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::scan) == 1; }));
    store->setSelection(store->inputs().first().id);
    EXPECT_FALSE(store->inlineCandidates());
    // The store lets go of the task at once, without waiting for the worker to leave the gate.
    EXPECT_FALSE(store->hasCandidateTask());
    // A call still waiting at the gate now returns found() instead of ending as cancelled, so even
    // a result that comes late is seen to be dropped.
    engine.ignoreCancellation(Op::scan);
    engine.release(Op::scan);
    settle();
    EXPECT_FALSE(store->inlineCandidates()) << "the old result is dropped";
    EXPECT_EQ(engine.calls(Op::scan), 1) << "the other file has no plan";
    engine.letRun(Op::scan);
    // The file kept its plan while the other was selected, but its candidates went with the
    // selection, so a second scan is due.
    store->setSelection(analysedFile);
    settle();
    EXPECT_EQ(engine.calls(Op::scan), 2) << "its plan is searched again";
    EXPECT_EQ(chips(), QStringList({QStringLiteral("A002"), QStringLiteral("A003")}));
}

// The search runs beside an export: its values arrive while the export writes and stay after it.
TEST_F(StoreCandidates, ASearchEndingDuringAnExportKeepsItsValues)
{
    analysed(plan(), keywordsRule(QStringLiteral("A001")));
    engine.hold(Op::scan);
    engine.onScan([](auto&&...) { return found(); });
    PageReactions page(*store);
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::scan) == 1; }));
    engine.hold(Op::exportGroups);
    engine.onExport([](auto&&...) { return QList<QString>{QStringLiteral("A001.pdf")}; });
    // Must be set before exportGroups(): a panel without an answer counts as cancelled, and the
    // export would never reach the engine.
    panels.answers = {files.dir.path()};
    store->exportGroups({});
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::exportGroups) == 1; }));
    // Lets a single scan through; the operation stays held, so the values arrive while the export
    // is still waiting at its own gate.
    engine.release(Op::scan);
    ASSERT_TRUE(waitFor([&] { return store->inlineCandidates() && !store->inlineCandidates()->scanning; }));
    EXPECT_EQ(chips(), QStringList({QStringLiteral("A002"), QStringLiteral("A003")}));
    EXPECT_TRUE(store->hasOperation());
    engine.release(Op::exportGroups);
    settle();
    // The number comes from the one file name that the scripted export returned.
    EXPECT_EQ(store->savedMessage(), QStringLiteral("已保存 1 份 PDF"));
    EXPECT_EQ(chips(), QStringList({QStringLiteral("A002"), QStringLiteral("A003")})) << "the export's end keeps them";
    EXPECT_EQ(engine.calls(Op::scan), 1) << "and searches nothing again";
}

TEST_F(StoreCandidates, AReviewConfirmationKeepsChipsButRestartsARunningSearch)
{
    analysed(plan(), keywordsRule(QStringLiteral("A001")));
    engine.onScan([](auto&&...) { return found(); });
    PageReactions page(*store);
    settle();
    ASSERT_EQ(chips().size(), 2);
    // Review values toggle as the chips do, but are kept apart from them in reviewValue().
    store->selectReviewCandidate(QStringLiteral("A009"));
    EXPECT_EQ(store->reviewValue(), QStringLiteral("A009"));
    store->selectReviewCandidate(QStringLiteral("A009"));
    EXPECT_FALSE(store->reviewValue());
    store->selectReviewCandidate(QStringLiteral("A001"));
    store->confirmReviewCandidate();
    EXPECT_FALSE(store->reviewValue());
    // A001 already names an output group with page 0, so page 4 joins that group instead of
    // forming a second one.
    EXPECT_EQ(store->snapshot()->plan.exportable().first().pages, QList<int>({0, 4}));
    // Page 4 was not among the unmatched pages, so the candidates stay valid and merely take on
    // the edited plan's id.
    EXPECT_EQ(store->inlineCandidates()->planID, store->snapshot()->plan.id);
    settle();
    EXPECT_EQ(chips().size(), 2) << "the chips survive";
    EXPECT_EQ(engine.calls(Op::scan), 1);

    // While a search runs, a review confirmation starts it again for the edited plan.
    engine.onAnalyze([this](auto&&...) { return plan(); });
    engine.hold(Op::scan);
    store->apply();
    // The search must be under way before the review is confirmed; confirmed earlier, the plan
    // would simply be searched once in its edited form.
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::scan) == 1; }));
    store->selectReviewCandidate(QStringLiteral("A009"));
    store->confirmReviewCandidate();
    const QUuid edited = store->snapshot()->plan.id;
    engine.letRun(Op::scan);
    settle();
    // One scan for the first plan, one that was running when the review was confirmed, and one for
    // the edited plan.
    EXPECT_EQ(engine.calls(Op::scan), 3);
    ASSERT_TRUE(store->inlineCandidates());
    EXPECT_EQ(store->inlineCandidates()->planID, edited);
    EXPECT_EQ(chips().size(), 2);
}

TEST_F(StoreCandidates, NoSearchWithoutKeywordsOrUnmatchedPages)
{
    PDFSplit::Rule regionOnly;
    // This plan does have unmatched pages; the missing keywords alone rule out a search.
    regionOnly.contentRegion = PDFSplit::Region{0.1, 0.1, 0.4, 0.1};
    analysed(plan(), regionOnly);
    EXPECT_FALSE(store->candidatePlanID()) << "a region alone has no examples";
    store->setRule(keywordsRule(QStringLiteral("A001")));
    // Now the reverse: the rule has a keyword, but every page of the plan is in an output group.
    // No PageReactions is needed, as only the offered id is checked.
    engine.onAnalyze([](auto&&...) { return Plan{PDFSplit::newID(), {group(QStringLiteral("A001"), {0, 1})}}; });
    store->apply();
    waitIdle();
    EXPECT_FALSE(store->candidatePlanID()) << "nothing unmatched";
}

} // namespace
} // namespace SplitStoreTest

namespace SplitStoreTest {
namespace {

// Scanned order pages under the keyword KX-2041, each order's header picture stored once however
// often it is repeated; page 5 carries KX-2103 in its header and KX-2201 further down.
class StoreScannedCandidates : public StoreCandidates {
public:
    static QByteArray orders()
    {
        const auto page = [](const QStringList& lines) {
            ScanFixtures::Page scanned;
            scanned.scan = {150, 0, 0, false};
            double y = 30;
            for (const QString& line : lines) {
                // The last field is true for the first line only, which starts at y = 30; the next
                // is at 90. The comparison is exact because y begins as 30 and only grows by 60.
                scanned.lines.push_back({QPointF(40, y), line, 16, QStringLiteral("Noto Sans CJK SC"), y == 30});
                y += 60;
            }
            return scanned;
        };
        const QString body = QStringLiteral("客户名称：华东贸易有限公司");
        // By index: 0 has KX-2041, 1 and 2 have KX-2042, 3 has KX-2103, and 4 has both KX-2103 and
        // KX-2201.
        return ScanFixtures::scannedPdf(
            QSizeF(420, 240), {page({QStringLiteral("订单号 KX-2041"), body}), page({QStringLiteral("订单号 KX-2042"), body}),
                               page({QStringLiteral("订单号 KX-2042"), body}), page({QStringLiteral("订单号 KX-2103"), body}),
                               page({QStringLiteral("订单号 KX-2103"), QStringLiteral("合并发货：订单号 KX-2201")})});
    }
};

TEST_F(StoreScannedCandidates, EveryPageOfAConfirmedValueReachesItsGroupAndAPageWithTwoValuesGoesToReview)
{
    engine.onAnalyze([](const PDFSplit::Input& input, const PDFSplit::Rule& rule, const PDFSplit::Progress& progress) {
        return PDFSplit::analyze(input, rule, progress);
    });
    // The scripted scan receives only the input and its pages, so the example keyword is given
    // here again and must match the rule set below.
    engine.onScan([](const PDFSplit::Input& input, const QList<int>& pages) {
        return PDFSplit::scanCandidates(input, pages, std::nullopt, {QStringLiteral("KX-2041")}, {});
    });
    // Not import(), whose wait ends after five seconds: real scanned pages are read here, hence
    // the longer limits.
    ASSERT_TRUE(store->receiveNativeFiles(picked({files.write(QStringLiteral("orders.pdf"), orders())}), true));
    ASSERT_TRUE(waitFor([&] { return !store->hasOperation(); }, 60000));
    store->setSelection(store->inputs().last().id);
    store->setRule(keywordsRule(QStringLiteral("KX-2041")));
    store->apply();
    ASSERT_TRUE(waitFor([&] { return !store->hasOperation(); }, 120000));
    ASSERT_TRUE(store->snapshot());
    // No PageReactions runs in this test, so the search is started by hand with the id the store
    // offers.
    store->triggerCandidateSearchIfNeeded(store->candidatePlanID());
    ASSERT_TRUE(waitFor([&] { return !store->hasCandidateTask(); }, 120000));
    ASSERT_TRUE(store->inlineCandidates());
    EXPECT_EQ(chips(), (QStringList{QStringLiteral("KX-2042"), QStringLiteral("KX-2103"), QStringLiteral("KX-2201")}));

    // Drops what the import and the analysis announced, so that only the confirmations are heard
    // from here on.
    announced.clear();
    store->selectCandidate(QStringLiteral("KX-2042"));
    store->confirmCandidate();
    EXPECT_TRUE(announced.isEmpty());
    // KX-2103's page 5 also names KX-2201: it is not taken by whichever value is confirmed first.
    store->selectCandidate(QStringLiteral("KX-2103"));
    store->confirmCandidate();
    // Page 3 goes to KX-2103, while index 4 carries a second value and moves to review. The
    // message counts from 1, so index 4 is page 5.
    EXPECT_EQ(announced, QStringList{QStringLiteral("第 5 页有多个匹配值，已移到“待确认”")});
    EXPECT_FALSE(store->inlineCandidates()) << "every unmatched page is settled";
    Plan plan = store->snapshot()->plan;
    QStringList offered;
    // Each offer is written as value and first page: both values point to index 4, so the choice
    // between them is left to the review.
    for (const auto& candidate : plan.reviewCandidates())
        offered << candidate.value + QLatin1Char(':') + QString::number(candidate.pages.value(0));
    EXPECT_EQ(offered, (QStringList{QStringLiteral("KX-2103:4"), QStringLiteral("KX-2201:4")}));
    EXPECT_EQ(plan.keywordEvidence.value(4).note, QStringLiteral("同一页有多个匹配值"));

    store->selectReviewCandidate(QStringLiteral("KX-2201"));
    store->confirmReviewCandidate();
    // Read again, since the confirmation replaced the plan and the earlier copy still has page 4
    // in review.
    plan = store->snapshot()->plan;
    QStringList groups;
    for (const Group& group : plan.exportable())
    {
        QStringList pages;
        for (int page : group.pages)
            pages << QString::number(page);
        groups << group.name + QLatin1Char('=') + pages.join(QLatin1Char(','));
    }
    EXPECT_EQ(groups, (QStringList{QStringLiteral("KX-2041=0"), QStringLiteral("KX-2042=1,2"), QStringLiteral("KX-2103=3"),
                                   QStringLiteral("KX-2201=4")}));
    // Equal sizes mean that each group is an output group: neither a review nor an unmatched group
    // remains.
    EXPECT_EQ(plan.exportable().size(), plan.groups.size()) << "no page is left behind";
}

} // namespace
} // namespace SplitStoreTest
