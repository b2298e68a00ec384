/*
 * Checks the state object behind the workbench window without showing a window. Each state test
 * builds a WorkbenchState on temporary settings, creates the stores it needs with ensureStore,
 * makes a call or two and then reads signals, generations and store contents. Until ensureStore
 * has run for a tab, the accessor of its store returns null, so that call has to come first. A
 * generation is compared before and after a call to see whether the state was renewed, and results
 * that arrive in a later turn of the event loop are awaited with waitFor.
 */
#include "merge/tab/PDFMergePageState.h"
#include "split/tab/PDFSplitStore.h"
#include "preview/PDFThumbnailRenderer.h"
#include "watermark/tab/PDFWatermarkPageState.h"
#include "app/WorkbenchState.h"
#include "labels/tab/VeltraneStore.h"
#include "pdfservices/WorkbenchTab.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The folder is declared first because the settings path is built from it. Members are destroyed
// in reverse, so the settings write their file before the folder is removed. In the tests this
// object comes before the state, which keeps a pointer to the settings.
struct TempSettings {
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
};

// Keeps the event loop running until the condition holds and gives false after three seconds, so
// work put off to a later turn can finish.
bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 3000);
}

} // namespace

TEST(WorkbenchTabTest, RawValuesTitlesAndPositions)
{
    const QString titles[] = {QStringLiteral("码标生成"), QStringLiteral("PDF合并"), QStringLiteral("PDF拆分"),
                              QStringLiteral("添加水印")};
    // Positions count from 0 and raw values from 1: position 0 is "1" and position 3 is "4".
    for (int i = 0; i < 4; ++i) {
        const WorkbenchTab tab = *WorkbenchTabs::at(i);
        EXPECT_EQ(WorkbenchTabs::rawValue(tab), QString::number(i + 1));
        EXPECT_EQ(WorkbenchTabs::fromRawValue(WorkbenchTabs::rawValue(tab)), tab);
        EXPECT_EQ(WorkbenchTabs::title(tab), titles[i]);
    }
    // Only the exact text matches. A leading zero, a leading space and a full-width digit are
    // refused, although a number parser might accept some of them.
    for (const char* bad : {"0", "5", "", "01", "１", " 1", "labels"})
        EXPECT_FALSE(WorkbenchTabs::fromRawValue(QString::fromUtf8(bad))) << bad;
    // Positions just outside 0 to 3 give an empty optional, which must be checked before it is
    // dereferenced.
    EXPECT_FALSE(WorkbenchTabs::at(-1));
    EXPECT_FALSE(WorkbenchTabs::at(4));
}

TEST(WorkbenchStateTest, ReadsTheStoredAppearanceExactly)
{
    // Case and spaces count: "Dark" and " dark" are not "dark", and whatever is not recognised
    // falls back to automatic.
    const struct {
        QVariant stored;
        AppearanceMode expected;
    } cases[] = {
        {QStringLiteral("light"), AppearanceMode::light}, {QStringLiteral("dark"), AppearanceMode::dark},
        {QStringLiteral("auto"), AppearanceMode::automatic}, {QStringLiteral("Dark"), AppearanceMode::automatic},
        {QStringLiteral(" dark"), AppearanceMode::automatic}, {QString(), AppearanceMode::automatic},
        {QVariant(), AppearanceMode::automatic},
    };
    for (const auto& c : cases) {
        TempSettings temp;
        // The invalid variant stands for a key that was never written, as opposed to the empty
        // string, which is stored.
        if (c.stored.isValid())
            temp.settings.setValue(QStringLiteral("workbench.appearanceMode"), c.stored);
        WorkbenchState state(&temp.settings);
        EXPECT_EQ(state.appearanceMode(), c.expected) << c.stored.toString().toStdString();
    }
}

TEST(WorkbenchStateTest, SelectingAnotherTabWithdrawsActionsAndRenewsTheDropGeneration)
{
    TempSettings temp;
    WorkbenchState state(&temp.settings);
    // Publishing needs an open window and the current tab; a new state starts on the labels tab,
    // so no select is needed first.
    state.setWindowOpen(true);
    state.publishActions(WorkbenchTab::labels, WorkbenchActions{.importFiles = [] {}});
    state.setShowingAppearanceMenu(true);
    const QUuid drop = state.dropGeneration();
    QSignalSpy tabSpy(&state, &WorkbenchState::tabChanged);

    // The current tab again: only the popover closes.
    state.select(WorkbenchTab::labels);
    EXPECT_TRUE(state.actions().has_value());
    EXPECT_EQ(state.dropGeneration(), drop);
    EXPECT_FALSE(state.showingAppearanceMenu());
    EXPECT_EQ(tabSpy.count(), 0);

    // A real change of tab does three things at once: the old page's actions go, the drop
    // generation is renewed and tabChanged is sent once.
    state.select(WorkbenchTab::split);
    EXPECT_FALSE(state.actions().has_value());
    EXPECT_NE(state.dropGeneration(), drop);
    EXPECT_EQ(state.tab(), WorkbenchTab::split);
    EXPECT_EQ(tabSpy.count(), 1);
}

TEST(WorkbenchStateTest, ActionsArePublishedOnlyByTheVisiblePageOfAnOpenWindow)
{
    TempSettings temp;
    WorkbenchState state(&temp.settings);
    // Members left out of the designated initialiser are empty functions, which is why
    // previousPage tests false further down.
    state.publishActions(WorkbenchTab::labels, WorkbenchActions{.nextPage = [] {}});
    EXPECT_FALSE(state.actions()) << "window closed";
    state.setWindowOpen(true);
    // The window is open now, so only the wrong tab can be the reason for refusing these actions.
    state.publishActions(WorkbenchTab::merge, WorkbenchActions{.nextPage = [] {}});
    EXPECT_FALSE(state.actions()) << "not the current tab";
    state.publishActions(WorkbenchTab::labels, WorkbenchActions{.nextPage = [] {}});
    ASSERT_TRUE(state.actions());
    EXPECT_TRUE(state.actions()->nextPage);
    EXPECT_FALSE(state.actions()->previousPage);
}

TEST(WorkbenchStateTest, CloseResetsOnlyTheStoresThatExist)
{
    TempSettings temp;
    WorkbenchState state(&temp.settings);
    state.setWindowOpen(true);
    // Selecting a tab does not create its store: merge is the current tab, yet merge() is still
    // null after the close.
    state.select(WorkbenchTab::merge);
    state.ensureStore(WorkbenchTab::labels);
    state.labels()->setConfirmingClear(true);
    state.labels()->setError(QStringLiteral("x"));
    state.publishActions(WorkbenchTab::merge, WorkbenchActions{.exportFiles = [] {}});
    WatermarkAssignments ticks;
    ticks.assigned[QUuid::createUuid()] = {QUuid::createUuid()};
    state.setWatermarkAssignments(ticks);
    // The three generations are noted before the close; each must differ afterwards.
    const QUuid session = state.sessionGeneration();
    const QUuid drop = state.dropGeneration();
    const QUuid csv = state.labelSession().generation();
    QSignalSpy filesSpy(&state, &WorkbenchState::watermarkFilesChanged);
    QSignalSpy ticksSpy(&state, &WorkbenchState::watermarkAssignmentsChanged);

    state.close();

    EXPECT_FALSE(state.isWindowOpen());
    EXPECT_FALSE(state.actions());
    EXPECT_FALSE(state.labels()->confirmingClear()) << "the label store's dialogs closed";
    EXPECT_FALSE(state.labels()->error());
    EXPECT_EQ(state.merge(), nullptr);
    EXPECT_EQ(state.split(), nullptr);
    EXPECT_EQ(state.watermark(), nullptr);
    // A single close moves the cache generation to 1, even though no store that shows thumbnails
    // was created.
    EXPECT_EQ(state.thumbnailRenderer().cache().generation(), 1u);
    EXPECT_TRUE(state.watermarkAssignments().assigned.empty());
    EXPECT_TRUE(state.watermarkFiles().isEmpty());
    // Told even when already empty.
    EXPECT_EQ(filesSpy.count(), 1);
    EXPECT_EQ(ticksSpy.count(), 1);
    EXPECT_NE(state.sessionGeneration(), session);
    EXPECT_NE(state.dropGeneration(), drop);
    EXPECT_NE(state.labelSession().generation(), csv);
    EXPECT_TRUE(state.labelSession().associations().empty());
    // The selected tab is not part of the reset, so the window would reopen on merge.
    EXPECT_EQ(state.tab(), WorkbenchTab::merge);
}

TEST(WorkbenchStateTest, TheLabelStoreWorksOnTheLocalLibraryAndReadsNothingYet)
{
    TempSettings temp;
    WorkbenchState state(&temp.settings);
    state.ensureStore(WorkbenchTab::labels);
    VeltraneStore* store = state.labels();
    ASSERT_TRUE(store);
    EXPECT_EQ(&store->library(), &TemplateLibrary::local());
    // Creating the store does not load the library; the initial load is still outstanding.
    EXPECT_FALSE(store->initialLoadComplete());
    // A second call must return without replacing the store, or pointers and connections to the
    // first one would be lost.
    state.ensureStore(WorkbenchTab::labels);
    EXPECT_EQ(state.labels(), store) << "made once";
}

TEST(WorkbenchStateTest, CloseResetsEveryStoreInOrder)
{
    TempSettings temp;
    WorkbenchState state(&temp.settings);
    for (const WorkbenchTab tab : WorkbenchTabs::all)
        state.ensureStore(tab);
    auto* split = state.split();
    split->setError(QStringLiteral("x"));
    state.labels()->setRenaming(TemplateRecord{.id = QUuid::createUuid(), .name = QStringLiteral("a")});
    const QUuid watermarkGeneration = state.watermark()->generation();
    state.watermark()->setSavedName(QStringLiteral("a.pdf"));
    // Kept for its address only: close installs another list, so this pointer must not be
    // dereferenced afterwards.
    PDFMergeList* oldList = &state.merge()->list();
    oldList->setSavedName(QStringLiteral("b.pdf"));

    // The first word each part says while the window closes, in the order they say it.
    QStringList order;
    // Makes a slot for each sender that adds its name once. A store may signal several times
    // during a close, and only its first signal decides the order.
    const auto note = [&order](const char* who) {
        return [&order, who] {
            if (!order.contains(QLatin1String(who)))
                order << QLatin1String(who);
        };
    };
    QObject::connect(state.labels(), &VeltraneStore::changed, note("labels"));
    QObject::connect(state.merge(), &PDFMergePageState::listChanged, note("merge"));
    QObject::connect(split, &PDFSplitStore::changed, note("split"));
    QObject::connect(state.watermark(), &PDFWatermarkPageState::generationChanged, note("watermark"));
    QObject::connect(&state, &WorkbenchState::labelSessionChanged, note("label session"));

    state.close();

    // The stores are reset in tab order and the label session comes last, so the merge store is
    // already cleared when the session changes.
    EXPECT_EQ(order, (QStringList{"labels", "merge", "split", "watermark", "label session"}));

    EXPECT_FALSE(state.labels()->renaming());
    EXPECT_NE(&state.merge()->list(), oldList) << "the merge store installs a new list";
    EXPECT_FALSE(state.merge()->list().savedName());
    EXPECT_EQ(state.split(), split) << "stores stay";
    EXPECT_FALSE(split->error()) << "the split store was reset";
    // The loader lets go of its documents in a later turn, unlike the rest of the split store's
    // reset, which is checked directly.
    EXPECT_TRUE(waitFor([&] { return split->documentLoader().releaseCount() == 1; }));
    EXPECT_NE(state.watermark()->generation(), watermarkGeneration);
    EXPECT_FALSE(state.watermark()->savedName());
}

TEST(WorkbenchStateTest, MemoryPressureBeforeAnyStoreOnlyTrimsTheRenderer)
{
    TempSettings temp;
    WorkbenchState state(&temp.settings);
    state.trimPreviewCaches();
    // The epoch rises in a later turn, so it is awaited for one tab; the other tab is then read
    // without a further wait.
    EXPECT_TRUE(waitFor([&] { return state.thumbnailRenderer().cache().epoch(WorkbenchTab::split) == 1; }));
    EXPECT_EQ(state.thumbnailRenderer().cache().epoch(WorkbenchTab::labels), 1u) << "every tab";
    // Trimming must not create a store just to empty it.
    EXPECT_EQ(state.labels(), nullptr);
}

TEST(WorkbenchStateTest, MemoryPressureTrimsLabelArtworkSplitDocumentsAndRenderer)
{
    TempSettings temp;
    WorkbenchState state(&temp.settings);
    for (const WorkbenchTab tab : WorkbenchTabs::all)
        state.ensureStore(tab);
    state.watermark()->setSavedName(QStringLiteral("kept.pdf"));
    // The address shows whether the list was replaced, as a close would do.
    const PDFMergeList* mergeList = &state.merge()->list();

    state.trimPreviewCaches();
    // The label artwork goes at once, the rest in a later turn.
    EXPECT_EQ(state.labels()->cachedArtworkCount(), 0);
    EXPECT_TRUE(waitFor([&] { return state.thumbnailRenderer().cache().epoch(WorkbenchTab::split) == 1; }));
    // Read without a wait of its own: by the time the renderer's epoch has risen, the split
    // documents must have been released too.
    EXPECT_EQ(state.split()->documentLoader().releaseCount(), 1);
    EXPECT_EQ(&state.merge()->list(), mergeList) << "the merge store is not reset";
    EXPECT_EQ(state.watermark()->savedName(), QStringLiteral("kept.pdf"));
}

TEST(WorkbenchStateTest, InvalidatingSavedNamesTouchesMergeAndWatermarkOnly)
{
    TempSettings temp;
    WorkbenchState state(&temp.settings);
    state.invalidateSavedNames(); // no store yet: nothing to do
    state.ensureStore(WorkbenchTab::merge);
    state.ensureStore(WorkbenchTab::watermark);
    state.merge()->list().setSavedName(QStringLiteral("m.pdf"));
    state.watermark()->setSavedName(QStringLiteral("w.pdf"));
    // Connected after the name was set, so that the count covers the invalidation alone.
    QSignalSpy watermarkSpy(state.watermark(), &PDFWatermarkPageState::changed);
    state.invalidateSavedNames();
    EXPECT_FALSE(state.merge()->list().savedName());
    EXPECT_FALSE(state.watermark()->savedName());
    EXPECT_EQ(watermarkSpy.count(), 1);
    state.invalidateSavedNames();
    EXPECT_EQ(watermarkSpy.count(), 1) << "told only when a name was set";
}

TEST(WorkbenchStateTest, EveryLabelSessionWriteReachesTheMergeStore)
{
    TempSettings temp;
    WorkbenchState state(&temp.settings);
    QSignalSpy spy(&state, &WorkbenchState::labelSessionChanged);
    state.setLabelSession(LabelCSVSession()); // no merge store: only stored
    EXPECT_EQ(spy.count(), 1);

    state.ensureStore(WorkbenchTab::merge);
    // This revision is the token shared by the merge input and the association below; both hold
    // the same object, so invalidating it through one is seen by the other.
    auto revision = std::make_shared<LabelCSVSession::Revision>();
    state.merge()->list().append({PDFInput::Result::success(PDFInput{
        .id = QUuid::createUuid(),
        .source = PDFInput::Source::labels({}),
        .name = QStringLiteral("batch"),
        .pageCount = 1,
        .largestPageSize = QSizeF(595, 842),
        .firstPageSize = QSizeF(595, 842),
        .hasMixedPageSizes = false,
        .modificationDescription = QString(),
        .previewPageSizes = std::nullopt,
        .labelTemplateRevision = std::nullopt,
        .labelRevision = revision,
        .numbering = PDFPageNumbering::Mode::off,
    })});
    state.merge()->list().setSavedName(QStringLiteral("merged.pdf"));

    LabelCSVSession session = state.labelSession();
    // The task is never started; only its cancelled flag is of interest.
    state.merge()->setExportTask(std::make_shared<MainThreadTask>());
    // Writing back an unchanged session sends the signal, but the token is still valid, so the
    // export and the saved name are left alone.
    state.setLabelSession(session);
    EXPECT_FALSE(state.merge()->exportTask()->cancelled());
    EXPECT_EQ(state.merge()->list().savedName(), QStringLiteral("merged.pdf")) << "token still valid";

    // Replacing an association invalidates its token; the merge store then drops its saved name.
    LabelCSVSession::Association first;
    // Puts the test's own revision in place, so that the association carries the very token the
    // merge input refers to.
    first.token = revision;
    first.codes = {QStringLiteral("AZ:1")};
    const QUuid templateID = QUuid::createUuid();
    session.update(templateID, first);
    LabelCSVSession::Association second;
    second.codes = {QStringLiteral("AZ:2")};
    // Same template ID as before, so this replaces the first association rather than adding
    // another.
    session.update(templateID, second);
    // The update on this local copy already invalidates the shared token, but the merge store
    // reacts only when the session is written to the state.
    ASSERT_TRUE(revision->invalidated());
    state.setLabelSession(session);
    EXPECT_TRUE(state.merge()->exportTask()->cancelled()) << "the running export is cancelled";
    EXPECT_FALSE(state.merge()->list().savedName());
    // Three writes, three signals: one without a merge store, one with the token still valid and
    // one after it was invalidated.
    EXPECT_EQ(spy.count(), 3);
}
