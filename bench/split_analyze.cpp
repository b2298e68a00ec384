// Times the split analysis along the split tab's road:
//   split_analyze --pdf FILE --mode every|parity|ranges|bookmarks|boundaries|keywords [--value TEXT]
//                 [--side 页前|页后] [--region x,y,w,h] [--list]
// FILE is pinned to a working copy (no password prompt) and inspected; TEXT goes into the field of
// the mode (ranges, pages per group, cut pages or keywords), the region (fractions, origin top-left)
// into the content region. Only PDFSplit::analyze is timed. Prints, after one line per group when
// --list is given,
//   group: disposition=D pages=1-3,5 name=NAME
//   split_analyze: pages=N groups=G output=O milliseconds=T qpdf_show_npages_milliseconds=Q [pdftotext_seconds=S
//                  pdftotext_peak_rss_mb=M] peak_rss_mb=P information=INFO
// where O counts the exportable groups and Q times `qpdf --show-npages FILE` run right after the
// analysis ("none" when qpdf cannot be run); in keywords mode S and M are the time and peak memory
// of `pdftotext FILE -` (the whole file's text) in the same run, "none" when it fails; P is this
// process's peak memory (inspection and analysis). A failure prints "split_analyze: error=MESSAGE",
// exit 1.
//   split_analyze --describe --mode MODE [--value TEXT] [--side 页前|页后] [--region x,y,w,h]
// builds the same rule without opening any file and prints
//   split_analyze: complete=true|false milliseconds=T summary=SUMMARY
// (whether the rule can be applied or saved as a preset, the time both questions take together
// per edit, the median of five, and its one-line summary).

#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitSources.h"

#include "BenchSupport.h"
#include "SplitBenchSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

void printLine(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

std::optional<PDFSplit::Region> regionFrom(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(values[i]))
            return std::nullopt;
    }
    return PDFSplit::Region{values[0], values[1], values[2], values[3]};
}

int usage()
{
    std::fprintf(stderr, "usage: split_analyze --pdf FILE --mode every|parity|ranges|bookmarks|boundaries|keywords "
                         "[--value TEXT] [--side 页前|页后] [--region x,y,w,h] [--list]\n"
                         "       split_analyze --describe --mode MODE [--value TEXT] [--side 页前|页后] [--region x,y,w,h]\n");
    return 2;
}

int fail(const QString& message)
{
    printLine(QStringLiteral("split_analyze: error=") + message);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    Bench::preferOffscreen();
    QGuiApplication app(argc, argv);

    QString pdf;
    std::optional<PDFSplit::Mode> mode;
    std::optional<QString> value;
    std::optional<PDFSplit::BoundarySide> side;
    std::optional<PDFSplit::Region> region;
    bool list = false;
    bool describeOnly = false;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& key = arguments[i];
        if (key == QLatin1String("--list")) {
            list = true;
            continue;
        }
        if (key == QLatin1String("--describe")) {
            describeOnly = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return usage();
        const QString& argument = arguments[++i];
        if (key == QLatin1String("--pdf") && pdf.isEmpty()) {
            pdf = argument;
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
        } else if (key == QLatin1String("--region") && !region) {
            region = regionFrom(argument);
            if (!region)
                return usage();
        } else {
            return usage();
        }
    }
    if (!mode || (pdf.isEmpty() && !describeOnly) || (describeOnly && (!pdf.isEmpty() || list)))
        return usage();

    PDFSplit::Rule rule = SplitBench::ruleFor(*mode, value);
    rule.boundarySide = side;
    rule.contentRegion = region;

    if (describeOnly) {
        // What the rule pane asks on every edit: whether "应用规则" and "保存预设" are enabled, and
        // the summary line.
        // the summary line; the median of five such edits.
        bool complete = false;
        QString summary;
        std::vector<double> rounds;
        for (int round = 0; round < 5; ++round) {
            const Bench::Clock::time_point start = Bench::Clock::now();
            complete = PDFSplit::canSavePreset(rule);
            summary = rule.appliedDescription();
            rounds.push_back(Bench::secondsSince(start) * 1000);
        }
        std::sort(rounds.begin(), rounds.end());
        const double milliseconds = rounds[rounds.size() / 2];
        printLine(QStringLiteral("split_analyze: complete=%1 milliseconds=%2 summary=%3")
                      .arg(complete ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(milliseconds, 0, 'f', 2)
                      .arg(summary));
        return 0;
    }

    try {
        const PDFImportSource source = Bench::prepareSource(pdf);
        const PDFSplit::Input input = PDFSplit::inspect(source);

        const Bench::Clock::time_point start = Bench::Clock::now();
        const PDFSplit::Plan plan = PDFSplit::analyze(input, rule);
        const double milliseconds = Bench::secondsSince(start) * 1000;

        // The same file's page count read by qpdf's own tool, timed in this run: what opening the
        // structure of a file costs at least.
        QProcess qpdf;
        const Bench::Clock::time_point qpdfStart = Bench::Clock::now();
        qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), pdf});
        const bool ran = qpdf.waitForFinished(600'000) && qpdf.exitStatus() == QProcess::NormalExit;
        const double qpdfMilliseconds = Bench::secondsSince(qpdfStart) * 1000;

        const double peakRss = Bench::peakRssMegabytes();
        // The text of every page by poppler's own tool: what reading the text layer costs at least.
        QString textPeer;
        if (*mode == PDFSplit::Mode::keywords) {
            const std::optional<Bench::PeerRun> pdftotext =
                Bench::runPeer(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
            textPeer = Bench::peerFields(QStringLiteral("pdftotext"), pdftotext);
        }

        if (list)
            SplitBench::printGroups(plan);
        printLine(QStringLiteral("split_analyze: pages=%1 groups=%2 output=%3 milliseconds=%4 qpdf_show_npages_milliseconds=%5"
                                 "%6 peak_rss_mb=%7 information=%8")
                      .arg(input.pageCount)
                      .arg(plan.groups.size())
                      .arg(plan.exportable().size())
                      .arg(milliseconds, 0, 'f', 1)
                      .arg(ran ? QString::number(qpdfMilliseconds, 'f', 1) : QStringLiteral("none"))
                      .arg(textPeer)
                      .arg(peakRss, 0, 'f', 1)
                      .arg(input.fileInformation));
        return 0;
    } catch (const std::exception& error) {
        return fail(Bench::describe(error));
    }
}
