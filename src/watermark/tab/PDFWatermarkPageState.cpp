/*
 * Holds the state and rules of the watermark page: the selected file, the preset being edited,
 * what the preview shows, and one import or export at a time. File list, ticks and stored presets
 * are read and written through the Sources bindings, while selection, drafts and task handles live
 * in the store. Imports and exports are coroutines that reach the store through a QPointer and
 * look at it again after each wait. The generation marks results from before a window close as
 * stale, and the export token does the same for progress and clean-up of a single export.
 */
#include "watermark/tab/PDFWatermarkPageState.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/ui/PDFExportDestinationPanel.h"
#include "pdfservices/ui/PDFOpenPanel.h"
#include "pdfservices/ui/PDFPasswordPrompt.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
#include "ui/PDFFileSidebar.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>

PDFWatermarkPageState::Environment PDFWatermarkPageState::Environment::standard()
{
    Environment environment;
    environment.chooseFiles = [](std::stop_token token) -> QCoro::Task<QList<QUrl>> {
        auto choosing = PDFOpenPanel::chooseFiles(PDFOpenPanel::pdfType, QStringLiteral("添加 PDF"), true, token,
                                                  QStringLiteral("watermarkOpenPanel"));
        const QStringList paths = co_await std::move(choosing);
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        co_return urls;
    };
    environment.chooseDestination = PDFExportDestination::choose;
    environment.passwordPrompt = std::make_shared<PDFPasswordPrompt>();
    environment.protectedDirectory = [] { return PDFDocumentSupport::templateLibraryRoot(); };
    environment.previewBase = PDFWatermark::previewBase;
    environment.exportPDF = [](const PDFInput& input, const QString& destination, const QString& protectedDirectory,
                               const std::vector<PDFWatermark::Settings>& settings,
                               const PDFPageNumbering::Settings& numberSettings,
                               const PDFWatermark::ProgressCallback& onProgress) {
        PDFWatermark::exportPDF(input, destination, protectedDirectory, settings, numberSettings, onProgress);
    };
    return environment;
}

PDFWatermarkPageState::PDFWatermarkPageState(QObject* parent) : WorkbenchFileActivity(parent) {}

PDFWatermarkPageState::~PDFWatermarkPageState() = default;

template <typename T>
void PDFWatermarkPageState::assign(T& field, T value, void (PDFWatermarkPageState::*signal)())
{
    WorkbenchStoreField::assign(*this, field, std::move(value), signal);
}

void PDFWatermarkPageState::setSelection(std::optional<QUuid> value)
{
    // Selecting the same file again keeps its page and saved name. Callers that need the saved
    // name cleared in any case do that themselves.
    if (value == selection_)
        return;
    selection_ = value;
    emit selectionChanged();
    emit changed();
    // The page index and the saved name belong to the previous file, so neither carries over to
    // the new one.
    setPageIndex(0);
    setSavedName(std::nullopt);
}

void PDFWatermarkPageState::setPageIndex(int value) { assign(pageIndex_, value, &PDFWatermarkPageState::pageIndexChanged); }
void PDFWatermarkPageState::setEnlarged(bool value) { assign(enlarged_, value, &PDFWatermarkPageState::enlargedChanged); }
void PDFWatermarkPageState::setSavedName(std::optional<QString> value)
{
    assign(savedName_, std::move(value), &PDFWatermarkPageState::savedNameChanged);
}
void PDFWatermarkPageState::setGeneration(QUuid value) { assign(generation_, value, &PDFWatermarkPageState::generationChanged); }

void PDFWatermarkPageState::setEditor(std::shared_ptr<WatermarkPresetEditor> value)
{
    // There is no equality check here: each call emits both signals, even when null replaces null.
    editor_ = std::move(value);
    emit editorChanged();
    emit changed();
}

void PDFWatermarkPageState::setDraftWatermark(std::optional<PDFWatermark::Settings> value)
{
    assign(draftWatermark_, std::move(value), &PDFWatermarkPageState::draftWatermarkChanged);
}
void PDFWatermarkPageState::setDraftNumberSettings(std::optional<PDFPageNumbering::Settings> value)
{
    assign(draftNumberSettings_, std::move(value), &PDFWatermarkPageState::draftNumberSettingsChanged);
}

const PDFWatermarkPageState::Environment& PDFWatermarkPageState::environment()
{
    // The environment is completed on first use, so one set earlier through setEnvironment() is
    // kept.
    if (!environmentSet_)
        setEnvironment({});
    return environment_;
}

void PDFWatermarkPageState::setEnvironment(Environment environment)
{
    environment_ = std::move(environment);
    environmentSet_ = true;
    // The announce callback is not among the members listed here, so it can be empty;
    // Operation::announce tests for that before calling it.
    WorkbenchStoreEnvironment::complete(environment_, &Environment::chooseFiles, &Environment::chooseDestination,
                                        &Environment::passwordPrompt, &Environment::protectedDirectory,
                                        &Environment::previewBase, &Environment::exportPDF);
}

void PDFWatermarkPageState::invalidateSavedName() { setSavedName(std::nullopt); }

void PDFWatermarkPageState::resetForWindowClose()
{
    setError(std::nullopt);
    setEditor(nullptr);
    setDraftWatermark(std::nullopt);
    setDraftNumberSettings(std::nullopt);
    stopWork();
    // A new generation makes an import that finishes later drop its files and messages, and keeps
    // an export from reporting a saved name in the cleared page.
    setGeneration(QUuid::createUuid());
    setSelection(std::nullopt);
    setPageIndex(0);
    setEnlarged(false);
    setSavedName(std::nullopt);
}

// --- Rules ---

std::optional<PDFInput> PDFWatermarkPageState::selected(const Sources& sources) const
{
    // The selection is only an id. If the list no longer holds that file the result is empty, just
    // as with no selection.
    if (!selection_)
        return std::nullopt;
    for (const PDFInput& file : sources.inputs.get())
        if (file.id == *selection_)
            return file;
    return std::nullopt;
}

std::optional<WatermarkPreset> PDFWatermarkPageState::editingPreset() const
{
    if (editor_)
        return editor_->preset();
    return std::nullopt;
}

const QList<WatermarkPreset>& PDFWatermarkPageState::presets(const Sources& sources)
{
    const QByteArray data = sources.presetData.get();
    // The decoded list is kept with the bytes it came from, so JSON is parsed again only when the
    // stored bytes differ. readData_ is optional to tell "not read yet" from "read and empty". The
    // returned reference points at the cache, so callers that change the list take a copy.
    if (!readData_ || *readData_ != data) {
        readData_ = data;
        cachedPresets_ = WatermarkPreset::decodeList(data).presets;
    }
    return cachedPresets_;
}

std::vector<PDFWatermark::Settings> PDFWatermarkPageState::tickedSettings(const Sources& sources, const QUuid& file)
{
    return sources.assignments.get().settings(file, presets(sources));
}

bool PDFWatermarkPageState::canExport(const Sources& sources)
{
    const std::optional<PDFInput> file = selected(sources);
    // An open editor blocks export, because the preview then shows a draft that the stored presets
    // do not contain.
    if (!file || busy() || editingPreset())
        return false;
    // There must be something to put on the page: page numbers, at least one ticked preset, or
    // both.
    return file->numbering != PDFPageNumbering::Mode::off || !tickedSettings(sources, file->id).empty();
}

std::vector<PDFWatermark::Settings> PDFWatermarkPageState::previewWatermarks(const Sources& sources)
{
    const std::optional<PDFInput> file = selected(sources);
    if (!file)
        return {};
    const std::optional<WatermarkPreset> edited = editingPreset();
    if (!edited)
        return tickedSettings(sources, file->id);
    // A draft with blank text counts as no draft, so emptying the text removes the edited mark
    // from the preview.
    std::optional<PDFWatermark::Settings> live;
    if (draftWatermark_ && !draftWatermark_->text.trimmed().isEmpty())
        live = draftWatermark_;
    const WatermarkAssignments assignments = sources.assignments.get();
    const auto entry = assignments.assigned.find(file->id);
    const bool hasTicks = entry != assignments.assigned.end();
    std::vector<PDFWatermark::Settings> shown;
    for (const WatermarkPreset& preset : presets(sources)) {
        if (!hasTicks || !entry->second.contains(preset.id))
            continue;
        // The draft takes the place of its stored version and keeps its position. With A and B
        // ticked and B being edited, the result is A, then the draft; if the draft is blank, only
        // A.
        if (preset.id == edited->id) {
            if (live)
                shown.push_back(*live);
        } else {
            shown.push_back(preset.settings);
        }
    }
    // A preset that is being edited but not ticked for this file, such as a new one, is still
    // previewed, after the ticked ones. If it is ticked, the loop has already dealt with it.
    if (live && !(hasTicks && entry->second.contains(edited->id)))
        shown.push_back(*live);
    return shown;
}

bool PDFWatermarkPageState::isTicked(const Sources& sources, const QUuid& preset) const
{
    if (!selection_)
        return false;
    const WatermarkAssignments assignments = sources.assignments.get();
    const auto entry = assignments.assigned.find(*selection_);
    return entry != assignments.assigned.end() && entry->second.contains(preset);
}

QString PDFWatermarkPageState::suggestedName(const QString& name, bool watermarked)
{
    // Only the last extension is cut: "a.b.pdf" becomes "a.b-水印.pdf". A name without a dot is used
    // whole.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= 0 ? name.left(dot) : name;
    return stem + (watermarked ? QStringLiteral("-水印.pdf") : QStringLiteral("-页码.pdf"));
}

// --- File list ---

namespace {

// Where the file `id` stands in `files`.
std::optional<qsizetype> indexOf(const QList<PDFInput>& files, const QUuid& id)
{
    for (qsizetype i = 0; i < files.size(); ++i)
        if (files.at(i).id == id)
            return i;
    return std::nullopt;
}

} // namespace

void PDFWatermarkPageState::remove(const Sources& sources, const QUuid& id)
{
    if (busy())
        return;
    // get() gives a working copy, so changes take effect only when set() writes it back.
    QList<PDFInput> files = sources.inputs.get();
    const std::optional<qsizetype> index = indexOf(files, id);
    if (!index)
        return;
    files.removeAt(*index);
    sources.inputs.set(files);
    WatermarkAssignments assignments = sources.assignments.get();
    // The file's ticks go with it, so no assignments are left under an id that is no longer
    // listed.
    assignments.forgetFile(id);
    sources.assignments.set(assignments);
    if (selection_ == id) {
        if (files.isEmpty())
            setSelection(std::nullopt);
        else
            setSelection(files.at(std::min(*index, files.size() - 1)).id);
    }
    // Needed even when another file was selected, since setSelection() did not run in that case.
    setSavedName(std::nullopt);
}

void PDFWatermarkPageState::clearList(const Sources& sources)
{
    const QList<PDFInput> files = sources.inputs.get();
    WatermarkAssignments assignments = sources.assignments.get();
    // The ticks are forgotten file by file from the list read above, so this has to use the list
    // as it was before it is emptied.
    for (const PDFInput& file : files)
        assignments.forgetFile(file.id);
    sources.assignments.set(assignments);
    sources.inputs.set({});
    setSelection(std::nullopt);
    setSavedName(std::nullopt);
    setError(std::nullopt);
}

bool PDFWatermarkPageState::moveInput(const Sources& sources, const QString& dragged, const QString& target)
{
    QList<PDFInput> files = sources.inputs.get();
    // The binding is written only when a row really moved, so a drop without effect causes no
    // store update.
    if (!moveWorkbenchRow(files, dragged, target))
        return false;
    sources.inputs.set(files);
    return true;
}

void PDFWatermarkPageState::setNumbering(const Sources& sources, const QUuid& id, PDFPageNumbering::Mode mode)
{
    if (busy())
        return;
    QList<PDFInput> files = sources.inputs.get();
    const std::optional<qsizetype> index = indexOf(files, id);
    if (!index)
        return;
    files[*index].numbering = mode;
    sources.inputs.set(files);
    // setSelection() returns early if this file is already selected, so the saved name, which
    // describes an export with the old mode, is cleared here.
    setSavedName(std::nullopt);
    setSelection(id);
}

void PDFWatermarkPageState::cancelOperations()
{
    // This only asks the tasks to stop. The coroutines reset the flags and handles themselves once
    // they resume.
    if (const auto& task = importTask())
        task->cancel();
    if (const auto& task = exportTask())
        task->cancel();
}

// --- Presets ---

void PDFWatermarkPageState::setTicked(const Sources& sources, const QUuid& preset, bool ticked)
{
    const std::optional<QUuid> file = selection_;
    if (!file || busy())
        return;
    WatermarkAssignments assignments = sources.assignments.get();
    // Ticks are kept per file, so this changes the preset for the selected file alone. Without a
    // selection, or while busy, the call does nothing.
    assignments.set(ticked, preset, *file);
    sources.assignments.set(assignments);
    setSavedName(std::nullopt);
}

void PDFWatermarkPageState::openEditor(const Sources& sources, const WatermarkPreset& preset)
{
    // The preview returns nothing without a selected file, so opening the editor picks the first
    // one if the list has any.
    if (!selection_) {
        const QList<PDFInput> files = sources.inputs.get();
        if (!files.isEmpty())
            setSelection(files.first().id);
    }
    // The draft is set before the editor. The other way round, a listener to the editor's signal
    // would find the preset being edited with no draft and leave it out of the preview.
    setDraftWatermark(preset.settings);
    setEditor(std::make_shared<WatermarkPresetEditor>(preset));
}

void PDFWatermarkPageState::closeEditor()
{
    // The editor goes first: once it is null the preview ignores the draft and shows the stored
    // presets, so clearing the draft cannot make a mark vanish briefly.
    setEditor(nullptr);
    setDraftWatermark(std::nullopt);
}

bool PDFWatermarkPageState::writePresets(const Sources& sources, const QList<WatermarkPreset>& list, const QString& failure)
{
    QByteArray data;
    try {
        // Encoding comes before any change, so a non-finite number leaves the stored bytes and the
        // cache as they were and just shows the failure text.
        data = WatermarkPreset::encodeList(list);
    } catch (const std::exception&) {
        setError(failure);
        return false;
    }
    // The cache is filled before the bytes are stored, so a reader woken by set() finds matching
    // bytes and need not decode them.
    readData_ = data;
    cachedPresets_ = list;
    sources.presetData.set(data);
    return true;
}

void PDFWatermarkPageState::savePreset(const Sources& sources, const WatermarkPreset& preset)
{
    QList<WatermarkPreset> list = presets(sources);
    const auto found = std::find_if(list.begin(), list.end(), [&](const WatermarkPreset& p) { return p.id == preset.id; });
    // An existing preset is replaced where it stands, keeping the list order; an unknown id is
    // appended.
    if (found != list.end())
        *found = preset;
    else
        list.push_back(preset);
    // On failure the editor and its draft stay open, so the user's input is not lost.
    if (!writePresets(sources, list, QStringLiteral("无法保存水印预设。")))
        return;
    setSavedName(std::nullopt);
    closeEditor();
}

void PDFWatermarkPageState::removePreset(const Sources& sources, const QUuid& id)
{
    QList<WatermarkPreset> list = presets(sources);
    list.removeIf([&](const WatermarkPreset& p) { return p.id == id; });
    // The ticks are dropped only after the shorter list has been stored. If writing fails, both
    // the preset and its ticks remain.
    if (!writePresets(sources, list, QStringLiteral("无法删除水印预设。")))
        return;
    WatermarkAssignments assignments = sources.assignments.get();
    assignments.forgetPreset(id);
    sources.assignments.set(assignments);
    setSavedName(std::nullopt);
}

// --- Import and export ---

namespace {

// What an import or export keeps: it outlives the page (another tab, the window closed) and
// touches only the store, the shell's file list and the announcer.
struct Operation {
    // Becomes null when the store is destroyed, so it has to be tested again after every co_await.
    QPointer<PDFWatermarkPageState> store;
    WorkbenchBinding<QList<PDFInput>> inputs;
    PDFWatermarkPageState::Environment environment;

    void announce(const QString& text) const
    {
        if (environment.announce)
            environment.announce(text);
    }
};

using Cancellation::isCancellation;

// The task's own handle is known by a weak pointer only: the handle owns the coroutine, so holding
// it from inside would make the frame outlive (and destroy) itself.
QCoro::Task<> importFiles(Operation operation, QUuid generation, PDFWatermarkPageState::Loader loader,
                          std::weak_ptr<MainThreadTask> handle, std::stop_token stop)
{
    QPointer<PDFWatermarkPageState> store = operation.store;
    // The handle is stored before the body runs, and a reset made meanwhile is seen below.
    co_await MainThreadAsync::nextTurn(store.data());
    QList<FileDrop::Result> entries;
    try {
        // The loader is a parameter of this coroutine and so lives in its frame. That keeps the
        // loader's captures alive while the task it returned is suspended.
        auto loading = loader(stop);
        entries = co_await std::move(loading);
    } catch (...) {
        // A loader that throws is treated like one that found nothing: no error is shown and the
        // clean-up below still runs.
        entries.clear();
    }
    if (store && !stop.stop_requested() && !entries.isEmpty()) {
        // The open panel is finished, so the page moves from choosing to importing before the
        // files are inspected.
        store->setChoosingFile(false);
        store->setImporting(true);
        std::optional<QList<PDFInput::Result>> results;
        std::exception_ptr failure;
        try {
            auto inspecting = PDFInput::inspectDrops(entries, *operation.environment.passwordPrompt, stop,
                                                     operation.environment.workingFolder);
            results = co_await std::move(inspecting);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!store) {
            co_return;
        } else if (failure) {
            // A failure is shown only if it is neither a cancellation nor from before a window
            // close.
            if (!isCancellation(failure) && !stop.stop_requested() && store->generation() == generation)
                store->setError(MainThreadAsync::describe(failure));
        } else if (!stop.stop_requested() && store->generation() == generation) {
            QList<PDFInput> added;
            QStringList messages;
            // Files succeed or fail one by one. If two of three can be read, those two are added,
            // the first of them is selected, and the third's message is shown as an error.
            for (const PDFInput::Result& result : *results) {
                if (result.succeeded())
                    added << *result.value();
                else
                    messages << MainThreadAsync::describe(result.error());
            }
            if (!added.isEmpty()) {
                // The list is read again here, after the waits, so changes made to it in the
                // meantime are kept.
                operation.inputs.set(operation.inputs.get() + added);
                store->setSelection(added.first().id);
                store->setSavedName(std::nullopt);
                operation.announce(QStringLiteral("已添加 %1 份文件").arg(added.size()));
            }
            if (!messages.isEmpty())
                store->setError(messages.join(QLatin1Char('\n')));
        }
    }
    // After a reset the flags may already belong to a newer import, so an old one leaves them
    // alone.
    if (store && store->generation() == generation) {
        store->setImporting(false);
        store->setChoosingFile(false);
        // The handle is dropped only if it is this import's own.
        if (store->importTask() == handle.lock())
            store->setImportTask(nullptr);
    }
}

void applyProgress(QPointer<PDFWatermarkPageState> store, const QUuid& token, int completed, int total)
{
    // Progress calls are queued and can arrive after their export has ended, been cancelled or
    // been followed by another; the token and the task's state filter those out.
    if (!store || store->exportID() != token || !store->exportTask() || store->exportTask()->cancelled())
        return;
    const auto& shown = store->exportProgress();
    // The display never goes backwards. A first report of 0 is ignored; after 3 has been shown, 2
    // or another 3 is dropped and 5 is accepted.
    if (shown ? completed > shown->completed : completed > 0)
        store->setExportProgress(PDFWatermarkPageState::ExportProgress{completed, total});
}

// The export's work on the background worker. Made outside the coroutine: GCC 12 mishandles lambdas
// that copy a coroutine's parameters.
std::function<void()> exportJob(PDFWatermarkPageState::Environment::Writer writer, QPointer<PDFWatermarkPageState> store,
                                QUuid token, PDFInput input, QString chosen, std::vector<PDFWatermark::Settings> settings,
                                PDFPageNumbering::Settings numberSettings, QStringList sources, QString protectedDirectory)
{
    // Everything is captured by value, since the job runs on another thread and may outlast the
    // function that made it. The destination check comes first: if it throws, the writer is not
    // called.
    return [=] {
        // Working copies are sources too: replacing one would make later exports read the output.
        PDFDocumentSupport::validateDestination(chosen, protectedDirectory, sources);
        writer(input, chosen, protectedDirectory, settings, numberSettings, [store, token](int done, int total) {
            // The writer reports from the worker. Queuing to the application object moves the call
            // to that object's thread, where the store can be touched.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [store, token, done, total] { applyProgress(store, token, done, total); },
                Qt::QueuedConnection);
        });
    };
}

// The end of an export whose token is still current.
void clearExport(PDFWatermarkPageState& store)
{
    store.setChoosingFile(false);
    store.setExporting(false);
    store.setExportTask(nullptr);
    // Clearing the token makes applyProgress() reject any reports of this export that are still
    // queued.
    store.setExportID(std::nullopt);
    store.setExportProgress(std::nullopt);
}

QCoro::Task<> exportFile(Operation operation, QUuid token, PDFInput input, std::vector<PDFWatermark::Settings> settings,
                         QString suggested, PDFPageNumbering::Settings numberSettings, QStringList sources,
                         QString protectedDirectory, std::stop_token stop)
{
    QPointer<PDFWatermarkPageState> store = operation.store;
    // Taken before the first wait, so a window closed while the panel is open or the file is being
    // written shows up as a different generation.
    const QUuid generation = store ? store->generation() : QUuid();
    co_await MainThreadAsync::nextTurn(store.data());
    std::optional<QString> destination;
    if (store && !stop.stop_requested()) {
        try {
            auto choosing = operation.environment.chooseDestination(suggested, std::nullopt, stop);
            destination = co_await std::move(choosing);
        } catch (...) {
            // A panel that fails counts as one that was dismissed: nothing is written and control
            // goes on to the clean-up at the end.
            destination.reset();
        }
    }
    if (store && destination && !stop.stop_requested()) {
        store->setChoosingFile(false);
        store->setExporting(true);
        // The name of an earlier export would be misleading while a new one runs, so it is cleared
        // once a destination is known.
        store->setSavedName(std::nullopt);
        const QString chosen = *destination;
        std::function<void()> job = exportJob(operation.environment.exportPDF, store, token, input, chosen, settings,
                                              numberSettings, sources, protectedDirectory);
        std::exception_ptr failure;
        try {
            auto jobRun = BackgroundWorker::run(TaskPriority::userInitiated, stop, std::move(job));
            co_await std::move(jobRun);
        } catch (...) {
            failure = std::current_exception();
        }
        if (store) {
            // Without a failure the stop token is not consulted, only the generation: a finished
            // file counts as exported.
            if (!failure) {
                // Once the file is in place it is reported, even when "取消" came too late to stop it.
                if (store->generation() == generation) {
                    const QString name = QFileInfo(chosen).fileName();
                    store->setSavedName(name);
                    operation.announce(QStringLiteral("已导出 ") + name);
                }
            } else if (!isCancellation(failure) && !stop.stop_requested()) {
                store->setError(MainThreadAsync::describe(failure));
            } else if (store->generation() == generation) {
                // A stopped export is no error, but the user hears that it stopped.
                operation.announce(QStringLiteral("已取消导出"));
            }
        }
    }
    // This also runs when no destination was chosen. If the token has changed, the flags belong to
    // another export and are left as they are.
    if (store && store->exportID() == token)
        clearExport(*store);
}

} // namespace

void PDFWatermarkPageState::loadFiles(const Sources& sources, bool choosingFile, Loader loader)
{
    if (busy())
        return;
    setChoosingFile(choosingFile);
    setImporting(!choosingFile);
    // The handle must exist before the coroutine, which needs its stop token and a weak pointer to
    // it. The coroutine waits one turn at its start, so setImportTask() below has run by the time
    // it goes on.
    auto handle = std::make_shared<MainThreadTask>();
    handle->coroutine = importFiles(Operation{this, sources.inputs, environment()}, generation(), std::move(loader),
                                    handle, handle->stop.get_token());
    setImportTask(handle);
}

void PDFWatermarkPageState::addFiles(const Sources& sources)
{
    // The function is copied into the loader, so replacing the environment while the panel is open
    // does not affect it.
    auto choose = environment().chooseFiles;
    loadFiles(sources, true, [choose](std::stop_token stop) -> QCoro::Task<QList<FileDrop::Result>> {
        auto choosing = choose(stop);
        const QList<QUrl> urls = co_await std::move(choosing);
        // A cancelled panel is no drop: nothing to report.
        co_return urls.isEmpty() ? QList<FileDrop::Result>() : FileDrop::results(urls);
    });
}

bool PDFWatermarkPageState::receiveFiles(const Sources& sources, const QList<FileDrop::Result>& entries,
                                         bool acceptsFileDrops)
{
    // False means the drop was refused and nothing was started. True means only that the import
    // has begun; errors appear later through the store.
    if (!acceptsFileDrops || busy() || entries.isEmpty())
        return false;
    loadFiles(sources, false, [entries](std::stop_token) -> QCoro::Task<QList<FileDrop::Result>> { co_return entries; });
    return true;
}

void PDFWatermarkPageState::exportSelected(const Sources& sources)
{
    const std::optional<PDFInput> file = selected(sources);
    if (!file || !canExport(sources))
        return;
    // Watermarks, number settings and source paths are read now and passed by value, so edits made
    // while the destination panel is open do not change this export.
    std::vector<PDFWatermark::Settings> settings = tickedSettings(sources, file->id);
    const QString suggested = suggestedName(file->name, !settings.empty());
    const PDFPageNumbering::Settings numberSettings = sources.numberSettings.get();
    QStringList others;
    // The selected file is not left out of this loop, so its own path is among those the
    // destination is checked against.
    for (const PDFInput& other : sources.inputs.get()) {
        // An input made from labels draws on several files, and all of them are added to the list.
        if (const auto* labels = other.source.labels()) {
            others << labels->files;
            continue;
        }
        const PDFImportSource* source = other.source.file();
        // A watermarked input has no file of its own at the top level, so the one inside it is
        // used.
        if (!source && other.source.watermarked())
            source = &other.source.watermarked()->file;
        if (source)
            others << source->displayPath() << source->path();
    }
    const Environment& env = environment();
    const QString protectedDirectory = env.protectedDirectory ? env.protectedDirectory() : QString();
    // The page counts as choosing until the coroutine has a destination; exportFile() then
    // switches it to exporting, or clears everything if there is none.
    setChoosingFile(true);
    const QUuid token = QUuid::createUuid();
    // The token is stored before the coroutine is created, so its comparisons at the end and those
    // in applyProgress() have something to match.
    setExportID(token);
    auto handle = std::make_shared<MainThreadTask>();
    handle->coroutine = exportFile(Operation{this, sources.inputs, env}, token, *file, std::move(settings), suggested,
                                   numberSettings, others, protectedDirectory, handle->stop.get_token());
    setExportTask(handle);
}
