// Opens a real window on the current display and walks through the preview pieces the tabs use:
// the thumbnail grid of FILE (the application's default worker count) scrolled to page N, then
// page N large on the zoomable canvas under a preview header and the pager, double-clicked to 2×.
// After each step it saves a screenshot of the window and prints one line:
//   preview_tour: step=grid screenshot=DIR/grid.png visible_cells=K all_visible_ms=T
//   preview_tour: step=canvas screenshot=DIR/canvas.png zoom=2.0
// and then holds MS milliseconds.
// usage: preview_tour --pdf FILE --page N --out DIR [--pause-ms MS]

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/Error.h"
#include "platform/pdf/PdfDocument.h"
#include "preview/PDFThumbnailRenderer.h"
#include "preview/ui/PDFPreviewCanvas.h"
#include "preview/ui/PDFPreviewHeader.h"
#include "preview/ui/PDFPreviewPager.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "preview/ui/PDFThumbnailGrid.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// The whole text must be one decimal integer. from_chars skips no leading spaces and stops at the
// first character it cannot use, so the check for the terminator rejects trailing text, while ec
// covers empty and overflowing input. With minimum 1, "12" gives 12, but "12x", "+3" and "0" give
// nullopt.
std::optional<int> number(const char* text, int minimum)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec != std::errc{} || *end != '\0' || value < minimum)
        return std::nullopt;
    return value;
}

int usage()
{
    std::fprintf(stderr, "usage: preview_tour --pdf FILE --page N --out DIR [--pause-ms MS]\n");
    return 2;
}

// Waits in a nested event loop instead of sleeping, so that painting, timers and finished
// renderings are still handled meanwhile.
void wait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Keeps the event loop turning until `done` holds or `limit` ms pass.
bool waitUntil(const std::function<bool()>& done, int limit)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the deadline, so one that already holds succeeds without any
    // event being handled.
    while (!done()) {
        if (timer.elapsed() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The window as the display shows it (the window system's pixels, not a re-rendering).
bool screenshot(QWidget& window, const QString& path)
{
    // Handles pending paint events first, so the grab does not catch an outdated window.
    QCoreApplication::processEvents();
    QScreen* screen = window.windowHandle() ? window.windowHandle()->screen() : QGuiApplication::primaryScreen();
    QPixmap shot = screen ? screen->grabWindow(window.winId()) : QPixmap();
    // A null or entirely grey grab counts as no usable picture of the display. Only then does the
    // widget tree paint itself into the pixmap.
    if (shot.isNull() || shot.toImage().allGray())
        shot = window.grab();
    // The file suffix selects the format. A folder that is missing or cannot be written to gives
    // false, which ends the program with 1.
    return shot.save(path);
}

// Fills the area behind the canvas and the pager, including the gap between them, with the preview
// background from the current palette.
class Backdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), PDFPreviewStyle::background(palette()));
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Must come before the option loop: QApplication takes the arguments it knows out of argc and
    // argv.
    QApplication app(argc, argv);
    QString pdf;
    QString out;
    std::optional<int> pageNumber;
    int pause = 0;
    // Options come in pairs, and ++i consumes the value, so a last option without a value ends in
    // the usage text. A repeated option overrides the earlier one.
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            return usage();
        const char* arg = argv[i];
        const char* value = argv[++i];
        if (std::strcmp(arg, "--pdf") == 0)
            pdf = QFileInfo(QString::fromLocal8Bit(value)).absoluteFilePath();
        else if (std::strcmp(arg, "--out") == 0)
            out = QString::fromLocal8Bit(value);
        else if (std::strcmp(arg, "--page") == 0)
            pageNumber = number(value, 1);
        else if (std::strcmp(arg, "--pause-ms") == 0) {
            // The pause is optional, so a bad value has to be refused here; a bad page number
            // stays nullopt and is caught after the loop.
            const std::optional<int> ms = number(value, 0);
            if (!ms)
                return usage();
            pause = *ms;
        } else
            return usage();
    }
    if (pdf.isEmpty() || out.isEmpty() || !pageNumber)
        return usage();

    int pageCount = 0;
    try {
        pageCount = PDFDocumentSupport::open(pdf)->pageCount();
    } catch (const UserError& e) {
        std::fprintf(stderr, "preview_tour: %s\n", e.message().toUtf8().constData());
        return 1;
    }
    if (*pageNumber > pageCount) {
        std::fprintf(stderr, "preview_tour: the document has %d pages\n", pageCount);
        return 1;
    }
    QDir().mkpath(out);
    const QString name = QFileInfo(pdf).fileName();
    // Titles show the one-based number, while the grid, the pager and the renderer take the
    // zero-based index: page 3 is index 2.
    const int index = *pageNumber - 1;

    // Declared before the window so that it is destroyed after it; the grid, a child of the
    // window, is built on this renderer.
    PDFThumbnailRenderer renderer(PDFThumbnailRenderer::defaultWorkerCount());
    // Captures the path by value, so copies of this function do not depend on main's variables.
    // Both steps draw with it.
    const auto barePage = [pdf](int position, double pixels, PDFPreviewDocuments& documents) {
        return PDFThumbnailRenderer::drawBarePage(pdf, position, pixels, documents);
    };

    QWidget window;
    window.setWindowTitle(QStringLiteral("预览 — ") + name);
    window.resize(1100, 760);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new PDFPreviewHeader(QStringLiteral("页面缩略图"), name,
                                        QStringLiteral("共 ") + QString::number(pageCount) + QStringLiteral(" 页"));
    column->addWidget(header);

    // Step 1: the grid.
    auto* grid = new PDFThumbnailGrid(renderer);
    grid->setOwner(WorkbenchTab::merge);
    PDFThumbnailGrid::Content content;
    content.pageCount = pageCount;
    content.renderKey = ThumbnailNamespace(pdf);
    content.page = [name, pdf](int position) {
        return PDFThumbnailGrid::Page{name, position + 1, std::nullopt, pdf};
    };
    content.draw = barePage;
    grid->setContent(std::move(content));
    column->addWidget(grid, 1);
    // Started before show(), so the time includes creating and laying out the window and scrolling
    // to the page.
    QElapsedTimer shown;
    shown.start();
    window.show();
    grid->setNavigationTarget(index);

    // The range is half-open: 40 and 52 mean cells 40 to 51, reported as 12. An empty range, as
    // before layout, must not count as finished. A warning does count, since otherwise one
    // unreadable page would hold the wait until its limit.
    const auto allShown = [grid] {
        const auto [first, last] = grid->visibleRange();
        if (last <= first)
            return false;
        for (int p = first; p < last; ++p)
            if (grid->cellView(p).shows != PDFThumbnailGrid::CellShows::picture &&
                grid->cellView(p).shows != PDFThumbnailGrid::CellShows::warning)
                return false;
        return true;
    };
    if (!waitUntil(allShown, 60000)) {
        std::fprintf(stderr, "preview_tour: the visible cells did not finish\n");
        return 1;
    }
    // Read before the settling wait, which would otherwise add 150 ms to the result.
    const qint64 allVisible = shown.elapsed();
    wait(150); // let the window system show the last pictures
    const QString gridShot = QDir(out).filePath(QStringLiteral("grid.png"));
    if (!screenshot(window, gridShot))
        return 1;
    const auto [first, last] = grid->visibleRange();
    std::printf("preview_tour: step=grid screenshot=%s visible_cells=%d all_visible_ms=%lld\n", gridShot.toUtf8().constData(),
                last - first, static_cast<long long>(allVisible));
    // Output to a pipe is buffered, so without the flush a reader would get the line only after
    // the pause.
    std::fflush(stdout);
    wait(pause);

    // Step 2: page N on the canvas under the header and the pager.
    grid->hide();
    header->setTitle(QStringLiteral("第 ") + QString::number(*pageNumber) + QStringLiteral(" 页"));
    auto* pane = new Backdrop;
    auto* paneColumn = new QVBoxLayout(pane);
    paneColumn->setContentsMargins(0, 0, 0, 0);
    paneColumn->setSpacing(8);
    auto* canvas = new PDFPreviewCanvas(QImage(), 0, name + QStringLiteral(" · 第 ") + QString::number(*pageNumber) + QStringLiteral(" 页"), false);
    auto* pager = new PDFPreviewPager(index, pageCount, 12);
    paneColumn->addWidget(canvas, 1);
    paneColumn->addWidget(pager);
    column->addWidget(pane, 1);
    // Showing the pane and handling events gives the canvas its laid-out size, from which showPage
    // derives the picture size.
    pane->show();
    QCoreApplication::processEvents();

    std::optional<QImage> page;
    std::uint64_t serial = 0;
    // Asks for the canvas's longer side in device pixels, rounded up: 1100 by 640 at ratio 1.5
    // gives 1650.
    const auto showPage = [&](int shownIndex) {
        const double pixels = std::ceil(std::max(canvas->width(), canvas->height()) * canvas->devicePixelRatioF());
        auto task = renderer.image(shownIndex, pixels, 1, ThumbnailNamespace(pdf), pdf, WorkbenchTab::merge, barePage);
        // The task and the pointer are parameters, not captures, because parameters live in the
        // coroutine frame while captures would vanish with this temporary lambda. The result
        // arrives later, as events are handled.
        [](QCoro::Task<QImage> t, std::optional<QImage>* result) -> QCoro::Task<> {
            // A failure stores a null image, so `page` has three states: empty while pending, null
            // when failed, otherwise drawn. The wait below thus ends at once on failure.
            try {
                *result = co_await std::move(t);
            } catch (...) {
                *result = QImage();
            }
        }(std::move(task), &page);
    };
    showPage(index);
    // On a timeout the left side is already true, so the empty optional is not dereferenced.
    if (!waitUntil([&] { return page.has_value(); }, 30000) || page->isNull()) {
        std::fprintf(stderr, "preview_tour: page %d could not be rendered\n", *pageNumber);
        return 1;
    }
    // The canvas started with serial 0; the increment comes first, so this picture gets 1.
    canvas->setImage(*page, ++serial);
    QObject::connect(pager, &PDFPreviewPager::indexChanged, canvas, [&](int moved) {
        page.reset();
        showPage(moved);
    });
    wait(100);
    const QPointF centre = QRectF(canvas->rect()).center();
    // Sent below in the order Qt delivers a real double click: press, release, double click,
    // release. sendEvent is synchronous and takes no ownership, so the events can live on the
    // stack and the release can be sent twice.
    QMouseEvent press(QEvent::MouseButtonPress, centre, canvas->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, canvas->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QMouseEvent twice(QEvent::MouseButtonDblClick, centre, canvas->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &press);
    QApplication::sendEvent(canvas, &release);
    QApplication::sendEvent(canvas, &twice);
    QApplication::sendEvent(canvas, &release);
    wait(150);
    const QString canvasShot = QDir(out).filePath(QStringLiteral("canvas.png"));
    if (!screenshot(window, canvasShot))
        return 1;
    // Prints the zoom the canvas reports, so the line shows whether the double click took effect.
    std::printf("preview_tour: step=canvas screenshot=%s zoom=%.1f\n", canvasShot.toUtf8().constData(), canvas->zoom());
    std::fflush(stdout);
    wait(pause);
    return 0;
}
