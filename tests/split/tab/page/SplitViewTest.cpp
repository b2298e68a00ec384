#include "split/tab/page/SplitPageFixture.h"

#include "split/preview/PDFSplitPageInspector.h"
#include "split/tab/PDFSplitCenterPane.h"
#include "ui/PDFNumberSettingsButton.h"
#include "ui/PDFNumberingPicker.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchProgress.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "support/WindowPointer.h"

#include <QAbstractButton>
#include <QFrame>
#include "ui/ClearFileListButton.h"
#include "ui/PDFMergeNumberSettings.h"
#include "ui/WorkbenchHeader.h"
#include "ui/WorkbenchHeaderButton.h"

using namespace SplitPageTest;
using PreviewMode = PDFSplitStore::PreviewMode;

namespace {

PDFSplit::Rule everyRule(const QString& n)
{
    PDFSplit::Rule rule;
    rule.mode = PDFSplit::Mode::every;
    rule.pagesPerGroup = n;
    return rule;
}

QString present(const WorkbenchActions& a)
{
    QStringList names;
    if (a.moveFile) names << QStringLiteral("moveFile");
    if (a.importFiles) names << QStringLiteral("importFiles");
    if (a.exportFiles) names << QStringLiteral("export");
    if (a.previousPage) names << QStringLiteral("previousPage");
    if (a.nextPage) names << QStringLiteral("nextPage");
    if (a.deleteSelection) names << QStringLiteral("deleteSelection");
    return names.join(QLatin1Char(' '));
}

} // namespace

class SplitViewTest : public PageFixture {};

TEST_F(SplitViewTest, CommandsAndButtonsFollowTheState)
{
    open();
    EXPECT_EQ(present(published), QStringLiteral("importFiles"));
    EXPECT_TRUE(page->addButton()->isEnabled());
    EXPECT_FALSE(page->exportButton()->isEnabled());
    EXPECT_FALSE(page->clearButton()->isEnabled());

    // A one-page file in 原文: neither page action.
    import({pdf(QStringLiteral("one.pdf"), 1)});
    settle();
    EXPECT_EQ(present(published), QStringLiteral("importFiles deleteSelection"));

    // 分组 with a plan: both page actions even on the first page, and the export.
    Plan plan;
    plan.id = PDFSplit::newID();
    plan.groups = {group(QStringLiteral("A"), {0, 1}), group(QStringLiteral("B"), {2})};
    analysed(plan, everyRule(QStringLiteral("2")), 3);
    settle();
    EXPECT_EQ(present(published), QStringLiteral("moveFile importFiles export previousPage nextPage deleteSelection"));
    EXPECT_TRUE(page->exportButton()->isEnabled());
    store->setMode(PreviewMode::original);
    settle();
    EXPECT_EQ(present(published), QStringLiteral("moveFile importFiles nextPage deleteSelection"));

    // While an import runs: busy everywhere, the status line cancels, drops are refused.
    engine.hold(Op::inspect);
    engine.ignoreCancellation(Op::inspect);
    ASSERT_TRUE(store->receiveNativeFiles(picked({pdf(QStringLiteral("late.pdf"))}), true));
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::inspect) == 1; }));
    settle();
    EXPECT_EQ(present(published), QStringLiteral("nextPage"));
    EXPECT_FALSE(page->addButton()->isEnabled());
    EXPECT_FALSE(page->clearButton()->isEnabled());
    EXPECT_TRUE(page->numberButton()->isBusy());
    EXPECT_FALSE(drop.canAccept());
    EXPECT_EQ(drop.rejection(), QStringLiteral("当前正忙，请等待当前操作完成"));
    auto* progress = qobject_cast<WorkbenchProgress*>(page->header()->status());
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->title(), QStringLiteral("添加文件"));
    ASSERT_NE(progress->cancelButton(), nullptr);
    progress->cancelButton()->click();
    settle();
    progress = qobject_cast<WorkbenchProgress*>(page->header()->status());
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->title(), QStringLiteral("正在取消…"));
    EXPECT_FALSE(progress->cancelButton() && progress->cancelButton()->isVisibleTo(progress));
    engine.letRun(Op::inspect);
    waitIdle();
    settle();
    EXPECT_EQ(page->header()->status(), nullptr);
    EXPECT_EQ(store->inputs().size(), 2); // the cancelled batch added nothing
    EXPECT_EQ(drop.prompt, QStringLiteral("拖入 PDF 文件"));
    EXPECT_EQ(drop.rejection(), QStringLiteral("仅支持 PDF 文件"));
}

TEST_F(SplitViewTest, ANonPDFDropWhileIdleIsTakenAndReportedInTheAlert)
{
    open();
    const QString text = files.write(QStringLiteral("<b>x<b>.txt"), QByteArrayLiteral("hello"));
    ASSERT_TRUE(drop.perform(picked({text, pdf(QStringLiteral("<b>x<b>.pdf"))})));
    waitIdle();
    settle();
    ASSERT_NE(page->errorAlert(), nullptr);
    EXPECT_EQ(page->errorAlert()->windowTitle(), QStringLiteral("操作未完成"));
    EXPECT_EQ(page->errorAlert()->textFormat(), Qt::PlainText);
    EXPECT_EQ(page->errorAlert()->informativeText(), *store->error());
    // The card names the file literally.
    auto* card = qobject_cast<WorkbenchFileCard*>(page->rowCard(store->inputs().first().id));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->fields().name, QStringLiteral("<b>x<b>.pdf"));
    page->errorAlert()->buttons().first()->click();
    settle();
    EXPECT_FALSE(store->error());
}

TEST_F(SplitViewTest, CardsCarryTheNumberingPickerAndTheSettingsFeedTheDraft)
{
    import({pdf(QStringLiteral("a.pdf"))});
    open();
    auto* card = qobject_cast<WorkbenchFileCard*>(page->rowCard(store->inputs().first().id));
    ASSERT_NE(card, nullptr);
    auto* picker = qobject_cast<PDFNumberingPicker*>(card->footer());
    ASSERT_NE(picker, nullptr);
    WindowPointer::click(picker->segments()->segment(1));
    settle();
    EXPECT_EQ(store->inputs().first().numbering, PDFPageNumbering::Mode::fit);
    EXPECT_EQ(page->center()->numberStyle().mode, PDFPageNumbering::Mode::fit);
}

TEST_F(SplitViewTest, ReactionsRunOnceAndLeavingClosesTheSheets)
{
    Plan plan;
    plan.id = PDFSplit::newID();
    plan.groups = {group(QStringLiteral("A"), {0, 1}), group(QStringLiteral("B"), {2})};
    analysed(plan, everyRule(QStringLiteral("2")), 3);
    open();

    // A new saved message is announced once.
    store->setSavedMessage(QStringLiteral("已保存 2 份 PDF"));
    settle();
    store->setPresetName(QStringLiteral("redraw"));
    settle();
    EXPECT_EQ(pageAnnounced, QStringList{QStringLiteral("已保存 2 份 PDF")});

    // The inspector opens from the store's detail and closes for good when the page goes.
    PDFSplitStore::InspectedPage inspected{store->inputs().first(), 1, 2, {}, {}, {}, {}, QStringLiteral("A")};
    store->setDetail(inspected);
    store->setDeletingPreset(PDFSplit::Preset{QUuid::createUuid(), QStringLiteral("p"), everyRule(QStringLiteral("2"))});
    settle();
    ASSERT_NE(page->inspector(), nullptr);
    EXPECT_TRUE(page->inspector()->isVisible());
    ASSERT_NE(page->presetDialog(), nullptr);
    close();
    EXPECT_FALSE(store->detail());
    EXPECT_FALSE(store->deletingPreset());
    open();
    EXPECT_EQ(page->inspector(), nullptr);
    EXPECT_EQ(page->presetDialog(), nullptr);

    // An emptied list lets go of the caches once.
    const int released = store->documentLoader().releaseCount();
    store->resetFiles();
    settle();
    store->setPresetName(QStringLiteral("again"));
    settle();
    EXPECT_EQ(page->cacheReleases(), 1);
    EXPECT_TRUE(waitFor([&] { return store->documentLoader().releaseCount() >= released + 1; }));
}

TEST_F(SplitViewTest, AClosedWindowShowsNoCentreAndKeepsThePresets)
{
    open();
    store->setRule(keywordsRule(QStringLiteral("A001")));
    page->savePresets({PDFSplit::Preset{QUuid::createUuid(), QStringLiteral("留下"), store->rule()}});
    engine.hold(Op::analyze);
    import({pdf(QStringLiteral("a.pdf"))});
    store->setRule(keywordsRule(QStringLiteral("A001")));
    store->apply();
    ASSERT_TRUE(waitFor([&] { return engine.waiting(Op::analyze) == 1; }));
    // The window closes: the shell resets the store and drops the page.
    windowOpen = false;
    close();
    store->close();
    engine.letRun(Op::analyze);
    ASSERT_TRUE(waitFor([&] { return !store->hasOperation(); }));
    // A page built while the window is closed shows an empty centre.
    open();
    settle();
    EXPECT_EQ(page->center()->shownContent(), nullptr);
    close();
    windowOpen = true;
    announced.clear();
    open();
    EXPECT_NE(page->center()->shownContent(), nullptr) << "open again, the centre is back";
    settle();
    EXPECT_TRUE(store->inputs().isEmpty());
    EXPECT_FALSE(store->error());
    EXPECT_EQ(page->errorAlert(), nullptr);
    for (const QString& text : announced)
        EXPECT_FALSE(text.startsWith(QStringLiteral("分析完成")));
    ASSERT_EQ(store->cachedPresets().size(), 1);
    EXPECT_EQ(store->cachedPresets().first().name, QStringLiteral("留下"));
}
