/*
 * Drives adding sources, arranging them and exporting the merged PDF as coroutine tasks that start
 * on the main thread. The adding operations build a loader and hand it to loadInputs, whose
 * runImport awaits it and appends the results to the list. exportMerged copies the list and its
 * switches into a snapshot, and runExport asks for a destination, writes on a worker and reports
 * the ending. The store holds the shared state: the flags, the task handles, the export's ID and
 * the list. A task may clear that state at its end only if the session generation still matches,
 * because after a window close it may belong to newer work.
 */
#include "merge/tab/PDFMergePageState.h"

#include "labels/engine/TemplateLibrary.h"
#include "merge/engine/PDFMerge.h"
#include "pdfservices/PDFDocumentFailure.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/ui/PDFExportDestinationPanel.h"
#include "pdfservices/ui/PDFOpenPanel.h"
#include "pdfservices/ui/PDFPasswordPrompt.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
#include "platform/fs/UuidText.h"
#include "watermark/engine/PDFWatermark.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QUrl>

// The flows' tasks hold the store through a guard and the window's CSV session through its getter,
// never the page, so they outlive a rebuilt page; each step after an await goes on only while the
// session's generation is the one the task started in.

namespace {

using Results = PDFMergePageState::Results;
using SessionGetter = PDFMergePageState::SessionSource;

// A missing getter gives the null UUID at the start and at later checks, so a flow without a
// session still compares as current.
QUuid generationOf(const SessionGetter& session) { return session ? session().generation() : QUuid(); }

// The open panel, then the chosen files pinned and measured. Past the panel the store counts as
// importing, unless the window closed meanwhile.
QCoro::Task<Results> openPanelLoad(QPointer<PDFMergePageState> store, PDFMergePageState::Environment environment,
                                   SessionGetter session, QUuid generation, std::stop_token token)
{
    auto choosing = environment.chooseFiles(PDFOpenPanel::pdfType, QStringLiteral("添加 PDF"), true, token);
    const QStringList paths = co_await std::move(choosing);
    // The store is tested before the session getter is called. An empty result is no error:
    // runImport takes it as a load that added nothing and, in an unchanged generation, clears the
    // flags.
    if (paths.isEmpty() || token.stop_requested() || !store || generationOf(session) != generation)
        co_return Results();
    store->setChoosingFile(false);
    store->setImporting(true);
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    // The prompt is passed by reference. The environment is a by-value parameter, so its shared
    // pointer lives in the coroutine frame and keeps the prompt alive until the await is over.
    auto inspecting = PDFInput::inspectFiles(urls, *environment.passwordPrompt, token, environment.workingFolder);
    co_return co_await std::move(inspecting);
}

// No generation check follows the await, because runImport makes that check before it uses the
// results. The parameters are taken by value so that they last as long as the coroutine.
QCoro::Task<Results> dropLoad(QList<FileDrop::Result> results, PDFMergePageState::Environment environment,
                              std::stop_token token)
{
    auto inspecting = PDFInput::inspectDrops(std::move(results), *environment.passwordPrompt, token,
                                             environment.workingFolder);
    co_return co_await std::move(inspecting);
}

// The operation runs on a worker, so it should work on values it owns rather than on the store. An
// exception leaving the await passes through to runImport, which tells a cancel from a failure.
QCoro::Task<Results> generatedLoad(std::function<Results()> operation, std::stop_token token)
{
    auto running = BackgroundWorker::run(TaskPriority::userInitiated, token, std::move(operation));
    co_return co_await std::move(running);
}

QCoro::Task<> runImport(QPointer<PDFMergePageState> store, SessionGetter session, QUuid generation,
                        PDFMergePageState::Loader loader, std::function<void(const QString&)> announce, std::stop_token token)
{
    // The task's handle is stored before its body runs.
    co_await MainThreadAsync::nextTurn(store.data());
    // Together these two tell three endings apart: a value in results, an exception in failure, or
    // neither after TaskCancelled, which then shows no message.
    std::optional<Results> results;
    std::exception_ptr failure;
    try {
        // The loader is called inside the try, so an exception thrown while it makes its task is
        // handled like one thrown by the await.
        auto loading = loader(token);
        results = co_await std::move(loading);
    } catch (const TaskCancelled&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (!store)
        co_return;
    const bool current = generationOf(session) == generation;
    // A stop request that arrives after loading has finished still discards the results. Export
    // differs here: a file already written is reported.
    if (current && !token.stop_requested()) {
        if (results) {
            // One load can both add and fail. With three items added and two failure messages, the
            // alert gets two lines and the announcement says 3. An outcome with neither stays
            // quiet.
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
    // After a window close the flags and the handle may describe a newer import, so an outdated
    // task must leave them alone. A cancelled task in the current generation does clear them, or
    // the tab would stay busy.
    if (current) {
        store->setImporting(false);
        store->setChoosingFile(false);
        store->setImportTask(nullptr);
    }
}

// What an export needs, copied on the main thread when it starts. Reordering the list or changing
// the merge mode later does not reach the running export, and the worker reads these copies
// instead of the live list.
struct ExportSnapshot {
    QUuid generation;
    QList<PDFInput> inputs;
    bool uniformPageSize = true;
    PDFMerge::Mode mode = PDFMerge::Mode::interleave;
    PDFPageNumbering::Settings numberSettings;
    QString protectedDirectory;
    QUuid exportID;
};

// Returns the store to idle. Callers must first make sure that the store's export is still their
// own; runExport does so in its end lambda.
void finishExport(PDFMergePageState& store)
{
    store.setChoosingFile(false);
    store.setExporting(false);
    store.setExportTask(nullptr);
    // Progress calls may still be waiting in the event queue. With the ID gone, applyProgress
    // finds no match and ignores them.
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
    // With nothing shown, 0 is ignored and 1 is accepted. With 5 shown, 4 and 5 are ignored and 6
    // is accepted. This also keeps repeated numbers from notifying, since a progress write
    // notifies even when the value is equal.
    if (shown ? done <= shown->completed : done <= 0)
        return;
    store.setExportProgress(PDFMergePageState::ExportProgress{done, total});
}

QCoro::Task<> runExport(QPointer<PDFMergePageState> store, SessionGetter session, ExportSnapshot snapshot,
                        PDFMergePageState::Environment environment, std::function<void(const QString&)> announce,
                        std::stop_token token)
{
    co_await MainThreadAsync::nextTurn(store.data());
    // Each exit taken while the store lives goes through this lambda. In a changed generation it
    // does nothing, since the reset has already cleared the state and another export may have set
    // it again.
    const auto end = [&] {
        if (store && generationOf(session) == snapshot.generation)
            finishExport(*store);
    };
    if (!store)
        co_return;
    const QString suggested = (snapshot.mode == PDFMerge::Mode::interleave ? QStringLiteral("交替") : QStringLiteral("追加"))
                              + QStringLiteral("合并.pdf");
    auto choosing = environment.chooseDestination(suggested, std::nullopt, token);
    const std::optional<QString> destination = co_await std::move(choosing);
    if (!store)
        co_return;
    // The three cases share one exit. For a dismissed panel or a stop, end() clears what
    // exportMerged set; for a changed generation it leaves the store as it is.
    if (!destination || token.stop_requested() || generationOf(session) != snapshot.generation) {
        end();
        co_return;
    }
    // Codes replaced while the panel was open: the export ends without a word.
    for (const PDFInput& input : std::as_const(snapshot.inputs)) {
        // canExport tested this before the panel opened, and the answer may have changed while the
        // user was choosing. Sources without a labelRevision are skipped.
        if (input.labelRevision && input.labelRevision->invalidated()) {
            end();
            co_return;
        }
    }
    store->setChoosingFile(false);
    store->setExporting(true);
    // Cleared before writing, so a failed or cancelled export does not leave an earlier export's
    // name on show. A dismissed panel returns sooner and keeps that name.
    store->list().setSavedName(std::nullopt);

    const QUuid exportID = snapshot.exportID;
    // The queued call is aimed at the application object, not the store, because the store may be
    // destroyed while the worker runs. The guard is tested only when the call reaches the main
    // thread. Without an application object the report is dropped.
    PDFMerge::ProgressCallback onProgress = [store, exportID](int done, int total) {
        // Called on the worker: hand the numbers to the main thread and go on.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [store, exportID, done, total] {
                if (store)
                    applyProgress(*store, exportID, done, total);
            }, Qt::QueuedConnection);
    };
    // Everything the worker needs is captured by value, so the write depends neither on the store
    // nor on a later setEnvironment.
    const auto write = [exporter = environment.exportPDF, snapshot, target = *destination, onProgress] {
        exporter(snapshot.inputs, target, snapshot.protectedDirectory, snapshot.uniformPageSize, snapshot.mode,
                 snapshot.numberSettings, onProgress);
    };
    // After the try block exactly one of these three is set: written, cancelled or failure.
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
    if (generationOf(session) == snapshot.generation) {
        if (written) {
            // Once the file is in place it is reported, even when "取消" came too late to stop it.
            const QString name = PDFDocumentSupport::lastPathComponent(*destination);
            store->list().setSavedName(name);
            if (announce)
                announce(QStringLiteral("已导出 ") + name);
        } else if (failure && !cancelled && !token.stop_requested()) {
            // An exception that arrives after a stop request does not get here. It counts as part
            // of the cancel and takes the announcement branch below.
            store->setError(PDFMerge::messageOf(failure));
        } else if (announce) {
            // A stopped export is no error, but the user hears that it stopped.
            announce(QStringLiteral("已取消导出"));
        }
    }
    // Runs after the saved name or the error is set, so a view that reacts to the cleared flags
    // already finds the outcome in place.
    end();
}

QString withoutExtension(const QString& name)
{
    // Only the last extension goes: "a.b.pdf" becomes "a.b". A name without a dot (-1) and one
    // whose only dot comes first, such as ".pdf" (0), stay whole, so the result is not empty for
    // them.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// A watermarked source from a watermark-tab file, or why it cannot be one. Reads nothing from disk.
PDFInput::Result watermarkedInput(const WatermarkSource& source, const PDFPageNumbering::Settings& numberSettings)
{
    const PDFInput& file = source.file;
    const PDFImportSource* copy = file.source.file();
    if (!copy)
        return PDFInput::Result::failure(std::make_exception_ptr(PDFDocumentFailure::unreadable(file.name)));
    // Text made of blanks does not count as a watermark. A file with only such settings is refused
    // as noEdits unless page numbering is on.
    bool marked = false;
    for (const PDFWatermark::Settings& setting : source.settings)
        marked = marked || !setting.text.trimmed().isEmpty();
    if (!marked && file.numbering == PDFPageNumbering::Mode::off)
        return PDFInput::Result::failure(std::make_exception_ptr(PDFWatermark::Failure::noEdits()));
    // The fresh ID lets the same file be added twice as separate rows. Page counts and sizes are
    // taken over from the watermark tab's entry rather than measured again. Numbering travels
    // inside the source's style, so the input's own mode is off. "a.pdf" becomes "a-水印.pdf" when
    // marked, even with numbering on, and "a-页码.pdf" with numbering alone.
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


// workingFolder and announce stay empty on purpose: an absent folder is passed on as it is, and
// the flows test announce before calling it.
PDFMergePageState::Environment PDFMergePageState::Environment::standard()
{
    Environment environment;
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

PDFMergePageState::PDFMergePageState(QObject* parent) : WorkbenchFileActivity(parent)
{
    // list() dereferences the pointer without a check, so a list must exist from construction on.
    installList(std::make_unique<PDFMergeList>());
}

PDFMergePageState::~PDFMergePageState()
{
    // The tasks only touch the store through a guard; stopping them lets them end quietly.
    cancelTasks();
}

// Fills in the standard environment at first use. The reference points into the store and a later
// setEnvironment changes what it shows, so tasks are given copies.
const PDFMergePageState::Environment& PDFMergePageState::environment()
{
    if (!environmentSet_)
        setEnvironment({});
    return environment_;
}

void PDFMergePageState::setEnvironment(Environment environment)
{
    environment_ = std::move(environment);
    environmentSet_ = true;
    // Lists the members that get a standard value when left empty. A new member that needs a
    // default must be added here as well as in standard(); workingFolder and announce are absent
    // because empty is a valid setting for them.
    WorkbenchStoreEnvironment::complete(environment_, &Environment::chooseFiles, &Environment::chooseDestination,
                                        &Environment::passwordPrompt, &Environment::library,
                                        &Environment::inspectLabels, &Environment::exportPDF,
                                        &Environment::previewBase);
}

template <typename T>
void PDFMergePageState::assign(T& field, T value, void (PDFMergePageState::*signal)())
{
    WorkbenchStoreField::assign(*this, field, std::move(value), signal);
}

void PDFMergePageState::setEnlargedThumbnails(bool value)
{
    assign(enlargedThumbnails_, value, &PDFMergePageState::enlargedThumbnailsChanged);
}

void PDFMergePageState::installList(std::unique_ptr<PDFMergeList> list)
{
    // Keeps a replaced list from raising changed() here. During a window close list_ has already
    // been moved out and is null, and the old list's connections end when it is destroyed.
    if (list_)
        disconnect(list_.get(), nullptr, this, nullptr);
    list_ = std::move(list);
    PDFMergeList* current = list_.get();
    // The loop deduces one type for all the entries, so a signal with parameters cannot join this
    // list and needs its own connect.
    for (auto signal : {&PDFMergeList::inputsChanged, &PDFMergeList::selectionChanged, &PDFMergeList::pageIndexChanged,
                        &PDFMergeList::savedNameChanged, &PDFMergeList::uniformPageSizeChanged,
                        &PDFMergeList::mergeModeChanged})
        connect(current, signal, this, &PDFMergePageState::changed);
}

void PDFMergePageState::syncLabelSession(const LabelCSVSession&)
{
    // The label engine marks a replaced or removed association's token; the sources hold the token.
    for (const PDFInput& input : list_->inputs()) {
        // The session argument is not needed, because the mark is read from the token each label
        // source holds. One marked source is enough, so the loop stops there.
        if (input.labelRevision && input.labelRevision->invalidated()) {
            if (exportTask())
                exportTask()->cancel();
            list_->setSavedName(std::nullopt);
            return;
        }
    }
}

void PDFMergePageState::resetForWindowClose()
{
    setError(std::nullopt);
    stopWork();
    // A new object even for an empty list: views holding the old one must let it go.
    std::unique_ptr<PDFMergeList> old = std::move(list_);
    // The old list is still alive here, so the new one cannot get the same address and a
    // comparison by pointer shows the change. It is destroyed only after both signals, which lets
    // directly connected views disconnect from a living object.
    installList(std::make_unique<PDFMergeList>());
    emit listChanged();
    emit changed();
    old.reset();
    setEnlargedThumbnails(false);
}

// --- Rules ---

bool PDFMergePageState::canExport() const
{
    if (busy() || list_->inputs().size() < 2)
        return false;
    for (const PDFInput& input : list_->inputs())
        if (input.labelRevision && input.labelRevision->invalidated())
            return false;
    return true;
}

QList<WatermarkSource> PDFMergePageState::availableWatermarkSources(const WatermarkTab& watermark)
{
    // A getter left empty counts as an empty value, so without files the result is an empty list.
    const QList<PDFInput> files = watermark.files ? watermark.files() : QList<PDFInput>();
    const QList<WatermarkPreset> presets = watermark.presets ? watermark.presets() : QList<WatermarkPreset>();
    const WatermarkAssignments assignments = watermark.assignments ? watermark.assignments() : WatermarkAssignments();
    QList<WatermarkSource> sources;
    for (const PDFInput& file : files) {
        WatermarkSource source{file, assignments.settings(file.id, presets)};
        // Numbering alone is enough to be offered. A preset with blank text also passes here, and
        // watermarkedInput decides later whether the file has anything to apply.
        if (!source.settings.empty() || file.numbering != PDFPageNumbering::Mode::off)
            sources << std::move(source);
    }
    return sources;
}

// --- Operations ---

void PDFMergePageState::loadInputs(const SessionSource& session, bool choosingFile, Loader loader)
{
    if (busy())
        return;
    const QUuid generation = generationOf(session);
    // Exactly one of the two flags is set. For the open panel, openPanelLoad switches from
    // choosing to importing once files are chosen.
    setChoosingFile(choosingFile);
    setImporting(!choosingFile);
    // The handle comes first because its stop source supplies the coroutine's token. It is stored
    // before the coroutine is created, so the store already knows the task when the body starts.
    auto handle = std::make_shared<MainThreadTask>();
    setImportTask(handle);
    handle->coroutine = runImport(this, session, generation, std::move(loader), environment().announce,
                                  handle->stop.get_token());
}

PDFMergePageState::Loader PDFMergePageState::loadGeneratedInputs(std::function<Results()> operation)
{
    return [operation = std::move(operation)](std::stop_token token) { return generatedLoad(operation, token); };
}

void PDFMergePageState::addFiles(const SessionSource& session)
{
    if (busy())
        return;
    // loadInputs reads the generation again in the same main-thread call, so the panel step and
    // runImport compare against the same value.
    const QUuid generation = generationOf(session);
    QPointer<PDFMergePageState> store(this);
    loadInputs(session, true, [store, environment = environment(), session, generation](std::stop_token token) {
        return openPanelLoad(store, environment, session, generation, token);
    });
}

bool PDFMergePageState::receiveFiles(const SessionSource& session, const QList<FileDrop::Result>& results,
                                     bool acceptsFileDrops)
{
    // Busy is tested here as well because loadInputs returns nothing and could not tell the caller
    // that the drop was refused. True means that an import was started, not that a file was added.
    if (!acceptsFileDrops || busy() || results.isEmpty())
        return false;
    loadInputs(session, false, [results, environment = environment()](std::stop_token token) {
        return dropLoad(results, environment, token);
    });
    return true;
}

void PDFMergePageState::addLabels(const SessionSource& session, const QList<TemplateRecord>& records,
                                  const PDFPageNumbering::Settings& numberSettings)
{
    // Plain values gathered on the main thread, so the worker needs neither the template library
    // nor the session.
    struct Request {
        QString name;
        QString templatePath;
        LabelCSVSession::Association association;
        PDFPageNumbering::Style numberStyle;
    };
    // Read once, so the whole batch sees the same links. The association is copied into the
    // request because the pointer comes from this local session.
    const LabelCSVSession current = session();
    const Environment& env = environment();
    QList<Request> requests;
    for (const TemplateRecord& record : records) {
        const auto* association = current.association(record.id);
        if (!association)
            continue; // a link removed since the picker listed it: skipped without a word
        requests << Request{record.name, env.library->pdfPath(record), *association,
                            record.numberStyle ? *record.numberStyle
                                               : PDFPageNumbering::Style{PDFPageNumbering::Mode::off, numberSettings}};
    }
    if (requests.isEmpty())
        return;
    loadInputs(session, false, loadGeneratedInputs([requests, inspect = env.inspectLabels] {
        Results results;
        for (const Request& request : requests) {
            Cancellation::check();
            // A failure costs only its own record: if the second of three throws, the results are
            // success, failure, success.
            try {
                results << PDFInput::Result::success(
                    inspect(request.name, request.templatePath, request.association, request.numberStyle));
            } catch (const TaskCancelled&) {
                // Must come before the general catch, or a cancel would be recorded as a failed
                // record and the loop would go on.
                throw;
            } catch (...) {
                results << PDFInput::Result::failure(std::current_exception());
            }
        }
        return results;
    }));
}

void PDFMergePageState::addWatermarkedFiles(const SessionSource& session, const QList<WatermarkSource>& sources,
                                            const PDFPageNumbering::Settings& numberSettings)
{
    if (sources.isEmpty())
        return;
    loadInputs(session, false, loadGeneratedInputs([sources, numberSettings] {
        Results results;
        for (const WatermarkSource& source : sources) {
            // Lets a stop request end the batch between files by an exception. Refused files come
            // back from watermarkedInput as failure values, so no try is needed.
            Cancellation::check();
            results << watermarkedInput(source, numberSettings);
        }
        return results;
    }));
}

void PDFMergePageState::exportMerged(const SessionSource& session, const PDFPageNumbering::Settings& numberSettings)
{
    if (!canExport())
        return;
    const Environment& env = environment();
    ExportSnapshot snapshot{generationOf(session), list_->inputs(), list_->uniformPageSize(), list_->mergeMode(),
                            numberSettings, env.library->root(), QUuid::createUuid()};
    // Marks only the choosing stage; runExport switches to exporting once a destination is
    // accepted. The ID is stored before the task so that progress reports can be matched to it.
    setChoosingFile(true);
    setExportID(snapshot.exportID);
    auto handle = std::make_shared<MainThreadTask>();
    setExportTask(handle);
    handle->coroutine = runExport(this, session, std::move(snapshot), env, env.announce, handle->stop.get_token());
}

// Only asks the tasks to stop. The flags and handles stay set until runImport and runExport resume
// and clear them, so the tab remains busy until then.
void PDFMergePageState::cancelOperations()
{
    if (importTask())
        importTask()->cancel();
    if (exportTask())
        exportTask()->cancel();
}

bool PDFMergePageState::moveInput(const QString& dragged, const QString& target)
{
    const auto id = UuidText::parse(dragged);
    if (!id)
        return false;
    const QList<PDFInput>& inputs = list_->inputs();
    // The target is compared as text, so it must have the exact form UuidText::write gives. The
    // index passed on is the target's row before the move: in A, B, C, dragging A onto C passes 2.
    // An unknown target changes nothing.
    for (qsizetype i = 0; i < inputs.size(); ++i)
        if (UuidText::write(inputs[i].id) == target)
            return list_->move(*id, int(i));
    return false;
}

void PDFMergePageState::clearList()
{
    // Running tasks are not stopped: an export goes on from its snapshot, and an import still
    // appends to the emptied list.
    list_->clear();
    setError(std::nullopt);
}
