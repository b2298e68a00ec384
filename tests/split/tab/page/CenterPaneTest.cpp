/*
 * Tests the centre pane of the split page, from the arithmetic that fits the paper to the pixels
 * on its canvas. The first tests pass plain values to static functions for geometry and hint;
 * later ones derive titles and statuses from a store, or open the page and watch its widgets
 * follow that store. Reports from the source view travel the other way, through callbacks that
 * count only under the right token, file and mode. Layout and rendering take time, so the tests
 * with an open page wait for a condition or let it settle before they read widgets or pixels.
 */
#include "split/tab/page/SplitPageFixture.h"

#include "preview/ui/PDFPreviewHeader.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "split/preview/PDFSplitGroupsView.h"
#include "split/preview/PDFSplitSourcePDFView.h"
#include "split/preview/PDFSplitTextPreview.h"
#include "split/tab/PDFSplitCenterPane.h"
#include "split/tab/PDFSplitRulePane.h"
#include "support/WindowPointer.h"

#include <QAccessible>
#include <QLineEdit>
#include "ui/WorkbenchProgress.h"

#include <atomic>
#include <thread>
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchHeader.h"

using namespace SplitPageTest;
using Center = PDFSplitCenterPane;
using PreviewMode = PDFSplitStore::PreviewMode;

TEST(CenterPaneGeometry, FitsThePaperWithTwentyPointsAround)
{
    const PDFPageNumbering::Style off{PDFPageNumbering::Mode::off, PDFSplitStore::standardNumberSettings()};
    // Twenty points on each side leave 800 by 600 of the 840 by 640. The paper could grow by 800 /
    // 595, about 1.34, in width but only by 600 / 842, about 0.71, in height. The smaller factor
    // decides, giving about 424 by 600.
    const auto g = Center::pageGeometry(QSizeF(840, 640), QSizeF(595, 842), 0, off);
    EXPECT_NEAR(g.displayed.width(), 595 * 600.0 / 842, 1e-9);
    EXPECT_NEAR(g.displayed.height(), 600, 1e-9);
    EXPECT_EQ(g.content, QRectF(QPointF(0, 0), g.displayed));

    // Without a paper size the page fills the space.
    const auto bare = Center::pageGeometry(QSizeF(300, 200), std::nullopt, 0, off);
    // The whole 300 by 200 is used, so the margin applies only when there is a paper to fit.
    EXPECT_EQ(bare.displayed, QSizeF(300, 200));
    EXPECT_FALSE(bare.layout);

    // In fit mode the content rectangle is the layout's frame, turned to top-left and scaled.
    const PDFPageNumbering::Style fit{PDFPageNumbering::Mode::fit, PDFSplitStore::standardNumberSettings()};
    const auto shrunk = Center::pageGeometry(QSizeF(840, 640), QSizeF(595, 842), 2, fit);
    ASSERT_TRUE(shrunk.layout);
    // The frame is in page points with y growing upwards, so its bottom() is the upper edge on
    // paper. The distance from the top is therefore 842 minus that value, and k turns points into
    // displayed units.
    const QRectF f = shrunk.layout->contentFrame;
    const double k = shrunk.displayed.height() / 842;
    EXPECT_NEAR(shrunk.content.left(), f.left() * k, 1e-9);
    EXPECT_NEAR(shrunk.content.top(), (842 - f.bottom()) * k, 1e-9);
    EXPECT_NEAR(shrunk.content.width(), f.width() * k, 1e-9);
    // Fit mode makes room for the number, so the content must be lower than the page.
    EXPECT_LT(shrunk.content.height(), shrunk.displayed.height());
}

TEST(CenterPaneHint, FollowsTheTextStatus)
{
    using Status = PDFSplitStore::TextStatus;
    // An unavailable status shows its own reason, but with an empty reason the ordinary hint comes
    // back. Both fit and overlay append the note about the sample number.
    const struct {
        std::optional<Status> status;
        PDFPageNumbering::Mode mode;
        QString hint;
    } cases[] = {
        {std::nullopt, PDFPageNumbering::Mode::off, QStringLiteral("从文字处拖动选字，从空白处拖动框选")},
        {Status::available({1, 1}), PDFPageNumbering::Mode::fit, QStringLiteral("从文字处拖动选字，从空白处拖动框选 · 页码示例")},
        {Status::missing({1, 1}), PDFPageNumbering::Mode::off, QStringLiteral("无可选文字，拖动框选以 OCR 识别")},
        {Status::unavailable(QStringLiteral("无法读取页面尺寸")), PDFPageNumbering::Mode::off, QStringLiteral("无法读取页面尺寸")},
        {Status::unavailable(QString()), PDFPageNumbering::Mode::overlay, QStringLiteral("从文字处拖动选字，从空白处拖动框选 · 页码示例")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Center::sourceHint(c.status, c.mode), c.hint);
}

class CenterPaneTest : public PageFixture {
public:
    Center& center() { return *page->center(); }
    // The count is text, as in the rule itself, so a test can also pass something that is no
    // number, such as x.
    static PDFSplit::Rule everyRule(const QString& n)
    {
        PDFSplit::Rule rule;
        rule.mode = PDFSplit::Mode::every;
        rule.pagesPerGroup = n;
        return rule;
    }
};

TEST_F(CenterPaneTest, TitlesDetailsAndStatusesFollowTheStore)
{
    EXPECT_EQ(Center::previewTitle(*store), QStringLiteral("原文预览"));
    EXPECT_EQ(Center::previewDetails(*store), QStringLiteral("未选择文件"));
    EXPECT_FALSE(Center::ruleStatus(*store));

    import({pdf(QStringLiteral("a.pdf"), 3)});
    // The size appears although no page has been opened. Points become whole millimetres: 595 ×
    // 25.4 / 72 is about 209.9 and shows as 210, while 842 gives 297.
    EXPECT_EQ(Center::previewDetails(*store), QStringLiteral("3 页  ·  210 × 297 mm"));
    EXPECT_EQ(Center::ruleStatus(*store), QStringLiteral("请输入关键词或框选内容"));
    // A filled but invalid value gets a different message from a missing one. A valid rule that
    // has not been applied yet, as next, has none.
    store->setRule(everyRule(QStringLiteral("x")));
    EXPECT_EQ(Center::ruleStatus(*store), QStringLiteral("请填写有效的拆分规则"));
    store->setRule(everyRule(QStringLiteral("2")));
    EXPECT_FALSE(Center::ruleStatus(*store));

    // A plan with nothing to export, in both modes.
    Plan empty;
    empty.id = PDFSplit::newID();
    // The three pages all sit in an unmatched group, so the plan has content but counts 0 for
    // export, and the details leave out the paper size.
    empty.groups = {group(QStringLiteral("未匹配"), {0, 1, 2}, Disposition::unmatched)};
    analysed(empty, everyRule(QStringLiteral("3")), 3);
    EXPECT_EQ(store->mode(), PreviewMode::groups);
    EXPECT_EQ(Center::previewTitle(*store), QStringLiteral("每 N 页拆分预览"));
    EXPECT_EQ(Center::previewDetails(*store), QStringLiteral("0 份可导出"));
    EXPECT_EQ(Center::ruleStatus(*store), QStringLiteral("没有符合规则的可导出页面"));
    store->setMode(PreviewMode::original);
    EXPECT_EQ(Center::ruleStatus(*store), QStringLiteral("没有符合规则的可导出页面"));

    // An edited rule after applying: only 分组 says the preview is older.
    Plan plan;
    plan.id = PDFSplit::newID();
    plan.groups = {group(QStringLiteral("A"), {0, 1}), group(QStringLiteral("B"), {2})};
    analysed(plan, everyRule(QStringLiteral("2")), 3);
    EXPECT_EQ(Center::previewDetails(*store), QStringLiteral("2 份可导出  ·  210 × 297 mm"));
    EXPECT_EQ(Center::ruleStatus(*store), QStringLiteral("已应用规则：") + everyRule(QStringLiteral("2")).appliedDescription());
    // The plan was made with 2 and stays in use after this edit. Only the view that shows the plan
    // has to say so.
    store->setRule(everyRule(QStringLiteral("1")));
    EXPECT_EQ(Center::ruleStatus(*store), QStringLiteral("规则已修改，当前预览和导出仍使用上次应用的规则"));
    store->setMode(PreviewMode::original);
    EXPECT_FALSE(Center::ruleStatus(*store));

    // Region rules name their kind.
    PDFSplit::Rule region;
    region.contentRegion = PDFSplit::Region{0.1, 0.1, 0.3, 0.1};
    analysed(plan, region, 3);
    EXPECT_EQ(Center::previewTitle(*store), QStringLiteral("框选文本拆分预览"));
    // The region stays in the rule, but once there are keywords as well, the title names those.
    region.keywords = QStringLiteral("KX");
    analysed(plan, region, 3);
    EXPECT_EQ(Center::previewTitle(*store), QStringLiteral("关键词拆分预览"));
}

TEST_F(CenterPaneTest, AClickBesideThePageOrTheAccessibilityActionClearsTheRegionADragFromThereDoesNot)
{
    import({pdf(QStringLiteral("a.pdf"), 3)});
    open();
    const QUuid id = *store->selection();
    // The page needs its size before it can be laid out, and points on the canvas mean nothing
    // until then.
    ASSERT_TRUE(waitFor([&] { return store->previewPaperSize().has_value(); }));
    settle();
    const PDFSplit::Region region{0.1, 0.1, 0.4, 0.2};
    store->updateSourceRegion(region, id, 0);
    settle();
    // The point 3, 3 lies within the 20 points kept free around the paper. Moving on to 60, 60
    // makes the press a drag, which must leave the region alone; the plain click at the same point
    // then removes it.
    WindowPointer::drag(center().canvas(), QPoint(3, 3), QPoint(60, 60));
    EXPECT_EQ(store->rule().contentRegion, region) << "a press that drags is no click";
    WindowPointer::click(center().canvas(), QPoint(3, 3));
    EXPECT_FALSE(store->rule().contentRegion);
    WindowPointer::click(center().canvas(), QPoint(3, 3)); // nothing to clear
    EXPECT_FALSE(store->rule().contentRegion);

    // The click removed the region, so it is set again for the accessibility action to clear.
    store->updateSourceRegion(region, id, 0);
    settle();
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(center().canvas());
    ASSERT_TRUE(canvas && canvas->actionInterface());
    // Looking for the name first tells a missing action apart from one that runs without effect.
    EXPECT_TRUE(canvas->actionInterface()->actionNames().contains(QStringLiteral("清除框选")));
    canvas->actionInterface()->doAction(QStringLiteral("清除框选"));
    EXPECT_FALSE(store->rule().contentRegion);
}

// "分组" and no file take the source page off screen: its view stops and drops its document, and
// coming back to the same page loads it again (its hint and paper with it).
TEST_F(CenterPaneTest, OffScreenTheSourcePageLetsGoOfItsDocumentAndReloadsOnReturn)
{
    import({pdf(QStringLiteral("a.pdf"), 3)});
    open();
    PDFSplitSourcePDFView* view = center().textPreview()->pdf();
    // The hint and the geometry depend on the page's status report as well as on its document, so
    // the test waits for both.
    ASSERT_TRUE(waitFor([&] { return view->document() != nullptr && store->previewPaperSize().has_value(); }));
    EXPECT_EQ(center().hint()->text(), QStringLiteral("无可选文字，拖动框选以 OCR 识别")); // the fixture has no text
    EXPECT_EQ(center().hint()->toolTip(), center().hint()->text());
    const auto geometry = center().shownGeometry();
    // The displayed size depends on the window, so the proportions are compared instead, with a
    // little room for rounding.
    EXPECT_NEAR(geometry.displayed.height() / geometry.displayed.width(), 842.0 / 595, 0.01);

    Plan plan;
    plan.id = PDFSplit::newID();
    plan.groups = {group(QStringLiteral("A"), {0, 1, 2})};
    store->setRule(everyRule(QStringLiteral("3")));
    // The plan is captured by value, so the callback doesn't depend on the local variable.
    engine.onAnalyze([plan](auto&&...) { return plan; });
    store->apply();
    waitIdle();
    ASSERT_EQ(store->mode(), PreviewMode::groups);
    EXPECT_TRUE(waitFor([&] { return view->document() == nullptr; }));

    store->setMode(PreviewMode::original);
    // The document alone is not enough: the hint has to match too, since it is derived from the
    // page's status.
    EXPECT_TRUE(waitFor([&] {
        return view->document() != nullptr && center().hint()->text() == QStringLiteral("无可选文字，拖动框选以 OCR 识别");
    }));

    ASSERT_FALSE(store->isBusy());
    store->removeFile(*store->selection());
    EXPECT_FALSE(store->selection());
    // The removed file was the only one, so nothing is selected, the view lets go of its document
    // and the empty message takes the place of the page.
    EXPECT_TRUE(waitFor([&] { return view->document() == nullptr; }));
    EXPECT_EQ(center().shownContent(), static_cast<QWidget*>(center().emptyMessage()));
}

TEST_F(CenterPaneTest, StaleReportsOfTheSourcePageChangeNothing)
{
    import({pdf(QStringLiteral("a.pdf"), 3), pdf(QStringLiteral("b.pdf"), 3)});
    // These are copies, so they stay usable while the store changes its own inputs.
    const PDFSplit::Input a = store->inputs().at(0);
    const PDFSplit::Input b = store->inputs().at(1);
    store->setSelection(a.id);
    const auto status = PDFSplitStore::TextStatus::missing(QSizeF(595, 842));

    // Built for a, under the current token: everything lands.
    auto current = Center::sourceInputs(*store, a, nullptr, true);
    // The page changes first because a status for page 2 is accepted only while page 2 is on show.
    current.changePage(2);
    EXPECT_EQ(store->pageIndex(), 2);
    current.updateStatus(2, status);
    EXPECT_EQ(store->currentTextStatus(), status);
    current.select(2, QStringLiteral("订单号"));
    EXPECT_EQ(store->capturedWords().value(a.id), QStringLiteral("订单号"));

    // A selection under an older token is dropped; page and status reports check the file and mode.
    auto old = Center::sourceInputs(*store, a, nullptr, true);
    // The callbacks keep the token they were built under. Renewing it afterwards makes the
    // selection from old outdated, and the captured word stays 订单号.
    store->setTextSelectionRevision(QUuid::createUuid());
    old.select(2, QStringLiteral("别的"));
    EXPECT_EQ(store->capturedWords().value(a.id), QStringLiteral("订单号"));
    auto other = Center::sourceInputs(*store, b, nullptr, true);
    // These callbacks were built under the current token but for b while a is selected, so it is
    // the file that rules them out.
    other.changePage(0);
    other.updateStatus(0, PDFSplitStore::TextStatus::unavailable(QStringLiteral("x")));
    EXPECT_EQ(store->pageIndex(), 2);
    EXPECT_EQ(store->currentTextStatus(), status);

    Plan plan;
    plan.id = PDFSplit::newID();
    plan.groups = {group(QStringLiteral("A"), {0, 1, 2})};
    store->setRule(everyRule(QStringLiteral("3")));
    engine.onAnalyze([plan](auto&&...) { return plan; });
    store->apply();
    waitIdle();
    ASSERT_EQ(store->mode(), PreviewMode::groups);
    const int index = store->pageIndex();
    auto grouped = Center::sourceInputs(*store, a, nullptr, true);
    // Picks an index different from the current one, since a repeat of it would pass even if the
    // change were accepted. The file matches here, which leaves the groups mode as the reason to
    // refuse.
    grouped.changePage(index == 0 ? 1 : 0);
    EXPECT_EQ(store->pageIndex(), index);
}

TEST_F(CenterPaneTest, AProgressTickRedrawsOnlyTheStatusLine)
{
    Plan plan;
    plan.id = PDFSplit::newID();
    plan.groups = {group(QStringLiteral("A"), {0, 1}), group(QStringLiteral("B"), {2, 3})};
    analysed(plan, everyRule(QStringLiteral("2")), 4);
    open();
    QLineEdit* field = page->rulePane()->everyField();
    field->setFocus();
    // Setting a line edit's text moves its cursor to the end. A cursor still at 0 after a tick
    // shows that the field was not filled again.
    field->setCursorPosition(0);

    // A gate for the analysis. Each exchange takes the flag back, so one go = true lets one report
    // pass and the worker waits again before the next.
    std::atomic<bool> go{false};
    engine.onAnalyze([plan, &go](const PDFSplit::Input&, const PDFSplit::Rule&, const PDFSplit::Progress& progress) {
        for (int i = 1; i <= 6; ++i) {
            progress(i, 10);
            while (!go.exchange(false))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return plan;
    });
    store->apply();
    // The start of the operation may redraw the views by itself, so the counts to compare with are
    // taken after the first report has settled.
    ASSERT_TRUE(waitFor([&] { return store->pageProgress() && store->pageProgress()->completed == 1; }));
    settle();
    const int groups = center().groupsUpdates();
    const int sources = center().sourceUpdates();
    for (int tick = 2; tick <= 4; ++tick) {
        go = true;
        ASSERT_TRUE(waitFor([&] { return store->pageProgress() && store->pageProgress()->completed == tick; }));
        settle();
        // The status widget is fetched again for each tick, and the cast gives null if the header
        // shows another kind of widget.
        auto* progress = qobject_cast<WorkbenchProgress*>(page->header()->status());
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->title(), QStringLiteral("正在分析第 %1 / 10 页").arg(tick));
        EXPECT_EQ(center().groupsUpdates(), groups) << "tick " << tick;
        EXPECT_EQ(center().sourceUpdates(), sources);
        EXPECT_EQ(field->cursorPosition(), 0);
    }
    // After report 4 the worker still needs three passes, for 4, 5 and 6. Setting a flag that is
    // already set adds no pass, so the loop pauses in between and the wait below keeps on setting
    // it.
    go = true;
    for (int i = 0; i < 3 && store->hasOperation(); ++i) {
        QTest::qWait(20);
        go = true;
    }
    // The worker's loop ends only through the gate and refers to the local flag, so the operation
    // must be over before the test returns.
    ASSERT_TRUE(waitFor([&] {
        go = true;
        return !store->hasOperation();
    }));
}

TEST_F(CenterPaneTest, TheNumberSampleStandsUprightAndFitModeDropsTheShadow)
{
    import({pdf(QStringLiteral("seven.pdf"), 7)});
    store->updateNumbering(PDFPageNumbering::Mode::overlay, *store->selection());
    numberSettings.fontPoints = 40; // a large "7": its bar must be on top
    open();
    // Index 6 is the seventh page, numbered 7. That digit is heavy at the top and thin below,
    // which makes an upside-down sample measurable.
    store->setPageIndex(6);
    ASSERT_TRUE(waitFor([&] { return store->currentTextStatus().has_value(); }));
    settle();
    // The plate on the canvas, from the layout (page points, origin bottom-left).
    const auto& geometry = center().shownGeometry();
    ASSERT_TRUE(geometry.layout && geometry.layout->mark);
    const QRect shown = center().numberSample()->geometry();
    // Pixels per page point. With a sample 421 pixels high k is 0.5, and a mark whose upper edge
    // is 42 points above the foot of the page starts (842 - 42) × 0.5 = 400 pixels below the top
    // of the sample.
    const double k = shown.height() / 842.0;
    const QRectF b = geometry.layout->mark->bounds;
    const QRect plate = QRectF(shown.left() + b.left() * k, shown.top() + (842 - b.bottom()) * k, b.width() * k,
                               b.height() * k).toAlignedRect();
    // The whole canvas is grabbed and then cropped, so the number is judged as it appears together
    // with the layers around it.
    const QImage sample = center().canvas()->grab().toImage().copy(plate);
    // A pixel just inside the corner is clear of the digit. If the crop missed the plate, this
    // would tell before the digit is measured.
    EXPECT_GT(qGray(sample.pixel(1, 1)), 240) << "the white plate";
    // Minus one means that no dark row was found yet. Rows are scanned downwards, so the first hit
    // fixes the top and the last one leaves the bottom.
    int top = -1, bottom = -1;
    for (int y = 0; y < sample.height(); ++y)
        for (int x = 0; x < sample.width(); ++x)
            if (qGray(sample.pixel(x, y)) < 100) {
                top = top < 0 ? y : top;
                bottom = y;
            }
    // Counts dark pixels from the row from up to, but not including, the row to.
    const auto darkIn = [&](int from, int to) {
        int count = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < sample.width(); ++x)
                count += qGray(sample.pixel(x, y)) < 100 ? 1 : 0;
        return count;
    };
    // With ink in rows 10 to 49 a quarter is 10 rows, so rows 10 to 19 are compared with rows 40
    // to 49. Measuring from the ink and not from the plate keeps its padding out of the count.
    const int quarter = (bottom - top + 1) / 4;
    EXPECT_GT(darkIn(top, top + quarter), darkIn(bottom + 1 - quarter, bottom + 1)) << "a 7 upside down is heavier below";

    // The shadow under the paper: present with the overlay, absent in fit mode (measured against
    // the backdrop 17 points down).
    const auto shade = [&] {
        // The numbering may have changed since the last call, so the layout settles before the
        // canvas and the paper's position are read afresh.
        settle();
        const QImage canvas = center().canvas()->grab().toImage();
        const QRect paper = center().numberSample()->geometry();
        const int x = paper.center().x();
        // Two pixels below the paper the shadow is strong, while 17 pixels are still inside the
        // free margin of 20. The backdrop minus the near pixel is therefore positive when there is
        // a shadow and about zero when there is none.
        return canvas.pixelColor(x, paper.bottom() + 17).lightness() - canvas.pixelColor(x, paper.bottom() + 2).lightness();
    };
    EXPECT_GT(shade(), 8);
    store->updateNumbering(PDFPageNumbering::Mode::fit, *store->selection());
    // One step of lightness is allowed for rounding.
    EXPECT_LE(shade(), 1);
}
