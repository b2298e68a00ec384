/*
 * Holds the state behind the split tab and runs its work: imported files, one rule and at most one
 * analysed plan per file, the preview position, and candidate values for unmatched pages. Field
 * writes end in emitChange(), which sends the field's own signal and then changed(). Importing,
 * analysing and exporting go through run() and runOperation(), one at a time; the heavy part runs
 * on a worker and its result returns to the main thread in a Done callback. The usual path is
 * import, select, edit the rule, apply() to store a snapshot, then exportGroups() from that
 * snapshot. File panel and candidate search have tasks of their own, and late results are checked
 * against operation, search or plan ids before they change anything.
 */
#include "split/tab/PDFSplitStore.h"

#include "ui/PDFFileSidebar.h"

#include "pdfservices/ui/PDFPasswordPrompt.h"
#include "pdfservices/ui/WorkbenchModal.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitCandidates.h"
#include "split/engine/PDFSplitExport.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitSources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QSet>

#include <algorithm>

using MainThreadAsync::describe;
using MainThreadAsync::nextTurn;

namespace {

// Posts `work` to the main thread from any thread; dropped once the application is gone.
template <typename F>
void postToMain(F work)
{
    // The queued connection defers the work to a later event loop turn even when the caller is
    // already on the main thread, so it does not run inside the caller.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// The duplicate check compares the file as the user picked it: the cleaned absolute path, links
// not resolved (two links to one file are two files to the user).
QString standardized(const QString& path)
{
    // Gives two spellings of one path the same key: "/a/b/../c.pdf" and "/a/c.pdf" both become
    // "/a/c.pdf". inspectFiles() compares these keys exactly, including letter case.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString countText(qsizetype count)
{
    // Plain digits without grouping separators, whatever the locale: 12345 gives "12345".
    return QString::number(count);
}

// The default file panel: a QFileDialog shown as a sheet, filtered by MIME type and re-checked by
// suffix (globs may be case-sensitive).
QCoro::Task<int> presentFileDialog(std::shared_ptr<PDFSplitStore::FilePanel> panel, std::stop_token token)
{
    // The dialog is a child of the workbench window and can be destroyed with it while the
    // coroutine waits, so the pointer is tested again after the await.
    QPointer<QFileDialog> dialog = new QFileDialog(WorkbenchModal::window());
    dialog->setObjectName(QStringLiteral("splitFilePanel"));
    // Set ahead of the other properties, as Qt asks for this option. The dialog is then an
    // ordinary Qt widget, which WorkbenchModal can present like its other dialogs.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setWindowTitle(panel->title);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Folder mode needs directories allowed and files refused; a panel that allows both is opened
    // in file mode.
    if (panel->canChooseDirectories && !panel->canChooseFiles) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(panel->allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    // ReadOnly takes away the dialog's means of creating folders, so the option is the inverse of
    // canCreateDirectories.
    dialog->setOption(QFileDialog::ReadOnly, !panel->canCreateDirectories);
    if (!panel->directory.isEmpty())
        dialog->setDirectory(panel->directory);
    // Stays empty when the panel names no MIME types, and the check on the chosen files reads an
    // empty list as "accept any suffix".
    QStringList suffixes;
    if (!panel->mimeTypes.isEmpty()) {
        QStringList globs;
        for (const QString& name : panel->mimeTypes) {
            const QMimeType type = QMimeDatabase().mimeTypeForName(name);
            suffixes += type.suffixes();
            // Adds the glob as written and in capitals, so "*.pdf" yields "*.pdf *.PDF" in the
            // filter. A glob without lower-case letters would appear twice, hence
            // removeDuplicates() below.
            for (const QString& glob : type.globPatterns())
                globs << glob << glob.toUpper();
        }
        globs.removeDuplicates();
        dialog->setNameFilter(QStringLiteral("PDF (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    auto presenting = WorkbenchModal::present(dialog, token);
    const int response = co_await std::move(presenting);
    if (dialog) {
        // An accepted dialog counts as no choice once a stop was requested. Files with another
        // suffix are left out silently, so `chosen` can be empty although okResponse is returned;
        // the receiver has to test for that.
        if (response == WorkbenchModal::okResponse && !token.stop_requested()) {
            for (const QString& path : dialog->selectedFiles()) {
                const QString suffix = QFileInfo(path).suffix();
                if (suffixes.isEmpty() || suffixes.contains(suffix, Qt::CaseInsensitive))
                    panel->chosen << path;
            }
        }
        // Deletion waits for the event loop, so the dialog is not destroyed while one of its own
        // signals may still be on the stack.
        dialog->deleteLater();
    }
    co_return response;
}

} // namespace

// --- Construction ---

PDFSplitStore::Engine PDFSplitStore::Engine::standard()
{
    // The lambdas capture nothing, so a copy of the engine can be handed to a worker thread and
    // used there after the store is gone.
    Engine engine;
    engine.inspect = [](const PDFImportSource& source) { return PDFSplit::inspect(source); };
    engine.analyze = [](const PDFSplit::Input& input, const PDFSplit::Rule& rule, const PDFSplit::Progress& progress) {
        return PDFSplit::analyze(input, rule, progress);
    };
    engine.scanCandidates = [](const PDFSplit::Input& input, const QList<int>& pages,
                               const std::optional<PDFSplit::Region>& region, const QStringList& examples,
                               const QMap<int, QList<PDFSplit::KeywordLocation>>& recognized) {
        return PDFSplit::scanCandidates(input, pages, region, examples, recognized);
    };
    engine.exportGroups = [](const PDFSplit::Input& input, const PDFSplit::Plan& plan, const QString& destination,
                             const PDFPageNumbering::Settings& settings, const PDFSplit::Progress& progress) {
        return PDFSplit::exportGroups(input, plan, destination, settings, progress);
    };
    return engine;
}

PDFSplitStore::PDFSplitStore(QObject* parent) : PDFSplitStore(Environment{}, parent) {}

PDFSplitStore::PDFSplitStore(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment))
{
    // Fills just the slots the caller left empty, so a caller may replace one function and keep
    // the rest. Afterwards the engine functions, the panel presenter and the password prompt are
    // set, and the code below uses them without testing. The announce callback stays optional and
    // is tested in announce().
    const Engine standard = Engine::standard();
    if (!environment_.engine.inspect)
        environment_.engine.inspect = standard.inspect;
    if (!environment_.engine.analyze)
        environment_.engine.analyze = standard.analyze;
    if (!environment_.engine.scanCandidates)
        environment_.engine.scanCandidates = standard.scanCandidates;
    if (!environment_.engine.exportGroups)
        environment_.engine.exportGroups = standard.exportGroups;
    if (!environment_.presentPanel)
        environment_.presentPanel = presentFileDialog;
    if (!environment_.passwordPrompt)
        environment_.passwordPrompt = std::make_shared<PDFPasswordPrompt>();
}

PDFSplitStore::~PDFSplitStore()
{
    // Teardown cancels nothing the user would see; the tasks end on their own and, finding the
    // store gone, change nothing.
    for (MainThreadTaskHandle* task : {&operation_, &candidateTask_, &filePanelTask_}) {
        // Cancels through the handles and not through the setters, so no change signals leave an
        // object that is being destroyed.
        if (*task)
            (*task)->cancel();
    }
}

QString PDFSplitStore::rawValue(Activity activity)
{
    // These texts are shown as well as matched: activityMessage() returns them, and a cancelled
    // export announces "已取消" + "导出分组". Changing one also changes what activityFromRawValue()
    // accepts.
    switch (activity) {
    case Activity::importing:
        return QStringLiteral("添加文件");
    case Activity::analyzing:
        return QStringLiteral("分析页面");
    case Activity::exporting:
        return QStringLiteral("导出分组");
    }
    // Reached only for a value outside the enum. Without a default label, a compiler's switch
    // warning can point out an enumerator that has no case.
    return {};
}

std::optional<PDFSplitStore::Activity> PDFSplitStore::activityFromRawValue(QStringView text)
{
    // The inverse of rawValue(), found by comparing with the text of each listed activity. The
    // match is exact, and a new activity must be added to this list too.
    for (Activity activity : {Activity::importing, Activity::analyzing, Activity::exporting}) {
        if (text == rawValue(activity))
            return activity;
    }
    return std::nullopt;
}

QString PDFSplitStore::rawValue(PreviewMode mode)
{
    return mode == PreviewMode::original ? QStringLiteral("原文") : QStringLiteral("分组");
}

const QList<PDFSplitStore::PreviewMode>& PDFSplitStore::allPreviewModes()
{
    static const QList<PreviewMode> modes{PreviewMode::original, PreviewMode::groups};
    return modes;
}

PDFSplit::Rule PDFSplitStore::blankStartRule()
{
    return PDFSplit::Rule{};
}

// previewNumberStyle() returns these when nothing is selected or numbering is off, so the style
// still carries filled-in settings.
PDFPageNumbering::Settings PDFSplitStore::standardNumberSettings()
{
    return PDFPageNumbering::Settings{PDFPageNumbering::Position::bottomRight, 3, 5,
                                      PDFPageNumbering::Font::liberationSans, 12, std::nullopt};
}

// --- Field writes ---

void PDFSplitStore::emitChange(void (PDFSplitStore::*signal)())
{
    // Listeners on the same thread run inside these emits by default, so the field must hold its
    // new value before this is called. They may call back into the store before emitChange()
    // returns, and a method that writes several fields shows them its intermediate states.
    emit(this->*signal)();
    emit changed();
}

template <typename T>
void PDFSplitStore::assign(T& field, T value, void (PDFSplitStore::*signal)())
{
    // An equal value ends here without a signal. That stops the echo when a listener writes back
    // the value it has just been told about.
    if (field == value)
        return;
    field = std::move(value);
    emitChange(signal);
}

template <typename T>
void PDFSplitStore::notify(T& field, T value, void (PDFSplitStore::*signal)())
{
    // Unlike assign(), this emits even for an equal value and needs no operator== on the type. A
    // listener that sets the same field again in answer to its signal would therefore go round in
    // a loop.
    field = std::move(value);
    emitChange(signal);
}

void PDFSplitStore::setSelection(const std::optional<QUuid>& selection)
{
    // Kept by value because assign() overwrites the field. The follow-up runs only after a real
    // change and after selectionChanged has been emitted, so listeners to that signal still see
    // the previous file's page index and preview mode.
    const std::optional<QUuid> old = selection_;
    assign(selection_, selection, &PDFSplitStore::selectionChanged);
    if (old != selection_)
        handleSelectionChange();
}

void PDFSplitStore::setMode(PreviewMode mode) { assign(mode_, mode, &PDFSplitStore::modeChanged); }
// The index is stored as given, without clamping; navigatePreview() tests it against the page
// count before calling.
void PDFSplitStore::setPageIndex(int index) { assign(pageIndex_, index, &PDFSplitStore::pageIndexChanged); }
void PDFSplitStore::setGroupTarget(const std::optional<GroupTarget>& target)
{
    assign(groupTarget_, target, &PDFSplitStore::groupTargetChanged);
}
void PDFSplitStore::setTextSelectionRevision(const QUuid& revision)
{
    assign(textSelectionRevision_, revision, &PDFSplitStore::textSelectionRevisionChanged);
}
void PDFSplitStore::setDetail(const std::optional<InspectedPage>& detail)
{
    notify(detail_, detail, &PDFSplitStore::detailChanged);
}
void PDFSplitStore::setDraftNumberSettings(const std::optional<PDFPageNumbering::Settings>& settings)
{
    assign(draftNumberSettings_, settings, &PDFSplitStore::draftNumberSettingsChanged);
}
void PDFSplitStore::setError(const std::optional<QString>& error) { assign(error_, error, &PDFSplitStore::errorChanged); }
void PDFSplitStore::setSavedMessage(const std::optional<QString>& message)
{
    assign(savedMessage_, message, &PDFSplitStore::savedMessageChanged);
}
void PDFSplitStore::setPresetName(const QString& name) { assign(presetName_, name, &PDFSplitStore::presetNameChanged); }
void PDFSplitStore::setDeletingPreset(const std::optional<PDFSplit::Preset>& preset)
{
    notify(deletingPreset_, preset, &PDFSplitStore::deletingPresetChanged);
}
void PDFSplitStore::setCachedPresets(const QList<PDFSplit::Preset>& presets)
{
    notify(cachedPresets_, presets, &PDFSplitStore::cachedPresetsChanged);
}
void PDFSplitStore::setActivity(const std::optional<Activity>& activity)
{
    assign(activity_, activity, &PDFSplitStore::activityChanged);
}
void PDFSplitStore::setPageProgress(const std::optional<PageProgress>& progress)
{
    notify(pageProgress_, progress, &PDFSplitStore::pageProgressChanged);
}
void PDFSplitStore::setOperation(MainThreadTaskHandle handle)
{
    assign(operation_, std::move(handle), &PDFSplitStore::operationChanged);
}
void PDFSplitStore::setOperationID(const std::optional<QUuid>& id)
{
    assign(operationID_, id, &PDFSplitStore::operationIDChanged);
}
void PDFSplitStore::setIsCancelling(bool cancelling)
{
    assign(isCancelling_, cancelling, &PDFSplitStore::isCancellingChanged);
}
void PDFSplitStore::setChoosingFile(bool choosing)
{
    assign(choosingFile_, choosing, &PDFSplitStore::choosingFileChanged);
}
void PDFSplitStore::setFilePanelTask(MainThreadTaskHandle handle)
{
    assign(filePanelTask_, std::move(handle), &PDFSplitStore::filePanelTaskChanged);
}
void PDFSplitStore::setCandidateTask(MainThreadTaskHandle handle)
{
    assign(candidateTask_, std::move(handle), &PDFSplitStore::candidateTaskChanged);
}
void PDFSplitStore::setCandidateSearchID(const std::optional<QUuid>& id)
{
    assign(candidateSearchID_, id, &PDFSplitStore::candidateSearchIDChanged);
}
void PDFSplitStore::setInlineCandidates(const std::optional<PDFSplitInlineCandidates>& candidates)
{
    notify(inlineCandidates_, candidates, &PDFSplitStore::inlineCandidatesChanged);
}
void PDFSplitStore::setReviewValue(const std::optional<QString>& value)
{
    assign(reviewValue_, value, &PDFSplitStore::reviewValueChanged);
}
void PDFSplitStore::setSnapshot(const QUuid& file, const Snapshot& snapshot)
{
    // Replaces the file's earlier snapshot. The key is the file and not the selection, so an
    // analysis result lands on the file it was made for.
    snapshots_.insert(file, snapshot);
    emitChange(&PDFSplitStore::snapshotsChanged);
}

void PDFSplitStore::announce(const QString& text) const
{
    if (environment_.announce)
        environment_.announce(text);
}

// --- Derived ---

std::optional<PDFSplit::Input> PDFSplitStore::selected() const
{
    if (!selection_)
        return std::nullopt;
    // Returns a copy, which stays usable when inputs_ changes. An id that is no longer in the list
    // gives nullopt, just like no selection.
    for (const auto& input : inputs_) {
        if (input.id == *selection_)
            return input;
    }
    return std::nullopt;
}

PDFSplit::Rule PDFSplitStore::rule() const
{
    // Without a selection the blank rule is the one being edited, and finishImport() copies it to
    // the files it adds. A rule typed before the first file was opened is thus not lost.
    if (selection_) {
        auto found = rules_.constFind(*selection_);
        if (found != rules_.constEnd())
            return *found;
    }
    return blankRule_;
}

std::optional<PDFSplitStore::Snapshot> PDFSplitStore::snapshot() const
{
    if (!selection_)
        return std::nullopt;
    // Also a copy: editing its plan changes nothing in the store until it is passed to
    // setSnapshot(). The two confirm methods depend on this to give up halfway without a trace.
    auto found = snapshots_.constFind(*selection_);
    if (found == snapshots_.constEnd())
        return std::nullopt;
    return *found;
}

bool PDFSplitStore::canCancelRule() const
{
    // Either condition is enough, so an applied rule can still be cancelled after its fields were
    // emptied by hand, because its snapshot remains.
    return !isBusy() && (rule().hasDraftValues() || snapshot().has_value());
}

bool PDFSplitStore::canApplyRule() const
{
    // The file has to be tested separately: without one, rule() returns the blank rule, which may
    // well pass the last check.
    return selected().has_value() && !isBusy() && PDFSplit::canSavePreset(rule());
}

bool PDFSplitStore::canExport() const
{
    if (mode_ != PreviewMode::groups || isBusy())
        return false;
    // Looks at the plan that was applied, not at the rule being edited. Edits made after apply()
    // do not change what would be exported until the rule is applied again.
    const auto current = snapshot();
    return current && !current->plan.exportable().isEmpty();
}

std::optional<QString> PDFSplitStore::activityMessage() const
{
    if (!activity_)
        return std::nullopt;
    // Importing shows its plain name even if there is progress; the other two do so until the
    // first report arrives. After that, 3 of 12 pages reads "正在分析第 3 / 12 页".
    if (!pageProgress_ || *activity_ == Activity::importing)
        return rawValue(*activity_);
    const QString counts = countText(pageProgress_->completed) + QStringLiteral(" / ") + countText(pageProgress_->total);
    if (*activity_ == Activity::analyzing)
        return QStringLiteral("正在分析第 ") + counts + QStringLiteral(" 页");
    return QStringLiteral("正在导出 ") + counts + QStringLiteral(" 页");
}

PDFPageNumbering::Style PDFSplitStore::previewNumberStyle(const PDFPageNumbering::Settings& defaults) const
{
    const auto input = selected();
    if (!input || input->numbering == PDFPageNumbering::Mode::off)
        return {PDFPageNumbering::Mode::off, standardNumberSettings()};
    // An unsaved draft of the settings wins over the defaults passed in, so the preview follows
    // the draft while it is being edited.
    return {input->numbering, draftNumberSettings_ ? *draftNumberSettings_ : defaults};
}

// --- Selection and rules ---

void PDFSplitStore::handleSelectionChange()
{
    // selection_ already names the new file here. The group target and candidates belong to the
    // old file's plan and must go, otherwise the preview would look for groups the new plan does
    // not have.
    setGroupTarget(std::nullopt);
    clearCandidates();
    setPageIndex(0);
    setSavedMessage(std::nullopt);
    // A file analysed earlier opens on its groups, a file without a snapshot on its original
    // pages.
    setMode(snapshot() ? PreviewMode::groups : PreviewMode::original);
}

void PDFSplitStore::setRule(const PDFSplit::Rule& rule)
{
    // With a file selected the signals go out even for an equal rule; the blank rule is compared
    // first. The file's snapshot is left alone, so its plan stays on view while the rule is
    // edited.
    if (selection_) {
        rules_.insert(*selection_, rule);
        emitChange(&PDFSplitStore::rulesChanged);
    } else {
        assign(blankRule_, rule, &PDFSplitStore::blankRuleChanged);
    }
}

PDFSplit::Rule PDFSplitStore::activeDraft(PDFSplit::Mode mode)
{
    // Works on a copy and returns it: the caller still has to pass it to setRule(). The captured
    // word and the selection revision, however, are changed in the store at once.
    PDFSplit::Rule draft = rule();
    // Switching to a different mode other than keywords forgets the word captured from the page. A
    // fresh UUID differs from the previous one, so the revision setter does emit. Switching to
    // keywords keeps the captured word, which captureKeyword() needs.
    if (mode != PDFSplit::Mode::keywords && mode != draft.mode) {
        if (selection_ && capturedWords_.remove(*selection_))
            emitChange(&PDFSplitStore::capturedWordsChanged);
        setTextSelectionRevision(QUuid::createUuid());
    }
    draft.selectMode(mode);
    return draft;
}

void PDFSplitStore::cancelRule()
{
    if (!canCancelRule())
        return;
    PDFSplit::Rule empty;
    // The mode survives and the remaining values return to their defaults, so the same row stays
    // chosen with empty parameters. It must be read before setRule() replaces the rule.
    empty.mode = rule().mode;
    setRule(empty);
    if (selection_) {
        // Without its snapshot the file has no plan, which also makes canExport() false. The
        // candidates cleared below belonged to that plan.
        if (snapshots_.remove(*selection_))
            emitChange(&PDFSplitStore::snapshotsChanged);
        if (capturedWords_.remove(*selection_))
            emitChange(&PDFSplitStore::capturedWordsChanged);
    }
    clearCandidates();
    setTextSelectionRevision(QUuid::createUuid());
    setSavedMessage(std::nullopt);
    setMode(PreviewMode::original);
}

void PDFSplitStore::loadPreset(const PDFSplit::Preset& preset)
{
    PDFSplit::Rule loaded = preset.rule;
    loaded.selectMode(loaded.mode);
    // The loaded rule replaces the keywords, so the word captured earlier no longer describes
    // anything in it. If it were kept, the next captureKeyword() would pass it on as the previous
    // insertion.
    if (selection_ && capturedWords_.remove(*selection_))
        emitChange(&PDFSplitStore::capturedWordsChanged);
    setTextSelectionRevision(QUuid::createUuid());
    setRule(loaded);
    // A region can be edited only over the original pages, since updateSourceRegion() refuses
    // other modes, so a preset that carries one switches the preview there. The preset is not
    // applied by this; apply() still has to be called.
    if (loaded.mode == PDFSplit::Mode::keywords && loaded.contentRegion)
        setMode(PreviewMode::original);
}

void PDFSplitStore::updateNumbering(PDFPageNumbering::Mode mode, const QUuid& id)
{
    if (isBusy())
        return;
    for (auto& input : inputs_) {
        if (input.id != id)
            continue;
        // The snapshot is kept: numbering belongs to the input, which the export passes along with
        // the plan.
        input.numbering = mode;
        emitChange(&PDFSplitStore::inputsChanged);
        setSavedMessage(std::nullopt);
        // Also selects the file, which resets page and preview mode if another one was selected.
        // The method returns right after, because a listener may have changed inputs_ and the loop
        // must not go on over it.
        setSelection(id);
        return;
    }
}

void PDFSplitStore::clearCandidates()
{
    // cancel() is a request, and a scan may still deliver afterwards. Clearing the search id below
    // is what makes such a late result fail the checks in runCandidateSearch().
    if (candidateTask_)
        candidateTask_->cancel();
    setCandidateTask(nullptr);
    setCandidateSearchID(std::nullopt);
    setInlineCandidates(std::nullopt);
    setReviewValue(std::nullopt);
}

// --- Running operations ---

void PDFSplitStore::run(Activity activity, Work work, Done done)
{
    // A second request is dropped without a message and its callbacks are not run. Callers that
    // need to know must test beforehand, as receiveNativeFiles() does.
    if (operation_ || choosingFile_)
        return;
    const QUuid token = QUuid::createUuid();
    setOperationID(token);
    setActivity(activity);
    QPointer<PDFSplitStore> self(this);
    PDFSplit::Progress progress = [self, token](int completed, int total) {
        // The engine may report from a worker thread, so the store's fields are read and written
        // only inside the posted lambda. The token turns away reports that arrive after their
        // operation has ended.
        postToMain([self, token, completed, total] {
            if (!self || self->operationID_ != token)
                return;
            const int shown = self->pageProgress_ ? self->pageProgress_->completed : 0;
            // The shown count does not go backwards: with 5 on display a late 4 is ignored, while
            // another 5 is accepted and can still update the total.
            if (completed >= shown)
                self->setPageProgress(PageProgress{completed, total});
        });
    };
    // The handle is made first because the coroutine takes its stop token from it.
    auto handle = std::make_shared<MainThreadTask>();
    handle->coroutine = runOperation(token, activity, std::move(work), std::move(done), std::move(progress),
                                     handle->stop.get_token());
    setOperation(std::move(handle));
}

QCoro::Task<> PDFSplitStore::runOperation(QUuid token, Activity activity, Work work, Done done,
                                          PDFSplit::Progress progress, std::stop_token stop)
{
    // The store can be destroyed during an await. The parameters are taken by value and live in
    // the coroutine, but members may be touched only once this pointer has been found non-null.
    QPointer<PDFSplitStore> self(this);
    // Lets run() finish and store the handle before the work begins. Work that completed without
    // waiting would otherwise clear operation_ first, and run() would then set it again for an
    // operation already over.
    co_await nextTurn(this);
    // One coroutine serves results of different types: the work wraps its result in a
    // shared_ptr<void>, which keeps the right deleter, and its matching Done casts it back to the
    // same type.
    std::shared_ptr<void> value;
    std::exception_ptr failure;
    try {
        // The work is a lambda coroutine whose captures live in the closure, not in its own frame.
        // `work` is a parameter here, so the closure lasts until the awaited work has ended.
        auto working = work(progress, stop);
        value = co_await std::move(working);
    } catch (...) {
        // Kept rather than handled on the spot, so that success and failure both pass the same
        // tests for a living store and a current token.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // False when resetFiles() ran in the meantime, perhaps followed by a new operation. The
    // outcome is then dropped without any message.
    const bool current = operationID_ == token;
    if (current) {
        const QString cancelled = QStringLiteral("已取消") + rawValue(activity);
        if (!failure) {
            // An export that returned has saved its files, so it is reported as done.
            if (activity != Activity::exporting && stop.stop_requested())
                announce(cancelled);
            else
                done(value);
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const PDFSplit::PartialCancellation& partial) {
                // The files written before the cancellation stay on disk, so their number is
                // reported: two of them give "已取消导出，已保存 2 份 PDF".
                setSavedMessage(QStringLiteral("已取消导出，已保存 ") + countText(partial.saved) + QStringLiteral(" 份 PDF"));
            } catch (const TaskCancelled&) {
                announce(cancelled);
            } catch (...) {
                // For importing and analysing, an error that comes after a stop request is taken
                // as a consequence of the cancellation and not shown. An export's error is shown
                // in either case.
                if (activity == Activity::exporting || !stop.stop_requested())
                    setError(describe(failure));
            }
        }
    }
    // Tested a second time because done() and the setters run listeners, which may have closed or
    // destroyed the store. The fields could by now belong to another operation.
    if (self && operationID_ == token) {
        setActivity(std::nullopt);
        setPageProgress(std::nullopt);
        setOperation(nullptr);
        // With the id gone, progress reports still waiting in the event queue fail their token
        // test.
        setOperationID(std::nullopt);
        setIsCancelling(false);
    }
}

void PDFSplitStore::cancelOperation()
{
    if (!operation_)
        return;
    // This only asks. The operation stays set, and new ones stay refused, until the work has
    // really ended and runOperation() clears the fields, this flag included.
    setIsCancelling(true);
    operation_->cancel();
}

void PDFSplitStore::apply()
{
    if (!canApplyRule())
        return;
    const auto input = selected();
    if (!input)
        return;
    clearCandidates();
    // The rule is copied because it may be edited while the worker runs. The snapshot then records
    // the rule that was analysed, not the one in the fields at the end.
    const PDFSplit::Rule applied = rule();
    const Engine engine = environment_.engine;
    Work work = [engine, input = *input, applied](PDFSplit::Progress progress, std::stop_token stop)
        -> QCoro::Task<std::shared_ptr<void>> {
        // Captures its own copies, since it runs on a worker thread where the store's members must
        // not be read.
        auto analyze = [engine, input, applied, progress] { return engine.analyze(input, applied, progress); };
        auto task = BackgroundWorker::run(TaskPriority::userInitiated, stop, std::move(analyze));
        PDFSplit::Plan plan = co_await std::move(task);
        co_return std::make_shared<PDFSplit::Plan>(std::move(plan));
    };
    const QUuid file = input->id;
    // May capture `this` because runOperation() calls it only after finding the store alive and
    // the token current.
    Done done = [this, file, applied](std::shared_ptr<void> value) {
        const auto& plan = *std::static_pointer_cast<PDFSplit::Plan>(value);
        setSnapshot(file, Snapshot{applied, plan});
        setMode(PreviewMode::groups);
        setSavedMessage(std::nullopt);
        announce(QStringLiteral("分析完成，") + countText(plan.exportable().size()) + QStringLiteral(" 份可导出"));
    };
    run(Activity::analyzing, std::move(work), std::move(done));
}

void PDFSplitStore::exportGroups(const PDFPageNumbering::Settings& numberSettings)
{
    if (!canExport())
        return;
    // canExport() means the selected file has a snapshot, and removeFile() drops a snapshot
    // together with its file, so both optionals hold a value here.
    const PDFSplit::Input input = *selected();
    const PDFSplit::Plan plan = snapshot()->plan;
    auto panel = std::make_shared<FilePanel>();
    panel->title = QStringLiteral("选择拆分结果目录");
    panel->canChooseFiles = false;
    panel->canChooseDirectories = true;
    panel->canCreateDirectories = true;
    // The panel opens in the folder of the source PDF.
    panel->directory = QFileInfo(input.source.displayPath()).absolutePath();
    chooseFile(panel, [this, input, plan, numberSettings](const FilePanel& answered) {
        if (answered.chosen.isEmpty())
            return;
        const QString destination = answered.chosen.first();
        const auto current = snapshot();
        // Things can change while the panel is open. The answer is used only if the same file is
        // still selected with the same plan, so a folder chosen for one plan does not receive the
        // groups of another.
        if (!canExport() || selection_ != input.id || !current || current->plan.id != plan.id)
            return;
        setSavedMessage(std::nullopt);
        const Engine engine = environment_.engine;
        Work work = [engine, input, plan, destination, numberSettings](PDFSplit::Progress progress, std::stop_token stop)
            -> QCoro::Task<std::shared_ptr<void>> {
            auto write = [engine, input, plan, destination, numberSettings, progress] {
                return engine.exportGroups(input, plan, destination, numberSettings, progress);
            };
            auto task = BackgroundWorker::run(TaskPriority::userInitiated, stop, std::move(write));
            QList<QString> saved = co_await std::move(task);
            co_return std::make_shared<QList<QString>>(std::move(saved));
        };
        Done done = [this](std::shared_ptr<void> value) {
            const auto& saved = *std::static_pointer_cast<QList<QString>>(value);
            setSavedMessage(QStringLiteral("已保存 ") + countText(saved.size()) + QStringLiteral(" 份 PDF"));
        };
        run(Activity::exporting, std::move(work), std::move(done));
    });
}

void PDFSplitStore::chooseFile(std::shared_ptr<FilePanel> panel, std::function<void(const FilePanel&)> onOpen)
{
    // Set before the panel appears, so run() refuses operations from now until the panel is
    // answered.
    setChoosingFile(true);
    auto handle = std::make_shared<MainThreadTask>();
    handle->coroutine = runFilePanel(std::move(panel), std::move(onOpen), handle->stop.get_token());
    setFilePanelTask(std::move(handle));
}

QCoro::Task<> PDFSplitStore::runFilePanel(std::shared_ptr<FilePanel> panel, std::function<void(const FilePanel&)> onOpen,
                                          std::stop_token stop)
{
    QPointer<PDFSplitStore> self(this);
    co_await nextTurn(this);
    auto presenting = environment_.presentPanel(panel, stop);
    const int response = co_await std::move(presenting);
    // After a stop the fields are left alone: close() has already cleared them, and a newer panel
    // may have set them again.
    if (!self || stop.stop_requested())
        co_return;
    // Must precede onOpen(), which may start an operation: run() returns without doing anything
    // while choosingFile_ is set.
    setChoosingFile(false);
    setFilePanelTask(nullptr);
    if (response == WorkbenchModal::okResponse)
        onOpen(*panel);
}

void PDFSplitStore::resetFiles()
{
    if (operation_)
        operation_->cancel();
    // The fields are cleared at once, without waiting for the cancelled work. With its id gone,
    // runOperation() ignores whatever the work still returns, and no cancellation is announced.
    // The presets are not touched by this reset.
    setOperation(nullptr);
    setOperationID(std::nullopt);
    setIsCancelling(false);
    setActivity(std::nullopt);
    setPageProgress(std::nullopt);
    notify(inputs_, {}, &PDFSplitStore::inputsChanged);
    setSelection(std::nullopt);
    assign(rules_, {}, &PDFSplitStore::rulesChanged);
    assign(blankRule_, blankStartRule(), &PDFSplitStore::blankRuleChanged);
    notify(snapshots_, {}, &PDFSplitStore::snapshotsChanged);
    assign(capturedWords_, {}, &PDFSplitStore::capturedWordsChanged);
    notify(textStatus_, {}, &PDFSplitStore::textStatusChanged);
    assign(paperSizes_, {}, &PDFSplitStore::paperSizesChanged);
    assign(lastKnownPaperSizes_, {}, &PDFSplitStore::lastKnownPaperSizesChanged);
    setTextSelectionRevision(QUuid::createUuid());
    setDetail(std::nullopt);
    setDraftNumberSettings(std::nullopt);
    clearCandidates();
    setSavedMessage(std::nullopt);
    setError(std::nullopt);
    // Repeated here although a selection change sets both too: if no file was selected,
    // setSelection() above changed nothing and its follow-up did not run.
    setPageIndex(0);
    setMode(PreviewMode::original);
}

void PDFSplitStore::close()
{
    if (filePanelTask_)
        filePanelTask_->cancel();
    // Cleared here because runFilePanel() returns without touching these fields once it has been
    // stopped.
    setFilePanelTask(nullptr);
    setChoosingFile(false);
    setDeletingPreset(std::nullopt);
    // Cancelling the import's task also dismisses a password prompt it is waiting on.
    resetFiles();
    // Nobody awaits the emptying; the task lives on by itself.
    documentLoader_.releaseDocuments();
}

// --- Adding and removing files ---

bool PDFSplitStore::receiveNativeFiles(const QList<FileDrop::Result>& files, bool acceptsFileDrops)
{
    // Repeats the conditions run() tests, so the returned true means the files have really been
    // taken on.
    if (!acceptsFileDrops || operation_ || choosingFile_ || files.isEmpty())
        return false;
    startImport(files);
    return true;
}

void PDFSplitStore::add(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    startImport(FileDrop::results(urls));
}

void PDFSplitStore::startImport(QList<FileDrop::Result> files)
{
    // `this` is used inside the work: inspectFiles() copies what it needs from the store before
    // its first await.
    Work work = [this, files = std::move(files)](PDFSplit::Progress, std::stop_token stop)
        -> QCoro::Task<std::shared_ptr<void>> {
        auto inspecting = inspectFiles(files, stop);
        QList<ImportOutcome> outcomes = co_await std::move(inspecting);
        co_return std::make_shared<QList<ImportOutcome>>(std::move(outcomes));
    };
    Done done = [this](std::shared_ptr<void> value) {
        finishImport(*std::static_pointer_cast<QList<ImportOutcome>>(value));
    };
    run(Activity::importing, std::move(work), std::move(done));
}

QCoro::Task<QList<PDFSplitStore::ImportOutcome>> PDFSplitStore::inspectFiles(QList<FileDrop::Result> files,
                                                                              std::stop_token stop)
{
    // Starts with the files already open and grows with the batch, so it catches repeats of both
    // kinds.
    QSet<QString> known;
    for (const auto& input : std::as_const(inputs_))
        known.insert(standardized(input.source.displayPath()));
    // The prompt and the engine are held here: the store may go while the batch is read.
    const std::shared_ptr<PDFImportSource::PasswordPrompt> prompt = environment_.passwordPrompt;
    const Engine engine = environment_.engine;
    const std::optional<QString> workingFolder = environment_.workingFolder;
    // Inputs read so far hold their working copies; a cancellation drops them with this list.
    QList<ImportOutcome> outcomes;
    for (const FileDrop::Result& file : files) {
        if (stop.stop_requested())
            throw TaskCancelled();
        std::exception_ptr failure;
        // A dropped item can arrive as an error already; it takes its place among the outcomes and
        // does not stop the other files.
        if (!file.succeeded()) {
            failure = file.error();
        } else {
            const QString path = file.value()->path();
            // Only the part after the last dot counts, in either case: "A.PDF" is accepted,
            // "a.pdf.txt" is not.
            if (QFileInfo(path).suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) != 0) {
                failure = std::make_exception_ptr(FileDrop::Failure::unsupported());
            } else if (const QString key = standardized(path); known.contains(key)) {
                outcomes.append(ImportOutcome::failure(PDFSplit::Failure::duplicateInput()));
                continue;
            } else {
                // Entered before the file is read, so a second copy in the same batch counts as a
                // duplicate even if the first fails to open. The set is rebuilt for each import,
                // so a failed file can be tried again later.
                known.insert(key);
                try {
                    // Files are prepared and inspected one after another, so the outcomes keep the
                    // order of the batch and a file waiting for its password holds up those behind
                    // it.
                    auto preparing = PDFImportSource::prepare(*file.value(), *prompt, stop, workingFolder);
                    PDFImportSource source = co_await std::move(preparing);
                    auto inspect = [engine, source] { return engine.inspect(source); };
                    auto task = BackgroundWorker::run(TaskPriority::userInitiated, stop, std::move(inspect));
                    PDFSplit::Input input = co_await std::move(task);
                    outcomes.append(ImportOutcome::success(std::move(input)));
                    continue;
                } catch (...) {
                    // Catches a cancellation too. The test below turns it into the end of the
                    // whole batch if a stop was requested; otherwise it is recorded as this file's
                    // failure and the next file follows.
                    failure = std::current_exception();
                }
            }
        }
        if (stop.stop_requested())
            throw TaskCancelled();
        outcomes.append(ImportOutcome::failure(failure));
    }
    co_return outcomes;
}

void PDFSplitStore::finishImport(const QList<ImportOutcome>& outcomes)
{
    QStringList messages;
    int added = 0;
    for (const ImportOutcome& outcome : outcomes) {
        if (!outcome.succeeded()) {
            const QString message = describe(outcome.error());
            // Equal messages are shown once: three unsupported files produce a single line.
            if (!messages.contains(message))
                messages.append(message);
            continue;
        }
        // The rule goes in before the file, so a listener to inputsChanged already finds the new
        // file's rule. The blank rule itself is not reset, so every file added here starts from
        // the same one.
        rules_.insert(outcome.value()->id, blankRule_);
        emitChange(&PDFSplitStore::rulesChanged);
        inputs_.append(*outcome.value());
        emitChange(&PDFSplitStore::inputsChanged);
        ++added;
    }
    // An existing selection is kept. Otherwise the first file is chosen, and if every file failed
    // and the list is empty, nothing changes.
    if (!selection_)
        setSelection(inputs_.isEmpty() ? std::nullopt : std::optional<QUuid>(inputs_.first().id));
    // Errors and additions are independent: a batch with one good and one bad file both shows the
    // error and announces the addition.
    if (!messages.isEmpty())
        setError(messages.join(QLatin1Char('\n')));
    if (added > 0)
        announce(QStringLiteral("已添加 ") + countText(added) + QStringLiteral(" 份 PDF"));
}

bool PDFSplitStore::moveInput(const QString& dragged, const QString& target)
{
    // No signal goes out when the row did not move. Selection, rules and snapshots are keyed by
    // id, so a new order leaves them valid.
    if (isBusy() || !moveWorkbenchRow(inputs_, dragged, target))
        return false;
    emitChange(&PDFSplitStore::inputsChanged);
    return true;
}

void PDFSplitStore::removeFile(const QUuid& id)
{
    if (isBusy())
        return;
    const auto found = std::find_if(inputs_.cbegin(), inputs_.cend(), [&](const auto& input) { return input.id == id; });
    if (found == inputs_.cend())
        return;
    // Taken before the removal, because it decides which neighbour is selected at the end.
    const qsizetype index = found - inputs_.cbegin();
    inputs_.removeAt(index);
    emitChange(&PDFSplitStore::inputsChanged);
    if (rules_.remove(id))
        emitChange(&PDFSplitStore::rulesChanged);
    if (snapshots_.remove(id))
        emitChange(&PDFSplitStore::snapshotsChanged);
    if (capturedWords_.remove(id))
        emitChange(&PDFSplitStore::capturedWordsChanged);
    // These entries are keyed by file and page, so removing a file takes a sweep over the keys;
    // the other maps hold one entry per file.
    if (paperSizes_.removeIf([&](QHash<PageKey, QSizeF>::iterator entry) { return entry.key().file == id; }) > 0)
        emitChange(&PDFSplitStore::paperSizesChanged);
    if (lastKnownPaperSizes_.remove(id))
        emitChange(&PDFSplitStore::lastKnownPaperSizesChanged);
    if (selection_ == id) {
        // The file that moves into the gap is selected, or the new last one. With A, B, C,
        // removing B (index 1) selects C; removing C (index 2) leaves two files, and min(2, 1)
        // selects B.
        if (inputs_.isEmpty())
            setSelection(std::nullopt);
        else
            setSelection(inputs_.at(std::min(index, inputs_.size() - 1)).id);
    }
}

// --- Preview position, text status and source capture ---

void PDFSplitStore::navigatePreview(int step)
{
    const auto input = selected();
    if (!input)
        return;
    const auto current = snapshot();
    // Without groups on view the step moves through the file's own pages, and a step past either
    // end is ignored.
    if (mode_ != PreviewMode::groups || !current) {
        const int candidate = pageIndex_ + step;
        if (candidate >= 0 && candidate < input->pageCount)
            setPageIndex(candidate);
        return;
    }
    const PDFSplit::Plan& plan = current->plan;
    std::optional<PDFSplitInlineCandidates> candidates;
    // Results from another plan are left out, since their pages need not match the groups now
    // shown. Together with the chosen review value they go to previewPages(), so stepping follows
    // the page order it returns.
    if (inlineCandidates_ && inlineCandidates_->planID == plan.id)
        candidates = inlineCandidates_;
    std::optional<PDFSplit::CandidateGroup> review;
    if (reviewValue_) {
        for (const auto& candidate : plan.reviewCandidates()) {
            if (candidate.value == *reviewValue_) {
                review = candidate;
                break;
            }
        }
    }
    const QList<PDFSplit::Group> groups = plan.previewGroups();
    if (groups.isEmpty())
        return;
    // The starting group when there is no target or its group is gone: the first when stepping
    // forward, the last when stepping back.
    qsizetype index = step <= 0 ? groups.size() - 1 : 0;
    bool anchored = false;
    if (groupTarget_) {
        for (qsizetype i = 0; i < groups.size(); ++i) {
            if (groups.at(i).id == groupTarget_->group) {
                index = i;
                anchored = true;
                break;
            }
        }
    }
    // Steps across group borders. With groups of pages {0, 1} and {4}, target page 1 and step +1,
    // position becomes 2, which is outside the first group; index moves on and the second group
    // starts at position 0, page 4. Past the last group the loop ends and the target stays as it
    // was.
    while (index >= 0 && index < groups.size()) {
        const PDFSplit::Group& group = groups.at(index);
        const QList<int> pages = PDFSplitPreview::previewPages(group, candidates, review);
        qsizetype position = step <= 0 ? pages.size() - 1 : 0;
        if (anchored) {
            // A target page that is no longer in the group leaves position at the group's near
            // end, so the step still lands inside this group.
            const qsizetype at = pages.indexOf(groupTarget_->page);
            if (at >= 0)
                position = at + step;
        }
        // The old target counts for the first group visited only; later ones are entered at their
        // first or last page. A group without pages has no valid position and is passed over.
        anchored = false;
        if (position >= 0 && position < pages.size()) {
            setGroupTarget(GroupTarget{group.id, pages.at(position)});
            return;
        }
        index += step;
    }
}

std::optional<PDFSplitStore::PageKey> PDFSplitStore::pageKey() const
{
    const auto input = selected();
    if (!input)
        return std::nullopt;
    // Identifies the original page on view. The methods that take results from the page view
    // compare against this key to ignore those meant for another file or page.
    return PageKey{input->id, pageIndex_};
}

std::optional<QSizeF> PDFSplitStore::previewPaperSize() const
{
    const auto key = pageKey();
    if (!key)
        return std::nullopt;
    // Falls back from this page's own size to the last size seen in the same file, so a page not
    // yet measured still has a plausible size.
    if (auto found = paperSizes_.constFind(*key); found != paperSizes_.constEnd())
        return *found;
    if (auto found = lastKnownPaperSizes_.constFind(key->file); found != lastKnownPaperSizes_.constEnd())
        return *found;
    return std::nullopt;
}

void PDFSplitStore::updateTextStatus(const TextStatus& status, const QUuid& file, int page)
{
    const PageKey key{file, page};
    // A status can arrive after the user has turned the page or changed the mode; it is then
    // dropped.
    if (pageKey() != key || mode_ != PreviewMode::original)
        return;
    notify(textStatus_, std::optional(std::pair(key, status)), &PDFSplitStore::textStatusChanged);
    // An unavailable page records no size, so the file's last known size stays in place for
    // previewPaperSize().
    if (status.kind == TextStatus::Kind::unavailable)
        return;
    // Changed on a copy, so assign() can compare old and new and stay silent when the page reports
    // the size already stored.
    auto sizes = paperSizes_;
    sizes.insert(key, status.size);
    assign(paperSizes_, std::move(sizes), &PDFSplitStore::paperSizesChanged);
    auto last = lastKnownPaperSizes_;
    last.insert(file, status.size);
    assign(lastKnownPaperSizes_, std::move(last), &PDFSplitStore::lastKnownPaperSizesChanged);
}

std::optional<PDFSplitStore::TextStatus> PDFSplitStore::currentTextStatus() const
{
    // The status is stored with its page, so the one left from the previous page is not shown for
    // the next.
    if (!textStatus_ || pageKey() != textStatus_->first)
        return std::nullopt;
    return textStatus_->second;
}

void PDFSplitStore::updateSourceRegion(const std::optional<PDFSplit::Region>& region, const QUuid& input, int page)
{
    if (isBusy() || mode_ != PreviewMode::original || pageKey() != PageKey{input, page})
        return;
    // Drawing a region switches the rule to keywords mode; removing one keeps whatever mode is
    // set.
    PDFSplit::Rule base = region ? activeDraft(PDFSplit::Mode::keywords) : rule();
    base.contentRegion = region;
    setRule(base);
}

void PDFSplitStore::captureKeyword(const QString& text, const QUuid& file, int page)
{
    if (isBusy() || mode_ != PreviewMode::original || pageKey() != PageKey{file, page})
        return;
    PDFSplit::Rule working = activeDraft(PDFSplit::Mode::keywords);
    std::optional<QString> previous;
    if (auto found = capturedWords_.constFind(file); found != capturedWords_.constEnd())
        previous = *found;
    // The word captured last from this file goes in with the new text, and the word returned is
    // remembered for the next call. If none is returned the memory is cleared, so a later capture
    // has no earlier word to refer to.
    const std::optional<QString> inserted = working.insertSelectedKeyword(text, previous);
    auto words = capturedWords_;
    if (inserted)
        words.insert(file, *inserted);
    else
        words.remove(file);
    // Stored before the rule, so a listener to rulesChanged already sees the captured word that
    // goes with it.
    assign(capturedWords_, std::move(words), &PDFSplitStore::capturedWordsChanged);
    setRule(working);
}

// --- Candidates ---

std::optional<QUuid> PDFSplitStore::candidatePlanID() const
{
    if (isBusy() || mode_ != PreviewMode::groups)
        return std::nullopt;
    const auto current = snapshot();
    // Tests the keywords of the applied rule, as candidates concern the plan on view and not the
    // edits since.
    if (!current || !current->rule.hasKeyword())
        return std::nullopt;
    for (const auto& group : current->plan.groups) {
        if (group.disposition == PDFSplit::Disposition::unmatched && !group.pages.isEmpty())
            return current->plan.id;
    }
    return std::nullopt;
}

void PDFSplitStore::triggerCandidateSearchIfNeeded(const std::optional<QUuid>& planID)
{
    // Results for this plan block a new search even when they hold just a message, so a cancelled
    // or failed search is not restarted by the next call.
    if (!planID || (inlineCandidates_ && inlineCandidates_->planID == *planID))
        return;
    const auto current = snapshot();
    if (!current || current->plan.id != *planID)
        return;
    for (const auto& group : current->plan.groups) {
        if (group.disposition != PDFSplit::Disposition::unmatched || group.pages.isEmpty())
            continue;
        if (auto request = candidateRequest(group))
            searchCandidates(*request);
        // Only the first unmatched group that has pages is searched, whether or not a request
        // could be built for it.
        return;
    }
}

std::optional<PDFSplitCandidateRequest> PDFSplitStore::candidateRequest(const PDFSplit::Group& group) const
{
    if (mode_ != PreviewMode::groups || group.disposition != PDFSplit::Disposition::unmatched)
        return std::nullopt;
    const auto input = selected();
    const auto current = snapshot();
    if (!input || !current)
        return std::nullopt;
    // The caller may still hold a group from an earlier plan; it is refused, because its pages
    // need not match the current one.
    const bool inPlan = std::any_of(current->plan.groups.cbegin(), current->plan.groups.cend(),
                                    [&](const auto& each) { return each.id == group.id; });
    if (!inPlan)
        return std::nullopt;
    // Copies everything the scan needs, so the worker does not have to read the store.
    return PDFSplitCandidateRequest{*input, current->plan.id, group, current->rule.keywordList(),
                                    current->rule.contentRegion, current->plan.recognizedCandidateLocations};
}

void PDFSplitStore::searchCandidates(const PDFSplitCandidateRequest& request)
{
    if (isBusy() || selection_ != request.input.id)
        return;
    const auto current = snapshot();
    if (!current || current->plan.id != request.planID)
        return;
    if (candidateTask_)
        candidateTask_->cancel();
    const QUuid searchID = QUuid::createUuid();
    // Replaces the id of the search just cancelled. When that one resumes it finds a different id
    // and leaves the new search's fields alone.
    setCandidateSearchID(searchID);
    // Starts from an empty value, which removes the groups, message and selected value of the
    // search before.
    PDFSplitInlineCandidates scanning;
    scanning.planID = request.planID;
    scanning.groupID = request.group.id;
    scanning.scanning = true;
    setInlineCandidates(scanning);
    auto handle = std::make_shared<MainThreadTask>();
    handle->coroutine = runCandidateSearch(searchID, request, handle->stop.get_token());
    setCandidateTask(std::move(handle));
}

QCoro::Task<> PDFSplitStore::runCandidateSearch(QUuid searchID, PDFSplitCandidateRequest request, std::stop_token stop)
{
    QPointer<PDFSplitStore> self(this);
    co_await nextTurn(this);
    const Engine engine = environment_.engine;
    try {
        auto scan = [engine, request] {
            return engine.scanCandidates(request.input, request.group.pages, request.appliedArea, request.examples,
                                         request.recognized);
        };
        auto task = BackgroundWorker::run(TaskPriority::userInitiated, stop, std::move(scan));
        PDFSplit::CandidateScan result = co_await std::move(task);
        if (self && isCurrentCandidateSearch(request, searchID, stop) && inlineCandidates_) {
            auto candidates = *inlineCandidates_;
            // Published in two steps, groups first and then the same groups with their page
            // locations. A listener to the first signal must cope with locations that are still
            // empty.
            candidates.groups = result.groups;
            setInlineCandidates(candidates);
            candidates.locations = result.locations;
            setInlineCandidates(candidates);
        }
    } catch (const TaskCancelled&) {
    } catch (...) {
        if (self && isCurrentCandidateSearch(request, searchID, stop) && inlineCandidates_) {
            auto candidates = *inlineCandidates_;
            // A failed scan is reported next to the candidates and does not go through setError().
            candidates.message = describe(std::current_exception());
            setInlineCandidates(candidates);
        }
    }
    // Compares just the id and not the stop request: after cancelCandidateSearch() the id is
    // unchanged, and this tail is what ends the scanning state. It runs after success, failure and
    // cancellation alike.
    if (!self || candidateSearchID_ != searchID)
        co_return;
    setCandidateTask(nullptr);
    setCandidateSearchID(std::nullopt);
    if (inlineCandidates_) {
        auto candidates = *inlineCandidates_;
        candidates.scanning = false;
        setInlineCandidates(candidates);
    }
}

bool PDFSplitStore::isCurrentCandidateSearch(const PDFSplitCandidateRequest& request, const QUuid& searchID,
                                             const std::stop_token& stop) const
{
    // The search must still be the latest and not stopped, with the same file selected and the
    // same plan in place. Otherwise the pages it found may belong to groups that have changed.
    if (stop.stop_requested() || candidateSearchID_ != searchID || selection_ != request.input.id)
        return false;
    const auto current = snapshot();
    return current && current->plan.id == request.planID;
}

void PDFSplitStore::invalidateCandidates(const std::optional<QUuid>& planID)
{
    // Clears results made for another plan; with no plan id given, any results go.
    if (inlineCandidates_ && (!planID || inlineCandidates_->planID != *planID))
        clearCandidates();
}

void PDFSplitStore::cancelCandidateSearch()
{
    if (candidateTask_)
        candidateTask_->cancel();
    if (inlineCandidates_) {
        // The search id and the scanning flag are left for runCandidateSearch() to clear when the
        // scan has ended.
        auto candidates = *inlineCandidates_;
        candidates.message = QStringLiteral("已取消候选搜索");
        setInlineCandidates(candidates);
    }
}

void PDFSplitStore::selectCandidate(const QString& value)
{
    if (isBusy() || !inlineCandidates_)
        return;
    const auto current = snapshot();
    if (!current || current->plan.id != inlineCandidates_->planID)
        return;
    const auto& groups = inlineCandidates_->groups;
    // The value must be among those found. Choosing the selected value again takes the selection
    // back.
    if (std::none_of(groups.cbegin(), groups.cend(), [&](const auto& group) { return group.value == value; }))
        return;
    auto candidates = *inlineCandidates_;
    if (candidates.selectedValue == value)
        candidates.selectedValue.reset();
    else
        candidates.selectedValue = value;
    setInlineCandidates(candidates);
}

void PDFSplitStore::confirmCandidate()
{
    if (isBusy() || mode_ != PreviewMode::groups || !selection_ || !inlineCandidates_)
        return;
    const auto candidate = inlineCandidates_->selected();
    if (!candidate)
        return;
    auto current = snapshot();
    if (!current || current->plan.id != inlineCandidates_->planID)
        return;
    // A page that carries another found value too is not the confirmed value's alone: like a page
    // with several keyword hits it goes to review, where its values are offered, instead of being
    // claimed by whichever value is confirmed first.
    const auto& locations = inlineCandidates_->locations;
    PDFSplit::CandidateGroup alone{candidate->value, {}};
    QList<int> shared;
    // Splits the pages by what was found on them. If value A has pages {2, 5, 7} and page 5 also
    // holds B, then `alone` gets {2, 7} and `shared` gets {5}. A page without recorded locations
    // counts as A's alone.
    for (int page : candidate->pages) {
        const QList<PDFSplit::KeywordLocation> found = locations.value(page);
        const bool other = std::any_of(found.cbegin(), found.cend(),
                                       [&](const auto& location) { return location.value != candidate->value; });
        (other ? shared : alone.pages).append(page);
    }
    // Both edits are made on this copy. If either is refused the method returns with the stored
    // plan unchanged, even when the first edit had succeeded.
    PDFSplit::Plan edited = current->plan;
    if (!shared.isEmpty() && !edited.moveToReview(shared, inlineCandidates_->groupID, locations))
        return;
    if (!alone.pages.isEmpty() && !edited.assignCandidate(alone, inlineCandidates_->groupID, locations))
        return;
    current->plan = std::move(edited);
    auto candidates = *inlineCandidates_;
    // Ties the remaining results to the edited plan, so they are neither invalidated nor searched
    // for again. Shared and unshared pages both leave the list, since both have left the unmatched
    // group.
    candidates.planID = current->plan.id;
    candidates.removeConfirmedPages(candidate->pages);
    // The group may be gone from the edited plan once its pages have moved out; there is then
    // nothing left to offer.
    const bool groupKept = std::any_of(current->plan.groups.cbegin(), current->plan.groups.cend(),
                                       [&](const auto& group) { return group.id == candidates.groupID; });
    // Published before the snapshot, so a listener to snapshotsChanged finds results that already
    // carry the new plan id. `locations` refers into the value replaced here and must not be used
    // afterwards.
    setInlineCandidates(groupKept ? std::optional(candidates) : std::nullopt);
    setSnapshot(*selection_, *current);
    setSavedMessage(std::nullopt);
    if (!shared.isEmpty()) {
        QStringList numbers;
        // Pages count from zero inside and from one on screen: shared pages 1 and 4 are announced
        // as "第 2、5 页".
        for (int page : shared)
            numbers << QString::number(page + 1);
        announce(QStringLiteral("第 ") + numbers.join(QStringLiteral("、")) + QStringLiteral(" 页有多个匹配值，已移到“") + PDFSplit::reviewGroupName() + QStringLiteral("”"));
    }
}

void PDFSplitStore::selectReviewCandidate(const QString& value)
{
    if (isBusy())
        return;
    const auto current = snapshot();
    if (!current)
        return;
    const auto options = current->plan.reviewCandidates();
    if (std::none_of(options.cbegin(), options.cend(), [&](const auto& option) { return option.value == value; }))
        return;
    // Choosing the current value again clears it.
    setReviewValue(reviewValue_ == value ? std::nullopt : std::optional(value));
}

void PDFSplitStore::confirmReviewCandidate()
{
    if (isBusy() || mode_ != PreviewMode::groups || !selection_)
        return;
    auto current = snapshot();
    if (!current)
        return;
    const auto& groups = current->plan.groups;
    const auto review = std::find_if(groups.cbegin(), groups.cend(),
                                     [](const auto& group) { return group.disposition == PDFSplit::Disposition::review; });
    if (review == groups.cend() || !reviewValue_)
        return;
    // Copied because `review` points into the plan's group list, which assignCandidate() may
    // change.
    const QUuid reviewGroup = review->id;
    std::optional<PDFSplit::CandidateGroup> chosen;
    // The value is looked up again in the present plan, which may have changed since it was
    // chosen.
    for (const auto& option : current->plan.reviewCandidates()) {
        if (option.value == *reviewValue_) {
            chosen = option;
            break;
        }
    }
    if (!chosen)
        return;
    // Remembered before the edit, so the scan results can be recognised as belonging to the plan
    // being replaced.
    const QUuid oldPlan = current->plan.id;
    if (!current->plan.assignCandidate(*chosen, reviewGroup, {}))
        return;
    setReviewValue(std::nullopt);
    // Finished results move over to the edited plan. A running scan is left as it is: its request
    // names the old plan, so isCurrentCandidateSearch() refuses its result once the plan id
    // differs.
    if (inlineCandidates_ && inlineCandidates_->planID == oldPlan && !inlineCandidates_->scanning) {
        auto candidates = *inlineCandidates_;
        candidates.planID = current->plan.id;
        setInlineCandidates(candidates);
    }
    setSnapshot(*selection_, *current);
    setSavedMessage(std::nullopt);
}

std::optional<PDFSplit::CandidateEvidence> PDFSplitStore::candidateEvidence(const InspectedPage& page) const
{
    // Looks up the snapshot of the page's own file, which need not be the selected one.
    const auto found = snapshots_.constFind(page.input.id);
    if (found == snapshots_.constEnd())
        return std::nullopt;
    const PDFSplit::Plan& plan = found->plan;
    // What was confirmed in the plan comes before the current scan. Scan results count only if
    // they were made for this very plan, and they carry the value selected at the moment.
    if (auto confirmed = plan.confirmedCandidates.constFind(page.index); confirmed != plan.confirmedCandidates.constEnd())
        return *confirmed;
    if (inlineCandidates_ && inlineCandidates_->planID == plan.id) {
        if (auto located = inlineCandidates_->locations.constFind(page.index);
            located != inlineCandidates_->locations.constEnd())
            return PDFSplit::CandidateEvidence{*located, inlineCandidates_->selectedValue, false};
    }
    return std::nullopt;
}
