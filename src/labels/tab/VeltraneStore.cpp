/*
 * Runs the label tab's work on the main thread: listing, importing, ordering, editing and removing
 * templates, linking a CSV and exporting labels. An entry point checks the busy flags, sets its
 * own flag and task, and starts a coroutine that waits one turn, hands slow work to a background
 * thread and publishes the outcome through fields that emit change signals. After a wait, a
 * coroutine first checks that the store still exists. Uploads, drops and exports also compare the
 * session's generation, so late results do not reach another session.
 */
#include "labels/tab/VeltraneStore.h"

#include "labels/engine/LabelExport.h"
#include "labels/engine/LabelTemplateDiskCache.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
#include "ui/PDFFileSidebar.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>


#include <algorithm>
#include <climits>
#include <mutex>

using MainThreadAsync::describe;
using MainThreadAsync::nextTurn;

namespace {

// The scan cache gives up with a cancellation when the template changed while it was read; the
// user did not cancel anything, so the tab says what happened.
const QString templateChangedWhileRead = QStringLiteral("模板文件在读取期间发生变化，请稍后重试。");

using Cancellation::isCancellation;

// A failure text for the user; a cancellation nobody asked for gets the file-changed text.
QString describeUnrequested(const std::exception_ptr& error)
{
    return isCancellation(error) ? templateChangedWhileRead : describe(error);
}

// Posts `work` to the main thread from any thread; dropped once the application is gone.
template <typename F>
void postToMain(F work)
{
    // The queued connection defers the work to the event loop even when the caller is already on
    // the main thread, so posted calls do not run inside the code that posts them.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// The displayed artwork is unchanged when it is the same image with the same facts: comparing the
// pixels of a 2200-pixel page on every load would cost more than the redraw it saves.
bool sameArtwork(const std::optional<LabelArtwork>& a, const std::optional<LabelArtwork>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    // Copies of a QImage share one cacheKey, so artwork taken again from a cache compares equal,
    // while a page rendered anew differs even when its pixels are identical.
    return a->templateImage.cacheKey() == b->templateImage.cacheKey() && a->detection == b->detection
        && a->pageSize == b->pageSize && a->cacheRevision == b->cacheRevision;
}

// Called by each store's constructor, but the once flag lets only the first call connect. The
// application object must exist by then, since the flag is used up either way.
void registerTerminationDrain()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Quitting waits until every queued order write is on disk, so the next start finds the
        // order the user last saw.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { TemplateLibrary::waitForOrderWrites(); });
    });
}

} // namespace

// --- Construction ---

qint64 VeltraneStore::artworkCostLimit(quint64 physicalMemory)
{
    // The budget is a twelfth of physical memory, held between 256 MiB and 2 GiB. With 16 GiB that
    // is 1431655765 bytes; below 3 GiB the lower bound applies and above 24 GiB the upper one. An
    // unknown size, reported as 0, also gets the lower bound.
    constexpr quint64 lower = 268435456;
    constexpr quint64 upper = 2147483648;
    return qint64(std::clamp(physicalMemory / 12, lower, upper));
}

// Takes whatever the given environment provides and fills only the gaps from the standard one, so
// a caller can replace a single callback. Environment::loadArtwork has no default here: when
// empty, loadArtwork() goes to the scan cache.
VeltraneStore::VeltraneStore(TemplateLibrary& library, Environment environment, QObject* parent)
    : QObject(parent), library_(library), environment_(std::move(environment))
{
    const Environment standard = Environment::standard();
    if (!environment_.physicalMemory)
        environment_.physicalMemory = standard.physicalMemory;
    if (!environment_.clock)
        environment_.clock = standard.clock;
    if (!environment_.timeZone)
        environment_.timeZone = standard.timeZone;
    if (!environment_.chooseFiles)
        environment_.chooseFiles = standard.chooseFiles;
    if (!environment_.chooseDestination)
        environment_.chooseDestination = standard.chooseDestination;
    if (!environment_.passwordPrompt)
        environment_.passwordPrompt = standard.passwordPrompt;
    if (!environment_.exportPages)
        environment_.exportPages = standard.exportPages;
    if (!environment_.diskCache)
        environment_.diskCache = &LabelTemplateDiskCache::shared();
    // Must follow the defaults above: the scan cache is built on the dereferenced diskCache, and
    // the cost limit calls physicalMemory.
    scans_ = std::make_unique<LabelTemplateScanCache>(*environment_.diskCache);
    readyArtwork_.setMaxCost(artworkCostLimit(environment_.physicalMemory()));
    registerTerminationDrain();
}

VeltraneStore::~VeltraneStore()
{
    // Only requests a stop and emits nothing. Coroutines still waiting hold a QPointer to the
    // store and leave when they find it null. Queued record writes are not in this list, and a
    // removal keeps no task, so neither is asked to stop.
    for (MainThreadTaskHandle* task : {&filePanelTask_, &uploadTask_, &dropTask_, &exportTask_, &libraryTask_}) {
        if (*task)
            (*task)->cancel();
    }
}

// --- Field writes ---

template <typename T>
void VeltraneStore::assign(T& field, T value, void (VeltraneStore::*signal)())
{
    // The signal comes as a member pointer so that this one helper can serve fields of different
    // types.
    WorkbenchStoreField::assign(*this, field, std::move(value), signal);
}

void VeltraneStore::setTask(MainThreadTaskHandle& field, MainThreadTaskHandle value)
{
    // Handles are compared by identity. Replacing one does not cancel the task it held, so a
    // caller that wants the old work stopped must call cancel() first, as resetSessionWork does.
    if (field == value)
        return;
    field = std::move(value);
    // The field is written before the signals go out, so a listener that asks canCancelWork() sees
    // the new state.
    emit tasksChanged();
    emit changed();
}

void VeltraneStore::setRecords(std::vector<TemplateRecord> records)
{
    assign(records_, std::move(records), &VeltraneStore::recordsChanged);
}

void VeltraneStore::setArtwork(std::optional<LabelArtwork> artwork)
{
    if (sameArtwork(artwork_, artwork))
        return;
    artwork_ = std::move(artwork);
    emit artworkChanged();
    emit changed();
}

void VeltraneStore::setAvailability(const QUuid& id, std::optional<CSVAvailability> availability)
{
    // Edits a copy and assigns the map as a whole, so one signal covers the change. Passing no
    // availability erases the entry, which canAssociateCSV treats as not blocked.
    auto map = uploadAvailability_;
    if (availability)
        map[id] = *availability;
    else
        map.erase(id);
    assign(uploadAvailability_, std::move(map), &VeltraneStore::uploadAvailabilityChanged);
}

void VeltraneStore::setExportOperation(std::optional<QUuid> token)
{
    assign(exportOperation_, std::move(token), &VeltraneStore::exportOperationChanged);
}

void VeltraneStore::setSelection(const std::optional<QUuid>& selection)
{
    // Selecting the same template again must leave the draft, page and preview choice alone, so it
    // returns before the resets below.
    if (selection == selection_)
        return;
    selection_ = selection;
    emit selectionChanged();
    emit changed();
    // These values belong to the previous template. Listeners of selectionChanged run before the
    // resets, but previewNumberStyle and pageIndex compare the stored record or workbook key, so
    // an old draft or page is not applied to the new selection meanwhile.
    assign(draftNumberSettings_, std::optional<DraftNumberSettings>(), &VeltraneStore::draftNumberSettingsChanged);
    assign(sourcePreviewKey_, std::optional<WorkbookKey>(), &VeltraneStore::sourcePreviewKeyChanged);
    assign(requestedPage_, std::optional<RequestedPage>(), &VeltraneStore::requestedPageChanged);
    assign(exportedName_, std::optional<QString>(), &VeltraneStore::exportedNameChanged);
}

void VeltraneStore::setRequestedPage(const std::optional<RequestedPage>& page)
{
    assign(requestedPage_, page, &VeltraneStore::requestedPageChanged);
}

void VeltraneStore::setError(const std::optional<QString>& error)
{
    assign(error_, error, &VeltraneStore::errorChanged);
}

void VeltraneStore::appendError(const QString& text)
{
    // Keeps a message that is already shown and adds the new one on its own line, so a late cache
    // failure does not hide the error of the operation that led to it.
    setError(error_ ? *error_ + QLatin1Char('\n') + text : text);
}

void VeltraneStore::setDeletion(const std::optional<TemplateRecord>& record)
{
    assign(deletion_, record, &VeltraneStore::deletionChanged);
}

void VeltraneStore::setConfirmingClear(bool confirming)
{
    assign(confirmingClear_, confirming, &VeltraneStore::confirmingClearChanged);
}

void VeltraneStore::setRenaming(const std::optional<TemplateRecord>& record)
{
    assign(renaming_, record, &VeltraneStore::renamingChanged);
}

void VeltraneStore::setNameDraft(const QString& draft)
{
    assign(nameDraft_, draft, &VeltraneStore::nameDraftChanged);
}

void VeltraneStore::setSourcePreviewKey(const std::optional<WorkbookKey>& key)
{
    assign(sourcePreviewKey_, key, &VeltraneStore::sourcePreviewKeyChanged);
}

void VeltraneStore::setDraftNumberSettings(const std::optional<DraftNumberSettings>& draft)
{
    assign(draftNumberSettings_, draft, &VeltraneStore::draftNumberSettingsChanged);
}

bool VeltraneStore::isListed(const QUuid& id) const
{
    return std::any_of(records_.begin(), records_.end(), [&](const TemplateRecord& r) { return r.id == id; });
}

// --- Derived ---

bool VeltraneStore::isBusy() const { return loadingLibrary_ || uploading_ || receivingDrop_ || exporting_; }

std::optional<QString> VeltraneStore::workStatus() const
{
    return statusLine(exporting_, selectingExportDestination_, exportProgress_, uploading_, libraryActivity_,
                      receivingDrop_);
}

std::optional<QString> VeltraneStore::statusLine(bool exporting, bool selectingExportDestination,
                                                 const std::optional<ExportProgress>& progress, bool uploading,
                                                 const std::optional<QString>& libraryActivity, bool receivingDrop)
{
    // The order is the priority when several activities overlap. While the destination panel is
    // open an export counts as not yet running, so the checks below decide: with nothing else
    // active the result is no status at all. Before the first progress report the general export
    // text is used.
    if (exporting && !selectingExportDestination) {
        if (!progress)
            return QStringLiteral("正在导出标签 PDF…");
        return WorkbenchActivity::exportProgressText(*progress);
    }
    if (uploading)
        return QStringLiteral("正在读取 CSV 和生成预览…");
    if (libraryActivity)
        return libraryActivity;
    if (receivingDrop)
        return QStringLiteral("正在读取拖入的文件…");
    return std::nullopt;
}

// Looks at the tasks, not the busy flags. A single template's removal sets loadingLibrary_ but
// stores no task, so the store is then busy without being cancellable. The file panel's task is
// left out as well.
bool VeltraneStore::canCancelWork() const { return exportTask_ || uploadTask_ || libraryTask_ || dropTask_; }

// --- Preview rules ---

std::optional<TemplateRecord> VeltraneStore::selectedRecord() const
{
    if (!selection_)
        return std::nullopt;
    // Returns a copy, so coroutines can keep it across waits while records_ is replaced. A
    // selection that is no longer listed gives no record.
    for (const TemplateRecord& record : records_) {
        if (record.id == *selection_)
            return record;
    }
    return std::nullopt;
}

std::optional<LabelArtwork> VeltraneStore::currentArtwork() const
{
    // artworkRecord_ names the template that artwork_ or its load error belongs to. When it
    // matches the selection the answer is final, even if empty after a failure. Otherwise a load
    // for the new selection is still due, and a page from the memory cache is shown until it
    // arrives.
    if (artworkRecord_ == selection_)
        return artwork_;
    if (!selection_)
        return std::nullopt;
    if (const CachedArtwork* cached = readyArtwork_.object(*selection_))
        return cached->artwork;
    return std::nullopt;
}

std::optional<VeltraneStore::WorkbookKey> VeltraneStore::workbookKey(const LabelCSVSession& session) const
{
    const std::optional<TemplateRecord> record = selectedRecord();
    if (!record)
        return std::nullopt;
    // The key joins the template with the identity of its linked CSV. Linking another CSV gives a
    // new revision, so a page or preview choice stored under the old key stops matching; without a
    // CSV the revision stays empty.
    WorkbookKey key{record->id, std::nullopt};
    if (const LabelCSVSession::Association* association = session.association(record->id))
        key.revision = association->token->id();
    return key;
}

int VeltraneStore::pageIndex(const LabelCSVSession& session) const
{
    if (!requestedPage_)
        return 0;
    // A page number only means something within the data it was chosen for. If page 7 was
    // requested and the CSV is then replaced, the keys differ and the preview starts at index 0
    // again.
    return requestedPage_->workbook == workbookKey(session) ? requestedPage_->index : 0;
}

VeltraneStore::PreviewMode VeltraneStore::previewMode(const LabelCSVSession& session) const
{
    // Output can be previewed only with at least one code and a label region found in the artwork.
    // Even then the source page is shown if the user asked for it under exactly this workbook key;
    // a new CSV therefore switches back to output.
    const LabelCSVSession::Association* association = selection_ ? session.association(*selection_) : nullptr;
    if (!association || association->codes.isEmpty())
        return PreviewMode::source;
    const std::optional<LabelArtwork> shown = currentArtwork();
    if (!shown || !shown->detection.isFound())
        return PreviewMode::source;
    return sourcePreviewKey_ != workbookKey(session) ? PreviewMode::output : PreviewMode::source;
}

PDFPageNumbering::Style VeltraneStore::previewNumberStyle(const TemplateRecord& record,
                                                          const PDFPageNumbering::Settings&) const
{
    // A template without a stored style, or with its mode off, is previewed without numbers even
    // while a draft exists.
    if (!record.numberStyle || record.numberStyle->mode == PDFPageNumbering::Mode::off)
        return PDFPageNumbering::Style{PDFPageNumbering::Mode::off, PDFPageNumbering::Settings{}};
    // A draft replaces only the settings; the mode stays the stored one. It counts only for the
    // record it was made for.
    if (draftNumberSettings_ && draftNumberSettings_->record == record.id)
        return PDFPageNumbering::Style{record.numberStyle->mode, draftNumberSettings_->settings};
    return *record.numberStyle;
}

// --- Lifecycle ---

void VeltraneStore::cancelWork()
{
    // The braces copy the handles, so each task stays alive through its cancel() call even if a
    // field is cleared meanwhile. The busy flags are not touched here: the coroutines reset them
    // when they end, and until then new work stays blocked.
    for (const MainThreadTaskHandle& task : {exportTask_, uploadTask_, libraryTask_, dropTask_}) {
        if (task)
            task->cancel();
    }
    assign(completionMessage_, std::optional<QString>(QStringLiteral("正在取消操作…")),
           &VeltraneStore::completionMessageChanged);
}

// Gives up the session's upload, drop and export at once, without waiting for their coroutines as
// cancelWork does. Library work goes on, since templates do not belong to the session. The order
// matters: tasks are cancelled first, because setTask merely lets go of them.
void VeltraneStore::resetSessionWork()
{
    for (const MainThreadTaskHandle& task : {uploadTask_, dropTask_, exportTask_}) {
        if (task)
            task->cancel();
    }
    setTask(uploadTask_, nullptr);
    setTask(dropTask_, nullptr);
    setTask(exportTask_, nullptr);
    // Without a current operation, the abandoned export's cleanUp and its late progress reports do
    // nothing. Late uploads and drops are recognised by the session's generation instead.
    setExportOperation(std::nullopt);
    assign(exportProgress_, std::optional<ExportProgress>(), &VeltraneStore::exportProgressChanged);
    assign(uploading_, false, &VeltraneStore::uploadingChanged);
    assign(receivingDrop_, false, &VeltraneStore::receivingDropChanged);
    assign(exporting_, false, &VeltraneStore::exportingChanged);
    assign(selectingExportDestination_, false, &VeltraneStore::selectingExportDestinationChanged);
    assign(exportedName_, std::optional<QString>(), &VeltraneStore::exportedNameChanged);
    assign(completionMessage_, std::optional<QString>(), &VeltraneStore::completionMessageChanged);
    assign(draftNumberSettings_, std::optional<DraftNumberSettings>(), &VeltraneStore::draftNumberSettingsChanged);
    assign(sourcePreviewKey_, std::optional<WorkbookKey>(), &VeltraneStore::sourcePreviewKeyChanged);
    assign(requestedPage_, std::optional<RequestedPage>(), &VeltraneStore::requestedPageChanged);
}

void VeltraneStore::dismissPresentation()
{
    setDeletion(std::nullopt);
    setConfirmingClear(false);
    setRenaming(std::nullopt);
    setNameDraft(QString());
}

void VeltraneStore::close()
{
    // The library task is only asked to stop and its handle stays. runReload, runImport and
    // runClear end by resetting loadingLibrary_ and the handle themselves, and the flag keeps
    // another library operation from starting before that.
    if (libraryTask_)
        libraryTask_->cancel();
    // A stopped panel task does not run its finishing callback, so both the handle and, further
    // down, choosingFile_ have to be reset here.
    if (filePanelTask_) {
        filePanelTask_->cancel();
        setTask(filePanelTask_, nullptr);
    }
    resetSessionWork();
    setArtwork(std::nullopt);
    assign(artworkRecord_, std::optional<QUuid>(), &VeltraneStore::artworkRecordChanged);
    readyArtwork_.clear();
    dismissPresentation();
    assign(choosingFile_, false, &VeltraneStore::choosingFileChanged);
    setError(std::nullopt);
}

// Frees the pages kept for quick switching. The page on display stays, because artwork_ holds its
// own copy.
void VeltraneStore::trimArtworkCache() { readyArtwork_.clear(); }

namespace {

QCoro::Task<> runFilePanel(QPointer<VeltraneStore> store, std::function<QCoro::Task<>(std::stop_token)> action,
                           std::stop_token token, std::function<void()> finished)
{
    co_await nextTurn(store.data());
    // `action` is a parameter of this coroutine, so its captures live in this frame until the
    // inner task has ended. A temporary function object would leave the inner coroutine with
    // dangling captures.
    auto running = action(token);
    co_await std::move(running);
    // After a stop, whoever cancelled has taken over the state. Finishing here as well could clear
    // the flag of a panel opened later.
    if (store && !token.stop_requested())
        finished();
}

} // namespace

void VeltraneStore::chooseFile(std::function<QCoro::Task<>(std::stop_token)> action)
{
    assign(choosingFile_, true, &VeltraneStore::choosingFileChanged);
    auto handle = std::make_shared<MainThreadTask>();
    setTask(filePanelTask_, handle);
    // A raw pointer serves for the identity check. Capturing the handle itself would form a cycle,
    // as the task owns the coroutine that owns this callback.
    MainThreadTask* identity = handle.get();
    QPointer<VeltraneStore> self(this);
    handle->coroutine = runFilePanel(self, std::move(action), handle->stop.get_token(), [self, identity] {
        self->assign(self->choosingFile_, false, &VeltraneStore::choosingFileChanged);
        if (self->filePanelTask_.get() == identity)
            self->setTask(self->filePanelTask_, nullptr);
    });
}

// --- List and order ---

void VeltraneStore::reload()
{
    // One flag guards reload, import, removal and clearing, so two of them do not change the list
    // at the same time.
    if (loadingLibrary_)
        return;
    assign(loadingLibrary_, true, &VeltraneStore::loadingLibraryChanged);
    assign(libraryActivity_, std::optional<QString>(QStringLiteral("正在读取模板列表…")),
           &VeltraneStore::libraryActivityChanged);
    auto handle = std::make_shared<MainThreadTask>();
    setTask(libraryTask_, handle);
    handle->coroutine = runReload(handle->stop.get_token());
}

QCoro::Task<> VeltraneStore::runReload(std::stop_token token)
{
    co_await nextTurn(this);
    QPointer<VeltraneStore> alive(this);
    std::optional<TemplateLibrary::Listing> listing;
    std::exception_ptr failure;
    try {
        // The worker gets the library's address and not the store's, since the store may be
        // destroyed during the read. The library must therefore outlive the work in progress.
        TemplateLibrary* library = &library_;
        auto read = [library] {
            // Storage is prepared before reading, within the same background step, so a failure of
            // either arrives as one exception.
            library->prepareStorage();
            return library->records();
        };
        auto reading = BackgroundWorker::run(TaskPriority::userInitiated, token, read);
        listing = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    const bool cancelled = token.stop_requested();
    if (listing) {
        // From here on persistListOrder may write. A list read despite a cancel is still shown;
        // only the message and the warning are held back.
        listRead_ = true;
        setRecords(listing->records);
        assign(initialLoadComplete_, true, &VeltraneStore::initialLoadCompleteChanged);
        // An existing selection is kept; the first template is chosen only when nothing was
        // selected.
        if (!selection_ && !records_.empty())
            setSelection(records_.front().id);
        if (!cancelled) {
            assign(completionMessage_,
                   std::optional<QString>(QStringLiteral("已读取 %1 条模板").arg(records_.size())),
                   &VeltraneStore::completionMessageChanged);
            if (const std::optional<QString> warning = listing->warning())
                setError(*warning);
        }
    } else {
        // The first load also counts as complete when it fails, since this flag says that the
        // attempt ended and not that it succeeded.
        assign(initialLoadComplete_, true, &VeltraneStore::initialLoadCompleteChanged);
        if (!cancelled && !isCancellation(failure))
            setError(describe(failure));
    }
    assign(loadingLibrary_, false, &VeltraneStore::loadingLibraryChanged);
    assign(libraryActivity_, std::optional<QString>(), &VeltraneStore::libraryActivityChanged);
    setTask(libraryTask_, nullptr);
}

void VeltraneStore::persistListOrder()
{
    // Until the list has been read, records_ may lack templates that exist on disk, and saving it
    // would overwrite the stored order with an incomplete one.
    if (!listRead_)
        return;
    // Each save gets a new revision, and a failure is reported only if its revision is still the
    // latest. After two quick moves, a failed first save stays silent because the second one
    // carries the newer order.
    orderRevision_ = QUuid::createUuid();
    const QUuid revision = orderRevision_;
    QPointer<VeltraneStore> self(this);
    library_.saveOrder(records_, [self, revision](std::optional<QString> failure) {
        // On the order queue's thread: only the main thread touches the store.
        if (!failure)
            return;
        postToMain([self, revision, text = *failure] {
            if (self && self->orderRevision_ == revision)
                self->setError(QStringLiteral("无法保存模板顺序：") + text);
        });
    });
}

bool VeltraneStore::moveRecord(const QString& dragged, const QString& target)
{
    // The move is tried on a copy. If moveWorkbenchRow refuses it, records_ is unchanged, no
    // signal goes out and nothing is written to disk.
    std::vector<TemplateRecord> moved = records_;
    if (!moveWorkbenchRow(moved, dragged, target))
        return false;
    setRecords(std::move(moved));
    persistListOrder();
    return true;
}

// --- Artwork ---

QCoro::Task<> VeltraneStore::loadArtwork(std::stop_token token)
{
    const std::optional<TemplateRecord> record = selectedRecord();
    if (!record) {
        setArtwork(std::nullopt);
        assign(artworkError_, std::optional<QString>(), &VeltraneStore::artworkErrorChanged);
        assign(artworkRecord_, std::optional<QUuid>(), &VeltraneStore::artworkRecordChanged);
        co_return;
    }
    QPointer<VeltraneStore> alive(this);
    const QString pdfPath = library_.pdfPath(*record);
    std::optional<LabelArtwork> loaded;
    std::exception_ptr failure;
    try {
        // A loader in the environment takes precedence over the scan cache. The task is named
        // before the wait, like the other awaited tasks here.
        auto loading = environment_.loadArtwork ? environment_.loadArtwork(pdfPath, token)
                                                : scans_->artwork(pdfPath, token);
        loaded = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // The selection may have moved on during the load. A late result for template A must not
    // replace the page of template B, so it is dropped, errors included.
    if (!alive || token.stop_requested() || selection_ != record->id)
        co_return;

    if (!loaded) {
        const QString text = describeUnrequested(failure);
        // Removes the older cached page too, then records the failure against this template. With
        // artworkRecord_ set and no artwork, currentArtwork returns nothing instead of an outdated
        // page, and the CSV upload is blocked with the same text as reason.
        readyArtwork_.remove(record->id);
        setArtwork(std::nullopt);
        assign(artworkError_, std::optional<QString>(text), &VeltraneStore::artworkErrorChanged);
        assign(artworkRecord_, std::optional<QUuid>(record->id), &VeltraneStore::artworkRecordChanged);
        setAvailability(record->id, CSVAvailability::blocked(text));
        co_return;
    }

    // A reload that yields the image already on display skips these writes, so the view gets no
    // needless signals. A leftover error rules this out, because it has to be cleared.
    const bool alreadyShown = artworkRecord_ == record->id && artwork_
        && artwork_->templateImage.cacheKey() == loaded->templateImage.cacheKey() && !artworkError_;
    if (!alreadyShown) {
        setArtwork(loaded);
        assign(artworkError_, std::optional<QString>(), &VeltraneStore::artworkErrorChanged);
        assign(artworkRecord_, std::optional<QUuid>(record->id), &VeltraneStore::artworkRecordChanged);
    }
    // The cost is the size of the pixels in bytes. A page of 1700 by 2200 pixels at 4 bytes each
    // costs 6800 * 2200 = 14960000, so the smallest budget of 268435456 bytes holds 17 of them.
    const qsizetype cost = qsizetype(loaded->templateImage.bytesPerLine()) * loaded->templateImage.height();
    // The cache owns the new object and deletes it on eviction. It can even do so at once if the
    // page alone exceeds the budget, which does not affect the copy in artwork_.
    readyArtwork_.insert(record->id, new CachedArtwork{*loaded}, cost);
    // A page that loads but has no detected label region is still displayed; only its CSV upload
    // is blocked, with the detection's status as reason.
    const CSVAvailability availability = loaded->detection.isFound()
        ? CSVAvailability::allowed()
        : CSVAvailability::blocked(loaded->detection.status());
    const auto known = uploadAvailability_.find(record->id);
    if (known == uploadAvailability_.end() || !(known->second == availability))
        setAvailability(record->id, availability);

    // The flag is optional: both a missing value and false lead to compaction. It comes after the
    // artwork is published and runs at low priority, so the user sees the page without waiting for
    // it.
    if (record->normalized != true) {
        std::exception_ptr compactionFailure;
        try {
            TemplateLibrary* library = &library_;
            const TemplateRecord target = *record;
            auto compact = [library, target] { library->compactTemplateIfNeeded(target); };
            auto compacting = BackgroundWorker::run(TaskPriority::utility, token, compact);
            co_await std::move(compacting);
        } catch (...) {
            compactionFailure = std::current_exception();
        }
        // A failed compaction leaves the loaded artwork in place and is reported only while this
        // template is still selected.
        if (alive && compactionFailure && !token.stop_requested() && !isCancellation(compactionFailure)
            && selection_ == record->id)
            setError(QStringLiteral("模板首页整理失败。\n") + describe(compactionFailure));
    }
}

QCoro::Task<> VeltraneStore::loadModificationDate(std::stop_token token)
{
    const std::optional<TemplateRecord> record = selectedRecord();
    // Returns when nothing has to change: either the stored date belongs to exactly this record,
    // or there is neither a date nor a selection. The whole record is compared, so a renamed
    // template is read again although its id is the same.
    if (modification_ ? (record && modification_->record == *record) : !record)
        co_return;
    if (!record) {
        assign(modification_, std::optional<Modification>(), &VeltraneStore::modificationChanged);
        co_return;
    }
    QPointer<VeltraneStore> alive(this);
    TemplateLibrary* library = &library_;
    const TemplateRecord target = *record;
    auto describeDate = [library, target] { return library->templateModificationDescription(target); };
    // This read takes no stop token and runs to its end; a stop is noticed only afterwards, when
    // the text is discarded.
    auto reading = BackgroundWorker::runToCompletion(TaskPriority::utility, describeDate);
    const QString text = co_await std::move(reading);
    if (!alive || token.stop_requested())
        co_return;
    // The record is stored with the text, so the next call can tell whether the date still
    // matches.
    assign(modification_, std::optional<Modification>(Modification{target, text}), &VeltraneStore::modificationChanged);
}

// --- Import and drops ---

void VeltraneStore::importTemplates(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    importEntries(FileDrop::results(urls));
}

void VeltraneStore::importEntries(QList<FileDrop::Result> entries)
{
    // Checks only loadingLibrary_ and not isBusy(), because routeDrop calls this while
    // receivingDrop_ is still set; the broader test would refuse every drop.
    if (entries.isEmpty() || loadingLibrary_)
        return;
    assign(loadingLibrary_, true, &VeltraneStore::loadingLibraryChanged);
    assign(libraryActivity_, std::optional<QString>(QStringLiteral("正在导入 PDF 模板…")),
           &VeltraneStore::libraryActivityChanged);
    assign(completionMessage_, std::optional<QString>(), &VeltraneStore::completionMessageChanged);
    auto handle = std::make_shared<MainThreadTask>();
    setTask(libraryTask_, handle);
    handle->coroutine = runImport(std::move(entries), handle->stop.get_token());
}

QCoro::Task<> VeltraneStore::runImport(QList<FileDrop::Result> entries, std::stop_token token)
{
    co_await nextTurn(this);
    QPointer<VeltraneStore> alive(this);
    std::vector<TemplateRecord> imported;
    QStringList failures;
    std::shared_ptr<PDFImportSource::PasswordPrompt> prompt = environment_.passwordPrompt;
    // Entries are handled one after another, so at most one password prompt is open at a time. A
    // failed entry is noted and the next one is tried.
    for (const FileDrop::Result& entry : entries) {
        if (token.stop_requested())
            break;
        if (!entry.succeeded()) {
            failures.push_back(describe(entry.error()));
            continue;
        }
        const PickedFile file = *entry.value();
        const QString name = PDFDocumentSupport::lastPathComponent(file.path());
        try {
            if (QFileInfo(file.path()).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0)
                throw FileDrop::Failure::unsupported();
            auto preparing = PDFImportSource::prepare(file, *prompt, token);
            const PDFImportSource source = co_await std::move(preparing);
            // Preparing can take as long as the user needs for a password, so a stop is checked
            // again before the library is asked to store the file.
            Cancellation::check(token);
            TemplateLibrary* library = &library_;
            // The prepared source is captured by value, so it lasts until the background import
            // has finished with its path.
            auto importing = [library, source] { return library->importTemplate(source.path(), source.displayPath()); };
            auto running = BackgroundWorker::run(TaskPriority::userInitiated, token, importing);
            imported.push_back(co_await std::move(running));
        } catch (const TaskCancelled&) {
            // A cancellation ends the loop without an error text. Templates imported before it are
            // kept and listed below.
            break;
        } catch (...) {
            failures.push_back(name + QStringLiteral("：") + describe(std::current_exception()));
        }
        if (!alive)
            co_return;
    }
    // Needed in addition to the check inside the loop, since the break on cancellation leaves the
    // loop without passing that one.
    if (!alive)
        co_return;
    if (!imported.empty()) {
        // New templates go to the front in the order they were given: importing A and B into a
        // list holding C gives A, B, C, with A selected.
        std::vector<TemplateRecord> list = imported;
        list.insert(list.end(), records_.begin(), records_.end());
        setRecords(std::move(list));
        persistListOrder();
        setSelection(imported.front().id);
        if (!token.stop_requested())
            assign(completionMessage_, std::optional<QString>(QStringLiteral("已导入 %1 条模板").arg(imported.size())),
                   &VeltraneStore::completionMessageChanged);
    }
    if (!failures.isEmpty())
        setError(failures.join(QLatin1Char('\n')));
    assign(loadingLibrary_, false, &VeltraneStore::loadingLibraryChanged);
    assign(libraryActivity_, std::optional<QString>(), &VeltraneStore::libraryActivityChanged);
    setTask(libraryTask_, nullptr);
}

bool VeltraneStore::receiveFiles(const QList<FileDrop::Result>& entries, bool acceptsFileDrops, SessionSource session,
                                 const PDFPageNumbering::Settings& defaults, SessionUpdate updateSession)
{
    // The result tells the caller whether the drop was taken. Nothing has been changed when it is
    // false.
    if (!acceptsFileDrops || entries.isEmpty() || isBusy())
        return false;
    // The target template and the session are fixed at the moment of the drop. A selection change
    // before the next turn does not send the CSV to another template.
    const std::optional<TemplateRecord> snapshot = selectedRecord();
    const QUuid generation = session().generation();
    assign(receivingDrop_, true, &VeltraneStore::receivingDropChanged);
    assign(completionMessage_, std::optional<QString>(), &VeltraneStore::completionMessageChanged);
    auto handle = std::make_shared<MainThreadTask>();
    setTask(dropTask_, handle);
    handle->coroutine = runDrop(entries, snapshot, generation, std::move(session), defaults, std::move(updateSession),
                                handle->stop.get_token());
    return true;
}

QCoro::Task<> VeltraneStore::runDrop(QList<FileDrop::Result> entries, std::optional<TemplateRecord> snapshot,
                                     QUuid generation, SessionSource session, PDFPageNumbering::Settings defaults,
                                     SessionUpdate updateSession, std::stop_token token)
{
    co_await nextTurn(this);
    QPointer<VeltraneStore> alive(this);
    if (!token.stop_requested() && session().generation() == generation)
        routeDrop(entries, snapshot, session, defaults, updateSession);
    // In another session these fields may already belong to a newer drop, and resetSessionWork has
    // cleared the old one's, so they are left alone.
    if (alive && session().generation() == generation) {
        assign(receivingDrop_, false, &VeltraneStore::receivingDropChanged);
        setTask(dropTask_, nullptr);
    }
}

void VeltraneStore::routeDrop(const QList<FileDrop::Result>& entries, const std::optional<TemplateRecord>& snapshot,
                              const SessionSource& session, const PDFPageNumbering::Settings& defaults,
                              const SessionUpdate& updateSession)
{
    // Only a single readable file with the suffix csv, in any letter case, is linked. Everything
    // else goes to the import, which also does the reporting: two CSV files dropped together each
    // end as an unsupported entry in the error text.
    const bool csvDrop = entries.size() == 1 && entries.front().succeeded()
        && QFileInfo(entries.front().value()->path()).suffix().toLower() == QLatin1String("csv");
    if (csvDrop) {
        // The snapshot may have been removed from the list since the drop, so it is looked up
        // again.
        if (!snapshot || !isListed(snapshot->id))
            setError(QStringLiteral("请先选择模板，再拖入一份 CSV。"));
        else
            associateCSV(entries.front().value()->path(), entries.front().value(), *snapshot, session, defaults,
                         updateSession);
    } else {
        importEntries(entries);
    }
}

// --- CSV ---

bool VeltraneStore::canAssociateCSV(const TemplateRecord& record)
{
    // Besides answering, this sets the error text when the template is blocked. A template without
    // an entry has not been examined yet and passes; runUpload then scans it before linking.
    if (!isListed(record.id))
        return false;
    const auto entry = uploadAvailability_.find(record.id);
    if (entry != uploadAvailability_.end() && entry->second.kind == CSVAvailability::Kind::blocked) {
        setError(QStringLiteral("无法为“%1”上传 CSV。").arg(record.name) + entry->second.reason);
        return false;
    }
    return true;
}

void VeltraneStore::associateCSV(const QString& csvPath, const std::optional<PickedFile>& picked,
                                 const TemplateRecord& record, SessionSource session,
                                 const PDFPageNumbering::Settings&, SessionUpdate updateSession)
{
    // Tests the two flags and not isBusy(), since a dropped CSV arrives here while receivingDrop_
    // is still true.
    if (uploading_ || exporting_ || !isListed(record.id))
        return;
    const LabelCSVSession current = session();
    // Taken before the old link is removed and compared again in runUpload, so the generation has
    // to stay the same when an association is merely set or cleared.
    const QUuid generation = current.generation();
    const bool replacement = current.association(record.id) != nullptr;
    // The old link goes first, even if the new file then proves unusable. A failed replacement
    // leaves the template without a CSV, and runUpload says so in its error text.
    if (replacement) {
        updateSession(record.id, std::nullopt);
        assign(exportedName_, std::optional<QString>(), &VeltraneStore::exportedNameChanged);
    }
    if (!canAssociateCSV(record))
        return;
    assign(uploading_, true, &VeltraneStore::uploadingChanged);
    assign(completionMessage_, std::optional<QString>(), &VeltraneStore::completionMessageChanged);
    auto handle = std::make_shared<MainThreadTask>();
    setTask(uploadTask_, handle);
    handle->coroutine = runUpload(generation, csvPath, picked, record, std::move(session), std::move(updateSession),
                                  replacement, handle->stop.get_token());
}

QCoro::Task<> VeltraneStore::runUpload(QUuid generation, QString csvPath, std::optional<PickedFile> picked,
                                       TemplateRecord record, SessionSource session, SessionUpdate updateSession,
                                       bool replacement, std::stop_token token)
{
    co_await nextTurn(this);
    QPointer<VeltraneStore> alive(this);
    std::optional<LabelCSVSession::Association> association;
    std::optional<CSVAvailability> availability;
    std::exception_ptr failure;
    try {
        // A picked file is passed on as it is; the bare path is used only when there is none. The
        // CSV is read before the template is scanned, so an unreadable file is reported without
        // waiting for the scan.
        const PickedFile file = picked ? *picked : PickedFile(csvPath);
        auto read = [file] { return LabelCSVSession::Association::read(file, false); };
        auto reading = BackgroundWorker::run(TaskPriority::userInitiated, token, read);
        association = co_await std::move(reading);
        Cancellation::check(token);
        auto checking = scans_->availability(library_.pdfPath(record), token);
        availability = co_await std::move(checking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    const auto sameSession = [&] { return session().generation() == generation; };
    if (failure) {
        // A stop the user asked for, or one caused by a session change, stays silent. A
        // cancellation that arises without either is worded as a changed template file.
        if (!token.stop_requested() && sameSession()) {
            const QString text = describeUnrequested(failure);
            setError(replacement ? QStringLiteral("更换 CSV 失败，已解除旧关联，请重新上传。\n") + text : text);
        }
    } else if (!token.stop_requested() && sameSession() && isListed(record.id)) {
        // The fresh scan result must be stored before canAssociateCSV runs, because that method
        // reads it and reports the reason for a block.
        setAvailability(record.id, *availability);
        // Storing the result emits signals, and a listener may cancel the upload or switch the
        // session, so both are checked once more.
        if (canAssociateCSV(record) && !token.stop_requested() && sameSession()) {
            // The count is taken first, because the next line moves the association away.
            const int count = int(association->codes.size());
            updateSession(record.id, std::move(association));
            // Brings the template that received the data into view and drops the request for the
            // source page, so the preview can show the output.
            setSelection(record.id);
            setSourcePreviewKey(std::nullopt);
            assign(exportedName_, std::optional<QString>(), &VeltraneStore::exportedNameChanged);
            assign(completionMessage_, std::optional<QString>(QStringLiteral("已读取 %1 条标签数据").arg(count)),
                   &VeltraneStore::completionMessageChanged);
        }
    }
    if (sameSession()) {
        assign(uploading_, false, &VeltraneStore::uploadingChanged);
        setTask(uploadTask_, nullptr);
    }
}

// --- Export ---

void VeltraneStore::exportLabels(SessionSource session, const PDFPageNumbering::Settings& defaults)
{
    // The association pointer refers into this local copy of the session, which therefore has to
    // live to the end of the method. runExport receives its own copy by value.
    const LabelCSVSession current = session();
    const std::optional<TemplateRecord> record = selectedRecord();
    if (!record)
        return;
    const LabelCSVSession::Association* association = current.association(*selection_);
    if (!association || association->codes.isEmpty() || isBusy())
        return;
    // Exports use the stored rule and not an unsaved draft. Without a rule the pages get no
    // numbers, whatever the window's settings are.
    const PDFPageNumbering::Style style = record->numberStyle
        ? *record->numberStyle
        : PDFPageNumbering::Style{PDFPageNumbering::Mode::off, defaults};
    // Fixes the artwork now, so the export uses the region of the page that was on display even if
    // the selection changes while the panel is open.
    const std::optional<LabelArtwork> shown = currentArtwork();

    // The id marks the flags, progress and task as this export's. After a reset or a newer export
    // the stored id differs, and late steps of this run leave the state alone.
    const QUuid operation = QUuid::createUuid();
    setExportOperation(operation);
    assign(exportProgress_, std::optional<ExportProgress>(), &VeltraneStore::exportProgressChanged);
    assign(exporting_, true, &VeltraneStore::exportingChanged);
    // Set together with exporting_, so other work is blocked during the destination panel although
    // no export status is shown yet.
    assign(selectingExportDestination_, true, &VeltraneStore::selectingExportDestinationChanged);
    assign(completionMessage_, std::optional<QString>(), &VeltraneStore::completionMessageChanged);
    auto handle = std::make_shared<MainThreadTask>();
    setTask(exportTask_, handle);
    handle->coroutine = runExport(operation, *record, *association, current.generation(), std::move(session), style,
                                  shown, handle->stop.get_token());
}

QCoro::Task<> VeltraneStore::runExport(QUuid operation, TemplateRecord record, LabelCSVSession::Association association,
                                       QUuid generation, SessionSource session, PDFPageNumbering::Style style,
                                       std::optional<LabelArtwork> artwork, std::stop_token token)
{
    co_await nextTurn(this);
    QPointer<VeltraneStore> alive(this);
    // Captures the bare `this`, so it may be called only after `alive` has been checked. It clears
    // the operation first, which makes progress reports still in the queue ineffective.
    const auto cleanUp = [this, operation] {
        if (exportOperation_ != operation)
            return;
        setExportOperation(std::nullopt);
        assign(exportProgress_, std::optional<ExportProgress>(), &VeltraneStore::exportProgressChanged);
        assign(selectingExportDestination_, false, &VeltraneStore::selectingExportDestinationChanged);
        assign(exporting_, false, &VeltraneStore::exportingChanged);
        setTask(exportTask_, nullptr);
    };

    const QString suggested = record.exportFilename(environment_.clock(), environment_.timeZone());
    auto choosing = environment_.chooseDestination(suggested, association.sourceDirectory, token);
    const std::optional<QString> chosen = co_await std::move(choosing);
    if (!alive)
        co_return;
    // Closing the panel without a choice, a session change and a stop all end here, before
    // anything is written.
    if (!chosen || session().generation() != generation || token.stop_requested()) {
        cleanUp();
        co_return;
    }
    assign(selectingExportDestination_, false, &VeltraneStore::selectingExportDestinationChanged);
    const QString templatePath = library_.pdfPath(record);
    // A name typed into a folder that does not exist is no library problem: say which folder is missing.
    if (const QString folder = QFileInfo(*chosen).absolutePath(); !QFileInfo(folder).isDir()) {
        setError(QStringLiteral("找不到文件夹“%1”，请选择已有的文件夹作为导出位置。").arg(QDir::toNativeSeparators(folder)));
        cleanUp();
        co_return;
    }
    try {
        // Throws when the destination is not acceptable, given the library's folder and the
        // template itself as locations to check against. This happens before the earlier exported
        // name is cleared, so a refused choice keeps it.
        LabelExport::validateDestination(*chosen, library_.root(), {templatePath});
    } catch (...) {
        setError(describe(std::current_exception()));
        cleanUp();
        co_return;
    }
    assign(exportedName_, std::optional<QString>(), &VeltraneStore::exportedNameChanged);

    std::optional<LabelArtwork::Region> region;
    std::optional<LabelArtwork::FileRevision> revision;
    // Region and revision come from the same artwork, so they describe the same state of the
    // template. Without artwork both stay empty.
    if (artwork) {
        region = artwork->detection.region();
        revision = artwork->cacheRevision;
    }
    QPointer<VeltraneStore> self(this);
    // Called on the export's thread. It only copies the pointer and the numbers and posts them;
    // the store is looked at on the main thread, where it could also have been destroyed.
    LabelExport::OnProgress onProgress = [self, operation](int done, int total) {
        postToMain([self, operation, done, total] {
            if (self)
                self->applyExportProgress(operation, done, total);
        });
    };
    // The background work gets copies of everything it uses, so it depends on neither the store
    // nor the session while it writes.
    const QStringList codes = association.codes;
    const QString destination = *chosen;
    const auto exportPages = environment_.exportPages;
    auto write = [exportPages, templatePath, codes, destination, style, region, revision, onProgress] {
        exportPages(templatePath, codes, destination, style, region, revision, onProgress);
    };
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        auto writing = BackgroundWorker::run(TaskPriority::userInitiated, token, write);
        co_await std::move(writing);
    } catch (const TaskCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // The outcome is reported only to the session that started the export. cleanUp follows in
    // either case and decides by the operation id.
    if (session().generation() == generation) {
        if (cancelled) {
            assign(completionMessage_, std::optional<QString>(QStringLiteral("已取消导出")),
                   &VeltraneStore::completionMessageChanged);
        } else if (failure) {
            setError(describe(failure));
        } else {
            const QString name = PDFDocumentSupport::lastPathComponent(destination);
            assign(exportedName_, std::optional<QString>(name), &VeltraneStore::exportedNameChanged);
            assign(completionMessage_, std::optional<QString>(QStringLiteral("已导出 ") + name),
                   &VeltraneStore::completionMessageChanged);
        }
    }
    cleanUp();
}

void VeltraneStore::applyExportProgress(const QUuid& operation, int completed, int total)
{
    if (exportOperation_ != operation)
        return;
    // Progress only moves forward: after 5 of 20, a late report of 3 or a repeated 5 is dropped. A
    // first report of 0 is ignored too, so the general export text stays until a page is done.
    if (exportProgress_ ? completed <= exportProgress_->completed : completed <= 0)
        return;
    assign(exportProgress_, std::optional<ExportProgress>(ExportProgress{completed, total}),
           &VeltraneStore::exportProgressChanged);
}

// --- Record edits ---

void VeltraneStore::rename(const TemplateRecord& record)
{
    // The name is copied before the rename prompt is closed, because listeners of that change may
    // already reset the draft.
    const QString name = nameDraft_;
    setRenaming(std::nullopt);
    if (!isListed(record.id))
        return;
    TemplateLibrary* library = &library_;
    // The write has no stop token: once confirmed, it is not cancelled with other work. An earlier
    // exported name stays valid, since a new template name does not alter the exported file.
    enqueueRecordWrite(record.id, false, [library, record, name]() -> QCoro::Task<TemplateRecord> {
        auto op = [library, record, name] { return library->rename(record, name); };
        auto running = BackgroundWorker::run(TaskPriority::userInitiated, std::stop_token(), op);
        co_return co_await std::move(running);
    });
}

void VeltraneStore::savePageRule(const QUuid& templateID, const PDFPageNumbering::Settings& defaults,
                                 std::function<void(PDFPageNumbering::Style&)> apply)
{
    const auto found = std::find_if(records_.begin(), records_.end(),
                                    [&](const TemplateRecord& r) { return r.id == templateID; });
    if (found == records_.end())
        return;
    TemplateLibrary* library = &library_;
    // Copied because `found` points into records_, which may be replaced before the queued write
    // runs.
    const TemplateRecord record = *found;
    // `apply` is handed to the background thread, so it must not touch the store. The page rule
    // affects the exported pages, which is why this write clears the exported name.
    enqueueRecordWrite(templateID, true, [library, record, defaults, apply]() -> QCoro::Task<TemplateRecord> {
        auto op = [library, record, defaults, apply] { return library->updatePageRule(record, defaults, apply); };
        auto running = BackgroundWorker::run(TaskPriority::userInitiated, std::stop_token(), op);
        co_return co_await std::move(running);
    });
}

void VeltraneStore::clearExportedName()
{
    assign(exportedName_, std::optional<QString>(), &VeltraneStore::exportedNameChanged);
}

void VeltraneStore::updatePageNumberingMode(PDFPageNumbering::Mode mode, const QUuid& templateID,
                                            const PDFPageNumbering::Settings& defaults)
{
    // Selects the template and leaves the source preview, so that the new mode can be seen once
    // the write has been stored.
    setSelection(templateID);
    setSourcePreviewKey(std::nullopt);
    savePageRule(templateID, defaults, [mode](PDFPageNumbering::Style& style) { style.mode = mode; });
}

void VeltraneStore::enqueueRecordWrite(const QUuid& templateID, bool invalidateExport, Write write)
{
    // Writes to one template form a chain: each waits for the one registered before it. Writes to
    // different templates run independently of each other.
    MainThreadTaskHandle previous;
    if (const auto entry = recordWrites_.find(templateID); entry != recordWrites_.end())
        previous = entry->second.task;
    const QUuid writeID = QUuid::createUuid();
    auto handle = std::make_shared<MainThreadTask>();
    // The coroutine waits one turn before doing anything, so the entry on the next line is in
    // place before its end looks for it.
    handle->coroutine = runRecordWrite(templateID, writeID, previous, invalidateExport, std::move(write));
    recordWrites_[templateID] = RecordWrite{writeID, handle};
}

QCoro::Task<> VeltraneStore::runRecordWrite(QUuid templateID, QUuid writeID, MainThreadTaskHandle previous,
                                            bool invalidateExport, Write write)
{
    co_await nextTurn(this);
    QPointer<VeltraneStore> alive(this);
    // An earlier failure does not break the chain, because each write catches its own exceptions.
    // The handle is released right afterwards, so finished tasks do not pile up behind a long
    // series of edits.
    if (previous)
        co_await previous->coroutine;
    previous.reset();
    if (!alive)
        co_return;
    // The template may have been removed while this write was waiting; the library is then not
    // asked to change it.
    if (isListed(templateID)) {
        std::optional<TemplateRecord> stored;
        std::exception_ptr failure;
        try {
            // `write` is a coroutine lambda whose captures live in the function object. It is a
            // parameter of this coroutine and so stays alive until the inner task ends.
            auto writing = write();
            stored = co_await std::move(writing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive)
            co_return;
        if (failure) {
            setError(describe(failure));
        } else {
            // Searched again after the wait, because the list may have been reordered or shortened
            // meanwhile. Only the one entry is replaced, so a new order is kept.
            const auto found = std::find_if(records_.begin(), records_.end(),
                                            [&](const TemplateRecord& r) { return r.id == templateID; });
            if (found != records_.end()) {
                std::vector<TemplateRecord> list = records_;
                list[size_t(found - records_.begin())] = *stored;
                setRecords(std::move(list));
                if (invalidateExport)
                    assign(exportedName_, std::optional<QString>(), &VeltraneStore::exportedNameChanged);
            }
        }
    }
    // A newer write may have taken over the entry. Erasing it then would let a third write start
    // without waiting for the second.
    if (const auto entry = recordWrites_.find(templateID); entry != recordWrites_.end() && entry->second.id == writeID)
        recordWrites_.erase(entry);
}

// --- Removal ---

void VeltraneStore::remove(const TemplateRecord& record, ClearAssociation clearAssociation)
{
    if (isBusy())
        return;
    // The flag is set before the coroutine starts, so a second removal or import in the same turn
    // is already refused.
    assign(loadingLibrary_, true, &VeltraneStore::loadingLibraryChanged);
    assign(libraryActivity_, std::optional<QString>(QStringLiteral("正在删除模板…")),
           &VeltraneStore::libraryActivityChanged);
    assign(completionMessage_, std::optional<QString>(), &VeltraneStore::completionMessageChanged);
    // Not kept: neither the cancel action nor a window close stops a confirmed removal. The
    // coroutine outlives its dropped task object and ends on its own.
    QCoro::Task<> removal = runRemoval(record, std::move(clearAssociation));
}

QCoro::Task<> VeltraneStore::runRemoval(TemplateRecord record, ClearAssociation clearAssociation)
{
    co_await nextTurn(this);
    QPointer<VeltraneStore> alive(this);
    std::exception_ptr failure;
    try {
        TemplateLibrary* library = &library_;
        auto op = [library, record] { library->remove(record); };
        auto removing = BackgroundWorker::run(TaskPriority::userInitiated, std::stop_token(), op);
        co_await std::move(removing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // The list, link and caches change only after the library has removed the template. On failure
    // it stays listed and keeps its CSV.
    if (failure) {
        setError(describe(failure));
    } else {
        readyArtwork_.remove(record.id);
        clearAssociation(record.id);
        std::vector<TemplateRecord> list;
        // Filters the current list and not an earlier copy, so a row moved during the deletion
        // keeps its new place.
        std::copy_if(records_.begin(), records_.end(), std::back_inserter(list),
                     [&](const TemplateRecord& r) { return r.id != record.id; });
        setRecords(std::move(list));
        persistListOrder();
        setAvailability(record.id, std::nullopt);
        // If the removed template was selected, the first remaining one takes over, or none when
        // the list is empty.
        if (selection_ == record.id)
            setSelection(records_.empty() ? std::nullopt : std::optional<QUuid>(records_.front().id));
        // Has to come after setRecords: removeCachedTemplates clears the displayed page only if
        // its template is no longer listed.
        removeCachedTemplates({library_.pdfPath(record)});
        assign(completionMessage_, std::optional<QString>(QStringLiteral("已删除 ") + record.name),
               &VeltraneStore::completionMessageChanged);
    }
    assign(loadingLibrary_, false, &VeltraneStore::loadingLibraryChanged);
    assign(libraryActivity_, std::optional<QString>(), &VeltraneStore::libraryActivityChanged);
}

void VeltraneStore::clearTemplates(ClearAssociation clearAssociation)
{
    if (isBusy())
        return;
    std::vector<TemplateRecord> snapshot = records_;
    assign(loadingLibrary_, true, &VeltraneStore::loadingLibraryChanged);
    assign(libraryActivity_, std::optional<QString>(QStringLiteral("正在清空模板列表…")),
           &VeltraneStore::libraryActivityChanged);
    assign(completionMessage_, std::optional<QString>(), &VeltraneStore::completionMessageChanged);
    auto handle = std::make_shared<MainThreadTask>();
    setTask(libraryTask_, handle);
    handle->coroutine = runClear(std::move(snapshot), std::move(clearAssociation), handle->stop.get_token());
}

QCoro::Task<> VeltraneStore::runClear(std::vector<TemplateRecord> snapshot, ClearAssociation clearAssociation,
                                      std::stop_token token)
{
    co_await nextTurn(this);
    QPointer<VeltraneStore> alive(this);
    QStringList failures;
    QStringList deletedFiles;
    std::vector<QUuid> deleted;
    for (const TemplateRecord& record : snapshot) {
        // Clearing can be stopped between two templates. Those not reached remain, and the list is
        // still rebuilt below to match what was deleted.
        if (token.stop_requested())
            break;
        std::exception_ptr failure;
        try {
            TemplateLibrary* library = &library_;
            // The deletion under way finishes even when clearing is cancelled meanwhile.
            auto op = [library, record] { library->remove(record); };
            auto removing = BackgroundWorker::run(TaskPriority::userInitiated, std::stop_token(), op);
            co_await std::move(removing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive)
            co_return;
        if (failure) {
            failures.push_back(record.name + QStringLiteral("：") + describe(failure));
            continue;
        }
        // Links and availability are dropped template by template, as soon as the deletion
        // succeeded, so a later failure or stop leaves no link to a deleted template.
        deletedFiles.push_back(library_.pdfPath(record));
        deleted.push_back(record.id);
        clearAssociation(record.id);
        setAvailability(record.id, std::nullopt);
    }
    std::vector<TemplateRecord> remaining;
    // Failed and unreached templates stay in their snapshot order. With A, B, C, where A is
    // deleted, B fails and a stop comes before C, the list becomes B, C.
    std::copy_if(snapshot.begin(), snapshot.end(), std::back_inserter(remaining), [&](const TemplateRecord& r) {
        return std::find(deleted.begin(), deleted.end(), r.id) == deleted.end();
    });
    setRecords(std::move(remaining));
    persistListOrder();
    if (!selection_ || !isListed(*selection_))
        setSelection(records_.empty() ? std::nullopt : std::optional<QUuid>(records_.front().id));
    if (!token.stop_requested() && !deleted.empty())
        assign(completionMessage_, std::optional<QString>(QStringLiteral("已删除 %1 条模板").arg(deleted.size())),
               &VeltraneStore::completionMessageChanged);
    removeCachedTemplates(deletedFiles);
    readyArtwork_.clear();
    // Replaces the error text now. Failures to delete cache files come at least one turn later and
    // are appended, so both remain readable.
    if (!failures.isEmpty())
        setError(failures.join(QLatin1Char('\n')));
    assign(loadingLibrary_, false, &VeltraneStore::loadingLibraryChanged);
    assign(libraryActivity_, std::optional<QString>(), &VeltraneStore::libraryActivityChanged);
    setTask(libraryTask_, nullptr);
}

void VeltraneStore::removeCachedTemplates(QStringList pdfPaths)
{
    if (pdfPaths.isEmpty())
        return;
    // The page of a removed template is taken off the display together with its error. If the
    // shown template is still listed, it stays untouched.
    if (artworkRecord_ && !isListed(*artworkRecord_)) {
        setArtwork(std::nullopt);
        assign(artworkError_, std::optional<QString>(), &VeltraneStore::artworkErrorChanged);
        assign(artworkRecord_, std::optional<QUuid>(), &VeltraneStore::artworkRecordChanged);
    }
    // The task is not kept, so cancelling other work does not stop the cache cleanup; the
    // coroutine ends on its own.
    QCoro::Task<> removal = runCacheRemoval(std::move(pdfPaths));
}

QCoro::Task<> VeltraneStore::runCacheRemoval(QStringList pdfPaths)
{
    co_await nextTurn(this);
    QPointer<VeltraneStore> alive(this);
    auto removing = scans_->remove(pdfPaths);
    // Files that could not be deleted come back as texts and not as an exception. The templates
    // are gone from the list by then, so this only adds to the error text and undoes nothing.
    const QStringList failures = co_await std::move(removing);
    if (!alive)
        co_return;
    if (!failures.isEmpty())
        appendError(QStringLiteral("部分预览缓存未能删除。\n") + failures.join(QLatin1Char('\n')));
}
