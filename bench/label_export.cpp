// Times the label export on a real template and code list, along the label tab's road:
//   label_export --template T.pdf --csv CODES.csv --out OUT.pdf [--numbering off|fit|overlay]
// OUT.pdf is checked first as the label tab checks a chosen destination (outside the template
// library, no existing folder, neither T.pdf nor CODES.csv). T.pdf is then pinned to a working copy
// and imported into a temporary template library (page 1 written as the template, its placeholder
// detected and stored), CODES.csv is read as the tab reads a dropped CSV, then the export runs with
// the imported template's stored detection and revision. Prints
//   label_export: import seconds=S detection=STATUS
//   label_export: csv codes=N seconds=S
//   label_export: pages=N seconds=S pages_per_second=R bytes_per_page=B peak_rss_mb=M
// where the last line's seconds cover the export alone, B is the output's size beyond the template
// file divided by the pages, and M is the process's peak resident memory. A failure prints
// "label_export: " and the message the label tab would show, and exits with 1.


#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/LabelExport.h"
#include "labels/engine/TemplateLibrary.h"

#include "BenchSupport.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <new>
#include <exception>
#include <optional>

namespace {

using Bench::Clock;
using Bench::secondsSince;

// Out of memory speaks Chinese here, as the label tab does.
QString describe(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return QStringLiteral("内存不足。");
    return Bench::describe(error);
}

int fail(const QString& message)
{
    std::fprintf(stderr, "label_export: %s\n", message.toUtf8().constData());
    return 1;
}

int usage()
{
    std::fprintf(stderr, "用法：label_export --template T.pdf --csv CODES.csv --out OUT.pdf [--numbering off|fit|overlay]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Bench::preferOffscreen();
    QGuiApplication app(argc, argv);

    QString templatePath, csvPath, outPath;
    PDFPageNumbering::Style style;
    bool numberingGiven = false;
    const auto options = Bench::optionPairs();
    if (!options)
        return usage();
    for (const auto& [key, value] : *options) {
        QString* target = key == QLatin1String("--template") ? &templatePath
                          : key == QLatin1String("--csv")    ? &csvPath
                          : key == QLatin1String("--out")    ? &outPath
                                                             : nullptr;
        if (target) {
            if (!target->isEmpty())
                return usage();
            *target = value;
        } else if (key == QLatin1String("--numbering") && !numberingGiven) {
            const std::optional<PDFPageNumbering::Mode> mode = PDFPageNumbering::modeFromRawValue(value);
            if (!mode)
                return usage();
            style.mode = *mode;
            numberingGiven = true;
        } else {
            return usage();
        }
    }
    if (templatePath.isEmpty() || csvPath.isEmpty() || outPath.isEmpty())
        return usage();

    QTemporaryDir libraryFolder;
    if (!libraryFolder.isValid())
        return fail(SystemError(errno != 0 ? errno : EIO).message());

    try {
        TemplateLibrary library(libraryFolder.filePath(QStringLiteral("TransparencyLabels")));
        library.prepareStorage();
        // The destination is refused before anything is read or written, as the tab refuses it
        // right after the save panel.
        LabelExport::validateDestination(outPath, library.root(), {templatePath, csvPath});

        // Import, as the label tab does it: working copy, then the library import with detection.
        auto start = Clock::now();
        const PDFImportSource source = Bench::prepareSource(templatePath);
        const TemplateRecord record = library.importTemplate(source.path(), source.displayPath());
        const double importSeconds = secondsSince(start);
        std::optional<LabelArtwork::Region> region;
        std::optional<LabelArtwork::FileRevision> revision;
        QString status = QStringLiteral("none");
        if (record.barcodeDetection) {
            region = record.barcodeDetection->detection.region();
            revision = record.barcodeDetection->revision;
            status = record.barcodeDetection->detection.status();
        }
        std::printf("label_export: import seconds=%.3f detection=%s\n", importSeconds, status.toUtf8().constData());

        start = Clock::now();
        LabelCSVSession::Association::File csv;
        csv.path = QFileInfo(csvPath).absoluteFilePath();
        const QStringList codes = LabelCSVSession::Association::read(csv, false).codes;
        std::printf("label_export: csv codes=%lld seconds=%.3f\n", static_cast<long long>(codes.size()),
                    secondsSince(start));
        std::fflush(stdout);

        const QString templateFile = library.pdfPath(record);
        start = Clock::now();
        LabelExport::exportLabels(templateFile, codes, outPath, style, region, revision);
        const double exportSeconds = secondsSince(start);

        const qint64 outBytes = QFileInfo(outPath).size();
        const qint64 templateBytes = QFileInfo(templateFile).size();
        const long long pages = codes.size();
        std::printf("label_export: pages=%lld seconds=%.3f pages_per_second=%.0f bytes_per_page=%.0f peak_rss_mb=%.1f\n",
                    pages, exportSeconds, exportSeconds > 0 ? pages / exportSeconds : 0.0,
                    double(outBytes - templateBytes) / double(pages), Bench::peakRssMegabytes());
    } catch (const std::exception& error) {
        return fail(describe(error));
    }
    return 0;
}
