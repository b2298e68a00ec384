/*
 * Builds the merge page's widgets once, then redraws them from the store. Store changes,
 * number-settings edits and dialog drafts lead to scheduleRefresh, whose zero-delay timer runs
 * refresh; that one pass reacts to changed values, then updates header, list, preview, window
 * commands and alert. Controls write to the store or its list instead of to each other, and the
 * next redraw shows the outcome. Callbacks that may outlive the page or the store hold QPointers
 * and test them when run.
 */
#include "merge/tab/PDFMergeView.h"

#include "labels/engine/TemplateLibrary.h"
#include "merge/tab/PDFMergeSourcePickers.h"
#include "pdfservices/ui/WorkbenchAlert.h"
#include "pdfservices/ui/WorkbenchModal.h"
#include "platform/fs/UuidText.h"
#include "preview/PDFThumbnailRenderer.h"
#include "preview/ui/PDFPreviewHeader.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "preview/ui/WorkbenchPreviewBackdrop.h"
#include "preview/ui/WorkbenchPreviewBoundary.h"
#include "ui/ClearFileListButton.h"
#include "ui/PDFFileSidebar.h"
#include "ui/PDFMergeNumberSettings.h"
#include "ui/PDFNumberSettingsButton.h"
#include "ui/PDFNumberingPicker.h"
#include "ui/WorkbenchCheckbox.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchHeader.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchLayout.h"
#include "ui/WorkbenchProgress.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTwoPane.h"
#include "ui/WorkbenchTypography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString separator = QStringLiteral("  ·  ");

// A symbol and one line of text in the detail font and `color`.
QWidget* symbolLine(const QString& symbol, QLabel*& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setSpacing(6);
    auto* icon = new QLabel(row);
    // The icon label stays blank here. The object name and the symbolName property are what
    // paintSymbolLine looks for later, so a row must be painted once before its symbol shows.
    icon->setObjectName(QStringLiteral("symbol"));
    icon->setProperty("symbolName", symbol);
    layout->addWidget(icon);
    text = new QLabel(row);
    // Plain text matters because the saved row shows a file name: Qt's automatic format detection
    // could otherwise read characters in it as markup.
    text->setTextFormat(Qt::PlainText);
    text->setFont(WorkbenchTypography::detail());
    layout->addWidget(text, 1);
    return row;
}

// A pixmap does not follow the palette, so the symbol is rendered anew in the given color, at the
// height of the detail font and the row's current pixel ratio. refreshPreview calls this on its
// redraws, which is how the row picks up a new palette or screen.
void paintSymbolLine(QWidget* row, const QColor& color)
{
    if (auto* icon = row->findChild<QLabel*>(QStringLiteral("symbol"))) {
        const int size = QFontMetrics(WorkbenchTypography::detail()).height();
        icon->setPixmap(WorkbenchIcons::pixmap(icon->property("symbolName").toString(), color, size, row->devicePixelRatioF()));
    }
    for (QLabel* label : row->findChildren<QLabel*>()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    }
}

} // namespace

PDFMergeView::PDFMergeView(PDFMergePageState& store, WorkbenchBinding<PDFPageNumbering::Settings> numberSettings,
                           PDFMergePageState::WatermarkTab watermark, WorkbenchBinding<LabelCSVSession> labelSession,
                           PDFThumbnailRenderer& renderer, WorkbenchPageContext context, QWidget* parent)
    : QWidget(parent), store_(&store), numberSettings_(std::move(numberSettings)), watermark_(std::move(watermark)),
      labelSession_(std::move(labelSession)), renderer_(renderer), context_(std::move(context))
{
    setObjectName(QStringLiteral("page-merge"));
    // Single shot with interval 0 means the timer fires once, when control is back in the event
    // loop. Changes made in one stretch of code therefore end in one redraw.
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(0);
    connect(&refreshTimer_, &QTimer::timeout, this, &PDFMergeView::refresh);

    // The three build methods create every widget that refresh() touches without a null check, so
    // they must come before the refresh at the end of the constructor.
    buildHeader();
    QWidget* list = buildList();
    previewPane_ = buildPreview();
    twoPane_ = new WorkbenchTwoPane(WorkbenchPaneGeometry::TwoPaneOptions{false, 290, 360}, list, previewPane_);
    WorkbenchLayout::page(this, header_, twoPane_);

    connect(store_, &PDFMergePageState::changed, this, [this] {
        followListCount();
        scheduleRefresh();
    });
    connect(store_, &PDFMergePageState::listChanged, this, &PDFMergeView::watchList);
    // listChanged reports later replacements, so the first list is taken up by hand. The redraw
    // this schedules is absorbed by the direct refresh() below, which stops the timer.
    watchList();
    if (context_.installFileDrop)
        context_.installFileDrop(this, dropOptions());
    refresh();
}

PDFMergeView::~PDFMergeView()
{
    // Shut down in order: no more redraws, then the stop token that presentPicker passed on, then
    // the store's signals. Disconnecting here matters because QObject's own disconnect comes in
    // the base destructor, when members such as the timer and the thumbnail key are already gone.
    // A null store_ means the store died first and took its connections along.
    refreshTimer_.stop();
    pageStop_.request_stop();
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    WorkbenchModal::closeForGood(this, {errorAlert_.data(), labelPicker_.data(), watermarkPicker_.data()});
}

void PDFMergeView::watchList()
{
    // The store's list object is replaced when the window closes; the page follows the new one.
    watchedList_ = &store_->list();
    // Dropping the key and the target forces the next redraw to hand the grid its fields, even if
    // the new list would compare equal to the one drawn before.
    thumbnailKey_.reset();
    lastTarget_.reset();
    scheduleRefresh();
}

void PDFMergeView::scheduleRefresh()
{
    // The first request starts the timer and later ones find it active. Five changes in a row thus
    // cost one refresh.
    if (!refreshTimer_.isActive())
        refreshTimer_.start();
}

void PDFMergeView::sessionChanged()
{
    // refresh() does not reach into an open label picker, so its subtitles are updated directly.
    if (labelPicker_)
        labelPicker_->refreshSubtitles();
    scheduleRefresh();
}

// --- Derived values ---

bool PDFMergeView::acceptsFileDrops() const { return context_.isWindowOpen ? context_.isWindowOpen() : true; }

QString PDFMergeView::previewDetails() const
{
    const PDFMergeList& list = store_->list();
    QString details = QString::number(list.total()) + QStringLiteral(" 页");
    if (const auto size = PDFMerge::outputSizeDescription(list.inputs(), list.uniformPageSize()))
        details += separator + *size;
    return details;
}

PDFPageNumbering::Settings PDFMergeView::previewSettings() const
{
    return draftNumberSettings_ ? *draftNumberSettings_ : numberSettings_.get();
}

void PDFMergeView::setDraftNumberSettings(std::optional<PDFPageNumbering::Settings> settings)
{
    // An unchanged draft causes no redraw, and nullopt ends the draft. The draft reaches the
    // preview alone: adding sources and exporting read numberSettings_, so values still being
    // edited in the dialog do not end up in an exported file.
    if (settings == draftNumberSettings_)
        return;
    draftNumberSettings_ = std::move(settings);
    scheduleRefresh();
}

std::optional<QString> PDFMergeView::headerStatus() const
{
    return WorkbenchActivity::fileStatus(store_->exporting(), store_->exportProgress(), store_->importing());
}

WorkbenchActions PDFMergeView::actions()
{
    // An action that does not apply now is left unset. The result is a snapshot, which refresh()
    // publishes again on each redraw so that the commands follow the store.
    WorkbenchActions actions;
    QPointer<PDFMergePageState> store = store_;
    // Through the store: its list is replaced when the window closes.
    const auto selection = WorkbenchBinding<std::optional<QUuid>>::guarded(
        store_.data(), [](const PDFMergePageState& state) { return state.list().selection(); },
        [](PDFMergePageState& state, const std::optional<QUuid>& id) { state.list().setSelection(id); });
    const PDFMergeList& list = store_->list();
    actions.moveFile = fileNavigation(list.inputs(), selection, busy());
    if (!busy())
        actions.importFiles = WorkbenchPage::command(this, &PDFMergeView::addFiles);
    if (canExport())
        actions.exportFiles = WorkbenchPage::command(this, &PDFMergeView::exportMerged);
    // The page index counts from 0. With 3 pages, index 0 offers just the next page, index 1 both
    // directions and index 2 just the previous one; an empty list at index 0 offers neither. The
    // closures read the index again when they run, so they step from the page shown then.
    if (list.pageIndex() > 0)
        actions.previousPage = [store] {
            if (store)
                store->list().setPageIndex(store->list().pageIndex() - 1);
        };
    if (list.pageIndex() + 1 < list.total())
        actions.nextPage = [store] {
            if (store)
                store->list().setPageIndex(store->list().pageIndex() + 1);
        };
    if (list.selection() && !busy())
        actions.deleteSelection = [store] {
            // The selection is tested again because it can change between publishing this command
            // and running it.
            if (store && store->list().selection())
                store->list().remove(*store->list().selection());
        };
    return actions;
}

WorkbenchFileDropOptions PDFMergeView::dropOptions()
{
    QPointer<PDFMergeView> self(this);
    // Once the page is gone, the first closure answers as a busy page would and the second reports
    // that nothing was received.
    return WorkbenchFileDropOptions::pdfFiles(
        [self] { return !self || self->busy(); },
        [self](const QList<FileDrop::Result>& results) { return self && self->receiveFiles(results); });
}

bool PDFMergeView::moveFile(const QString& source, const QString& target) { return store_->moveInput(source, target); }

// --- Operations ---

bool PDFMergeView::busy() const { return store_->busy(); }
bool PDFMergeView::canExport() const { return store_->canExport(); }

QList<WatermarkSource> PDFMergeView::availableWatermarkSources() const
{
    return PDFMergePageState::availableWatermarkSources(watermark_);
}

void PDFMergeView::addFiles() { store_->addFiles(labelSession_.get); }

bool PDFMergeView::receiveFiles(const QList<FileDrop::Result>& results)
{
    return store_->receiveFiles(labelSession_.get, results, acceptsFileDrops());
}

void PDFMergeView::addLabels(const QList<TemplateRecord>& records)
{
    // The session is passed as its getter, so the store can read it again while the work runs. The
    // number settings are read here, which fixes them at their values when the operation starts.
    store_->addLabels(labelSession_.get, records, numberSettings_.get());
}

void PDFMergeView::addWatermarkedFiles(const QList<WatermarkSource>& sources)
{
    store_->addWatermarkedFiles(labelSession_.get, sources, numberSettings_.get());
}

void PDFMergeView::exportMerged() { store_->exportMerged(labelSession_.get, numberSettings_.get()); }
void PDFMergeView::cancelOperations() { store_->cancelOperations(); }

std::optional<PDFInput> PDFMergeView::input(const QString& rowID) const
{
    // Rows are known by the text form of their input's id. The match is returned as a copy, so
    // callers may go on using it while the list changes; a row whose input was removed yields
    // nullopt.
    for (const PDFInput& input : store_->list().inputs())
        if (UuidText::write(input.id) == rowID)
            return input;
    return std::nullopt;
}

QWidget* PDFMergeView::rowCard(const QUuid& id) const
{
    return sidebar_->list()->rowWidget(WorkbenchSortableList::rowID(id));
}

// --- Pickers ---

QCoro::Task<> PDFMergeView::presentPicker(QDialog* picker)
{
    // Both the page and the dialog can be destroyed while the coroutine waits, hence the weak
    // pointers and the tests after co_await. The token comes from pageStop_, which the destructor
    // triggers.
    QPointer<PDFMergeView> self(this);
    QPointer<QDialog> sheet(picker);
    auto presenting = WorkbenchModal::present(picker, pageStop_.get_token());
    co_await std::move(presenting);
    if (sheet)
        sheet->deleteLater();
    if (self)
        self->scheduleRefresh();
}

void PDFMergeView::showLabelPicker()
{
    // Both pointers are tested so that one sheet is open at a time. They are QPointers and become
    // null when the dialog is deleted, not when it closes; since presentPicker uses deleteLater, a
    // new picker has to wait for that deletion.
    if (busy() || labelPicker_ || watermarkPicker_)
        return;
    QPointer<PDFMergeView> self(this);
    QPointer<PDFMergePageState> store = store_;
    auto* picker = new MergeLabelPicker(
        labelSession_.get, *store_->environment().library,
        [self](const QList<TemplateRecord>& records) {
            if (self)
                self->addLabels(records);
        },
        [store](const QString& message) {
            // The picker's errors go through the store, so they appear in the same alert as those
            // of imports and exports.
            if (store)
                store->setError(message);
        },
        this);
    // Set before presentPicker is called, because a QCoro task starts running at once up to its
    // first suspension. The guard above is then already in force while the sheet opens.
    labelPicker_ = picker;
    pickerTask_.emplace(presentPicker(picker));
}

void PDFMergeView::showWatermarkPicker()
{
    if (busy() || labelPicker_ || watermarkPicker_)
        return;
    QPointer<PDFMergeView> self(this);
    // The choices are collected once, when the picker is created. Later changes to the watermark
    // tab do not alter the list it was given.
    auto* picker = new MergeWatermarkPicker(
        availableWatermarkSources(),
        [self](const QList<WatermarkSource>& sources) {
            // Confirming without a choice arrives as an empty list and starts no operation.
            if (self && !sources.isEmpty())
                self->addWatermarkedFiles(sources);
        },
        this);
    watermarkPicker_ = picker;
    pickerTask_.emplace(presentPicker(picker));
}

// --- Building ---

void PDFMergeView::buildHeader()
{
    QHBoxLayout* row = nullptr;
    QWidget* actions = WorkbenchLayout::headerActions(row);
    modePicker_ = new WorkbenchSegmentedPicker(QStringLiteral("合并模式"));
    modePicker_->setFixedWidth(previewPickerWidth);
    row->addWidget(modePicker_);
    row->addSpacing(8);
    row->addStretch(1);
    addButton_ = new WorkbenchHeaderButton(QStringLiteral("添加 PDF"), QStringLiteral("plus"), true);
    row->addWidget(addButton_);

    sourceMenu_ = new QToolButton();
    sourceMenu_->setObjectName(QStringLiteral("merge-source-menu"));
    sourceMenu_->setAccessibleName(QStringLiteral("其他 PDF 来源"));
    sourceMenu_->setToolTip(QStringLiteral("从码标生成或水印添加"));
    sourceMenu_->setPopupMode(QToolButton::InstantPopup);
    sourceMenu_->setAutoRaise(true);
    sourceMenu_->setIconSize(QSize(16, 16));
    sourceMenu_->setFixedSize(32, 32);
    // Qt's own menu arrow is hidden because refreshHeader gives the button a chevron as its icon;
    // without this rule two arrows would show.
    sourceMenu_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* menu = new QMenu(sourceMenu_);
    QAction* labels = menu->addAction(QStringLiteral("从码标生成添加"));
    labels->setObjectName(QStringLiteral("merge-add-labels"));
    QAction* marks = menu->addAction(QStringLiteral("从水印添加"));
    marks->setObjectName(QStringLiteral("merge-add-watermarks"));
    const QColor ink = WorkbenchTheme::ink(palette());
    labels->setIcon(WorkbenchIcons::icon(QStringLiteral("tag"), ink));
    marks->setIcon(WorkbenchIcons::icon(QStringLiteral("drop"), ink));
    sourceMenu_->setMenu(menu);
    connect(labels, &QAction::triggered, this, [this] { showLabelPicker(); });
    connect(marks, &QAction::triggered, this, [this] { showWatermarkPicker(); });
    row->addWidget(sourceMenu_);

    exportButton_ = new WorkbenchHeaderButton(QStringLiteral("导出 PDF"), QStringLiteral("square.and.arrow.down"), true);
    row->addWidget(exportButton_);
    clearButton_ = new ClearFileListButton();
    row->addWidget(clearButton_);
    connect(addButton_, &QAbstractButton::clicked, this, [this] { addFiles(); });
    connect(exportButton_, &QAbstractButton::clicked, this, [this] { exportMerged(); });
    connect(clearButton_, &QAbstractButton::clicked, this, [this] {
        // The button's enabled state is updated by the coalesced redraw and can lag behind the
        // store, so the conditions are tested again at the click.
        if (store_->list().inputs().isEmpty() || busy())
            return;
        store_->clearList();
    });
    // The last field depends on the mode picker's width: 267 - 104 = 163. A wider picker lowers
    // it, and std::max keeps it from going below 0.
    header_ = new WorkbenchHeader(WorkbenchHeader::Fields{QStringLiteral("PDF 合并"), QStringLiteral("各文件轮流取一页"),
                                                          QStringLiteral("doc.on.doc"), true,
                                                          double(std::max(0, 267 - previewPickerWidth))},
                                  actions, this);
}

QWidget* PDFMergeView::buildList()
{
    uniform_ = new WorkbenchCheckbox(QStringLiteral("统一页面尺寸"));
    // clicked, unlike toggled, is not emitted by setChecked, so refreshList can set the box
    // without writing back to the list. A click has already flipped the box when this runs: while
    // busy the list keeps its value, and the scheduled redraw puts the box back to match it.
    connect(uniform_, &QAbstractButton::clicked, this, [this](bool checked) {
        if (!busy())
            store_->list().setUniformPageSize(checked);
        scheduleRefresh();
    });
    auto* empty = new PDFPreviewMessage(QStringLiteral("添加至少两份 PDF"), QStringLiteral("doc.on.doc"));

    QPointer<PDFMergeView> self(this);
    const auto settings = numberSettings_.whileAlive(this, [this] { scheduleRefresh(); });
    // The button reports the dialog's live values here, and nullopt when there are none, which
    // returns the preview to the stored settings.
    numberButton_ = new PDFNumberSettingsButton(settings, [self](const std::optional<PDFPageNumbering::Settings>& live) {
        if (self)
            self->setDraftNumberSettings(live);
    });

    PDFFileSidebar::Actions actions;
    actions.select = [this](const std::optional<QString>& id) {
        // No id clears the selection. An id that matches no input leaves the selection as it was.
        if (!id) {
            store_->list().setSelection(std::nullopt);
            return;
        }
        if (const auto found = input(*id))
            store_->list().selectInput(found->id);
    };
    actions.onDelete = [this] {
        if (const auto& selection = store_->list().selection())
            store_->list().remove(*selection);
    };
    actions.move = [this](const QString& source, const QString& target) { return moveFile(source, target); };
    sidebar_ = new PDFFileSidebar(uniform_, empty, [this](const QString& id, QWidget* existing) {
        return buildRow(id, existing);
    }, numberButton_, std::move(actions));
    return sidebar_;
}

QWidget* PDFMergeView::buildRow(const QString& id, QWidget* existing)
{
    // A row can be asked for after its input has left the list. The sidebar still gets a widget
    // then: the one it had, or a blank one.
    const auto found = input(id);
    if (!found)
        return existing ? existing : new QWidget();
    const PDFInput in = *found;
    // Only an input carrying a label revision can become invalid. Its card then replaces the usual
    // file information with a notice to remove and add it again.
    const bool invalid = in.labelRevision && in.labelRevision->invalidated();
    WorkbenchFileCard::Fields fields;
    fields.icon = QStringLiteral("doc.on.doc");
    fields.name = in.name;
    fields.information = invalid ? QStringLiteral("CSV 已失效，请移除此项并重新添加") : in.fileInformation();
    fields.warning = invalid;
    fields.selected = store_->list().selection() == in.id;
    fields.busy = busy();
    fields.removeLabel = QStringLiteral("从列表移除");
    QPointer<PDFMergePageState> store = store_;
    // The callbacks keep the id instead of a position or a reference, because the card outlives
    // this call and the list may be reordered or shortened meanwhile.
    const QUuid inputID = in.id;
    fields.remove = [store, inputID] {
        if (store)
            store->list().remove(inputID);
    };

    auto mode = PDFNumberingPicker::itemMode(
        inputID, [store] { return store ? store->list().inputs() : QList<PDFInput>(); },
        [store, inputID](const PDFPageNumbering::Mode& chosen) {
            // Tested at the moment of choice, since work may have started after the picker was
            // drawn.
            if (store && !store->busy())
                store->list().setNumbering(chosen, inputID);
        });
    return PDFNumberingPicker::fileCard(fields, existing, std::move(mode), busy());
}

QWidget* PDFMergeView::buildPreview()
{
    auto* pane = new WorkbenchPreviewBackdrop();
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // A separate child holds everything drawn on the backdrop, so refreshPreview can hide the
    // content while the pane itself keeps its place in the layout.
    previewContent_ = new QWidget(pane);
    outer->addWidget(previewContent_);
    auto* column = new QVBoxLayout(previewContent_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    sizePicker_ = new WorkbenchSegmentedPicker(QStringLiteral("缩略图大小"));
    sizePicker_->setFixedWidth(previewPickerWidth);
    previewHeader_ = new PDFPreviewHeader(QStringLiteral("合并预览"), QStringLiteral("0 页"), std::nullopt, sizePicker_);
    column->addWidget(previewHeader_);
    column->addWidget(WorkbenchLayout::divider(previewContent_));

    // Two pages share this space: the empty message and the holder with the grid and the
    // unequal-count notice. The notice belongs to the holder, so it disappears along with the
    // grid.
    previewStack_ = new QStackedWidget(previewContent_);
    emptyPreview_ = new PDFPreviewMessage(QStringLiteral("暂无预览"), QStringLiteral("doc.on.doc"));
    previewStack_->addWidget(emptyPreview_);
    thumbnailHolder_ = new QWidget();
    auto* holder = new QVBoxLayout(thumbnailHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->setSpacing(0);
    thumbnails_ = new PDFMergeThumbnails(renderer_, store_->environment().previewBase, thumbnailHolder_);
    holder->addWidget(thumbnails_, 1);
    QLabel* unequalText = nullptr;
    unequal_ = symbolLine(QStringLiteral("exclamationmark.circle"), unequalText, thumbnailHolder_);
    unequal_->layout()->setContentsMargins(20, 8, 20, 8);
    unequalText->setText(QStringLiteral("各文件页数不同，用完一份后会继续合并剩余文件。"));
    unequalText->setWordWrap(true);
    holder->addWidget(unequal_);
    previewStack_->addWidget(thumbnailHolder_);
    column->addWidget(previewStack_, 1);

    // This row lies outside the stack, so its visibility depends on the saved name and not on
    // which page the stack shows.
    saved_ = symbolLine(QStringLiteral("checkmark.circle"), savedText_, previewContent_);
    saved_->layout()->setContentsMargins(20, 0, 20, 12);
    column->addWidget(saved_);
    return workbenchPreviewBoundary(pane);
}

// --- Refreshing ---

void PDFMergeView::refresh()
{
    // A redraw must not start inside another one. The timer is stopped first, since this pass
    // answers any pending request; a change signalled while drawing then starts it afresh and gets
    // a redraw of its own. reactToChanges has to precede the drawing steps because it can clear
    // the saved name that refreshPreview shows.
    if (refreshing_ || !store_)
        return;
    refreshing_ = true;
    refreshTimer_.stop();
    reactToChanges();
    refreshHeader();
    refreshList();
    refreshPreview();
    WorkbenchPage::publishCommands(context_, actions());
    refreshAlert();
    refreshing_ = false;
}

void PDFMergeView::followListCount()
{
    // Run on the change itself, not in the coalesced redraw: a list emptied and filled again
    // within one turn of the loop still lets its thumbnails go.
    const bool empty = store_->list().inputs().isEmpty();
    // Just the step from filled to empty trims. An unset lastEmpty_ is the page's first look and
    // does nothing, and empty followed by empty does nothing either.
    if (lastEmpty_ && !*lastEmpty_ && empty) {
        QPointer<PDFThumbnailRenderer> renderer(&renderer_);
        // The renderer is a parameter and not a capture: parameters are copied into the
        // coroutine's frame, while captures live in this temporary lambda, which is destroyed at
        // the end of the statement even if the coroutine is still suspended.
        [](QPointer<PDFThumbnailRenderer> renderer) -> QCoro::Task<> {
            if (renderer)
                co_await renderer->trimPreviews(WorkbenchTab::merge);
        }(renderer);
    }
    lastEmpty_ = empty;
}

void PDFMergeView::reactToChanges()
{
    // Neither reaction runs for the first value the page sees.
    followListCount();
    // New number settings mean the last exported file no longer matches the page, so its name is
    // cleared. The stored settings are compared, not the draft, so trying values in the dialog
    // leaves the line in place.
    const PDFPageNumbering::Settings settings = numberSettings_.get();
    if (lastSettings_ && *lastSettings_ != settings)
        store_->list().setSavedName(std::nullopt);
    lastSettings_ = settings;
}

void PDFMergeView::refreshHeader()
{
    const bool isBusy = busy();
    const PDFMergeList& list = store_->list();
    QPointer<PDFMergePageState> store = store_;
    modePicker_->setOptions<PDFMerge::Mode>(
        {PDFMerge::Mode::interleave, PDFMerge::Mode::append},
        [](const PDFMerge::Mode& mode) {
            return mode == PDFMerge::Mode::interleave ? QStringLiteral("交替") : QStringLiteral("追加");
        },
        list.mergeMode(), [store](const PDFMerge::Mode& mode) {
            if (store && !store->exporting())
                store->list().setMergeMode(mode);
        });
    // The order can still be changed during an import; an export alone locks it. The callback
    // above repeats the test for a choice made before this redraw.
    modePicker_->setEnabled(!store_->exporting());
    header_->setSubtitle(list.mergeMode() == PDFMerge::Mode::interleave ? QStringLiteral("各文件轮流取一页")
                                                                         : QStringLiteral("按列表顺序逐份合并"));
    addButton_->setEnabled(!isBusy);
    sourceMenu_->setEnabled(!isBusy);
    sourceMenu_->setIcon(WorkbenchIcons::icon(QStringLiteral("chevron.down"), WorkbenchTheme::ink(palette())));
    exportButton_->setEnabled(canExport());
    clearButton_->setEnabled(!list.inputs().isEmpty() && !isBusy);

    const auto status = headerStatus();
    // The cast gives null when the header has no status widget or one of another kind. An existing
    // progress widget is kept and gets a new title, so progress updates do not rebuild it or its
    // cancel button.
    auto* progress = qobject_cast<WorkbenchProgress*>(header_->status());
    if (!status) {
        if (progress)
            header_->setStatus(nullptr);
        return;
    }
    QPointer<PDFMergeView> self(this);
    const auto cancel = [self] {
        if (self)
            self->cancelOperations();
    };
    if (!progress)
        header_->setStatus(new WorkbenchProgress(*status, cancel));
    else
        progress->setTitle(*status);
}

void PDFMergeView::refreshList()
{
    const PDFMergeList& list = store_->list();
    PDFFileSidebar::Fields fields =
        PDFFileSidebar::Fields::listing(QStringLiteral("文件顺序"), list.inputs(), list.selection());
    fields.busy = busy();
    fields.acceptsFileDrops = acceptsFileDrops();
    fields.canDelete = true;
    // Compare before setFields replaces the sidebar's fields, or the two would be equal. With
    // unchanged items the rows are refreshed explicitly, because the cards also show things
    // outside the items, such as the busy state.
    const bool itemsChanged = fields.items != sidebar_->fields().items;
    sidebar_->setFields(fields);
    if (!itemsChanged)
        sidebar_->refreshAllRows();
    uniform_->setChecked(list.uniformPageSize());
    uniform_->setEnabled(!busy());
    numberButton_->setBusy(busy());
}

void PDFMergeView::refreshPreview()
{
    // While the window is closed the content is hidden and the grid is set inactive; both return
    // with the first redraw after it opens.
    const bool open = acceptsFileDrops();
    previewContent_->setVisible(open);
    thumbnails_->setActive(open);
    const PDFMergeList& list = store_->list();
    previewHeader_->setDetails(previewDetails(), std::nullopt);
    QPointer<PDFMergePageState> store = store_;
    sizePicker_->setOptions<bool>(
        {false, true}, [](const bool& large) { return large ? QStringLiteral("大图") : QStringLiteral("小图"); },
        store_->enlargedThumbnails(), [store](const bool& large) {
            if (store)
                store->setEnlargedThumbnails(large);
        });

    if (list.inputs().isEmpty()) {
        previewStack_->setCurrentWidget(emptyPreview_);
        // The grid lets go of the sources it drew, and with them of their working copies.
        if (thumbnails_->holdsInputs()) {
            // The key must go together with the grid's fields. Otherwise adding the same inputs
            // again could match the old key, and the emptied grid would not be filled.
            thumbnailKey_.reset();
            lastTarget_.reset();
            thumbnails_->setFields(PDFMergeThumbnails::Fields{});
        }
    } else {
        previewStack_->setCurrentWidget(thumbnailHolder_);
        // The key gathers the values that decide whether the grid needs new fields. Its lists keep
        // the input order, so swapping two files changes it although their ids stay the same. The
        // page index is tracked apart in lastTarget_: going from page index 3 to 4 leaves the key
        // equal but still passes the new target on.
        ThumbnailKey key;
        for (const PDFInput& input : list.inputs()) {
            key.ids << input.id;
            key.counts << input.pageCount;
            key.numbering << input.numbering;
        }
        key.uniform = list.uniformPageSize();
        key.mode = list.mergeMode();
        key.settings = previewSettings();
        key.enlarged = store_->enlargedThumbnails();
        // Progress ticks and other redraws leave the grid alone unless what it shows changed.
        if (!thumbnailKey_ || !(*thumbnailKey_ == key) || lastTarget_ != list.pageIndex()) {
            thumbnailKey_ = key;
            lastTarget_ = list.pageIndex();
            thumbnails_->setFields(PDFMergeThumbnails::Fields{list.inputs(), list.uniformPageSize(), list.mergeMode(),
                                                              previewSettings(), store_->enlargedThumbnails(),
                                                              list.pageIndex()});
        }
        // Unequal counts matter only when files take turns. With files A of 3 pages and B of 1,
        // the order is A1, B1, A2, A3, so the end comes from A alone; appending has no such
        // effect.
        unequal_->setVisible(list.mergeMode() == PDFMerge::Mode::interleave && list.unequal());
        paintSymbolLine(unequal_, WorkbenchTheme::warningAmber(palette()));
    }
    if (const auto& name = list.savedName()) {
        savedText_->setText(QStringLiteral("已导出 ") + *name);
        paintSymbolLine(saved_, PDFPreviewStyle::secondary(palette()));
        saved_->setVisible(true);
    } else {
        saved_->setVisible(false);
    }
}

void PDFMergeView::refreshAlert()
{
    // The callback clears the store's error, so that later redraws find nothing to show. It tests
    // store_ because it may run after the store is gone.
    WorkbenchAlert::followError(errorAlert_, this, store_->error(), [this] {
        if (store_)
            store_->setError(std::nullopt);
    });
}
