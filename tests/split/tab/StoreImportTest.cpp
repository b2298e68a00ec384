/*
 * Feeds files to the split store as drops or panel picks, then reads back the list, the selection,
 * the error text, the announcements and the working copies on disk. An import goes on after the
 * starting call returns, so results are checked only once the store is idle. Tests that need to
 * look inside a running import hold the engine's inspect step, act on the store, and then let the
 * step go or cancel it. The list and the error text outlive a batch, which is why later checks in
 * a test build on what earlier imports left.
 */
#include "split/tab/SplitStoreFixture.h"

#include "pdfservices/PDFDocumentFailure.h"
#include "support/ProtectedPdfFixtures.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace SplitStoreTest {
namespace {

class StoreImport : public Fixture {
public:
    QStringList names() const
    {
        QStringList out;
        for (const auto& input : store->inputs())
            out << input.name();
        return out;
    }

    // The prefix goes in front of the whole string, so name must be a bare file name: "dir/x.pdf"
    // would turn into "plain-dir/x.pdf". The returned path is the locked copy, which opens with
    // "secret".
    QString protectedPdf(const QString& name)
    {
        const QString plain = pdf(QStringLiteral("plain-") + name);
        const QString locked = files.dir.filePath(name);
        ProtectedPdfFixtures::encrypt(plain, locked, QStringLiteral("secret"), QStringLiteral("owner"));
        return locked;
    }
};

TEST_F(StoreImport, OneBatchAddsTheReadablePdfsAndReportsEachOtherFileOnce)
{
    QDir(files.dir.path()).mkpath(QStringLiteral("dir"));
    const QString a = pdf(QStringLiteral("dir/a.pdf"));
    const QString b = pdf(QStringLiteral("b.PDF"));
    // Made by the same helper as a and b, so only its extension can get it refused. The upper-case
    // extension of b.PDF is accepted.
    const QString c = pdf(QStringLiteral("c.pdfx"));
    const QString bad = files.write(QStringLiteral("bad.pdf"), "not a pdf");
    const QString bad2 = files.write(QStringLiteral("bad2.pdfx"), "not a pdf");

    import({a, b, c, files.dir.filePath(QStringLiteral("dir/./a.pdf")), bad, bad2});

    EXPECT_EQ(names(), QStringList({QStringLiteral("a.pdf"), QStringLiteral("b.PDF")}));
    EXPECT_EQ(store->selection(), store->inputs().first().id);
    // Four of the six paths fail but give three lines, because c.pdfx and bad2.pdfx share one
    // message. The content of bad2.pdfx is unreadable too, yet only its type is reported, so the
    // extension is judged before the content.
    EXPECT_EQ(store->error(), QStringLiteral("不支持此文件类型。\n文件已在列表中\n")
                                  + PDFDocumentFailure::unreadable(QStringLiteral("bad.pdf")).message());
    EXPECT_EQ(announced, QStringList{QStringLiteral("已添加 2 份 PDF")});
    EXPECT_EQ(workingCopies().size(), 2) << "only the added files keep a working copy";

    // Already listed, under a path with "." and ".." segments: a duplicate. A link to it is another file.
    const QString link = files.dir.filePath(QStringLiteral("link.pdf"));
    ASSERT_EQ(::symlink(QFile::encodeName(a).constData(), QFile::encodeName(link).constData()), 0);
    // Cleared so that the next checks can't be met by text left from the first batch.
    store->setError(std::nullopt);
    announced.clear();
    const QUuid selected = *store->selection();
    import({files.dir.filePath(QStringLiteral("dir/../dir/a.pdf")), link});
    EXPECT_EQ(store->error(), QStringLiteral("文件已在列表中"));
    EXPECT_EQ(names(), QStringList({QStringLiteral("a.pdf"), QStringLiteral("b.PDF"), QStringLiteral("link.pdf")}));
    EXPECT_EQ(store->selection(), selected) << "a selection stays";

    // Every file fails: nothing added, no announcement.
    store->setError(std::nullopt);
    announced.clear();
    import({c, bad2});
    EXPECT_EQ(store->error(), QStringLiteral("不支持此文件类型。"));
    EXPECT_TRUE(announced.isEmpty());
    EXPECT_EQ(store->inputs().size(), 3);
}

TEST_F(StoreImport, DropsAndPanelFilesAreRefusedWhileBusyOrEmpty)
{
    const QString a = pdf(QStringLiteral("a.pdf"));
    EXPECT_FALSE(store->receiveNativeFiles({}, true));
    // The file itself is fine, and the same one is taken below with true; here the flag alone
    // causes the refusal.
    EXPECT_FALSE(store->receiveNativeFiles(picked({a}), false));
    store->add({});
    EXPECT_FALSE(store->hasOperation());

    // Keeps the import of a.pdf unfinished while b.pdf and c.pdf arrive. The drop reports its
    // refusal by returning false, but add returns nothing to check, so only the final list shows
    // that c.pdf was ignored.
    engine.hold(Op::inspect);
    ASSERT_TRUE(store->receiveNativeFiles(picked({a}), true));
    EXPECT_FALSE(store->receiveNativeFiles(picked({pdf(QStringLiteral("b.pdf"))}), true)) << "an import runs";
    store->add({QUrl::fromLocalFile(pdf(QStringLiteral("c.pdf")))});
    engine.letRun(Op::inspect);
    waitIdle();
    EXPECT_EQ(names(), QStringList{QStringLiteral("a.pdf")});

    // From the panel: file URLs become picked files, anything else is not a PDF.
    store->add({QUrl::fromLocalFile(pdf(QStringLiteral("d.pdf"))), QUrl(QStringLiteral("https://example.com/e.pdf"))});
    waitIdle();
    EXPECT_EQ(names(), QStringList({QStringLiteral("a.pdf"), QStringLiteral("d.pdf")}));
    // The web address also ends in .pdf, so being no local file is what gets it refused, not its
    // name.
    EXPECT_EQ(store->error(), QStringLiteral("不支持此文件类型。"));
}

TEST_F(StoreImport, AFifoOrAFolderNamedLikeAPdfFailsWithoutBlocking)
{
    const QString fifo = files.dir.filePath(QStringLiteral("pipe.pdf"));
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so an import that simply opened it would hang. Mode 0600 lets the owner read it, which rules
    // out permissions as the cause of the failure.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = files.dir.filePath(QStringLiteral("x.pdf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    import({fifo, folder, pdf(QStringLiteral("a.pdf"))});
    EXPECT_EQ(names(), QStringList{QStringLiteral("a.pdf")});
    EXPECT_EQ(store->error(), QStringLiteral("不支持此文件类型。"));
}

TEST_F(StoreImport, ACancelledImportAddsNothingAndLeavesNoWorkingCopy)
{
    // Cancelled after the first file was read.
    engine.hold(Op::inspect);
    ASSERT_TRUE(store->receiveNativeFiles(picked({pdf(QStringLiteral("a.pdf")), pdf(QStringLiteral("b.pdf"))}), true));
    engine.release(Op::inspect);
    // One release lets the first file through, so the call waiting now belongs to the second.
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::inspect) == 1; }));
    // Both copies exist although neither file is listed yet, so the cancel has to remove the copy
    // already inspected as well as the one in progress.
    EXPECT_EQ(workingCopies().size(), 2);
    store->cancelOperation();
    waitIdle();
    EXPECT_TRUE(store->inputs().isEmpty());
    EXPECT_FALSE(store->error()) << "a cancellation never shows as text";
    EXPECT_EQ(announced, QStringList{QStringLiteral("已取消添加文件")});
    EXPECT_TRUE(workingCopies().isEmpty()) << workingCopies().join(QLatin1Char(' ')).toStdString();
}

TEST_F(StoreImport, ClosingTheWindowDuringAPasswordPromptDismissesItAndKeepsNothing)
{
    auto waiting = std::make_shared<WaitingPasswordPrompt>();
    // The test shares ownership of the prompt, so it can still read its flags after the store has
    // closed.
    makeStore(waiting);
    const QString a = pdf(QStringLiteral("a.pdf"));
    const QString locked = protectedPdf(QStringLiteral("locked.pdf"));
    ASSERT_TRUE(store->receiveNativeFiles(picked({a, locked}), true));
    ASSERT_TRUE(waitFor([&] { return waiting->open; }));
    store->close();
    EXPECT_FALSE(store->hasOperation());
    // The operation is gone as soon as close returns, but dismissing the prompt and deleting the
    // copies may finish later, so both are waited for.
    ASSERT_TRUE(waitFor([&] { return waiting->dismissed; }));
    ASSERT_TRUE(waitFor([&] { return workingCopies().isEmpty(); }, 2000)) << workingCopies().join(QLatin1Char(' ')).toStdString();
    // Gives a late result of the closed import time to reach the store; otherwise the empty list
    // below would prove little.
    QTest::qWait(20);
    EXPECT_TRUE(store->inputs().isEmpty());
    EXPECT_FALSE(store->error());
}

TEST_F(StoreImport, AnsweredAndRefusedPasswordPrompts)
{
    // Answers are used in order: "secret" unlocks one.pdf, and the empty optional refuses two.pdf.
    // The prompt is set before makeStore so that the new store gets it.
    prompt = std::make_shared<ScriptedPasswordPrompt>(std::deque<std::optional<QString>>{QStringLiteral("secret"), std::nullopt});
    makeStore();
    import({protectedPdf(QStringLiteral("one.pdf")), protectedPdf(QStringLiteral("two.pdf"))});
    EXPECT_EQ(names(), QStringList{QStringLiteral("one.pdf")});
    // Refusing one password is an error for that file only, and the rest of the batch is still
    // added. Cancelling the whole import, by contrast, leaves no error text.
    EXPECT_EQ(store->error(), PDFImportSource::Failure::unlockCancelled(QStringLiteral("two.pdf")).message());
    EXPECT_EQ(prompt->filenames(), QStringList({QStringLiteral("one.pdf"), QStringLiteral("two.pdf")}));
}

TEST_F(StoreImport, RemovalSelectsTheFollowingFileOrTheNewLast)
{
    import({pdf(QStringLiteral("a.pdf")), pdf(QStringLiteral("b.pdf")), pdf(QStringLiteral("c.pdf"))});
    const auto ids = [&] {
        QList<QUuid> out;
        for (const auto& input : store->inputs())
            out << input.id;
        return out;
    };
    // A copy taken before any removal, so all.at(2) keeps meaning c.pdf however short the list
    // gets.
    const QList<QUuid> all = ids();
    store->setSelection(all.at(1));
    // Gives the middle file state of its own, so that the removal has something to clear besides
    // the list entry.
    store->captureKeyword(QStringLiteral("订单"), all.at(1), 0);
    store->updateTextStatus(PDFSplitPreview::TextStatus::missing({595, 842}), all.at(1), 0);
    store->removeFile(all.at(1));
    EXPECT_EQ(ids(), QList<QUuid>({all.at(0), all.at(2)}));
    EXPECT_EQ(store->selection(), all.at(2)) << "the file that followed";
    EXPECT_FALSE(store->rules().contains(all.at(1)));
    EXPECT_FALSE(store->capturedWords().contains(all.at(1)));

    store->removeFile(all.at(0));
    EXPECT_EQ(store->selection(), all.at(2)) << "an unselected file goes, the selection stays";
    // An unknown id is ignored.
    store->removeFile(QUuid::createUuid());
    EXPECT_EQ(store->inputs().size(), 1);

    engine.hold(Op::inspect);
    store->receiveNativeFiles(picked({pdf(QStringLiteral("d.pdf"))}), true);
    store->removeFile(all.at(2));
    EXPECT_EQ(store->inputs().size(), 1) << "nothing is removed during an operation";
    engine.letRun(Op::inspect);
    waitIdle();

    // The list is now c.pdf and d.pdf. Removing the selected d.pdf leaves no follower, so the
    // selection falls back to c.pdf, and removing that one empties it.
    store->setSelection(store->inputs().last().id);
    store->removeFile(store->inputs().last().id);
    EXPECT_EQ(store->selection(), all.at(2)) << "the new last";
    store->removeFile(all.at(2));
    EXPECT_FALSE(store->selection());
    EXPECT_TRUE(store->inputs().isEmpty());
}

} // namespace
} // namespace SplitStoreTest
