// Times the keyword and field analysis of a scanned PDF, recognition included, along the split
// tab's road:
//   split_ocr --pdf FILE --keywords TEXT [--region x,y,w,h] [--threads N] [--candidates] [--list]
// FILE is pinned to a working copy and inspected, then analysed twice in this process under a
// keywords rule with TEXT and the region (fractions of the displayed page, origin top-left; an
// empty TEXT with a region reads the region as a field). The second analysis meets the recognition
// cache the first one filled. Prints
//   split_ocr: pages=N groups=G seconds=S pages_per_second=R threads=T recognitions=K second_seconds=S2 second_recognitions=K2 peak_rss_mb=M
// where K and K2 count the recogniser's runs in each analysis and M is the peak resident memory
// during the first analysis; with --list the first plan's groups come first, one line each. With a
// region the peer reads the same images the recogniser was given, one `tesseract` process per page
// (automatic page segmentation, Chinese and English, one thread each), T at a time, and the line
// carries "read=N peer_read=P agree=A peer_seconds=S peer_peak_rss_mb=M": with keywords N and P
// count the pages each names by exactly one keyword and A the pages named alike; without, the pages
// whose region each read any text and those read alike (compact forms). With --list every page
// they differ on comes first as "peer: page=<1-based> ours=<text> peer=<text>". With --candidates the look-alike search runs after the first analysis
// over its unmatched group (the rule's keyword list as examples, its region, the plan's stored
// locations) and the line ends with "candidates=C candidate_recognitions=K candidate_milliseconds=T"
// (T times the search alone). With a region and keywords the same pages are then analysed once
// more without the region, their pages recognised whole, and the line also carries
// "whole_seconds=W whole_recognitions=K3 region_speedup=X whole_peak_rss_mb=M3" (X = W / S); one recognition engine per
// analysis thread is started before each timed reading. With --list its values follow the groups as
// "candidate: pages=<1-based pages> value=<value>" in scan order. A failure prints
// "split_ocr: error=<message>" and exits with 1.

#include "platform/ocr/TesseractRecognizer.h"
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitCandidates.h"
#include "split/engine/PDFSplitKeywords.h"
#include "split/engine/PDFSplitPageReader.h"
#include "split/engine/PDFSplitPageText.h"
#include "split/engine/PDFSplitRecognition.h"
#include "split/engine/PDFSplitSources.h"
#include "split/engine/PDFSplitTextAnalysis.h"

#include "BenchSupport.h"
#include "SplitBenchSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <latch>
#include <map>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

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

// The peer: one `tesseract` process per page image (Chinese and English, automatic page
// segmentation, one thread, its own defaults otherwise), `threads` of them at a time.
struct PeerRun {
    std::map<int, QStringList> lines; // page → the lines it read
    double seconds = 0;
    double peakMegabytes = 0; // the most the processes running together held at once
    QString failure;
};

// The resident memory of process `pid` now, in kilobytes (0 once it is gone). A spawned child's own
// rusage would count the memory of this process it was started from.
long residentKilobytes(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

PeerRun runPeer(const std::map<int, QString>& images, int threads)
{
    PeerRun run;
    const auto start = Clock::now();
    std::map<pid_t, int> running;
    long peak = 0;
    // Reaps what ended; samples the memory of the processes running together every 2 ms.
    auto wait = [&](size_t below) {
        while (running.size() >= below && !running.empty()) {
            int status = 0;
            const pid_t done = waitpid(-1, &status, WNOHANG);
            if (done > 0) {
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    run.failure = QStringLiteral("tesseract failed on page %1").arg(running[done] + 1);
                running.erase(done);
                continue;
            }
            long together = 0;
            for (const auto& [pid, page] : running)
                together += residentKilobytes(pid);
            peak = std::max(peak, together);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // One thread per process, as each of our engines runs on one: more would only crowd the cores.
    std::vector<QByteArray> variables = {QByteArrayLiteral("OMP_THREAD_LIMIT=1")};
    for (char** variable = environ; *variable; ++variable)
        if (!QByteArray(*variable).startsWith("OMP_THREAD_LIMIT="))
            variables.emplace_back(*variable);
    std::vector<char*> environment;
    for (QByteArray& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    for (const auto& [page, path] : images) {
        wait(size_t(threads));
        const QByteArray image = QFile::encodeName(path);
        const QByteArray base = QFile::encodeName(path + QStringLiteral(".out"));
        std::vector<const char*> argv = {"tesseract", image.constData(), base.constData(), "-l", "chi_sim+eng", "--psm", "3", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "tesseract", &actions, nullptr, const_cast<char**>(argv.data()), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            run.failure = QStringLiteral("tesseract could not be started");
            break;
        }
        running[pid] = page;
    }
    wait(1);
    run.seconds = secondsSince(start);
    run.peakMegabytes = double(peak) / 1024.0;
    for (const auto& [page, path] : images) {
        QFile text(path + QStringLiteral(".out.txt"));
        if (text.open(QIODevice::ReadOnly))
            run.lines[page] = PDFSplit::lines(QString::fromUtf8(text.readAll()));
    }
    return run;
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

        Bench::resetPeak();
        const auto start = Clock::now();
        const PDFSplit::Plan plan = PDFSplit::analyze(input, rule);
        const double seconds = secondsSince(start);
        const double peak = Bench::peakSinceReset();
        const int recognitions = counter->runs.exchange(0);

        // With a region: the peer reads the very images the recogniser was given, and both are
        // judged alike (a keyword rule: pages whose region names exactly one keyword; a field
        // rule: pages whose region read anything, and pages on which both read the same text).
        std::optional<PeerRun> peer;
        QTemporaryDir crops;
        if (region) {
            std::map<int, QString> images;
            const std::shared_ptr<PdfDocument> document = PDFSplit::open(input);
            for (int page = 0; page < input.pageCount; ++page) {
                const PDFSplit::RecognitionImage image = PDFSplit::recognitionImage(*document, page, region, input.name());
                QImage saved = image.image;
                const int dotsPerMeter = static_cast<int>(std::lround(image.pixelsPerPoint * 72 / 0.0254));
                saved.setDotsPerMeterX(dotsPerMeter);
                saved.setDotsPerMeterY(dotsPerMeter);
                const QString path = crops.filePath(QStringLiteral("%1.png").arg(page));
                if (!saved.save(path))
                    return fail(QStringLiteral("cannot write %1").arg(path));
                images[page] = path;
            }
            peer = runPeer(images, threads);
            if (!peer->failure.isEmpty())
                return fail(peer->failure);
        }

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
        double wholePeak = 0;
        int wholeRecognitions = 0;
        if (region) {
            PDFSplit::Rule whole = rule;
            whole.contentRegion.reset();
            if (!whole.keywordList().isEmpty()) {
                startEngines();
                Bench::resetPeak();
                const auto wholeStart = Clock::now();
                PDFSplit::analyze(input, whole);
                wholeSeconds = secondsSince(wholeStart);
                wholePeak = Bench::peakSinceReset();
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
        QString peerSummary;
        if (peer) {
            const QStringList keywordList = rule.keywordList();
            int ours = 0;
            int theirs = 0;
            int agree = 0;
            for (int page = 0; page < input.pageCount; ++page) {
                const QStringList peerLines = peer->lines[page];
                QString mine;
                QString other;
                if (keywordList.isEmpty()) {
                    const PDFSplit::FieldReadout readout = plan.fieldReadouts.value(page);
                    mine = readout.kind == PDFSplit::FieldReadout::Kind::value ? readout.text : QString();
                    other = PDFSplit::compactText(peerLines.join(QLatin1Char(' ')));
                } else {
                    for (const PDFSplit::Group& group : plan.groups)
                        if (group.disposition == PDFSplit::Disposition::output && group.pages.contains(page))
                            mine = group.name;
                    const PDFSplit::KeywordMatchResult match = PDFSplit::keywordMatch(peerLines, keywordList);
                    other = match.match.kind == PDFSplit::Match::Kind::named ? match.match.name : QString();
                }
                ours += !mine.isEmpty();
                theirs += !other.isEmpty();
                agree += !mine.isEmpty() && mine == other;
                if (list && mine != other)
                    std::printf("peer: page=%d ours=%s peer=%s\n", page + 1, mine.toUtf8().constData(),
                                other.toUtf8().constData());
            }
            peerSummary = QString::asprintf(" read=%d peer_read=%d agree=%d peer_seconds=%.3f peer_peak_rss_mb=%.1f", ours,
                                            theirs, agree, peer->seconds, peer->peakMegabytes);
        }
        std::printf("split_ocr: pages=%d groups=%lld seconds=%.3f pages_per_second=%.2f threads=%d recognitions=%d "
                    "second_seconds=%.4f second_recognitions=%d peak_rss_mb=%.1f",
                    input.pageCount, static_cast<long long>(plan.groups.size()), seconds,
                    seconds > 0 ? input.pageCount / seconds : 0.0, threads, recognitions, secondSeconds, secondRecognitions,
                    peak);
        std::printf("%s", peerSummary.toUtf8().constData());
        if (wholeSeconds)
            std::printf(" whole_seconds=%.3f whole_recognitions=%d region_speedup=%.1f whole_peak_rss_mb=%.1f", *wholeSeconds,
                        wholeRecognitions, seconds > 0 ? *wholeSeconds / seconds : 0.0, wholePeak);
        if (scan)
            std::printf(" candidates=%lld candidate_recognitions=%d candidate_milliseconds=%.1f",
                        static_cast<long long>(scan->groups.size()), candidateRecognitions, candidateMilliseconds);
        std::printf("\n");
    } catch (const std::exception& error) {
        return fail(Bench::describe(error));
    }
    return 0;
}
