/*
 * Builds the page of the split tab (header, file list, preview pane and rule pane) and keeps it in
 * step with the store. User input goes to the store as method calls; the store answers with
 * changed(), which arms a zero-delay timer, and its timeout redraws all parts from the store's
 * current state in one pass. Such a pass first reacts to state transitions, which may write to the
 * store again, and then updates widgets, published commands, dialogs and the inspector. Callbacks
 * handed to other objects mostly hold guarded pointers, because the view or the store can be gone
 * when they run.
 */
#include "split/tab/PDFSplitView.h"

#include "pdfservices/ui/WorkbenchAlert.h"
#include "pdfservices/ui/WorkbenchModal.h"
#include "platform/fs/UuidText.h"
#include "split/engine/PDFSplitPresetCoding.h"
#include "ui/PDFMergeNumberSettings.h"
#include "preview/PDFThumbnailRenderer.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "split/preview/PDFSplitPageInspector.h"
#include "split/tab/PDFSplitCenterPane.h"
#include "split/tab/PDFSplitRulePane.h"
#include "ui/ClearFileListButton.h"
#include "ui/PDFFileSidebar.h"
#include "ui/PDFNumberSettingsButton.h"
#include "ui/PDFNumberingPicker.h"
#include "ui/WorkbenchDefaults.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchHeader.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchLayout.h"
#include "ui/WorkbenchProgress.h"
#include "ui/WorkbenchThreePane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Identifies the applied plan of the selected file, or gives nothing when no snapshot exists.
// react() compares this value between refreshes to notice a new, replaced or dropped plan.
std::optional<QUuid> planID(const PDFSplitStore& store)
{
    if (const auto snapshot = store.snapshot())
        return snapshot->plan.id;
    return std::nullopt;
}

} // namespace

PDFSplitView::PDFSplitView(PDFSplitStore& store, WorkbenchBinding<PDFPageNumbering::Settings> numberSettings,
                           PDFThumbnailRenderer& renderer, WorkbenchDefaults& defaults, WorkbenchPageContext context,
                           QWidget* parent)
    : QWidget(parent), store_(&store), numberSettings_(std::move(numberSettings)), renderer_(renderer),
      defaults_(defaults), context_(std::move(context)), presets_(defaults)
{
    setObjectName(QStringLiteral("page-split"));
    // With a single shot and interval 0, a burst of store signals within one event loop turn ends
    // in one refresh in a later turn, after the code that made the changes has returned.
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(0);
    connect(&refreshTimer_, &QTimer::timeout, this, &PDFSplitView::refresh);

    buildHeader();
    QWidget* files = buildFileList();
    // The panes keep these callbacks, so they test a guarded pointer instead of capturing this.
    // With the view gone, the settings callback answers default settings and the drop callback
    // answers false.
    QPointer<PDFSplitView> self(this);
    center_ = new PDFSplitCenterPane(
        store, renderer_, [self] { return self ? self->numberSettings_.get() : PDFPageNumbering::Settings(); },
        [self] { return self && self->acceptsFileDrops(); });
    rulePane_ = new PDFSplitRulePane(store, [self](const QList<PDFSplit::Preset>& list) {
        if (self)
            self->savePresets(list);
    });
    panes_ = new WorkbenchThreePane(files, center_, rulePane_, &defaults_);
    WorkbenchLayout::page(this, header_, panes_);

    connect(store_, &PDFSplitStore::changed, this, &PDFSplitView::scheduleRefresh);
    // Presets written to the defaults from elsewhere also arrive here. The key filter keeps
    // unrelated settings from triggering a reload.
    connect(&defaults_, &WorkbenchDefaults::changed, this, [this](const QString& key) {
        if (key == QString::fromLatin1(PDFSplit::presetsKey))
            readPresets();
    });
    // Presets are loaded before the first refresh so that the first drawing already has them.
    // Loading notifies and arms the timer, but the direct refresh() below stops it again before
    // doing its work.
    readPresets();
    if (context_.installFileDrop)
        context_.installFileDrop(this, dropOptions());
    refresh();
}

PDFSplitView::~PDFSplitView()
{
    refreshTimer_.stop();
    if (store_) {
        // This must come before the writes below: setDetail() and setDeletingPreset() notify even
        // when the value is equal, and changed() would otherwise re-arm the refresh timer of a
        // view that is being destroyed.
        disconnect(store_, nullptr, this, nullptr);
        // Leaving the tab closes the inspector and the preset dialog for good.
        store_->setDetail(std::nullopt);
        store_->setDeletingPreset(std::nullopt);
    }
    WorkbenchModal::closeForGood(this, {errorAlert_.data(), presetDialog_.data(), inspector_.data()});
}

void PDFSplitView::scheduleRefresh()
{
    if (!refreshTimer_.isActive())
        refreshTimer_.start();
}

// --- Derived values ---

bool PDFSplitView::acceptsFileDrops() const { return context_.isWindowOpen ? context_.isWindowOpen() : true; }

bool PDFSplitView::isBusy() const { return store_ && store_->isBusy(); }

// The text for the header's status area, with a flag that tells whether a cancel button belongs
// beside it. Cancelling is tested first because the operation can still have its activity message
// while it winds down, and a second cancel should not be offered then.
std::optional<std::pair<QString, bool>> PDFSplitView::progressLine() const
{
    if (store_->isCancelling())
        return std::pair(QStringLiteral("正在取消…"), false);
    if (const auto message = store_->activityMessage())
        return std::pair(*message, true);
    return std::nullopt;
}

// Collects the commands available in the current state. A member left unset means the command is
// unavailable now, so the set has to be rebuilt after each state change; refresh() does this and
// publishes the result.
WorkbenchActions PDFSplitView::actions()
{
    WorkbenchActions actions;
    QPointer<PDFSplitView> self(this);
    QPointer<PDFSplitStore> store = store_;
    const auto selection = WorkbenchBinding<std::optional<QUuid>>::guarded(store_.data(), &PDFSplitStore::selection,
                                                                           &PDFSplitStore::setSelection);
    actions.moveFile = fileNavigation(store_->inputs(), selection, isBusy());
    if (!isBusy())
        actions.importFiles = WorkbenchPage::command(this, &PDFSplitView::chooseFiles);
    if (store_->canExport())
        actions.exportFiles = [self] {
            if (self && self->store_)
                self->store_->exportGroups(self->numberSettings_.get());
        };
    // In the groups preview with a plan, both steps are always offered and navigatePreview()
    // decides where they lead. In the original preview the page bounds decide: with 5 pages, index
    // 4 gives 4 + 1 < 5, which is false, so there is no next page. Without a selection the count
    // is 0 and the next step is not offered either.
    const bool grouped = store_->mode() == PDFSplitStore::PreviewMode::groups && store_->snapshot();
    const int count = store_->selected() ? store_->selected()->pageCount : 0;
    if (grouped || store_->pageIndex() > 0)
        actions.previousPage = [store] {
            if (store)
                store->navigatePreview(-1);
        };
    if (grouped || store_->pageIndex() + 1 < count)
        actions.nextPage = [store] {
            if (store)
                store->navigatePreview(1);
        };
    if (store_->selection() && !isBusy())
        actions.deleteSelection = WorkbenchPage::command(this, &PDFSplitView::removeSelection);
    return actions;
}

// A view that no longer exists reports itself as busy and takes no files. The result of the second
// callback is true when the store really started an import, not merely when files were dropped.
WorkbenchFileDropOptions PDFSplitView::dropOptions()
{
    QPointer<PDFSplitView> self(this);
    return WorkbenchFileDropOptions::pdfFiles(
        [self] { return !self || self->isBusy(); },
        [self](const QList<FileDrop::Result>& results) {
            return self && self->store_ && self->store_->receiveNativeFiles(results, self->acceptsFileDrops());
        });
}

// --- Operations ---

void PDFSplitView::chooseFiles()
{
    if (!store_ || isBusy())
        return;
    auto panel = std::make_shared<PDFSplitStore::FilePanel>();
    panel->title = QStringLiteral("添加 PDF");
    panel->allowsMultipleSelection = true;
    panel->mimeTypes = {QStringLiteral("application/pdf")};
    QPointer<PDFSplitStore> store = store_;
    // Runs on confirmation, when the store no longer counts the panel as open, so the import
    // started by add() does not meet a tab that is busy because of its own panel. The paths are
    // local files and need fromLocalFile(), which also handles characters such as # or % in names.
    store_->chooseFile(panel, [store](const PDFSplitStore::FilePanel& chosen) {
        if (!store)
            return;
        QList<QUrl> urls;
        for (const QString& path : chosen.chosen)
            urls << QUrl::fromLocalFile(path);
        store->add(urls);
    });
}

void PDFSplitView::removeSelection()
{
    if (!store_ || isBusy() || !store_->selection())
        return;
    store_->removeFile(*store_->selection());
}

void PDFSplitView::savePresets(const QList<PDFSplit::Preset>& presets)
{
    if (!store_)
        return;
    // The stored list is written first and the cached list follows on success. After a failure the
    // cache keeps its previous content, so the rule pane does not show presets that were not
    // saved.
    if (const auto failure = presets_.write(presets)) {
        store_->setError(*failure);
        return;
    }
    store_->setCachedPresets(presets);
}

void PDFSplitView::readPresets()
{
    if (store_)
        store_->setCachedPresets(presets_.read());
}

// --- Keys ---

void PDFSplitView::keyPressEvent(QKeyEvent* event)
{
    // Keys the focused widget left alone. A rule field's Return is its submission; other fields keep
    // theirs. Escape reaches here only when no menu, popup or sheet took it.
    const bool modified = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    // Shift and the keypad flag do not count as modifiers, so the keypad's Enter and Shift+Return
    // submit like Return, while Ctrl+Return goes on to the base class. An open popup keeps its own
    // keys.
    if (!modified && !QApplication::activePopupWidget()) {
        QWidget* focus = QApplication::focusWidget();
        const bool otherField = qobject_cast<QLineEdit*>(focus) && !rulePane_->isRuleField(focus);
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !otherField) {
            rulePane_->submit();
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            rulePane_->cancel();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// --- Building ---

void PDFSplitView::buildHeader()
{
    QHBoxLayout* row = nullptr;
    QWidget* actions = WorkbenchLayout::headerActions(row);
    addButton_ = new WorkbenchHeaderButton(QStringLiteral("添加 PDF"), QStringLiteral("plus"), true);
    row->addWidget(addButton_);
    exportButton_ = new WorkbenchHeaderButton(QStringLiteral("导出 PDF"), QStringLiteral("square.and.arrow.down"), true,
                                              QStringLiteral("在分组预览中导出已归组的页面"));
    row->addWidget(exportButton_);
    clearButton_ = new ClearFileListButton();
    row->addWidget(clearButton_);
    connect(addButton_, &QAbstractButton::clicked, this, [this] { chooseFiles(); });
    connect(exportButton_, &QAbstractButton::clicked, this, [this] {
        // The state is tested again at the click because the button's enabled state is updated by
        // the deferred refresh and can lag behind the store.
        if (store_ && store_->canExport())
            store_->exportGroups(numberSettings_.get());
    });
    connect(clearButton_, &QAbstractButton::clicked, this, [this] {
        if (store_ && !store_->inputs().isEmpty() && !isBusy())
            store_->resetFiles();
    });
    header_ = new WorkbenchHeader(WorkbenchHeader::Fields{QStringLiteral("PDF 拆分"), QString(),
                                                          QStringLiteral("doc.viewfinder"), false, std::nullopt},
                                  actions, this);
}

QWidget* PDFSplitView::buildFileList()
{
    auto* empty = new PDFPreviewMessage(QStringLiteral("拖入 PDF 或点击添加"), QStringLiteral("doc.badge.plus"));
    QPointer<PDFSplitView> self(this);
    const auto settings = numberSettings_.whileAlive(this, [this] { scheduleRefresh(); });
    // The button reports settings while they are still being edited. They go to the store as a
    // draft, apart from the saved settings in numberSettings_, which the export uses.
    numberButton_ = new PDFNumberSettingsButton(settings, [self](const std::optional<PDFPageNumbering::Settings>& live) {
        if (self && self->store_)
            self->store_->setDraftNumberSettings(live);
    });
    PDFFileSidebar::Actions actions;
    actions.select = [this](const std::optional<QString>& id) {
        if (!store_)
            return;
        // A missing id, or one that yields no UUID, clears the selection.
        store_->setSelection(id ? UuidText::parse(*id) : std::nullopt);
    };
    actions.onDelete = [this] { removeSelection(); };
    actions.move = [this](const QString& source, const QString& target) {
        return store_ && store_->moveInput(source, target);
    };
    sidebar_ = new PDFFileSidebar(nullptr, empty, [this](const QString& id, QWidget* existing) {
        return buildRow(id, existing);
    }, numberButton_, std::move(actions));
    return sidebar_;
}

// Makes or updates the card for one row of the file list. The list names rows by text, so the id
// is parsed and looked up among the inputs first; if the file has left the list, the existing
// widget is kept or an empty one stands in, and the caller gets a widget in either case.
QWidget* PDFSplitView::buildRow(const QString& id, QWidget* existing)
{
    const auto parsed = UuidText::parse(id);
    std::optional<PDFSplit::Input> found;
    if (parsed && store_)
        for (const PDFSplit::Input& input : store_->inputs())
            if (input.id == *parsed)
                found = input;
    if (!found)
        return existing ? existing : new QWidget();
    const PDFSplit::Input in = *found;
    WorkbenchFileCard::Fields fields;
    fields.icon = QStringLiteral("doc.viewfinder");
    fields.name = in.source.displayName();
    fields.information = in.fileInformation;
    fields.selected = store_->selection() == in.id;
    fields.busy = isBusy();
    fields.removeLabel = QStringLiteral("从列表移除");
    QPointer<PDFSplitStore> store = store_;
    const QUuid inputID = in.id;
    // The callback keeps the file's id rather than its row or the input itself, so it still means
    // the same file after a reorder. Busy is asked again when it runs, since an operation may have
    // started after the card was drawn.
    fields.remove = [store, inputID] {
        if (store && !store->isBusy())
            store->removeFile(inputID);
    };
    auto mode = PDFNumberingPicker::itemMode(
        inputID, [store] { return store ? store->inputs() : QList<PDFSplit::Input>(); },
        [store, inputID](const PDFPageNumbering::Mode& chosen) {
            if (store && !store->isBusy())
                store->updateNumbering(chosen, inputID);
        });
    return PDFNumberingPicker::fileCard(fields, existing, std::move(mode), isBusy());
}

QWidget* PDFSplitView::rowCard(const QUuid& id) const
{
    return sidebar_->list()->rowWidget(WorkbenchSortableList::rowID(id));
}

// --- Refreshing ---

void PDFSplitView::refresh()
{
    // Store signals are synchronous, so the steps below can lead back here; the flag turns such a
    // nested call into a no-op.
    if (refreshing_ || !store_)
        return;
    refreshing_ = true;
    // Stopped before react(), not after: writes made during this pass arm the timer anew, and that
    // later pass shows what this one drew too early. Stopping it at the end would lose those
    // changes.
    refreshTimer_.stop();
    react();
    refreshHeader();
    refreshList();
    center_->refresh();
    rulePane_->refresh();
    WorkbenchPage::publishCommands(context_, actions());
    refreshDialogs();
    refreshInspector();
    refreshing_ = false;
}

// Acts on transitions by comparing the store with the values remembered from the previous refresh.
// The remembered values are optionals around the value, so "not looked yet" differs from "looked
// and found nothing"; the first pass therefore just records, except for the candidate search.
void PDFSplitView::react()
{
    PDFSplitStore& store = *store_;
    // An emptied list lets go of the loader's documents, then of the tab's thumbnails.
    const bool empty = store.inputs().isEmpty();
    // True solely on the step from a filled list to an empty one. A tab that opens empty, or stays
    // empty over several refreshes, releases nothing.
    if (lastEmpty_ && !*lastEmpty_ && empty) {
        ++cacheReleases_;
        QPointer<PDFSplitStore> guarded = store_;
        QPointer<PDFThumbnailRenderer> renderer(&renderer_);
        // The pointers are passed as parameters, not captured: parameters are copied into the
        // coroutine frame, while captures would die with the temporary lambda at the end of this
        // statement, before the coroutine resumes. The refresh does not wait for it, so the
        // renderer is tested after the first await.
        [](QPointer<PDFSplitStore> store, QPointer<PDFThumbnailRenderer> renderer) -> QCoro::Task<> {
            if (store)
                co_await store->documentLoader().releaseDocuments();
            if (renderer)
                co_await renderer->trimPreviews(WorkbenchTab::split);
        }(guarded, renderer);
    }
    lastEmpty_ = empty;

    const std::optional<QString> saved = store.savedMessage();
    if (lastSaved_ && *lastSaved_ != saved && saved)
        WorkbenchPage::announce(context_, *saved);
    lastSaved_ = saved;

    // Covers a replaced plan as well as a dropped one, such as X to Y or X to nothing. It runs
    // before the search trigger below, so candidates of the old plan are dealt with before a new
    // search is asked for.
    const std::optional<QUuid> plan = planID(store);
    if (lastPlan_ && *lastPlan_ != plan)
        store.invalidateCandidates(plan);
    lastPlan_ = plan;

    const std::optional<QUuid> candidatePlan = store.candidatePlanID();
    // Unlike the checks above, the first pass counts as a change here, so a view built on a store
    // that already has a plan asks for its candidates at once. The value is remembered before the
    // call so that the same plan is not triggered again on the next refresh.
    if (!lastCandidatePlan_ || *lastCandidatePlan_ != candidatePlan) {
        lastCandidatePlan_ = candidatePlan;
        store.triggerCandidateSearchIfNeeded(candidatePlan);
    }
}

void PDFSplitView::refreshHeader()
{
    const bool busy = isBusy();
    addButton_->setEnabled(!busy);
    exportButton_->setEnabled(store_->canExport());
    clearButton_->setEnabled(!store_->inputs().isEmpty() && !busy);

    const auto line = progressLine();
    auto* progress = qobject_cast<WorkbenchProgress*>(header_->status());
    if (!line) {
        if (progress)
            header_->setStatus(nullptr);
        return;
    }
    QPointer<PDFSplitStore> store = store_;
    std::function<void()> cancel;
    if (line->second)
        cancel = [store] {
            if (store)
                store->cancelOperation();
        };
    const bool hadCancel = progress && progress->cancelButton() && progress->cancelButton()->isVisible();
    // The cancel callback is fixed when the progress widget is built, so a new widget is needed
    // when the cancel button has to appear or vanish. If just the text differs, the title is
    // changed in place.
    if (!progress || hadCancel != line->second) {
        header_->setStatus(new WorkbenchProgress(line->first, cancel));
    } else if (progress->title() != line->first) {
        progress->setTitle(line->first);
    }
}

void PDFSplitView::refreshList()
{
    PDFFileSidebar::Fields fields =
        PDFFileSidebar::Fields::listing(QStringLiteral("文件列表"), store_->inputs(), store_->selection());
    fields.busy = isBusy();
    fields.acceptsFileDrops = acceptsFileDrops();
    fields.canDelete = true;
    // Compared before setFields(), which replaces the old items. When the items are equal, the
    // rows are refreshed explicitly, because their cards also show things read in buildRow(), such
    // as the busy state.
    const bool itemsChanged = fields.items != sidebar_->fields().items;
    sidebar_->setFields(fields);
    if (!itemsChanged)
        sidebar_->refreshAllRows();
    numberButton_->setBusy(isBusy());
}

void PDFSplitView::refreshDialogs()
{
    WorkbenchAlert::followError(errorAlert_, this, store_->error(), [this] {
        if (store_)
            store_->setError(std::nullopt);
    });

    const std::optional<PDFSplit::Preset> deleting = store_->deletingPreset();
    WorkbenchAlert::followConfirmation(
        presetDialog_, this, deleting.has_value(),
        [this, deleting] {
            const PDFSplit::Preset preset = *deleting;
            QMessageBox* box =
                WorkbenchAlert::messageBox(this, QStringLiteral("删除拆分预设？"),
                                           QStringLiteral("将移除“") + preset.displayName() + QStringLiteral("”预设。"));
            QAbstractButton* remove = box->addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
            box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
            connect(remove, &QAbstractButton::clicked, this, [this, preset] {
                if (!store_)
                    return;
                // Filters the list as it is at the click, not as it was when the box opened. With
                // presets A, B and C and B being deleted, A and C are saved in their order.
                QList<PDFSplit::Preset> kept;
                for (const PDFSplit::Preset& p : store_->cachedPresets())
                    if (p.id != preset.id)
                        kept << p;
                savePresets(kept);
            });
            return box;
        },
        [this] {
            if (store_)
                store_->setDeletingPreset(std::nullopt);
        });
}

void PDFSplitView::refreshInspector()
{
    const auto& detail = store_->detail();
    if (!detail) {
        // done() emits finished, whose handler below clears the pointer and the detail. That write
        // notifies once more and schedules another refresh, which finds neither detail nor
        // inspector and stops there.
        if (inspector_)
            inspector_->done(QDialog::Rejected);
        return;
    }
    PDFSplitPageInspector::Inputs inputs(*detail);
    // Looked up on each refresh, so an inspector that is already open follows changes to the
    // candidates as well as to the page.
    inputs.candidateEvidence = store_->candidateEvidence(*detail);
    if (inspector_) {
        inspector_->setInputs(std::move(inputs));
        return;
    }
    inspector_ = new PDFSplitPageInspector(std::move(inputs), this);
    inspector_->setWindowModality(Qt::WindowModal);
    // Handles both ways of closing, by the user and by the store. The dialog is deleted later
    // because it is still emitting this signal, and clearing the detail keeps the next refresh
    // from opening it again.
    connect(inspector_, &QDialog::finished, this, [this] {
        if (inspector_)
            inspector_->deleteLater();
        inspector_ = nullptr;
        if (store_)
            store_->setDetail(std::nullopt);
    });
    inspector_->open();
}
