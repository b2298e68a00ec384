/*
 * Runs the merge tab's flows from start to finish: files, watermarked files and label batches come
 * in, and a merged PDF goes out. Calls start work and return, so a test waits with settle() until
 * the store is no longer busy and only then reads the list, the error and the announcements.
 * Holding a panel open or replacing a function of the environment stops a flow at a chosen point,
 * where a test can drop files, replace codes, cancel or close the window.
 */
#include "MergeTabFixture.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "support/PdfFixtures.h"
#include "support/TestFiles.h"
#include "support/TestTools.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <QUrl>

using namespace MergeTabTesting;

namespace {

using MergeFlowsTest = MergeTabTest;

FileDrop::Result picked(const QString& path) { return FileDrop::Result::success(PickedFile(path)); }

// An empty text still gets a readable name. A text of spaces and line breaks is not empty here, so
// it becomes the name unchanged.
WatermarkPreset preset(const QString& text)
{
    WatermarkPreset p;
    p.name = text.isEmpty() ? QStringLiteral("空白") : text;
    p.settings.text = text;
    return p;
}

// Only for inputs known to have a watermarked source, since the result of watermarked() is
// dereferenced unchecked.
const PDFInput::Source::Watermarked& watermarked(const PDFInput& input) { return *input.source.watermarked(); }

} // namespace

TEST_F(MergeFlowsTest, OffersFilesWithTicksOrNumberingAsSnapshotsSharingTheWorkingCopy)
{
    // The middle preset holds only white space, so ticking it adds no mark. The files cover four
    // situations: real marks, numbering with a blank mark, a blank mark alone, and nothing at all.
    // Three of them are offered and two become sources.
    presets = {preset(QStringLiteral("机密")), preset(QStringLiteral("  \n")), preset(QStringLiteral("草稿"))};
    PDFInput marked = fileInput(QStringLiteral("报告.草稿.pdf"), 2);
    PDFInput numbered = fileInput(QStringLiteral("附件.pdf"), 1);
    numbered.numbering = PDFPageNumbering::Mode::fit;
    PDFInput blank = fileInput(QStringLiteral("空白.pdf"), 1);
    PDFInput plain = fileInput(QStringLiteral("无.pdf"), 1);
    watermarkFiles = {marked, numbered, blank, plain};
    // Ticked in another order than the list's: settings follow the preset list.
    assignments.set(true, presets[2].id, marked.id);
    assignments.set(true, presets[0].id, marked.id);
    assignments.set(true, presets[1].id, numbered.id);
    assignments.set(true, presets[1].id, blank.id);
    PDFMergeView& page = makeView();

    const QList<WatermarkSource> offered = page.availableWatermarkSources();
    ASSERT_EQ(offered.size(), 3) << "a file with neither ticks nor numbering is left out";
    EXPECT_EQ(offered[0].id(), marked.id);
    ASSERT_EQ(offered[0].settings.size(), 2u);
    EXPECT_EQ(offered[0].settings[0].text, QStringLiteral("机密"));
    EXPECT_EQ(offered[0].settings[1].text, QStringLiteral("草稿"));

    // Changed after the files were offered and before they are added; the 18 points turn up in the
    // new source, so number settings are read at the time of adding.
    numberSettings.fontPoints = 18;
    page.addWatermarkedFiles(offered);
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    ASSERT_EQ(store.list().inputs().size(), 2);
    // Two files are added although an error is set: a file with nothing to draw is reported
    // without holding up the others.
    EXPECT_EQ(store.error(), QStringLiteral("请选择水印或为文件开启添加页码。")) << "blank marks, numbering off";
    const PDFInput first = store.list().inputs()[0];
    const PDFInput second = store.list().inputs()[1];
    // Only the last extension is taken off, so the dot inside the name survives. The suffix tells
    // what was applied: marks for the first file, numbering for the second, whose only mark is
    // blank.
    EXPECT_EQ(first.name, QStringLiteral("报告.草稿-水印.pdf"));
    EXPECT_EQ(second.name, QStringLiteral("附件-页码.pdf"));
    EXPECT_NE(first.id, marked.id);
    // Numbering chosen in the watermark tab sits inside the watermarked source, so the input's own
    // numbering stays off and pages are not numbered twice.
    EXPECT_EQ(first.numbering, PDFPageNumbering::Mode::off);
    EXPECT_EQ(watermarked(second).numbering, (PDFPageNumbering::Style{PDFPageNumbering::Mode::fit, numberSettings}));
    EXPECT_EQ(watermarked(first).file.path(), marked.source.file()->path()) << "the same working copy";

    // Later edits of the presets and the watermark tab's removal of the file leave the source alone.
    presets[0].settings.text = QStringLiteral("改了");
    const QString copy = marked.source.file()->path();
    watermarkFiles.clear();
    // Swapping the sources drops these inputs' own hold on the working copies, so they cannot be
    // what keeps the file in place.
    for (PDFInput* held : {&marked, &numbered, &blank, &plain})
        held->source = PDFInput::Source::labels({});
    EXPECT_EQ(watermarked(store.list().inputs()[0]).marks->front().text, QStringLiteral("机密"));
    EXPECT_TRUE(QFileInfo::exists(copy)) << "the merge source keeps the working copy";

    // The same source added twice: two sources, one working copy.
    store.setError(std::nullopt);
    page.addWatermarkedFiles({offered[0], offered[0]});
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    ASSERT_EQ(store.list().inputs().size(), 4);
    EXPECT_NE(store.list().inputs()[2].id, store.list().inputs()[3].id);
    EXPECT_EQ(watermarked(store.list().inputs()[2]).file.path(), watermarked(store.list().inputs()[3]).file.path());
    EXPECT_EQ(announcements.last(), QStringLiteral("已添加 2 份文件"));
}

TEST_F(MergeFlowsTest, ADropWhileTheOpenPanelShowsIsRefused)
{
    PDFMergeView& page = makeView();
    const QString path = writePdf(QStringLiteral("a.pdf"), MergeFixtures::namedPages("A ", 1));
    // The panel stays up until the hold is released, which keeps the store in its choosing state
    // while the drop is tried.
    panels->holdOpen = true;
    page.addFiles();
    ASSERT_TRUE(settle([&] { return panels->openShowing; }));
    EXPECT_TRUE(store.choosingFile());
    // The page refuses the drop itself and also says so in its drop options, so the hint shown
    // while dragging agrees with what a drop would do.
    EXPECT_FALSE(page.receiveFiles({picked(path)}));
    EXPECT_FALSE(page.dropOptions().canAccept());
    EXPECT_EQ(page.dropOptions().rejection(), QStringLiteral("当前正忙，请等待当前操作完成"));
    // Set before the hold is released, because the panel then answers with these files.
    panels->files = {path};
    panels->holdOpen = false;
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    // One source, from the panel; the refused drop was not queued for later.
    EXPECT_EQ(store.list().inputs().size(), 1);
    EXPECT_FALSE(page.receiveFiles({})) << "an empty drop";
}

TEST_F(MergeFlowsTest, TwoFailedFilesOfThreeGiveTwoAlertLinesAndOneAddition)
{
    PDFMergeView& page = makeView();
    const QString good = writePdf(QStringLiteral("好.pdf"), MergeFixtures::namedPages("G ", 2));
    const QString text = writePdf(QStringLiteral("说明.txt"), "hello");
    const QString broken = writePdf(QStringLiteral("坏.pdf"), "%PDF-1.4 nothing else");
    // A wrong file type and a damaged PDF surround the good file. The alert has one line per
    // failure in the order of the drop, and only the good file counts in the announcement.
    ASSERT_TRUE(page.receiveFiles({picked(text), picked(good), picked(broken)}));
    EXPECT_TRUE(store.importing());
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    ASSERT_EQ(store.list().inputs().size(), 1);
    ASSERT_TRUE(store.error());
    const QStringList lines = store.error()->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("不支持此文件类型。"));
    EXPECT_EQ(lines[1], QStringLiteral("无法读取“坏.pdf”。请确认文件是可打开的非空 PDF。"));
    EXPECT_EQ(announcements, QStringList{QStringLiteral("已添加 1 份文件")});
}

TEST_F(MergeFlowsTest, LabelRecordsWithoutALinkAreSkippedSilently)
{
    PDFMergePageState* seen = &store;
    PDFMergePageState::Environment env = environment();
    QStringList built;
    // Records which names are built and returns a batch with one page per code, so the test needs
    // no template on disk.
    env.inspectLabels = [&built](const QString& name, const QString&, const LabelCSVSession::Association& association,
                                 const PDFPageNumbering::Style&) {
        built << name;
        return labelBatch(name, int(association.codes.size()), association.token);
    };
    PDFMergeView& page = makeView(env);
    const auto record = [](const QString& name) {
        TemplateRecord r;
        r.id = QUuid::createUuid();
        r.name = name;
        return r;
    };
    const TemplateRecord linked = record(QStringLiteral("甲"));
    const TemplateRecord unlinked = record(QStringLiteral("乙"));
    const TemplateRecord second = record(QStringLiteral("丙"));
    // Two codes, which is where the page count of 2 below comes from. The record in the middle
    // gets no link.
    link(linked.id, {QStringLiteral("AZ:1"), QStringLiteral("AZ:2")});
    link(second.id);
    page.addLabels({linked, unlinked, second});
    ASSERT_TRUE(settle([&] { return !seen->busy(); }));
    EXPECT_EQ(built, (QStringList{QStringLiteral("甲"), QStringLiteral("丙")}));
    ASSERT_EQ(store.list().inputs().size(), 2);
    EXPECT_EQ(store.list().inputs()[0].pageCount, 2);
    EXPECT_FALSE(store.error());

    // With no linked record left no task starts, so the store can be checked at once without
    // waiting.
    page.addLabels({unlinked});
    EXPECT_FALSE(store.busy()) << "nothing left to build";
}

TEST_F(MergeFlowsTest, SuggestedNameFollowsTheModeAndACancelledPanelEndsQuietly)
{
    PDFMergeView& page = makeView();
    append({fileInput(QStringLiteral("a.pdf"), 1), fileInput(QStringLiteral("b.pdf"), 1)});
    page.refresh();
    page.exportMerged();
    // Both are set before exportMerged returns, so a second action is already blocked while the
    // panel is still opening.
    EXPECT_TRUE(store.choosingFile());
    EXPECT_TRUE(store.exportID());
    // No destination was set, so the panel ends as cancelled. That must clear the task and the
    // export id without leaving an error.
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    EXPECT_EQ(panels->suggested, QStringLiteral("交替合并.pdf"));
    EXPECT_FALSE(store.exportTask());
    EXPECT_FALSE(store.exportID());

    // The name is chosen when the export starts, so a mode changed between two exports shows up in
    // the second.
    store.list().setMergeMode(PDFMerge::Mode::append);
    page.exportMerged();
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    EXPECT_EQ(panels->suggested, QStringLiteral("追加合并.pdf"));
    EXPECT_FALSE(store.error());
}

TEST_F(MergeFlowsTest, CodesReplacedWhileTheSavePanelIsOpenEndTheExportSilently)
{
    PDFMergeView& page = makeView();
    const QUuid templateID = QUuid::createUuid();
    auto token = link(templateID);
    // The batch carries the token of the current link, which ties it to exactly these codes.
    append({fileInput(QStringLiteral("a.pdf"), 1), labelBatch(QStringLiteral("labels"), 1, token)});
    panels->holdSave = true;
    panels->destination = folder.filePath(QStringLiteral("out.pdf"));
    page.exportMerged();
    ASSERT_TRUE(settle([&] { return panels->saveShowing; }));
    // Linking the template again with another code makes the batch out of date. The store learns
    // of it in syncLabelSession, which cancels the export that is waiting in the panel.
    link(templateID, {QStringLiteral("AZ:2")});
    store.syncLabelSession(session);
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    EXPECT_FALSE(panels->saveShowing) << "the cancelled task closed the panel";
    EXPECT_FALSE(store.error());
    EXPECT_FALSE(store.list().savedName());
    // The outdated batch is not removed for the user; it stays in the list and blocks the next
    // export.
    EXPECT_EQ(store.list().inputs().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(*panels->destination));
    page.refresh();
    EXPECT_FALSE(page.canExport()) << "blocked until the batch is removed";
}

TEST_F(MergeFlowsTest, ProgressNeverMovesBackAndALateCancelStillReportsTheExport)
{
    // The two counters pace the export: step says how far it has come, allowed how far it may go.
    // They are atomic because the export runs on another thread than the test.
    std::atomic<int> step{0};
    std::atomic<int> allowed{0};
    PDFMergePageState* target = &store;
    PDFMergePageState::Environment env = environment();
    env.exportPDF = [&](const QList<PDFInput>& inputs, const QString& destination, const QString& protectedDirectory,
                        bool uniform, PDFMerge::Mode mode, const PDFPageNumbering::Settings& settings,
                        const PDFMerge::ProgressCallback& onProgress) {
        // Announces the step, then sleeps in short turns until the test raises allowed to it, so
        // the test can inspect the store while the export stands still.
        const auto waitTurn = [&](int n) {
            step = n;
            while (allowed < n)
                QThread::msleep(2);
        };
        onProgress(0, 10);
        waitTurn(1);
        // The second report is lower than the first and must be ignored, leaving 3 of 10 on
        // display.
        onProgress(3, 10);
        onProgress(2, 10);
        waitTurn(2);
        // The real export gets no progress callback, so the invented figures are not disturbed.
        // The blocking call that follows makes the worker wait until the main thread has
        // cancelled, which places the cancel after the file is written and before the export
        // returns.
        PDFMerge::exportPDF(inputs, destination, protectedDirectory, uniform, mode, settings, {});
        // "取消" arrives after the file was put in place.
        QMetaObject::invokeMethod(qApp, [target] { target->exportTask()->cancel(); }, Qt::BlockingQueuedConnection);
    };
    PDFMergeView& page = makeView(env);
    append({fileInput(QStringLiteral("a.pdf"), 1), fileInput(QStringLiteral("b.pdf"), 1)});
    const QString destination = folder.filePath(QStringLiteral("merged.pdf"));
    panels->destination = destination;
    page.exportMerged();
    ASSERT_TRUE(settle([&] { return step == 1; }));
    // Reports reach the store through the event loop and may lag behind step. Without this pause
    // the check for missing progress could pass merely because nothing had arrived yet.
    QTest::qWait(30);
    EXPECT_TRUE(store.exporting());
    EXPECT_FALSE(store.exportProgress()) << "a first report of 0 pages shows nothing";
    allowed = 1;
    ASSERT_TRUE(settle([&] { return step == 2; }));
    QTest::qWait(30);
    ASSERT_TRUE(store.exportProgress());
    EXPECT_EQ(*store.exportProgress(), (PDFMergePageState::ExportProgress{3, 10}));
    EXPECT_EQ(page.headerStatus(), QStringLiteral("正在导出 3 / 10 页"));
    allowed = 2;
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    // The file is in place, so the late cancel is too late to matter: name and announcement appear
    // as after any finished export.
    EXPECT_EQ(store.list().savedName(), QStringLiteral("merged.pdf"));
    EXPECT_EQ(announcements.last(), QStringLiteral("已导出 merged.pdf"));
    EXPECT_FALSE(store.error());
    const auto info = TestTools::tool(QStringLiteral("pdfinfo"), {destination});
    EXPECT_TRUE(info.out.contains("Pages:           2"));
}

TEST_F(MergeFlowsTest, ClosingTheWindowDuringAnImportOrAnExportLeavesTheReopenedTabAlone)
{
    PDFMergeView& page = makeView();
    // An import whose working copies are made after the window closed.
    const QString a = writePdf(QStringLiteral("a.pdf"), MergeFixtures::namedPages("A ", 2));
    const QString b = writePdf(QStringLiteral("b.pdf"), MergeFixtures::namedPages("B ", 1));
    ASSERT_TRUE(page.receiveFiles({picked(a), picked(b)}));
    // The window closes straight after the drop was accepted, while the import is still running.
    // Its results then belong to a closed tab and must be thrown away along with their working
    // copies.
    store.resetForWindowClose();
    session = LabelCSVSession();
    ASSERT_TRUE(settle([&] { return TestFiles::entries(working).isEmpty(); }));
    // Gives late results time to arrive, so that the checks below would notice a source, an error
    // or an announcement that slipped through.
    QTest::qWait(100);
    EXPECT_TRUE(store.list().inputs().isEmpty());
    EXPECT_FALSE(store.busy());
    EXPECT_FALSE(store.error());
    EXPECT_TRUE(announcements.isEmpty());

    // An export whose save panel answers after the window closed.
    ASSERT_TRUE(page.receiveFiles({picked(a), picked(b)}));
    // The same store is used again and imports normally, so closing the window did not leave it
    // unusable.
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    ASSERT_EQ(store.list().inputs().size(), 2);
    EXPECT_FALSE(TestFiles::entries(working).isEmpty());
    panels->holdSave = true;
    panels->destination = folder.filePath(QStringLiteral("out.pdf"));
    page.refresh();
    page.exportMerged();
    ASSERT_TRUE(settle([&] { return panels->saveShowing; }));
    store.resetForWindowClose();
    session = LabelCSVSession();
    // Released only after the reset, so the panel answers an export that no longer counts. Its
    // destination must not be written.
    panels->holdSave = false;
    ASSERT_TRUE(settle([&] { return TestFiles::entries(working).isEmpty(); })) << "the working copies go with the last holder";
    QTest::qWait(50);
    EXPECT_FALSE(QFileInfo::exists(*panels->destination));
    EXPECT_FALSE(store.busy());
    EXPECT_FALSE(store.error());
    EXPECT_FALSE(store.list().savedName());
}

TEST_F(MergeFlowsTest, TheStoreImportsAndExportsWithoutAPage)
{
    // No page: the store's flows work on the session getter and settings they are handed.
    store.setEnvironment(environment());
    // Reads the session each time it is called, so a flow sees the state at that moment and not a
    // copy from its start.
    const PDFMergePageState::SessionSource current = [this] { return session; };
    const QString a = writePdf(QStringLiteral("a.pdf"), MergeFixtures::namedPages("A ", 2));
    const QString b = writePdf(QStringLiteral("b.pdf"), MergeFixtures::namedPages("B ", 1));
    // The last argument says whether drops are currently taken; with false the files are turned
    // away before any work starts.
    EXPECT_FALSE(store.receiveFiles(current, {picked(a)}, false)) << "drops are not taken while the window is closed";
    ASSERT_TRUE(store.receiveFiles(current, {picked(a), picked(b)}, true));
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    ASSERT_EQ(store.list().inputs().size(), 2);
    ASSERT_TRUE(store.canExport());

    const QString destination = folder.filePath(QStringLiteral("merged.pdf"));
    panels->destination = destination;
    store.list().setMergeMode(PDFMerge::Mode::append);
    store.exportMerged(current, numberSettings);
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    EXPECT_EQ(panels->suggested, QStringLiteral("追加合并.pdf"));
    EXPECT_EQ(store.list().savedName(), QStringLiteral("merged.pdf"));
    EXPECT_EQ(announcements, (QStringList{QStringLiteral("已添加 2 份文件"), QStringLiteral("已导出 merged.pdf")}));
    // Two pages from the first file and one from the second.
    EXPECT_TRUE(TestTools::tool(QStringLiteral("pdfinfo"), {destination}).out.contains("Pages:           3"));
}
