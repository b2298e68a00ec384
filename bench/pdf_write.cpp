// Writes N output pages (default 10000) that each draw one shared source page and a filled
// rectangle, to a temporary file, and prints one line with the time (best of three rounds: the
// first also warms the allocator) and the peak resident size.

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

// A label-like source page: a frame and a few coloured blocks.
QByteArray makeSource()
{
    PdfWriter writer;
    Canvas& canvas = writer.beginPage(QSizeF(283.46, 141.73));
    canvas.fillRect(QRectF(0, 0, 283.46, 141.73), {0.9, 0.9, 0.9, 1});
    canvas.fillRect(QRectF(10, 10, 100, 60), {0.8, 0.1, 0.1, 1});
    canvas.fillRect(QRectF(150, 70, 120, 60), {0.1, 0.2, 0.8, 1});
    QPainterPath triangle;
    triangle.moveTo(20, 120);
    triangle.lineTo(80, 120);
    triangle.lineTo(50, 90);
    triangle.closeSubpath();
    canvas.fillPath(triangle, {0.1, 0.6, 0.2, 1});
    writer.endPage();
    return writer.writeToBytes();
}

} // namespace

int main(int argc, char** argv)
{
    int pages = 10000;
    if (argc > 1) {
        const char* text = argv[1];
        const auto [end, ec] = std::from_chars(text, text + std::strlen(text), pages);
        if (ec != std::errc{} || *end != '\0' || pages < 1) {
            std::fprintf(stderr, "usage: pdf_write [pages]\n");
            return 2;
        }
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "pdf_write: no temporary folder\n");
        return 1;
    }
    try {
        std::shared_ptr<PdfDocument> source = PdfDocument::openBytes(makeSource());
        const QSizeF pageSize(283.46, 141.73);

        double seconds = 1e30;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            PdfWriter writer;
            for (int i = 0; i < pages; ++i) {
                Canvas& canvas = writer.beginPage(pageSize);
                canvas.save();
                canvas.clip(QRectF(QPointF(0, 0), pageSize));
                canvas.drawPage(*source, 0, QRectF(QPointF(0, 0), pageSize));
                canvas.restore();
                canvas.fillRect(QRectF(200, 5, 60, 20), RGBColor::white());
                writer.endPage();
            }
            writer.write(QDir(folder.path()).filePath("out.pdf"));
            seconds = std::min(seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }

        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("pdf_write: pages=%d seconds=%.3f pages_per_second=%.0f peak_rss_mb=%.1f\n", pages, seconds,
                    pages / seconds, usage.ru_maxrss / 1024.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pdf_write: %s\n", e.what());
        return 1;
    }
    return 0;
}
