/*
 * Runs pdftoppm and qpdf as child processes and turns what they leave behind into images and
 * sorted text. The two renderers write PNG files into a numbered subfolder of the caller's folder
 * and load them as 32-bit RGB images. lightestAlongLine and differingShare work on such images in
 * memory and start no process.
 */
#include "support/RenderComparison.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace RenderComparison {

std::vector<QImage> render(const QString& pdf, int first, int last, const QString& folder, bool hideAnnotations)
{
    // One counter serves the whole process and is atomic, so two calls given the same folder, even
    // from different threads, write into different subfolders: render-0, render-1 and so on.
    static std::atomic<int> calls{0};
    const QString into = folder + QStringLiteral("/render-%1").arg(calls++);
    QDir().mkpath(into);
    QStringList arguments{QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-cropbox"), QStringLiteral("-png"),
                          QStringLiteral("-f"), QString::number(first), QStringLiteral("-l"), QString::number(last)};
    if (hideAnnotations)
        arguments << QStringLiteral("-hide-annotations");
    arguments << pdf << into + QStringLiteral("/page");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("pdftoppm"), arguments);
    // False also comes back when pdftoppm could not be started. The second wait after kill() lets
    // the process end before its QProcess is destroyed.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    // Equal widths of page numbers: the names sort in page order.
    std::vector<QImage> pages;
    for (const QString& name : QDir(into).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name))
        pages.push_back(QImage(into + QLatin1Char('/') + name).convertToFormat(QImage::Format_RGB32));
    // QImage has read the files in full by now, so the pictures outlive their folder.
    QDir(into).removeRecursively();
    return pages;
}

QImage renderAt(const QString& pdf, int page, QSize size, const QString& folder)
{
    static std::atomic<int> calls{0};
    const QString into = folder + QStringLiteral("/sized-%1").arg(calls++);
    QDir().mkpath(into);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("pdftoppm"),
                  {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                   QStringLiteral("-scale-to-x"), QString::number(size.width()), QStringLiteral("-scale-to-y"),
                   QString::number(size.height()), QStringLiteral("-cropbox"), QStringLiteral("-png"),
                   QStringLiteral("-singlefile"), pdf, into + QStringLiteral("/page")});
    // Stays null unless pdftoppm ends normally with code 0, so a failure passes through the same
    // folder removal as a success.
    QImage image;
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        // With -singlefile pdftoppm adds no page number to the name, hence the fixed page.png.
        image = QImage(into + QStringLiteral("/page.png")).convertToFormat(QImage::Format_RGB32);
    }
    QDir(into).removeRecursively();
    return image;
}

int lightestAlongLine(const QImage& image, bool vertical, int at)
{
    int lightest = 0;
    const int length = vertical ? image.height() : image.width();
    const int across = vertical ? image.width() : image.height();
    // Skips a tenth at either end: for a length of 100, i runs from 10 to 89.
    for (int i = length / 10; i < length - length / 10; ++i) {
        int darkest = 255;
        // Five pixels across the line are looked at for each step, so a line drawn up to two
        // pixels off still counts as dark. Near a border the clamp repeats the edge pixel: with
        // `at` 0, the offsets -2, -1 and 0 all read position 0.
        for (int d = -2; d <= 2; ++d) {
            const int c = std::clamp(at + d, 0, across - 1);
            darkest = std::min(darkest, qGray(vertical ? image.pixel(c, i) : image.pixel(i, c)));
        }
        // One gap is enough to raise the result: where all five pixels are white, darkest stays
        // 255, and so does the maximum.
        lightest = std::max(lightest, darkest);
    }
    return lightest;
}

double differingShare(const QImage& expected, const QImage& actual, QPoint offset, const QImage* ignored)
{
    constexpr int kQuarter = 64;
    // Each channel must be within 64 on its own; a difference of 65 in blue alone makes two
    // colours differ.
    auto close = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= kQuarter && std::abs(qGreen(a) - qGreen(b)) <= kQuarter
               && std::abs(qBlue(a) - qBlue(b)) <= kQuarter;
    };
    long long counted = 0, differing = 0;
    for (int y = 0; y < expected.height(); ++y) {
        const int ay = y + offset.y();
        if (ay < 0 || ay >= actual.height())
            continue;
        // The row is read as raw 32-bit pixels, so `expected` needs a 32-bit format such as the
        // RGB32 that render and renderAt give. The other images go through pixel(), which handles
        // their format itself.
        const QRgb* line = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < expected.width(); ++x) {
            const int ax = x + offset.x();
            if (ax < 0 || ax >= actual.width())
                continue;
            // The mask is looked up at the shifted position, since it lies over `actual`. The
            // alpha byte is cut off before the comparison with white.
            if (ignored && (ignored->pixel(ax, ay) & 0xffffff) != 0xffffff)
                continue;
            ++counted;
            bool matched = false;
            // The search ends at the first close neighbour. Neighbours beyond the border are
            // skipped, but the centre is inside `actual`, so at least one pixel is available to
            // compare.
            for (int dy = -1; dy <= 1 && !matched; ++dy)
                for (int dx = -1; dx <= 1 && !matched; ++dx) {
                    const int nx = ax + dx, ny = ay + dy;
                    if (nx >= 0 && ny >= 0 && nx < actual.width() && ny < actual.height())
                        matched = close(line[x], actual.pixel(nx, ny));
                }
            differing += !matched;
        }
    }
    // When no pixel was counted, the result is 0.0, the same as for a full match.
    return counted == 0 ? 0.0 : double(differing) / double(counted);
}

QStringList qpdfWarnings(const QString& pdf, int* exitCode)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    // A qpdf that crashed or was killed at the time limit gives -1, which keeps it apart from
    // qpdf's own exit codes.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // The lazy part stops at the first ": " after the prefix and takes a bracketed position before
    // it along: "WARNING: a.pdf (object 5 0, offset 99): bad token" leaves "bad token".
    static const QRegularExpression position(QStringLiteral("^WARNING: .*?(\\([^)]*\\))?: "));
    QStringList warnings;
    for (const QString& line : QString::fromUtf8(process.readAll()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("WARNING: ")))
            continue;
        static const QRegularExpression object(QStringLiteral("object \\d+ \\d+"));
        QString text = line;
        text.remove(position);
        text.replace(object, QStringLiteral("object"));
        warnings << text;
    }
    // Without numbers, the same complaint about several objects becomes one text. Merging and
    // sorting make the lists independent of how often and in what order qpdf reports it.
    warnings.removeDuplicates();
    warnings.sort();
    return warnings;
}

bool misreadByPoppler(const QString& corpusName)
{
    // PDF 1.0 names with a stray '#' ("/Im#1"): poppler decodes "#1 " as an escape and misses the
    // image the page names so; the outputs name it legally and show all three images.
    return corpusName == QStringLiteral("name-pound-images.pdf");
}

} // namespace RenderComparison
