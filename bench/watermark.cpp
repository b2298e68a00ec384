// Times the watermark export along the watermark tab's road:
//   watermark --pdf IN.pdf --out OUT.pdf [--text TEXT] [--opacity X] [--numbering off|fit|overlay]
// IN.pdf is pinned to a working copy and measured as an import does, one preset is made with the
// new-preset placement (bottom centre, 8 mm, 5 mm, Liberation Sans 15 pt, centred), the text
// (default "机密 CONFIDENTIAL"; an empty text gives no mark) and the opacity (default 0.25), and the
// export runs with the window's default number settings. Prints
//   watermark: import seconds=S
//   watermark: pages=N seconds=S pages_per_second=R bytes_per_page=B peak_rss_mb=M
//              qpdf_seconds=Q qpdf_peak_rss_mb=P ratio_vs_qpdf=X          (one line)
// where the seconds of the last line cover the export call alone (verification and publishing
// included), B is the output's size beyond the input's divided by the pages and M the process's
// peak resident memory. The peer runs after the export in the same run: `qpdf IN.pdf --overlay
// STAMP.pdf --from= --repeat=1 -- OUT` puts a one-page stamp (the text in a standard font) on every
// page, Q its seconds, P its peak resident memory, X = S / Q; absent where qpdf fails. On failure
// it prints "watermark: error MESSAGE" and exits with 1.

#include "pdfservices/PDFInput.h"
#include "platform/async/Disposal.h"
#include "watermark/engine/PDFWatermark.h"
#include "watermark/engine/WatermarkPreset.h"

#include "BenchSupport.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>

namespace {

using Bench::Clock;
using Bench::secondsSince;

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& other) {
        return Bench::describe(other);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

int fail(const QString& message)
{
    std::printf("watermark: error %s\n", message.toUtf8().constData());
    return 1;
}

// A one-page PDF of `width` × `height` points with a line of text in a standard font: what the peer
// stamps on every page.
QByteArray stampPdf(double width, double height)
{
    const QByteArray content = "BT /F1 15 Tf 0.5 g " + QByteArray::number(width / 2 - 80, 'f', 2) + " 23 Td (CONFIDENTIAL) Tj ET";
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(width, 'f', 2) + ' ' +
            QByteArray::number(height, 'f', 2) + "] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

int usage()
{
    std::fprintf(stderr, "usage: watermark --pdf IN.pdf --out OUT.pdf [--text TEXT] [--opacity X] "
                         "[--numbering off|fit|overlay]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Bench::preferOffscreen();
    QGuiApplication app(argc, argv);

    std::optional<QString> inPath, outPath, text, opacityText;
    std::optional<PDFPageNumbering::Mode> numbering;
    const auto options = Bench::optionPairs();
    if (!options)
        return usage();
    for (const auto& [key, value] : *options) {
        std::optional<QString>* target = key == QLatin1String("--pdf")       ? &inPath
                                         : key == QLatin1String("--out")     ? &outPath
                                         : key == QLatin1String("--text")    ? &text
                                         : key == QLatin1String("--opacity") ? &opacityText
                                                                             : nullptr;
        if (target) {
            if (*target)
                return usage();
            *target = value;
        } else if (key == QLatin1String("--numbering") && !numbering) {
            numbering = PDFPageNumbering::modeFromRawValue(value);
            if (!numbering)
                return usage();
        } else {
            return usage();
        }
    }
    if (!inPath || !outPath)
        return usage();
    double opacity = 0.25;
    if (opacityText) {
        bool ok = false;
        opacity = opacityText->toDouble(&ok);
        if (!ok || !std::isfinite(opacity))
            return usage();
    }

    // The import: working copy and measuring, as the tab's import does it.
    auto start = Clock::now();
    Bench::NoPasswordPrompt prompt;
    QList<PDFInput::Result> results;
    try {
        results = await(PDFInput::inspectFiles({QUrl::fromLocalFile(QFileInfo(*inPath).absoluteFilePath())}, prompt,
                                               std::stop_token{}));
    } catch (...) {
        return fail(describe(std::current_exception()));
    }
    if (results.size() != 1)
        return fail(QStringLiteral("no input"));
    if (!results.front().succeeded())
        return fail(describe(results.front().error()));
    PDFInput input = *results.front().value();
    input.numbering = numbering.value_or(PDFPageNumbering::Mode::off);
    std::printf("watermark: import seconds=%.3f\n", secondsSince(start));
    // What the import parsed is freed before the export starts, as it is long before a user exports.
    Disposal::drain();
    std::fflush(stdout);

    WatermarkPreset preset;
    preset.name = QStringLiteral("bench");
    preset.settings.text = text.value_or(QStringLiteral("机密 CONFIDENTIAL"));
    preset.settings.opacity = opacity;

    QTemporaryDir protectedFolder; // stands for the template library the tab protects
    if (!protectedFolder.isValid())
        return fail(QStringLiteral("cannot create a temporary folder"));

    try {
        start = Clock::now();
        PDFWatermark::exportPDF(input, QFileInfo(*outPath).absoluteFilePath(), protectedFolder.path(),
                                {preset.settings}, PDFPageNumbering::Settings{});
        const double seconds = secondsSince(start);
        const qint64 outBytes = QFileInfo(*outPath).size();
        const qint64 inBytes = QFileInfo(*inPath).size();
        const int pages = input.pageCount;
        const double peak = Bench::peakRssMegabytes();

        QString peer;
        QTemporaryDir scratch;
        QFile stamp(scratch.filePath(QStringLiteral("stamp.pdf")));
        if (scratch.isValid() && stamp.open(QIODevice::WriteOnly) && stamp.write(stampPdf(612, 792)) > 0 && stamp.flush()) {
            stamp.close();
            // Exit 3 is success with warnings.
            if (const std::optional<Bench::PeerRun> qpdf = Bench::runPeer(
                    QStringLiteral("qpdf"),
                    {QFileInfo(*inPath).absoluteFilePath(), QStringLiteral("--overlay"), stamp.fileName(),
                     QStringLiteral("--from="), QStringLiteral("--repeat=1"), QStringLiteral("--"),
                     scratch.filePath(QStringLiteral("qpdf.pdf"))},
                    {0, 3}))
                peer = Bench::peerFields(QStringLiteral("qpdf"), qpdf) + Bench::ratioField(QStringLiteral("qpdf"), seconds, qpdf);
        }
        std::printf("watermark: pages=%d seconds=%.3f pages_per_second=%.0f bytes_per_page=%.0f peak_rss_mb=%.1f%s\n",
                    pages, seconds, seconds > 0 ? pages / seconds : 0.0, double(outBytes - inBytes) / double(pages),
                    peak, peer.toUtf8().constData());
    } catch (...) {
        return fail(describe(std::current_exception()));
    }
    return 0;
}
