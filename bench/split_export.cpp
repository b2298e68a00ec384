// Times the split export along the split tab's road:
//   split_export --pdf FILE --out DIR (--every N | --mode MODE --value TEXT [--side 页前|页后])
//                [--numbering off|fit|overlay]
// FILE is pinned to a working copy (no password prompt), inspected and analysed under the rule
// (--every N is the "every" mode with N pages per group; TEXT goes into the field of MODE), which is
// not timed. Then the plan's groups are exported into DIR with the default page-number settings
// and the application's template library root as the protected folder. Prints
//   split_export: files=F pages=P seconds=S peak_rss_mb=M qpdf_seconds=Q qpdf_peak_rss_mb=R ratio_vs_qpdf=X
// where S covers the export alone and M is the process's peak resident memory. The peer runs after
// the export in the same run: `qpdf --split-pages=N FILE OUT` with N the pages per group (for other
// rules the pages divided by the files, rounded up, so that it writes about as many files), Q its
// seconds, R its peak resident memory, X = S / Q; absent where qpdf fails. A failure prints
// "split_export: error=MESSAGE", exit 1.

#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitExport.h"
#include "split/engine/PDFSplitSources.h"

#include "BenchSupport.h"
#include "SplitBenchSupport.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

namespace {

void printLine(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr, "usage: split_export --pdf FILE --out DIR (--every N | --mode MODE --value TEXT [--side 页前|页后]) "
                         "[--numbering off|fit|overlay]\n");
    return 2;
}

int fail(const QString& message)
{
    printLine(QStringLiteral("split_export: error=") + message);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    Bench::preferOffscreen();
    QGuiApplication app(argc, argv);

    QString pdf, out;
    std::optional<PDFSplit::Mode> mode;
    std::optional<QString> value;
    std::optional<PDFSplit::BoundarySide> side;
    std::optional<PDFPageNumbering::Mode> numbering;
    const auto options = Bench::optionPairs();
    if (!options)
        return usage();
    for (const auto& [key, argument] : *options) {
        if (key == QLatin1String("--pdf") && pdf.isEmpty()) {
            pdf = argument;
        } else if (key == QLatin1String("--out") && out.isEmpty()) {
            out = argument;
        } else if (key == QLatin1String("--every") && !mode) {
            mode = PDFSplit::Mode::every;
            value = argument;
        } else if (key == QLatin1String("--mode") && !mode) {
            mode = PDFSplit::modeFromRawValue(argument);
            if (!mode)
                return usage();
        } else if (key == QLatin1String("--value") && !value) {
            value = argument;
        } else if (key == QLatin1String("--side") && !side) {
            side = PDFSplit::boundarySideFromRawValue(argument);
            if (!side)
                return usage();
        } else if (key == QLatin1String("--numbering") && !numbering) {
            numbering = PDFPageNumbering::modeFromRawValue(argument);
            if (!numbering)
                return usage();
        } else {
            return usage();
        }
    }
    if (pdf.isEmpty() || out.isEmpty() || !mode)
        return usage();

    PDFSplit::Rule rule = SplitBench::ruleFor(*mode, value);
    rule.boundarySide = side;

    try {
        const PDFImportSource source = Bench::prepareSource(pdf);
        PDFSplit::Input input = PDFSplit::inspect(source);
        input.numbering = numbering.value_or(PDFPageNumbering::Mode::off);
        const PDFSplit::Plan plan = PDFSplit::analyze(input, rule);
        int pages = 0;
        for (const PDFSplit::Group& group : plan.exportable())
            pages += static_cast<int>(group.pages.size());

        const Bench::Clock::time_point start = Bench::Clock::now();
        const QList<QString> files = PDFSplit::exportGroups(input, plan, out, PDFPageNumbering::Settings{});
        const double seconds = Bench::secondsSince(start);

        const double peak = Bench::peakRssMegabytes();

        QString peer;
        const int perFile = *mode == PDFSplit::Mode::every ? value->toInt()
                                                          : (pages + int(std::max<qsizetype>(files.size(), 1)) - 1) /
                                                                int(std::max<qsizetype>(files.size(), 1));
        QTemporaryDir scratch;
        // Exit 3 is success with warnings.
        if (const std::optional<Bench::PeerRun> qpdf = Bench::runPeer(
                QStringLiteral("qpdf"),
                {QStringLiteral("--split-pages=%1").arg(std::max(perFile, 1)), QFileInfo(pdf).absoluteFilePath(),
                 scratch.filePath(QStringLiteral("part.pdf"))},
                {0, 3}))
            peer = Bench::peerFields(QStringLiteral("qpdf"), qpdf) + Bench::ratioField(QStringLiteral("qpdf"), seconds, qpdf);
        printLine(QStringLiteral("split_export: files=%1 pages=%2 seconds=%3 peak_rss_mb=%4")
                      .arg(files.size())
                      .arg(pages)
                      .arg(seconds, 0, 'f', 3)
                      .arg(peak, 0, 'f', 1) +
                  peer);
        return 0;
    } catch (const std::exception& error) {
        return fail(Bench::describe(error));
    }
}
