// Record edits (rename, page-number rule) and template removal and clearing.
#include "LabelTabFixture.h"

#include "platform/Error.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>

using namespace LabelTabTesting;

namespace {

// Decodes record.json from disk on every call, so the tests can compare what was really written
// with what the store holds in memory.
TemplateRecord stored(const QString& root, const TemplateRecord& record)
{
    return TemplateRecord::decoded(TestFiles::contents(root + QLatin1Char('/') + record.idText() + QStringLiteral("/record.json")));
}

} // namespace

// Each edit is a function that changes one part of the style. The second has to be applied to the
// outcome of the first; if both started from the style at queueing time, the later write would
// undo the earlier one.
TEST_F(StoreTest, AModeChangeAndNewSettingsQueuedBackToBackAreBothStored)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    const PDFPageNumbering::Settings settings{.position = PDFPageNumbering::Position::bottomLeft, .fontPoints = 16};
    store->savePageRule(a.id, {}, [](PDFPageNumbering::Style& style) { style.mode = PDFPageNumbering::Mode::overlay; });
    // The settings are captured by value because the edit may run after this call has returned.
    store->savePageRule(a.id, {}, [settings](PDFPageNumbering::Style& style) { style.settings = settings; });
    EXPECT_TRUE(store->hasPendingRecordWrite(a.id));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->hasPendingRecordWrite(a.id); }, 10000));

    // The mode comes from the first edit, the bottom-left position and 16 points from the second.
    // A lost edit would leave one of them at its old value.
    const PDFPageNumbering::Style expected{PDFPageNumbering::Mode::overlay, settings};
    EXPECT_EQ(stored(root, a).numberStyle, expected);
    EXPECT_EQ(store->records().front().numberStyle, expected) << "the list shows the stored record";
    EXPECT_FALSE(store->error());
}

TEST_F(StoreTest, ARuleChangeClearsTheExportNameARenameDoesNot)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    loadArtwork();
    upload(a, codes(1));
    // The export needs a target and at least one linked code, and its file name is what
    // exportedName() then reports.
    destination = folder.filePath(QStringLiteral("one.pdf"));
    store->exportLabels(sessionSource(), {});
    ASSERT_TRUE(settle());
    ASSERT_EQ(store->exportedName(), QStringLiteral("one.pdf"));

    // The blanks around the draft must be trimmed before it is stored, as the checks below expect
    // the bare name.
    store->setNameDraft(QStringLiteral("  新名  "));
    store->setRenaming(a);
    store->rename(a);
    EXPECT_FALSE(store->renaming()) << "the dialog closes at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->hasPendingRecordWrite(a.id); }, 10000));
    EXPECT_EQ(store->records().front().name, QStringLiteral("新名"));
    EXPECT_EQ(stored(root, a).name, QStringLiteral("新名"));
    EXPECT_EQ(store->exportedName(), QStringLiteral("one.pdf"));

    // The page rule changes how the exported pages look, so the earlier export no longer matches
    // the template and its name is dropped. A new template name has no such effect.
    store->savePageRule(a.id, {}, [](PDFPageNumbering::Style& style) { style.mode = PDFPageNumbering::Mode::fit; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->hasPendingRecordWrite(a.id); }, 10000));
    EXPECT_FALSE(store->exportedName());
}

TEST_F(StoreTest, RenameFailuresKeepTheOldName)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    struct Case {
        const char* name;
        QString draft;
        std::function<void()> before;
        QString error;
    };
    const QString recordPath = root + QLatin1Char('/') + a.idText() + QStringLiteral("/record.json");
    // The blank draft mixes a space, an ideographic space and a newline, which must all count as
    // white space. The second case removes the record file just before the rename, so the write
    // fails and the system's own text is shown.
    const std::vector<Case> cases = {
        {"blank name", QStringLiteral(" \u3000\n"), [] {}, QStringLiteral("请输入数据名称。")},
        {"record deleted", QStringLiteral("b"), [&] { QFile::remove(recordPath); }, SystemError::describe(ENOENT)},
    };
    for (const Case& c : cases) {
        store->setError(std::nullopt);
        c.before();
        store->setNameDraft(c.draft);
        store->rename(a);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->hasPendingRecordWrite(a.id); }, 10000)) << c.name;
        EXPECT_EQ(store->error(), c.error) << c.name;
        // The list must go on showing the old name after a failed write, so a new name may not
        // stay there before it is stored.
        EXPECT_EQ(store->records().front().name, QStringLiteral("a.pdf")) << c.name;
    }
}

TEST_F(StoreTest, AWriteQueuedAtWindowCloseIsStillStored)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    store->setNameDraft(QStringLiteral("kept"));
    store->rename(a);
    // Close and cancel both come before any event is processed, so the rename is still pending.
    // Record writes are not part of the work that cancelling stops, and a confirmed edit must
    // survive the window.
    store->close();
    store->cancelWork();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->hasPendingRecordWrite(a.id); }, 10000));
    EXPECT_EQ(stored(root, a).name, QStringLiteral("kept"));
    EXPECT_EQ(store->records().front().name, QStringLiteral("kept"));
}

TEST_F(StoreTest, RemovingTheSelectedTemplateSelectsTheFirstAndDropsItsLink)
{
    const TemplateRecord first = importDirect(QStringLiteral("1.pdf"));
    const TemplateRecord second = importDirect(QStringLiteral("2.pdf"));
    const TemplateRecord third = importDirect(QStringLiteral("3.pdf"));
    makeStore();
    reload();
    // Listed newest first: 3, 2, 1.
    ASSERT_EQ(store->records()[1].id, second.id);
    // The middle template is chosen on purpose: a selection that kept its row would land on 1.pdf,
    // while the first of the list is 3.pdf.
    store->setSelection(second.id);
    loadArtwork();
    upload(second, codes(2));
    // The token is copied before the removal, since the association it belongs to will be gone
    // afterwards.
    const auto token = session.association(second.id)->token;

    store->remove(second, clearAssociation());
    EXPECT_EQ(store->workStatus(), QStringLiteral("正在删除模板…"));
    EXPECT_FALSE(store->canCancelWork()) << "a confirmed removal is not cancelled";
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已删除 2.pdf"));
    EXPECT_EQ(store->selection(), third.id) << "the first of the list, not a neighbour";
    EXPECT_FALSE(session.association(second.id));
    EXPECT_TRUE(token->invalidated());
    EXPECT_FALSE(store->uploadAvailability().count(second.id));
    EXPECT_FALSE(store->artworkRecord()) << "the preview no longer shows it";
    EXPECT_FALSE(QFileInfo::exists(root + QLatin1Char('/') + second.idText()));
    // The entry in the disk cache is found by the path of the PDF and has to go together with the
    // template folder.
    EXPECT_FALSE(QFileInfo::exists(disk->entryPath(library->pdfPath(second))));

    store->remove(third, clearAssociation());
    ASSERT_TRUE(settle());
    store->remove(first, clearAssociation());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(store->records().empty());
    EXPECT_FALSE(store->selection());
    TemplateLibrary::flushPendingOrders();
    EXPECT_EQ(orderFile(), QByteArray("<missing>")) << "an empty list has no order file";
}

TEST_F(StoreTest, ClearingGoesOnPastAFailingTemplate)
{
    std::vector<TemplateRecord> made;
    for (int i = 1; i <= 5; ++i)
        made.push_back(importDirect(QStringLiteral("%1.pdf").arg(i)));
    makeStore();
    reload();
    const std::vector<TemplateRecord> listed = store->records();
    // The failing template sits in the middle of five, so there are others both before and after
    // it. The list is a copy, which keeps this reference valid while the store's own list shrinks.
    const TemplateRecord& victim = listed[2];
    const QString victimFolder = root + QLatin1Char('/') + victim.idText();
    ASSERT_TRUE(QDir(victimFolder).removeRecursively());
    // A plain file now stands where the folder was, so removing it as a directory fails with
    // ENOTDIR.
    PdfFixtures::writeFile(victimFolder, "a plain file");

    store->clearTemplates(clearAssociation());
    EXPECT_EQ(store->workStatus(), QStringLiteral("正在清空模板列表…"));
    EXPECT_TRUE(store->canCancelWork());
    ASSERT_TRUE(settle());
    // Five templates less the failing one gives four. The one that failed stays listed, becomes
    // the selection and is the only entry left in the order file.
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已删除 4 条模板"));
    EXPECT_EQ(store->error(), victim.name + QStringLiteral("：") + SystemError::describe(ENOTDIR));
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(store->records().front().id, victim.id);
    EXPECT_EQ(store->selection(), victim.id);
    TemplateLibrary::flushPendingOrders();
    EXPECT_EQ(QJsonDocument::fromJson(orderFile()).array(), QJsonArray{victim.idText()});
}

TEST_F(StoreTest, ClearingCancelledAfterTwoKeepsTheRestAndSaysNothing)
{
    for (int i = 1; i <= 4; ++i)
        importDirect(QStringLiteral("%1.pdf").arg(i));
    makeStore();
    reload();
    const std::vector<TemplateRecord> listed = store->records();
    int cleared = 0;
    // The callback runs once for each removed template, so cancelling on the second call stops the
    // loop at a known point: entries 0 and 1 are gone, 2 and 3 remain.
    store->clearTemplates([&](const QUuid& id) {
        session.update(id, std::nullopt);
        if (++cleared == 2)
            store->cancelWork();
    });
    ASSERT_TRUE(settle());
    EXPECT_EQ(cleared, 2);
    ASSERT_EQ(store->records().size(), 2u);
    EXPECT_EQ(store->records()[0].id, listed[2].id);
    // The text set by the cancellation is still there because no count of deleted templates
    // replaced it.
    EXPECT_EQ(store->completionMessage(), QStringLiteral("正在取消操作…")) << "no completion message";
    EXPECT_FALSE(store->error());
    EXPECT_EQ(store->selection(), listed[2].id);
}

TEST_F(StoreTest, RemovalAndClearingWaitWhileTheStoreIsBusy)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    // The store's own reload is called and not the fixture's, so the list is still being read when
    // the two requests arrive.
    store->reload();
    store->remove(a, clearAssociation());
    store->clearTemplates(clearAssociation());
    ASSERT_TRUE(settle());
    // The requests are dropped and not kept for later: once everything has settled, the template
    // is still there.
    EXPECT_EQ(store->records().size(), 1u) << "nothing was removed while the list was read";
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已读取 1 条模板"));
}
