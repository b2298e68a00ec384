// The split tab's pictures for the docs, taken from the program's own window on the current display
// in the light and then the dark appearance:
//   split_tab_tour --shots DIR FILE
// Per appearance (suffix "" or "-dark"): the empty tab (tab-empty), FILE added through "添加 PDF"
// and a content region drawn on its first page with a Shift drag (tab-source-region), the rule
// applied with "应用规则" (tab-groups), the first card's inspector (tab-inspector), a preset saved
// and its delete button pressed (tab-preset-dialog); then the dialog is cancelled and the list
// cleared. Every action goes through the window as pointer and key events. Prints one line per
// picture: split_tab_tour: DIR/NAME.png

#include "WindowTour.h"
#include "app/AppDelegate.h"
#include "app/VeltraneApp.h"
#include "app/WorkbenchContent.h"
#include "app/WorkbenchWindow.h"
#include "split/preview/PDFSplitGroupsView.h"
#include "split/preview/PDFSplitPageInspector.h"
#include "split/preview/PDFSplitTextPreview.h"
#include "split/tab/PDFSplitCenterPane.h"
#include "split/tab/PDFSplitRulePane.h"
#include "split/tab/PDFSplitView.h"
#include "ui/ClearFileListButton.h"
#include "ui/WorkbenchHeaderButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdio>

namespace {

using namespace WindowTour;

// Drives one appearance's pass over the split tab. walk() alternates an action with a wait on the
// state that action should produce, then calls shoot(), so each picture depends on the steps
// before it. main() sets the delegate and the folder once and changes the suffix between passes;
// both passes share one window and one store, so what the first leaves behind is still there for
// the second.
struct Tour : PageTour<PDFSplitView> {
    QString shots;
    QString suffix;

    // The page is tested first, so the store is asked only once there is one.
    bool idle() const { return page() && !store().isBusy() && !store().hasCandidateTask(); }

    // The window as the screen shows it, sheets over it included.
    void shoot(const QString& name, QWidget* only = nullptr)
    {
        wait(400);
        QWidget* target = only ? only : window();
        QScreen* screen = handle()->screen();
        const QRect frame = target->frameGeometry();
        QPixmap shot = screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        // Where the platform refuses a screen grab the pixmap is null and the widget renders
        // itself; a sheet that is a window of its own is then not in the picture.
        if (shot.isNull())
            shot = target->grab();
        // With suffix "-dark", tab-groups becomes DIR/tab-groups-dark.png, so the second pass does
        // not overwrite the first.
        const QString path = QDir(shots).filePath(name + suffix + QStringLiteral(".png"));
        if (!shot.save(path))
            fail(QStringLiteral("cannot write ") + path);
        std::printf("split_tab_tour: %s\n", path.toUtf8().constData());
        std::fflush(stdout);
    }
    void drag(QWidget* widget, QPoint from, QPoint to, Qt::KeyboardModifiers modifiers)
    {
        // The events go to the top-level window's handle, so both ends are converted from the
        // widget's coordinates to the window's.
        const QPoint a = widget->mapTo(window(), from);
        const QPoint b = widget->mapTo(window(), to);
        QTest::mouseMove(handle(), a);
        // Only the press and the release carry the modifiers; the moves between have no parameter
        // for them.
        QTest::mousePress(handle(), Qt::LeftButton, modifiers, a);
        for (int i = 1; i <= 12; ++i) {
            // Multiplying before dividing makes step 12 land exactly on b. For a distance of 100,
            // dividing first would round 8.33 to 8 and stop at 96.
            QTest::mouseMove(handle(), a + (b - a) * i / 12);
            QCoreApplication::processEvents();
        }
        QTest::mouseRelease(handle(), Qt::LeftButton, modifiers, b);
        wait(100);
    }

    void walk(const QString& file)
    {
        waitFor([&] { return idle(); }, QStringLiteral("an idle tab"));
        // The dark pass finds the light pass's file still listed; emptying the list here gives
        // both passes the same start.
        if (!store().inputs().isEmpty()) {
            click(page()->clearButton());
            waitFor([&] { return store().inputs().isEmpty() && idle(); }, QStringLiteral("the emptied list"));
        }
        // Parks the pointer in the bottom left corner, so that no button just clicked is drawn
        // hovered.
        QTest::mouseMove(handle(), QPoint(5, window()->height() - 5));
        shoot(QStringLiteral("tab-empty"));

        click(page()->addButton());
        answerPanel(file);
        waitFor([&] { return !store().inputs().isEmpty() && idle() && store().currentTextStatus(); },
                QStringLiteral("the first page"));
        wait(600);
        QWidget* view = page()->center()->textPreview();
        const QSize s = view->size();
        // Fractions of the view keep the region in proportion at any size: a 1000 by 800 view
        // gives a drag from about (90, 120) to (500, 176).
        drag(view, QPoint(int(s.width() * 0.09), int(s.height() * 0.15)),
             QPoint(int(s.width() * 0.5), int(s.height() * 0.22)), Qt::ShiftModifier);
        waitFor([&] { return store().rule().contentRegion.has_value(); }, QStringLiteral("the region"));
        QTest::mouseMove(handle(), QPoint(5, window()->height() - 5));
        shoot(QStringLiteral("tab-source-region"));

        click(page()->rulePane()->applyButton());
        // idle() alone could still be true before the click has started any work, so a snapshot is
        // required too.
        waitFor([&] { return idle() && store().snapshot(); }, QStringLiteral("the analysis"));
        // front() below needs at least one card.
        waitFor([&] { return !page()->center()->groupsView()->cards().empty(); }, QStringLiteral("the cards"));
        wait(800);
        shoot(QStringLiteral("tab-groups"));

        click(page()->center()->groupsView()->cards().front().card);
        waitFor([&] { return page()->inspector() && page()->inspector()->isVisible(); }, QStringLiteral("the inspector"));
        PDFSplitPageInspector* sheet = page()->inspector();
        // The sheet can be visible before its page is drawn.
        waitFor([&] { return !sheet->rendering() && !sheet->image().isNull(); }, QStringLiteral("the inspector's page"));
        shoot(QStringLiteral("tab-inspector"));
        QTest::keyClick(sheet->windowHandle(), Qt::Key_Escape);
        // Asks the page again instead of using sheet, which may dangle once the inspector has
        // closed.
        waitFor([&] { return !page()->inspector(); }, QStringLiteral("the inspector's closing"));

        PDFSplitRulePane* pane = page()->rulePane();
        // The click gives the field the focus; the text is then typed to the window, not to the
        // field.
        click(pane->presetNameField());
        type(handle(), QStringLiteral("订单号分组"));
        click(pane->savePresetButton());
        waitFor([&] { return !pane->presetDeleteButtons().isEmpty(); }, QStringLiteral("the preset row"));
        click(pane->presetDeleteButtons().last());
        waitFor([&] { return page()->presetDialog() && page()->presetDialog()->isVisible(); },
                QStringLiteral("the preset dialog"));
        shoot(QStringLiteral("tab-preset-dialog"));
        for (QAbstractButton* button : page()->presetDialog()->buttons())
            if (button->text() == QStringLiteral("删除"))
                click(button);
        waitFor([&] { return !page()->presetDialog(); }, QStringLiteral("the dialog's closing"));
    }
};

} // namespace

int main(int argc, char* argv[])
{
    WindowTour::program = "split_tab_tour";
    VeltraneApp::raiseOpenFileLimit();
    QApplication app(argc, argv);
    VeltraneApp::configureApplication();
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4 || args[1] != QLatin1String("--shots")) {
        std::fprintf(stderr, "usage: split_tab_tour --shots DIR FILE\n");
        return 2;
    }
    const QString shots = args[2];
    // Made absolute so that the file panel's current folder has no say in what a relative path
    // means.
    const QString file = QFileInfo(args[3]).absoluteFilePath();
    if (!QDir().mkpath(shots))
        return 2;
    const std::unique_ptr<AppDelegate> delegate = VeltraneApp::launch();
    Tour tour;
    tour.delegate = delegate.get();
    tour.shots = shots;
    // Grabs and pointer events need a window that is really on the screen, hence exposed as well
    // as visible.
    waitFor([&] { return tour.window() && tour.window()->isVisible() && tour.handle()->isExposed(); },
            QStringLiteral("the window"));
    tour.window()->activateWindow();
    wait(300);
    QTest::keyClick(tour.handle(), Qt::Key_3, Qt::ControlModifier);
    waitFor([&] { return tour.page() != nullptr; }, QStringLiteral("the split page"));
    for (const auto& [mode, suffix] : {std::pair(AppearanceMode::light, QString()),
                                       std::pair(AppearanceMode::dark, QStringLiteral("-dark"))}) {
        delegate->setAppearance(mode);
        wait(300);
        tour.suffix = suffix;
        tour.walk(file);
    }
    // Ends at once without running destructors or flushing stdio, which is why shoot() flushes
    // after each line.
    std::_Exit(0);
}
