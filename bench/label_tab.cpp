// Drives the label tab's store along the user's road, holding the window's CSV session itself:
//   label_tab --template T.pdf --csv CODES.csv --out OUT.pdf [--library DIR] [--numbering off|fit|overlay]
// The list of library DIR (a temporary one when absent) is read, T.pdf dropped and imported, the
// selection's artwork and date loaded, with --numbering the template's rule set to that mode,
// CODES.csv dropped, and the labels exported with the save panel answering OUT.pdf; each step is
// awaited until the store is idle. Prints after each step
//   label_tab: <step> completion=<completion message>      (list, import, csv, export)
//   label_tab: artwork status=<detection status or artwork error>
// or instead "label_tab: <step> error=<error, line feeds as \n>" and exits 1. Last line:
//   label_tab: codes=N seconds=S pages_per_second=R progress_updates=U max_main_stall_ms=M
// S runs from the export call to its message, U counts the progress writes the store accepted, M
// is the longest gap between ticks of a 5 ms main-loop timer meanwhile.

#include "labels/engine/LabelTemplateDiskCache.h"
#include "labels/engine/TemplateLibrary.h"
#include "platform/async/MainThreadTask.h"
#include "labels/tab/VeltraneStore.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using Bench::Clock;

int usage()
{
    std::fprintf(stderr, "usage: label_tab --template T.pdf --csv CODES.csv --out OUT.pdf [--library DIR] "
                         "[--numbering off|fit|overlay]\n");
    return 2;
}

void print(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Spins the main loop until the store has no running work.
void waitUntilIdle(VeltraneStore& store)
{
    auto idle = [&] { return !store.isBusy() && !store.canCancelWork() && !store.choosingFile(); };
    do {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    } while (!idle());
    // Continuations posted by the last step.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Ends the run with the step's error, if the store shows one.
void failOnError(const VeltraneStore& store, const char* step)
{
    if (!store.error())
        return;
    QString text = *store.error();
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    print(QStringLiteral("label_tab: %1 error=%2").arg(QLatin1String(step), text));
    std::exit(1);
}

void report(const VeltraneStore& store, const char* step)
{
    failOnError(store, step);
    print(QStringLiteral("label_tab: %1 completion=%2").arg(QLatin1String(step), store.completionMessage().value_or(QString())));
}

QCoro::Task<> loadSelection(VeltraneStore* store, bool* done)
{
    const std::stop_token never;
    auto artwork = store->loadArtwork(never);
    co_await std::move(artwork);
    auto date = store->loadModificationDate(never);
    co_await std::move(date);
    *done = true;
}

} // namespace

int main(int argc, char** argv)
{
    Bench::preferOffscreen();
    QApplication app(argc, argv);

    QString templatePath, csvPath, outPath, libraryPath;
    std::optional<PDFPageNumbering::Mode> numbering;
    const auto options = Bench::optionPairs();
    if (!options)
        return usage();
    for (const auto& [key, value] : *options) {
        QString* target = key == QLatin1String("--template") ? &templatePath
                          : key == QLatin1String("--csv")    ? &csvPath
                          : key == QLatin1String("--out")    ? &outPath
                          : key == QLatin1String("--library") ? &libraryPath
                                                             : nullptr;
        if (target) {
            if (!target->isEmpty() || value.isEmpty())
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
    if (templatePath.isEmpty() || csvPath.isEmpty() || outPath.isEmpty())
        return usage();

    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "label_tab: cannot create a temporary folder\n");
        return 1;
    }
    if (libraryPath.isEmpty())
        libraryPath = scratch.filePath(QStringLiteral("Veltrane/TransparencyLabels"));
    const QString destination = QFileInfo(outPath).absoluteFilePath();

    TemplateLibrary library(QFileInfo(libraryPath).absoluteFilePath());
    LabelTemplateDiskCache disk(scratch.filePath(QStringLiteral("TemplatePreviews")));
    VeltraneStore::Environment environment = VeltraneStore::Environment::standard();
    environment.diskCache = &disk;
    environment.passwordPrompt = std::make_shared<Bench::NoPasswordPrompt>();
    environment.chooseDestination = [destination](QString, std::optional<QString>,
                                                   std::stop_token token) -> QCoro::Task<std::optional<QString>> {
        std::optional<QString> answer = destination;
        if (token.stop_requested())
            answer.reset();
        co_return answer;
    };
    VeltraneStore store(library, environment);

    LabelCSVSession session;
    const VeltraneStore::SessionSource sessionSource = [&session] { return session; };
    const VeltraneStore::SessionUpdate sessionUpdate = [&session](const QUuid& id,
                                                                  std::optional<LabelCSVSession::Association> link) {
        session.update(id, std::move(link));
    };
    const PDFPageNumbering::Settings defaults;
    auto dropped = [](const QString& path) {
        return QList<FileDrop::Result>{FileDrop::Result::success(PickedFile(QFileInfo(path).absoluteFilePath()))};
    };

    store.reload();
    waitUntilIdle(store);
    report(store, "list");

    if (!store.receiveFiles(dropped(templatePath), true, sessionSource, defaults, sessionUpdate)) {
        print(QStringLiteral("label_tab: import error=拖放未被接受。"));
        return 1;
    }
    waitUntilIdle(store);
    report(store, "import");

    bool loaded = false;
    auto loading = loadSelection(&store, &loaded);
    while (!loaded)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    failOnError(store, "artwork");
    const std::optional<LabelArtwork> artwork = store.currentArtwork();
    print(QStringLiteral("label_tab: artwork status=%1")
              .arg(artwork ? artwork->detection.status() : store.artworkError().value_or(QString())));

    if (numbering && store.selection()) {
        const PDFPageNumbering::Mode mode = *numbering;
        const QUuid id = *store.selection();
        store.savePageRule(id, defaults, [mode](PDFPageNumbering::Style& style) { style.mode = mode; });
        while (store.hasPendingRecordWrite(id))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        failOnError(store, "numbering");
    }

    if (!store.receiveFiles(dropped(csvPath), true, sessionSource, defaults, sessionUpdate)) {
        print(QStringLiteral("label_tab: csv error=拖放未被接受。"));
        return 1;
    }
    waitUntilIdle(store);
    report(store, "csv");
    const LabelCSVSession::Association* link = store.selection() ? session.association(*store.selection()) : nullptr;
    const long long codes = link ? link->codes.size() : 0;

    // The export, watched from the main loop.
    int progressUpdates = 0;
    QObject::connect(&store, &VeltraneStore::exportProgressChanged, &store, [&] {
        if (store.exportProgress())
            ++progressUpdates;
    });
    std::optional<Clock::time_point> finished;
    QObject::connect(&store, &VeltraneStore::completionMessageChanged, &store, [&] {
        if (store.completionMessage() && !finished)
            finished = Clock::now();
    });
    QObject::connect(&store, &VeltraneStore::errorChanged, &store, [&] {
        if (store.error() && !finished)
            finished = Clock::now();
    });
    Clock::time_point lastTick = Clock::now();
    double maxStallMs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        maxStallMs = std::max(maxStallMs, std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
    });
    ticker.start(5);
    lastTick = Clock::now();
    const Clock::time_point start = Clock::now();
    store.exportLabels(sessionSource, defaults);
    if (!store.exporting()) {
        print(QStringLiteral("label_tab: export error=所选模板没有可导出的标签数据。"));
        return 1;
    }
    waitUntilIdle(store);
    ticker.stop();
    const double seconds = std::chrono::duration<double>(finished.value_or(Clock::now()) - start).count();
    report(store, "export");
    print(QStringLiteral("label_tab: codes=%1 seconds=%2 pages_per_second=%3 progress_updates=%4 max_main_stall_ms=%5")
              .arg(codes)
              .arg(seconds, 0, 'f', 3)
              .arg(seconds > 0 ? double(codes) / seconds : 0.0, 0, 'f', 0)
              .arg(progressUpdates)
              .arg(maxStallMs, 0, 'f', 1));
    return 0;
}
