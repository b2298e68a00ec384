// Drives the split source page view as the user meets it, for outside checks:
//   split_pageview --pdf FILE [--page N] [--size WxH] [--region x,y,w,h] [--hover X,Y]...
//                  [--drag X0,Y0,X1,Y1] [--shift] [--screenshot OUT.png]
// Page N (from 1, default 1) of FILE in the real source page view of W × H points (default
// 800 × 600), loaded through the split tab's document loader, with --region as the rule's content
// region. The pointer moves through the window to each hover point, then presses, drags in steps
// and releases (with Shift held when --shift); points are fractions of the displayed page, origin
// top-left. After the selection delay it prints one line:
//   split_pageview: status=available|missing|unavailable size=WxH cursors=arrow|ibeam|crosshair,...
//                   kind=text|region|none region=x,y,w,h|none text="T" field="F" hover_us=U
// size is the page's visible size in whole points; cursors the cursor after each hover point;
// kind what the drag made; region the rule's region afterwards (the one reported, else --region,
// four decimals); text the forwarded selection; field the engine's field readout of that region;
// hover_us the median cost of one cursor update over 2000 synthetic moves across the page.

#include "BenchSupport.h"

#include "platform/pdf/PdfDocument.h"
#include "split/engine/PDFSplitSources.h"
#include "split/engine/PDFSplitTextAnalysis.h"
#include "split/preview/PDFSplitDocumentLoader.h"
#include "split/preview/PDFSplitDocumentPageLoading.h"
#include "split/preview/PDFSplitRegionOverlay.h"
#include "split/preview/PDFSplitSourcePDFView.h"
#include "split/preview/PDFSplitTextPreview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Its 2 becomes the exit status for bad arguments, while a PDF that cannot be prepared or
// inspected ends with 1. The text goes to stderr, so stdout carries result and error lines only.
int usage()
{
    std::fprintf(stderr, "usage: split_pageview --pdf FILE [--page N] [--size WxH] [--region x,y,w,h] [--hover X,Y]... "
                         "[--drag X0,Y0,X1,Y1] [--shift] [--screenshot OUT.png]\n");
    return 2;
}

// Splits `text` and succeeds only with exactly `count` plain decimals. Parts are not trimmed and
// exponents are refused, so "0.1, 0.2" and "1e-1,0" both give nullopt. Ranges are left to the
// caller.
std::optional<std::vector<double>> numbers(const QString& text, int count, QChar separator = QLatin1Char(','))
{
    static const QRegularExpression number(QStringLiteral("^[+-]?([0-9]+([.][0-9]*)?|[.][0-9]+)$"));
    const QStringList parts = text.split(separator);
    if (parts.size() != count)
        return std::nullopt;
    std::vector<double> out;
    for (const QString& part : parts) {
        if (!number.match(part).hasMatch())
            return std::nullopt;
        out.push_back(part.toDouble());
    }
    return out;
}

QString quoted(QString text)
{
    // Backslashes are doubled first; done after the quotes, this would double the ones just added
    // for them. For example a"b becomes "a\"b".
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    // Keeps a selection over several lines within the single output line.
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString cursorName(PDFSplitRegionOverlay::Cursor cursor)
{
    switch (cursor) {
    case PDFSplitRegionOverlay::Cursor::arrow:
        return QStringLiteral("arrow");
    case PDFSplitRegionOverlay::Cursor::ibeam:
        return QStringLiteral("ibeam");
    case PDFSplitRegionOverlay::Cursor::crosshair:
        return QStringLiteral("crosshair");
    }
    return {};
}

// Runs the event loop for at least this long instead of sleeping, so timers, queued calls and
// repaints are served meanwhile.
void pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QApplication, since Qt chooses its platform plugin while constructing
    // it.
    Bench::preferOffscreen();
    QApplication app(argc, argv);

    QString pdf;
    int page = 1;
    QSize size(800, 600);
    std::optional<PDFSplit::Region> region;
    std::vector<QPointF> hovers;
    std::optional<std::pair<QPointF, QPointF>> drag;
    bool shift = false;
    QString screenshot;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& key = args[i];
        if (key == QLatin1String("--shift")) {
            shift = true;
            continue;
        }
        // Every option but --shift takes the next argument as its value, so one standing last
        // without a value ends in the usage text.
        if (i + 1 >= args.size())
            return usage();
        const QString value = args[++i];
        if (key == QLatin1String("--pdf")) {
            pdf = value;
        } else if (key == QLatin1String("--page")) {
            // At most nine digits, so the value always fits an int; "0" passes the pattern and is
            // refused by the comparison.
            static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
            if (!digits.match(value).hasMatch() || value.toInt() < 1)
                return usage();
            page = value.toInt();
        } else if (key == QLatin1String("--size")) {
            const auto wh = numbers(value, 2, QLatin1Char('x'));
            if (!wh || (*wh)[0] < 1 || (*wh)[1] < 1 || (*wh)[0] > 10000 || (*wh)[1] > 10000)
                return usage();
            // Fractions are cut off, not rounded: "800.7x600" gives 800 × 600. The bounds above
            // keep both sides within 1 to 10000.
            size = QSize(static_cast<int>((*wh)[0]), static_cast<int>((*wh)[1]));
        } else if (key == QLatin1String("--region")) {
            const auto r = numbers(value, 4);
            if (!r)
                return usage();
            region = PDFSplit::Region{(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
        } else if (key == QLatin1String("--hover")) {
            const auto p = numbers(value, 2);
            if (!p)
                return usage();
            // The only option that accumulates; the others keep the last value given.
            hovers.emplace_back((*p)[0], (*p)[1]);
        } else if (key == QLatin1String("--drag")) {
            const auto d = numbers(value, 4);
            if (!d)
                return usage();
            drag = std::make_pair(QPointF((*d)[0], (*d)[1]), QPointF((*d)[2], (*d)[3]));
        } else if (key == QLatin1String("--screenshot")) {
            screenshot = value;
        } else {
            return usage();
        }
    }
    if (pdf.isEmpty())
        return usage();

    // Optional only because it is filled inside the try. The catch returns, so everything below
    // may dereference it unchecked.
    std::optional<PDFSplit::Input> input;
    try {
        input = PDFSplit::inspect(Bench::prepareSource(pdf));
    } catch (const std::exception& e) {
        std::printf("split_pageview: error=%s\n", Bench::describe(e).toUtf8().constData());
        return 1;
    }

    // Declared before the window, so these two are destroyed after it and the preview inside it,
    // which is handed a pointer to `loading`.
    PDFSplitDocumentLoader loader;
    PDFSplitDocumentPageLoading loading(loader);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* preview = new PDFSplitTextPreview(&window);
    layout->addWidget(preview);
    window.resize(size);
    window.setWindowTitle(QStringLiteral("原文"));
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window, 1000);

    // Stays empty until the preview first reports through updateStatus; the wait loop below relies
    // on that.
    std::optional<PDFSplitPreview::TextStatus> status;
    QStringList forwarded;
    bool reported = false;
    // Made once and passed unchanged to every render, so a repeated update carries the same reset
    // value as the first.
    const QUuid reset = QUuid::createUuid();
    // A named std::function because the region callback inside it has to call it again.
    std::function<void()> update;
    update = [&] {
        PDFSplitTextPreview::Inputs in(*input);
        in.loader = &loading;
        // `page` counts from 1 and the view from 0: --page 3 gives index 2. changePage below
        // converts back.
        in.index = page - 1;
        in.selectionReset = reset;
        in.region = region;
        in.canEditRegion = true;
        // A null region is a report too: it clears the rule's region but still sets `reported`.
        // The new render is queued, so it starts from the event loop and not inside the preview's
        // own callback.
        in.updateRegion = [&](std::optional<PDFSplit::Region> r) {
            region = r;
            reported = true;
            // The store writes the rule and the pane renders again.
            QMetaObject::invokeMethod(&window, [&] { update(); }, Qt::QueuedConnection);
        };
        in.select = [&](int, const QString& text) { forwarded.append(text); };
        in.changePage = [&](int p) { page = p + 1; };
        in.updateStatus = [&](int, const PDFSplitPreview::TextStatus& s) { status = s; };
        preview->update(in);
    };
    update();
    QElapsedTimer waited;
    waited.start();
    // Waits for a status and, unless that is unavailable, for a first rendering as well, because
    // an unavailable page may never be rendered. After 20 seconds the run goes on with whatever
    // has arrived.
    while ((!status || (status->kind != PDFSplitPreview::TextStatus::Kind::unavailable && preview->pdf()->renderCount() == 0))
           && waited.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    pump(50);

    PDFSplitSourcePDFView* view = preview->pdf();
    PDFSplitRegionOverlay* overlay = preview->regionOverlay();
    QWindow* handle = window.windowHandle();
    // Taken once after loading; the pointer positions and the timing sweep below all build on this
    // rectangle.
    const QRectF frame = view->pageRect();
    // Turns a page fraction into whole window coordinates. With the page at (10, 20) and 400 × 500
    // in size, (0.5, 0.5) is (210, 270) in the view, then mapped to the window.
    const auto at = [&](QPointF f) {
        return view->mapTo(&window, QPointF(frame.x() + f.x() * frame.width(), frame.y() + f.y() * frame.height())).toPoint();
    };

    QStringList cursors;
    for (QPointF hover : hovers) {
        // Sent to the native window rather than to the view, so Qt itself finds the widget under
        // the pointer.
        QTest::mouseMove(handle, at(hover));
        QApplication::processEvents();
        cursors.append(cursorName(overlay->cursor()));
    }

    QString kind = QStringLiteral("none");
    if (drag) {
        const Qt::KeyboardModifiers modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
        const QPoint from = at(drag->first);
        const QPoint to = at(drag->second);
        QTest::mouseMove(handle, from);
        QTest::mousePress(handle, Qt::LeftButton, modifiers, from);
        QApplication::processEvents();
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            // Multiplying before dividing makes the last step land exactly on `to`. Over 100
            // points the first step is at 8 and the twelfth at 100.
            QTest::mouseMove(handle, from + (to - from) * i / steps);
            QApplication::processEvents();
        }
        QTest::mouseRelease(handle, Qt::LeftButton, modifiers, to);
        QApplication::processEvents();
    }
    pump(400); // the selection delay and the store's round trip
    // Forwarded text wins over a region. A region counts only when the view reported it and it
    // still exists, so --region alone, or a region that was cleared, leaves "none".
    if (!forwarded.isEmpty())
        kind = QStringLiteral("text");
    else if (reported && region)
        kind = QStringLiteral("region");

    QString field;
    // Needs a region and a page that could be shown; otherwise the field is printed empty.
    if (region && status && status->kind != PDFSplitPreview::TextStatus::Kind::unavailable) {
        try {
            const std::shared_ptr<PdfDocument> document = PDFSplit::open(*input);
            field = PDFSplit::readField(*document, page - 1, *region, *input).text;
        } catch (const std::exception& e) {
            // A failed readout does not end the run: its message takes the place of the field
            // text.
            field = Bench::describe(e);
        }
    }

    // The cost of one cursor update: moves 3 points apart sweeping the page, so none is skipped.
    std::vector<double> costs;
    costs.reserve(2000);
    if (!frame.isEmpty()) {
        quint64 time = 1'000'000;
        for (int i = 0; i < 2000; ++i) {
            const double x = frame.x() + std::fmod(i * 3.0, frame.width());
            // Each row swept moves y down by 7 points and each move by another 0.37, wrapping at
            // the page height. On a page 600 wide, move 200 is back at x = 0 with y = 7 + 74 = 81.
            const double y = frame.y() + std::fmod((i * 3.0 / frame.width()) * 7.0 + i * 0.37, frame.height());
            // The clock surrounds the update alone; computing the point is not counted.
            const auto start = std::chrono::steady_clock::now();
            overlay->updateCursor(QPointF(x, y), {}, time, false);
            costs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            time += 1;
        }
        std::sort(costs.begin(), costs.end());
    }
    // The upper middle of the sorted costs, index 1000 of 2000; 0 when the page rectangle was
    // empty and nothing was timed.
    const double median = costs.empty() ? 0 : costs[costs.size() / 2];

    if (!screenshot.isEmpty())
        window.grab().save(screenshot);

    // Also stands when no status arrived before the wait ran out.
    QString statusText = QStringLiteral("unavailable");
    QSizeF pageSize(0, 0);
    if (status && status->kind == PDFSplitPreview::TextStatus::Kind::available)
        statusText = QStringLiteral("available");
    else if (status && status->kind == PDFSplitPreview::TextStatus::Kind::missing)
        statusText = QStringLiteral("missing");
    // A page with missing text still has a size; an unavailable one prints 0x0.
    if (status && status->kind != PDFSplitPreview::TextStatus::Kind::unavailable)
        pageSize = status->size;
    const QString regionText = region ? QStringLiteral("%1,%2,%3,%4")
                                            .arg(region->x, 0, 'f', 4)
                                            .arg(region->y, 0, 'f', 4)
                                            .arg(region->width, 0, 'f', 4)
                                            .arg(region->height, 0, 'f', 4)
                                      : QStringLiteral("none");
    const QString line = QStringLiteral("split_pageview: status=%1 size=%2x%3 cursors=%4 kind=%5 region=%6 text=%7 field=%8 hover_us=%9")
                             .arg(statusText)
                             .arg(qRound(pageSize.width()))
                             .arg(qRound(pageSize.height()))
                             .arg(cursors.join(QLatin1Char(',')))
                             .arg(kind)
                             .arg(regionText)
                             .arg(quoted(forwarded.isEmpty() ? QString() : forwarded.last()))
                             .arg(quoted(field))
                             .arg(median, 0, 'f', 1);
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    // Called while the loader and the variables captured by the callbacks still exist.
    preview->dismantle();
    // Reached with status=unavailable too, so a caller has to read the status from the line, not
    // from the exit code.
    return 0;
}
