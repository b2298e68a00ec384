// The store's fields, status line, lifecycle, list reading and order saving.
#include "LabelTabFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <semaphore>

using namespace LabelTabTesting;

namespace {

using Progress = VeltraneStore::ExportProgress;

// One row of inputs to the status line, in the order of its parameters, with the expected text
// last. An empty optional stands for no progress, no activity or no line at all.
struct StatusCase {
    const char* name;
    bool exporting;
    bool selecting;
    std::optional<Progress> progress;
    bool uploading;
    std::optional<QString> activity;
    bool receivingDrop;
    std::optional<QString> expected;
};

} // namespace

TEST(VeltraneStoreStatus, FirstMatchingRuleWins)
{
    const QString deleting = QStringLiteral("正在删除模板…");
    // The rows fix the order: a running export, then an upload, then an activity, then a drop. An
    // export whose panel is still open does not count, which is why the third row shows the upload
    // text. Rows with several flags set are the ones that prove which rule wins.
    const std::vector<StatusCase> cases = {
        {"idle", false, false, {}, false, {}, false, {}},
        {"panel open, nothing else", true, true, {}, false, {}, false, {}},
        {"panel open falls through to the upload", true, true, {}, true, {}, false, QStringLiteral("正在读取 CSV 和生成预览…")},
        {"writing, no report yet", true, false, {}, false, {}, false, QStringLiteral("正在导出标签 PDF…")},
        {"writing with progress", true, false, Progress{3, 10}, false, {}, false, QStringLiteral("正在导出 3 / 10 页")},
        {"export beats upload", true, false, {}, true, deleting, true, QStringLiteral("正在导出标签 PDF…")},
        {"upload beats drop", false, false, {}, true, {}, true, QStringLiteral("正在读取 CSV 和生成预览…")},
        {"activity beats drop", false, false, {}, false, deleting, true, deleting},
        {"drop alone", false, false, {}, false, {}, true, QStringLiteral("正在读取拖入的文件…")},
    };
    for (const StatusCase& c : cases)
        EXPECT_EQ(VeltraneStore::statusLine(c.exporting, c.selecting, c.progress, c.uploading, c.activity, c.receivingDrop),
                  c.expected)
            << c.name;
}

TEST(VeltraneStoreStatus, ArtworkCacheLimitIsATwelfthOfMemoryWithinBounds)
{
    const quint64 GiB = quint64(1) << 30;
    // 4 GiB / 12 = 357913941.3, cut to a whole number. 3 GiB / 12 is exactly the lower bound of
    // 256 MiB, which also covers an unknown memory size of 0. 24 GiB / 12 is exactly the upper
    // bound of 2 GiB, and 64 GiB stays there.
    const std::vector<std::pair<quint64, qint64>> cases = {
        {0, 268435456},          {3 * GiB, 268435456},      {4 * GiB, 357913941},     {8 * GiB, 715827882},
        {16 * GiB, 1431655765}, {24 * GiB, 2147483648LL}, {64 * GiB, 2147483648LL},
    };
    for (const auto& [memory, limit] : cases)
        EXPECT_EQ(VeltraneStore::artworkCostLimit(memory), limit) << memory;
}

TEST_F(StoreTest, ANewStoreIsIdleAndReadsNothing)
{
    // A template is present so that an empty list proves the store did not read on its own.
    importDirect(QStringLiteral("a.pdf"));
    makeStore();
    EXPECT_FALSE(store->isBusy());
    EXPECT_FALSE(store->workStatus());
    EXPECT_FALSE(store->canCancelWork());
    EXPECT_TRUE(store->records().empty());
    EXPECT_FALSE(store->initialLoadComplete());
    // The limit for 8 GiB, as in the table of the test above.
    EXPECT_EQ(store->artworkCacheLimit(), 715827882);
    EXPECT_FALSE(store->selection());
}

TEST_F(StoreTest, ASelectionChangeClearsItsFourFieldsInOrderAndAnEqualWriteNothing)
{
    // Every field the change clears is set first, the exported name by a real export.
    const TemplateRecord record = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    loadArtwork();
    upload(record, codes(1));
    destination = folder.filePath(QStringLiteral("labels.pdf"));
    store->exportLabels(sessionSource(), {});
    ASSERT_TRUE(settle());
    ASSERT_TRUE(store->exportedName());
    const QUuid a = record.id;
    ASSERT_EQ(store->selection(), a);
    const VeltraneStore::WorkbookKey key{a, std::nullopt};
    store->setDraftNumberSettings(VeltraneStore::DraftNumberSettings{a, PDFPageNumbering::Settings{}});
    store->setSourcePreviewKey(key);
    store->setRequestedPage(VeltraneStore::RequestedPage{key, 2});

    // Connected after the set-up, so the list holds signals from the two selection writes below
    // and none from filling the fields.
    QStringList writes;
    QObject::connect(store.get(), &VeltraneStore::selectionChanged, [&] { writes << "selection"; });
    QObject::connect(store.get(), &VeltraneStore::draftNumberSettingsChanged, [&] { writes << "draft"; });
    QObject::connect(store.get(), &VeltraneStore::sourcePreviewKeyChanged, [&] { writes << "source"; });
    QObject::connect(store.get(), &VeltraneStore::requestedPageChanged, [&] { writes << "page"; });
    QObject::connect(store.get(), &VeltraneStore::exportedNameChanged, [&] { writes << "exported"; });

    // Writing the selected id again must stay silent and must keep the fields. Otherwise a redraw
    // that sets the same selection would lose the user's draft and page.
    store->setSelection(a);
    EXPECT_TRUE(writes.isEmpty());
    EXPECT_TRUE(store->draftNumberSettings() && store->sourcePreviewKey() && store->requestedPage()
                && store->exportedName());

    store->setSelection(std::nullopt);
    // The selection is announced first and the dependent fields after it, in a fixed order. A
    // listener to the selection signal hears it before the other four are announced.
    EXPECT_EQ(writes, (QStringList{"selection", "draft", "source", "page", "exported"}));
    EXPECT_FALSE(store->draftNumberSettings() || store->sourcePreviewKey() || store->requestedPage()
                 || store->exportedName());
}

TEST_F(StoreTest, CancelWorkWithoutTasksStillSaysItIsCancelling)
{
    makeStore();
    QSignalSpy spy(store.get(), &VeltraneStore::completionMessageChanged);
    // Nothing is running, so no task will replace the message. It stays as written, and one signal
    // announces it.
    store->cancelWork();
    EXPECT_EQ(store->completionMessage(), QStringLiteral("正在取消操作…"));
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(StoreTest, ReadingTheListSkipsAnUnreadableRecordAndSaysSo)
{
    const TemplateRecord first = importDirect(QStringLiteral("a.pdf"));
    importDirect(QStringLiteral("b.pdf"));
    importDirect(QStringLiteral("c.pdf"));
    const TemplateRecord broken = importDirect(QStringLiteral("d.pdf"));
    // Only the record file is damaged. The folder and its template stay in place, and the last
    // check makes sure that reading did not delete them.
    PdfFixtures::writeFile(root + QLatin1Char('/') + broken.idText() + QStringLiteral("/record.json"), "{not json");
    makeStore();

    QStringList order;
    QObject::connect(store.get(), &VeltraneStore::completionMessageChanged, [&] { order << "completion"; });
    QObject::connect(store.get(), &VeltraneStore::errorChanged, [&] { order << "error"; });
    store->reload();
    // reload() returns before the list is read, so the status and the cancel command can be
    // checked here, before settling.
    EXPECT_EQ(store->workStatus(), QStringLiteral("正在读取模板列表…"));
    EXPECT_TRUE(store->canCancelWork());
    ASSERT_TRUE(settle());

    // Four templates minus the damaged one. The count is reported as a normal completion first,
    // and the skipped record as an error after it.
    EXPECT_EQ(store->records().size(), 3u);
    EXPECT_TRUE(store->initialLoadComplete());
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已读取 3 条模板"));
    EXPECT_EQ(store->error(), QStringLiteral("已跳过 1 条无法读取的模板记录，原文件已保留。"));
    EXPECT_EQ(order, (QStringList{"completion", "error"}));
    ASSERT_TRUE(store->selection());
    EXPECT_EQ(*store->selection(), store->records().front().id) << "the first record is selected";
    EXPECT_TRUE(QFile::exists(root + QLatin1Char('/') + broken.idText() + QStringLiteral("/template.pdf")));
    (void)first;
}

TEST_F(StoreTest, AKeptSelectionStaysAndAReadDuringALibraryOperationIsIgnored)
{
    importDirect(QStringLiteral("a.pdf"));
    makeStore();
    // An id that no template has. The read selects the first record when nothing is selected, so
    // this shows that an existing selection is kept even if it matches no row.
    const QUuid elsewhere = QUuid::createUuid();
    store->setSelection(elsewhere);
    store->reload();
    // The spy is attached after the first read has started, so it would see only a task begun by
    // the second call.
    QSignalSpy started(store.get(), &VeltraneStore::tasksChanged);
    store->reload();
    EXPECT_EQ(started.count(), 0) << "no second task";
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->selection(), elsewhere);
    EXPECT_FALSE(store->selectedRecord());
}

TEST_F(StoreTest, CloseDuringTheListReadShowsNothingAndLeavesTheTabIdle)
{
    importDirect(QStringLiteral("a.pdf"));
    makeStore();
    store->reload();
    // Closing asks the read to stop but does not reset the store's flags. The loading flag falls
    // when the task itself ends, and so the test settles before it looks again.
    store->close();
    EXPECT_TRUE(store->loadingLibrary()) << "the cancelled read clears its own flag";
    ASSERT_TRUE(settle());
    EXPECT_FALSE(store->loadingLibrary());
    EXPECT_FALSE(store->workStatus());
    // A cancelled first read still counts as done, although it shows neither a count nor an error.
    EXPECT_TRUE(store->initialLoadComplete());
    EXPECT_FALSE(store->completionMessage());
    EXPECT_FALSE(store->error());
}

TEST_F(StoreTest, AFailedListReadIsShownAndTheProcessNeverWritesTheOrder)
{
    // The library folder's place is taken by a file: the read fails.
    QDir().mkpath(QFileInfo(root).absolutePath());
    PdfFixtures::writeFile(root, "not a folder");
    makeStore();
    reload();
    // The attempt is what completes the initial load, not its success.
    EXPECT_TRUE(store->initialLoadComplete());
    ASSERT_TRUE(store->error());
    EXPECT_FALSE(store->completionMessage());

    // Once the folder is usable again, an import must not write an order that lists only itself.
    QFile::remove(root);
    importDirect(QStringLiteral("old.pdf"));
    // The old error is cleared so that the import is judged by its own result.
    store->setError(std::nullopt);
    ASSERT_TRUE(drop({writeInput(QStringLiteral("new.pdf"), labelTemplate())}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已导入 1 条模板"));
    // Waits for queued order saves, so a missing file afterwards means that none was written and
    // not that one is still on its way.
    TemplateLibrary::flushPendingOrders();
    EXPECT_EQ(orderFile(), QByteArray("<missing>"));
}

TEST_F(StoreTest, ALateOrderFailureIsShownOnlyWhenNoNewerSaveWasIssued)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    const TemplateRecord b = importDirect(QStringLiteral("b.pdf"));
    makeStore();
    reload();
    const QString orderPath = root + QStringLiteral("/.template-order.json");

    // Hold the order queue so that both saves are issued before the first one runs, and turn the
    // order file into a folder between them so that only the first fails.
    std::binary_semaphore startFirst(0), afterFirst(0);
    // The callback holds the order queue until the semaphore is released, so the save issued by
    // the next move has to wait behind it. The same trick after that move parks the second save.
    // The queue then runs in steps the test controls: first save, pause, second save.
    library->saveOrder({}, [&](std::optional<QString>) { startFirst.acquire(); });
    // Which of the two is listed first is not assumed. The second call runs only if the first one
    // was refused, so exactly one move takes effect.
    ASSERT_TRUE(store->moveRecord(b.idText(), a.idText()) || store->moveRecord(a.idText(), b.idText()));
    library->saveOrder({}, [&](std::optional<QString>) { afterFirst.acquire(); });
    // A copy taken after the first move, so the second move is expressed in the current order and
    // really changes it.
    const std::vector<TemplateRecord> before = store->records();
    ASSERT_TRUE(store->moveRecord(before[1].idText(), before[0].idText()));
    // A folder with something in it cannot be replaced by a file, so the first save fails while
    // this stands.
    ASSERT_TRUE(QDir().mkpath(orderPath + QStringLiteral("/blocker")));
    startFirst.release();
    // Gives the first save time to fail before the obstacle is removed for the second.
    QTest::qWait(200);
    QDir(orderPath).removeRecursively();
    afterFirst.release();
    TemplateLibrary::flushPendingOrders();
    // Lets the failure of the first save reach the store through the event loop. It must be
    // dropped there, because a newer save had been issued by then, and that one wrote the file
    // checked below.
    QTest::qWait(50);
    EXPECT_FALSE(store->error()) << store->error().value_or(QString()).toStdString();
    const QJsonArray ids = QJsonDocument::fromJson(orderFile()).array();
    ASSERT_EQ(ids.size(), 2);
    EXPECT_EQ(ids.at(0).toString(), store->records()[0].idText());

    // The same failure with no newer save is shown.
    QFile::remove(orderPath);
    ASSERT_TRUE(QDir().mkpath(orderPath + QStringLiteral("/blocker")));
    ASSERT_TRUE(store->moveRecord(store->records()[1].idText(), store->records()[0].idText()));
    TemplateLibrary::flushPendingOrders();
    // The failure arrives through the event loop, so the error is waited for and not read at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->error().has_value(); }, 2000));
    EXPECT_TRUE(store->error().value_or(QString()).startsWith(QStringLiteral("无法保存模板顺序：")));
}

TEST_F(StoreTest, QuittingRightAfterAnOrderSaveKeepsThatOrder)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    const TemplateRecord b = importDirect(QStringLiteral("b.pdf"));
    // The child ends without running destructors, so its temporary folders (its settings folder)
    // stay behind: they go to a folder of this test, removed with it, never to the shared TMPDIR.
    const QString childTemp = folder.filePath(QStringLiteral("child-tmp"));
    ASSERT_TRUE(QDir().mkpath(childTemp));
    // Newest first without an order file: b, a. The child moves a to the top.
    for (int run = 0; run < 3; ++run) {
        // Removed before each run, so the order found afterwards was written by this child.
        // Repeating the run gives a write that loses the race against the exit more chances to
        // show.
        QFile::remove(root + QStringLiteral("/.template-order.json"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child is this same test program, started without arguments. The variable hands it
        // the library to work on.
        env.insert(QStringLiteral("QUILLMARK_QUIT_AFTER_MOVE"), root);
        env.insert(QStringLiteral("TMPDIR"), childTemp);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(child.waitForFinished(30000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
        const QJsonArray ids = QJsonDocument::fromJson(orderFile()).array();
        ASSERT_EQ(ids.size(), 2) << orderFile().toStdString();
        // The move put a before b, the reverse of the order a library without an order file has.
        // Finding it proves that the queued save was finished before the process ended.
        EXPECT_EQ(ids.at(0).toString(), a.idText());
        EXPECT_EQ(ids.at(1).toString(), b.idText());
    }
    EXPECT_FALSE(QDir(childTemp).isEmpty()) << "the children's leftovers landed in the test's own folder";
}

TEST_F(StoreTest, PreviewRulesFollowTheSelectionTheLinkAndTheDraft)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    ASSERT_EQ(store->selection(), a.id);
    EXPECT_EQ(store->previewMode(session), VeltraneStore::PreviewMode::source) << "no codes";
    loadArtwork();
    upload(a, codes(3));
    // The key names the template and the revision of its linked codes. The source choice and the
    // requested page are stored with such a key and apply only while it equals the current one.
    const auto key = store->workbookKey(session);
    ASSERT_TRUE(key && key->revision);
    EXPECT_EQ(store->previewMode(session), VeltraneStore::PreviewMode::output);
    store->setRequestedPage(VeltraneStore::RequestedPage{key, 7});
    EXPECT_EQ(store->pageIndex(session), 7) << "not clamped";
    // The source view is chosen for exactly this workbook, which outweighs the codes being there.
    store->setSourcePreviewKey(key);
    EXPECT_EQ(store->previewMode(session), VeltraneStore::PreviewMode::source);

    // A new upload for the same template is a new workbook: labels again, page 0.
    upload(a, codes(2));
    // The template is the same but the revision is new, so both stored keys no longer match. Page
    // 7 and the source view fall away without anyone clearing them here.
    EXPECT_EQ(store->previewMode(session), VeltraneStore::PreviewMode::output);
    EXPECT_EQ(store->pageIndex(session), 0);

    // Styles: off without a rule in a numbering mode; a draft shows only for its own template.
    TemplateRecord record = *store->selectedRecord();
    const PDFPageNumbering::Settings edited{.fontPoints = 20};
    store->setDraftNumberSettings(VeltraneStore::DraftNumberSettings{record.id, edited});
    // The record has no stored rule, so neither the draft nor the given defaults switch numbering
    // on.
    EXPECT_EQ(store->previewNumberStyle(record, edited).mode, PDFPageNumbering::Mode::off);
    EXPECT_EQ(store->previewNumberStyle(record, edited).settings, PDFPageNumbering::Settings{});
    // Only this local copy gets a rule. The preview style is worked out from the record passed in,
    // together with the store's draft, so the library need not change.
    record.numberStyle = PDFPageNumbering::Style{PDFPageNumbering::Mode::fit, PDFPageNumbering::Settings{}};
    EXPECT_EQ(store->previewNumberStyle(record, {}).settings, edited);
    // The copy has the same rule but another id. The draft of 20 points belongs to the first id,
    // so the copy keeps its stored default settings.
    TemplateRecord other = record;
    other.id = QUuid::createUuid();
    EXPECT_EQ(store->previewNumberStyle(other, {}).settings, PDFPageNumbering::Settings{});

    // An id that is not listed: no record, no key.
    store->setSelection(QUuid::createUuid());
    // The selection keeps the unknown id, but everything derived from a listed record is empty,
    // and the preview falls back to the source view.
    EXPECT_FALSE(store->selectedRecord());
    EXPECT_FALSE(store->workbookKey(session));
    EXPECT_EQ(store->previewMode(session), VeltraneStore::PreviewMode::source);
}
