// Times the merge export along the merge tab's road:
//   merge --out OUT.pdf [--mode interleave|append] [--uniform on|off] [--numbering off|fit|overlay]
//         [--labels T.pdf --csv CODES.csv] [--cancel-after-ms N] FILE.pdf...
// Sources follow the command line (the label batch where --labels stands). Files are pinned to
// working copies and measured as the tab imports them; the template goes through a temporary
// template library, its codes through the CSV reader and the batch through inspectLabels. Every
// file source gets the --numbering mode. Prints
//   merge: import seconds=S first_source_seconds=F
//   merge: qpdf_show_npages_seconds=Q
//   merge: sources=K pages=N path=copy|vector seconds=S pages_per_second=R peak_rss_mb=M
//          mutool_seconds=T mutool_peak_rss_mb=U qpdf_seconds=A qpdf_peak_rss_mb=B
//          ratio_vs_mutool=Y ratio_vs_qpdf=X          (one line)
// where S covers every source's import and F the first source's; Q is the run of
// `qpdf --show-npages` on the first source, started right after its import (absent when the first
// source is a label batch); the third line covers the export call alone (verification and
// publishing included) and M is the peak resident memory during it. The peers run after the
// export on the file sources, in the same run: `mutool merge -o OUT FILE...` (T seconds, U its
// peak resident memory) and `qpdf --empty --pages FILE... -- OUT` (`--collate` for interleave;
// A seconds, B), Y = S / T, X = S / A; the peers' fields are absent with a label batch or where
// the tool is missing. A failure prints "merge: error MESSAGE" and exits 1.
// With --cancel-after-ms the export runs on a background worker as the tab runs it, is cancelled N
// milliseconds after it starts, and the third line is replaced by
//   merge: sources=K pages=N path=copy|vector cancel_after_ms=N cancel_to_idle_ms=C outcome=cancelled|written
// where C is the time from the cancellation to the worker's end (the tab's return to idle).

#include "BenchSupport.h"
#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/TemplateLibrary.h"
#include "merge/engine/PDFMerge.h"
#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PDFInput.h"
#include "platform/async/Await.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Disposal.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <variant>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Nobody types passwords here: a protected file fails its import.
class NoPasswordPrompt : public PDFImportSource::PasswordPrompt {
public:
    QCoro::Task<std::optional<QString>> requestPassword(PDFImportSource::PasswordRequest, std::stop_token) override
    {
        co_return std::nullopt;
    }
};

struct LabelsArgument {
    QString templatePath;
    QString csvPath;
};
using SourceArgument = std::variant<QString, LabelsArgument>;

// The wall time of `qpdf --show-npages` on `path`, process start included; nullopt when it fails.
std::optional<double> qpdfShowNpagesSeconds(const QString& path)
{
    QProcess qpdf;
    qpdf.setProcessChannelMode(QProcess::MergedChannels);
    const auto start = Clock::now();
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path});
    if (!qpdf.waitForFinished(120000) || qpdf.exitStatus() != QProcess::NormalExit || qpdf.exitCode() != 0)
        return std::nullopt;
    return secondsSince(start);
}

int usage()
{
    std::fprintf(stderr, "usage: merge --out OUT.pdf [--mode interleave|append] [--uniform on|off] "
                         "[--numbering off|fit|overlay] [--labels T.pdf --csv CODES.csv] [--cancel-after-ms N] "
                         "FILE.pdf...\n");
    return 2;
}

int fail(const QString& message)
{
    std::printf("merge: error %s\n", message.toUtf8().constData());
    return 1;
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TaskCancelled&) {
        return QStringLiteral("cancelled");
    } catch (const UserError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QString outPath;
    PDFMerge::Mode mode = PDFMerge::Mode::interleave;
    bool uniform = true;
    PDFPageNumbering::Mode numbering = PDFPageNumbering::Mode::off;
    std::vector<SourceArgument> sources;
    std::optional<int> cancelAfterMs;
    bool modeGiven = false, uniformGiven = false, numberingGiven = false, labelsGiven = false;

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& key = arguments.at(i);
        if (!key.startsWith(QLatin1String("--"))) {
            sources.emplace_back(key);
            continue;
        }
        if (i + 1 >= arguments.size())
            return usage();
        const QString value = arguments.at(++i);
        if (key == QLatin1String("--out") && outPath.isEmpty()) {
            outPath = value;
        } else if (key == QLatin1String("--mode") && !modeGiven) {
            const std::optional<PDFMerge::Mode> parsed = PDFMerge::modeFromRawValue(value);
            if (!parsed)
                return usage();
            mode = *parsed;
            modeGiven = true;
        } else if (key == QLatin1String("--uniform") && !uniformGiven) {
            if (value != QLatin1String("on") && value != QLatin1String("off"))
                return usage();
            uniform = value == QLatin1String("on");
            uniformGiven = true;
        } else if (key == QLatin1String("--numbering") && !numberingGiven) {
            const std::optional<PDFPageNumbering::Mode> parsed = PDFPageNumbering::modeFromRawValue(value);
            if (!parsed)
                return usage();
            numbering = *parsed;
            numberingGiven = true;
        } else if (key == QLatin1String("--cancel-after-ms") && !cancelAfterMs) {
            if (!QRegularExpression(QStringLiteral("^[0-9]{1,7}$")).match(value).hasMatch())
                return usage();
            cancelAfterMs = value.toInt();
        } else if (key == QLatin1String("--labels") && !labelsGiven) {
            if (i + 2 >= arguments.size() || arguments.at(i + 1) != QLatin1String("--csv"))
                return usage();
            sources.emplace_back(LabelsArgument{value, arguments.at(i + 2)});
            i += 2;
            labelsGiven = true;
        } else {
            return usage();
        }
    }
    if (outPath.isEmpty() || sources.empty())
        return usage();

    QTemporaryDir libraryFolder;
    if (!libraryFolder.isValid())
        return fail(QStringLiteral("cannot create a temporary library"));
    const QString libraryRoot = libraryFolder.filePath(QStringLiteral("TransparencyLabels"));

    QList<PDFInput> inputs;
    double importSeconds = 0;
    double firstSourceSeconds = 0;
    std::optional<double> qpdfSeconds;
    try {
        NoPasswordPrompt prompt;
        TemplateLibrary library(libraryRoot);
        for (const SourceArgument& argument : sources) {
            const auto sourceStart = Clock::now();
            // Each source's import alone: qpdf's run on the first is not part of it.
            const auto counted = [&] {
                const double seconds = secondsSince(sourceStart);
                importSeconds += seconds;
                if (inputs.size() == 1)
                    firstSourceSeconds = seconds;
            };
            if (const QString* file = std::get_if<QString>(&argument)) {
                QList<PDFInput::Result> results =
                    await(PDFInput::inspectFiles({QUrl::fromLocalFile(QFileInfo(*file).absoluteFilePath())}, prompt, {}));
                if (!results.first().succeeded())
                    return fail(PDFMerge::messageOf(results.first().error()));
                PDFInput input = *results.first().value();
                input.numbering = numbering;
                inputs.append(std::move(input));
                counted();
                if (inputs.size() == 1) {
                    qpdfSeconds = qpdfShowNpagesSeconds(QFileInfo(*file).absoluteFilePath());
                    if (!qpdfSeconds)
                        return fail(QStringLiteral("qpdf --show-npages failed"));
                }
                continue;
            }
            const LabelsArgument& labels = std::get<LabelsArgument>(argument);
            QList<PDFInput::Result> picked =
                await(PDFInput::inspectFiles({QUrl::fromLocalFile(QFileInfo(labels.templatePath).absoluteFilePath())},
                                             prompt, {}));
            if (!picked.first().succeeded())
                return fail(PDFMerge::messageOf(picked.first().error()));
            const PDFImportSource* source = picked.first().value()->source.file();
            library.prepareStorage();
            const TemplateRecord record = library.importTemplate(source->path(), source->displayPath());
            LabelCSVSession::Association::File csv;
            csv.path = QFileInfo(labels.csvPath).absoluteFilePath();
            const LabelCSVSession::Association association = LabelCSVSession::Association::read(csv, false);
            const QString templatePath = library.pdfPath(record);
            const PDFPageNumbering::Style style = record.numberStyle.value_or(PDFPageNumbering::Style{});
            auto inspect = [name = record.name, templatePath, association, style] {
                return PDFMerge::inspectLabels(name, templatePath, association, style);
            };
            QCoro::Task<PDFInput> inspecting = BackgroundWorker::run(TaskPriority::userInitiated, {}, std::move(inspect));
            inputs.append(await(std::move(inspecting)));
            counted();
        }
    } catch (...) {
        return fail(describe(std::current_exception()));
    }
    std::printf("merge: import seconds=%.3f first_source_seconds=%.3f\n", importSeconds, firstSourceSeconds);
    if (qpdfSeconds)
        std::printf("merge: qpdf_show_npages_seconds=%.3f\n", *qpdfSeconds);
    // What the import parsed is freed before the export starts, as it is long before a user exports.
    Disposal::drain();
    std::fflush(stdout);

    int pages = 0;
    bool copy = !uniform;
    for (const PDFInput& input : inputs) {
        pages += input.pageCount;
        if (input.source.kind() != PDFInput::Source::Kind::file || input.numbering != PDFPageNumbering::Mode::off)
            copy = false;
    }

    if (cancelAfterMs) {
        // As the tab runs it: on a user-initiated worker, stopped through the caller's token.
        std::stop_source stop;
        std::optional<Clock::time_point> cancelledAt;
        QTimer::singleShot(*cancelAfterMs, [&] {
            cancelledAt = Clock::now();
            stop.request_stop();
        });
        const QString target = QFileInfo(outPath).absoluteFilePath();
        bool written = false;
        try {
            await(BackgroundWorker::run(TaskPriority::userInitiated, stop.get_token(), [&] {
                PDFMerge::exportPDF(inputs, target, libraryRoot, uniform, mode, PDFPageNumbering::Settings{});
            }));
            written = true;
        } catch (const TaskCancelled&) {
        } catch (...) {
            return fail(describe(std::current_exception()));
        }
        const double toIdle = cancelledAt ? std::chrono::duration<double, std::milli>(Clock::now() - *cancelledAt).count() : 0.0;
        std::printf("merge: sources=%lld pages=%d path=%s cancel_after_ms=%d cancel_to_idle_ms=%.0f outcome=%s\n",
                    static_cast<long long>(inputs.size()), pages, copy ? "copy" : "vector", *cancelAfterMs, toIdle,
                    written ? "written" : "cancelled");
        return 0;
    }

    Bench::resetPeak();
    const auto exportStart = Clock::now();
    try {
        PDFMerge::exportPDF(inputs, QFileInfo(outPath).absoluteFilePath(), libraryRoot, uniform, mode,
                            PDFPageNumbering::Settings{});
    } catch (...) {
        return fail(describe(std::current_exception()));
    }
    const double seconds = secondsSince(exportStart);
    const double peak = Bench::peakSinceReset();

    // The peers on the same files, for comparison in the same run.
    QStringList files;
    for (const SourceArgument& argument : sources) {
        const QString* file = std::get_if<QString>(&argument);
        if (!file) {
            files.clear();
            break;
        }
        files.append(QFileInfo(*file).absoluteFilePath());
    }
    QString peers;
    if (!files.isEmpty()) {
        QTemporaryDir scratch;
        const std::optional<Bench::PeerRun> mutool = Bench::runPeer(
            QStringLiteral("mutool"),
            QStringList{QStringLiteral("merge"), QStringLiteral("-o"), scratch.filePath(QStringLiteral("mutool.pdf"))} + files);
        QStringList qpdfArguments{QStringLiteral("--empty")};
        if (mode == PDFMerge::Mode::interleave)
            qpdfArguments << QStringLiteral("--collate");
        qpdfArguments << QStringLiteral("--pages") << files << QStringLiteral("--")
                      << scratch.filePath(QStringLiteral("qpdf.pdf"));
        // Exit 3 is success with warnings.
        const std::optional<Bench::PeerRun> qpdf = Bench::runPeer(QStringLiteral("qpdf"), qpdfArguments, {0, 3});
        if (mutool)
            peers += Bench::peerFields(QStringLiteral("mutool"), mutool);
        if (qpdf)
            peers += Bench::peerFields(QStringLiteral("qpdf"), qpdf);
        peers += Bench::ratioField(QStringLiteral("mutool"), seconds, mutool);
        peers += Bench::ratioField(QStringLiteral("qpdf"), seconds, qpdf);
    }
    std::printf("merge: sources=%lld pages=%d path=%s seconds=%.3f pages_per_second=%.0f peak_rss_mb=%.1f%s\n",
                static_cast<long long>(inputs.size()), pages, copy ? "copy" : "vector", seconds,
                seconds > 0 ? pages / seconds : 0.0, peak, peers.toUtf8().constData());
    return 0;
}
