// Walks the label tab through the program's own start-up on the current display, acting only
// through the events a user's input produces: T.pdf is dropped on the window (step "template"), the
// row's "上传 CSV" is clicked and the open panel answered with CODES.csv ("output-1"), Ctrl+] turns
// to code 2 ("output-2"), the right arrow to every further code ("output-3", …), "源 PDF" is picked
// ("source"), then "导出效果", Ctrl+E and the save panel answered with OUT.pdf ("exported").
// After each step it saves DIR/<step>.png from the window, prints
//   label_tab_tour: step=<step> screenshot=DIR/<step>.png
// and holds MS milliseconds; it ends with
//   label_tab_tour: pages=N exported=OUT.pdf seconds=S
// The library is the user's own (under the data folder), as in the program.
// usage: label_tab_tour --template T.pdf --csv CODES.csv --out OUT.pdf --screenshots DIR [--pause-ms MS]

#include "app/AppDelegate.h"
#include "app/VeltraneApp.h"
#include "app/WorkbenchState.h"
#include "labels/tab/LabelPagePreview.h"
#include "labels/tab/LabelTabActions.h"
#include "labels/tab/VeltraneView.h"
#include "platform/pdf/PdfDocument.h"
#include "preview/ui/WorkbenchPDFView.h"
#include "ui/PDFFileSidebar.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchSegmentedPicker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: label_tab_tour --template T.pdf --csv CODES.csv --out OUT.pdf --screenshots DIR "
                         "[--pause-ms MS]\n");
    return 2;
}

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "label_tab_tour: %s\n", what.toLocal8Bit().constData());
    std::fflush(stdout);
    std::_Exit(1);
}

void wait(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void waitFor(const std::function<bool()>& done, const QString& what, int limit = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit)
            fail(QStringLiteral("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

struct Tour {
    AppDelegate* delegate = nullptr;
    QString screenshots;
    int pause = 0;

    WorkbenchWindow* window() const { return delegate->window(); }
    QWindow* handle() const { return window()->windowHandle(); }
    VeltraneView* page() const
    {
        return delegate->content() ? qobject_cast<VeltraneView*>(delegate->content()->activePage()) : nullptr;
    }
    VeltraneStore& store() const { return page()->store(); }

    // The window as the display shows it, chrome of the window manager aside.
    void step(const QString& name)
    {
        wait(150);
        QScreen* screen = handle() ? handle()->screen() : QGuiApplication::primaryScreen();
        QPixmap shot = screen ? screen->grabWindow(window()->winId()) : QPixmap();
        if (shot.isNull())
            shot = window()->grab();
        const QString path = QDir(screenshots).filePath(name + QStringLiteral(".png"));
        if (!shot.save(path))
            fail(QStringLiteral("cannot write ") + path);
        std::printf("label_tab_tour: step=%s screenshot=%s\n", name.toUtf8().constData(), path.toUtf8().constData());
        std::fflush(stdout);
        wait(pause);
    }

    // A mouse click at the middle of `widget`, delivered to the window as the window system would.
    void click(QWidget* widget)
    {
        const QPoint at = widget->mapTo(window(), widget->rect().center());
        QTest::mouseMove(handle(), at);
        QTest::mouseClick(handle(), Qt::LeftButton, Qt::NoModifier, at);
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
        }, QStringLiteral("the file panel"));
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
        QTest::keyClick(panelWindow, Qt::Key_Return);
        QCoreApplication::processEvents();
        // Replacing an existing file is confirmed as a user would.
        wait(300);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->windowHandle())
                QTest::keyClick(box->windowHandle(), Qt::Key_Y, Qt::AltModifier);
    }
};

} // namespace

int main(int argc, char* argv[])
{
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
        QWidget* card = tour.page()->rowCard(selected);
        auto* upload = card ? qobject_cast<WorkbenchFileCard*>(card)->actions() : nullptr;
        waitFor([&] { return upload && upload->isEnabled(); }, QStringLiteral("the upload button"));
        tour.click(upload);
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
