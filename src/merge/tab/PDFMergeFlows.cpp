// The merge tab's main road: adding sources (open panel, drops, label batches, watermark-tab files)
// and writing the merged PDF. The tasks hold the store through a guard and the window's CSV session
// through its getter, never the page, so they outlive a rebuilt page; each step after an await goes
// on only while the session's generation is the one the task started in.

#include "merge/tab/PDFMergeView.h"

#include "labels/engine/TemplateLibrary.h"
#include "pdfservices/ui/PDFOpenPanel.h"
#include "merge/engine/PDFMerge.h"
#include "pdfservices/PDFDocumentFailure.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/ui/PDFExportDestinationPanel.h"
#include "pdfservices/ui/PDFPasswordPrompt.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
#include "watermark/engine/PDFWatermark.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

using Results = PDFMergeView::Results;
using SessionGetter = std::function<LabelCSVSession()>;

// An empty getter yields the null id, so a task started without a session still compares equal to
// itself later.
QUuid generationOf(const SessionGetter& session) { return session ? session().generation() : QUuid(); }

// The open panel, then the chosen files pinned and measured. Past the panel the store counts as
// importing, unless the window closed meanwhile.
QCoro::Task<Results> openPanelLoad(QPointer<PDFMergePageState> store, PDFMergeView::Environment environment,
                                   SessionGetter session, QUuid generation, std::stop_token token)
{
    auto choosing = environment.chooseFiles(PDFOpenPanel::pdfType, QStringLiteral("添加 PDF"), true, token);
    const QStringList paths = co_await std::move(choosing);
    // A dismissed panel, a stop request, a closed window and a changed session all end in empty
    // results. runImport appends nothing for them and shows no error, so giving up the choice
    // stays silent.
    if (paths.isEmpty() || token.stop_requested() || !store || generationOf(session) != generation)
        co_return Results();
    // Both flags change without a suspension in between, so no other main-thread work sees the
    // load as neither choosing nor importing.
    store->setChoosingFile(false);
    store->setImporting(true);
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    auto inspecting = PDFInput::inspectFiles(urls, *environment.passwordPrompt, token, environment.workingFolder);
    co_return co_await std::move(inspecting);
}

// The drops and the environment are taken by value because the coroutine frame must own them
// across the await; the caller's copies may be gone by then.
QCoro::Task<Results> dropLoad(QList<FileDrop::Result> results, PDFMergeView::Environment environment,
                              std::stop_token token)
{
    auto inspecting = PDFInput::inspectDrops(std::move(results), *environment.passwordPrompt, token,
                                             environment.workingFolder);
    co_return co_await std::move(inspecting);
}

// The operation runs on the background worker, so it must work only from what it captured and not
// touch the store or the view.
QCoro::Task<Results> generatedLoad(std::function<Results()> operation, std::stop_token token)
{
    auto running = BackgroundWorker::run(TaskPriority::userInitiated, token, std::move(operation));
    co_return co_await std::move(running);
}

// Runs one loader and is the single place where its outcome reaches the store. The loader may be
// the open panel, a drop or a generated batch; whichever it is, the steps after it are the same:
// check the guard, check the generation, append or report, then clear the import state.
QCoro::Task<> runImport(QPointer<PDFMergePageState> store, SessionGetter session, QUuid generation,
                        PDFMergeView::Loader loader, std::function<void(const QString&)> announce, std::stop_token token)
{
    // The task's handle is stored before its body runs.
    co_await MainThreadAsync::nextTurn(store.data());
    // Three outcomes are told apart by these two: results set means the load finished, failure set
    // means it broke, and neither set means it was cancelled, which is not reported.
    std::optional<Results> results;
    std::exception_ptr failure;
    try {
        auto loading = loader(token);
        results = co_await std::move(loading);
    } catch (const TaskCancelled&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!store)
        co_return;
    // Taken once, after the load, for both the result and the cleanup. A task from an earlier
    // session must not clear flags or a task handle that may by now belong to another import.
    const bool current = generationOf(session) == generation;
    if (current && !token.stop_requested()) {
        if (results) {
            // Adding can succeed in part: with three good files and two bad ones, the three are
            // appended and announced, and the two messages are shown together, one per line.
            const PDFMergeList::AppendOutcome outcome = store->list().append(*results);
            if (!outcome.failures.isEmpty())
                store->setError(outcome.failures.join(QLatin1Char('\n')));
            if (outcome.added > 0 && announce)
                announce(QStringLiteral("已添加 ") + QString::number(outcome.added) + QStringLiteral(" 份文件"));
        } else if (failure) {
            store->setError(PDFMerge::messageOf(failure));
        }
    }
    // Results dropped here release their working copies.
    results.reset();
    // This does not ask about the stop token: a cancelled import of the current session must clear
    // its flags too, or the tab would stay in the importing state.
    if (current) {
        store->setImporting(false);
        store->setChoosingFile(false);
        store->setImportTask(nullptr);
    }
}

// Everything an export needs, copied when it starts. The worker writes from this copy, so later
// changes to the list, its options or the number settings do not reach a running export.
struct ExportSnapshot {
    QUuid generation;
    QList<PDFInput> inputs;
    bool uniformPageSize = true;
    PDFMerge::Mode mode = PDFMerge::Mode::interleave;
    PDFPageNumbering::Settings numberSettings;
    QString protectedDirectory;
    QUuid exportID;
};

// Returns the store to its idle export state, whatever the outcome was. Clearing the export id
// also makes applyProgress drop reports that are still queued when the export ends.
void finishExport(PDFMergePageState& store)
{
    store.setChoosingFile(false);
    store.setExporting(false);
    store.setExportTask(nullptr);
    store.setExportID(std::nullopt);
    store.setExportProgress(std::nullopt);
}

// A progress report, on the main thread: only for the current export while its task lives, and
// never backwards.
void applyProgress(PDFMergePageState& store, const QUuid& exportID, int done, int total)
{
    if (store.exportID() != exportID || !store.exportTask() || store.exportTask()->cancelled())
        return;
    const auto& shown = store.exportProgress();
    // The first report must be above 0, and later ones must exceed what is shown: after 5, reports
    // of 3 or 5 are ignored and 6 is taken.
    if (shown ? done <= shown->completed : done <= 0)
        return;
    store.setExportProgress(PDFMergePageState::ExportProgress{done, total});
}

// Carries one export from the destination panel through the background write to the announcement.
// The store and the session can change at each await, so both are checked again before the store
// is touched. exportMerged has already set the choosing flag, the export id and the task handle,
// and the exits with a live store and the same session undo them through end.
QCoro::Task<> runExport(QPointer<PDFMergePageState> store, SessionGetter session, ExportSnapshot snapshot,
                        PDFMergeView::Environment environment, std::function<void(const QString&)> announce,
                        std::stop_token token)
{
    co_await MainThreadAsync::nextTurn(store.data());
    // Does nothing when the store is gone or the session has changed, so early exits can call it
    // without repeating those checks.
    const auto end = [&] {
        if (store && generationOf(session) == snapshot.generation)
            finishExport(*store);
    };
    if (!store)
        co_return;
    // The suggested name tells the mode: 交替合并.pdf for interleaving and 追加合并.pdf for appending.
    const QString suggested = (snapshot.mode == PDFMerge::Mode::interleave ? QStringLiteral("交替") : QStringLiteral("追加"))
                              + QStringLiteral("合并.pdf");
    auto choosing = environment.chooseDestination(suggested, std::nullopt, token);
    const std::optional<QString> destination = co_await std::move(choosing);
    if (!store)
        co_return;
    if (!destination || token.stop_requested() || generationOf(session) != snapshot.generation) {
        end();
        co_return;
    }
    // Codes replaced while the panel was open: the export ends without a word.
    for (const PDFInput& input : std::as_const(snapshot.inputs)) {
        if (input.labelRevision && input.labelRevision->invalidated()) {
            end();
            co_return;
        }
    }
    store->setChoosingFile(false);
    store->setExporting(true);
    // Forgotten before the write begins, so a failed or cancelled export does not leave the
    // previous file's name standing as the latest result.
    store->list().setSavedName(std::nullopt);

    const QUuid exportID = snapshot.exportID;
    // Holds the guarded pointer and the id by value, since a queued report can arrive after this
    // coroutine has ended. The guard is tested inside the posted call, on the main thread where
    // the store lives, and not on the worker.
    PDFMerge::ProgressCallback onProgress = [store, exportID](int done, int total) {
        // Called on the worker: hand the numbers to the main thread and go on.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [store, exportID, done, total] {
                if (store)
                    applyProgress(*store, exportID, done, total);
            }, Qt::QueuedConnection);
    };
    // Copies the snapshot and does not move it, because its generation is still compared after the
    // write.
    const auto write = [exporter = environment.exportPDF, snapshot, target = *destination, onProgress] {
        exporter(snapshot.inputs, target, snapshot.protectedDirectory, snapshot.uniformPageSize, snapshot.mode,
                 snapshot.numberSettings, onProgress);
    };
    bool written = false;
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        auto writing = BackgroundWorker::run(TaskPriority::userInitiated, token, write);
        co_await std::move(writing);
        written = true;
    } catch (const TaskCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!store)
        co_return;
    // In another session the outcome is dropped without a message: the saved name and errors on
    // show then belong to that session. A file already written stays where it is.
    if (generationOf(session) == snapshot.generation) {
        if (written) {
            // Once the file is in place it is reported, even when "取消" came too late to stop it.
            const QString name = PDFDocumentSupport::lastPathComponent(*destination);
            store->list().setSavedName(name);
            // The last path component serves as both the saved name and the announced one; the
            // folder is not shown.
            if (announce)
                announce(QStringLiteral("已导出 ") + name);
        } else if (failure && !cancelled && !token.stop_requested()) {
            // A failure that arrives after a stop request counts as cancelled, since the stop may
            // have caused it. It then falls to the branch below and is announced, not shown as an
            // error.
            store->setError(PDFMerge::messageOf(failure));
        } else if (announce) {
            // A stopped export is no error, but the user hears that it stopped.
            announce(QStringLiteral("已取消导出"));
        }
    }
    end();
}

QString withoutExtension(const QString& name)
{
    // A dot at position 0 is no extension: "a.b.pdf" gives "a.b", while ".pdf" and a name without
    // a dot come back unchanged.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// A watermarked source from a watermark-tab file, or why it cannot be one. Reads nothing from disk.
PDFInput::Result watermarkedInput(const WatermarkSource& source, const PDFPageNumbering::Settings& numberSettings)
{
    // Only an input backed by a plain file can be wrapped; for a label batch or an already
    // watermarked input file() gives null, and the source is refused below.
    const PDFInput& file = source.file;
    const PDFImportSource* copy = file.source.file();
    if (!copy)
        return PDFInput::Result::failure(std::make_exception_ptr(PDFDocumentFailure::unreadable(file.name)));
    // A setting whose text is only white space does not count as a mark. With page numbers on,
    // such a file is still accepted but named -页码 instead of -水印; with them off it is refused as
    // having no edits.
    bool marked = false;
    for (const PDFWatermark::Settings& setting : source.settings)
        marked = marked || !setting.text.trimmed().isEmpty();
    if (!marked && file.numbering == PDFPageNumbering::Mode::off)
        return PDFInput::Result::failure(std::make_exception_ptr(PDFWatermark::Failure::noEdits()));
    // A fresh id lets the same file be added several times as separate sources, each selected,
    // moved and removed by itself. The file's numbering mode goes into the Watermarked style,
    // while the new input's own mode is off. Page count and sizes are carried over from the file's
    // record.
    PDFInput input{QUuid::createUuid(),
                   PDFInput::Source::watermarked(PDFInput::Source::Watermarked{
                       *copy, std::make_shared<const std::vector<PDFWatermark::Settings>>(source.settings),
                       PDFPageNumbering::Style{file.numbering, numberSettings}}),
                   withoutExtension(file.name) + (marked ? QStringLiteral("-水印.pdf") : QStringLiteral("-页码.pdf")),
                   file.pageCount,
                   file.largestPageSize,
                   file.firstPageSize,
                   file.hasMixedPageSizes,
                   file.modificationDescription,
                   file.previewPageSizes,
                   std::nullopt,
                   nullptr,
                   PDFPageNumbering::Mode::off};
    return PDFInput::Result::success(std::move(input));
}

} // namespace

// Wires the tab to the real panels, template library and merge engine. Each member is a
// replaceable function or pointer, so the flows above reach these services only through the
// environment they are given.
PDFMergeEnvironment PDFMergeEnvironment::standard()
{
    PDFMergeEnvironment environment;
    environment.chooseFiles = [](QString type, QString title, bool multiple, std::stop_token token) {
        return PDFOpenPanel::chooseFiles(std::move(type), std::move(title), multiple, std::move(token));
    };
    environment.chooseDestination = PDFExportDestination::choose;
    environment.passwordPrompt = std::make_shared<PDFPasswordPrompt>();
    environment.library = &TemplateLibrary::local();
    environment.inspectLabels = &PDFMerge::inspectLabels;
    environment.exportPDF = [](const QList<PDFInput>& inputs, const QString& destination, const QString& protectedDirectory,
                               bool uniform, PDFMerge::Mode mode, const PDFPageNumbering::Settings& settings,
                               const PDFMerge::ProgressCallback& onProgress) {
        PDFMerge::exportPDF(inputs, destination, protectedDirectory, uniform, mode, settings, onProgress);
    };
    environment.previewBase = &PDFMerge::previewBase;
    return environment;
}

bool PDFMergeView::busy() const { return store_->busy(); }

// A merge needs at least two sources, and a single label batch with an invalidated revision blocks
// the whole export. runExport repeats the revision check after the panel, because this answer can
// be outdated by then.
bool PDFMergeView::canExport() const
{
    if (busy() || store_->list().inputs().size() < 2)
        return false;
    for (const PDFInput& input : store_->list().inputs())
        if (input.labelRevision && input.labelRevision->invalidated())
            return false;
    return true;
}

// Getters that are not set count as empty lists. A file is offered when it has settings or page
// numbers; settings with blank text still pass here and are judged later by watermarkedInput.
QList<WatermarkSource> PDFMergeView::availableWatermarkSources() const
{
    const QList<PDFInput> files = watermark_.files ? watermark_.files() : QList<PDFInput>();
    const QList<WatermarkPreset> presets = watermark_.presets ? watermark_.presets() : QList<WatermarkPreset>();
    const WatermarkAssignments assignments = watermark_.assignments ? watermark_.assignments() : WatermarkAssignments();
    QList<WatermarkSource> sources;
    for (const PDFInput& file : files) {
        WatermarkSource source{file, assignments.settings(file.id, presets)};
        if (!source.settings.empty() || file.numbering != PDFPageNumbering::Mode::off)
            sources << std::move(source);
    }
    return sources;
}

// The common entry for all imports: it refuses while busy, so one import runs at a time, and notes
// the session generation that runImport will compare against. The flags and the handle are stored
// before the coroutine is created, so the tab is already busy and the import can be cancelled from
// its first step.
void PDFMergeView::loadInputs(bool choosingFile, Loader loader)
{
    if (busy())
        return;
    const QUuid generation = labelSession_.get().generation();
    store_->setChoosingFile(choosingFile);
    store_->setImporting(!choosingFile);
    auto handle = std::make_shared<MainThreadTask>();
    store_->setImportTask(handle);
    handle->coroutine = runImport(store_, labelSession_.get, generation, std::move(loader), context_.announce,
                                  handle->stop.get_token());
}

// The operation is copied on each call of the loader, so the coroutine owns its copy and does not
// depend on the closure staying alive.
PDFMergeView::Loader PDFMergeView::loadGeneratedInputs(std::function<Results()> operation)
{
    return [operation = std::move(operation)](std::stop_token token) { return generatedLoad(operation, token); };
}

// The generation is read here for the panel step and again in loadInputs for the result; both
// reads happen in the same main-thread call.
void PDFMergeView::addFiles()
{
    if (busy())
        return;
    const QUuid generation = labelSession_.get().generation();
    QPointer<PDFMergePageState> store = store_;
    loadInputs(true, [store, environment = environment_, session = labelSession_.get, generation](std::stop_token token) {
        return openPanelLoad(store, environment, session, generation, token);
    });
}

// True means the drop was taken over and its outcome will come through the store; false means
// nothing was started, also for an empty drop.
bool PDFMergeView::receiveFiles(const QList<FileDrop::Result>& results)
{
    if (!acceptsFileDrops() || busy() || results.isEmpty())
        return false;
    loadInputs(false, [results, environment = environment_](std::stop_token token) {
        return dropLoad(results, environment, token);
    });
    return true;
}

// Gathers names, paths, associations and number styles on the calling thread, so the background
// operation works from its own requests and does not go back to the session or the library.
void PDFMergeView::addLabels(const QList<TemplateRecord>& records)
{
    struct Request {
        QString name;
        QString templatePath;
        LabelCSVSession::Association association;
        PDFPageNumbering::Style numberStyle;
    };
    const LabelCSVSession session = labelSession_.get();
    const PDFPageNumbering::Settings settings = numberSettings_.get();
    QList<Request> requests;
    for (const TemplateRecord& record : records) {
        const auto* association = session.association(record.id);
        if (!association)
            continue; // a link removed since the picker listed it: skipped without a word
        // A template without its own number style gets numbering switched off, but with the
        // current settings.
        requests << Request{record.name, environment_.library->pdfPath(record), *association,
                            record.numberStyle ? *record.numberStyle
                                               : PDFPageNumbering::Style{PDFPageNumbering::Mode::off, settings}};
    }
    if (requests.isEmpty())
        return;
    loadInputs(false, loadGeneratedInputs([requests, inspect = environment_.inspectLabels] {
        Results results;
        for (const Request& request : requests) {
            // A stop between two templates throws out of the whole operation, so the batches
            // already inspected are dropped too. Any other error stays with its template, and the
            // rest go on.
            Cancellation::check();
            try {
                results << PDFInput::Result::success(
                    inspect(request.name, request.templatePath, request.association, request.numberStyle));
            } catch (const TaskCancelled&) {
                throw;
            } catch (...) {
                results << PDFInput::Result::failure(std::current_exception());
            }
        }
        return results;
    }));
}

// The number settings are read once here, so all sources of this batch share them even if they
// change before the worker runs.
void PDFMergeView::addWatermarkedFiles(const QList<WatermarkSource>& sources)
{
    if (sources.isEmpty())
        return;
    const PDFPageNumbering::Settings settings = numberSettings_.get();
    loadInputs(false, loadGeneratedInputs([sources, settings] {
        Results results;
        for (const WatermarkSource& source : sources) {
            Cancellation::check();
            results << watermarkedInput(source, settings);
        }
        return results;
    }));
}

// Takes the snapshot before the panel opens, so what is written is the list as it was when the
// export was started. The library root goes along as the protected directory.
void PDFMergeView::exportMerged()
{
    if (!canExport())
        return;
    const PDFMergeList& list = store_->list();
    ExportSnapshot snapshot{labelSession_.get().generation(), list.inputs(), list.uniformPageSize(), list.mergeMode(),
                            numberSettings_.get(), environment_.library->root(), QUuid::createUuid()};
    // Marks the tab as choosing before the coroutine exists, so the time the destination panel is
    // open already counts as part of the export.
    store_->setChoosingFile(true);
    store_->setExportID(snapshot.exportID);
    auto handle = std::make_shared<MainThreadTask>();
    store_->setExportTask(handle);
    handle->coroutine = runExport(store_, labelSession_.get, std::move(snapshot), environment_, context_.announce,
                                  handle->stop.get_token());
}

// Only passes the cancellation on. Flags and handles are not reset here, because runImport and
// runExport clear them when they reach their end.
void PDFMergeView::cancelOperations()
{
    if (store_->importTask())
        store_->importTask()->cancel();
    if (store_->exportTask())
        store_->exportTask()->cancel();
}
