// The label tab page offscreen over a real store on a temporary library: the preview pane's texts
// by state, the published commands, drops, the workbook change, the dialogs and the template list.
#include "LabelTabFixture.h"

#include "labels/tab/LabelPagePreview.h"
#include "labels/tab/VeltraneView.h"
#include "platform/fs/UuidText.h"
#include "preview/ui/PDFPreviewHeader.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "preview/ui/PDFPreviewPager.h"
#include "ui/PDFFileSidebar.h"
#include "ui/PDFNumberingPicker.h"
#include "labels/tab/LabelStatusLine.h"
#include "labels/engine/LabelArtworkError.h"
#include "ui/ClearFileListButton.h"
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchListHeader.h"
#include "ui/WorkbenchPaneDivider.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTwoPane.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QToolTip>

#include "support/WindowPointer.h"

using namespace LabelTabTesting;

namespace {

void saveShot(const QImage& image, const QString& name)
{
    // Pictures are written only when the variable names a folder, so an ordinary run leaves no
    // files.
    const QString dir = qEnvironmentVariable("QUILLMARK_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Visible labels narrower than their text (clipped Chinese text).
std::vector<std::string> clippedLabels(QWidget* root)
{
    // A label is too narrow when its laid-out width is below its size hint. Wrapping labels are
    // left out because they may be narrower by design. The texts are returned so that a failing
    // test prints which labels are cut.
    std::vector<std::string> faults;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root) && !label->wordWrap() && !label->text().isEmpty()
            && label->width() < label->sizeHint().width())
            faults.push_back("clipped: " + label->text().toStdString());
    return faults;
}

} // namespace

// Puts the real page over the store of the base fixture and plays the part of the window around
// it. What the page hands to its window, namely commands, drop options and announcements, lands in
// the fields below, where tests read it or call it. The helpers keep one order: templates, then
// store, then view.
class VeltraneViewTest : public StoreTest {
protected:
    void makeView()
    {
        // The callbacks write into the fixture, so published and drops hold what the page sent
        // last, while announcements collects them all.
        WorkbenchPageContext context;
        context.publishActions = [this](WorkbenchActions actions) { published = std::move(actions); };
        context.installFileDrop = [this](QWidget*, WorkbenchFileDropOptions options) { drops = std::move(options); };
        context.announce = [this](const QString& message) { announcements << message; };
        context.isWindowOpen = [this] { return windowOpen; };
        // The session is passed as a binding to the fixture's own object. A test that changes it
        // directly has to call sessionChanged() so that the page looks again.
        view = std::make_unique<VeltraneView>(*store, WorkbenchBinding<LabelCSVSession>::to(session), windowSettings,
                                              context);
        view->resize(1200, 760);
        view->show();
        pump();
    }

    // Lets the view's coalesced redraw and the store's posted work run.
    void pump()
    {
        // Several rounds, because handling one event can post the next one. The final refresh()
        // brings the page up to date at once. The view may be absent, since teardown pumps too.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
        if (view)
            view->refresh();
    }

    bool settleAll()
    {
        // The store's answer is taken before the extra rounds, so it tells whether the store
        // became idle in time.
        const bool idle = settle();
        pump();
        return idle;
    }

    // A library of `names`, read by a store with a page on screen.
    std::vector<TemplateRecord> start(const QStringList& names, const QByteArray& bytes = labelTemplate())
    {
        // The templates are imported before the store exists, and the view's arrival starts the
        // first list read. The result is in import order, which differs from the list: without an
        // order file the newest template comes first.
        std::vector<TemplateRecord> made;
        for (const QString& name : names)
            made.push_back(importDirect(name + QStringLiteral(".pdf"), bytes));
        makeStore();
        makeView();
        EXPECT_TRUE(settleAll());
        return made;
    }

    void select(const TemplateRecord& record)
    {
        // Selecting starts an artwork read. It may end with artwork or with an error, and either
        // one ends the wait, so this also serves templates that cannot be read. The wait's result
        // is not checked here.
        store->setSelection(record.id);
        pump();
        EXPECT_TRUE(settleAll());
        QTest::qWaitFor([this] { return store->currentArtwork().has_value() || store->artworkError(); }, 30000);
        settleAll();
    }

    void tearDownView()
    {
        // Removes the page as a tab switch does. The store lives on with its list, its selection
        // and its finished first read.
        view.reset();
        pump();
    }

    void TearDown() override
    {
        // The view is built over the store, so it is taken down before the base fixture cleans up.
        view.reset();
        StoreTest::TearDown();
    }

    // A size of its own, so a rule that starts from the window's settings can be recognised by it.
    PDFPageNumbering::Settings windowSettings{.fontPoints = 11};
    bool windowOpen = true;
    std::unique_ptr<VeltraneView> view;
    WorkbenchActions published;
    WorkbenchFileDropOptions drops;
    QStringList announcements;
};

TEST_F(VeltraneViewTest, PaneTextsFollowTheState)
{
    const auto made = start({QStringLiteral("a"), QStringLiteral("two"), QStringLiteral("fit")});
    // The second template has two symbols, the third a fit page rule.
    const TemplateRecord twoSymbols = importDirect(QStringLiteral("double.pdf"), LabelFixtures::placeholderTemplate(2));
    store->reload();
    settleAll();
    store->savePageRule(made[2].id, PDFPageNumbering::Settings{},
                        [](PDFPageNumbering::Style& style) { style.mode = PDFPageNumbering::Mode::fit; });
    settleAll();

    // The cases run in sequence on one page and build on each other. Picking the source view, for
    // example, needs the codes linked by the case before it.
    struct Case {
        const char* state;
        std::function<void()> setUp;
        QString detailsStart;
        std::optional<QString> status; // absent: no status line
        QString content;               // "message:<text>", "page", "progress"
        int pagerCount;                // -1: no pager
        bool pickerEnabled;
        QString pickerShows;
    };
    const std::vector<Case> cases = {
        {"nothing selected", [&] { store->setSelection(std::nullopt); }, QStringLiteral("模板第 1 页"), std::nullopt,
         QStringLiteral("message:选择模板查看第 1 页"), -1, false, QStringLiteral("源 PDF")},
        {"placeholder found", [&] { select(made[0]); }, QStringLiteral("模板第 1 页  ·  100 × 120 mm"),
         QStringLiteral("已定位 Data Matrix"), QStringLiteral("page"), 1, false, QStringLiteral("源 PDF")},
        {"two symbols", [&] { select(twoSymbols); }, QStringLiteral("模板第 1 页  ·  210 × 297 mm"),
         QStringLiteral("识别到 2 个 Data Matrix，无法唯一定位"), QStringLiteral("page"), 1, false,
         QStringLiteral("源 PDF")},
        {"blocked template with codes linked elsewhere", [&] {
             // The codes are written straight into the session, without an upload. Even with three
             // codes linked, a template whose symbol is ambiguous must keep one page and a
             // disabled picker.
             LabelCSVSession::Association linked;
             linked.codes = codes(3);
             session.update(twoSymbols.id, linked);
             view->sessionChanged();
         }, QStringLiteral("模板第 1 页  ·  210 × 297 mm"),
         QStringLiteral("识别到 2 个 Data Matrix，无法唯一定位"), QStringLiteral("page"), 1, false,
         QStringLiteral("源 PDF")},
        {"fit rule, no CSV", [&] { select(made[2]); },
         QStringLiteral("模板第 1 页  ·  页码预览  ·  100 × 120 mm  ·  模板修改 "), QStringLiteral("已定位 Data Matrix"),
         QStringLiteral("page"), 1, false, QStringLiteral("源 PDF")},
        {"three codes", [&] {
             select(made[0]);
             // The first code ends in spaces, and the status line is expected without them.
             upload(made[0], {QStringLiteral("AZ: First  "), QStringLiteral("AZ:2"), QStringLiteral("AZ:3")});
             pump();
         }, QStringLiteral("3 条标签数据  ·  "), QStringLiteral("AZ: First"), QStringLiteral("page"), 3, true,
         QStringLiteral("导出效果")},
        {"source picked", [&] { view->modePicker()->segment(0)->click(); }, QStringLiteral("模板第 1 页  ·  100 × 120 mm"),
         QStringLiteral("已定位 Data Matrix"), QStringLiteral("page"), 1, true, QStringLiteral("源 PDF")},
    };
    for (const Case& c : cases) {
        c.setUp();
        settleAll();
        pump();
        // Wait for the modification text where the case expects it.
        if (c.detailsStart.endsWith(QStringLiteral("模板修改 ")))
            QTest::qWaitFor([&] { pump(); return view->previewDetails().contains(QStringLiteral("模板修改 ")); }, 10000);
        SCOPED_TRACE(c.state);
        // Only the beginning is compared, because some of these texts end in a time that differs
        // between runs.
        EXPECT_TRUE(view->previewDetails().startsWith(c.detailsStart)) << view->previewDetails().toStdString();
        EXPECT_EQ(view->previewHeader()->detailLabel()->text().startsWith(c.detailsStart), true);
        EXPECT_EQ(view->previewStatusLine(), c.status);
        EXPECT_EQ(view->statusLabel()->isVisibleTo(view.get()), c.status.has_value());
        if (c.status) {
            // The label may shorten what it paints, so its full text is compared. The tooltip must
            // carry the same text for the reader of a shortened line.
            EXPECT_EQ(view->statusLabel()->fullText(), *c.status);
            EXPECT_EQ(view->statusLabel()->toolTip(), *c.status);
            EXPECT_TRUE(view->statusLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
        // The first 8 characters are the marker "message:" and the rest is the text expected on
        // screen.
        if (c.content.startsWith(QStringLiteral("message:"))) {
            EXPECT_TRUE(view->contentMessage()->isVisibleTo(view.get()));
            EXPECT_EQ(view->contentMessage()->textLabel()->text(), c.content.mid(8));
        } else if (c.content == QStringLiteral("page")) {
            ASSERT_TRUE(view->pagePreview());
            EXPECT_TRUE(view->pagePreview()->isVisibleTo(view.get()));
        }
        EXPECT_EQ(view->pager()->isVisibleTo(view.get()), c.pagerCount >= 0);
        // A single page still shows the pager as "/ 1", but disabled, since there is nowhere to
        // turn.
        if (c.pagerCount >= 0) {
            EXPECT_EQ(view->pager()->count(), c.pagerCount);
            EXPECT_EQ(view->pager()->countLabel()->text(), QStringLiteral("/ %1").arg(c.pagerCount));
            EXPECT_EQ(view->pager()->isEnabled(), c.pagerCount > 1);
        }
        EXPECT_EQ(view->modePicker()->isEnabled(), c.pickerEnabled);
        // The shown segment is looked up by index. With nothing selected the lookup gives an empty
        // text, which fails the comparison and does not crash.
        const int shown = view->modePicker()->selectedIndex();
        EXPECT_EQ(view->modePicker()->segments().value(shown), c.pickerShows);
        // Among the cases above, this holds for the source view of a template with codes. The page
        // must then be the plain template: no code put in its place and no page number.
        if (c.content == QStringLiteral("page") && c.pickerShows == QStringLiteral("源 PDF") && c.pickerEnabled) {
            const auto composition = view->pagePreview()->composition();
            ASSERT_TRUE(composition);
            EXPECT_FALSE(composition->replacement) << "the bare template";
            EXPECT_FALSE(composition->layout.mark) << "no number while a CSV is linked";
        }
    }
}

TEST_F(VeltraneViewTest, PaneTextsWhileReadingAfterAFailedReadAndWithoutAUsableSymbol)
{
    // Scripted artwork reads, one behaviour per template: held until released, failing, or a scan
    // that finds no symbol or cannot tell.
    const TemplateRecord reading = importDirect(QStringLiteral("reading.pdf"));
    const TemplateRecord failing = importDirect(QStringLiteral("failing.pdf"));
    const TemplateRecord none = importDirect(QStringLiteral("none.pdf"));
    const TemplateRecord unknown = importDirect(QStringLiteral("unknown.pdf"));
    bool released = false;
    VeltraneStore::Environment env = environment();
    // The library folder is named by the template's id, so the path tells which behaviour is
    // wanted. Waiting one turn first makes every read asynchronous. The held one goes on waiting
    // turn by turn until the test releases it or the store asks it to stop, so it cannot hang the
    // teardown.
    env.loadArtwork = [&](QString path, std::stop_token token) -> QCoro::Task<LabelArtwork> {
        co_await MainThreadAsync::nextTurn();
        while (path.contains(reading.idText()) && !released && !token.stop_requested())
            co_await MainThreadAsync::nextTurn();
        if (path.contains(failing.idText()))
            throw LabelArtworkError::invalidPDF();
        QImage image(40, 48, QImage::Format_RGB32);
        image.fill(Qt::white);
        const auto detection = path.contains(none.idText())      ? LabelArtwork::Detection::missing()
                               : path.contains(unknown.idText()) ? LabelArtwork::Detection::unavailable()
                                                                 : LabelArtwork::Detection::found(placeholder);
        co_return LabelArtwork{std::nullopt, image, detection, labelSize};
    };
    makeStore(env);
    makeView();
    pump();

    // Reading: a progress indicator, no status line, no pager.
    store->setSelection(reading.id);
    pump();
    // The reading state is stable here because the read is held, so its texts can be checked
    // without racing it.
    EXPECT_TRUE(view->previewDetails().startsWith(QStringLiteral("模板第 1 页")));
    EXPECT_FALSE(view->previewDetails().contains(QStringLiteral(" mm"))) << "no page size without artwork";
    EXPECT_EQ(view->previewStatusLine(), std::nullopt);
    EXPECT_TRUE(view->contentProgress()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->statusLabel()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->pager()->isVisibleTo(view.get()));
    // From here on the held read can finish. The next selection then waits for its own result
    // only.
    released = true;

    // A failed read: its error with the warning symbol, no status line, no pager.
    select(failing);
    ASSERT_TRUE(store->artworkError());
    EXPECT_TRUE(view->previewDetails().startsWith(QStringLiteral("模板第 1 页")));
    EXPECT_FALSE(view->previewDetails().contains(QStringLiteral(" mm"))) << "no page size without artwork";
    EXPECT_TRUE(view->contentMessage()->isVisibleTo(view.get()));
    EXPECT_EQ(view->contentMessage()->textLabel()->text(), *store->artworkError());
    EXPECT_FALSE(view->statusLabel()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->pager()->isVisibleTo(view.get()));

    // No symbol, or a scan that cannot tell: the page with the detection status, 1 of 1, and the row's
    // state line in red.
    const struct {
        // Refers to the records above, so the table must not outlive them.
        const TemplateRecord& record;
        QString status;
    } found[] = {{none, QStringLiteral("未识别到 Data Matrix")}, {unknown, QStringLiteral("无法识别 Data Matrix")}};
    for (const auto& c : found) {
        SCOPED_TRACE(c.status.toStdString());
        select(c.record);
        EXPECT_TRUE(view->previewDetails().startsWith(QStringLiteral("模板第 1 页  ·  100 × 120 mm")))
            << view->previewDetails().toStdString();
        EXPECT_EQ(view->previewStatusLine(), c.status);
        ASSERT_TRUE(view->pagePreview());
        EXPECT_TRUE(view->pagePreview()->isVisibleTo(view.get()));
        EXPECT_TRUE(view->pager()->isVisibleTo(view.get()));
        EXPECT_EQ(view->pager()->count(), 1);
        EXPECT_FALSE(view->modePicker()->isEnabled());
        // The same detection result has to reach the row in the list, not only the preview beside
        // it. The card is looked up by the template's id.
        auto* card = qobject_cast<WorkbenchFileCard*>(view->rowCard(c.record.id));
        ASSERT_TRUE(card);
        EXPECT_EQ(card->fields().information, c.status);
        EXPECT_TRUE(card->fields().warning);
        auto* line = qobject_cast<WorkbenchElidedLabel*>(card->informationLabel());
        ASSERT_TRUE(line);
        EXPECT_EQ(line->color(), WorkbenchTheme::unavailableRed(line->palette())) << "the blocked row's line is red";
    }
}

TEST_F(VeltraneViewTest, AStaleOrFailedPageShowsTheDetectionStatusAndNumberOne)
{
    const auto made = start({QStringLiteral("a")});
    // A page-number rule, so that the number drawn on the page can be seen.
    store->savePageRule(made[0].id, PDFPageNumbering::Settings{},
                        [](PDFPageNumbering::Style& style) { style.mode = PDFPageNumbering::Mode::fit; });
    settleAll();
    select(made[0]);
    upload(made[0], codes(2));
    pump();
    // Reports a missing page as a failure and returns nothing, so the test stops at its own
    // assertion and not in a null access.
    auto composition = [this] {
        EXPECT_TRUE(view->pagePreview() && view->pagePreview()->composition());
        return view->pagePreview() ? view->pagePreview()->composition() : std::nullopt;
    };
    const auto first = composition();
    // Page indexes start at 0, so this is the second page.
    view->setPage(1);
    pump();
    const auto second = composition();
    ASSERT_TRUE(first && second && first->layout.mark && second->layout.mark);
    // A check on the test itself. If both pages carried the same mark, the comparison at the end
    // could not tell number 1 from number 2.
    ASSERT_NE(first->layout.mark, second->layout.mark) << "page 2 carries another number";

    // An index outside the codes (it cannot be reached through the pager or the commands).
    store->setRequestedPage(VeltraneStore::RequestedPage{view->workbookKey(), 7});
    pump();
    EXPECT_EQ(view->previewStatusLine(), QStringLiteral("已定位 Data Matrix"));
    // An index past the end and a negative one both give no code, without any clamping to the
    // nearest page.
    EXPECT_EQ(VeltraneView::code(view->selectedCSV(), 7), std::nullopt);
    EXPECT_EQ(VeltraneView::code(view->selectedCSV(), -1), std::nullopt);
    const auto stale = composition();
    // For index 7 with two codes the page is drawn without a code and with the number of the first
    // page.
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->replacement) << "no code";
    EXPECT_EQ(stale->layout.mark, first->layout.mark) << "the number 1";
}

TEST_F(VeltraneViewTest, CommandsFollowTheTable)
{
    // A command that is not available is published as an empty function, so each can be tested
    // like a flag. With no templates, importing is the one of these four that remains.
    start({});
    EXPECT_FALSE(published.moveFile);
    EXPECT_FALSE(published.exportFiles);
    EXPECT_FALSE(published.deleteSelection);
    EXPECT_TRUE(published.importFiles);
    EXPECT_FALSE(view->clearButton()->isEnabled());
    EXPECT_FALSE(view->exportButton()->isEnabled());

    const TemplateRecord only = importDirect(QStringLiteral("only.pdf"));
    store->reload(); // a second read is refused once the first is done; a new store reads again
    store.reset();
    view.reset();
    makeStore();
    makeView();
    settleAll();
    ASSERT_EQ(store->records().size(), 1u);
    store->setSelection(std::nullopt);
    pump();
    ASSERT_TRUE(published.moveFile) << "one template, no selection";
    // With nothing selected, a step selects the only template. After that there is no other row to
    // go to, and the command disappears.
    published.moveFile(1);
    pump();
    EXPECT_EQ(store->selection(), only.id);
    EXPECT_FALSE(published.moveFile) << "the only template is selected";
    EXPECT_TRUE(published.deleteSelection);

    // The page is an index from 0. With three codes page 0 has only a way forward, page 2 only a
    // way back and page 1 both. A single code has neither.
    struct Case {
        int codes;
        int page;
        bool back;
        bool forward;
    } cases[] = {{3, 0, false, true}, {3, 2, true, false}, {3, 1, true, true}, {1, 0, false, false}};
    select(only);
    for (const Case& c : cases) {
        // A new upload starts at page 0 again, so the page is set after it and not before.
        upload(only, codes(c.codes));
        pump();
        view->setPage(c.page);
        pump();
        EXPECT_EQ(bool(published.previousPage), c.back) << c.codes << "/" << c.page;
        EXPECT_EQ(bool(published.nextPage), c.forward) << c.codes << "/" << c.page;
        EXPECT_TRUE(published.exportFiles);
    }
    // Source mode: neither page command.
    upload(only, codes(3));
    pump();
    // The first segment is the source view. It shows the single template page, so there is nothing
    // to turn although three codes are linked.
    view->modePicker()->segment(0)->click();
    pump();
    EXPECT_FALSE(published.previousPage);
    EXPECT_FALSE(published.nextPage);
    // Turning past the ends does nothing.
    view->modePicker()->segment(1)->click();
    pump();
    // turnPage() can be called even when the command is not published, so it has to hold at both
    // ends itself: page 0 stays 0, and page 2 of three codes stays 2.
    view->turnPage(-1);
    EXPECT_EQ(view->page(), 0);
    view->setPage(2);
    view->turnPage(1);
    EXPECT_EQ(view->page(), 2);
}

TEST_F(VeltraneViewTest, WhileAPanelIsOpenDropsAreRefusedAndTheControlsAreOff)
{
    const auto made = start({QStringLiteral("a"), QStringLiteral("b")});
    select(made[0]);
    upload(made[0], codes(2));
    pump();
    // An open panel that stays open until the test answers it.
    bool answered = false;
    VeltraneStore::Environment env = environment();
    // Waits turn by turn, which keeps the event loop running as a real panel does. An empty list
    // is the answer of a cancelled panel.
    env.chooseFiles = [&answered](QString, QString, bool, std::stop_token token) -> QCoro::Task<QStringList> {
        while (!answered && !token.stop_requested())
            co_await MainThreadAsync::nextTurn();
        co_return QStringList();
    };
    // The panel behaviour belongs to the store's environment, so the store and its page are made
    // anew. The session is the fixture's and keeps its codes, so the template still has something
    // to export.
    view.reset();
    store.reset();
    makeStore(env);
    makeView();
    settleAll();
    select(made[0]);
    store->setSelection(made[0].id);
    pump();
    view->importButton()->click();
    pump();
    // The premise of every check below: the panel is really open.
    ASSERT_TRUE(store->choosingFile());
    // The drop is refused twice: the page says beforehand that it cannot accept, and perform()
    // also returns false if it is called anyway.
    EXPECT_FALSE(drops.canAccept());
    EXPECT_EQ(drops.rejection(), QStringLiteral("当前正忙，请等待当前操作完成"));
    EXPECT_FALSE(drops.perform(dropped({writeInput(QStringLiteral("x.pdf"), labelTemplate())})));
    EXPECT_FALSE(view->importButton()->isEnabled());
    EXPECT_FALSE(view->exportButton()->isEnabled());
    EXPECT_FALSE(view->clearButton()->isEnabled());
    EXPECT_FALSE(published.moveFile);
    EXPECT_FALSE(published.importFiles);
    EXPECT_FALSE(published.exportFiles);
    EXPECT_FALSE(published.deleteSelection);
    answered = true;
    settleAll();
    // Acceptance and the refusal text are asked for at the time of the drop. The same options
    // object therefore gives other answers once the panel is closed.
    EXPECT_TRUE(drops.canAccept());
    EXPECT_EQ(drops.rejection(), QStringLiteral("请拖入 PDF 或先选择模板再拖入一份 CSV"));
    EXPECT_EQ(drops.prompt, QStringLiteral("拖入 PDF 添加模板，拖入 CSV 关联所选模板"));
}

TEST_F(VeltraneViewTest, ReturningDoesNotReadTheListAgainAndTheWorkbookChangeClearsItsFields)
{
    const auto made = start({QStringLiteral("a"), QStringLiteral("b")});
    tearDownView();
    // Attached between the two pages, so any reading started by the new one would be counted.
    QSignalSpy reads(store.get(), &VeltraneStore::loadingLibraryChanged);
    makeView();
    settleAll();
    EXPECT_EQ(reads.count(), 0) << "the list is read once per process";

    select(made[0]);
    upload(made[0], codes(3));
    pump();
    const auto key = view->workbookKey();
    view->setPage(2);
    // Leaves both kinds of stored choice behind, a page and the source view, so that the selection
    // change has something to clear.
    view->modePicker()->segment(0)->click();
    pump();
    ASSERT_TRUE(store->sourcePreviewKey());
    // Another selection and back: the source choice and the page are gone.
    store->setSelection(made[1].id);
    pump();
    EXPECT_FALSE(store->sourcePreviewKey());
    store->setSelection(made[0].id);
    pump();
    // The template and its codes are the same as before, but the page starts at the first label
    // again.
    EXPECT_EQ(view->page(), 0);
    // A page requested for this very workbook survives a redraw; one for another workbook does not.
    view->setPage(1);
    pump();
    // The request is stored with the workbook it was made for, and that key is what lets it
    // survive the redraw.
    EXPECT_EQ(store->requestedPage()->workbook, key);
    upload(made[0], codes(3)); // a new CSV: a new workbook
    pump();
    EXPECT_FALSE(store->requestedPage()) << "the requested page belonged to the old workbook";
}

TEST_F(VeltraneViewTest, TheTwoPanesKeepTheirMinimums)
{
    start({QStringLiteral("a")});
    // The divider's real position is needed, so the test works on the pane widget itself.
    auto* panes = qobject_cast<WorkbenchTwoPane*>(view->twoPane());
    ASSERT_TRUE(panes);
    // Where the panes really stand on screen, not the limits handed to the layout.
    for (const int width : {760, 701, 1200}) {
        // 701 is the tightest case: 290 on one side, 410 on the other and the one-point line
        // between them. Returning to 1200 afterwards shows that the limits hold when the page
        // grows again too.
        view->resize(width, 600);
        pump();
        SCOPED_TRACE(width);
        // The divider's line (the middle of its 9-point handle) stands 290 from the leading edge
        // and 410 from the trailing one at least, and neither pane reaches under it.
        const QRect divider = panes->divider()->geometry();
        // The handle is 9 points wide, 4 on each side of the line. The line is therefore at x + 4,
        // and the trailing pane is measured from x + 5.
        EXPECT_GE(divider.x() + 4, 290);
        EXPECT_GE(panes->width() - (divider.x() + 5), 410);
        EXPECT_LE(view->sidebar()->mapTo(panes, QPoint(view->sidebar()->width(), 0)).x(), divider.x());
        EXPECT_GE(view->previewHeader()->mapTo(panes, QPoint(0, 0)).x(), divider.right() + 1);
    }
}

TEST_F(VeltraneViewTest, DialogsShowTheStoreAndCloseWithTheTab)
{
    // The name contains markup on purpose. If a dialog or announcement took it for rich text, the
    // tag would vanish from what the user reads.
    const auto made = start({QStringLiteral("<i>x"), QStringLiteral("b")});
    // The alert: the store's text verbatim, as plain text.
    store->setError(QStringLiteral("<b>x</b>.pdf：不支持此文件类型。"));
    pump();
    ASSERT_TRUE(view->errorAlert());
    EXPECT_EQ(view->errorAlert()->windowTitle(), QStringLiteral("操作未完成"));
    EXPECT_EQ(view->errorAlert()->informativeText(), QStringLiteral("<b>x</b>.pdf：不支持此文件类型。"));
    EXPECT_EQ(view->errorAlert()->textFormat(), Qt::PlainText);
    ASSERT_EQ(view->errorAlert()->buttons().size(), 1);
    EXPECT_EQ(view->errorAlert()->buttons()[0]->text(), QStringLiteral("好"));
    // Closing the alert has to clear the error in the store. Otherwise the next redraw would open
    // it again.
    view->errorAlert()->buttons()[0]->click();
    pump();
    EXPECT_FALSE(store->error());
    store->setError(QStringLiteral("CSV 第一列没有有效的 AZ: 码。"));
    pump();
    ASSERT_TRUE(view->errorAlert()) << "the next error opens the alert again";
    {
        // The alert keeps its width after its icon is set: the sentence stays on one line.
        auto* text = view->errorAlert()->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_TRUE(text);
        QApplication::processEvents();
        // A width that holds the sentence, together with a height under two text lines, rules out
        // the text being squeezed into a column.
        EXPECT_GE(text->width(), 340);
        EXPECT_LT(text->height(), 2 * text->fontMetrics().lineSpacing()) << "one line, not a narrow column";
    }
    view->errorAlert()->buttons()[0]->click();
    pump();

    // Delete: cancel keeps, "永久删除" removes the template and its link.
    select(made[0]);
    upload(made[0], codes(2));
    pump();
    // Kept before the deletion, because the association is gone afterwards. Whoever still holds
    // the token must be able to see that the codes are no longer valid.
    const auto token = session.association(made[0].id)->token;
    view->requestDeletion();
    pump();
    ASSERT_TRUE(view->deleteConfirmation());
    EXPECT_EQ(view->deleteConfirmation()->text(), QStringLiteral("删除模板记录？"));
    EXPECT_EQ(view->deleteConfirmation()->informativeText(), QStringLiteral("永久删除“<i>x.pdf”和关联数据。"));
    QImage page = view->grab().toImage();
    {
        // The sheet over its page, for the screenshot.
        QImage sheet = view->deleteConfirmation()->grab().toImage();
        // The dialog is a window of its own and is missing from the page's picture. It is painted
        // over a darkened page to show both together.
        QPainter painter(&page);
        painter.fillRect(page.rect(), QColor(0, 0, 0, 60));
        painter.drawImage((page.width() - sheet.width()) / 2, 90, sheet);
    }
    saveShot(page, QStringLiteral("delete-confirmation"));
    // Finds a button by its visible text and returns null if there is none.
    auto button = [](QMessageBox* box, const QString& text) -> QAbstractButton* {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text)
                return b;
        return nullptr;
    };
    // Return is "取消", never the destructive button.
    EXPECT_EQ(view->deleteConfirmation()->defaultButton(), button(view->deleteConfirmation(), QStringLiteral("取消")));
    QTest::keyClick(view->deleteConfirmation(), Qt::Key_Return);
    pump();
    // The cancelled request is cleared in the store, and the dialog goes with it, so the next
    // request opens a new one.
    EXPECT_FALSE(store->deletion());
    EXPECT_FALSE(view->deleteConfirmation());
    EXPECT_EQ(store->records().size(), 2u);
    view->requestDeletion();
    pump();
    button(view->deleteConfirmation(), QStringLiteral("永久删除"))->click();
    settleAll();
    EXPECT_EQ(store->records().size(), 1u);
    EXPECT_FALSE(session.association(made[0].id));
    // Deletion has to remove three things together: the record, its linked codes and the validity
    // of the token that was handed out for them.
    EXPECT_TRUE(token->invalidated());
    EXPECT_TRUE(announcements.contains(QStringLiteral("已删除 <i>x.pdf")));

    // Clear confirmation.
    view->clearButton()->click();
    pump();
    ASSERT_TRUE(view->clearConfirmation());
    EXPECT_EQ(view->clearConfirmation()->text(), QStringLiteral("清空模板列表？"));
    EXPECT_EQ(view->clearConfirmation()->informativeText(), QStringLiteral("永久删除全部模板和关联数据。"));
    EXPECT_TRUE(button(view->clearConfirmation(), QStringLiteral("永久清空")));
    // Return must cancel here as well. The list keeps its one remaining template.
    QTest::keyClick(view->clearConfirmation(), Qt::Key_Return);
    pump();
    EXPECT_FALSE(store->confirmingClear());
    EXPECT_EQ(store->records().size(), 1u);

    // Rename: "保存" off for a blank draft.
    view->requestRename(store->records()[0]);
    pump();
    ASSERT_TRUE(view->renameSheet());
    EXPECT_EQ(view->renameField()->text(), QStringLiteral("b.pdf"));
    EXPECT_EQ(view->renameField()->placeholderText(), QStringLiteral("数据名称"));
    // Selecting everything first makes the typed text replace the old name. A draft of spaces
    // counts as blank, so length alone does not allow saving.
    view->renameField()->selectAll();
    QTest::keyClicks(view->renameField(), QStringLiteral("   "));
    pump();
    EXPECT_FALSE(view->renameSaveButton()->isEnabled());
    view->renameField()->selectAll();
    QTest::keyClicks(view->renameField(), QStringLiteral("Label 2"));
    pump();
    EXPECT_TRUE(view->renameSaveButton()->isEnabled());
    // Gives the page behind the sheet time to appear, so that the screenshot shows it.
    QTest::qWaitFor([&] { pump(); return view->pagePreview() != nullptr; }, 20000);
    // The sheet takes its natural size before its labels are measured.
    view->renameSheet()->adjustSize();
    EXPECT_EQ(clippedLabels(view->renameSheet()), std::vector<std::string>{});
    QImage renamePage = view->grab().toImage();
    {
        QImage sheet = view->renameSheet()->grab().toImage();
        QPainter painter(&renamePage);
        painter.fillRect(renamePage.rect(), QColor(0, 0, 0, 60));
        painter.drawImage((renamePage.width() - sheet.width()) / 2, 90, sheet);
    }
    saveShot(renamePage, QStringLiteral("rename-sheet"));

    // A tab switch closes the sheet and a pending confirmation; coming back shows neither.
    store->setDeletion(store->records()[0]);
    pump();
    ASSERT_TRUE(view->deleteConfirmation());
    // These pointers become null when the dialogs are destroyed, which is how the test sees that
    // they went with the page.
    QPointer<QDialog> sheet = view->renameSheet();
    QPointer<QDialog> confirmation = view->deleteConfirmation();
    tearDownView();
    EXPECT_FALSE(sheet);
    EXPECT_FALSE(confirmation);
    // The requests live in the store, which outlasts the page. If they stayed set, the next page
    // would open both dialogs again.
    EXPECT_FALSE(store->renaming());
    EXPECT_FALSE(store->deletion());
    makeView();
    EXPECT_FALSE(view->renameSheet());
    EXPECT_FALSE(view->deleteConfirmation());
    // The typed name was a draft. Closing the sheet through a tab switch must not save it.
    EXPECT_EQ(store->records()[0].name, QStringLiteral("b.pdf"));
}

TEST_F(VeltraneViewTest, CompletionsAreAnnouncedOnceAndClearingAnnouncesNothing)
{
    const auto made = start({QStringLiteral("a")});
    // The list read made by start() is spoken once. The list is then cleared so that the uploads
    // are counted on their own.
    EXPECT_EQ(announcements, QStringList{QStringLiteral("已读取 1 条模板")});
    select(made[0]);
    announcements.clear();
    upload(made[0], codes(3));
    pump();
    EXPECT_EQ(announcements, QStringList{QStringLiteral("已读取 3 条标签数据")});
    // The next upload clears the message first (nothing spoken), then sets it again.
    upload(made[0], codes(3));
    pump();
    // The same text is spoken a second time because the message was cleared between the uploads.
    // Clearing must not add an empty announcement.
    EXPECT_EQ(announcements, (QStringList{QStringLiteral("已读取 3 条标签数据"), QStringLiteral("已读取 3 条标签数据")}));
}

TEST_F(VeltraneViewTest, TheListShowsCountStateLinesAndOrder)
{
    // Before the first read: count 0 and a blank area.
    makeStore();
    makeView();
    // In this list the header's action widget is the count label.
    auto* count = view->sidebar()->header()->actions();
    auto* countLabel = qobject_cast<QLabel*>(count);
    ASSERT_TRUE(countLabel);
    EXPECT_EQ(countLabel->text(), QStringLiteral("0 条模板"));
    settleAll();
    // The empty area switches between pages. Its current one is the invitation only after the
    // first read has shown that there are no templates.
    auto* stack = qobject_cast<QStackedLayout*>(view->sidebar()->emptyView()->layout());
    ASSERT_TRUE(stack);
    auto* message = qobject_cast<PDFPreviewMessage*>(stack->currentWidget());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->textLabel()->text(), QStringLiteral("拖入或添加 PDF 模板"));
    view.reset();
    store.reset();

    const auto made = start({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    EXPECT_EQ(countLabel = qobject_cast<QLabel*>(view->sidebar()->header()->actions()), countLabel);
    EXPECT_EQ(qobject_cast<QLabel*>(view->sidebar()->header()->actions())->text(), QStringLiteral("3 条模板"));
    // The ids are taken in list order and are the fixed names for the rows in everything below,
    // whatever order the list has later.
    const std::vector<QUuid> ids = {store->records()[0].id, store->records()[1].id, store->records()[2].id};

    // State lines.
    EXPECT_EQ(view->rowInformation(store->records()[1]), QStringLiteral("待上传 CSV")) << "not selected, no entry";
    store->setSelection(ids[0]);
    // Checked right after selecting, with no event processing between, so the detection cannot
    // have finished. The line after it waits for the result.
    EXPECT_EQ(view->rowInformation(store->records()[0]), QStringLiteral("正在检测模板…"));
    select(store->records()[0]);
    EXPECT_EQ(view->rowInformation(store->records()[0]), QStringLiteral("待上传 CSV"));
    // An association with codes but no date. The row has to say that the date is unknown and still
    // count the template as linked.
    LabelCSVSession::Association noDate;
    noDate.codes = codes(1);
    session.update(ids[1], noDate);
    view->sessionChanged();
    pump();
    EXPECT_EQ(view->rowInformation(store->records()[1]), QStringLiteral("数据源时间未知"));
    auto* card = qobject_cast<WorkbenchFileCard*>(view->rowCard(ids[1]));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->fields().information, QStringLiteral("数据源时间未知"));
    EXPECT_EQ(card->fields().removeLabel, QStringLiteral("删除模板"));
    QWidget* csvButton = card->actions();
    ASSERT_TRUE(csvButton);
    // The help event is sent directly to the button, so the test does not depend on the pointer
    // resting there.
    QHelpEvent help(QEvent::ToolTip, csvButton->rect().center(), csvButton->mapToGlobal(csvButton->rect().center()));
    QCoreApplication::sendEvent(csvButton, &help);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("关闭窗口时清除 CSV 关联"));

    // Rename selects first; removal keeps the selection.
    view->requestRemoval(store->records()[2]);
    // A removal request names its template separately, so it can point at the third row while the
    // first stays selected. A rename moves the selection to its row.
    EXPECT_EQ(store->selection(), ids[0]);
    EXPECT_EQ(store->deletion()->id, ids[2]);
    store->setDeletion(std::nullopt);
    view->requestRename(store->records()[1]);
    EXPECT_EQ(store->selection(), ids[1]);
    EXPECT_EQ(store->nameDraft(), QStringLiteral("two.pdf"));
    store->setRenaming(std::nullopt);
    pump();

    // Reordering.
    auto order = [this] {
        // Reads the order from the store at the time of the call, so it can be compared after each
        // move.
        std::vector<QUuid> now;
        for (const TemplateRecord& r : store->records())
            now.push_back(r.id);
        return now;
    };
    auto text = [&](int i) { return UuidText::write(ids[size_t(i)]); };
    const QByteArray before = orderFile();
    EXPECT_FALSE(view->moveRow(text(0), text(0)));
    settleAll();
    EXPECT_EQ(orderFile(), before) << "a self-drop writes no order";
    // Moving down places the row after its target: [0, 1, 2] becomes [1, 2, 0]. Moving up places
    // it before the target, so moving 2 onto 0 gives [2, 0, 1].
    EXPECT_TRUE(view->moveRow(text(0), text(2)));
    EXPECT_EQ(order(), (std::vector<QUuid>{ids[1], ids[2], ids[0]}));
    EXPECT_TRUE(view->moveRow(text(0), text(1))); // back to [1, 2, 3]
    ASSERT_EQ(order(), (std::vector<QUuid>{ids[0], ids[1], ids[2]}));
    EXPECT_TRUE(view->moveRow(text(2), text(0)));
    EXPECT_EQ(order(), (std::vector<QUuid>{ids[2], ids[0], ids[1]}));
    // The order is saved in the background, so the queue is emptied before the file is read. The
    // file is a JSON array and starts with the first row's id.
    TemplateLibrary::flushPendingOrders();
    EXPECT_TRUE(orderFile().startsWith("[\"" + text(2).toUtf8())) << orderFile().toStdString();

    // Busy (an export waiting for its save panel): moves are answered false.
    select(store->records()[0]);
    upload(store->records()[0], codes(2));
    // Keeps the save panel open, so the store stays busy with an export for as long as the test
    // needs.
    holdPanel = true;
    destination = folder.filePath(QStringLiteral("out.pdf"));
    view->exportLabels();
    pump();
    ASSERT_TRUE(store->isBusy());
    const auto busyOrder = order();
    EXPECT_FALSE(view->moveRow(text(0), text(1)));
    EXPECT_EQ(order(), busyOrder);
    // The numbering pickers are busy only while uploading or exporting.
    auto* picker = qobject_cast<PDFNumberingPicker*>(qobject_cast<WorkbenchFileCard*>(view->rowCard(ids[1]))->footer());
    ASSERT_TRUE(picker);
    // One of the two being disabled is enough: the user cannot change the numbering during the
    // export.
    EXPECT_FALSE(picker->isEnabled() && picker->segments()->isEnabled());
    store->cancelWork();
    holdPanel = false;
    settleAll();
    // The card is looked up again, because the list may have been rebuilt since the first lookup.
    picker = qobject_cast<PDFNumberingPicker*>(qobject_cast<WorkbenchFileCard*>(view->rowCard(ids[1]))->footer());
    EXPECT_TRUE(picker->segments()->isEnabled());
}

TEST_F(VeltraneViewTest, ChoosingANumberingModeSelectsClearsTheSourceChoiceAndSavesOnlyTheMode)
{
    const auto made = start({QStringLiteral("a"), QStringLiteral("b")});
    select(made[0]);
    upload(made[0], codes(2));
    pump();
    view->modePicker()->segment(0)->click();
    // The choice takes effect through the event loop, later on a busy machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { pump(); return store->sourcePreviewKey().has_value(); }, 10000));
    windowSettings.fontPoints = 11;
    // The selection and the source choice change within this call, before any event is processed.
    // The rule itself is saved later.
    store->updatePageNumberingMode(PDFPageNumbering::Mode::overlay, made[1].id, windowSettings);
    EXPECT_EQ(store->selection(), made[1].id);
    EXPECT_FALSE(store->sourcePreviewKey());
    settleAll();
    // Searches the list anew on every call, since a save can replace the records and make an
    // earlier iterator invalid. The one used below is taken after the wait.
    const auto record = [&] {
        return std::find_if(store->records().begin(), store->records().end(),
                            [&](const TemplateRecord& r) { return r.id == made[1].id; });
    };
    // The style is saved on a worker, later on a busy machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { pump(); return record() != store->records().end() && record()->numberStyle; }, 10000));
    const auto stored = record();
    EXPECT_EQ(stored->numberStyle->mode, PDFPageNumbering::Mode::overlay);
    // The rule was created by choosing a mode. Its size therefore comes from the window's settings
    // that were passed in.
    EXPECT_EQ(stored->numberStyle->settings.fontPoints, 11) << "a template without a rule starts from the defaults";
}

TEST_F(VeltraneViewTest, FitRulePageScreenshotHasNoClippedText)
{
    const auto made = start({QStringLiteral("标签模板 A"), QStringLiteral("标签模板 B")});
    store->savePageRule(made[0].id, PDFPageNumbering::Settings{.fontPoints = 14},
                        [](PDFPageNumbering::Style& style) { style.mode = PDFPageNumbering::Mode::fit; });
    settleAll();
    select(made[0]);
    ASSERT_TRUE(view->pagePreview());
    // The document may already be loaded before the spy is attached. Its signal would then never
    // come, so the wait is made only when there is no document yet.
    QSignalSpy loaded(view->pagePreview(), &LabelPagePreview::documentLoaded);
    if (!view->pagePreview()->document())
        loaded.wait(10000);
    QTest::qWaitFor([&] { pump(); return view->previewDetails().contains(QStringLiteral("模板修改")); }, 10000);
    QTest::qWait(400); // the vector page's first picture
    pump();
    EXPECT_TRUE(view->previewDetails().startsWith(QStringLiteral("模板第 1 页  ·  页码预览  ·  100 × 120 mm")));
    // The names contain Chinese text, and the whole page is searched for labels that cut theirs.
    EXPECT_EQ(clippedLabels(view.get()), std::vector<std::string>{});
    saveShot(view->grab().toImage(), QStringLiteral("fit-rule-page"));
}

TEST_F(VeltraneViewTest, SecondaryTextsFollowADarkPalette)
{
    start({QStringLiteral("a")});
    // Starts from the page's own palette and darkens the roles that matter, so the rest stays
    // valid.
    QPalette dark = view->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    dark.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    view->setPalette(dark);
    pump();
    // Lightness runs from 0 to 255. A colour fixed for a light page would be too dark here, so the
    // secondary texts must follow the new palette.
    EXPECT_GT(view->statusLabel()->palette().color(QPalette::WindowText).lightness(), 110);
    EXPECT_GT(view->sidebar()->header()->actions()->palette().color(QPalette::WindowText).lightness(), 110);
}

TEST_F(VeltraneViewTest, APointerClickSelectsADragReordersAndEscapeCancels)
{
    start({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    const std::vector<QUuid> ids = {store->records()[0].id, store->records()[1].id, store->records()[2].id};
    auto order = [this] {
        std::vector<QUuid> now;
        for (const TemplateRecord& r : store->records())
            now.push_back(r.id);
        return now;
    };
    // A point on the card's symbol tile, away from its buttons.
    auto at = [this](const QUuid& id) {
        // The point is relative to the card and goes with it, because the pointer helpers take a
        // widget and a position inside it.
        QWidget* card = view->rowCard(id);
        return std::pair{card, QPoint(24, card->height() / 2)};
    };

    auto [second, inSecond] = at(ids[1]);
    WindowPointer::click(second, inSecond);
    pump();
    EXPECT_EQ(store->selection(), ids[1]) << "a click selects the row and the release keeps it";
    // A screen reader hears which template is selected.
    for (int i = 0; i < 3; ++i) {
        // Asks for what assistive software would get. Only the middle row may report itself as
        // selected, while all three report that they can be.
        QAccessibleInterface* card = QAccessible::queryAccessibleInterface(view->rowCard(ids[size_t(i)]));
        ASSERT_TRUE(card);
        EXPECT_EQ(card->state().selected, i == 1) << i;
        EXPECT_TRUE(card->state().selectable);
        EXPECT_EQ(card->text(QAccessible::Name), store->records()[size_t(i)].name);
        EXPECT_EQ(card->text(QAccessible::Value), view->rowInformation(store->records()[size_t(i)])) << "the state line";
    }

    // The third row dragged above the first: the store takes the new order and writes it.
    auto [third, inThird] = at(ids[2]);
    // The drag is described in the dragged card's coordinates. A point 4 below the first card's
    // top edge is therefore mapped to the window and back into the third card, where it lies above
    // the card's own top.
    const QPoint aboveFirst = third->mapFrom(view->window(), at(ids[0]).first->mapTo(view->window(), QPoint(inThird.x(), 4)));
    WindowPointer::drag(third, inThird, aboveFirst, 12);
    settleAll();
    EXPECT_EQ(order(), (std::vector<QUuid>{ids[2], ids[0], ids[1]}));
    // Pressing the row to drag it selects it, and the drop keeps that selection.
    EXPECT_EQ(store->selection(), ids[2]);
    TemplateLibrary::flushPendingOrders();
    EXPECT_TRUE(orderFile().startsWith("[\"" + UuidText::write(ids[2]).toUtf8())) << orderFile().toStdString();

    // Escape during a drag: the order and the earlier selection stay.
    WindowPointer::click(second, inSecond);
    pump();
    ASSERT_EQ(store->selection(), ids[1]);
    auto [first, inFirst] = at(ids[0]);
    WindowPointer::drag(first, inFirst, inFirst + QPoint(0, 2 * first->height()), 12, true);
    // The drag is still under way here, and the dragged row is already selected. Escape therefore
    // has something to restore.
    EXPECT_EQ(store->selection(), ids[0]);
    // The key goes to the window and not to a chosen widget. The release that follows must no
    // longer count as a drop.
    QTest::keyClick(view->window()->windowHandle(), Qt::Key_Escape);
    WindowPointer::release(first, inFirst + QPoint(0, 2 * first->height()));
    settleAll();
    EXPECT_EQ(order(), (std::vector<QUuid>{ids[2], ids[0], ids[1]}));
    // The selection from before the drag is back, although pressing the first row had changed it.
    EXPECT_EQ(store->selection(), ids[1]);
}

TEST_F(VeltraneViewTest, ATypedPageNumberSurvivesStoreChanges)
{
    const auto made = start({QStringLiteral("a"), QStringLiteral("b")});
    select(made[0]);
    upload(made[0], codes(10));
    view->modePicker()->segment(1)->click();
    settleAll();
    ASSERT_EQ(view->pager()->count(), 10);
    QLineEdit* field = view->pager()->field();
    field->setFocus();
    field->selectAll();
    // The digit is typed but not confirmed, so the page is still the old one while the field
    // already shows 7.
    QTest::keyClicks(field, QStringLiteral("7"));
    // Store changes that leave the page alone: another template's draft, a session write.
    store->setDraftNumberSettings(VeltraneStore::DraftNumberSettings{made[1].id, windowSettings});
    // Makes the page redraw although its workbook and page have not changed. A redraw that rewrote
    // the field would lose the digit.
    view->sessionChanged();
    pump();
    EXPECT_EQ(field->text(), QStringLiteral("7")) << "the typed text stays until Return or a page change";
    QTest::keyClick(field, Qt::Key_Return);
    pump();
    // The field counts pages from 1 and the view from 0, so 7 becomes index 6.
    EXPECT_EQ(view->page(), 6);
    EXPECT_EQ(field->text(), QStringLiteral("7"));
}
