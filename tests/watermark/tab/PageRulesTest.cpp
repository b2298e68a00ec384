/*
 * Checks the rules that tie the watermark tab together: how the selected file, its ticks, the
 * edited preset, numbering and the busy marks decide what is previewed, exported, enabled and
 * shown. Most tests put files straight into the list, make the page, change the store or the
 * fixture's values, and compare. Questions put to the view, such as canExport(), are answered at
 * once, whereas widgets and published commands follow after turns(). Tables of cases share one
 * store, so each round first puts back the state it depends on.
 */
#include "WatermarkTabFixture.h"

#include "preview/ui/PDFPreviewMessage.h"
#include "support/WindowPointer.h"
#include "ui/ClearFileListButton.h"
#include "ui/PDFFileSidebar.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchHeader.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchProgress.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

using namespace WatermarkTabTesting;

namespace {

class PageRules : public ViewTest {
protected:
    // Skips the tab's import flow and tells the page nothing, so it has to be called before
    // makeView(). It sets no selection either; the page selects the first file when it appears.
    PDFInput add(const QString& name, int pages = 3)
    {
        PDFInput input = WatermarkFixtures::import(inbox, name, document(pages), working);
        files << input;
        return input;
    }

    // Keeps the order, because the order of the marks is part of what is tested. A blank mark that
    // should have been left out would still show as an extra comma.
    QString settingsText(const std::vector<PDFWatermark::Settings>& list)
    {
        QStringList texts;
        for (const auto& s : list)
            texts << s.text;
        return texts.join(QLatin1Char(','));
    }
};

} // namespace

TEST_F(PageRules, PreviewWatermarksAndExportFollowTheTicksAndTheEditedPreset)
{
    const WatermarkPreset p1 = preset(QStringLiteral("P1"), QStringLiteral("one"));
    const WatermarkPreset p2 = preset(QStringLiteral("P2"), QStringLiteral("two"));
    const WatermarkPreset p3 = preset(QStringLiteral("P3"), QStringLiteral("three"));
    const PDFInput file = add(QStringLiteral("a.pdf"));
    storePresets({p1, p2, p3});
    // P3 is ticked before P1 on purpose. The expected "one,three" follows the order of the preset
    // list, not the order of ticking.
    ticks.set(true, p3.id, file.id);
    ticks.set(true, p1.id, file.id);
    makeView();
    ASSERT_EQ(store->selection(), file.id) << "the first file is selected when the page appears";

    struct Case {
        const char* name;
        std::optional<WatermarkPreset> edited;
        std::optional<QString> liveText; // the draft's text; none: no valid draft
        QString shown;
    };
    // Not in the stored list, so it can have neither a place there nor a tick.
    WatermarkPreset fresh = preset(QString(), QString());
    // A draft of a ticked preset takes that preset's place, so P3 gives "one,THREE". P2 has no
    // tick, so its draft goes to the end, although P2 stands between the others in the list. A
    // blank or missing draft leaves its preset out altogether: the stored "one" does not come back
    // while P1 is being edited.
    const std::vector<Case> cases{
        {"no edit", std::nullopt, std::nullopt, QStringLiteral("one,three")},
        {"editing P3", p3, QStringLiteral("THREE"), QStringLiteral("one,THREE")},
        {"editing P2", p2, QStringLiteral("TWO"), QStringLiteral("one,three,TWO")},
        {"editing P1 blank", p1, QStringLiteral(" \n"), QStringLiteral("three")},
        {"editing P1 invalid", p1, std::nullopt, QStringLiteral("three")},
        {"a new preset", fresh, QStringLiteral("NEW"), QStringLiteral("one,three,NEW")},
    };
    for (const Case& c : cases) {
        view->closeEditor();
        if (c.edited) {
            view->openEditor(*c.edited);
            std::optional<PDFWatermark::Settings> live;
            if (c.liveText) {
                live = c.edited->settings;
                live->text = *c.liveText;
            }
            // Set even when there is no text, so that the invalid case has no draft, whatever
            // opening the editor put there.
            store->setDraftWatermark(live);
        }
        EXPECT_EQ(settingsText(view->previewWatermarks()), c.shown) << c.name;
        EXPECT_EQ(view->canExport(), !c.edited) << c.name << ": no export while editing";
        turns();
        EXPECT_EQ(view->exportButton()->isEnabled(), !c.edited) << c.name;
        EXPECT_EQ(view->exportButton()->toolTip(), c.edited ? QStringLiteral("先保存或取消水印编辑") : QStringLiteral("导出所选 PDF"))
            << c.name;
    }
    view->closeEditor();

    // Ticks of presets that are gone count for nothing; numbering alone allows the export.
    storePresets({p2});
    // P1 and P3 still have their ticks but no longer exist, and P2, which exists, was not ticked.
    EXPECT_TRUE(view->previewWatermarks().empty());
    EXPECT_FALSE(view->canExport());
    view->setNumbering(file.id, PDFPageNumbering::Mode::fit);
    EXPECT_TRUE(view->canExport());
    // Numbering already allows the export at this point, so the busy mark alone can be what
    // forbids it.
    store->setExporting(true);
    EXPECT_TRUE(view->busy());
    EXPECT_FALSE(view->canExport());
    store->setExporting(false);
    // The remaining two marks, set and taken back one at a time to show that either is enough to
    // make the page busy.
    for (auto flag : {&PDFWatermarkPageState::setImporting, &PDFWatermarkPageState::setChoosingFile}) {
        (store.get()->*flag)(true);
        EXPECT_TRUE(view->busy());
        (store.get()->*flag)(false);
    }

    // Without a selected file: nothing to draw, nothing to export.
    store->setSelection(QUuid::createUuid());
    // The store does hold a selection here, but its ID matches no file, so the view must treat it
    // as none.
    EXPECT_FALSE(view->selected());
    EXPECT_TRUE(view->previewWatermarks().empty());
    EXPECT_FALSE(view->canExport());
    EXPECT_FALSE(view->actions().nextPage);
}

TEST_F(PageRules, RemovingAFileSelectsItsNeighbourAndForgetsItsTicks)
{
    const PDFInput a = add(QStringLiteral("a.pdf"));
    const PDFInput b = add(QStringLiteral("b.pdf"));
    const PDFInput c = add(QStringLiteral("c.pdf"));
    const WatermarkPreset p = preset(QStringLiteral("P"), QStringLiteral("x"));
    storePresets({p});
    ticks.set(true, p.id, b.id);
    makeView();
    const QList<PDFInput> all = files;

    struct Case {
        const char* name;
        QUuid selected;
        QUuid removed;
        std::optional<QUuid> after;
    };
    // With the list a, b, c: removing the selected b moves on to the next file, c; removing the
    // selected c, the last, falls back to b; removing an unselected file leaves the selection
    // where it was.
    for (const Case& k : {Case{"selected B", b.id, b.id, c.id}, Case{"selected C", c.id, c.id, b.id},
                          Case{"not selected", a.id, c.id, a.id}}) {
        // The previous round removed a file, so the full list is put back.
        files = all;
        // The removed file and a kept one both carry a tick: only the removed file's goes.
        const QUuid kept = k.removed == a.id ? b.id : a.id;
        ticks.set(true, p.id, k.removed);
        ticks.set(true, p.id, kept);
        store->setSelection(k.selected);
        // Set again in each round, so that the row that leaves the selection alone also shows the
        // note being cleared.
        store->setSavedName(QStringLiteral("x.pdf"));
        view->remove(k.removed);
        EXPECT_EQ(store->selection(), k.after) << k.name;
        EXPECT_FALSE(store->savedName()) << k.name;
        EXPECT_EQ(files.size(), 2) << k.name;
        // Counts the file's entry in the map, so an empty set of ticks left under its ID would
        // fail as well.
        EXPECT_EQ(ticks.assigned.count(k.removed), 0u) << k.name;
        EXPECT_EQ(ticks.assigned.count(kept), 1u) << k.name;
    }
    files = {a};
    store->setSelection(a.id);
    view->remove(a.id);
    EXPECT_FALSE(store->selection()) << "the only file";
    files = all;
    ticks.set(true, p.id, b.id);
    store->setSelection(b.id);
    view->remove(b.id);
    EXPECT_EQ(ticks.assigned.count(b.id), 0u) << "its ticks go with it";

    // Busy, or an id not in the list: nothing changes.
    files = all;
    // The number of writes is compared besides the size, since writing back an unchanged list
    // would not show in the size.
    const int writes = fileWrites;
    view->remove(QUuid::createUuid());
    store->setImporting(true);
    view->remove(a.id);
    store->setImporting(false);
    EXPECT_EQ(fileWrites, writes);
    EXPECT_EQ(files.size(), 3);
}

TEST_F(PageRules, ClearingEmptiesListTicksSelectionNoteAndErrorAndTrimsThumbnailsOnce)
{
    const PDFInput a = add(QStringLiteral("a.pdf"));
    const PDFInput b = add(QStringLiteral("b.pdf"));
    add(QStringLiteral("c.pdf"));
    const WatermarkPreset p = preset(QStringLiteral("P"), QStringLiteral("x"));
    storePresets({p});
    ticks.set(true, p.id, a.id);
    ticks.set(true, p.id, b.id);
    makeView();
    turns();
    EXPECT_EQ(renderer->cache().epoch(WorkbenchTab::watermark), 0u) << "no trim when the page first shows";
    store->setSavedName(QStringLiteral("x.pdf"));
    turns();
    WindowPointer::click(view->clearButton());
    turns();
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(ticks.assigned.empty());
    EXPECT_FALSE(store->selection() || store->savedName());
    // The trim comes some time after the click, so its counter is polled. The first check found 0,
    // and one clearing must bring it to 1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return renderer->cache().epoch(WorkbenchTab::watermark) == 1; }, 5000));
    EXPECT_EQ(renderer->cache().epoch(WorkbenchTab::labels), 0u) << "only the tab's own thumbnails";
    auto* empty = qobject_cast<PDFPreviewMessage*>(view->sidebar()->emptyView());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->textLabel()->text(), QStringLiteral("拖入 PDF 或点击添加"));
    store->setError(QStringLiteral("x"));
    // The list is already empty here, so the message must be cleared even when there are no files
    // to remove.
    view->clearList();
    EXPECT_FALSE(store->error()) << "clearing clears the message too";

    // Emptied and filled again within one turn of the loop, before any redraw: still trimmed.
    files = {a};
    // The page has to see a filled list first; otherwise the emptying below would be no change.
    view->sourcesChanged();
    turns();
    files.clear();
    // This call, made while the list is empty, is the page's one chance to notice it. By the next
    // turn the list holds b, so a check made at redraw would see nothing to trim.
    view->sourcesChanged();
    files = {b};
    view->sourcesChanged();
    EXPECT_TRUE(QTest::qWaitFor([&] { return renderer->cache().epoch(WorkbenchTab::watermark) == 2; }, 5000));
}

TEST_F(PageRules, ANumberingChangeSelectsItsFileAndIsIgnoredWhileBusy)
{
    const PDFInput a = add(QStringLiteral("a.pdf"));
    const PDFInput b = add(QStringLiteral("b.pdf"));
    makeView();
    ASSERT_EQ(store->selection(), a.id);
    store->setSavedName(QStringLiteral("x.pdf"));
    view->setNumbering(b.id, PDFPageNumbering::Mode::overlay);
    EXPECT_EQ(files.at(1).numbering, PDFPageNumbering::Mode::overlay);
    EXPECT_EQ(store->selection(), b.id);
    EXPECT_FALSE(store->savedName());
    // a.pdf is neither changed nor selected while an export runs: both effects of the call are
    // held back, not just the mode.
    store->setExporting(true);
    view->setNumbering(a.id, PDFPageNumbering::Mode::fit);
    EXPECT_EQ(files.at(0).numbering, PDFPageNumbering::Mode::off);
    EXPECT_EQ(store->selection(), b.id);
    store->setExporting(false);

    // A change of the window's page-number settings clears the note; the first showing does not.
    store->setSavedName(QStringLiteral("y.pdf"));
    turns();
    EXPECT_EQ(store->savedName(), QStringLiteral("y.pdf"));
    // Changed behind the page's back, so sourcesChanged() has to tell it. The page compares with
    // the settings it showed first, which is why the turns above left the note alone.
    numberSettings.fontPoints = 18;
    view->sourcesChanged();
    turns();
    EXPECT_FALSE(store->savedName());
}

TEST_F(PageRules, TheSixCommandsFollowSelectionPageAndBusy)
{
    const PDFInput a = add(QStringLiteral("a.pdf"), 3);
    add(QStringLiteral("b.pdf"), 1);
    makeView();
    turns();
    ASSERT_TRUE(published);
    // A command that is not available is published as an empty function, so these checks ask
    // whether there is something to call.
    EXPECT_TRUE(published->moveFile && published->importFiles && published->deleteSelection);
    EXPECT_FALSE(published->exportFiles) << "no tick, numbering off";
    EXPECT_FALSE(published->previousPage) << "first page";
    ASSERT_TRUE(published->nextPage);
    // Two steps with no turn between them: the index goes 0, 1, 2, so the second call must count
    // from where the first left it, not from the page shown at publishing.
    published->nextPage();
    published->nextPage();
    turns();
    EXPECT_EQ(store->pageIndex(), 2);
    EXPECT_TRUE(published->previousPage);
    EXPECT_FALSE(published->nextPage) << "last page of a";
    // Moves the selection to the next file and leaves the list order as it is. The page index
    // starts again at 0, which matters because b has one page and index 2 would lie beyond it.
    published->moveFile(1);
    turns();
    EXPECT_NE(store->selection(), a.id);
    EXPECT_EQ(store->pageIndex(), 0);
    published->deleteSelection();
    turns();
    EXPECT_EQ(files.size(), 1);
    // With a alone left and selected, there is nowhere to move to. An import and a deletion are
    // still possible until the choosing mark below takes those away too.
    EXPECT_FALSE(published->moveFile) << "one file, selected";
    store->setChoosingFile(true);
    turns();
    EXPECT_FALSE(published->importFiles || published->deleteSelection || published->moveFile);
    store->setChoosingFile(false);
}

TEST_F(PageRules, TheStatusStripNamesTheRunningWorkButNotAPanel)
{
    makeView();
    struct Case {
        const char* name;
        std::function<void()> set;
        std::optional<QString> title;
    };
    // The first row expects no strip even though choosing a file makes the page busy. Exporting
    // alone shows the general title, and known progress replaces it with counts: 3 of 10 gives "3
    // / 10".
    const std::vector<Case> cases{
        {"panel only", [&] { store->setChoosingFile(true); }, std::nullopt},
        {"exporting", [&] { store->setExporting(true); }, QStringLiteral("正在导出 PDF")},
        {"progress", [&] { store->setExporting(true); store->setExportProgress(PDFWatermarkPageState::ExportProgress{3, 10}); },
         QStringLiteral("正在导出 3 / 10 页")},
        {"importing", [&] { store->setImporting(true); }, QStringLiteral("正在导入 PDF")},
    };
    for (const Case& c : cases) {
        // Clears the marks of the round before; a leftover export would put a strip in a row that
        // expects none or a different title.
        store->resetForWindowClose();
        c.set();
        turns();
        auto* strip = qobject_cast<WorkbenchProgress*>(view->header()->status());
        EXPECT_EQ(strip != nullptr, c.title.has_value()) << c.name;
        if (strip && c.title) {
            EXPECT_EQ(strip->title(), *c.title) << c.name;
            EXPECT_TRUE(strip->cancelButton()) << c.name;
        }
    }
    store->resetForWindowClose();
}

TEST_F(PageRules, DropsAreRefusedWhileBusyOrEmptyWithTheirOwnTexts)
{
    makeView();
    // Taken once, while the tab is idle, and asked again after the state has changed. Its
    // functions must therefore look at the store when called and not remember the answer from now.
    WorkbenchFileDropOptions options = view->dropOptions();
    EXPECT_EQ(options.prompt, QStringLiteral("拖入 PDF 文件"));
    EXPECT_TRUE(options.canAccept());
    EXPECT_FALSE(view->receiveFiles({})) << "nothing dropped";
    EXPECT_EQ(options.rejection(), QStringLiteral("仅支持 PDF 文件"));
    store->setExporting(true);
    turns();
    EXPECT_FALSE(options.canAccept());
    EXPECT_FALSE(view->receiveFiles({FileDrop::Result::success(PickedFile(writeInput(QStringLiteral("a.pdf"))))}));
    EXPECT_EQ(options.rejection(), QStringLiteral("当前正忙，请等待当前操作完成"));
    store->setExporting(false);
    // The export mark is already gone, so the closed window is the one reason left to refuse this
    // drop.
    windowOpen = false;
    EXPECT_FALSE(view->receiveFiles({FileDrop::Result::success(PickedFile(writeInput(QStringLiteral("a.pdf"))))}))
        << "no drops while the window is closed";
    EXPECT_TRUE(files.isEmpty());
}

TEST_F(PageRules, MarkupInNamesShowsLiterallyInCardsRowsDialogsAndAlerts)
{
    // A slash cannot stand in a file name here, so the shown name is set on the imported file.
    PDFInput file = WatermarkFixtures::import(inbox, QStringLiteral("x.pdf"), document(), working);
    file.name = QStringLiteral("<b>x</b>.pdf");
    files << file;
    const WatermarkPreset p = preset(QStringLiteral("<i>机密</i>"), QStringLiteral("<u>t</u>"));
    storePresets({p});
    makeView();
    turns();
    auto* card = qobject_cast<WorkbenchFileCard*>(view->rowCard(file.id));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->fields().name, QStringLiteral("<b>x</b>.pdf"));
    // A QLabel left at its default guesses the format from the text and would show these tags as
    // bold. Plain text has to be set explicitly, and the same holds for the labels inside the
    // message boxes below.
    EXPECT_EQ(view->presetHint()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->presetHint()->text(), QStringLiteral("<b>x</b>.pdf"));
    QWidget* row = view->presetRow(p.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->accessibleName(), QStringLiteral("<i>机密</i>"));

    view->setDeletingPreset(p);
    turns();
    QMessageBox* confirm = view->deleteConfirmation();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("删除水印？"));
    EXPECT_EQ(confirm->informativeText(), QStringLiteral("将从水印列表移除“<i>机密</i>”。"));
    // Goes through every label in the box, because the name stands in the informative text and not
    // in the main one. Labels without text, such as one that holds an icon, are passed over.
    for (QLabel* label : confirm->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    QStringList buttons;
    for (QAbstractButton* button : confirm->buttons())
        buttons << button->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("删除")) && buttons.contains(QStringLiteral("取消")));
    // "取消" leaves the preset; "删除" removes it and its ticks.
    for (QAbstractButton* button : confirm->buttons())
        if (button->text() == QStringLiteral("取消"))
            button->click();
    turns();
    EXPECT_FALSE(view->deletingPreset());
    EXPECT_EQ(view->cachedPresets().size(), 1);
    // The cancel ended the first question, so the preset is put up again and the box is fetched
    // anew from the view; the earlier pointer belongs to the closed one.
    view->setDeletingPreset(p);
    turns();
    for (QAbstractButton* button : view->deleteConfirmation()->buttons())
        if (button->text() == QStringLiteral("删除"))
            button->click();
    turns();
    EXPECT_TRUE(view->cachedPresets().isEmpty());

    store->setError(QStringLiteral("<b>x</b>.pdf 无法读取。"));
    turns();
    QMessageBox* alert = view->errorAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), QStringLiteral("操作未完成"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("<b>x</b>.pdf 无法读取。"));
    for (QLabel* label : alert->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), QStringLiteral("好"));
    // Closing the alert must also clear the store's message; if it stayed, the view would still
    // have something to report.
    alert->buttons().front()->click();
    turns();
    EXPECT_FALSE(store->error()) << "dismissing the alert clears the message";
}

TEST_F(PageRules, ACardIsSelectedByAClickAndMovedByADragThroughTheWindow)
{
    const PDFInput a = add(QStringLiteral("a.pdf"));
    const PDFInput b = add(QStringLiteral("b.pdf"));
    makeView();
    turns();
    QWidget* cardB = view->rowCard(b.id);
    ASSERT_TRUE(cardB);
    WindowPointer::click(cardB, QPoint(cardB->width() / 2, 12));
    turns();
    EXPECT_EQ(store->selection(), b.id);

    // The selection look makes the cards anew.
    cardB = view->rowCard(b.id);
    QWidget* cardA = view->rowCard(a.id);
    // Both cards are fetched after the click, because pointers taken before it may refer to
    // deleted widgets.
    ASSERT_TRUE(cardA && cardB);
    const QPoint start(cardB->width() / 2, 12);
    // The drop point is given in the coordinates of b's card, by way of the screen. If a's card
    // starts 80 pixels higher, the y value is 4 - 80 = -76. It lies just inside the top edge of a,
    // which places b before a and not after it.
    const QPoint end = cardB->mapFromGlobal(cardA->mapToGlobal(QPoint(cardA->width() / 2, 4)));
    WindowPointer::drag(cardB, start, end, 12);
    turns();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files.at(0).id, b.id) << "dragged above a";
    EXPECT_EQ(files.at(1).id, a.id);
}
