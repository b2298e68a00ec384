/*
 * Drives the page-number settings widgets with simulated keys and clicks and checks what reaches
 * the code behind them. The fixture puts a button in a shown window; that button reads and writes
 * Tab through a binding and reports its previews there, so a test edits fields in the dialog,
 * waits with QTest::qWait for the preview delay, then reads Tab's log. Popover placement is
 * checked twice, as plain arithmetic on rectangles and on a live window. The remaining tests build
 * the dialog, fields, picker and footer directly and look at drafts, texts and enabled states.
 */
#include "ui/PDFMergeNumberSettings.h"
#include "ui/PDFNumberSettingsButton.h"
#include "ui/PDFNumberSettingsFooter.h"
#include "ui/PDFNumberingPicker.h"
#include "ui/PDFTextPlacementFields.h"
#include "ui/WorkbenchSegmentedPicker.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/WorkbenchPopover.h"
#include "ui/WorkbenchTheme.h"

#include "support/WindowPointer.h"

#include <gtest/gtest.h>

using PDFPageNumbering::Mode;
using PDFPageNumbering::Position;
using PDFPageNumbering::Settings;

namespace {

// Number text depends on the locale (German shows 2,5 further down), so the button and the dialogs
// get this one explicitly instead of the machine's. The expected strings with a dot, such as 4.5,
// rely on it.
const QLocale chinese(QLocale::Chinese, QLocale::China);

// Default-constructed settings, the baseline of these tests. They rely on its values: bottom
// margin 3, side margin 5, 12 pt, bottom right. A changed default breaks expectations such as
// "3.0" and "120".
Settings standard()
{
    return {};
}

// A tab's side of the button: its applied settings, and every preview call with its time.
struct Tab {
    Settings applied;
    // A value is a preview to show; std::nullopt says that previewing is over.
    std::vector<std::optional<Settings>> previews;
    std::vector<qint64> times;
    QElapsedTimer clock;
    // One log shared by both callbacks. The separate vectors could not tell whether the settings
    // were written before or after the preview ended.
    std::vector<std::string> order;

    Tab() { clock.start(); }

    // Both callbacks capture this, so the Tab must outlive the button and must not be moved while
    // the button exists.
    std::unique_ptr<PDFNumberSettingsButton> button(QWidget* parent)
    {
        auto b = std::make_unique<PDFNumberSettingsButton>(
            WorkbenchBinding<Settings>{[this] { return applied; },
                                       [this](const Settings& s) {
                                           applied = s;
                                           order.push_back("apply");
                                       }},
            [this](const std::optional<Settings>& s) {
                previews.push_back(s);
                times.push_back(clock.elapsed());
                order.push_back(s ? "preview" : "end");
            },
            parent);
        b->setLocale(chinese);
        return b;
    }
};

class NumberSettings : public ::testing::Test {
protected:
    QWidget window;
    Tab tab;
    std::unique_ptr<PDFNumberSettingsButton> button;

    void SetUp() override
    {
        window.resize(400, 300);
        button = tab.button(&window);
        button->move(20, 20);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The button has two owners, its parent window and the unique_ptr. Deleting it while the
    // window is alive takes it off the window's child list, so it is not deleted a second time,
    // and its callbacks still find a live tab.
    void TearDown() override { button.reset(); }

    // Clicks the button and returns the dialog inside the popover. The pointer belongs to this
    // opening only: after a close, call this again rather than reuse it. The checks are EXPECT
    // because gtest's ASSERT macros need a function returning void, so after a failure the caller
    // still gets the pointer, possibly null.
    PDFMergeNumberSettings* openDialog()
    {
        WindowPointer::click(button.get());
        EXPECT_TRUE(button->isShowing());
        EXPECT_TRUE(button->dialog());
        return button->dialog();
    }

    // Types like a user, so the field passes through the empty text and each partial one: "4.5"
    // arrives as "", "4", "4.", "4.5". Tests therefore also cover the edits in between.
    static void retype(QLineEdit* field, const QString& text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
};

TEST_F(NumberSettings, OpeningAndClosingWithinTheDelaySendsOnlyTheEnd)
{
    openDialog();
    // Qt::Popup is made of several bits, one of them shared with every kind of window. Comparing
    // with the whole value is what tells a popup from a plain window.
    EXPECT_EQ(button->popover()->windowFlags() & Qt::Popup, Qt::Popup);
    QCoreApplication::processEvents();
    button->popover()->close();
    // Long enough for a preview left pending by the close to show up in the log. The end is sent
    // even though no preview came before it.
    QTest::qWait(200);
    ASSERT_EQ(tab.previews.size(), 1u);
    EXPECT_EQ(tab.previews[0], std::nullopt);
    EXPECT_FALSE(button->isShowing());
}

TEST_F(NumberSettings, PreviewFollowsTheLastChangeAfterTheDelay)
{
    PDFMergeNumberSettings* dialog = openDialog();
    // Read after the click returns, so it is slightly later than the real start of the delay; the
    // lower bound on the elapsed time below is loosened for that.
    const qint64 opened = tab.clock.elapsed();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tab.previews.empty());
    QTest::qWait(300);
    ASSERT_EQ(tab.previews.size(), 1u);
    EXPECT_EQ(tab.previews[0], standard());
    // The delay runs from the opening, a little before `opened` was read: allow for that gap on a
    // busy machine.
    EXPECT_GE(tab.times[0] - opened, 100);

    // 1 then 12 within the delay: one preview, with 12 pt.
    QLineEdit* size = dialog->fields()->fontSizeField();
    size->clear(); // empty: no preview, nothing pending
    QTest::keyClicks(size, QStringLiteral("1"));
    QTest::keyClicks(size, QStringLiteral("2"));
    QTest::qWait(300);
    ASSERT_EQ(tab.previews.size(), 2u);
    // 12 is also the size of the first preview, yet it is sent again. The reading went from 12 to
    // none, 1 and 12, and it is a change of reading that starts a preview, not a difference from
    // the last one sent.
    EXPECT_EQ(tab.previews[1]->fontPoints, 12);

    // 3 replaced by 3.0 reads the same settings: nothing sent.
    dialog->fields()->bottomField()->end(false);
    QTest::keyClicks(dialog->fields()->bottomField(), QStringLiteral(".0"));
    EXPECT_EQ(dialog->draft().bottom, u"3.0");
    QTest::qWait(300);
    EXPECT_EQ(tab.previews.size(), 2u);

    // Clearing the bottom margin: nothing sent, "应用" off, the message shown.
    dialog->fields()->bottomField()->clear();
    QTest::qWait(300);
    EXPECT_EQ(tab.previews.size(), 2u);
    EXPECT_FALSE(dialog->applyButton()->isEnabled());
    EXPECT_TRUE(dialog->fields()->message()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->fields()->message()->text(), u"边距须为非负数，字号须为 1–144 pt。");

    // Escape is sent to the field, not to the popover, to show that it closes from inside an edit.
    // The short wait lets the close finish before the log is read.
    QTest::keyClick(dialog->fields()->bottomField(), Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_FALSE(button->isShowing());
    ASSERT_EQ(tab.previews.size(), 3u);
    EXPECT_EQ(tab.previews[2], std::nullopt);
    EXPECT_EQ(tab.applied, standard()); // cancelled edits are lost
}

TEST_F(NumberSettings, AnEditThatTurnsInvalidDropsAWaitingPreview)
{
    PDFMergeNumberSettings* dialog = openDialog();
    QTest::qWait(300);
    ASSERT_EQ(tab.previews.size(), 1u);
    // A side margin of 7 is valid and starts the delay. Clearing the font size before it runs out
    // makes the draft unreadable, so the count must stay at the one preview from the opening.
    retype(dialog->fields()->sideField(), QStringLiteral("7"));
    dialog->fields()->fontSizeField()->clear();
    QTest::qWait(300);
    EXPECT_EQ(tab.previews.size(), 1u);
}

TEST_F(NumberSettings, ApplyWritesTheSettingsBeforeThePreviewEnds)
{
    PDFMergeNumberSettings* dialog = openDialog();
    retype(dialog->fields()->bottomField(), QStringLiteral("4.5"));
    WindowPointer::click(dialog->applyButton());
    QTest::qWait(20);
    EXPECT_FALSE(button->isShowing());
    EXPECT_EQ(tab.applied.bottomMillimeters, 4.5);
    // The slider was not touched, and that is applied as nullopt rather than as 0.
    EXPECT_EQ(tab.applied.fitAdjustment, std::nullopt);
    // Settings first, then the end: whoever goes back to the applied settings when the preview
    // ends already finds the new ones. There is no "preview" entry because typing and clicking
    // finish within the delay, which this expectation depends on.
    EXPECT_EQ(tab.order, (std::vector<std::string>{"apply", "end"}));

    // The next opening starts from the applied settings; 5 % is applied as 5.
    dialog = openDialog();
    EXPECT_EQ(dialog->fields()->bottomField()->text(), u"4.5");
    for (int i = 0; i < 5; ++i)
        WindowPointer::click(dialog->stepUp());
    // Return in a text field applies, as a click on the apply button does.
    QTest::keyClick(dialog->fields()->bottomField(), Qt::Key_Return);
    QTest::qWait(20);
    EXPECT_FALSE(button->isShowing());
    EXPECT_EQ(tab.applied.fitAdjustment, 5);
}

TEST_F(NumberSettings, ApplyIsTheProminentAccentFilledButton)
{
    PDFMergeNumberSettings* dialog = openDialog();
    auto* apply = qobject_cast<QPushButton*>(dialog->applyButton());
    ASSERT_TRUE(apply);
    EXPECT_TRUE(apply->isDefault());
    const QImage image = apply->grab().toImage();
    // Beside its title, the button is the accent.
    const QColor probe = image.pixelColor(image.width() / 8, image.height() / 2);
    const QColor accent = WorkbenchTheme::accent(apply->palette());
    EXPECT_NEAR(probe.red(), accent.red(), 8);
    EXPECT_NEAR(probe.green(), accent.green(), 8);
    EXPECT_NEAR(probe.blue(), accent.blue(), 8);
}

TEST_F(NumberSettings, ASecondClickOnTheButtonCloses)
{
    openDialog();
    // A press outside a Qt::Popup closes it, and this press lands on the button that opens it. The
    // same click must not count as a new opening.
    WindowPointer::click(button.get());
    QTest::qWait(20);
    EXPECT_FALSE(button->isShowing());
    EXPECT_EQ(button->popover(), nullptr);
    ASSERT_EQ(tab.previews.size(), 1u);
    EXPECT_EQ(tab.previews[0], std::nullopt);
    // And the next click opens again.
    openDialog();
    EXPECT_TRUE(button->popover()->isVisible());
}

TEST_F(NumberSettings, ThePopoverIsShapedToItsOutline)
{
    // Without a compositor the corners outside the rounded body would show black: the window is
    // shaped, so they are not part of it; the body and the arrow tip are.
    openDialog();
    QWidget* popover = button->popover();
    const QRegion shape = popover->mask();
    ASSERT_FALSE(shape.isEmpty());
    EXPECT_FALSE(shape.contains(QPoint(0, popover->height() - 1))) << "bottom-left corner";
    EXPECT_FALSE(shape.contains(QPoint(popover->width() - 1, popover->height() - 1))) << "bottom-right corner";
    EXPECT_FALSE(shape.contains(QPoint(0, 0))) << "above the body, beside the arrow";
    EXPECT_TRUE(shape.contains(QPoint(popover->width() / 2, popover->height() / 2)));
}

// Expected values are the frame, whether it is above, and the arrow's x inside the frame. In "room
// below" the anchor's centre is 530, so x is 530 - 150 = 380 and y is 100 + 24 = 124. In "sidebar
// footer" 757 + 400 passes 900, so it goes above at 733 - 400 = 333; x would be -100, is moved to
// 0, and the arrow lands at 50.
TEST(PopoverPlacement, BelowWhenItFitsElseAboveShiftedSidewaysWithTheArrowAtTheAnchor)
{
    const QRect screen(0, 0, 1440, 900);
    const QSize size(300, 400);
    const struct {
        const char* name;
        QRect anchor;
        WorkbenchPopover::Placement expected;
    } cases[] = {
        {"room below", QRect(500, 100, 60, 24), {QRect(380, 124, 300, 400), false, 150}},
        {"exactly fits below", QRect(500, 476, 60, 24), {QRect(380, 500, 300, 400), false, 150}},
        {"sidebar footer near the bottom", QRect(20, 733, 60, 24), {QRect(0, 333, 300, 400), true, 50}},
        {"right edge", QRect(1400, 800, 30, 24), {QRect(1140, 400, 300, 400), true, 275}},
        {"offset screen", QRect(1500, 100, 40, 20), {QRect(1440, 120, 300, 400), false, 80}},
    };
    for (const auto& c : cases) {
        // The second screen is picked by the case's name, so renaming "offset screen" would
        // quietly test it against the first one.
        const QRect area = QStringView(u"offset screen") == QString::fromLatin1(c.name) ? QRect(1440, 0, 1440, 900) : screen;
        EXPECT_EQ(WorkbenchPopover::place(c.anchor, size, area), c.expected) << c.name;
    }
    // Room on neither side: the larger side, kept inside the screen.
    const auto tall = WorkbenchPopover::place(QRect(500, 500, 60, 24), QSize(300, 700), QRect(0, 0, 1440, 800));
    EXPECT_TRUE(tall.above);
    EXPECT_EQ(tall.frame.top(), 0);
    EXPECT_LE(tall.frame.bottom(), 799);
}

TEST_F(NumberSettings, ThePopoverOpensAboveAButtonNearTheScreenBottomAndStaysOnScreen)
{
    const QRect area = WorkbenchPopover::availableArea(button.get());
    ASSERT_FALSE(area.isEmpty());
    // The button at the bottom left of the screen, as the sidebar footer of a large window.
    window.move(area.left(), area.bottom() - window.height() - 10);
    button->move(4, window.height() - button->height() - 4);
    // Lets the moves take effect before the button's global position is used for placing.
    QCoreApplication::processEvents();
    openDialog();
    auto* popover = static_cast<WorkbenchPopover*>(button->popover());
    const QRect frame = popover->frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << "on screen: " << frame.y() << "+" << frame.height();
    EXPECT_TRUE(popover->placement().above);
    // QRect::bottom() is the last row inside the frame, so adding 1 gives the row where the button
    // starts: they touch without overlapping.
    EXPECT_EQ(frame.bottom() + 1, button->mapToGlobal(QPoint(0, 0)).y()) << "just above the button";
    EXPECT_EQ(popover->mapToGlobal(QPoint(popover->placement().arrowX, 0)).x(),
              button->mapToGlobal(QPoint(button->width() / 2, 0)).x())
        << "the arrow points at the button's centre";
    // The arrow tip is on the bottom edge, inside the window's shape; the corners are not.
    const QRegion shape = popover->mask();
    EXPECT_TRUE(shape.contains(QPoint(popover->placement().arrowX, popover->height() - 2)));
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(popover->width() - 1, popover->height() - 1)));
    // Its buttons can be reached with the pointer.
    EXPECT_TRUE(area.contains(QRect(button->dialog()->applyButton()->mapToGlobal(QPoint(0, 0)),
                                    button->dialog()->applyButton()->size())));
}

TEST_F(NumberSettings, BusyDisablesTheButton)
{
    button->setBusy(true);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), u"页码");
    EXPECT_EQ(button->accessibleName(), u"页码设置");
    EXPECT_EQ(button->toolTip(), u"页码设置");
}

TEST(NumberSettingsDialog, FitAdjustmentControls)
{
    PDFMergeNumberSettings dialog(standard(), {}, {}, nullptr, chinese);
    const struct {
        int value;
        const char16_t* shown;
        // The spoken value drops the plus sign that the label shows.
        const char16_t* spoken;
    } texts[] = {{0, u"0%", u"0%"}, {5, u"+5%", u"5%"}, {-3, u"-3%", u"-3%"}, {20, u"+20%", u"20%"}};
    for (const auto& t : texts) {
        dialog.slider()->setValue(t.value);
        EXPECT_EQ(dialog.draft().fitAdjustment, t.value);
        EXPECT_EQ(dialog.valueLabel()->text(), QString::fromUtf16(t.shown));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(dialog.slider());
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->text(QAccessible::Value), QString::fromUtf16(t.spoken));
        EXPECT_EQ(accessible->text(QAccessible::Name), u"自动缩放微调");
    }
    // The hint changes above 0 only, so -20 to 0 share one text and 1 to 20 the other.
    for (int v = -20; v <= 20; ++v) {
        const QString expected = v > 0 ? QStringLiteral("最多放大到原稿尺寸，请检查页码是否遮挡内容。")
                                       : QStringLiteral("仅用于自动缩放。0% 沿用自动比例，每次微调 1%。");
        EXPECT_EQ(PDFMergeNumberSettings::fitAdjustmentHint(v), expected) << v;
    }

    // The stepper stops at the bounds; "复原" is off at 0.
    dialog.slider()->setValue(19);
    dialog.stepUp()->click();
    EXPECT_EQ(dialog.draft().fitAdjustment, 20);
    EXPECT_FALSE(dialog.stepUp()->isEnabled());
    // QAbstractButton::click() does nothing on a disabled button, so the value stays at the bound.
    dialog.stepUp()->click();
    EXPECT_EQ(dialog.draft().fitAdjustment, 20);
    EXPECT_TRUE(dialog.resetButton()->isEnabled());
    dialog.resetButton()->click();
    EXPECT_EQ(dialog.draft().fitAdjustment, 0);
    EXPECT_FALSE(dialog.resetButton()->isEnabled());
    dialog.slider()->setValue(-20);
    EXPECT_FALSE(dialog.stepDown()->isEnabled());
    dialog.stepDown()->click();
    EXPECT_EQ(dialog.draft().fitAdjustment, -20);
    EXPECT_EQ(dialog.hintLabel()->text(), u"仅用于自动缩放。0% 沿用自动比例，每次微调 1%。");
}

TEST(NumberSettingsDialog, BottomCentreKeepsTheSideMarginItOpenedWith)
{
    std::optional<Settings> applied;
    PDFMergeNumberSettings dialog(standard(), {}, [&](const Settings& s) { applied = s; }, nullptr, chinese);
    PDFTextPlacementFields* fields = dialog.fields();
    fields->positionPicker()->segment(1)->click();
    EXPECT_EQ(dialog.draft().position, Position::bottomCenter);
    EXPECT_FALSE(fields->sideRow()->isEnabled());
    fields->sideField()->clear();
    // The dialog is never shown here, so isVisible() would be false in any case. isVisibleTo()
    // asks whether the message would appear if the dialog did.
    EXPECT_FALSE(fields->message()->isVisibleTo(&dialog));
    dialog.applyButton()->click();
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->position, Position::bottomCenter);
    // The emptied side field is ignored for bottom centre, and the 5 the dialog opened with is
    // applied. The empty text itself stays in the draft, which is why going back to bottom left
    // blocks again.
    EXPECT_EQ(applied->sideMillimeters, 5);

    // Back at bottom left the empty side text blocks the settings.
    fields->positionPicker()->segment(0)->click();
    EXPECT_TRUE(fields->sideRow()->isEnabled());
    EXPECT_FALSE(dialog.applyButton()->isEnabled());
    EXPECT_TRUE(fields->message()->isVisibleTo(&dialog));
}

TEST(TextPlacementFields, ShowTheDraftInTheLocaleAndReportEveryEdit)
{
    Settings s = standard();
    s.bottomMillimeters = 2.5;
    s.font = PDFPageNumbering::Font::notoSans;
    PDFTextPlacementFields fields(QStringLiteral("水印位置"), PDFTextPlacementDraft(s, QLocale(QLocale::German)));
    EXPECT_EQ(fields.bottomField()->text(), u"2,5");
    EXPECT_EQ(fields.fontPicker()->currentText(), u"Noto Sans 粗体");
    EXPECT_EQ(fields.positionPicker()->accessibleName(), u"水印位置");
    EXPECT_EQ(fields.positionPicker()->segments(), (QStringList{QStringLiteral("左下"), QStringLiteral("下方居中"), QStringLiteral("右下")}));
    EXPECT_EQ(fields.positionPicker()->selectedIndex(), 2);

    std::vector<PDFTextPlacementDraft> edits;
    QObject::connect(&fields, &PDFTextPlacementFields::edited,
                     [&](const PDFTextPlacementDraft& d) { edits.push_back(d); });
    // Typing appends to the default "12": 120 is within 1 to 144, while the next key makes 1200
    // and leaves the draft without settings. Each key reports one edit, valid or not.
    QTest::keyClicks(fields.fontSizeField(), QStringLiteral("0"));
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits.back().fontSize, u"120");
    EXPECT_TRUE(fields.message()->isHidden());
    QTest::keyClicks(fields.fontSizeField(), QStringLiteral("0"));
    EXPECT_FALSE(edits.back().settings());
    EXPECT_FALSE(fields.message()->isHidden());
    fields.fontPicker()->setCurrentIndex(0);
    EXPECT_EQ(edits.back().font, PDFPageNumbering::Font::liberationSans);
    EXPECT_FALSE(fields.bottomField()->acceptDrops());
}

TEST(NumberingPicker, ModesAndNarrowingLayouts)
{
    // The picker writes to this variable through its binding, so it must outlive the picker.
    Mode mode = Mode::off;
    PDFNumberingPicker picker(QStringLiteral("报告.pdf"), WorkbenchBinding<Mode>::to(mode));
    EXPECT_EQ(picker.segments()->segments(), (QStringList{QStringLiteral("不添加"), QStringLiteral("自动缩放"), QStringLiteral("直接叠加")}));
    EXPECT_EQ(picker.segments()->accessibleName(), u"为 报告.pdf 添加页码");
    EXPECT_EQ(picker.compactStrip()->accessibleName(), u"为 报告.pdf 添加页码");

    picker.resize(600, picker.heightForWidth(600));
    picker.show();
    EXPECT_EQ(picker.arrangement(), PDFNumberingPicker::Arrangement::oneLine);
    // The widths to test come from the measured size hint, so the test does not depend on the
    // font. Slightly more than the segments need gives two lines, and half of it gives the compact
    // strip.
    const int segmentsWidth = picker.segments()->sizeHint().width();
    picker.resize(segmentsWidth + 5, 60);
    EXPECT_EQ(picker.arrangement(), PDFNumberingPicker::Arrangement::twoLines);
    picker.resize(segmentsWidth / 2, 60);
    EXPECT_EQ(picker.arrangement(), PDFNumberingPicker::Arrangement::compact);
    EXPECT_GT(picker.heightForWidth(40), picker.heightForWidth(600));

    // The strip and the segments share one mode. A click on either writes it, with index 1 for fit
    // and 2 for overlay.
    picker.compactButtons()[2]->click();
    EXPECT_EQ(mode, Mode::overlay);
    EXPECT_TRUE(picker.compactButtons()[2]->isChecked());
    EXPECT_FALSE(picker.compactButtons()[0]->isChecked());
    picker.segments()->segment(1)->click();
    EXPECT_EQ(mode, Mode::fit);
    EXPECT_EQ(picker.segments()->selectedIndex(), 1);

    picker.setBusy(true);
    EXPECT_FALSE(picker.compactButtons()[0]->isEnabled());
    EXPECT_FALSE(picker.segments()->isEnabled());
}

TEST(NumberSettingsFooter, HoldsTheSupportLinkAndTheSettingsControl)
{
    auto* control = new QLabel(QStringLiteral("x"));
    PDFNumberSettingsFooter footer(control);
    footer.resize(362, footer.sizeHint().height());
    EXPECT_EQ(footer.sizeHint().height(), PDFNumberSettingsFooter::rowHeight + 1);
    EXPECT_EQ(footer.settings(), control);
    // The footer has become the control's ancestor, so Qt deletes the control with it and the bare
    // new above needs no delete.
    EXPECT_TRUE(footer.isAncestorOf(control));
    EXPECT_TRUE(footer.supportLink());
}

} // namespace
