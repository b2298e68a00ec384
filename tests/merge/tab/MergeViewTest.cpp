/*
 * Drives the PDF merge page through its widgets and the fixture's store, then checks what it
 * displays, which commands it offers and what the list holds afterwards. A test usually gets the
 * page from shownView(), edits the store directly, calls refresh() and then reads the widgets,
 * `actions` and `store` again. Work that ends later, such as an import or a renderer trim, is
 * awaited with settle() or qWaitFor() before anything is checked. The store belongs to the fixture
 * and not to the page, so a page that is destroyed and made again finds the same list.
 */
#include "MergeTabFixture.h"
#include "ui/WorkbenchTheme.h"

#include <cerrno>

#include "platform/fs/UuidText.h"
#include "preview/ui/PDFPreviewHeader.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "support/WindowPointer.h"
#include "ui/ClearFileListButton.h"
#include "ui/PDFFileSidebar.h"
#include "ui/PDFMergeNumberSettings.h"
#include "ui/PDFNumberSettingsButton.h"
#include "ui/PDFNumberingPicker.h"
#include "ui/PDFTextPlacementFields.h"
#include "ui/WorkbenchCheckbox.h"
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchHeader.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchProgress.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchSortableList.h"
#include "ui/WorkbenchTwoPane.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

using namespace MergeTabTesting;

namespace {

// Adds shortcuts for reaching the page's state through the fixture's `view`, so they apply to
// whichever page was made last.
class MergeViewTest : public MergeTabTest {
protected:
    // The single refresh brings the widgets in line with the store as it stands now. Later store
    // edits need their own refresh() before the page is read. The returned reference must not be
    // used once `view` has been reset.
    PDFMergeView& shownView()
    {
        PDFMergeView& page = makeView();
        page.show();
        page.refresh();
        return page;
    }

    // The shown page with an overlay-numbered "a.pdf" and a plain "b.pdf", one page each, exported
    // as "merged.pdf".
    PDFMergeView& shownNumberedExport()
    {
        PDFMergeView& page = shownView();
        PDFInput numbered = fileInput(QStringLiteral("a.pdf"), 1);
        // Has to be set before the append below, because the braces copy the input into the list
        // and a later change to this local would not reach it.
        numbered.numbering = PDFPageNumbering::Mode::overlay;
        append({numbered, fileInput(QStringLiteral("b.pdf"), 1)});
        // Set on the store without running an export. The refresh that follows is what brings up
        // the saved row.
        store.list().setSavedName(QStringLiteral("merged.pdf"));
        page.refresh();
        return page;
    }

    // Finds the card by the input's id. When the row has no such card it returns a marker text, so
    // a comparison fails with a readable message instead of a null access.
    QString information(const PDFInput& input)
    {
        auto* card = qobject_cast<WorkbenchFileCard*>(view->rowCard(input.id));
        return card ? card->fields().information : QStringLiteral("<no card>");
    }

    // Returns an empty string when the header holds no progress widget, which is how the tests
    // recognise an idle page.
    QString status()
    {
        auto* progress = qobject_cast<WorkbenchProgress*>(view->header()->status());
        return progress ? progress->title() : QString();
    }
};

} // namespace

// Checks the page twice, first with an empty list in its starting interleave mode and then with
// two files in append mode, so each text that depends on the list or the mode is seen before and
// after the change.
TEST_F(MergeViewTest, HeaderPanesAndDetailsFollowTheList)
{
    PDFMergeView& page = shownView();
    EXPECT_EQ(page.header()->fields().title, QStringLiteral("PDF 合并"));
    EXPECT_EQ(page.header()->fields().titleWidth, 163.0);
    EXPECT_TRUE(page.header()->fields().actionsFollowTitle);
    EXPECT_EQ(page.modePicker()->width(), 104);
    EXPECT_EQ(page.sizePicker()->width(), 104);
    EXPECT_EQ(page.modePicker()->segments(), (QStringList{QStringLiteral("交替"), QStringLiteral("追加")}));
    EXPECT_EQ(page.header()->subtitleLabel()->text(), QStringLiteral("各文件轮流取一页"));
    // The side pane stays within [290, width − 360 − 1].
    const auto& panes = static_cast<WorkbenchTwoPane*>(page.twoPane())->geometry();
    EXPECT_EQ(panes.lower, 290);
    // For a width of 1000 the upper bound is 1000 − 360 − 1 = 639, so the side pane could be
    // between 290 and 639 wide.
    EXPECT_EQ(panes.upper, panes.width - 360 - 1);
    EXPECT_EQ(page.previewDetails(), QStringLiteral("0 页")) << "no size for an empty list";
    EXPECT_EQ(page.emptyPreview()->textLabel()->text(), QStringLiteral("暂无预览"));
    EXPECT_FALSE(page.exportButton()->isEnabled());
    EXPECT_FALSE(page.clearButton()->isEnabled());
    // An unavailable command is an empty callable, so testing it as a bool tells whether it is on
    // offer.
    EXPECT_FALSE(actions.previousPage || actions.nextPage || actions.deleteSelection);

    append({fileInput(QStringLiteral("a.pdf"), 2, a4), fileInput(QStringLiteral("b.pdf"), 3, a3Landscape)});
    store.list().setMergeMode(PDFMerge::Mode::append);
    page.refresh();
    EXPECT_EQ(page.header()->subtitleLabel()->text(), QStringLiteral("按列表顺序逐份合并"));
    // The count is the sum over both files, 2 + 3 = 5. The size is that of b.pdf, the input
    // appended last, and not that of the A4 file at the top of the list.
    EXPECT_EQ(page.previewDetails(), QStringLiteral("5 页  ·  420 × 297 mm"));
    EXPECT_TRUE(page.exportButton()->isEnabled());
}

// Takes the store through four states in turn: exporting, exporting while importing, importing
// alone, and idle. Each state change is followed by a refresh, because the controls and the status
// are read from the page.
TEST_F(MergeViewTest, BusyStatesDisableTheirControlsAndTheExportStatusWins)
{
    PDFMergeView& page = shownView();
    const PDFInput a = fileInput(QStringLiteral("a.pdf"), 3);
    append({a, fileInput(QStringLiteral("b.pdf"), 1)});
    store.setExporting(true);
    page.refresh();
    auto* picker = qobject_cast<PDFNumberingPicker*>(qobject_cast<WorkbenchFileCard*>(page.rowCard(a.id))->footer());
    ASSERT_TRUE(picker);
    for (QWidget* control : std::initializer_list<QWidget*>{page.modePicker(), page.addButton(), page.sourceMenuButton(),
                                                            page.exportButton(), page.clearButton(), page.uniformToggle(),
                                                            page.numberSettingsButton()})
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    // The numbering picker sits inside a file card and not on the page itself, so it is checked
    // apart from the controls in the loop.
    EXPECT_FALSE(picker->segments()->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("正在导出 PDF"));
    // Both flags are now set, which forces the page to choose one status text.
    store.setImporting(true);
    page.refresh();
    EXPECT_EQ(status(), QStringLiteral("正在导出 PDF")) << "the export status wins";
    // Once progress is known, the general export title gives way to the count, here 3 of 10 pages.
    store.setExportProgress(PDFMergePageState::ExportProgress{3, 10});
    page.refresh();
    EXPECT_EQ(status(), QStringLiteral("正在导出 3 / 10 页"));

    // Ending the export while the import still runs shows what importing blocks by itself: adding
    // and exporting, but not the choice of merge mode.
    store.setExporting(false);
    page.refresh();
    EXPECT_TRUE(page.modePicker()->isEnabled()) << "importing leaves the merge order free";
    EXPECT_FALSE(page.addButton()->isEnabled());
    EXPECT_FALSE(page.exportButton()->isEnabled());
    EXPECT_EQ(status(), QStringLiteral("正在导入 PDF"));
    // The drop rejection also follows the busy state. While an import runs it names that reason,
    // and after it ends it goes back to the rule about file types.
    EXPECT_EQ(page.dropOptions().rejection(), QStringLiteral("当前正忙，请等待当前操作完成"));
    store.setImporting(false);
    page.refresh();
    EXPECT_EQ(status(), QString());
    EXPECT_EQ(page.dropOptions().rejection(), QStringLiteral("仅支持 PDF 文件"));
    EXPECT_EQ(page.dropOptions().prompt, QStringLiteral("拖入 PDF 文件"));
}

// The warning needs both conditions, so each is taken away in turn. Interleaving 3 and 5 pages
// leaves two pages of b.pdf after the third round, which is the case the warning describes.
TEST_F(MergeViewTest, TheUnequalWarningShowsOnlyWhenInterleavingUnequalCounts)
{
    PDFMergeView& page = shownView();
    append({fileInput(QStringLiteral("a.pdf"), 3), fileInput(QStringLiteral("b.pdf"), 5)});
    page.refresh();
    EXPECT_TRUE(page.unequalWarning()->isVisible());
    // The warning's text, in the warning colour.
    QLabel* text = nullptr;
    // Labels without text are passed over, and if several have text the last one found is kept.
    for (QLabel* label : page.unequalWarning()->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            text = label;
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("各文件页数不同，用完一份后会继续合并剩余文件。"));
    EXPECT_EQ(text->palette().color(QPalette::WindowText), WorkbenchTheme::warningAmber(page.palette()));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    store.list().setMergeMode(PDFMerge::Mode::append);
    page.refresh();
    EXPECT_FALSE(page.unequalWarning()->isVisible());
    // The mode goes back to interleave here, so the equal counts of 2 and 2 are the only reason
    // left for the warning to stay hidden.
    store.list().clear();
    store.list().setMergeMode(PDFMerge::Mode::interleave);
    append({fileInput(QStringLiteral("c.pdf"), 2), fileInput(QStringLiteral("d.pdf"), 2)});
    page.refresh();
    EXPECT_FALSE(page.unequalWarning()->isVisible());
}

// A merge needs two inputs: one alone, a file or a many-page label batch, leaves "导出 PDF" and the
// menu's export off, and a click on the button opens no save panel; a second input turns both on and
// removing it turns them off again.
TEST_F(MergeViewTest, ExactlyOneInputKeepsTheExportDisabled)
{
    // The same steps run for both kinds of input. The batch stands for eight labels, which shows
    // that the rule counts inputs and not pages.
    PDFMergeView& page = shownView();
    const PDFInput file = fileInput(QStringLiteral("a.pdf"), 3);
    const PDFInput batch = labelBatch(QStringLiteral("labels"), 8, link(QUuid::createUuid()));
    // Gives the fixture's save panel an answer in advance. If a click did start an export, the
    // file would appear here and the last check would find it.
    panels->destination = folder.filePath(QStringLiteral("merged.pdf"));
    for (const PDFInput& alone : {file, batch}) {
        SCOPED_TRACE(alone.name.toStdString());
        // Empties the list left by the previous round, so the input under test really is alone.
        store.list().clear();
        append({alone});
        page.refresh();
        ASSERT_EQ(page.exportButton()->text(), QStringLiteral("导出 PDF"));
        EXPECT_FALSE(page.exportButton()->isEnabled());
        EXPECT_FALSE(actions.exportFiles);
        WindowPointer::click(page.exportButton());
        // Lets the event loop run for a moment, so that anything the click had queued would have
        // happened before the checks that nothing did.
        QTest::qWait(50);
        EXPECT_EQ(panels->saves, 0);
        EXPECT_FALSE(store.busy());

        const PDFInput second = fileInput(QStringLiteral("b.pdf"), 1);
        append({second});
        page.refresh();
        EXPECT_TRUE(page.exportButton()->isEnabled());
        EXPECT_TRUE(actions.exportFiles);
        // Removes only the second input, which brings the list back to exactly one and must switch
        // off both the button and the menu command.
        store.list().remove(second.id);
        page.refresh();
        EXPECT_FALSE(page.exportButton()->isEnabled());
        EXPECT_FALSE(actions.exportFiles);
    }
    EXPECT_FALSE(QFile::exists(*panels->destination));
}

// The batch is made from one link of a template and that link is then changed underneath it. The
// export must stay blocked until the outdated batch leaves the list.
TEST_F(MergeViewTest, AnInvalidatedBatchWarnsAndBlocksTheExportUntilRemoved)
{
    PDFMergeView& page = shownView();
    const QUuid templateID = QUuid::createUuid();
    const PDFInput file = fileInput(QStringLiteral("a.pdf"), 1);
    const PDFInput batch = labelBatch(QStringLiteral("labels"), 2, link(templateID));
    append({file, batch});
    page.refresh();
    EXPECT_TRUE(page.canExport());
    // Links the same template again with the code AZ:2, after the batch was already made from the
    // earlier link. This is what makes the batch invalid.
    link(templateID, {QStringLiteral("AZ:2")});
    page.sessionChanged();
    page.refresh();
    EXPECT_FALSE(page.canExport());
    EXPECT_FALSE(actions.exportFiles);
    EXPECT_EQ(information(batch), QStringLiteral("CSV 已失效，请移除此项并重新添加"));
    EXPECT_TRUE(qobject_cast<WorkbenchFileCard*>(page.rowCard(batch.id))->fields().warning);
    // The warning belongs to the batch's card alone, and the ordinary file keeps its own
    // information line.
    EXPECT_EQ(information(file), file.fileInformation());
    store.list().remove(batch.id);
    // With the batch gone only a.pdf is left, and a single input cannot be exported. The second
    // file rules out that other reason for a blocked export.
    append({fileInput(QStringLiteral("b.pdf"), 1)});
    page.refresh();
    EXPECT_TRUE(page.canExport());
}

TEST_F(MergeViewTest, CommandsAndMovesKeepToTheList)
{
    PDFMergeView& page = shownView();
    const PDFInput a = fileInput(QStringLiteral("a.pdf"), 1);
    const PDFInput b = fileInput(QStringLiteral("b.pdf"), 1);
    append({a, b});
    page.refresh();
    // Rows are named by the text form of their ids. Text that is no id, or a well-formed id that
    // is not in the list, makes moveFile() return false and leaves the order alone.
    EXPECT_FALSE(page.moveFile(QStringLiteral("not-a-uuid"), UuidText::write(a.id)));
    EXPECT_FALSE(page.moveFile(UuidText::write(b.id), UuidText::write(QUuid::createUuid())));
    EXPECT_EQ(store.list().inputs()[0].id, a.id) << "nothing changed";
    // Moving b.pdf onto a.pdf puts it in front, so the order becomes b, a.
    EXPECT_TRUE(page.moveFile(UuidText::write(b.id), UuidText::write(a.id)));
    EXPECT_EQ(store.list().inputs()[0].id, b.id);

    store.list().setPageIndex(0);
    page.refresh();
    EXPECT_FALSE(actions.previousPage);
    // An assertion and not an expectation, because the next line calls the action.
    ASSERT_TRUE(actions.nextPage);
    actions.nextPage();
    page.refresh();
    // The two files have one page each, so the valid indexes are 0 and 1. At 1 there is no next
    // page and the previous one becomes available.
    EXPECT_EQ(store.list().pageIndex(), 1);
    EXPECT_FALSE(actions.nextPage) << "the last page of 2";
    EXPECT_TRUE(actions.previousPage);
    ASSERT_TRUE(actions.deleteSelection);
}

// Number settings reach the page in two ways: as a draft, which affects the preview only, and as
// the fixture's committed `numberSettings`, whose change makes the saved export out of date.
TEST_F(MergeViewTest, NumberSettingsChangesForgetTheExportButLiveValuesOnlyRedraw)
{
    PDFMergeView& page = shownNumberedExport();
    EXPECT_TRUE(page.savedRow()->isVisible());
    EXPECT_EQ(page.savedLine()->text(), QStringLiteral("已导出 merged.pdf"));
    // Page 0 comes from a.pdf, the input with overlay numbering, so it has a number mark whose
    // height can be measured.
    const double before = page.thumbnails()->decoration(0)->layout.mark->bounds.height();

    PDFPageNumbering::Settings live = numberSettings;
    live.fontPoints = 30;
    page.setDraftNumberSettings(live);
    page.refresh();
    // The margin of 5 asks for a clear growth of the mark, which a rounding difference could not
    // produce.
    EXPECT_GT(page.thumbnails()->decoration(0)->layout.mark->bounds.height(), before + 5) << "the preview follows the dialog";
    EXPECT_EQ(store.list().savedName(), QStringLiteral("merged.pdf"));
    // Drops the draft before the committed settings change, so the loss of the saved name below
    // can only come from those.
    page.setDraftNumberSettings(std::nullopt);

    numberSettings.bottomMillimeters = 9;
    page.refresh();
    EXPECT_FALSE(store.list().savedName());
    EXPECT_FALSE(page.savedRow()->isVisible());
}

// Follows the renderer's epoch for this tab through 0, 1, 2 and 3. Each emptying of the list adds
// one, whether it comes from remove(), from the clear button or from a direct store call.
TEST_F(MergeViewTest, EmptyingTheListTrimsOnceEachTimeAndErrorsComeBack)
{
    PDFMergeView& page = shownView();
    // What the renderer did for the merge tab: each trim raises the tab's epoch once.
    const auto trimmed = [&](std::uint64_t times) {
        // Polls for up to five seconds, since the trim does not have to be finished when refresh()
        // returns. It compares for equality, so one trim too many would push the epoch past the
        // expected number.
        return QTest::qWaitFor([&] { return renderer->cache().epoch(WorkbenchTab::merge) == times; }, 5000);
    };
    EXPECT_TRUE(trimmed(0)) << "no trim when the page first shows";
    const PDFInput a = fileInput(QStringLiteral("a.pdf"), 1);
    append({a});
    page.refresh();
    store.list().remove(a.id);
    page.refresh();
    // A second refresh of a list that is still empty must not trim again.
    page.refresh();
    EXPECT_TRUE(trimmed(1));
    append({fileInput(QStringLiteral("b.pdf"), 1)});
    page.refresh();
    WindowPointer::click(page.clearButton());
    page.refresh();
    EXPECT_TRUE(trimmed(2));
    EXPECT_EQ(renderer->cache().epoch(WorkbenchTab::watermark), 0u) << "only the tab's own thumbnails";

    // Emptied and filled again within one turn of the loop, before any redraw: still trimmed.
    append({fileInput(QStringLiteral("b.pdf"), 1)});
    // Lets the page see a filled list first, so the clear() that follows counts as a new emptying.
    page.refresh();
    store.list().clear();
    append({fileInput(QStringLiteral("c.pdf"), 1)});
    // There is no refresh() before this wait. The wait runs the event loop, and the page has to
    // notice the change from there, although the list is no longer empty by then.
    EXPECT_TRUE(trimmed(3));

    store.setError(QStringLiteral("第一"));
    page.refresh();
    ASSERT_TRUE(page.errorAlert());
    EXPECT_EQ(page.errorAlert()->windowTitle(), QStringLiteral("操作未完成"));
    EXPECT_EQ(page.errorAlert()->informativeText(), QStringLiteral("第一"));
    // Closing the alert has to empty the store's error as well, which leaves the way open for the
    // next message to raise an alert of its own.
    page.errorAlert()->done(QDialog::Rejected);
    EXPECT_FALSE(store.error()) << "dismissing clears the message";
    store.setError(QStringLiteral("第二"));
    page.refresh();
    ASSERT_TRUE(page.errorAlert());
    EXPECT_EQ(page.errorAlert()->informativeText(), QStringLiteral("第二"));
    page.errorAlert()->done(QDialog::Rejected);
}

// Puts HTML tags into a file name and an error message. A Qt label that detects its format would
// render them, so the widgets have to be set to plain text or return the name unchanged.
TEST_F(MergeViewTest, NamesWithMarkupShowLiterally)
{
    PDFMergeView& page = shownView();
    const PDFInput marked = fileInput(QStringLiteral("<b>粗<i>.pdf"), 1);
    append({marked});
    store.setError(QStringLiteral("无法读取“<i>x</i>.pdf”。"));
    page.refresh();
    auto* card = qobject_cast<WorkbenchFileCard*>(page.rowCard(marked.id));
    ASSERT_TRUE(card);
    EXPECT_EQ(static_cast<WorkbenchElidedLabel*>(card->nameLabel())->text(), QStringLiteral("<b>粗<i>.pdf"));
    ASSERT_TRUE(page.errorAlert());
    EXPECT_EQ(page.errorAlert()->textFormat(), Qt::PlainText);
    // QMessageBox has no accessor for this label, so it is found by the object name Qt gives it.
    // Its format is checked separately because the text with the tags is shown here and not in the
    // main label.
    auto* informative = page.errorAlert()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    page.errorAlert()->done(QDialog::Rejected);
}

TEST_F(MergeViewTest, ARowClickSelectsAndADragReordersThroughTheWindow)
{
    PDFMergeView& page = shownView();
    const PDFInput a = fileInput(QStringLiteral("a.pdf"), 2);
    const PDFInput b = fileInput(QStringLiteral("b.pdf"), 2);
    append({a, b});
    page.refresh();
    // Pointer input is sent through the window, so the window has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.windowHandle()));
    QWidget* second = page.rowCard(b.id);
    ASSERT_TRUE(second);
    WindowPointer::click(second, QPoint(20, 10));
    ASSERT_TRUE(settle([&] { return store.list().selection() == b.id; }));
    // Interleaving two files of two pages gives a1, b1, a2, b2, so the first page of b.pdf has
    // index 1. In append mode it would be 2.
    EXPECT_EQ(store.list().pageIndex(), 1) << "the preview jumps to the source's first page";

    page.refresh();
    // Both cards are looked up again after the refresh instead of reusing the pointer from before
    // it.
    QWidget* first = page.rowCard(a.id);
    QWidget* moving = page.rowCard(b.id);
    const QPoint start(20, 10);
    // The drag takes positions relative to the card being moved. The target, a point 2 pixels
    // below the top of a.pdf's card, is therefore mapped to the window and from there into the
    // moving card's coordinates.
    const QPoint end = moving->mapFrom(moving->window(), first->mapTo(first->window(), QPoint(20, 2)));
    WindowPointer::drag(moving, start, end, 12);
    ASSERT_TRUE(settle([&] { return store.list().inputs()[0].id == b.id; }));
    page.refresh();
    EXPECT_EQ(page.thumbnails()->page(0)->source, QStringLiteral("b.pdf")) << "the preview follows the new order";
}

// Offers the same file twice, first with the window closed and then with it open, so the window
// state alone decides whether the drop is taken.
TEST_F(MergeViewTest, AClosedWindowHidesThePreviewAndRefusesDrops)
{
    PDFMergeView& page = shownView();
    append({fileInput(QStringLiteral("a.pdf"), 1), fileInput(QStringLiteral("b.pdf"), 1)});
    windowOpen = false;
    page.refresh();
    // isVisibleTo() asks whether the preview is hidden within the page, whatever the state of the
    // window around it.
    EXPECT_FALSE(page.thumbnails()->isVisibleTo(&page));
    const QString path = writePdf(QStringLiteral("c.pdf"), MergeFixtures::namedPages("C ", 1));
    EXPECT_FALSE(page.receiveFiles({FileDrop::Result::success(PickedFile(path))}));
    EXPECT_FALSE(store.busy());
    windowOpen = true;
    page.refresh();
    EXPECT_TRUE(page.thumbnails()->isVisibleTo(&page));
    EXPECT_TRUE(page.receiveFiles({FileDrop::Result::success(PickedFile(path))})) << "any drop starts an import";
    // A return of true only means that the import has started. The list holds 2 + 1 = 3 inputs
    // once the store is no longer busy.
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    EXPECT_EQ(store.list().inputs().size(), 3);
}

// Follows a failure from the library to the user: the sheet opens, its loading fails, the message
// lands in the store, and the next refresh raises it as an alert.
TEST_F(MergeViewTest, ALabelPickerThatCannotReadTheLibraryEndsInTheAlert)
{
    const QString file = writePdf(QStringLiteral("plain-file"), "x");
    // The library's folder would lie inside a plain file, so it cannot be created.
    TemplateLibrary blocked(QDir(file).filePath(QStringLiteral("library")));
    PDFMergePageState::Environment env = environment();
    env.library = &blocked;
    PDFMergeView& page = makeView(env);
    page.show();
    page.refresh();
    page.showLabelPicker();
    ASSERT_TRUE(page.labelPicker());
    ASSERT_TRUE(settle([&] { return store.error().has_value(); }));
    // The library's own message: creating a folder under a plain file fails with ENOTDIR.
    EXPECT_EQ(*store.error(), QStringLiteral("系统错误（errno %1）。").arg(ENOTDIR));
    page.refresh();
    ASSERT_TRUE(page.errorAlert());
    EXPECT_EQ(page.errorAlert()->informativeText(), *store.error());
    page.errorAlert()->done(QDialog::Rejected);
    // The picker may go away later than the alert, so its end is awaited.
    ASSERT_TRUE(settle([&] { return !page.labelPicker(); })) << "the sheet went away";
}

// Covers the same draft path as setDraftNumberSettings(), but with real typing in the dialog and
// with closing the dialog as the way the draft ends.
TEST_F(MergeViewTest, TheOpenPageNumberDialogDrivesThePreviewUntilItCloses)
{
    PDFMergeView& page = shownNumberedExport();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.windowHandle()));
    const double before = page.thumbnails()->decoration(0)->layout.mark->bounds.height();

    WindowPointer::click(page.numberSettingsButton());
    ASSERT_TRUE(settle([&] { return page.numberSettingsButton()->dialog() != nullptr; }));
    QLineEdit* size = page.numberSettingsButton()->dialog()->fields()->fontSizeField();
    // Selects the old value so that the typed digits replace it instead of being added to it.
    size->selectAll();
    QTest::keyClicks(size, QStringLiteral("30"));
    // The draft can pass through 3 after the first key, so the wait is for the full value of 30.
    // The optional is tested first because there may be no draft yet.
    ASSERT_TRUE(settle([&] { return page.draftNumberSettings() && page.draftNumberSettings()->fontPoints == 30; }));
    page.refresh();
    EXPECT_GT(page.thumbnails()->decoration(0)->layout.mark->bounds.height(), before + 5);
    EXPECT_EQ(store.list().savedName(), QStringLiteral("merged.pdf")) << "live values keep the export line";

    page.numberSettingsButton()->setShowing(false);
    ASSERT_TRUE(settle([&] { return !page.draftNumberSettings(); }));
    page.refresh();
    // With the draft gone, the committed settings apply again and the mark returns to its first
    // height.
    EXPECT_NEAR(page.thumbnails()->decoration(0)->layout.mark->bounds.height(), before, 0.01);
}

// Destroys the page while its import is under way. The result must still reach the store, and a
// page made later must show it.
TEST_F(MergeViewTest, AnImportGoesOnWhenThePageIsRebuilt)
{
    PDFMergeView& page = shownView();
    const QString path = writePdf(QStringLiteral("a.pdf"), MergeFixtures::namedPages("A ", 2));
    ASSERT_TRUE(page.receiveFiles({FileDrop::Result::success(PickedFile(path))}));
    view.reset(); // another tab is shown
    ASSERT_TRUE(settle([&] { return !store.busy(); }));
    EXPECT_EQ(store.list().inputs().size(), 1);
    // Exactly one announcement is expected, so the import is neither silent nor reported twice.
    EXPECT_EQ(announcements, QStringList{QStringLiteral("已添加 1 份文件")});
    PDFMergeView& again = shownView();
    EXPECT_EQ(again.previewDetails(), QStringLiteral("2 页  ·  210 × 297 mm"));
}
