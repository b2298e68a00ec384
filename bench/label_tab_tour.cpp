// Walks the label tab through the program's own start-up on the current display, acting only
// through the events a user's input produces: T.pdf is dropped on the window (step "template"), the
// row's "上传 CSV" is clicked and the open panel answered with CODES.csv ("output-1"), Ctrl+] turns
// to code 2 ("output-2"), the right arrow to every further code ("output-3", …), "源 PDF" is picked
// ("source"), then "导出效果", Ctrl+E and the save panel answered with OUT.pdf ("exported").
// Then with the pointer and the keys: two copies of T.pdf are dropped ("three-templates"), the
// second row is clicked ("second-row"), given CODES.csv and exported through the save panel, which
// must propose the second template's name, into OUT.pdf's folder ("save-panel", "second-export");
// the third row is dragged above the first and the order read back by a fresh library reader
// ("reorder"); the sidebar footer's "页码" opens its popover, which must lie on the screen
// ("page-number-popover"); a CSV without codes is uploaded for the selected row and the error alert
// shown ("error-alert"); the dark appearance is picked and the CSV button's symbol must turn light
// ("dark-csv-button"; the earlier appearance is put back afterwards).
// After each step it saves DIR/<step>.png (the window, or the screen area of the window and the
// panel, popover or alert on it), prints
//   label_tab_tour: step=<step> screenshot=DIR/<step>.png [details]
// and holds MS milliseconds; it ends with
//   label_tab_tour: pages=N exported=OUT.pdf seconds=S
// and exits non-zero, naming the check, as soon as a step fails.
// The library is the user's own (under the data folder), as in the program.
// usage: label_tab_tour --template T.pdf --csv CODES.csv --out OUT.pdf --screenshots DIR [--pause-ms MS]

#include "WindowTour.h"
#include "app/AppDelegate.h"
#include "app/VeltraneApp.h"
#include "app/WorkbenchContent.h"
#include "app/WorkbenchState.h"
#include "labels/engine/TemplateLibrary.h"
#include "labels/tab/LabelPagePreview.h"
#include "labels/tab/LabelTabActions.h"
#include "labels/tab/VeltraneView.h"
#include "platform/pdf/PdfDocument.h"
#include "preview/ui/WorkbenchPDFView.h"
#include "ui/PDFFileSidebar.h"
#include "ui/PDFNumberSettingsButton.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchPopover.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchSegmentedPicker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTimer>
#include <QWindow>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

using namespace WindowTour;

int usage()
{
    std::fprintf(stderr, "usage: label_tab_tour --template T.pdf --csv CODES.csv --out OUT.pdf --screenshots DIR "
                         "[--pause-ms MS]\n");
    return 2;
}

struct Tour : PageTour<VeltraneView> {
    QString screenshots;
    int pause = 0;


    // The window as the display shows it, chrome of the window manager aside; with `overlays`, the
    // screen area that holds the window and every other visible window over it (a panel, a popover,
    // an alert), as the user sees them together.
    void step(const QString& name, const QString& details = {}, bool overlays = false)
    {
        wait(150);
        QScreen* screen = handle() ? handle()->screen() : QGuiApplication::primaryScreen();
        QPixmap shot;
        if (screen && overlays) {
            QRect area = window()->frameGeometry();
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != window() && top->isVisible() && top->windowHandle())
                    area |= top->frameGeometry();
            area &= screen->geometry();
            shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        } else if (screen) {
            shot = screen->grabWindow(window()->winId());
        }
        if (shot.isNull())
            shot = window()->grab();
        const QString path = QDir(screenshots).filePath(name + QStringLiteral(".png"));
        if (!shot.save(path))
            fail(QStringLiteral("cannot write ") + path);
        std::printf("label_tab_tour: step=%s screenshot=%s%s%s\n", name.toUtf8().constData(), path.toUtf8().constData(),
                    details.isEmpty() ? "" : " ", details.toUtf8().constData());
        std::fflush(stdout);
        wait(pause);
    }

    // A point of `widget` (its centre when null) in the window, as the pointer reaches it.
    QPoint at(QWidget* widget, QPoint point = {}) const
    {
        return widget->mapTo(window(), point.isNull() ? widget->rect().center() : point);
    }

    // A press at `from`, the pointer moved in small steps to `to` (both in the window), a release.
    void drag(QPoint from, QPoint to)
    {
        QTest::mouseMove(handle(), from);
        QTest::mousePress(handle(), Qt::LeftButton, Qt::NoModifier, from);
        wait(30);
        const int steps = 16;
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(handle(), from + (to - from) * i / steps);
            wait(20);
        }
        QTest::mouseRelease(handle(), Qt::LeftButton, Qt::NoModifier, to);
        QCoreApplication::processEvents();
    }

    // A row's card and a point on its symbol tile, away from the row's buttons.
    QWidget* card(const QUuid& id) const
    {
        QWidget* row = page()->rowCard(id);
        if (!row)
            fail(QStringLiteral("no row for ") + id.toString());
        return row;
    }
    static QPoint onTile(QWidget* card) { return QPoint(24, card->height() / 2); }

    // Clicks the CSV button of a row once it is enabled. The row's card may be made anew while the
    // tour waits (its state line changes), so the button is looked up afresh right before the click.
    void clickUpload(const QUuid& id)
    {
        auto button = [&]() -> QWidget* {
            auto* row = qobject_cast<WorkbenchFileCard*>(page()->rowCard(id));
            return row ? row->actions() : nullptr;
        };
        waitFor([&] { QWidget* b = button(); return b && b->isEnabled() && idle(); }, QStringLiteral("the row's CSV button"));
        wait(200);
        QWidget* b = button();
        if (!b || !b->isEnabled())
            fail(QStringLiteral("the row's CSV button went away"));
        click(b);
    }

    std::vector<QUuid> order() const
    {
        std::vector<QUuid> ids;
        for (const TemplateRecord& record : store().records())
            ids.push_back(record.id);
        return ids;
    }

    // The visible top-level widget of type T other than the window, or null.
    template <class T>
    T* shown() const
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<T*>(top); found && static_cast<QWidget*>(found) != window() && found->isVisible())
                return found;
        return nullptr;
    }

    // A mouse click at `point` of `widget` (its middle when null), delivered to the widget's window
    // as the window system would.
    void click(QWidget* widget, QPoint point = {})
    {
        QWindow* handle = widget->window()->windowHandle();
        const QPoint at = widget->mapTo(widget->window(), point.isNull() ? widget->rect().center() : point);
        QTest::mouseMove(handle, at);
        QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWindow* target = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : handle();
        QTest::keyClick(target, key, modifiers);
        QCoreApplication::processEvents();
    }

    bool idle() const
    {
        return page() && !store().isBusy() && !store().choosingFile() && !store().canCancelWork();
    }

    // The page of the selected template shown from its vector page.
    bool pageShown() const
    {
        LabelPagePreview* preview = page() ? page()->pagePreview() : nullptr;
        return preview && preview->document() && preview->pdfView()->isVisible()
               && !preview->pdfView()->shownImage().isNull();
    }

    void failOnError() const
    {
        if (page() && store().error())
            fail(QStringLiteral("error=") + QString(*store().error()).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    }

    // The open or save panel on screen, once it shows.
    QFileDialog* panel() const
    {
        QFileDialog* found = nullptr;
        waitFor([&] {
            found = shown<QFileDialog>();
            if (!found)
                for (QFileDialog* dialog : window()->findChildren<QFileDialog*>())
                    if (dialog->isVisible())
                        found = dialog;
            return found != nullptr;
        }, QStringLiteral("the file panel"));
        return found;
    }

    // Answers the open or save panel on screen with `path`: typed into its name field, then Return.
    void answerPanel(const QString& path)
    {
        QFileDialog* panel = nullptr;
        waitFor([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
                    panel = dialog;
            if (!panel)
                for (QFileDialog* dialog : window()->findChildren<QFileDialog*>())
                    if (dialog->isVisible())
                        panel = dialog;
            return panel != nullptr;
        }, QStringLiteral("the file panel to answer with ") + path);
        wait(200);
        auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!field)
            fail(QStringLiteral("the panel has no name field"));
        QWindow* panelWindow = panel->windowHandle();
        field->setFocus();
        field->selectAll();
        QTest::keyClick(panelWindow, Qt::Key_Backspace);
        bool ascii = true;
        for (QChar c : path)
            ascii = ascii && c.unicode() < 128;
        if (ascii)
            for (QChar c : path)
                QTest::keyClick(panelWindow, char(c.unicode()));
        else
            field->setText(path); // the test keyboard types ASCII only
        wait(100);
        // Replacing an existing file is confirmed as a user would ("是(Y)", Alt+Y). The panel asks in
        // a nested loop inside the Return below, so the answer comes from a timer running in it.
        QTimer confirm;
        QObject::connect(&confirm, &QTimer::timeout, [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->windowHandle())
                    QTest::keyClick(box->windowHandle(), Qt::Key_Y, Qt::AltModifier);
        });
        confirm.start(300);
        QTest::keyClick(panelWindow, Qt::Key_Return);
        QCoreApplication::processEvents();
        wait(300);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    WindowTour::program = "label_tab_tour";
    QString templatePath;
    QString csvPath;
    QString outPath;
    QString screenshots;
    int pause = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            return usage();
        if (!std::strcmp(arg, "--template"))
            templatePath = QString::fromLocal8Bit(value);
        else if (!std::strcmp(arg, "--csv"))
            csvPath = QString::fromLocal8Bit(value);
        else if (!std::strcmp(arg, "--out"))
            outPath = QString::fromLocal8Bit(value);
        else if (!std::strcmp(arg, "--screenshots"))
            screenshots = QString::fromLocal8Bit(value);
        else if (!std::strcmp(arg, "--pause-ms")) {
            const auto [end, ec] = std::from_chars(value, value + std::strlen(value), pause);
            if (ec != std::errc{} || *end != '\0' || pause < 0)
                return usage();
        } else
            return usage();
        ++i;
    }
    if (templatePath.isEmpty() || csvPath.isEmpty() || outPath.isEmpty() || screenshots.isEmpty())
        return usage();
    templatePath = QFileInfo(templatePath).absoluteFilePath();
    csvPath = QFileInfo(csvPath).absoluteFilePath();
    outPath = QFileInfo(outPath).absoluteFilePath();
    if (!QFileInfo(templatePath).isFile() || !QFileInfo(csvPath).isFile()) {
        std::fprintf(stderr, "label_tab_tour: the template or the CSV file does not exist\n");
        return 2;
    }
    if (!QDir().mkpath(screenshots)) {
        std::fprintf(stderr, "label_tab_tour: cannot create %s\n", screenshots.toLocal8Bit().constData());
        return 2;
    }

    VeltraneApp::raiseOpenFileLimit();
    QApplication app(argc, argv);
    VeltraneApp::configureApplication();
    QElapsedTimer clock;
    clock.start();
    const std::unique_ptr<AppDelegate> delegate = VeltraneApp::launch();

    Tour tour;
    tour.delegate = delegate.get();
    tour.screenshots = screenshots;
    tour.pause = pause;

    waitFor([&] { return tour.window() && tour.window()->isVisible() && tour.handle() && tour.handle()->isExposed(); },
            QStringLiteral("the window"));
    tour.window()->activateWindow();
    waitFor([&] { return QApplication::activeWindow() == tour.window(); }, QStringLiteral("the window's activation"),
            10000);
    waitFor([&] { return tour.page() && tour.store().initialLoadComplete() && tour.idle(); },
            QStringLiteral("the label page and its list"));

    // --- template: T.pdf dropped on the window ---
    {
        const size_t before = tour.store().records().size();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(templatePath)});
        data.setText(templatePath);
        const QPoint at = tour.window()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tour.window(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tour.window(), &move);
        if (!move.isAccepted())
            fail(QStringLiteral("the window refused the drag"));
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tour.window(), &drop);
        waitFor([&] { tour.failOnError(); return tour.store().records().size() > before && tour.idle(); },
                QStringLiteral("the import"));
        waitFor([&] { tour.failOnError(); return tour.pageShown(); }, QStringLiteral("the template's page"));
        tour.step(QStringLiteral("template"));
    }

    // --- output-1: the row's "上传 CSV", answered with CODES.csv ---
    const QUuid selected = *tour.store().selection();
    {
        tour.clickUpload(selected);
        tour.answerPanel(csvPath);
        waitFor([&] {
            tour.failOnError();
            return tour.page()->selectedCSV().has_value() && tour.idle()
                   && tour.store().previewMode(tour.delegate->state().labelSession()) == VeltraneStore::PreviewMode::output;
        }, QStringLiteral("the codes"));
        waitFor([&] { return tour.pageShown(); }, QStringLiteral("the label page"));
        tour.step(QStringLiteral("output-1"));
    }
    const int codes = int(tour.page()->selectedCSV()->codes.size());

    // --- output-2: Ctrl+] ---
    if (codes >= 2) {
        tour.window()->activateWindow();
        waitFor([&] { return QApplication::activeWindow() == tour.window() && !QApplication::activeModalWidget(); },
                QStringLiteral("the window's activation after the panel"), 10000);
        wait(100);
        tour.key(Qt::Key_BracketRight, Qt::ControlModifier);
        waitFor([&] { return tour.page()->page() == 1; }, QStringLiteral("code 2 after Ctrl+]"), 5000);
        tour.step(QStringLiteral("output-2"));
    }
    // --- output-3 …: the right arrow ---
    for (int index = 2; index < codes; ++index) {
        tour.key(Qt::Key_Right);
        waitFor([&] { return tour.page()->page() == index; },
                QStringLiteral("code %1 after the right arrow").arg(index + 1), 5000);
        tour.step(QStringLiteral("output-%1").arg(index + 1));
    }

    // --- source: "源 PDF" ---
    tour.click(tour.page()->modePicker()->segment(0));
    waitFor([&] {
        return tour.store().previewMode(tour.delegate->state().labelSession()) == VeltraneStore::PreviewMode::source;
    }, QStringLiteral("the source page"), 5000);
    tour.step(QStringLiteral("source"));

    // --- exported: "导出效果", Ctrl+E and the save panel ---
    tour.click(tour.page()->modePicker()->segment(1));
    waitFor([&] {
        return tour.store().previewMode(tour.delegate->state().labelSession()) == VeltraneStore::PreviewMode::output;
    }, QStringLiteral("the label page again"), 5000);
    tour.window()->activateWindow();
    tour.key(Qt::Key_E, Qt::ControlModifier);
    tour.answerPanel(outPath);
    waitFor([&] { tour.failOnError(); return tour.store().exportedName().has_value() && tour.idle(); },
            QStringLiteral("the export"), 120000);
    tour.step(QStringLiteral("exported"));

    QTemporaryDir inputs;
    if (!inputs.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QString stem = QFileInfo(templatePath).completeBaseName();

    // --- three-templates: two copies of T.pdf dropped at once ---
    {
        const size_t before = tour.store().records().size();
        QList<QUrl> urls;
        for (const QString& suffix : {QStringLiteral(" 2"), QStringLiteral(" 3")}) {
            const QString copy = inputs.filePath(stem + suffix + QStringLiteral(".pdf"));
            if (!QFile::copy(templatePath, copy))
                fail(QStringLiteral("cannot copy the template"));
            urls << QUrl::fromLocalFile(copy);
        }
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = tour.window()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tour.window(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tour.window(), &move);
        if (!move.isAccepted())
            fail(QStringLiteral("the window refused the second drag"));
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tour.window(), &drop);
        waitFor([&] { tour.failOnError(); return tour.store().records().size() >= before + 2 && tour.idle(); },
                QStringLiteral("the two imports"));
        if (tour.store().records().size() < 3)
            fail(QStringLiteral("fewer than three templates"));
        tour.step(QStringLiteral("three-templates"), QStringLiteral("templates=%1").arg(tour.store().records().size()));
    }

    // --- second-row: a pointer click on the second row selects it ---
    const QUuid second = tour.order().at(1);
    {
        QWidget* row = tour.card(second);
        tour.click(row, Tour::onTile(row));
        wait(300);
        if (tour.store().selection() != second)
            fail(QStringLiteral("a click on the second row did not select it"));
        waitFor([&] { tour.failOnError(); return tour.pageShown() && tour.idle(); }, QStringLiteral("the second template's page"));
        tour.step(QStringLiteral("second-row"), QStringLiteral("selected=") + tour.store().selectedRecord()->name);
    }

    // --- save-panel and second-export: CODES.csv for it, Ctrl+E, the panel proposes its name ---
    {
        tour.clickUpload(second);
        tour.answerPanel(csvPath);
        waitFor([&] {
            tour.failOnError();
            return tour.page()->selectedCSV().has_value() && tour.idle() && tour.page()->canExport();
        }, QStringLiteral("the second template's codes"));
        tour.window()->activateWindow();
        tour.key(Qt::Key_E, Qt::ControlModifier);
        QFileDialog* panel = tour.panel();
        wait(300);
        auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString proposed = field ? field->text() : QString();
        const QString secondName = QFileInfo(tour.store().selectedRecord()->name).completeBaseName();
        if (!proposed.startsWith(secondName))
            fail(QStringLiteral("the save panel proposes \"") + proposed + QStringLiteral("\", not the second template's name"));
        tour.step(QStringLiteral("save-panel"), QStringLiteral("proposed=") + proposed, true);
        const QString secondOut = QFileInfo(outPath).absoluteDir().filePath(proposed);
        tour.answerPanel(secondOut);
        waitFor([&] { tour.failOnError(); return tour.store().exportedName().has_value() && tour.idle(); },
                QStringLiteral("the second export"), 120000);
        if (!QFileInfo(secondOut).isFile())
            fail(QStringLiteral("the second export wrote nothing at ") + secondOut);
        tour.step(QStringLiteral("second-export"), QStringLiteral("exported=") + secondOut);
    }

    // --- reorder: the third row dragged above the first; the order read back from the disk ---
    {
        const std::vector<QUuid> before = tour.order();
        const QUuid third = before.at(2);
        QWidget* from = tour.card(third);
        QWidget* to = tour.card(before.at(0));
        tour.drag(tour.at(from, Tour::onTile(from)), tour.at(to, QPoint(24, 4)));
        waitFor([&] { tour.failOnError(); return tour.idle(); }, QStringLiteral("the move"));
        wait(300);
        const std::vector<QUuid> after = tour.order();
        const std::vector<QUuid> expected = {before[2], before[0], before[1]};
        if (!std::equal(expected.begin(), expected.end(), after.begin()))
            fail(QStringLiteral("the drag did not put the third row first"));
        TemplateLibrary::flushPendingOrders();
        TemplateLibrary reader(TemplateLibrary::defaultRoot());
        const std::vector<TemplateRecord> stored = reader.records().records;
        if (stored.size() < 3 || stored[0].id != before[2] || stored[1].id != before[0] || stored[2].id != before[1])
            fail(QStringLiteral("the stored order is not the new one"));
        tour.step(QStringLiteral("reorder"), QStringLiteral("first=%1 stored=yes").arg(stored[0].name));
    }

    // --- page-number-popover: "页码" in the sidebar footer; the popover on the screen ---
    {
        auto* button = tour.page()->findChild<PDFNumberSettingsButton*>(QStringLiteral("pageRuleButton"));
        waitFor([&] {
            button = tour.page()->findChild<PDFNumberSettingsButton*>(QStringLiteral("pageRuleButton"));
            return button && button->isEnabled() && button->isVisible();
        }, QStringLiteral("the page-number button"));
        tour.click(button);
        waitFor([&] { return button->popover() && button->popover()->isVisible(); }, QStringLiteral("the popover"), 5000);
        wait(200);
        const QRect frame = button->popover()->frameGeometry();
        const QRect screen = WorkbenchPopover::availableArea(button);
        if (!screen.contains(frame))
            fail(QStringLiteral("the popover lies off the screen"));
        auto* popover = static_cast<WorkbenchPopover*>(button->popover());
        const int arrow = popover->mapToGlobal(QPoint(popover->placement().arrowX, 0)).x();
        const int centre = button->mapToGlobal(button->rect().center()).x();
        if (std::abs(arrow - centre) > 1)
            fail(QStringLiteral("the popover's arrow does not point at the button"));
        tour.step(QStringLiteral("page-number-popover"),
                  QStringLiteral("popover=%1,%2,%3x%4 screen=%5x%6 %7")
                      .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                      .arg(screen.width()).arg(screen.height())
                      .arg(popover->placement().above ? QStringLiteral("above") : QStringLiteral("below")),
                  true);
        QTest::keyClick(popover->windowHandle(), Qt::Key_Escape);
        waitFor([&] { return !button->popover(); }, QStringLiteral("the popover to close"), 5000);
    }

    // --- error-alert: a CSV without codes for the selected row ---
    {
        const QString bad = inputs.filePath(QStringLiteral("no codes.csv"));
        QFile file(bad);
        if (!file.open(QIODevice::WriteOnly) || file.write("名称,数量\n样品,3\n") < 0)
            fail(QStringLiteral("cannot write ") + bad);
        file.close();
        tour.clickUpload(*tour.store().selection());
        tour.answerPanel(bad);
        QMessageBox* alert = nullptr;
        waitFor([&] { alert = tour.page()->errorAlert(); return alert && alert->isVisible(); }, QStringLiteral("the alert"));
        wait(300);
        auto* text = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        // Each of its lines fits the text column, which keeps its width.
        bool fits = text && text->width() >= 340;
        if (text)
            for (const QString& line : text->text().split(QLatin1Char('\n')))
                fits = fits && text->fontMetrics().horizontalAdvance(line) <= text->contentsRect().width();
        if (!fits)
            fail(QStringLiteral("the alert breaks its sentence into a narrow column: ")
                 + (text ? QStringLiteral("%1x%2 \"%3\"").arg(text->width()).arg(text->height()).arg(text->text()) : QString()));
        tour.step(QStringLiteral("error-alert"),
                  QStringLiteral("text=") + QString(alert->informativeText()).replace(QLatin1Char('\n'), QStringLiteral("\\n")), true);
        QTest::keyClick(alert->windowHandle(), Qt::Key_Return);
        waitFor([&] { return !tour.page()->errorAlert() && !tour.store().error(); }, QStringLiteral("the alert to close"), 5000);
    }

    // --- dark-csv-button: the dark appearance from the toolbar; the CSV symbol turns light ---
    {
        const AppearanceMode earlier = tour.delegate->state().appearanceMode();
        auto pick = [&](int row) {
            tour.click(tour.delegate->appearanceButton());
            waitFor([&] { return tour.delegate->content()->appearanceMenu() != nullptr; }, QStringLiteral("the appearance menu"), 5000);
            const auto rows = tour.delegate->content()->appearanceMenu()->findChildren<QToolButton*>();
            if (rows.size() != 3)
                fail(QStringLiteral("the appearance menu has no three rows"));
            tour.click(rows[row]);
        };
        pick(2);
        waitFor([&] { return WorkbenchTheme::isDark(QApplication::palette()); }, QStringLiteral("the dark palette"), 5000);
        wait(300);
        QWidget* row = tour.card(*tour.store().selection());
        auto* upload = qobject_cast<QAbstractButton*>(qobject_cast<WorkbenchFileCard*>(row)->actions());
        const QImage symbol = upload->icon().pixmap(16).toImage();
        int lightness = -1, alpha = 0;
        for (int y = 0; y < symbol.height(); ++y)
            for (int x = 0; x < symbol.width(); ++x)
                if (const QColor c = symbol.pixelColor(x, y); c.alpha() > alpha) {
                    alpha = c.alpha();
                    lightness = c.lightness();
                }
        if (lightness < 150)
            fail(QStringLiteral("the CSV symbol stays dark on the dark button"));
        tour.step(QStringLiteral("dark-csv-button"), QStringLiteral("symbol-lightness=%1").arg(lightness));
        pick(AppearanceModes::position(earlier));
        waitFor([&] { return tour.delegate->state().appearanceMode() == earlier; }, QStringLiteral("the earlier appearance"), 5000);
    }

    int pages = 0;
    try {
        pages = PdfDocument::openFile(outPath)->pageCount();
    } catch (const std::exception& error) {
        fail(QStringLiteral("the exported file cannot be read: ") + QString::fromLocal8Bit(error.what()));
    }
    std::printf("label_tab_tour: pages=%d exported=%s seconds=%.2f\n", pages, outPath.toUtf8().constData(),
                double(clock.elapsed()) / 1000.0);
    std::fflush(stdout);
    return 0;
}
