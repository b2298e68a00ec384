// Artwork loading, template import and dropped files, CSV association.
#include "LabelTabFixture.h"

#include "platform/async/Cancellation.h"
#include "support/ProtectedPdfFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

using namespace LabelTabTesting;

namespace {

using Availability = VeltraneStore::CSVAvailability;

// Runs a view-bound artwork load to its end and notes that it ended.
QCoro::Task<> loadInto(VeltraneStore* store, std::stop_token token, bool* done)
{
    // QCoro tasks start when they are called, so the load is already under way when the caller
    // gets control back at the first suspension. The store and the flag are held by pointer and
    // must outlive the task. The flag is set only if the load ends without an exception, so a
    // throw would appear in the tests as a timed-out wait.
    auto loading = store->loadArtwork(token);
    co_await std::move(loading);
    *done = true;
}

} // namespace

// --- Artwork ---

TEST_F(StoreTest, LoadingArtworkShowsItCachesItAndAllowsTheUpload)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    const TemplateRecord two = importDirect(QStringLiteral("two.pdf"), LabelFixtures::placeholderTemplate(2));
    makeStore();
    reload();
    store->setSelection(a.id);
    loadArtwork();
    ASSERT_TRUE(store->artwork());
    EXPECT_EQ(store->artworkRecord(), a.id);
    EXPECT_FALSE(store->artworkError());
    EXPECT_TRUE(store->hasCachedArtwork(a.id));
    // at() throws when there is no entry, so this also proves that showing the artwork recorded an
    // availability for the template.
    EXPECT_EQ(store->uploadAvailability().at(a.id), Availability::allowed());

    store->setSelection(two.id);
    // artwork() is the loaded result, while currentArtwork() answers for the selection. Changing
    // the selection must not leave a's image showing under another template.
    EXPECT_FALSE(store->currentArtwork()) << "nothing cached for the new selection yet";
    loadArtwork();
    ASSERT_TRUE(store->artwork());
    // Two codes block only the upload. The load itself succeeds, and the artwork is shown like
    // that of a usable template.
    EXPECT_EQ(store->uploadAvailability().at(two.id),
              Availability::blocked(QStringLiteral("识别到 2 个 Data Matrix，无法唯一定位")));

    // Back to a: its cached artwork shows at once while it loads again.
    store->setSelection(a.id);
    // No load has run since the selection went back, so this artwork can only come from the cache
    // entry made by the first load.
    ASSERT_TRUE(store->currentArtwork());
    EXPECT_TRUE(store->currentArtwork()->detection.isFound());

    // Memory pressure empties the cache, never the artwork on display.
    store->trimArtworkCache();
    EXPECT_EQ(store->cachedArtworkCount(), 0);
    EXPECT_TRUE(store->artwork());

    // Nothing selected: the three fields go, the availability stays.
    store->setSelection(std::nullopt);
    loadArtwork();
    // The three are joined by "or", so a single false proves that artwork, record and error are
    // all empty.
    EXPECT_FALSE(store->artwork() || store->artworkRecord() || store->artworkError());
    EXPECT_EQ(store->uploadAvailability().size(), 2u);
}

// A load can lose its right to be applied in two ways: the selection moves on while it runs, or
// its token is stopped. In both cases it must still finish normally, since the helper's flag is
// waited for, and leave no trace in the store.
TEST_F(StoreTest, AResultForAnotherSelectionOrACancelledLoadIsDropped)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    const TemplateRecord b = importDirect(QStringLiteral("b.pdf"));
    makeStore();
    reload();
    store->setSelection(a.id);
    std::stop_source first;
    bool done = false;
    auto running = loadInto(store.get(), first.get_token(), &done);
    // No events are processed between the start of the load and this line, so a's load is
    // overtaken while it is still running.
    store->setSelection(b.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    EXPECT_FALSE(store->artworkRecord()) << "a's result was not applied";
    EXPECT_FALSE(store->hasCachedArtwork(a.id));

    // The second load needs its own stop source and a cleared flag. It runs for b, which stays
    // selected, so only the stop can be the reason its result is dropped.
    std::stop_source second;
    done = false;
    auto cancelled = loadInto(store.get(), second.get_token(), &done);
    second.request_stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
    EXPECT_FALSE(store->artworkRecord());
    // Neither load may leave an entry: not a's, which was overtaken, nor b's, which was stopped.
    EXPECT_TRUE(store->uploadAvailability().empty());
}

// A repeated load does run the loader again, but when it brings back the image already on display
// the store must not announce a change, or views would redraw for nothing.
TEST_F(StoreTest, TheSameImageIsNotWrittenAgain)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    VeltraneStore::Environment env = environment();
    // QImage copies share their pixel data, so both loads hand the store the very same image and
    // not merely a similar one.
    QImage image(40, 50, QImage::Format_RGB32);
    image.fill(Qt::white);
    int loads = 0;
    // The loader refers to the counter and the image by reference, so it may run only while this
    // test body is alive. Both loads are therefore finished before the checks.
    env.loadArtwork = [&](QString, std::stop_token) -> QCoro::Task<LabelArtwork> {
        ++loads;
        co_await MainThreadAsync::nextTurn();
        co_return LabelArtwork{std::nullopt, image, LabelArtwork::Detection::found(placeholder), labelSize};
    };
    makeStore(env);
    reload();
    TemplateRecord normalised = a;
    // The spy is attached after the reload, so it counts only the signals of the two loads below.
    QSignalSpy artworkWrites(store.get(), &VeltraneStore::artworkChanged);
    loadArtwork();
    loadArtwork();
    // Two loader calls but one signal: the cache did not stand in for the second load, and the
    // equal result was not written.
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(artworkWrites.count(), 1);
    EXPECT_TRUE(store->hasCachedArtwork(a.id));
}

TEST_F(StoreTest, ADeletedTemplateFileBlocksTheUploadWithTheSameText)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    loadArtwork();
    ASSERT_TRUE(store->hasCachedArtwork(a.id));
    // The file goes only after its artwork was cached. The second load must report the missing
    // file rather than fall back on the cached copy.
    ASSERT_TRUE(QFile::remove(library->pdfPath(a)));
    loadArtwork();
    EXPECT_FALSE(store->artwork());
    ASSERT_TRUE(store->artworkError());
    // The record is still named after a failure, so the error can be matched to its template.
    EXPECT_EQ(store->artworkRecord(), a.id);
    EXPECT_EQ(store->uploadAvailability().at(a.id), Availability::blocked(*store->artworkError()));
    EXPECT_FALSE(store->hasCachedArtwork(a.id));
    EXPECT_FALSE(store->currentArtwork()) << "a failed load shows no artwork, cached or not";
}

TEST_F(StoreTest, AScanGivingUpBecauseTheFileChangedIsNotSilent)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    VeltraneStore::Environment env = environment();
    env.loadArtwork = [](QString, std::stop_token) -> QCoro::Task<LabelArtwork> {
        co_await MainThreadAsync::nextTurn();
        // The token was never stopped, so this cancellation comes from the loader itself. The
        // store has to tell it from a cancelled load, which stays silent, and turn it into an
        // error that also blocks the upload.
        throw TaskCancelled();
    };
    makeStore(env);
    reload();
    loadArtwork();
    EXPECT_EQ(store->artworkError(), QStringLiteral("模板文件在读取期间发生变化，请稍后重试。"));
    EXPECT_EQ(store->uploadAvailability().at(a.id).kind, Availability::Kind::blocked);
}

TEST_F(StoreTest, AFailedCompactionIsShownAndTheArtworkStays)
{
    // A legacy template: two pages, record not normalised. Its stored record then names another
    // id, so the locked update refuses to touch it.
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    const QString folderPath = root + QLatin1Char('/') + a.idText();
    PdfFixtures::writeFile(folderPath + QStringLiteral("/template.pdf"), LabelFixtures::placeholderTemplate(1, 1));
    TemplateRecord legacy = a;
    // With the normalised state and the stored detection cleared, the record looks like one from
    // before the compaction, which makes the load attempt it.
    legacy.normalized.reset();
    legacy.barcodeDetection.reset();
    PdfFixtures::writeFile(folderPath + QStringLiteral("/record.json"), legacy.encoded());
    makeStore();
    reload();
    ASSERT_EQ(store->records().size(), 1u);
    // The swap has to follow the reload: the store then holds the record under its proper id while
    // the disk names a stranger. Swapped earlier, the list would have been read from the
    // mismatched record.
    TemplateRecord stranger = legacy;
    stranger.id = QUuid::createUuid();
    PdfFixtures::writeFile(folderPath + QStringLiteral("/record.json"), stranger.encoded());
    loadArtwork();
    EXPECT_TRUE(store->artwork());
    // The first line says what failed and the second why. The artwork is shown regardless, because
    // it was read before the record could not be updated.
    EXPECT_EQ(store->error(), QStringLiteral("模板首页整理失败。\n无法更新这条模板记录，请重新打开码标生成后重试。"));
}

TEST_F(StoreTest, TheModificationTextFollowsTheSelectedRecord)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    std::stop_source stop;
    await(store->loadModificationDate(stop.get_token()));
    ASSERT_TRUE(store->modification());
    EXPECT_EQ(store->modification()->record, a);
    // Only the fixed start of the text is compared, as the rest depends on the file.
    EXPECT_TRUE(store->modification()->description.startsWith(QStringLiteral("模板修改 ")));
    store->setSelection(std::nullopt);
    await(store->loadModificationDate(stop.get_token()));
    EXPECT_FALSE(store->modification());
}

// --- Import and drops ---

TEST_F(StoreTest, ADropOfAPdfAndATextFileImportsThePdfAndNamesTheOther)
{
    // An older template is needed to show that the dropped one is put ahead of it.
    importDirect(QStringLiteral("old.pdf"));
    makeStore();
    reload();
    const QString a = writeInput(QStringLiteral("a.pdf"), labelTemplate());
    const QString b = writeInput(QStringLiteral("b.txt"), "text");
    ASSERT_TRUE(drop({a, b}));
    // The busy state is set inside the drop call, before any event runs. That is what lets the
    // second drop below be refused.
    EXPECT_TRUE(store->receivingDrop());
    EXPECT_EQ(store->workStatus(), QStringLiteral("正在读取拖入的文件…"));
    EXPECT_FALSE(drop({a})) << "busy";
    ASSERT_TRUE(settle());

    ASSERT_EQ(store->records().size(), 2u);
    EXPECT_EQ(store->records().front().name, QStringLiteral("a.pdf"));
    EXPECT_EQ(store->selection(), store->records().front().id);
    // One drop can report both ways: the message counts what was imported, and the error names
    // each file that was not.
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已导入 1 条模板"));
    EXPECT_EQ(store->error(), QStringLiteral("b.txt：不支持此文件类型。"));
    // Order writes are queued, so they are flushed before the file is read. Otherwise the old
    // order or no file might be found.
    TemplateLibrary::flushPendingOrders();
    const QJsonArray order = QJsonDocument::fromJson(orderFile()).array();
    ASSERT_EQ(order.size(), 2);
    EXPECT_EQ(order.at(0).toString(), store->records().front().idText());
    // The ids are stored in upper case. Comparing the entry with its own upper-case form fails if
    // a lower-case letter slips in.
    EXPECT_EQ(order.at(0).toString(), order.at(0).toString().toUpper());
}

TEST_F(StoreTest, DropsThatAreNotOneCsvGoToTheImport)
{
    makeStore();
    reload();
    struct Case {
        const char* name;
        QList<FileDrop::Result> entries;
        QString error;
    };
    // Both files hold valid codes, so their refusal comes from their number: only a lone CSV is
    // linked, while two go to the import, which takes no CSV.
    const QString x = writeInput(QStringLiteral("x.csv"), csv(codes(1)));
    const QString y = writeInput(QStringLiteral("y.csv"), csv(codes(1)));
    const std::vector<Case> cases = {
        {"two CSV files", dropped({x, y}), QStringLiteral("x.csv：不支持此文件类型。\ny.csv：不支持此文件类型。")},
        {"an unreadable item", {FileDrop::Result::failure(FileDrop::Failure::unreadable())},
         QStringLiteral("文件读取失败，拖放来源未提供可读取的文件。")},
    };
    for (const Case& c : cases) {
        // The store is shared by the cases, so an error left by the previous one is cleared first.
        store->setError(std::nullopt);
        ASSERT_TRUE(store->receiveFiles(c.entries, true, sessionSource(), {}, sessionUpdate())) << c.name;
        ASSERT_TRUE(settle());
        EXPECT_EQ(store->error(), c.error) << c.name;
        EXPECT_TRUE(store->records().empty()) << c.name;
    }
    EXPECT_FALSE(store->receiveFiles(dropped({x}), false, sessionSource(), {}, sessionUpdate())) << "drops off";
    EXPECT_FALSE(store->receiveFiles({}, true, sessionSource(), {}, sessionUpdate())) << "nothing dropped";
}

TEST_F(StoreTest, ADropCancelledOrClosedBeforeItsRoutingDoesNothing)
{
    makeStore();
    reload();
    const QString a = writeInput(QStringLiteral("a.pdf"), labelTemplate());
    ASSERT_TRUE(drop({a}));
    // The drop was accepted but no event has run yet, so the cancellation arrives before the files
    // are routed.
    store->cancelWork();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(store->receivingDrop()) << "the cancelled drop still ends";
    EXPECT_TRUE(store->records().empty());

    ASSERT_TRUE(drop({a}));
    store->close();
    // The session is replaced as well, so a late result would have to show up in a session that no
    // longer belongs to the drop.
    session = LabelCSVSession();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(store->receivingDrop());
    EXPECT_TRUE(store->records().empty());
    EXPECT_FALSE(store->completionMessage());
    EXPECT_FALSE(store->error());
}

TEST_F(StoreTest, ALoneCsvNeedsASelectedTemplate)
{
    makeStore();
    reload();
    // The upper-case extension must count as CSV, otherwise the error would be the one for an
    // unsupported file type.
    ASSERT_TRUE(drop({writeInput(QStringLiteral("Codes.CSV"), csv(codes(2)))}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->error(), QStringLiteral("请先选择模板，再拖入一份 CSV。"));
    EXPECT_TRUE(session.associations().empty());

    // With a template selected the same drop links its codes.
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    // The template was imported behind the store's back, so a new store reads the library again.
    // Its reload selects the only template, which is why no selection is set here.
    store.reset();
    makeStore();
    reload();
    ASSERT_EQ(store->selection(), a.id);
    ASSERT_TRUE(drop({writeInput(QStringLiteral("Codes.CSV"), csv(codes(2)))}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已读取 2 条标签数据"));
    ASSERT_TRUE(session.association(a.id));
}

TEST_F(StoreTest, ALockedPdfWhosePromptIsCancelledBecomesAnErrorLine)
{
    makeStore();
    reload();
    const QString plain = writeInput(QStringLiteral("plain.pdf"), labelTemplate());
    const QString locked = inbox + QStringLiteral("/secret.pdf");
    ProtectedPdfFixtures::encrypt(plain, locked, QStringLiteral("pw"), QStringLiteral("owner"));
    ASSERT_TRUE(drop({locked}));
    ASSERT_TRUE(settle());
    // Exactly one name in the list shows that the user was asked once and not again after
    // cancelling.
    EXPECT_EQ(prompt->filenames(), QStringList{QStringLiteral("secret.pdf")});
    // A cancelled prompt is reported like any other refused file: the file name, a colon, then the
    // cause.
    EXPECT_EQ(store->error(), QStringLiteral("secret.pdf：已取消解锁“secret.pdf”。"));
    EXPECT_TRUE(store->records().empty());
    EXPECT_FALSE(store->completionMessage());
}

TEST_F(StoreTest, TheOpenPanelImportsInPanelOrderAndACancelledPanelNothing)
{
    makeStore();
    reload();
    LabelCSVSession* bound = &session;
    LabelTabActions actions(*store, WorkbenchBinding<LabelCSVSession>::to(*bound), [] { return PDFPageNumbering::Settings{}; });
    // An empty list of files stands for a panel closed without a choice.
    nextFiles = {};
    // The reload may have left a message of its own, so the check is that it stays unchanged, not
    // that there is none.
    const auto before = store->completionMessage();
    actions.importTemplate();
    EXPECT_TRUE(store->choosingFile());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(store->loadingLibrary());
    EXPECT_EQ(store->completionMessage(), before);
    EXPECT_FALSE(store->error());
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].title, QStringLiteral("上传模板 PDF"));
    EXPECT_EQ(panels[0].mime, QStringLiteral("application/pdf"));
    EXPECT_TRUE(panels[0].multiple);

    nextFiles = {writeInput(QStringLiteral("1.pdf"), labelTemplate()), writeInput(QStringLiteral("2.PDF"), labelTemplate()),
                 writeInput(QStringLiteral("3.pdf"), labelTemplate())};
    actions.importTemplate();
    ASSERT_TRUE(settle());
    ASSERT_EQ(store->records().size(), 3u);
    // Templates imported one by one are listed newest first, but a batch keeps the panel's order:
    // 1, 2, 3 and not 3, 2, 1. The first of the batch becomes the selection.
    EXPECT_EQ(store->records()[0].name, QStringLiteral("1.pdf"));
    EXPECT_EQ(store->records()[1].name, QStringLiteral("2.PDF"));
    EXPECT_EQ(store->selection(), store->records()[0].id);
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已导入 3 条模板"));
}

// --- CSV ---

TEST_F(StoreTest, UploadingLinksTheCodesAndAFailedReplacementLeavesNoLink)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    upload(a, codes(3));
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已读取 3 条标签数据"));
    const LabelCSVSession::Association* first = session.association(a.id);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->codes, codes(3));
    EXPECT_EQ(first->sourceDirectory, inbox);
    // The shared pointer is copied because the association is about to be removed. The pointer to
    // it must not be used after the next upload, but the token must still be readable.
    const std::shared_ptr<LabelCSVSession::Revision> token = first->token;
    EXPECT_EQ(store->uploadAvailability().at(a.id), Availability::allowed()) << "the re-check stored it";

    // Neither line starts with an AZ: code, so the file is readable but yields no labels.
    upload(a, {QStringLiteral("name"), QStringLiteral("nothing here")}, QStringLiteral("bad.csv"));
    EXPECT_EQ(store->error(), QStringLiteral("更换 CSV 失败，已解除旧关联，请重新上传。\nCSV 第一列没有有效的 AZ: 码。"));
    EXPECT_FALSE(session.association(a.id));
    // Whoever still holds the old token can see from it that the codes behind it are no longer
    // linked.
    EXPECT_TRUE(token->invalidated());
    EXPECT_FALSE(store->uploading());
}

TEST_F(StoreTest, ABlockedTemplateRefusesTheUploadWithItsReason)
{
    const TemplateRecord two = importDirect(QStringLiteral("name"), LabelFixtures::placeholderTemplate(2));
    makeStore();
    reload();
    // Never shown: no entry, allowed by the gate; the re-check after reading blocks it.
    EXPECT_TRUE(store->canAssociateCSV(two));
    upload(two, codes(2));
    const QString reason = QStringLiteral("识别到 2 个 Data Matrix，无法唯一定位");
    EXPECT_EQ(store->uploadAvailability().at(two.id), Availability::blocked(reason));
    EXPECT_EQ(store->error(), QStringLiteral("无法为“name”上传 CSV。") + reason);
    EXPECT_FALSE(session.association(two.id));

    store->setError(std::nullopt);
    // The refused upload left a blocked entry, so the gate now says no by itself, with the same
    // text and without reading a CSV.
    EXPECT_FALSE(store->canAssociateCSV(two));
    EXPECT_EQ(store->error(), QStringLiteral("无法为“name”上传 CSV。") + reason);
    TemplateRecord unlisted = two;
    unlisted.id = QUuid::createUuid();
    store->setError(std::nullopt);
    // A record that is not in the list is refused without a word, unlike a blocked one.
    EXPECT_FALSE(store->canAssociateCSV(unlisted));
    EXPECT_FALSE(store->error());
}

TEST_F(StoreTest, ClosingTheWindowDuringACsvReadLinksNothingAndSaysNothing)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    const QString path = writeInput(QStringLiteral("codes.csv"), csv(codes(5)));
    // Called directly and not through the upload helper, so that the test gets control back while
    // the read is still going on.
    store->associateCSV(path, std::nullopt, a, sessionSource(), {}, sessionUpdate());
    EXPECT_TRUE(store->uploading());
    store->close();
    session = LabelCSVSession();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(session.associations().empty());
    EXPECT_FALSE(store->completionMessage());
    EXPECT_FALSE(store->error());
    EXPECT_FALSE(store->uploading());
    // The result is thrown away, but the upload must still end, or the store would stay busy for
    // good.
    EXPECT_FALSE(store->isBusy());
}
