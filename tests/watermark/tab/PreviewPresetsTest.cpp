/*
 * Tests the watermark tab around its preview: ticking presets for a file, editing, saving and
 * removing them, and what the detail line, page grid and number button then show. Tests put files,
 * stored presets and ticks into the fixture, build the view with makeView(), and act through the
 * view, the store or clicks. Widgets catch up when the event loop runs, so turns() comes before
 * they are read, while direct calls such as previewDetails() answer at once. Drafts in the store
 * take precedence over saved settings in the preview until the edit ends.
 */
#include "WatermarkTabFixture.h"

#include "preview/ui/PDFPreviewHeader.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "preview/ui/PDFThumbnailGrid.h"
#include "support/WindowPointer.h"
#include "ui/PDFMergeNumberSettings.h"
#include "ui/PDFNumberSettingsButton.h"
#include "ui/WorkbenchCheckbox.h"
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchHeaderButton.h"
#include "watermark/tab/WatermarkSettingsView.h"

#include <QAbstractButton>
#include <QLabel>

#include <cmath>
#include <limits>

using namespace WatermarkTabTesting;

namespace {

class PreviewPresets : public ViewTest {
protected:
    // Appends to the file list without telling the view. Tests that add a file after makeView()
    // and need the view to take notice call sourcesChanged() themselves.
    PDFInput add(const QString& name, const QByteArray& bytes = document())
    {
        PDFInput input = WatermarkFixtures::import(inbox, name, bytes, working);
        files << input;
        return input;
    }

    // Null when the preset has no row or the row's tick property holds no button.
    QAbstractButton* tick(const QUuid& id) const
    {
        QWidget* row = view->presetRow(id);
        return row ? qobject_cast<QAbstractButton*>(row->property("tick").value<QObject*>()) : nullptr;
    }

    // Looks at the visible cells, with last exclusive. An empty range counts as not ready, since
    // otherwise a grid without a layout would pass at once.
    bool gridShowsEveryPage() const
    {
        const auto [first, last] = view->grid()->visibleRange();
        for (int i = first; i < last; ++i)
            if (view->grid()->cellView(i).shows != PDFThumbnailGrid::CellShows::picture)
                return false;
        return last > first;
    }
};

} // namespace

TEST_F(PreviewPresets, TheDetailLineNamesPagesSizeMarksAndTheDraft)
{
    makeView();
    EXPECT_EQ(view->previewDetails({}), QStringLiteral("未选择文件"));
    turns();
    EXPECT_EQ(view->previewMessage()->isVisible(), true);
    EXPECT_EQ(view->presetHint()->text(), QStringLiteral("先选择文件，再勾选该文件的水印。"));

    // At 25.4/72 mm to the point, 595.28 × 841.89 gives 210 × 297 mm. The line states the first
    // page's size and adds 多种尺寸 because the second page differs.
    std::vector<WatermarkFixtures::Page> mixed(2);
    mixed[0].width = 595.28;
    mixed[0].height = 841.89;
    mixed[1].width = 842;
    mixed[1].height = 595;
    const PDFInput file = add(QStringLiteral("mixed.pdf"), WatermarkFixtures::pdf(mixed));
    const WatermarkPreset ticked = preset(QStringLiteral("T"), QStringLiteral("t"));
    const WatermarkPreset other = preset(QStringLiteral("O"), QStringLiteral("o"));
    storePresets({ticked, other});
    store->setSelection(file.id);
    const QString base = QStringLiteral("2 页  ·  210 × 297 mm（多种尺寸）  ·  ");
    EXPECT_EQ(view->previewDetails(view->previewWatermarks()), base + QStringLiteral("无水印"));
    view->setTicked(ticked.id, true);
    EXPECT_EQ(view->previewDetails(view->previewWatermarks()), base + QStringLiteral("1 个水印"));
    // This preset is already ticked, so its draft takes the place of its saved mark and the count
    // stays 1. The one opened next is not ticked, so its draft is added and the count becomes 2.
    view->openEditor(ticked);
    EXPECT_EQ(view->previewDetails(view->previewWatermarks()), base + QStringLiteral("1 个水印 · 草稿预览"));
    view->closeEditor();
    view->openEditor(other);
    EXPECT_EQ(view->previewDetails(view->previewWatermarks()), base + QStringLiteral("2 个水印 · 草稿预览，保存后可勾选"));
    turns();
    EXPECT_EQ(view->previewHeader()->detailLabel()->text(), base + QStringLiteral("2 个水印 · 草稿预览，保存后可勾选"));
    // Typing a blank text takes the draft off the preview and the note off the line.
    WatermarkPreset blank = other;
    blank.settings.text = QStringLiteral("  \n");
    store->editor()->setPreset(blank);
    turns();
    EXPECT_EQ(view->previewHeader()->detailLabel()->text(), base + QStringLiteral("1 个水印"));
}

// The detail line writes sizes in the user's locale, as the file cards and the merge pickers do.
TEST_F(PreviewPresets, TheDetailLineFollowsTheUsersLocale)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    makeView();
    std::vector<WatermarkFixtures::Page> wide(1);
    wide[0].width = 5000; // 1764 mm: a size with a group separator
    wide[0].height = 841.89;
    const PDFInput file = add(QStringLiteral("wide.pdf"), WatermarkFixtures::pdf(wide));
    view->sourcesChanged();
    store->setSelection(file.id);
    turns();
    // Built while German is still the default. The locale is put back before the comparison, so it
    // does not leak into later tests.
    const QString details = view->previewDetails(view->previewWatermarks());
    QLocale::setDefault(before);
    EXPECT_EQ(details, QStringLiteral("1 页  ·  1.764 × 297 mm  ·  无水印"));
}

// The preview frames each page at its own size, or at the first page's when the file lists none.
TEST_F(PreviewPresets, AFileWithoutPageSizesFramesEveryPageAtItsFirstPagesSize)
{
    std::vector<WatermarkFixtures::Page> pages(2);
    pages[0].width = 595;
    pages[0].height = 842;
    pages[1].width = 842;
    pages[1].height = 595;
    const PDFInput measured = add(QStringLiteral("mixed.pdf"), WatermarkFixtures::pdf(pages));
    ASSERT_TRUE(measured.previewPageSizes);
    PDFInput unlisted = measured;
    // A new id makes the copy selectable on its own. The rest is the same file, so a different
    // frame can be put down to the missing size list.
    unlisted.id = QUuid::createUuid();
    unlisted.previewPageSizes = std::nullopt;
    files << unlisted;
    makeView();
    const struct {
        PDFInput input;
        // Expected frame of the second page: its own 842 × 595 when measured, the first page's 595
        // × 842 when no sizes are listed.
        QSizeF second;
    } cases[] = {{measured, QSizeF(842, 595)}, {unlisted, QSizeF(595, 842)}};
    for (const auto& c : cases) {
        store->setSelection(c.input.id);
        turns();
        const auto& content = view->grid()->content();
        ASSERT_EQ(content.pageCount, 2);
        ASSERT_TRUE(content.decoration);
        const auto first = content.decoration(0);
        const auto second = content.decoration(1);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->canvas, QSizeF(595, 842));
        EXPECT_EQ(second->canvas, c.second);
    }
}

TEST_F(PreviewPresets, TicksNeedAFileAndAnIdleTabAndTheNameTogglesThem)
{
    const WatermarkPreset p = preset(QStringLiteral("机密"), QStringLiteral("机密\n内部"));
    storePresets({p});
    makeView();
    turns();
    ASSERT_TRUE(tick(p.id));
    EXPECT_FALSE(tick(p.id)->isEnabled()) << "no file";
    const PDFInput file = add(QStringLiteral("a.pdf"));
    view->sourcesChanged();
    turns();
    store->setSelection(file.id);
    turns();
    ASSERT_TRUE(tick(p.id)->isEnabled());
    // Set so that the tick below can be seen to clear it.
    store->setSavedName(QStringLiteral("a-水印.pdf"));
    turns();

    // A click on the name line, then on the summary line, goes through the window to the tick box.
    QWidget* row = view->presetRow(p.id);
    // A row holds two labels, the name and then the summary. The summary joins the lines of the
    // text, so 机密 above 内部 reads 机密 · 内部.
    auto labels = row->findChildren<WorkbenchElidedLabel*>();
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.at(1)->text(), QStringLiteral("机密 · 内部"));
    WindowPointer::click(labels.at(0));
    turns();
    EXPECT_TRUE(ticks.assigned.at(file.id).contains(p.id));
    EXPECT_FALSE(store->savedName()) << "a tick clears the note";
    WindowPointer::click(labels.at(1));
    turns();
    EXPECT_EQ(ticks.assigned.count(file.id), 0u) << "the last untick removes the file's entry";

    store->setImporting(true);
    turns();
    EXPECT_FALSE(tick(p.id)->isEnabled());
    // Goes past the disabled tick box: setTicked() itself has to refuse while an import runs.
    view->setTicked(p.id, true);
    EXPECT_TRUE(ticks.assigned.empty()) << "no tick while busy";
    store->setImporting(false);
}

TEST_F(PreviewPresets, AddingAPresetSelectsTheFirstFileAndOpensANewDefaultPreset)
{
    const PDFInput a = add(QStringLiteral("a.pdf"));
    add(QStringLiteral("b.pdf"));
    makeView();
    // Starts with no file selected although two are listed, so the selection found after the click
    // must have been made by adding the preset.
    store->setSelection(std::nullopt);
    turns();
    WindowPointer::click(view->addPresetButton());
    turns();
    EXPECT_EQ(store->selection(), a.id);
    ASSERT_TRUE(store->editor());
    const WatermarkPreset& opened = store->editor()->preset();
    EXPECT_TRUE(opened.name.isEmpty() && opened.settings.text.isEmpty());
    EXPECT_EQ(opened.settings.placement.position, PDFPageNumbering::Position::bottomCenter);
    EXPECT_EQ(opened.settings.placement.bottomMillimeters, 8);
    EXPECT_EQ(opened.settings.placement.sideMillimeters, 5);
    EXPECT_EQ(opened.settings.placement.fontPoints, 15);
    EXPECT_EQ(opened.settings.alignment, PDFWatermark::Alignment::center);
    EXPECT_EQ(opened.settings.opacity, 1.0);
    // The draft is set as soon as the form opens, even though the text is still empty, and equals
    // the editor's defaults.
    EXPECT_EQ(store->draftWatermark(), opened.settings);
    ASSERT_TRUE(view->settingsView());
    EXPECT_EQ(view->settingsView()->titleLabel()->text(), QStringLiteral("新增水印"));
    EXPECT_FALSE(view->settingsView()->saveButton()->isEnabled());
}

TEST_F(PreviewPresets, SavingReplacesInPlaceOrAppendsAndAFailedSaveKeepsEverything)
{
    const WatermarkPreset p1 = preset(QStringLiteral("一"), QStringLiteral("1"));
    const WatermarkPreset p2 = preset(QStringLiteral("二"), QStringLiteral("2"));
    storePresets({p1, p2});
    makeView();
    store->setSavedName(QStringLiteral("x.pdf"));
    view->openEditor(p1);
    WatermarkPreset changed = p1;
    changed.name = QStringLiteral("一改");
    // The id decides the place: changed keeps p1's id under a new name, so entry 0 is replaced,
    // while p3 below has an id not yet in the list and goes to the end.
    view->savePreset(changed);
    ASSERT_EQ(view->cachedPresets().size(), 2);
    EXPECT_EQ(view->cachedPresets().at(0).name, QStringLiteral("一改")) << "in place";
    EXPECT_EQ(WatermarkPreset::decodeList(presetData).presets, view->cachedPresets());
    EXPECT_FALSE(store->editor() || store->draftWatermark() || store->savedName());

    const WatermarkPreset p3 = preset(QStringLiteral("三"), QStringLiteral("3"));
    view->openEditor(p3);
    view->savePreset(p3);
    ASSERT_EQ(view->cachedPresets().size(), 3);
    EXPECT_EQ(view->cachedPresets().at(2).id, p3.id) << "appended";

    // A value JSON cannot hold fails the save: list, stored bytes and editor stay, and so does the
    // editor's title (a preset never stored is still new, a stored one still edited).
    const QByteArray before = presetData;
    WatermarkPreset fresh = preset(QStringLiteral("坏"), QStringLiteral("x"));
    WatermarkPreset stored = view->cachedPresets().at(1);
    // The two failures differ in whether the id is in the stored list: fresh is not, stored is
    // entry 1. The title has to follow that both before and after the failed save.
    const struct {
        WatermarkPreset* preset;
        QString title;
    } failures[] = {{&fresh, QStringLiteral("新增水印")}, {&stored, QStringLiteral("编辑水印")}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.title.toStdString());
        WatermarkPreset broken = *failure.preset;
        // JSON has no number for NaN, so the list cannot be encoded, and the save has to fail
        // without touching the stored bytes.
        broken.settings.opacity = std::numeric_limits<double>::quiet_NaN();
        view->openEditor(broken);
        turns();
        ASSERT_TRUE(view->settingsView());
        EXPECT_EQ(view->settingsView()->titleLabel()->text(), failure.title);
        view->savePreset(broken);
        turns();
        EXPECT_EQ(store->error(), QStringLiteral("无法保存水印预设。"));
        EXPECT_TRUE(view->errorAlert());
        EXPECT_EQ(presetData, before);
        EXPECT_EQ(view->cachedPresets().size(), 3);
        EXPECT_EQ(view->cachedPresets().at(1), stored);
        EXPECT_TRUE(store->editor());
        ASSERT_TRUE(view->settingsView());
        EXPECT_EQ(view->settingsView()->titleLabel()->text(), failure.title);
        // Clears the error and closes the form, so the next round cannot pass on what this one
        // left behind.
        store->setError(std::nullopt);
        view->closeEditor();
        turns();
    }
}

TEST_F(PreviewPresets, RemovingAPresetForgetsItsTicksOnEveryFile)
{
    const PDFInput a = add(QStringLiteral("a.pdf"));
    const PDFInput b = add(QStringLiteral("b.pdf"));
    const WatermarkPreset p1 = preset(QStringLiteral("一"), QStringLiteral("1"));
    const WatermarkPreset p2 = preset(QStringLiteral("二"), QStringLiteral("2"));
    storePresets({p1, p2});
    // The first file has p1 alone and the second has both. Removing p1 therefore has to drop the
    // first file's entry altogether and leave the second with p2.
    ticks.set(true, p1.id, a.id);
    ticks.set(true, p1.id, b.id);
    ticks.set(true, p2.id, b.id);
    makeView();
    store->setSavedName(QStringLiteral("x.pdf"));
    view->removePreset(p1.id);
    ASSERT_EQ(view->cachedPresets().size(), 1);
    EXPECT_EQ(WatermarkPreset::decodeList(presetData).presets.size(), 1);
    EXPECT_EQ(ticks.assigned.count(a.id), 0u);
    EXPECT_EQ(ticks.assigned.at(b.id), QSet<QUuid>{p2.id});
    EXPECT_FALSE(store->savedName());
}

TEST_F(PreviewPresets, AStoredListThatCannotBeReadShowsNoPresets)
{
    // The array is never closed, so the bytes are not valid JSON, and the tab has to treat the
    // list as empty.
    presetData = "[{\"id\":\"nope\"}";
    makeView();
    turns();
    EXPECT_TRUE(view->cachedPresets().isEmpty());
    EXPECT_TRUE(view->emptyPresets()->isVisible());
    EXPECT_EQ(view->emptyPresets()->text(), QStringLiteral("暂无水印预设"));
    EXPECT_FALSE(store->error()) << "no message";
}

TEST_F(PreviewPresets, TicksEditsAndNumberChangesRedrawDecorationsWithoutRenderingPagesAgain)
{
    const PDFInput file = add(QStringLiteral("a.pdf"), document(4));
    const WatermarkPreset p = preset(QStringLiteral("机密"), QStringLiteral("机密"));
    storePresets({p});
    makeView();
    // The count is taken once the visible pages have their pictures; a first render still under
    // way would raise it later and look like a repeat.
    ASSERT_TRUE(QTest::qWaitFor([&] { turns(1); return gridShowsEveryPage(); }, 20000));
    const int rendered = renders.load();
    ASSERT_GT(rendered, 0);

    view->setTicked(p.id, true);
    turns();
    view->openEditor(p);
    turns();
    PDFWatermark::Settings live = p.settings;
    live.text = QStringLiteral("草稿");
    // Like the tick before and the number settings after it, the draft is drawn as a decoration
    // over finished page pictures, so it must not raise the render count.
    store->setDraftWatermark(live);
    turns();
    view->closeEditor();
    numberSettings.fontPoints = 20;
    view->setNumbering(file.id, PDFPageNumbering::Mode::fit);
    store->setDraftNumberSettings(PDFPageNumbering::Settings{.fontPoints = 9});
    turns();
    // Leaves time for an unwanted render to begin and be counted before the check.
    QTest::qWait(200);
    turns();
    EXPECT_TRUE(gridShowsEveryPage());
    EXPECT_EQ(renders.load(), rendered) << "only decorations changed";

    // A page chosen through the commands is brought into view and marked.
    store->setPageIndex(3);
    turns();
    // Page indexes start at 0, so 3 is the last of the four pages.
    EXPECT_EQ(view->grid()->navigationTarget(), 3);
    EXPECT_TRUE(view->grid()->cellView(3).selected);
}

TEST_F(PreviewPresets, TheNumberButtonReportsItsLiveSettingsToTheStore)
{
    add(QStringLiteral("a.pdf"));
    makeView();
    turns();
    PDFNumberSettingsButton* button = view->numberButton();
    WindowPointer::click(button);
    // The button's report may arrive later than the click, so both waits poll for the change for
    // up to 3 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->draftNumberSettings().has_value(); }, 3000));
    // While the draft exists it is what the preview uses. Once the panel closes and the draft is
    // gone, previewNumberSettings() gives the saved numberSettings again.
    EXPECT_EQ(view->previewNumberSettings(), *store->draftNumberSettings());
    button->setShowing(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->draftNumberSettings().has_value(); }, 3000));
    EXPECT_EQ(view->previewNumberSettings(), numberSettings);
}
