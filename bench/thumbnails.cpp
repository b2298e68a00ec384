// Renders the first N pages of a PDF as thumbnails through the application's renderer, all
// requested at once the way the thumbnail grid asks for them (owner merge, the file as affinity,
// the bare-page drawing step), then asks for the same keys again (cache hits), then times
// pdftoppm -scale-to P on the same pages, and prints one line:
//   thumbnails: pages=N pixels=P workers=W seconds=S pages_per_second=R documents_opened=D
//               cached_seconds=C peak_rss_mb=M pdftoppm_seconds=T ratio_vs_pdftoppm=X
//               pdftoppm_peak_rss_mb=Q pdftoppm_limit_seconds=L
// where M is this process's peak resident memory once every thumbnail is drawn and cached (the
// images themselves included) and Q pdftoppm's.
// pdftoppm runs under a time limit of L seconds (some files make it run for ever); when it is
// stopped there, T and X read "timeout".
// usage: thumbnails --pdf FILE [--pages N] [--pixels P] [--workers W] [--dump DIR]
// A bench/make_text_vector_pdf.py file makes a suitable text-and-vector input.

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/Error.h"
#include "platform/pdf/PdfDocument.h"
#include "preview/PDFThumbnailRenderer.h"

#include "BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

std::optional<int> positive(const char* text)
{
    int value = 0;
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    if (ec != std::errc{} || *end != '\0' || value < 1)
        return std::nullopt;
    return value;
}

int usage()
{
    std::fprintf(stderr, "usage: thumbnails --pdf FILE [--pages N] [--pixels P] [--workers W] [--dump DIR]\n");
    return 2;
}

// Requests every page at once and returns when all have answered; counts failures.
int renderAll(PDFThumbnailRenderer& renderer, const QString& path, int pages, int pixels, std::vector<QImage>* images)
{
    int remaining = pages;
    int failures = 0;
    QEventLoop loop;
    std::vector<QCoro::Task<>> running;
    running.reserve(static_cast<size_t>(pages));
    for (int i = 0; i < pages; ++i) {
        running.push_back([](PDFThumbnailRenderer& r, QString file, int index, int px, int& left, int& failed,
                             QEventLoop& done, std::vector<QImage>* out) -> QCoro::Task<> {
            PDFThumbnailRenderer::Draw draw = [file](int page, double size, PDFPreviewDocuments& documents) {
                return PDFThumbnailRenderer::drawBarePage(file, page, size, documents);
            };
            auto task = r.image(index, px, 0, ThumbnailNamespace(file), file, WorkbenchTab::merge, std::move(draw));
            try {
                QImage image = co_await std::move(task);
                if (out)
                    (*out)[static_cast<size_t>(index)] = std::move(image);
            } catch (const UserError& e) {
                if (failed++ == 0)
                    std::fprintf(stderr, "thumbnails: page %d: %s\n", index + 1, e.message().toUtf8().constData());
            } catch (const std::exception& e) {
                if (failed++ == 0)
                    std::fprintf(stderr, "thumbnails: page %d: %s\n", index + 1, e.what());
            }
            if (--left == 0)
                done.quit();
        }(renderer, path, i, pixels, remaining, failures, loop, images));
    }
    if (remaining > 0)
        loop.exec();
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    Bench::preferOffscreen();
    QGuiApplication app(argc, argv);

    QString pdf;
    QString dump;
    std::optional<int> pages;
    int pixels = 512;
    int workers = PDFThumbnailRenderer::defaultWorkerCount();
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        if (std::strcmp(arg, "--pdf") == 0) {
            pdf = QString::fromLocal8Bit(value);
        } else if (std::strcmp(arg, "--dump") == 0) {
            dump = QString::fromLocal8Bit(value);
        } else if (std::strcmp(arg, "--pages") == 0 || std::strcmp(arg, "--pixels") == 0 ||
                   std::strcmp(arg, "--workers") == 0) {
            const std::optional<int> n = positive(value);
            if (!n)
                return usage();
            if (arg[2] == 'p' && arg[3] == 'a')
                pages = *n;
            else if (arg[2] == 'p')
                pixels = *n;
            else
                workers = *n;
        } else {
            return usage();
        }
    }
    if (pdf.isEmpty())
        return usage();
    pdf = QFileInfo(pdf).absoluteFilePath();

    int pageCount = 0;
    try {
        pageCount = PDFDocumentSupport::open(pdf)->pageCount();
    } catch (const UserError& e) {
        std::fprintf(stderr, "thumbnails: %s\n", e.message().toUtf8().constData());
        return 1;
    }
    const int n = pages ? std::min(*pages, pageCount) : pageCount;

    std::atomic<int> opened = 0;
    PDFThumbnailRenderer::Options options;
    options.opener = [&opened](const QString& path) {
        ++opened;
        return PDFDocumentSupport::open(path);
    };
    PDFThumbnailRenderer renderer(workers, options);

    std::vector<QImage> images(static_cast<size_t>(n));
    QElapsedTimer timer;
    timer.start();
    const int failures = renderAll(renderer, pdf, n, pixels, dump.isEmpty() ? nullptr : &images);
    const double seconds = timer.nsecsElapsed() / 1e9;
    timer.restart();
    const int cachedFailures = renderAll(renderer, pdf, n, pixels, nullptr);
    const double cachedSeconds = timer.nsecsElapsed() / 1e9;
    const double peakRss = Bench::peakRssMegabytes();
    if (failures > 0 || cachedFailures > 0) {
        std::fprintf(stderr, "thumbnails: %d pages failed\n", failures);
        return 1;
    }

    QTemporaryDir ppm;
    // Long enough for any comparison worth making, short enough that a hanging pdftoppm ends the run.
    const int limitSeconds = std::max(60, static_cast<int>(std::ceil(seconds * 50)));
    timer.restart();
    QProcess pdftoppm;
    pdftoppm.start(QStringLiteral("pdftoppm"), {QStringLiteral("-scale-to"), QString::number(pixels), QStringLiteral("-f"),
                                               QStringLiteral("1"), QStringLiteral("-l"), QString::number(n), pdf,
                                               ppm.filePath(QStringLiteral("page"))});
    if (!pdftoppm.waitForStarted()) {
        std::fprintf(stderr, "thumbnails: pdftoppm failed\n");
        return 1;
    }
    // Its peak resident memory is the last high-water mark read while it runs (its own rusage is not
    // ours to read: a forked child is charged with the parent's pages until it execs).
    double pdftoppmPeak = 0;
    QFile status(QStringLiteral("/proc/%1/status").arg(pdftoppm.processId()));
    bool finished = false;
    while (!finished && timer.elapsed() < limitSeconds * 1000ll) {
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    pdftoppmPeak = std::max(pdftoppmPeak, line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0);
            status.close();
        }
        finished = pdftoppm.waitForFinished(20);
    }
    const double pdftoppmSeconds = timer.nsecsElapsed() / 1e9;
    if (!finished) {
        pdftoppm.kill();
        pdftoppm.waitForFinished(-1);
    } else if (pdftoppm.exitStatus() != QProcess::NormalExit || pdftoppm.exitCode() != 0) {
        std::fprintf(stderr, "thumbnails: pdftoppm failed\n");
        return 1;
    }

    if (!dump.isEmpty()) {
        QDir().mkpath(dump);
        for (int i = 0; i < n; ++i)
            images[static_cast<size_t>(i)].save(QDir(dump).filePath(QStringLiteral("page-%1.png").arg(i + 1, 4, 10, QLatin1Char('0'))));
    }

    char pdftoppmFigures[128] = "pdftoppm_seconds=timeout ratio_vs_pdftoppm=timeout";
    if (finished)
        std::snprintf(pdftoppmFigures, sizeof pdftoppmFigures, "pdftoppm_seconds=%.3f ratio_vs_pdftoppm=%.2f", pdftoppmSeconds,
                      pdftoppmSeconds / seconds);
    std::printf("thumbnails: pages=%d pixels=%d workers=%d seconds=%.3f pages_per_second=%.1f documents_opened=%d "
                "cached_seconds=%.4f peak_rss_mb=%.1f %s pdftoppm_peak_rss_mb=%.1f pdftoppm_limit_seconds=%d\n",
                n, pixels, renderer.workerCount(), seconds, n / seconds, opened.load(), cachedSeconds, peakRss,
                pdftoppmFigures, pdftoppmPeak, limitSeconds);
    return 0;
}
