// Times the keyword and field analysis of a scanned PDF, recognition included, along the split
// tab's road:
//   split_ocr --pdf FILE --keywords TEXT [--region x,y,w,h] [--threads N] [--candidates] [--list]
// FILE is pinned to a working copy and inspected, then analysed twice in this process under a
// keywords rule with TEXT and the region (fractions of the displayed page, origin top-left; an
// empty TEXT with a region reads the region as a field). The second analysis meets the recognition
// cache the first one filled. Prints
//   split_ocr: pages=N groups=G seconds=S pages_per_second=R threads=T recognitions=K second_seconds=S2 second_recognitions=K2 peak_rss_mb=M
// where K and K2 count the recogniser's runs in each analysis; with --list the first plan's groups
// come first, one line each. With --candidates the look-alike search runs after the first analysis
// over its unmatched group (the rule's keyword list as examples, its region, the plan's stored
// locations) and the line ends with "candidates=C candidate_recognitions=K candidate_milliseconds=T"
// (T times the search alone). With a region and keywords the same pages are then analysed once
// more without the region, their pages recognised whole, and the line also carries
// "whole_seconds=W whole_recognitions=K3 region_speedup=X" (X = W / S); one recognition engine per
// analysis thread is started before each timed reading. With --list its values follow the groups as
// "candidate: pages=<1-based pages> value=<value>" in scan order. A failure prints
// "split_ocr: error=<message>" and exits with 1.

#include "platform/ocr/TesseractRecognizer.h"
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitCandidates.h"
#include "split/engine/PDFSplitPageReader.h"
#include "split/engine/PDFSplitSources.h"

#include "BenchSupport.h"
#include "SplitBenchSupport.h"

#include <QGuiApplication>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

namespace {

using Bench::Clock;
using Bench::secondsSince;

// Counts the runs of the real recogniser.
class CountingRecognizer final : public TextRecognizer {
public:
    std::vector<RecognizedText> recognize(const QImage& image, double pixelsPerPoint) override
    {
        ++runs;
        return engine.recognize(image, pixelsPerPoint);
    }
    void trim() override { engine.trim(); }
    TesseractRecognizer engine;
    std::atomic<int> runs{0};
};

std::optional<PDFSplit::Region> parseRegion(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        const QString part = parts[i].trimmed();
        if (!number.match(part).hasMatch())
            return std::nullopt;
        values[i] = part.toDouble();
    }
    return PDFSplit::Region{values[0], values[1], values[2], values[3]};
}

int usage()
{
    std::fprintf(stderr, "usage: split_ocr --pdf FILE --keywords TEXT [--region x,y,w,h] [--threads N] [--candidates] [--list]\n");
    return 2;
}

int fail(const QString& message)
{
    std::printf("split_ocr: error=%s\n", message.toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    Bench::preferOffscreen();
    QGuiApplication app(argc, argv);

    QString path;
    std::optional<QString> keywords;
    std::optional<PDFSplit::Region> region;
    int threads = PDFSplit::analysisThreads();
    bool list = false;
    bool candidates = false;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        if (option == QLatin1String("--list")) {
            list = true;
            continue;
        }
        if (option == QLatin1String("--candidates")) {
            candidates = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            return usage();
        const QString value = arguments[++i];
        if (option == QLatin1String("--pdf")) {
            path = value;
        } else if (option == QLatin1String("--keywords")) {
            keywords = value;
        } else if (option == QLatin1String("--region")) {
            region = parseRegion(value);
            if (!region)
                return usage();
        } else if (option == QLatin1String("--threads")) {
            bool ok = false;
            threads = value.toInt(&ok);
            if (!ok || threads < 1 || threads > 256 || !value.front().isDigit())
                return usage();
        } else {
            return usage();
        }
    }
    if (path.isEmpty() || !keywords)
        return usage();

    auto counter = std::make_shared<CountingRecognizer>();
    TextRecognition::setRecognizer(counter);
    PDFSplit::setAnalysisThreads(threads);
    try {
        const PDFImportSource source = Bench::prepareSource(path);
        const PDFSplit::Input input = PDFSplit::inspect(source);
        PDFSplit::Rule rule;
        rule.mode = PDFSplit::Mode::keywords;
        rule.keywords = *keywords;
        rule.contentRegion = region;

        // The recogniser's language data is loaded before anything is timed, by as many engines as
        // the analysis runs threads, so that neither the region nor the whole-page reading pays for
        // it (the whole-page reading would otherwise find the engines the region reading made).
        // A parallel analysis lets its helpers' engines go at its end: they are made again before
        // the whole-page reading too.
        QImage blank(64, 64, QImage::Format_Grayscale8);
        blank.fill(255);
        const auto startEngines = [&] {
            std::latch ready(threads);
            std::vector<std::jthread> starting;
            for (int t = 0; t < threads; ++t)
                starting.emplace_back([&] {
                    ready.arrive_and_wait(); // all borrow at once: each makes an engine of its own
                    counter->engine.recognize(blank, 1.0);
                });
        };
        startEngines();

        const auto start = Clock::now();
        const PDFSplit::Plan plan = PDFSplit::analyze(input, rule);
        const double seconds = secondsSince(start);
        const int recognitions = counter->runs.exchange(0);

        std::optional<PDFSplit::CandidateScan> scan;
        double candidateMilliseconds = 0;
        int candidateRecognitions = 0;
        if (candidates) {
            QList<int> unmatched;
            for (const PDFSplit::Group& group : plan.groups)
                if (group.disposition == PDFSplit::Disposition::unmatched)
                    unmatched += group.pages;
            const auto scanStart = Clock::now();
            scan = PDFSplit::scanCandidates(input, unmatched, rule.contentRegion, rule.keywordList(),
                                            plan.recognizedCandidateLocations);
            candidateMilliseconds = secondsSince(scanStart) * 1000;
            candidateRecognitions = counter->runs.exchange(0);
        }

        const auto secondStart = Clock::now();
        PDFSplit::analyze(input, rule);
        const double secondSeconds = secondsSince(secondStart);
        const int secondRecognitions = counter->runs.exchange(0);

        // With a region, the same pages recognised whole in this run: what reading only the region saves.
        std::optional<double> wholeSeconds;
        int wholeRecognitions = 0;
        if (region) {
            PDFSplit::Rule whole = rule;
            whole.contentRegion.reset();
            if (!whole.keywordList().isEmpty()) {
                startEngines();
                const auto wholeStart = Clock::now();
                PDFSplit::analyze(input, whole);
                wholeSeconds = secondsSince(wholeStart);
                wholeRecognitions = counter->runs.exchange(0);
            }
        }

        if (list) {
            SplitBench::printGroups(plan);
            if (scan)
                for (const PDFSplit::CandidateGroup& group : scan->groups) {
                    QStringList pages;
                    for (int page : group.pages)
                        pages << QString::number(page + 1);
                    std::printf("candidate: pages=%s value=%s\n", pages.join(QLatin1Char(',')).toUtf8().constData(),
                                group.value.toUtf8().constData());
                }
        }
        std::printf("split_ocr: pages=%d groups=%lld seconds=%.3f pages_per_second=%.2f threads=%d recognitions=%d "
                    "second_seconds=%.4f second_recognitions=%d peak_rss_mb=%.1f",
                    input.pageCount, static_cast<long long>(plan.groups.size()), seconds,
                    seconds > 0 ? input.pageCount / seconds : 0.0, threads, recognitions, secondSeconds, secondRecognitions,
                    Bench::peakRssMegabytes());
        if (wholeSeconds)
            std::printf(" whole_seconds=%.3f whole_recognitions=%d region_speedup=%.1f", *wholeSeconds, wholeRecognitions,
                        seconds > 0 ? *wholeSeconds / seconds : 0.0);
        if (scan)
            std::printf(" candidates=%lld candidate_recognitions=%d candidate_milliseconds=%.1f",
                        static_cast<long long>(scan->groups.size()), candidateRecognitions, candidateMilliseconds);
        std::printf("\n");
    } catch (const std::exception& error) {
        return fail(Bench::describe(error));
    }
    return 0;
}
