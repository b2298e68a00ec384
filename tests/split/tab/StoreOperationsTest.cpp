/*
 * Runs the store's analyses and exports against a fake engine that can be held mid-call, made to
 * fail or told to ignore a cancel. The usual path is to start an operation, wait until the engine
 * has the call, disturb the store with a cancel, reset, close or new selection, and then let the
 * engine finish. The checks show which outcomes still count: a result belongs to the operation and
 * the file it was started for, and one that arrives after a reset is dropped. A held call that
 * ignores cancellation must be released, or waiting for idle can't succeed.
 */
#include "split/tab/SplitStoreFixture.h"

#include "split/engine/PDFSplitFailure.h"

#include <QSignalSpy>

#include <atomic>
#include <mutex>
#include <thread>

namespace SplitStoreTest {
namespace {

class StoreOperations : public Fixture {
public:
    // A file analysed into one output group of two pages, ready for export.
    void exportable()
    {
        // Two pages per group over pages 0 to 3 gives A with 0 and 1 and B with 2 and 3, so the
        // plan set here agrees with its rule. The page count is text, as the rule stores it.
        PDFSplit::Rule every;
        every.mode = PDFSplit::Mode::every;
        every.pagesPerGroup = QStringLiteral("2");
        analysed(Plan{PDFSplit::newID(), {group(QStringLiteral("A"), {0, 1}), group(QStringLiteral("B"), {2, 3})}}, every);
    }
};

TEST_F(StoreOperations, TheBodyRunsLaterSoEvenAnImmediateResultFindsTheOperationSet)
{
    import({pdf(QStringLiteral("a.pdf"))});
    store->setRule(keywordsRule(QStringLiteral("A")));
    // Returns at once, the hardest case for the order of events: the operation must already be
    // recorded when this result comes in.
    engine.onAnalyze([](auto&&...) { return Plan{PDFSplit::newID(), {group(QStringLiteral("A"), {0})}}; });
    store->apply();
    EXPECT_TRUE(store->hasOperation());
    EXPECT_EQ(store->activity(), Store::Activity::analyzing);
    store->apply();
    waitIdle();
    EXPECT_EQ(engine.calls(Op::analyze), 1) << "a second request while running is dropped";
    EXPECT_EQ(announced, QStringList({QStringLiteral("已添加 1 份 PDF"), QStringLiteral("分析完成，1 份可导出")}));
    EXPECT_EQ(store->mode(), Store::PreviewMode::groups);
    EXPECT_FALSE(store->activity());
    EXPECT_FALSE(store->isCancelling());
}

TEST_F(StoreOperations, ProgressNeverGoesBackAndLateReportsChangeNothing)
{
    import({pdf(QStringLiteral("a.pdf"))});
    store->setRule(keywordsRule(QStringLiteral("A")));
    std::mutex mutex;
    PDFSplit::Progress kept;
    // The analyze callback loops on this flag while the test carries on, so the two run on
    // different threads and the flag has to be atomic. The saved progress function lets the test
    // send reports after its analysis has ended.
    std::atomic<bool> finish = false;
    engine.onAnalyze([&](auto&&, auto&&, const PDFSplit::Progress& progress) {
        {
            std::lock_guard lock(mutex);
            kept = progress;
        }
        progress(3, 10);
        // Lower than the report before it, so the store must stay at 3 of 10.
        progress(2, 10);
        while (!finish)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return Plan{PDFSplit::newID(), {group(QStringLiteral("A"), {0})}};
    });
    store->apply();
    ASSERT_TRUE(waitFor([&] { return store->pageProgress().has_value(); }));
    // Leaves time for the lower report to arrive; without the wait the check could pass before it
    // was delivered.
    QTest::qWait(30);
    EXPECT_EQ(store->pageProgress(), (Store::PageProgress{3, 10}));
    finish = true;
    waitIdle();
    EXPECT_FALSE(store->pageProgress()) << "cleared at the end";

    // Counting signals also catches a value that is set and cleared again, which reading the
    // progress afterwards would miss.
    QSignalSpy progressSignals(store.get(), &PDFSplitStore::pageProgressChanged);
    kept(7, 10);
    QTest::qWait(30);
    EXPECT_EQ(progressSignals.count(), 0) << "a report after the end";

    // Must be false again before apply, or the second analysis could end before the reset gets to
    // interrupt it.
    finish = false;
    store->apply();
    ASSERT_TRUE(waitFor([&] { return store->pageProgress().has_value(); }));
    store->resetFiles();
    // The reset may itself signal that the progress was cleared, so counting starts after it. By
    // now kept holds the second run's function, whose operation the reset has dropped.
    progressSignals.clear();
    kept(8, 10);
    QTest::qWait(30);
    EXPECT_EQ(progressSignals.count(), 0) << "a report after a reset";
    EXPECT_FALSE(store->pageProgress());
    // The callback holds the test's locals by reference, so it has to leave its loop before they
    // go out of scope.
    finish = true;
    QTest::qWait(30);
}

TEST_F(StoreOperations, ACancelledAnalysisKeepsTheOldPlanAndALaterFailureIsDropped)
{
    exportable();
    // Each analysis here makes a plan with a new id, so an unchanged id shows that the old plan
    // was kept.
    const QUuid planID = store->snapshot()->plan.id;
    announced.clear();

    // Cancelled while the engine works.
    engine.hold(Op::analyze);
    store->apply();
    // Makes sure the cancel meets a call in progress, not one that has yet to start.
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::analyze) == 1; }));
    store->cancelOperation();
    EXPECT_TRUE(store->isCancelling());
    waitIdle();
    EXPECT_EQ(announced, QStringList{QStringLiteral("已取消分析页面")});
    EXPECT_EQ(store->snapshot()->plan.id, planID);
    EXPECT_FALSE(store->error());
    EXPECT_FALSE(store->isCancelling());

    // The engine fails after the cancel: no message at all.
    announced.clear();
    // The held call now outlasts the cancel and ends only on release, by throwing. That puts the
    // failure after the cancel.
    engine.ignoreCancellation(Op::analyze);
    engine.onAnalyze([](auto&&...) -> Plan { throw PDFSplit::Failure::field(); });
    store->apply();
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::analyze) == 1; }));
    store->cancelOperation();
    engine.release(Op::analyze);
    waitIdle();
    EXPECT_FALSE(store->error());
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_EQ(store->snapshot()->plan.id, planID);

    // Without a cancel the failure is the alert, the plan stays.
    store->apply();
    engine.release(Op::analyze);
    waitIdle();
    EXPECT_EQ(store->error(), PDFSplit::Failure::field().message());
    EXPECT_EQ(store->snapshot()->plan.id, planID);
}

TEST_F(StoreOperations, ExportOutcomesAfterACancel)
{
    // With ignoresCancel false the cancel itself ends the held call and outcome isn't what gets
    // reported; with true the call waits for release and then ends with outcome. An empty optional
    // means that nothing may be shown.
    struct Row {
        const char* what;
        bool ignoresCancel;
        FakeSplitEngine::Export outcome;
        std::optional<QString> savedMessage;
        std::optional<QString> error;
        QStringList announced;
    };
    // After a cancel, what the engine really did decides the message. A partial cancellation
    // reports its count, here 0, and a full result reports its 4 files. A write failure is still
    // shown, unlike a failed analysis, which is dropped after a cancel. Only the clean cancel is
    // announced.
    const Row rows[] = {
        {"cancelled while writing", false, [](auto&&...) { return QList<QString>{}; }, std::nullopt, std::nullopt,
         {QStringLiteral("已取消导出分组")}},
        {"cancelled while publishing", true,
         [](auto&&...) -> QList<QString> { throw PDFSplit::PartialCancellation(0); },
         QStringLiteral("已取消导出，已保存 0 份 PDF"), std::nullopt, {}},
        {"finished despite the cancel", true,
         [](auto&&...) { return QList<QString>{"1", "2", "3", "4"}; }, QStringLiteral("已保存 4 份 PDF"), std::nullopt, {}},
        {"failed after the cancel", true,
         [](auto&&...) -> QList<QString> { throw PDFSplit::Failure::write(QStringLiteral("A.pdf")); }, std::nullopt,
         PDFSplit::Failure::write(QStringLiteral("A.pdf")).message(), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new engine and store for each row, so that no hold, ignored cancel or callback carries
        // over from the row before.
        engine = FakeSplitEngine();
        makeStore();
        exportable();
        // Drops what the set-up announced, leaving only the export's own announcements to compare.
        announced.clear();
        engine.hold(Op::exportGroups);
        if (row.ignoresCancel)
            engine.ignoreCancellation(Op::exportGroups);
        engine.onExport(row.outcome);
        panels.answers = {files.dir.path()};
        store->exportGroups({});
        ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::exportGroups) == 1; }));
        EXPECT_EQ(store->activity(), Store::Activity::exporting);
        store->cancelOperation();
        if (row.ignoresCancel)
            engine.release(Op::exportGroups);
        waitIdle();
        EXPECT_EQ(store->savedMessage(), row.savedMessage);
        EXPECT_EQ(store->error(), row.error);
        EXPECT_EQ(announced, row.announced);
    }
}

TEST_F(StoreOperations, AResetDuringAnExportIsIdleAtOnceAndTheOldCleanUpLeavesANewImportAlone)
{
    exportable();
    engine.hold(Op::exportGroups);
    engine.ignoreCancellation(Op::exportGroups);
    engine.onExport([](auto&&...) { return QList<QString>{"1"}; });
    panels.answers = {files.dir.path()};
    store->exportGroups({});
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::exportGroups) == 1; }));

    // The engine still holds the export and ignores cancellation, so the store must become idle
    // without waiting for it.
    store->resetFiles();
    EXPECT_FALSE(store->activity());
    EXPECT_FALSE(store->hasOperation());
    EXPECT_TRUE(store->inputs().isEmpty());

    // Holds the new import as well, so that it's still running when the old export finishes. If
    // the old clean-up ended whatever operation was current, the activity would be gone below.
    engine.hold(Op::inspect);
    ASSERT_TRUE(store->receiveNativeFiles(picked({pdf(QStringLiteral("new.pdf"))}), true));
    engine.release(Op::exportGroups);
    QTest::qWait(50);
    EXPECT_FALSE(store->savedMessage()) << "the old export's outcome is dropped";
    EXPECT_EQ(store->activity(), Store::Activity::importing) << "and so is its clean-up";
    EXPECT_TRUE(store->hasOperation());
    engine.release(Op::inspect);
    waitIdle();
    ASSERT_EQ(store->inputs().size(), 1);
    EXPECT_EQ(store->inputs().first().name(), QStringLiteral("new.pdf"));
}

TEST_F(StoreOperations, TheFolderPanelStartsBesideThePickedFileAndAStaleConfirmationDoesNothing)
{
    exportable();
    import({pdf(QStringLiteral("other.pdf"))});
    store->setSelection(store->inputs().first().id);
    panels.hold = true;
    panels.answers = {files.dir.path()};
    store->exportGroups({});
    ASSERT_TRUE(waitFor([&] { return panels.open; }));
    ASSERT_EQ(panels.shown.size(), 1u);
    const auto& panel = panels.shown.front();
    EXPECT_EQ(panel.title, QStringLiteral("选择拆分结果目录"));
    EXPECT_FALSE(panel.canChooseFiles);
    EXPECT_TRUE(panel.canChooseDirectories);
    EXPECT_TRUE(panel.canCreateDirectories);
    // The source has two paths: displayPath is where the user's file lies, and path is the store's
    // working copy. The panel has to open beside the first.
    EXPECT_EQ(panel.directory, QFileInfo(store->selected()->source.displayPath()).absolutePath());
    EXPECT_NE(panel.directory, QFileInfo(store->selected()->source.path()).absolutePath()) << "not the working copy's";
    EXPECT_TRUE(store->choosingFile());
    EXPECT_FALSE(store->canApplyRule());

    // The selection moves while the panel is open, so the folder chosen next answers a question
    // about another file and no export may start.
    store->setSelection(store->inputs().last().id);
    panels.hold = false;
    ASSERT_TRUE(waitFor([&] { return !store->choosingFile(); }));
    // An export would start only after the panel has closed, so a moment is needed before its
    // absence means anything.
    QTest::qWait(20);
    EXPECT_EQ(engine.calls(Op::exportGroups), 0);
    EXPECT_FALSE(store->hasOperation());

    // Dismissed: nothing changes, the panel is closed again.
    store->setSelection(store->inputs().first().id);
    // The one queued answer went to the first panel, so this one returns without a folder, as if
    // dismissed.
    store->exportGroups({});
    ASSERT_TRUE(waitFor([&] { return !store->choosingFile(); }));
    EXPECT_EQ(panels.shown.size(), 2u);
    EXPECT_EQ(engine.calls(Op::exportGroups), 0);
}

TEST_F(StoreOperations, ClosingTheWindowWithThePanelOpenCancelsIt)
{
    exportable();
    panels.hold = true;
    panels.answers = {files.dir.path()};
    // Leaves a preset waiting for its delete confirmation, so that the test can see close drop it
    // too.
    store->setDeletingPreset(PDFSplit::Preset{});
    store->exportGroups({});
    ASSERT_TRUE(waitFor([&] { return panels.open; }));
    store->close();
    EXPECT_FALSE(store->choosingFile());
    EXPECT_FALSE(store->hasFilePanelTask());
    EXPECT_FALSE(store->deletingPreset());
    EXPECT_TRUE(store->inputs().isEmpty());
    // The store forgets the panel at once, but the panel's own dismissal and the loader's release
    // may come later, so those are waited for.
    ASSERT_TRUE(waitFor([&] { return panels.dismissed; }));
    EXPECT_TRUE(waitFor([&] { return store->documentLoader().releaseCount() == 1; }));
    EXPECT_EQ(engine.calls(Op::exportGroups), 0);
}

TEST_F(StoreOperations, AnAnalysisEndingAfterAnotherSelectionStoresItsPlanUnderItsOwnFile)
{
    import({pdf(QStringLiteral("a.pdf")), pdf(QStringLiteral("b.pdf"))});
    const QUuid a = store->inputs().at(0).id;
    const QUuid b = store->inputs().at(1).id;
    store->setRule(keywordsRule(QStringLiteral("A")));
    engine.hold(Op::analyze);
    engine.onAnalyze([](auto&&...) { return Plan{PDFSplit::newID(), {group(QStringLiteral("A"), {0})}}; });
    store->apply();
    // The analysis was started for a, the file selected by the import. Its plan must be stored
    // under the id it started with; using the selection at the end would give b a plan made from
    // another file's pages.
    store->setSelection(b);
    engine.release(Op::analyze);
    waitIdle();
    EXPECT_TRUE(store->snapshots().contains(a));
    EXPECT_FALSE(store->snapshots().contains(b));
    // The preview shows groups although the file now selected has no plan.
    EXPECT_EQ(store->mode(), Store::PreviewMode::groups);
}

} // namespace
} // namespace SplitStoreTest
