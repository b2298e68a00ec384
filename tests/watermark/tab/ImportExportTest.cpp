/*
 * Runs the watermark tab's imports and exports through their full course: dropped or picked files
 * pass through the store into the fixture's file list, and a selected file with a tick or
 * numbering is then written to a chosen destination. Results are read from the store (selection,
 * error, saved name, progress) and from what the fixture recorded, such as announcements and
 * suggested names. Since the work ends in later turns of the event loop, the tests wait with
 * settle() or turns() before they look. Where timing matters, exportPDF is replaced by a function
 * that stops at a Gate until the main thread has acted.
 */
#include "WatermarkTabFixture.h"

#include "support/ProtectedPdfFixtures.h"
#include "support/WindowPointer.h"
#include "ui/WorkbenchHeader.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchProgress.h"

#include <QAbstractButton>
#include <QDirIterator>
#include <QLabel>
#include <QThread>

#include <unistd.h>

using namespace WatermarkTabTesting;

namespace {

class ImportExport : public ViewTest {
protected:
    // Callers pass .txt and .png names, and the tests expect one unsupported-type message for each
    // such file. The content is no PDF either, so the file is refused whichever of the two an
    // import looks at.
    QString notAPdf(const QString& name)
    {
        const QString path = QDir(inbox).filePath(name);
        PdfFixtures::writeFile(path, "plain text");
        return path;
    }

    // A file on the tab with one ticked preset, selected, ready to export.
    PDFInput ready(const QString& name = QStringLiteral("报告.草稿.pdf"), const QByteArray& bytes = document())
    {
        // files.last() is the new file only because drop() has let the import finish and new files
        // go to the end of the list. The bytes must therefore be importable; otherwise this would
        // hand back an older file, or read the end of an empty list.
        drop({writeInput(name, bytes)});
        const PDFInput file = files.last();
        // Presets that a test stored beforehand are kept, and a second call adds no further one.
        if (view->cachedPresets().isEmpty())
            storePresets({preset(QStringLiteral("机密"), QStringLiteral("机密"))});
        // The tick names no file, so it goes to the selected one. That is the file just dropped,
        // because an import selects the first file it added.
        view->setTicked(view->cachedPresets().first().id, true);
        // Widgets catch up on a later turn; a test that clicks the export button right after this
        // helper needs it enabled by then.
        turns();
        return file;
    }

    QStringList folderEntries(const QString& folderPath)
    {
        // Hidden and System entries are listed too, so a leftover temporary item with a dot name
        // or a broken link would show. Without them a test for leftovers could pass although
        // something was left behind.
        return QDir(folderPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

// Blocks the writer's thread until the main thread says so.
struct Gate {
    // Written on the writer's thread and polled by the test, hence atomic. It also marks the first
    // stop: wrapped progress callbacks call wait() only while it is still false.
    std::atomic<bool> reached{false};
    std::atomic<bool> open{false};
    void wait()
    {
        // Must come before the loop: the tests open the gate after they have seen this flag, so
        // setting it later would leave both sides waiting until the limit.
        reached = true;
        // At most 2000 sleeps of 5 ms, about 10 seconds. If a failed assertion ends the test
        // before it opens the gate, the writer goes on by itself instead of hanging the run.
        for (int i = 0; i < 2000 && !open; ++i)
            QThread::msleep(5);
    }
};

} // namespace

TEST_F(ImportExport, AnImportAddsTheReadableFilesSelectsTheFirstAndJoinsTheMessages)
{
    makeView();
    const QString a = writeInput(QStringLiteral("a.pdf"));
    const QString upper = writeInput(QStringLiteral("B.PDF"));
    // The refused file stands between two good ones, so the test also shows that a refusal does
    // not end the import. Three files are dropped and two added, and the announcement counts the
    // two.
    drop({a, notAPdf(QStringLiteral("notes.txt")), upper});
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files.at(0).name, QStringLiteral("a.pdf"));
    EXPECT_EQ(files.at(1).name, QStringLiteral("B.PDF")) << "the extension in any case";
    EXPECT_EQ(store->selection(), files.at(0).id);
    EXPECT_EQ(announced, QStringList{QStringLiteral("已添加 2 份文件")});
    EXPECT_EQ(store->error(), QStringLiteral("不支持此文件类型。"));
    // Cleared so that the text compared after the next import comes from that import alone.
    store->setError(std::nullopt);
    turns();

    // The same file twice is two files; messages of one import are lines without file names.
    drop({a, notAPdf(QStringLiteral("x.txt")), a, notAPdf(QStringLiteral("y.png"))});
    ASSERT_EQ(files.size(), 4);
    EXPECT_NE(files.at(2).id, files.at(3).id);
    EXPECT_EQ(store->selection(), files.at(2).id) << "the first added file";
    // Two refused files give two lines even though the texts are equal; repeated messages are not
    // merged.
    EXPECT_EQ(store->error(), QStringLiteral("不支持此文件类型。\n不支持此文件类型。"));
    EXPECT_FALSE(store->importing() || store->choosingFile() || store->importTask());
}

TEST_F(ImportExport, TheOpenPanelMarksChoosingAndACancelledPanelAddsNothing)
{
    makeView();
    // Keeps the panel unanswered, so the state between opening it and getting its answer can be
    // observed. Importing may begin only once the files are known.
    holdPanel = true;
    nextFiles = {QUrl::fromLocalFile(writeInput(QStringLiteral("a.pdf"))), QUrl(QStringLiteral("https://example.com/b.pdf"))};
    WindowPointer::click(view->addButton());
    turns();
    EXPECT_TRUE(store->choosingFile());
    EXPECT_FALSE(store->importing());
    EXPECT_FALSE(view->header()->status()) << "a panel alone shows no status";
    holdPanel = false;
    ASSERT_TRUE(settle());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(store->error(), QStringLiteral("不支持此文件类型。")) << "a URL that is no file";
    store->setError(std::nullopt);
    // An empty answer is how the fixture's panel reports a cancel. The file count must stay at 1,
    // and no message may appear.
    nextFiles.clear();
    view->addFiles();
    ASSERT_TRUE(settle());
    EXPECT_EQ(files.size(), 1);
    EXPECT_FALSE(store->error() || store->choosingFile() || store->importing());
    EXPECT_EQ(openPanels, 2);
}

TEST_F(ImportExport, AnImportEndingAfterTheWindowCloseResetChangesNothing)
{
    makeView();
    // The import's body runs in a later turn: a reset made right after the drop, in the same turn, wins.
    ASSERT_TRUE(view->receiveFiles({FileDrop::Result::success(PickedFile(writeInput(QStringLiteral("a.pdf"))))}));
    // Both marks are set before receiveFiles() returns, while the list is still empty. That gap is
    // what the reset below falls into.
    EXPECT_TRUE(store->importing() && store->importTask());
    EXPECT_TRUE(files.isEmpty()) << "nothing runs inline";
    store->resetForWindowClose();
    store->setChoosingFile(true); // what the next opening of the window may have started meanwhile
    // An end that is ignored leaves no sign to wait for, so a fixed pause gives the old import
    // time to come back.
    QTest::qWait(300);
    turns();
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(store->choosingFile()) << "the late end leaves the new state alone";
    EXPECT_FALSE(store->importing() || store->error());
    // The mark was set by hand with no panel behind it, so nothing else would take it back.
    store->setChoosingFile(false);
}

TEST_F(ImportExport, SuggestedNamesAndACancelledSavePanel)
{
    // Just the last extension is cut off, so the inner dot stays: 报告.草稿.pdf becomes 报告.草稿, then
    // the suffix, then .pdf. The flag picks 水印 when true and 页码 when false, and a name without an
    // extension still ends in .pdf.
    EXPECT_EQ(PDFWatermarkPageState::suggestedName(QStringLiteral("报告.草稿.pdf"), true), QStringLiteral("报告.草稿-水印.pdf"));
    EXPECT_EQ(PDFWatermarkPageState::suggestedName(QStringLiteral("报告.草稿.pdf"), false), QStringLiteral("报告.草稿-页码.pdf"));
    EXPECT_EQ(PDFWatermarkPageState::suggestedName(QStringLiteral("无扩展名"), false), QStringLiteral("无扩展名-页码.pdf"));
    makeView();
    const PDFInput file = ready();
    // A note from an earlier export, set so that a cancel which cleared it would be noticed.
    store->setSavedName(QStringLiteral("早先.pdf"));
    destination.reset();
    view->exportSelected();
    // Read before the event loop runs again: the export has its ID from the moment the panel is
    // asked for, before a destination is known. The cancel must give back both marks.
    EXPECT_TRUE(store->choosingFile() && store->exportID());
    ASSERT_TRUE(settle());
    EXPECT_EQ(suggestedNames.last(), QStringLiteral("报告.草稿-水印.pdf"));
    EXPECT_EQ(store->savedName(), QStringLiteral("早先.pdf")) << "a cancelled panel keeps the note";
    EXPECT_FALSE(store->error() || store->exportID() || store->exportProgress() || store->choosingFile());

    // With the ticks gone, numbering is the one reason left to export, and the suggested suffix
    // changes to match. The destination is still empty, so this export is cancelled as well.
    ticks.forgetFile(file.id);
    view->setNumbering(file.id, PDFPageNumbering::Mode::fit);
    view->exportSelected();
    ASSERT_TRUE(settle());
    EXPECT_EQ(suggestedNames.last(), QStringLiteral("报告.草稿-页码.pdf"));
}

TEST_F(ImportExport, RefusedDestinationsLeaveEverySourceAsItWas)
{
    makeView();
    const PDFInput selected = ready(QStringLiteral("a.pdf"));
    drop({writeInput(QStringLiteral("b.pdf"))});
    // The second drop selected b.pdf, so the selection goes back to a.pdf. The cases below need
    // one file that is selected and one that is merely on the tab.
    store->setSelection(selected.id);
    turns();
    const QString a = QDir(inbox).filePath(QStringLiteral("a.pdf"));
    const QString b = QDir(inbox).filePath(QStringLiteral("b.pdf"));
    const QString symbolic = folder.filePath(QStringLiteral("link.pdf"));
    const QString hard = folder.filePath(QStringLiteral("hard.pdf"));
    // Two further names for files on the tab. Comparing path texts would miss both: the symbolic
    // link has to be followed to b, and the hard link has no target to follow, so it can be
    // recognised only by the identity of the file itself.
    ASSERT_EQ(::symlink(b.toUtf8().constData(), symbolic.toUtf8().constData()), 0);
    ASSERT_EQ(::link(a.toUtf8().constData(), hard.toUtf8().constData()), 0);
    const QString copy = selected.source.file()->path();
    const QStringList sources{a, b, copy, files.at(1).source.file()->path()};
    // Hashes of both the user's files and the tab's working copies, taken before the first
    // attempt. They are compared again after every case, so a failure names the destination that
    // did the damage.
    QList<QByteArray> before;
    for (const QString& path : sources)
        before << sha256(path);

    struct Case {
        const char* name;
        QString path;
    };
    // The library case names a file that does not exist yet, so it must be refused for its folder
    // and not for overwriting something. The error is cleared after each case, or the next one
    // could pass on the old text.
    for (const Case& c : {Case{"the selected file", a}, Case{"another tab file", b}, Case{"a symbolic link to one", symbolic},
                          Case{"a hard link to one", hard}, Case{"inside the template library", QDir(library).filePath(QStringLiteral("x.pdf"))},
                          Case{"the working copy", copy}}) {
        destination = c.path;
        view->exportSelected();
        ASSERT_TRUE(settle()) << c.name;
        EXPECT_EQ(store->error(), QStringLiteral("请选择一个新的导出文件，避免覆盖源 PDF 或模板资料。")) << c.name;
        store->setError(std::nullopt);
        turns();
        for (int i = 0; i < sources.size(); ++i)
            EXPECT_EQ(sha256(sources.at(i)), before.at(i)) << c.name << " " << sources.at(i).toStdString();
    }
    EXPECT_FALSE(QFile::exists(QDir(library).filePath(QStringLiteral("x.pdf"))));
    EXPECT_FALSE(store->savedName());
}

TEST_F(ImportExport, ProgressNeverGoesBackAndASupersededExportsReportsAreDropped)
{
    // Shared ownership, because the writer's thread may still use these objects when a failed
    // assertion has already left the test body.
    auto gate = std::make_shared<Gate>();
    auto late = std::make_shared<PDFWatermark::ProgressCallback>();
    PDFWatermarkPageState::Environment env = environment();
    // This writer creates no file; it makes three reports and stops. The reports go 0, 3, 2, so
    // the last one is a step back and the shown count must stay at 3.
    env.exportPDF = [gate, late](const PDFInput&, const QString&, const QString&, const std::vector<PDFWatermark::Settings>&,
                                 const PDFPageNumbering::Settings&, const PDFWatermark::ProgressCallback& onProgress) {
        onProgress(0, 10);
        onProgress(3, 10);
        onProgress(2, 10);
        *late = onProgress;
        gate->wait();
    };
    makeView(env);
    ready();
    destination = folder.filePath(QStringLiteral("out.pdf"));
    view->exportSelected();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached.load(); }, 5000));
    // The reports were made before the gate was reached, but they take effect on the main thread
    // later, so the loop must run before the progress is read.
    QTest::qWait(50);
    turns();
    ASSERT_TRUE(store->exportProgress());
    EXPECT_EQ(store->exportProgress()->completed, 3);
    EXPECT_EQ(store->exportProgress()->total, 10);
    auto* strip = qobject_cast<WorkbenchProgress*>(view->header()->status());
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->title(), QStringLiteral("正在导出 3 / 10 页"));
    gate->open = true;
    ASSERT_TRUE(settle());
    EXPECT_FALSE(store->exportProgress());
    // No file was written here: the store takes the writer's plain return as success and names the
    // file after the destination.
    EXPECT_EQ(store->savedName(), QStringLiteral("out.pdf"));
    EXPECT_EQ(announced.last(), QStringLiteral("已导出 out.pdf"));
    (*late)(9, 10);
    // The report of 9 is ahead of the 3 shown before, so the rule against going back would let it
    // through. It has to be dropped because its export is over.
    QTest::qWait(20);
    turns();
    EXPECT_FALSE(store->exportProgress()) << "the finished export's report";
}

TEST_F(ImportExport, AnExportWritesTheMarkedFile)
{
    makeView();
    ready();
    destination = folder.filePath(QStringLiteral("结果.pdf"));
    WindowPointer::click(view->exportButton());
    ASSERT_TRUE(settle());
    EXPECT_FALSE(store->error()) << store->error().value_or(QString()).toStdString();
    EXPECT_EQ(store->savedName(), QStringLiteral("结果.pdf"));
    EXPECT_EQ(announced.last(), QStringLiteral("已导出 结果.pdf"));
    EXPECT_TRUE(view->savedLabel()->isVisible());
    EXPECT_EQ(view->savedLabel()->text(), QStringLiteral("已导出 结果.pdf"));
    // qpdf exits with 0 only when it finds neither errors nor warnings, so a file that is merely
    // repairable fails here too.
    const auto check = WatermarkFixtures::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), *destination});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    // The mark is drawn at the bottom centre: dark pixels there that the grey source page has not.
    const QImage page = WatermarkFixtures::render(*destination, 1, 36);
    ASSERT_FALSE(page.isNull());
    int dark = 0;
    // Scans the middle third of the bottom quarter. In an image 300 wide and 400 high, that is
    // columns 100 to 199 of rows 300 to 399. The test asks whether a mark is there, not how it
    // looks, so a few dark pixels are enough.
    for (int y = page.height() * 3 / 4; y < page.height(); ++y)
        for (int x = page.width() / 3; x < page.width() * 2 / 3; ++x)
            dark += qGray(page.pixel(x, y)) < 100;
    EXPECT_GT(dark, 5);
}

TEST_F(ImportExport, BlankTickedPresetsAllowTheExportWhichThenSaysThereIsNothingToDraw)
{
    storePresets({preset(QStringLiteral("空"), QStringLiteral("  \n"))});
    makeView();
    drop({writeInput(QStringLiteral("a.pdf"))});
    view->setTicked(view->cachedPresets().first().id, true);
    // The check before an export looks at ticks and not at their texts. The blank text is found
    // when the export runs, after the destination has been chosen, and no file may appear there.
    EXPECT_TRUE(view->canExport());
    destination = folder.filePath(QStringLiteral("out.pdf"));
    view->exportSelected();
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->error(), QStringLiteral("请选择水印或为文件开启添加页码。"));
    EXPECT_FALSE(QFile::exists(*destination));
}

TEST_F(ImportExport, CancelDuringALongExportLeavesTheExistingFileAsItWas)
{
    auto gate = std::make_shared<Gate>();
    PDFWatermarkPageState::Environment env = environment();
    // Copied out before the member is overwritten. The wrapper needs the real writer, and calling
    // it through the replaced member would lead back into the wrapper.
    const auto write = env.exportPDF;
    env.exportPDF = [gate, write](const PDFInput& input, const QString& dest, const QString& protectedDirectory,
                                  const std::vector<PDFWatermark::Settings>& settings,
                                  const PDFPageNumbering::Settings& numbers, const PDFWatermark::ProgressCallback& onProgress) {
        write(input, dest, protectedDirectory, settings, numbers, [&](int done, int total) {
            onProgress(done, total);
            // wait() sets the flag at once, so one report stops the writer and the later ones pass
            // straight through.
            if (!gate->reached)
                gate->wait(); // after the first page, until "取消" was pressed
        });
    };
    makeView(env);
    ready(QStringLiteral("long.pdf"), document(300));
    // A folder of its own, so that the listing at the end holds the target and whatever the export
    // might have left beside it.
    const QString out = folder.filePath(QStringLiteral("outdir/export-target.pdf"));
    QDir().mkpath(QFileInfo(out).path());
    PdfFixtures::writeFile(out, "existing bytes");
    destination = out;
    view->exportSelected();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached.load(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { turns(1); return qobject_cast<WorkbenchProgress*>(view->header()->status()); }, 3000));
    auto* strip = qobject_cast<WorkbenchProgress*>(view->header()->status());
    ASSERT_TRUE(strip->cancelButton());
    // Pressed while the writer is still held. With the gate opened first, the writer might finish
    // all its pages before the click arrived.
    WindowPointer::click(strip->cancelButton());
    gate->open = true;
    ASSERT_TRUE(settle());
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("existing bytes"));
    EXPECT_EQ(folderEntries(QFileInfo(out).path()), QStringList{QStringLiteral("export-target.pdf")})
        << "no export.pdf, no temporary folder";
    // A cancel by the user is an ordinary end, so it leaves neither a message nor a saved name.
    EXPECT_FALSE(store->error()) << "no alert";
    EXPECT_FALSE(store->savedName());
    EXPECT_FALSE(view->errorAlert());
}

// The window closes while the writer is between pages; the reopened tab has started choosing a file
// when the writer's late end and a late progress report come back: neither touches the new state,
// and the file that was there stays as it was.
TEST_F(ImportExport, AResetDuringARunningExportIgnoresItsLateEnd)
{
    auto gate = std::make_shared<Gate>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    PDFWatermarkPageState::Environment env = environment();
    const auto write = env.exportPDF;
    env.exportPDF = [gate, ended, write](const PDFInput& input, const QString& dest, const QString& protectedDirectory,
                                         const std::vector<PDFWatermark::Settings>& settings,
                                         const PDFPageNumbering::Settings& numbers,
                                         const PDFWatermark::ProgressCallback& onProgress) {
        // The destructor sets the flag on every way out of the writer, an exception included, so
        // the test learns of the end without assuming how a dropped export stops.
        struct Ended {
            std::atomic<bool>& flag;
            ~Ended() { flag = true; }
        } end{*ended};
        write(input, dest, protectedDirectory, settings, numbers, [&](int done, int total) {
            onProgress(done, total);
            if (!gate->reached) {
                gate->wait(); // after the first page, until the window closed
                // One page further than the last report and made after the reset, so it would
                // count as progress if the store still listened to this export.
                onProgress(done + 1, total);
            }
        });
    };
    makeView(env);
    ready(QStringLiteral("long.pdf"), document(300));
    const QString out = folder.filePath(QStringLiteral("kept.pdf"));
    PdfFixtures::writeFile(out, "existing bytes");
    destination = out;
    view->exportSelected();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached.load(); }, 10000));
    // Progress must be showing before the reset; otherwise the check that the reset removes it
    // would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { turns(1); return store->exportProgress().has_value(); }, 3000));
    // The import has already been announced, so the later comparison is with this copy and not
    // with an empty list.
    const QStringList heard = announced;

    store->resetForWindowClose();
    store->setChoosingFile(true); // what the reopened window started meanwhile
    EXPECT_FALSE(store->exporting() || store->exportTask() || store->exportProgress());
    gate->open = true;
    // The store has forgotten the export by now and cannot tell when it ends, so the test waits
    // for the writer's own flag. The pause after it leaves time for the end to reach the main
    // thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended->load(); }, 10000));
    QTest::qWait(100);
    turns();

    EXPECT_TRUE(store->choosingFile()) << "the late end leaves the new state alone";
    EXPECT_FALSE(store->exporting() || store->exportProgress() || store->exportID());
    EXPECT_FALSE(store->savedName());
    EXPECT_FALSE(store->error());
    EXPECT_FALSE(view->errorAlert());
    EXPECT_EQ(announced, heard) << "neither \"已导出\" nor \"已取消导出\"";
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("existing bytes"));
    store->setChoosingFile(false);
}

TEST_F(ImportExport, ACancelAfterTheFileWasPublishedStillReportsTheExport)
{
    auto gate = std::make_shared<Gate>();
    PDFWatermarkPageState::Environment env = environment();
    const auto write = env.exportPDF;
    env.exportPDF = [gate, write](const PDFInput& input, const QString& dest, const QString& protectedDirectory,
                                  const std::vector<PDFWatermark::Settings>& settings,
                                  const PDFPageNumbering::Settings& numbers, const PDFWatermark::ProgressCallback& onProgress) {
        // The real writer returns before the gate is reached, so the cancel comes when there is
        // nothing left to stop. The outcome follows what the writer did: the file exists, so it is
        // reported as exported and not as cancelled.
        write(input, dest, protectedDirectory, settings, numbers, onProgress);
        gate->wait(); // the file is in place; "取消" comes now
    };
    makeView(env);
    ready();
    destination = folder.filePath(QStringLiteral("late.pdf"));
    view->exportSelected();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->reached.load(); }, 10000));
    view->cancelOperations();
    gate->open = true;
    ASSERT_TRUE(settle());
    EXPECT_TRUE(QFile::exists(*destination));
    EXPECT_EQ(store->savedName(), QStringLiteral("late.pdf"));
    EXPECT_EQ(announced.last(), QStringLiteral("已导出 late.pdf"));
    EXPECT_FALSE(store->error());
}

TEST_F(ImportExport, AnImportGoesOnWhenThePageLeaves)
{
    makeView();
    ASSERT_TRUE(view->receiveFiles({FileDrop::Result::success(PickedFile(writeInput(QStringLiteral("a.pdf"))))}));
    // Destroys the page while the import is pending. The import must hang on the store alone, and
    // the page made afterwards picks up the selection from there.
    view.reset(); // another tab is shown
    ASSERT_TRUE(settle());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(store->selection(), files.first().id);
    EXPECT_EQ(announced, QStringList{QStringLiteral("已添加 1 份文件")});
    makeView();
    turns();
    EXPECT_EQ(view->selected()->id, files.first().id) << "the next page shows it";
}

TEST_F(ImportExport, AProtectedFileIsUnlockedThroughThePromptOrReportedWhenItIsCancelled)
{
    makeView();
    const QString plain = writeInput(QStringLiteral("plain.pdf"));
    const QString locked = QDir(inbox).filePath(QStringLiteral("锁定.pdf"));
    ProtectedPdfFixtures::encrypt(plain, locked, QStringLiteral("秘密"), QStringLiteral("owner"));
    // The first request is cancelled, the second answered.
    *prompt = ScriptedPasswordPrompt({std::nullopt});
    // The locked file comes first, so its cancelled prompt must not keep the plain file behind it
    // from being added. This message carries the file name, unlike the one for an unsupported
    // type.
    drop({locked, plain});
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.at(0).name, QStringLiteral("plain.pdf"));
    EXPECT_EQ(store->error(), QStringLiteral("已取消解锁“锁定.pdf”。"));
    store->setError(std::nullopt);
    *prompt = ScriptedPasswordPrompt({QStringLiteral("秘密")});
    drop({locked});
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files.at(1).name, QStringLiteral("锁定.pdf"));
    EXPECT_EQ(files.at(1).pageCount, 3);
    EXPECT_FALSE(store->error());
}

TEST_F(ImportExport, TheStoreImportsAndExportsWithoutAPage)
{
    // No page: the store's flows work on the shell's values alone and write them back through them.
    store->setEnvironment(environment());
    // Made once and used to the end. The file list and presets change later, and the store must
    // still find the current ones through it.
    const PDFWatermarkPageState::Sources shell = sources();
    ASSERT_TRUE(store->receiveFiles(shell, {FileDrop::Result::success(PickedFile(writeInput(QStringLiteral("a.pdf"))))}, true));
    EXPECT_FALSE(store->receiveFiles(shell, {}, true)) << "nothing dropped";
    ASSERT_TRUE(settle());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(store->selection(), files.first().id);
    EXPECT_FALSE(store->canExport(shell)) << "neither a ticked preset nor numbering";

    // Written straight into the shell's encoded data, with no page to pass it on. The next line
    // finds the preset through the sources made earlier.
    presetData = WatermarkPreset::encodeList({preset(QStringLiteral("机密"), QStringLiteral("机密"))});
    store->setTicked(shell, store->presets(shell).first().id, true);
    ASSERT_TRUE(store->canExport(shell));
    destination = folder.filePath(QStringLiteral("out.pdf"));
    store->exportSelected(shell);
    ASSERT_TRUE(settle());
    EXPECT_EQ(suggestedNames, QStringList{QStringLiteral("a-水印.pdf")});
    EXPECT_EQ(store->savedName(), QStringLiteral("out.pdf"));
    EXPECT_EQ(announced, (QStringList{QStringLiteral("已添加 1 份文件"), QStringLiteral("已导出 out.pdf")}));
    EXPECT_EQ(WatermarkFixtures::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), *destination}).exitCode, 0);

    // A drop refused while the window is closed starts nothing.
    EXPECT_FALSE(store->receiveFiles(shell, {FileDrop::Result::success(PickedFile(writeInput(QStringLiteral("b.pdf"))))}, false));
    // The refusal must leave no import mark behind, or the tab would stay busy with no work to end
    // it.
    EXPECT_FALSE(store->busy());
}
