#include "split/tab/page/SplitPageFixture.h"

#include "split/tab/PDFSplitRulePane.h"
#include "support/WindowPointer.h"
#include "ui/WorkbenchSegmentedPicker.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

using namespace SplitPageTest;
using Heights = PDFSplitRulePane::HeightInputs;

TEST(RulePaneHeights, FollowTheRuleOfTheTable)
{
    struct Case {
        Heights in;
        double expected;
    };
    const Case cases[] = {
        {{5, 46, 300, {}, 0}, 0},                  // the handle's strip does not fit: no rule area
        {{1000, 46, 200, {}, 0}, 246},             // content plus footer
        {{1000, 46, 900, {}, 0}, 1000 - 7 - 155},  // the presets keep 155
        {{300, 46, 900, {}, 0}, 293 - 0.35 * 293}, // ... or 35 % of a short pane
        {{1000, 46, 200, {}, -500}, 94},           // a drag stops at footer + 48
        {{1000, 46, 200, {}, 5000}, 838},          // ... and at the largest
        {{1000, 46, 200, 400.0, 0}, 400},          // a manual height wins over the content
        {{1000, 46, 200, 2000.0, 0}, 838},         // ... clamped to the current limits
        {{100, 46, 200, {}, 0}, 93 - 0.35 * 93},   // smallest above largest: the largest
    };
    for (const Case& c : cases) {
        const auto h = PDFSplitRulePane::ruleAreaHeights(c.in);
        EXPECT_NEAR(h.height, c.expected, 1e-9) << c.in.pane << " " << c.in.content << " " << c.in.delta;
        if (c.in.pane >= 7)
            EXPECT_GE(c.in.pane - 7 - h.height, std::min(0.35 * (c.in.pane - 7), 155.0) - 1e-9);
    }
}

class RulePaneTest : public PageFixture {
public:
    PDFSplitRulePane& pane() { return *page->rulePane(); }
    QWindow* windowHandle() { return WindowPointer::windowOf(page.get()); }
    void typeInto(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        typeText(text);
        settle();
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(windowHandle(), key, modifiers);
        settle();
    }
    void click(QWidget* widget)
    {
        WindowPointer::click(widget);
        settle();
    }
    void opened()
    {
        import({pdf(QStringLiteral("a.pdf"), 4)});
        open();
    }
};

TEST_F(RulePaneTest, EditsReachTheStoreAndModeSwitchesClearOtherModes)
{
    opened();
    click(pane().modeRow(PDFSplit::Mode::ranges));
    EXPECT_EQ(store->rule().mode, PDFSplit::Mode::ranges);
    typeInto(pane().rangesField(), QStringLiteral("1-2"));
    EXPECT_EQ(store->rule().ranges, QStringLiteral("1-2"));

    // Pressing the current row keeps its parameters; another row clears them.
    click(pane().modeRow(PDFSplit::Mode::ranges));
    EXPECT_EQ(store->rule().ranges, QStringLiteral("1-2"));
    click(pane().modeRow(PDFSplit::Mode::every));
    click(pane().modeRow(PDFSplit::Mode::ranges));
    EXPECT_EQ(store->rule().ranges, QString());
    EXPECT_EQ(pane().rangesField()->text(), QString());

    // A pasted list of cut pages is one line with ", " between its former lines.
    click(pane().modeRow(PDFSplit::Mode::boundaries));
    QGuiApplication::clipboard()->setText(QStringLiteral("11\n26"));
    pane().boundaryField()->setFocus();
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(store->rule().boundaryText, QStringLiteral("11, 26"));
    EXPECT_EQ(pane().boundaryField()->text(), QStringLiteral("11, 26"));

    // "页后" then "页前" leaves the rule without a side.
    click(pane().sidePicker()->segment(1));
    EXPECT_EQ(store->rule().boundarySide, PDFSplit::BoundarySide::after);
    click(pane().sidePicker()->segment(0));
    EXPECT_FALSE(store->rule().boundarySide.has_value());
    EXPECT_EQ(store->rule().boundaryText, QStringLiteral("11, 26"));
}

TEST_F(RulePaneTest, ReturnAppliesOnceAndOnlyAUsableRule)
{
    opened();
    click(pane().modeRow(PDFSplit::Mode::every));
    typeInto(pane().everyField(), QStringLiteral("0"));
    EXPECT_EQ(store->rule().pagesPerGroup, QStringLiteral("0"));
    EXPECT_FALSE(pane().applyButton()->isEnabled());
    key(Qt::Key_Return);
    waitIdle();
    EXPECT_EQ(engine.calls(Op::analyze), 0);

    typeInto(pane().everyField(), QStringLiteral("2"));
    EXPECT_TRUE(pane().applyButton()->isEnabled());
    engine.onAnalyze([](const PDFSplit::Input&, const PDFSplit::Rule&, const PDFSplit::Progress&) {
        PDFSplit::Plan plan;
        plan.id = PDFSplit::newID();
        plan.groups = {Fixture::group(QStringLiteral("A"), {0, 1}), Fixture::group(QStringLiteral("B"), {2, 3})};
        return plan;
    });
    key(Qt::Key_Return);
    waitIdle();
    settle();
    EXPECT_EQ(engine.calls(Op::analyze), 1);
    EXPECT_TRUE(store->snapshot());
}

TEST_F(RulePaneTest, EscapeCancelsOnlyWhenEnabledAndNothingElseTookIt)
{
    opened();
    click(pane().modeRow(PDFSplit::Mode::ranges));
    typeInto(pane().rangesField(), QStringLiteral("1-2"));
    ASSERT_TRUE(pane().cancelButton()->isEnabled());

    // A menu open over the page takes the key.
    QMenu menu(page.get());
    menu.addAction(QStringLiteral("更多"));
    menu.popup(page->mapToGlobal(QPoint(200, 200)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::keyClick(&menu, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(store->rule().ranges, QStringLiteral("1-2"));

    // A composition takes it too, and the field is not rewritten under it.
    pane().rangesField()->setFocus();
    QInputMethodEvent preedit(QStringLiteral("ye"), {});
    QApplication::sendEvent(pane().rangesField(), &preedit);
    key(Qt::Key_Escape);
    EXPECT_EQ(store->rule().ranges, QStringLiteral("1-2"));
    PDFSplit::Rule changed = store->rule();
    changed.ranges = QStringLiteral("3");
    store->setRule(changed);
    settle();
    EXPECT_EQ(pane().rangesField()->text(), QStringLiteral("1-2"));
    QInputMethodEvent commit(QString(), {});
    QApplication::sendEvent(pane().rangesField(), &commit);
    store->setPresetName(QStringLiteral("x")); // any change redraws
    settle();
    EXPECT_EQ(pane().rangesField()->text(), QStringLiteral("3"));

    key(Qt::Key_Escape);
    EXPECT_EQ(store->rule().mode, PDFSplit::Mode::ranges);
    EXPECT_EQ(store->rule().ranges, QString());
    EXPECT_FALSE(pane().cancelButton()->isEnabled());
    key(Qt::Key_Escape); // disabled: nothing happens
    EXPECT_EQ(store->rule().mode, PDFSplit::Mode::ranges);
}

TEST_F(RulePaneTest, TheHandleMovesByTwentyWithUpAndDown)
{
    opened();
    pane().handle()->setFocus();
    const double before = pane().ruleArea()->height();
    key(Qt::Key_Down);
    EXPECT_NEAR(pane().ruleArea()->height(), before + 20, 1);
    key(Qt::Key_Up);
    key(Qt::Key_Up);
    EXPECT_NEAR(pane().ruleArea()->height(), before - 20, 1);
    // A drag past the top stops at footer + 48.
    WindowPointer::drag(pane().handle(), QPoint(20, 3), QPoint(20, -2000));
    settle();
    EXPECT_NEAR(pane().ruleArea()->height(), pane().heightInputs().footer + 48, 1);
}

TEST_F(RulePaneTest, TheRegionLineFollowsTheRegionAndTheCentreMode)
{
    opened();
    EXPECT_FALSE(pane().areaStatus()->isVisibleTo(&pane()));
    store->updateSourceRegion(PDFSplit::Region{0.1, 0.1, 0.5, 0.2}, *store->selection(), 0);
    settle();
    EXPECT_TRUE(pane().areaStatus()->isVisibleTo(&pane()));
    EXPECT_EQ(pane().areaStatus()->text(), QStringLiteral("按框内整块文字分组"));
    EXPECT_FALSE(pane().areaButton()->isVisibleTo(&pane())); // only in 分组
    typeInto(pane().keywordField(), QStringLiteral("KX"));
    EXPECT_EQ(pane().areaStatus()->text(), QStringLiteral("仅查找框内文字"));
}

// The rule area keeps its height whether the region line shows, with or without its button, so
// the presets below never move under the pointer.
TEST_F(RulePaneTest, NothingBelowTheRuleMovesWhenTheRegionLineComesAndGoes)
{
    opened();
    const int at = pane().handle()->mapTo(&pane(), QPoint()).y();
    ASSERT_FALSE(pane().areaStatus()->isVisibleTo(&pane()));
    store->updateSourceRegion(PDFSplit::Region{0.1, 0.1, 0.5, 0.2}, *store->selection(), 0);
    settle();
    ASSERT_TRUE(pane().areaStatus()->isVisibleTo(&pane()));
    EXPECT_EQ(pane().handle()->mapTo(&pane(), QPoint()).y(), at) << "the line without its button";

    Plan plan;
    plan.id = PDFSplit::newID();
    plan.groups = {group(QStringLiteral("A"), {0, 1, 2, 3})};
    engine.onAnalyze([plan](auto&&...) { return plan; });
    store->apply();
    waitIdle();
    settle();
    ASSERT_EQ(store->mode(), PDFSplitStore::PreviewMode::groups);
    ASSERT_TRUE(pane().areaButton()->isVisibleTo(&pane()));
    EXPECT_EQ(pane().handle()->mapTo(&pane(), QPoint()).y(), at) << "the line with its button, in 分组";

    store->setMode(PDFSplitStore::PreviewMode::original);
    settle();
    EXPECT_EQ(pane().handle()->mapTo(&pane(), QPoint()).y(), at) << "back in 原文";
    store->setRule(store->activeDraft(PDFSplit::Mode::ranges));
    settle();
    EXPECT_EQ(pane().handle()->mapTo(&pane(), QPoint()).y(), at) << "another mode";
}
