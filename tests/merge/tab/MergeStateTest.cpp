/*
 * Drives the merge page's store directly, without a view, and checks what its setters signal, what
 * a label session sync cancels and what closing the window resets. Sources go in through the
 * fixture's `append`, and tasks are created on the spot so that their cancellation can be read
 * back afterwards. A signal spy counts only from its creation, so each one is set up just before
 * the writes it judges.
 */
#include "MergeTabFixture.h"

#include <QSignalSpy>

using namespace MergeTabTesting;

using MergeStateTest = MergeTabTest;

TEST_F(MergeStateTest, EqualWritesNotifyNobodyButProgressAlwaysDoes)
{
    QSignalSpy changed(&store, &PDFMergePageState::changed);
    // These are the values a fresh store already holds, so the zero below also pins the defaults:
    // with another default, the write here would count as a change.
    store.setImporting(false);
    store.setError(std::nullopt);
    store.setExportID(std::nullopt);
    store.setEnlargedThumbnails(false);
    store.setImportTask(nullptr);
    EXPECT_EQ(changed.count(), 0) << "writing the stored values again";

    // Three pairs of equal writes give three signals, because only the first of each pair changes
    // something. The task pair passes the same pointer twice.
    store.setImporting(true);
    store.setImporting(true);
    store.setError(QStringLiteral("x"));
    store.setError(QStringLiteral("x"));
    auto task = std::make_shared<MainThreadTask>();
    store.setExportTask(task);
    store.setExportTask(task);
    EXPECT_EQ(changed.count(), 3);

    QSignalSpy progress(&store, &PDFMergePageState::exportProgressChanged);
    store.setExportProgress(std::nullopt);
    store.setExportProgress(PDFMergePageState::ExportProgress{3, 10});
    store.setExportProgress(PDFMergePageState::ExportProgress{3, 10});
    EXPECT_EQ(progress.count(), 3) << "every progress write notifies";
}

TEST_F(MergeStateTest, ReplacedCodesCancelTheExportAndForgetTheSavedNameOnly)
{
    const QUuid used = QUuid::createUuid();
    const QUuid unused = QUuid::createUuid();
    auto token = link(used);
    link(unused);
    // The batch holds the token linked for `used`, while `unused` is known to the session but to
    // no source in the list.
    append({fileInput(QStringLiteral("a.pdf"), 1), labelBatch(QStringLiteral("labels"), 2, token)});
    store.list().setSavedName(QStringLiteral("merged.pdf"));
    auto exportTask = std::make_shared<MainThreadTask>();
    store.setExportTask(exportTask);

    // Codes that no source uses are replaced: nothing happens, also while an export runs.
    link(unused, {QStringLiteral("AZ:9")});
    store.syncLabelSession(session);
    EXPECT_FALSE(exportTask->cancelled());
    EXPECT_EQ(store.list().savedName(), QStringLiteral("merged.pdf"));

    link(used, {QStringLiteral("AZ:2")});
    // Linking the same template again must have ended the token that the batch still holds;
    // otherwise the sync would have nothing to react to.
    ASSERT_TRUE(token->invalidated());
    store.syncLabelSession(session);
    EXPECT_TRUE(exportTask->cancelled());
    EXPECT_FALSE(store.list().savedName());
    EXPECT_EQ(store.list().inputs().size(), 2) << "the batch stays until the user removes it";
}

TEST_F(MergeStateTest, WindowCloseResetsEverythingAndInstallsANewList)
{
    // Even an idle, empty store gets a new list object.
    {
        PDFMergePageState idle;
        // Kept for comparing addresses only, since the list behind it may be gone after the reset.
        const PDFMergeList* before = &idle.list();
        QSignalSpy replaced(&idle, &PDFMergePageState::listChanged);
        idle.resetForWindowClose();
        EXPECT_NE(&idle.list(), before);
        EXPECT_EQ(replaced.count(), 1);
    }

    append({fileInput(QStringLiteral("a.pdf"), 2), fileInput(QStringLiteral("b.pdf"), 1)});
    store.list().setMergeMode(PDFMerge::Mode::append);
    store.list().setUniformPageSize(false);
    store.setError(QStringLiteral("坏了"));
    // The local pointers keep both tasks alive once the store has dropped its own, so
    // `cancelled()` can still be read.
    auto importTask = std::make_shared<MainThreadTask>();
    auto exportTask = std::make_shared<MainThreadTask>();
    store.setImportTask(importTask);
    store.setExportTask(exportTask);
    store.setImporting(true);
    store.setExporting(true);
    store.setChoosingFile(true);
    store.setExportID(QUuid::createUuid());
    store.setExportProgress(PDFMergePageState::ExportProgress{1, 3});
    store.setEnlargedThumbnails(true);
    const PDFMergeList* before = &store.list();

    store.resetForWindowClose();

    EXPECT_FALSE(store.error());
    EXPECT_TRUE(importTask->cancelled());
    EXPECT_TRUE(exportTask->cancelled());
    EXPECT_FALSE(store.importTask());
    EXPECT_FALSE(store.exportTask());
    EXPECT_FALSE(store.busy());
    EXPECT_FALSE(store.exportID());
    EXPECT_FALSE(store.exportProgress());
    EXPECT_FALSE(store.enlargedThumbnails());
    EXPECT_NE(&store.list(), before);
    EXPECT_TRUE(store.list().inputs().isEmpty());
    EXPECT_EQ(store.list().mergeMode(), PDFMerge::Mode::interleave);
    EXPECT_TRUE(store.list().uniformPageSize());
}
