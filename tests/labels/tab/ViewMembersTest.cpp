// The view members drawn offscreen: the CSV upload button in both forms and the page-rule button.
#include "LabelTabFixture.h"

#include "labels/tab/LabelTabActions.h"
#include "labels/tab/LabelStatusLine.h"
#include "labels/tab/LabelTabPanels.h"
#include "support/WindowPointer.h"
#include "ui/WorkbenchTheme.h"

#include <QToolTip>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QFileDialog>
#include <QFrame>
#include <QSignalSpy>

using namespace LabelTabTesting;

namespace {

// `over` blended with `red` at `alpha`.
QColor blend(const QColor& over, const QColor& red, double alpha)
{
    // Each channel moves from `over` towards `red` in proportion to `alpha`: 0 gives `over`, 1
    // gives `red`. With 1.0 under 0.5 at 0.08, the channel becomes 0.92 + 0.04 = 0.96. The alpha
    // of both inputs is ignored and the result is opaque.
    return QColor::fromRgbF(float(over.redF() * (1 - alpha) + red.redF() * alpha),
                            float(over.greenF() * (1 - alpha) + red.greenF() * alpha),
                            float(over.blueF() * (1 - alpha) + red.blueF() * alpha));
}

// Compares channel by channel, so one channel too far off is enough to fail. The tolerance is
// inclusive: at 6, 200 and 206 match but 200 and 207 do not.
bool near(const QColor& a, const QColor& b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class ViewMembersTest : public StoreTest {
protected:
    // Every call makes a fresh set of actions over the same store and session. The settings are
    // fetched through the lambda when they are asked for, so the fixture must outlive whatever
    // holds the actions.
    LabelTabActions actions()
    {
        return LabelTabActions(*store, WorkbenchBinding<LabelCSVSession>::to(session),
                               [this] { return windowSettings; });
    }

    // The page-rule test expects exactly this value back in the draft, which shows that the
    // settings travelled through the lambda in actions().
    PDFPageNumbering::Settings windowSettings{.fontPoints = 11};
};

TEST_F(ViewMembersTest, TheUploadButtonSaysUploadOrReplace)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    loadArtwork();
    LabelCSVUploadButton button(actions(), a, store->uploadAvailability().at(a.id));
    EXPECT_EQ(button.text(), QStringLiteral("上传 CSV"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("上传 CSV"));
    EXPECT_TRUE(button.isEnabled());

    // Set before the click, because the click opens the panel that hands these files over. The
    // upper-case suffix must be accepted like the lower-case one.
    nextFiles = {writeInput(QStringLiteral("codes.CSV"), csv(codes(3)))};
    button.click();
    EXPECT_FALSE(button.isEnabled()) << "disabled while the panel is open";
    ASSERT_TRUE(settle());
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0].title, QStringLiteral("上传 CSV"));
    EXPECT_EQ(panels[0].mime, QStringLiteral("text/csv"));
    EXPECT_FALSE(panels[0].multiple);
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已读取 3 条标签数据"));
    // The new wording is checked only after this explicit refresh, once settle() has let the
    // reading finish.
    button.refresh();
    EXPECT_EQ(button.text(), QStringLiteral("更换 CSV"));
    EXPECT_TRUE(button.isEnabled());

    // Another name from the panel is refused before anything is read.
    nextFiles = {writeInput(QStringLiteral("codes.txt"), csv(codes(1)))};
    button.click();
    ASSERT_TRUE(settle());
    EXPECT_EQ(store->error(), QStringLiteral("codes.txt：不支持此文件类型。"));
}

TEST_F(ViewMembersTest, TheUploadSymbolFollowsASwitchToDarkMode)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    makeStore();
    reload();
    loadArtwork();
    // The application palette is shared by the whole process, so it is put back at the end for the
    // tests that follow. The checks in between are EXPECTs, which carry on after a failure and so
    // still reach that restore.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(WorkbenchTheme::lightPalette());
    QWidget window;
    auto* button = new LabelCSVUploadButton(actions(), a, store->uploadAvailability().at(a.id), &window);
    window.show();
    // The lightness of the symbol's most opaque pixels.
    auto symbolLightness = [button] {
        // The icon is fetched anew on every call; a copy kept from before the palette switch would
        // hide whether the symbol was redrawn.
        const QImage image = button->icon().pixmap(16).toImage();
        int best = -1, alpha = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor c = image.pixelColor(x, y); c.alpha() > alpha) {
                    // Only a strictly higher alpha replaces the choice, so faint antialiased edges
                    // lose to solid ink and the first of several equal pixels wins. Alphas 90,
                    // 255, 255 leave the lightness of the second pixel.
                    alpha = c.alpha();
                    best = c.lightness();
                }
        return best;
    };
    EXPECT_LT(symbolLightness(), 80) << "dark ink on the light button";
    QApplication::setPalette(WorkbenchTheme::darkPalette());
    // Lets events queued by the palette change run before the symbol is measured again.
    QApplication::processEvents();
    EXPECT_GT(symbolLightness(), 180) << "light ink on the dark button, without rebuilding it";
    QApplication::setPalette(before);
}

TEST_F(ViewMembersTest, ABlockedTemplatesButtonIsRedDisabledAndInert)
{
    const TemplateRecord two = importDirect(QStringLiteral("two.pdf"), LabelFixtures::placeholderTemplate(2));
    makeStore();
    reload();
    loadArtwork();
    const VeltraneStore::CSVAvailability blocked = store->uploadAvailability().at(two.id);
    // Fatal, since everything below compares against the reason that comes with a blocked
    // template.
    ASSERT_EQ(blocked.kind, VeltraneStore::CSVAvailability::Kind::blocked);

    QWidget window;
    window.setAutoFillBackground(true);
    // There is no layout: the button is sized and placed by hand at (20, 20), which leaves plain
    // background around it for the check just above its top edge.
    window.resize(240, 80);
    auto* button = new LabelCSVUploadButton(actions(), two, blocked, &window);
    button->resize(button->sizeHint());
    button->move(20, 20);
    window.show();
    EXPECT_TRUE(button->isUnavailable());
    EXPECT_EQ(button->text(), QStringLiteral("上传 CSV"));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), blocked.reason);
    EXPECT_EQ(button->accessibleDescription(), blocked.reason);
    // The pointer resting on the disabled button still shows why it cannot act.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The pointer first rests outside the button, so the next move really enters it. The tip
    // appears after a delay, hence the wait of up to three seconds.
    WindowPointer::move(&window, QPoint(5, 5));
    WindowPointer::move(button);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::isVisible() && QToolTip::text() == blocked.reason; }, 3000))
        << QToolTip::text().toStdString();
    QToolTip::hideText();

    // The checks below use widget coordinates directly as image pixels, which holds at a device
    // pixel ratio of 1. The button is a direct child of the window, so its geometry is already in
    // the image's coordinates.
    const QImage image = window.grab().toImage();
    // Writes a picture only when the variable names a folder; unset or empty, nothing is saved.
    // The 240 by 80 window is enlarged to 720 by 240.
    if (const QString shots = qEnvironmentVariable("QUILLMARK_SCREENSHOTS"); !shots.isEmpty())
        image.scaled(image.size() * 3).save(shots + QStringLiteral("/csv-upload-blocked.png"));
    const QColor background = window.palette().color(QPalette::Window);
    const QColor red = WorkbenchTheme::unavailableRed(window.palette());
    const QRect r = button->geometry();
    // Inside the plate, away from the label: the faint fill.
    EXPECT_TRUE(near(image.pixelColor(r.left() + 3, r.bottom() - 2), blend(background, red, 0.08)))
        << image.pixelColor(r.left() + 3, r.bottom() - 2).name().toStdString();
    // The edge line lies inside the plate's outline, on its first pixel row.
    const QColor edge = image.pixelColor(r.center().x(), r.top());
    // Two layers: the fill at 0.08, then the line at 0.3 over it. Where the background channel is
    // 1 and the red's is 0, this gives 0.92 and then 0.92 * 0.7 = 0.644.
    EXPECT_TRUE(near(edge, blend(blend(background, red, 0.08), red, 0.3), 10)) << edge.name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(r.center().x(), r.top() - 1), background)) << "nothing outside";
    // Red text somewhere on the label line.
    int redPixels = 0;
    // Four rows at the top and bottom are skipped to keep the edge lines out of the count. The
    // wide tolerance of 40 also takes glyph pixels slightly softened by antialiasing. QRect's
    // right() and bottom() are the last pixels inside, so the loops include them.
    for (int x = r.left(); x <= r.right(); ++x)
        for (int y = r.top() + 4; y <= r.bottom() - 4; ++y)
            redPixels += near(image.pixelColor(x, y), red, 40);
    EXPECT_GT(redPixels, 20);
}

TEST_F(ViewMembersTest, ThePageRuleButtonFollowsTheSelectionAndTheStoresWork)
{
    const TemplateRecord a = importDirect(QStringLiteral("a.pdf"));
    const TemplateRecord b = importDirect(QStringLiteral("b.pdf"));
    makeStore();
    LabelPageRuleButton rule(actions());
    rule.show();
    EXPECT_FALSE(rule.button()->isEnabled()) << "no selection";
    store->setSelection(a.id);
    store->reload();
    // Checked before settle() runs the event loop, while the reload is still under way; afterwards
    // the state would be gone.
    EXPECT_TRUE(store->loadingLibrary());
    EXPECT_TRUE(rule.button()->isEnabled()) << "reading the list does not disable it";
    ASSERT_TRUE(settle());
    ASSERT_EQ(store->selection(), a.id);

    // Busy while a CSV is read.
    const QString path = writeInput(QStringLiteral("codes.csv"), csv(codes(2)));
    store->associateCSV(path, std::nullopt, *store->selectedRecord(), sessionSource(), {}, sessionUpdate());
    EXPECT_FALSE(rule.button()->isEnabled());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(rule.button()->isEnabled());

    // Busy while an export's save panel is open.
    loadArtwork();
    upload(*store->selectedRecord(), codes(1));
    // Keeps the save panel unanswered, so the export stays in progress while the button is
    // checked. It is cleared again after cancelWork() and before settle().
    holdPanel = true;
    store->exportLabels(sessionSource(), {});
    EXPECT_TRUE(store->exporting());
    EXPECT_FALSE(rule.button()->isEnabled());
    store->cancelWork();
    holdPanel = false;
    ASSERT_TRUE(settle());
    EXPECT_TRUE(rule.button()->isEnabled());

    // Editing previews as a draft; a selection change closes the popover and drops the draft.
    rule.button()->click();
    ASSERT_TRUE(rule.button()->popover());
    // Becomes null if the popover is deleted, so the check after the selection change can accept
    // either a deleted or a hidden popover without touching a dead object.
    QPointer<QFrame> popover = rule.button()->popover();
    // Copied before the selection moves: the draft must belong to this record, and the other of
    // the two is selected next.
    const QUuid first = *store->selection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->draftNumberSettings().has_value(); }, 2000));
    EXPECT_EQ(store->draftNumberSettings()->record, first);
    EXPECT_EQ(store->draftNumberSettings()->settings, windowSettings) << "no stored rule: the window's settings";
    store->setSelection(first == a.id ? b.id : a.id);
    QTest::qWait(20);
    EXPECT_TRUE(!popover || !popover->isVisible());
    EXPECT_FALSE(store->draftNumberSettings());
}

TEST_F(ViewMembersTest, TheOpenPanelIsANonNativeSheetForOneTypeInEitherLetterCase)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    // chooseFiles() is given no parent, yet the panel is looked up as a child of this window, so
    // the window is shown and activated first.
    window.activateWindow();
    const QString picked = writeInput(QStringLiteral("CODES.CSV"), csv(codes(1)));
    // Empty until the coroutine has finished; a finished choice without files is an engaged but
    // empty list. The waits below rely on that difference.
    std::optional<QStringList> chosen;
    std::stop_source stop;
    // The token and the pointer are parameters, not captures: parameters are copied into the
    // coroutine's frame and outlive the call, while captures would stay in the lambda object. The
    // optional behind `out` must live until the task ends.
    auto choose = [](std::stop_token token, std::optional<QStringList>* out) -> QCoro::Task<> {
        auto choosing = LabelTabPanels::chooseFiles(LabelTabPanels::csvType, QStringLiteral("上传 CSV"), false, token);
        *out = co_await std::move(choosing);
    };
    auto running = choose(stop.get_token(), &chosen);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        panel = window.findChild<QFileDialog*>(QStringLiteral("labelOpenPanel"));
        return panel && panel->isVisible();
    }, 5000));
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("上传 CSV"));
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    const QString filter = panel->nameFilters().join(QLatin1Char(';'));
    EXPECT_TRUE(filter.contains(QStringLiteral("*.csv")) && filter.contains(QStringLiteral("*.CSV"))) << filter.toStdString();
    panel->selectFile(picked);
    // accept() is protected in QFileDialog but public in QDialog. The cast only makes it callable;
    // being virtual, it still runs the file dialog's own version.
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }, 5000));
    EXPECT_EQ(*chosen, QStringList{picked});

    // A stopped task closes the panel and gets nothing.
    chosen.reset();
    std::stop_source second;
    auto cancelled = choose(second.get_token(), &chosen);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        panel = window.findChild<QFileDialog*>(QStringLiteral("labelOpenPanel"));
        return panel && panel->isVisible();
    }, 5000));
    second.request_stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.has_value(); }, 5000));
    EXPECT_TRUE(chosen->isEmpty());
}

TEST(LabelStatusLineTest, CopyGivesTheWholeTextWhileItIsShortened)
{
    QWidget window;
    // Far narrower than the text set below, which forces the shortened form that the copies must
    // see through.
    window.resize(160, 40);
    auto* line = new LabelStatusLine(&window);
    line->setGeometry(0, 10, 160, 20);
    const QString code = QStringLiteral("当前码 AZ:LOT-00001-ABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789");
    line->setFullText(code);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(line->text().contains(QChar(0x2026))) << "shortened to the width";

    // Ctrl+C after a mouse selection, through the window.
    WindowPointer::drag(line, QPoint(2, 10), QPoint(150, 10));
    EXPECT_TRUE(line->hasFocus()) << "a press gives the selectable line the focus";
    // Emptied before each copy, so text left from an earlier step cannot satisfy the check.
    QGuiApplication::clipboard()->clear();
    // Sent to the window instead of the line, so it arrives only if the line holds the keyboard
    // focus.
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);

    // The context menu's "复制".
    QGuiApplication::clipboard()->clear();
    WindowPointer::click(line, QPoint(20, 10), {}, Qt::RightButton);
    QMenu* menu = nullptr;
    // The menu is a top-level widget of its own and is found by being the visible QMenu.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(top); m && m->isVisible())
            menu = m;
    ASSERT_TRUE(menu);
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("复制"));
    menu->actions().first()->trigger();
    menu->close();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);

    // A line that fits copies what is selected.
    window.resize(900, 40);
    line->setGeometry(0, 10, 900, 20);
    QApplication::processEvents();
    ASSERT_EQ(line->text(), code);
    // Position 4 follows the three Chinese characters and the space, so two characters from there
    // are "AZ". With nothing shortened, the copy is the selection and not the whole line.
    line->setSelection(4, 2);
    line->setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("AZ"));
}
