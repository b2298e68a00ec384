/*
 * Builds the watermark tab as a header over three panes and keeps it in step with a store that
 * holds the state and the rules. Controls forward to the store or write through bindings; both
 * kinds of change start a zero-delay timer, and the refresh it triggers copies the current values
 * into the widgets. Refreshes come often, so the page remembers the look it last gave the file
 * rows, the thumbnail grid and the preset rows, and touches those only when that look differs. The
 * bindings must be wrapped before the panes are built, and the panes built before the first
 * refresh, which uses their widgets directly.
 */
#include "watermark/tab/PDFWatermarkView.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/ui/WorkbenchAlert.h"
#include "pdfservices/ui/WorkbenchModal.h"
#include "platform/fs/UuidText.h"
#include "preview/PDFThumbnailRenderer.h"
#include "preview/ui/PDFPreviewHeader.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "preview/ui/PDFThumbnailGrid.h"
#include "preview/ui/WorkbenchPreviewBackdrop.h"
#include "preview/ui/WorkbenchPreviewBoundary.h"
#include "ui/ClearFileListButton.h"
#include "ui/PDFFileSidebar.h"
#include "ui/PDFMergeNumberSettings.h"
#include "ui/PDFNumberSettingsButton.h"
#include "ui/PDFNumberingPicker.h"
#include "ui/WorkbenchCheckbox.h"
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchHeader.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchIconButton.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchLayout.h"
#include "ui/WorkbenchProgress.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchSelectableCard.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchThreePane.h"
#include "ui/WorkbenchTypography.h"
#include "watermark/tab/WatermarkSettingsView.h"
#include "ui/WorkbenchToolTip.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Fixes the format to plain text because these labels also show file names: left to detect the
// format itself, QLabel would render a name containing tags as rich text.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// Works on a copy of the widget's palette and replaces only the text colour role, so the other
// roles stay as they were. The refresh steps call it again on each pass, which is how a label
// picks up the colours of a changed palette.
void tint(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// The tick of a preset row: the check box whose label is the preset's name over its summary, so a
// click on either toggles it.
class PresetTick : public WorkbenchCheckbox {
public:
    // The base check box gets an empty text, because the two child labels show the words and
    // paintEvent() draws only the box. The accessible name and description are therefore set by
    // hand; without them assistive technology would find a check box with no name.
    PresetTick(const QString& name, const QString& summary, QWidget* parent = nullptr) : WorkbenchCheckbox(QString(), parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* lines = new QVBoxLayout(this);
        // The left margin of 22 leaves room for the 16 pixel box that paintEvent() draws, plus a
        // gap of 6 before the text.
        lines->setContentsMargins(22, 0, 0, 0);
        lines->setSpacing(2);
        name_ = new WorkbenchElidedLabel(Qt::ElideRight, this);
        name_->setText(name);
        name_->setFont(WorkbenchTypography::body());
        summary_ = new WorkbenchElidedLabel(Qt::ElideRight, this);
        summary_->setText(summary);
        summary_->setFont(WorkbenchTypography::detail());
        summary_->setColorRole(&PDFPreviewStyle::secondary);
        for (WorkbenchElidedLabel* label : {name_, summary_}) {
            // The labels lie on top of the check box, so mouse events have to pass through them to
            // reach it.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            // Ignoring the preferred width keeps a long name from widening the pane; the label
            // takes the width it is given and elides the rest.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            lines->addWidget(label);
        }
        setAccessibleName(name);
        setAccessibleDescription(summary);
    }

    WorkbenchElidedLabel* nameLabel() const { return name_; }
    WorkbenchElidedLabel* summaryLabel() const { return summary_; }

    QSize sizeHint() const override
    {
        const QSize lines = layout()->sizeHint();
        return QSize(std::min(lines.width(), 160), std::max(lines.height(), 18));
    }
    // The row may shrink to 40 pixels, the 22 of the margin and 18 for text, but it keeps its full
    // height so that neither line is cut.
    QSize minimumSizeHint() const override { return QSize(40, sizeHint().height()); }

protected:
    // The base painting is deliberately not called: it would draw a second box. The labels are
    // child widgets and paint themselves.
    void paintEvent(QPaintEvent*) override
    {
        // The box sits level with the name, before it.
        QPainter painter(this);
        const bool on = isChecked();
        if (!isEnabled())
            painter.setOpacity(0.45);
        const QColor color = on ? WorkbenchTheme::accent(palette()) : WorkbenchTheme::secondary(palette());
        const QString symbol = on ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square");
        const int y = name_->geometry().center().y() - 8;
        painter.drawPixmap(QRect(0, std::max(0, y), 16, 16), WorkbenchIcons::pixmap(symbol, color, 16, devicePixelRatioF()));
    }

private:
    WorkbenchElidedLabel* name_ = nullptr;
    WorkbenchElidedLabel* summary_ = nullptr;
};

// A preset row: the selectable card, which takes clicks over its whole rounded rectangle (a click
// beside the tick toggles it too).
class PresetRow : public QWidget {
public:
    PresetRow(PresetTick* tick, QWidget* parent = nullptr) : QWidget(parent), tick_(tick) {}

    // Changes only the highlight that paintEvent() draws. The check box has its own state, so
    // refreshPresets() has to set both from the same value.
    void setTicked(bool ticked)
    {
        ticked_ = ticked;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        workbenchSelectableCard(painter, QRectF(rect()), palette(), ticked_, 8);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The position test lets the user change their mind: pressing on the card and releasing
        // outside it toggles nothing. click() goes through the check box's normal path, so its
        // toggled signal carries the change to the store just as a direct click does.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && tick_->isEnabled())
            tick_->click();
    }
    // Qt sends the release to the widget that accepted the press. A plain QWidget ignores the
    // press, and the release handler above would then not be reached.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    PresetTick* tick_;
    bool ticked_ = false;
};

} // namespace

// --- Construction ---

PDFWatermarkView::PDFWatermarkView(PDFWatermarkPageState& store, PDFThumbnailRenderer& renderer,
                                   WorkbenchBinding<PDFPageNumbering::Settings> numberSettings,
                                   WorkbenchBinding<QList<PDFInput>> inputs, WorkbenchBinding<QByteArray> presetData,
                                   WorkbenchBinding<WatermarkAssignments> assignments, WorkbenchPageContext context,
                                   WorkbenchDefaults* defaults, QWidget* parent)
    : QWidget(parent), store_(&store), renderer_(renderer),
      sources_{std::move(numberSettings), std::move(inputs), std::move(presetData), std::move(assignments)},
      context_(std::move(context)), defaults_(defaults)
{
    setObjectName(QStringLiteral("page-watermark"));
    // What the page and the store's operations write redraws the page: settings applied from the
    // page's own popover, files, presets and ticks. The store's tasks keep these bindings past the
    // page, so they reach it through a guard.
    QPointer<PDFWatermarkView> self(this);
    const auto redrawing = [self](auto& binding, bool filesChange) {
        // The init capture copies the old setter before the assignment replaces it, so the wrapper
        // calls the original write and not itself.
        binding.set = [self, filesChange, write = binding.set](const auto& value) {
            // The write comes first and does not depend on the page: a store task that finishes
            // after the page is gone still stores its result, and only the redraw is dropped.
            write(value);
            if (!self)
                return;
            if (filesChange)
                self->followFileCount();
            self->scheduleRefresh();
        };
    };
    // This comes before the panes are built because buildFileList() hands the number settings
    // binding to its button, whose writes must go through the redrawing setter too.
    redrawing(sources_.numberSettings, false);
    redrawing(sources_.inputs, true);
    redrawing(sources_.presetData, false);
    redrawing(sources_.assignments, false);
    // With an interval of 0 the timer fires once control is back in the event loop, so a burst of
    // changes within one turn costs a single refresh.
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(0);
    connect(&refreshTimer_, &QTimer::timeout, this, &PDFWatermarkView::refresh);

    buildHeader();
    QWidget* files = buildFileList();
    QWidget* preview = buildPreviewPane();
    QWidget* presets = buildPresetPane();
    WorkbenchLayout::page(this, header_, new WorkbenchThreePane(files, preview, presets, defaults_));

    connect(store_, &PDFWatermarkPageState::changed, this, &PDFWatermarkView::scheduleRefresh);
    if (context_.installFileDrop)
        context_.installFileDrop(this, dropOptions());

    // Appearing: what is there now is no change to react to.
    lastNumberSettings_ = sources_.numberSettings.get();
    hadFiles_ = !sources_.inputs.get().isEmpty();
    // The first file is chosen only when the store has no selection. The store outlives the page,
    // so a selection made earlier is kept along with its page index, which selecting another file
    // would reset to 0.
    if (!store_->selection()) {
        const QList<PDFInput> files = sources_.inputs.get();
        if (!files.isEmpty())
            store_->setSelection(files.first().id);
    }
    // Called directly so that the page is filled before it is first painted. It also stops the
    // timer that choosing the first file may have started through changed().
    refresh();
}

PDFWatermarkView::~PDFWatermarkView()
{
    refreshTimer_.stop();
    // The connection is cut before the error is cleared below: changed() is synchronous and would
    // otherwise restart the refresh timer of a page that is being destroyed. The store may already
    // be gone, hence the check.
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    // Leaving: the dialogs close; an alert the user has seen is done with.
    if (errorAlert_ && store_)
        store_->setError(std::nullopt);
    WorkbenchModal::closeForGood(this, {errorAlert_.data(), deleteConfirmation_.data()});
}

// Takes in changes that did not pass through this page's own wrapped bindings. The file count is
// looked at immediately, while the redraw waits for the timer.
void PDFWatermarkView::sourcesChanged()
{
    followFileCount();
    scheduleRefresh();
}

void PDFWatermarkView::scheduleRefresh()
{
    // A pending refresh already covers this change. When the call comes from inside refresh(), the
    // timer has been stopped there, so it starts anew and the change gets a pass of its own.
    if (!refreshTimer_.isActive())
        refreshTimer_.start();
}

// --- Rules ---

std::optional<PDFInput> PDFWatermarkView::selected() const { return store_->selected(sources_); }
bool PDFWatermarkView::busy() const { return store_->busy(); }
std::optional<WatermarkPreset> PDFWatermarkView::editingPreset() const { return store_->editingPreset(); }
bool PDFWatermarkView::canExport() const { return store_->canExport(sources_); }
std::vector<PDFWatermark::Settings> PDFWatermarkView::previewWatermarks() const { return store_->previewWatermarks(sources_); }
// This is a reference to the store's decoded list, which is decoded again once the stored bytes
// change, so do not hold it, or a reference to one of its entries, across a write of presets.
const QList<WatermarkPreset>& PDFWatermarkView::cachedPresets() const { return store_->presets(sources_); }

// Without a callback from the context the window counts as open. Besides drops, this answer
// decides whether refreshPreview() shows the preview or a blank page.
bool PDFWatermarkView::acceptsFileDrops() const { return context_.isWindowOpen ? context_.isWindowOpen() : true; }

PDFPageNumbering::Settings PDFWatermarkView::previewNumberSettings() const
{
    // The draft wins while the popover is open, so the page numbers in the preview follow the
    // input before it is applied. Without a draft the stored settings count.
    return store_->draftNumberSettings().value_or(sources_.numberSettings.get());
}

std::optional<QString> PDFWatermarkView::statusTitle() const
{
    return WorkbenchActivity::fileStatus(store_->exporting(), store_->exportProgress(), store_->importing());
}

WorkbenchActions PDFWatermarkView::actions()
{
    // A command that is not possible now is left unset, and refresh() publishes a fresh set on
    // each pass. The page and delete callbacks still test their condition when run, because the
    // state may have changed since the last pass.
    WorkbenchActions actions;
    QPointer<PDFWatermarkView> self(this);
    QPointer<PDFWatermarkPageState> store = store_;
    const auto selection = WorkbenchBinding<std::optional<QUuid>>::guarded(store_.data(), &PDFWatermarkPageState::selection,
                                                                           &PDFWatermarkPageState::setSelection);
    actions.moveFile = fileNavigation(sources_.inputs.get(), selection, busy());
    if (!busy())
        actions.importFiles = WorkbenchPage::command(this, &PDFWatermarkView::addFiles);
    if (canExport())
        actions.exportFiles = WorkbenchPage::command(this, &PDFWatermarkView::exportSelected);
    if (store_->pageIndex() > 0)
        actions.previousPage = [store] {
            // On page index 1 the first call goes to 0; a second call arriving before the next
            // refresh finds 0 and does nothing, so the index cannot become negative here.
            if (store && store->pageIndex() > 0)
                store->setPageIndex(store->pageIndex() - 1);
        };
    // Page indexes start at 0, so a file of 5 pages ends at index 4: at 3 the test 4 < 5 offers
    // the command, at 4 the test 5 < 5 does not.
    if (const std::optional<PDFInput> file = selected(); file && store_->pageIndex() + 1 < file->pageCount) {
        const int count = file->pageCount;
        actions.nextPage = [store, count] {
            if (store && store->pageIndex() + 1 < count)
                store->setPageIndex(store->pageIndex() + 1);
        };
    }
    if (store_->selection() && !busy())
        actions.deleteSelection = [self] {
            // The selection is read when the command runs rather than captured, so the file
            // removed is the one selected at that moment.
            if (self && self->store_->selection())
                self->remove(*self->store_->selection());
        };
    return actions;
}

WorkbenchFileDropOptions PDFWatermarkView::dropOptions()
{
    QPointer<PDFWatermarkView> self(this);
    // Both callbacks check that the page still exists. Once it is gone the first answers busy and
    // the second refuses the entries, so a late drop has no effect.
    return WorkbenchFileDropOptions::pdfFiles(
        [self] { return !self || self->busy(); },
        [self](const QList<FileDrop::Result>& entries) { return self && self->receiveFiles(entries); });
}

// --- File list ---

void PDFWatermarkView::remove(const QUuid& id) { store_->remove(sources_, id); }
void PDFWatermarkView::clearList() { store_->clearList(sources_); }
void PDFWatermarkView::setNumbering(const QUuid& id, PDFPageNumbering::Mode mode) { store_->setNumbering(sources_, id, mode); }
void PDFWatermarkView::cancelOperations() { store_->cancelOperations(); }

std::optional<PDFInput> PDFWatermarkView::input(const QString& rowID) const
{
    // Row ids are the text form of the file ids, so the search compares texts written by the same
    // function and needs no parsing. A row whose file has left the list gives nothing, and callers
    // must handle that.
    for (const PDFInput& file : sources_.inputs.get())
        if (UuidText::write(file.id) == rowID)
            return file;
    return std::nullopt;
}

// --- Preview and presets ---

QString PDFWatermarkView::previewDetails(const std::vector<PDFWatermark::Settings>& shown) const
{
    // The caller passes the watermarks being drawn, with the edited draft among them, so the count
    // in this line matches the picture and not just the ticks. One ticked preset plus the draft of
    // an unticked one reads “2 个水印”.
    const std::optional<PDFInput> file = selected();
    if (!file)
        return QStringLiteral("未选择文件");
    QString line = QString::number(file->pageCount) + QStringLiteral(" 页  ·  ")
                   + PDFDocumentSupport::pdfMillimeterDescription(file->firstPageSize);
    if (file->hasMixedPageSizes)
        line += QStringLiteral("（多种尺寸）");
    line += QStringLiteral("  ·  ");
    line += shown.empty() ? QStringLiteral("无水印") : QString::number(shown.size()) + QStringLiteral(" 个水印");
    const std::optional<WatermarkPreset> edited = editingPreset();
    // The draft is mentioned only when its text is more than white space. For a preset that is not
    // ticked, the note adds that it can be ticked after saving, since its draft is shown in the
    // preview without belonging to the file.
    if (const auto& draft = store_->draftWatermark(); edited && draft && !draft->text.trimmed().isEmpty())
        line += isTicked(edited->id) ? QStringLiteral(" · 草稿预览") : QStringLiteral(" · 草稿预览，保存后可勾选");
    return line;
}

bool PDFWatermarkView::isTicked(const QUuid& preset) const { return store_->isTicked(sources_, preset); }
void PDFWatermarkView::setTicked(const QUuid& preset, bool ticked) { store_->setTicked(sources_, preset, ticked); }
void PDFWatermarkView::openEditor(const WatermarkPreset& preset) { store_->openEditor(sources_, preset); }
void PDFWatermarkView::closeEditor() { store_->closeEditor(); }
void PDFWatermarkView::savePreset(const WatermarkPreset& preset) { store_->savePreset(sources_, preset); }
void PDFWatermarkView::removePreset(const QUuid& id) { store_->removePreset(sources_, id); }

void PDFWatermarkView::setDeletingPreset(std::optional<WatermarkPreset> preset)
{
    // An equal value returns early, so dismissing a dialog whose preset is already cleared causes
    // no further redraw.
    if (preset == deletingPreset_)
        return;
    // This value lives in the page and not in the store, so no changed() signal announces it and
    // the refresh must be requested here. refreshDialogs() then opens or closes the confirmation
    // to match.
    deletingPreset_ = std::move(preset);
    scheduleRefresh();
}

// --- Import and export ---

void PDFWatermarkView::addFiles() { store_->addFiles(sources_); }

bool PDFWatermarkView::receiveFiles(const QList<FileDrop::Result>& entries)
{
    // Whether the window takes drops is asked at the moment of the drop, not taken from what the
    // last refresh showed.
    return store_->receiveFiles(sources_, entries, acceptsFileDrops());
}

void PDFWatermarkView::exportSelected() { store_->exportSelected(sources_); }

// --- Building ---

void PDFWatermarkView::buildHeader()
{
    QHBoxLayout* row = nullptr;
    // row is null until this call, which sets it to the layout that the buttons are added to.
    QWidget* actions = WorkbenchLayout::headerActions(row);
    addButton_ = new WorkbenchHeaderButton(QStringLiteral("添加 PDF"), QStringLiteral("plus"), true);
    exportButton_ = new WorkbenchHeaderButton(QStringLiteral("导出 PDF"), QStringLiteral("square.and.arrow.down"), true,
                                              QStringLiteral("导出所选 PDF"));
    clearButton_ = new ClearFileListButton();
    row->addWidget(addButton_);
    row->addWidget(exportButton_);
    row->addWidget(clearButton_);
    connect(addButton_, &QAbstractButton::clicked, this, [this] { addFiles(); });
    connect(exportButton_, &QAbstractButton::clicked, this, [this] { exportSelected(); });
    connect(clearButton_, &QAbstractButton::clicked, this, [this] {
        // The button's enabled state dates from the last refresh, so the conditions are tested
        // again against the current list and store.
        if (!sources_.inputs.get().isEmpty() && !busy())
            clearList();
    });
    header_ = new WorkbenchHeader(WorkbenchHeader::Fields{QStringLiteral("添加水印"), QString(), QStringLiteral("drop"), false, {}},
                                  actions, this);
}

QWidget* PDFWatermarkView::buildFileList()
{
    auto* empty = new PDFPreviewMessage(QStringLiteral("拖入 PDF 或点击添加"), QStringLiteral("doc.badge.plus"));
    QPointer<PDFWatermarkPageState> store = store_;
    // The popover reports each live value to the store, not to the page. The store's changed()
    // then leads to a refresh, in which previewNumberSettings() finds the draft.
    numberButton_ = new PDFNumberSettingsButton(sources_.numberSettings, [store](const std::optional<PDFPageNumbering::Settings>& live) {
        if (store)
            store->setDraftNumberSettings(live);
    });
    PDFFileSidebar::Actions actions;
    actions.select = [this](const std::optional<QString>& id) {
        // Stays empty both when the sidebar reports no row and when the row's file is no longer
        // listed, so either case clears the selection.
        std::optional<QUuid> chosen;
        if (id)
            if (const auto found = input(*id))
                chosen = found->id;
        store_->setSelection(chosen);
    };
    actions.onDelete = [this] {
        if (store_->selection())
            remove(*store_->selection());
    };
    actions.move = [this](const QString& dragged, const QString& target) {
        return store_->moveInput(sources_, dragged, target);
    };
    sidebar_ = new PDFFileSidebar(nullptr, empty, [this](const QString& id, QWidget* existing) { return buildRow(id, existing); },
                                  numberButton_, std::move(actions));
    return sidebar_;
}

// Provides the widget of one sidebar row, updating the existing card where possible. The sidebar
// calls it again for the rows that refreshList() names, so whatever the card shows has to be set
// on both paths, for a new card and for a reused one.
QWidget* PDFWatermarkView::buildRow(const QString& id, QWidget* existing)
{
    const std::optional<PDFInput> file = input(id);
    // The file may have left the list while its row is still there. The row then keeps its widget
    // or gets an empty one, so the caller does not receive null.
    if (!file)
        return existing ? existing : new QWidget();
    WorkbenchFileCard::Fields fields;
    fields.icon = QStringLiteral("drop");
    fields.name = file->name;
    fields.information = file->fileInformation();
    // An empty selection compares unequal to any id, so no separate test is needed.
    fields.selected = store_->selection() == file->id;
    fields.busy = busy();
    fields.removeLabel = QStringLiteral("从列表移除");
    // The callbacks keep the id and not the file, because the card may outlive changes to the
    // file's entry, such as another numbering mode.
    const QUuid fileID = file->id;
    QPointer<PDFWatermarkView> self(this);
    fields.remove = [self, fileID] {
        if (self)
            self->remove(fileID);
    };
    auto* card = qobject_cast<WorkbenchFileCard*>(existing);
    // The picker is created with the file's name and cannot follow a new one here, so a changed
    // name means a new card. Other changes are applied in place, which leaves the picker the user
    // may be working with alive.
    if (!card || card->property("fileName").toString() != file->name) {
        // The mode is looked up in the current list each time it is read, which is why refresh()
        // on a reused picker shows a mode changed elsewhere. Once the page is gone the list reads
        // as empty and choices are ignored.
        auto mode = PDFNumberingPicker::itemMode(
            fileID, [self] { return self ? self->sources_.inputs.get() : QList<PDFInput>(); },
            [self, fileID](const PDFPageNumbering::Mode& chosen) {
                if (self)
                    self->setNumbering(fileID, chosen);
            });
        auto* picker = new PDFNumberingPicker(file->name, mode);
        picker->setBusy(busy());
        delete card;
        card = new WorkbenchFileCard(fields, nullptr, picker);
        card->setProperty("fileName", file->name);
    } else {
        card->setFields(fields);
        if (auto* picker = qobject_cast<PDFNumberingPicker*>(card->footer())) {
            picker->setBusy(busy());
            picker->refresh();
        }
    }
    card->setAccessibleName(file->name);
    card->setAccessibleDescription(fields.information);
    return card;
}

QWidget* PDFWatermarkView::buildPreviewPane()
{
    centerHost_ = new QWidget();
    auto* centerStack = new QStackedLayout(centerHost_);
    auto* pane = new WorkbenchPreviewBackdrop();
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    sizePicker_ = new WorkbenchSegmentedPicker(QStringLiteral("缩略图大小"));
    previewHeader_ = new PDFPreviewHeader(QStringLiteral("水印预览"), QStringLiteral("未选择文件"), std::nullopt, sizePicker_);
    column->addWidget(previewHeader_);
    auto* contentHost = new QWidget();
    previewContent_ = new QStackedLayout(contentHost);
    previewMessage_ = new PDFPreviewMessage(QStringLiteral("暂无预览"), QStringLiteral("drop"));
    previewContent_->addWidget(previewMessage_);
    grid_ = new PDFThumbnailGrid(renderer_);
    // This is the same tab value that followFileCount() passes to trimPreviews(); if the two
    // differed, emptying the list would not release the thumbnails of this grid.
    grid_->setOwner(WorkbenchTab::watermark);
    previewContent_->addWidget(grid_);
    column->addWidget(contentHost, 1);

    savedRow_ = new QWidget();
    auto* savedLayout = new QHBoxLayout(savedRow_);
    savedLayout->setContentsMargins(20, 0, 20, 12);
    savedLayout->setSpacing(5);
    auto* check = new QLabel();
    // refreshPreview() finds the icon by this name to set its pixmap, so the two texts must match.
    check->setObjectName(QStringLiteral("savedIcon"));
    savedLayout->addWidget(check);
    savedLabel_ = plainLabel(QString(), WorkbenchTypography::detail());
    savedLayout->addWidget(savedLabel_, 1);
    column->addWidget(savedRow_);
    savedRow_->hide();

    previewPane_ = workbenchPreviewBoundary(pane);
    centerStack->addWidget(previewPane_);
    // The blank page has index 1 and the preview index 0. refreshPreview() switches by these
    // numbers, so the order of the two calls matters.
    centerStack->addWidget(new QWidget());
    return centerHost_;
}

QWidget* PDFWatermarkView::buildPresetPane()
{
    auto* pane = new QWidget();
    // The pane shows either the preset list or the editor, and refreshPresets() picks the one to
    // show by whether the store has an editor.
    presetStack_ = new QStackedLayout(pane);

    presetList_ = new QWidget();
    auto* column = new QVBoxLayout(presetList_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* titleRow = new QHBoxLayout();
    titleRow->addWidget(plainLabel(QStringLiteral("水印预设"), WorkbenchTypography::title()));
    titleRow->addStretch(1);
    addPresetButton_ = new WorkbenchHeaderButton(QStringLiteral("添加"), QStringLiteral("plus"), false);
    connect(addPresetButton_, &QAbstractButton::clicked, this, [this] {
        // The editor starts from a default preset that is not in the stored list yet, and
        // refreshPresets() recognises it as new by the absence of its id.
        if (!busy())
            openEditor(WatermarkPreset{});
    });
    titleRow->addWidget(addPresetButton_);
    column->addLayout(titleRow);
    presetHint_ = plainLabel(QString(), WorkbenchTypography::detail());
    presetHint_->setWordWrap(true);
    column->addWidget(presetHint_);
    emptyPresets_ = plainLabel(QStringLiteral("暂无水印预设"), WorkbenchTypography::detail());
    column->addWidget(emptyPresets_);
    presetScroll_ = new QScrollArea();
    presetScroll_->setAccessibleName(QStringLiteral("水印预设"));
    presetScroll_->setFrameShape(QFrame::NoFrame);
    presetScroll_->setWidgetResizable(true);
    // Together with the resizable content this makes the rows follow the width of the pane, so
    // long names are elided instead of scrolled sideways.
    presetScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget();
    presetRows_ = new QVBoxLayout(rows);
    presetRows_->setContentsMargins(0, 0, 0, 0);
    presetRows_->setSpacing(8);
    // This stretch stays the last item and pushes the rows to the top. refreshPresets() inserts
    // rows at positions 0, 1, 2 and so on, ahead of it; appending them would put them below.
    presetRows_->addStretch(1);
    presetScroll_->setWidget(rows);
    column->addWidget(presetScroll_, 1);
    // Takes the height while the rows are hidden, so that the hints stay at the top.
    column->addStretch(0);
    presetStack_->addWidget(presetList_);

    editorHost_ = new QWidget();
    auto* editorColumn = new QVBoxLayout(editorHost_);
    editorColumn->setContentsMargins(0, 16, 0, 16);
    presetStack_->addWidget(editorHost_);
    return pane;
}

QWidget* PDFWatermarkView::buildPresetRow(const WatermarkPreset& preset)
{
    auto* tick = new PresetTick(preset.name, preset.settings.summary());
    auto* row = new PresetRow(tick);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(9, 9, 9, 9);
    layout->setSpacing(7);
    layout->addWidget(tick, 1);
    auto* edit = new WorkbenchIconButton(QStringLiteral("pencil"), QStringLiteral("编辑 ") + preset.name);
    edit->setToolTip(QStringLiteral("编辑水印"));
    auto* remove = new WorkbenchIconButton(QStringLiteral("trash"), QStringLiteral("删除 ") + preset.name);
    remove->setToolTip(QStringLiteral("删除水印"));
    layout->addWidget(edit);
    layout->addWidget(remove);
    // The buttons keep only the id and look the preset up on each click. A row is rebuilt only
    // when its name or summary changes, so a preset captured here could be out of date in a
    // setting that the summary does not show.
    const QUuid id = preset.id;
    // This fires on each change of the check state, including changes made by code, so
    // refreshPresets() blocks the signals while it copies the store's state into the box.
    connect(tick, &QAbstractButton::toggled, this, [this, id](bool on) { setTicked(id, on); });
    connect(edit, &QAbstractButton::clicked, this, [this, id] {
        for (const WatermarkPreset& p : cachedPresets())
            if (p.id == id && !busy())
                return openEditor(p);
    });
    // A click only records which preset is to be deleted; the removal waits for the confirmation
    // that refreshDialogs() shows.
    connect(remove, &QAbstractButton::clicked, this, [this, id] {
        for (const WatermarkPreset& p : cachedPresets())
            if (p.id == id && !busy())
                return setDeletingPreset(p);
    });
    // refreshPresets() fetches the three controls by these property names and casts the tick
    // without checking it, so the names and the type stored under "tick" must stay as they are.
    row->setProperty("tick", QVariant::fromValue(static_cast<QObject*>(tick)));
    row->setProperty("edit", QVariant::fromValue(static_cast<QObject*>(edit)));
    row->setProperty("delete", QVariant::fromValue(static_cast<QObject*>(remove)));
    row->setAccessibleName(preset.name);
    return row;
}

// Gives null for an id without a row, for example a preset that has not been stored.
QWidget* PDFWatermarkView::presetRow(const QUuid& id) const { return presetRowWidgets_.value(id); }

QWidget* PDFWatermarkView::rowCard(const QUuid& id) const
{
    return sidebar_->list()->rowWidget(WorkbenchSortableList::rowID(id));
}

// --- Refreshing ---

void PDFWatermarkView::refresh()
{
    // A step of the refresh can write to the store or open a dialog, and the flag keeps such a
    // step from starting a second refresh inside this one.
    if (refreshing_ || !store_)
        return;
    refreshing_ = true;
    // This pass covers what was pending. Stopping the timer first, and not at the end, means a
    // change made by one of the steps below can start it again.
    refreshTimer_.stop();
    // Runs before the drawing steps, so that a saved name it clears is already gone when
    // refreshPreview() looks at it.
    reactions();
    refreshHeader();
    refreshList();
    refreshPreview();
    refreshPresets();
    WorkbenchPage::publishCommands(context_, actions());
    refreshDialogs();
    refreshing_ = false;
}

void PDFWatermarkView::reactions()
{
    const PDFPageNumbering::Settings settings = sources_.numberSettings.get();
    // Page-number settings that differ from the last pass make the note about the finished export
    // outdated. The first pass compares equal because the constructor stored the settings
    // beforehand, so a note kept in the store survives reopening the page.
    if (lastNumberSettings_ && !(*lastNumberSettings_ == settings))
        store_->setSavedName(std::nullopt);
    lastNumberSettings_ = settings;
    followFileCount();
}

void PDFWatermarkView::followFileCount()
{
    // Run on the change itself, not only in the coalesced redraw: a list emptied and filled again
    // within one turn of the loop still lets its thumbnails go.
    const bool hasFiles = !sources_.inputs.get().isEmpty();
    // Only the step from some files to none counts. A list that was empty already, or that went
    // from three files to one, leaves the thumbnails alone.
    if (hadFiles_ && !hasFiles) {
        // The tab's thumbnails go once its list is empty; the renderer outlives the page.
        PDFThumbnailRenderer* renderer = &renderer_;
        // The lambda captures nothing and takes the renderer as an argument because a coroutine
        // copies its arguments into its own frame, while captures would die with this temporary
        // lambda at the end of the statement. The returned task is dropped on purpose: the work
        // goes on without anyone waiting for it.
        [](PDFThumbnailRenderer* r) -> QCoro::Task<> { co_await r->trimPreviews(WorkbenchTab::watermark); }(renderer);
    }
    hadFiles_ = hasFiles;
}

void PDFWatermarkView::refreshHeader()
{
    const bool isBusy = busy();
    addButton_->setEnabled(!isBusy);
    exportButton_->setEnabled(canExport());
    // An open editor disables the export, and the help text then gives the reason in place of the
    // usual description.
    exportButton_->setHelp(editingPreset() ? QStringLiteral("先保存或取消水印编辑") : QStringLiteral("导出所选 PDF"));
    clearButton_->setEnabled(!sources_.inputs.get().isEmpty() && !isBusy);
    const std::optional<QString> status = statusTitle();
    auto* progress = qobject_cast<WorkbenchProgress*>(header_->status());
    // Without a status the progress display is removed, but only if there is one, so idle
    // refreshes leave the header untouched.
    if (!status) {
        if (progress)
            header_->setStatus(nullptr);
        return;
    }
    QPointer<PDFWatermarkView> self(this);
    // One progress widget serves the whole operation and later passes change only its title. A new
    // one for each progress step would replace the cancel control while the user is reaching for
    // it.
    if (!progress)
        header_->setStatus(new WorkbenchProgress(*status, [self] {
            if (self)
                self->cancelOperations();
        }));
    else
        progress->setTitle(*status);
}

void PDFWatermarkView::refreshList()
{
    const QList<PDFInput> files = sources_.inputs.get();
    PDFFileSidebar::Fields fields =
        PDFFileSidebar::Fields::listing(QStringLiteral("文件列表"), files, store_->selection());
    fields.busy = busy();
    fields.acceptsFileDrops = acceptsFileDrops();
    fields.canDelete = true;
    // Has to be computed before setFields(), since afterwards the sidebar's fields are the new
    // ones and the comparison would find no difference.
    const bool itemsChanged = fields.items != sidebar_->fields().items;
    sidebar_->setFields(fields);
    QStringList changed;
    QHash<QString, QString> looks;
    for (const PDFInput& file : files) {
        const QString id = UuidText::write(file.id);
        // Gathers what buildRow() shows of a file that can change while the list stays the same.
        // Moving the selection from one file to another alters two of these texts, so only two
        // rows are refreshed; a progress step alters none. Anything new that a card shows must be
        // added here, or its row keeps the old look.
        const QString look = file.name + QLatin1Char('\n') + file.fileInformation() + QLatin1Char('\n')
                             + PDFPageNumbering::rawValue(file.numbering) + (busy() ? QStringLiteral("|busy") : QString())
                             + (store_->selection() == file.id ? QStringLiteral("|selected") : QString());
        looks.insert(id, look);
        // When the items themselves changed, the rows are left to setFields() above and none is
        // named here.
        if (!itemsChanged && rowLooks_.value(id) != look)
            changed << id;
    }
    // The whole table is replaced, so entries of removed files do not pile up.
    rowLooks_ = looks;
    if (!changed.isEmpty())
        sidebar_->refreshRows(changed);
    numberButton_->setBusy(busy());
}

void PDFWatermarkView::refreshPreview()
{
    auto* stack = qobject_cast<QStackedLayout*>(centerHost_->layout());
    const bool open = acceptsFileDrops();
    // While the window is not open the blank page is shown and the grid is set inactive.
    stack->setCurrentIndex(open ? 0 : 1);
    grid_->setActive(open);

    const std::vector<PDFWatermark::Settings> shown = previewWatermarks();
    previewHeader_->setDetails(previewDetails(shown), std::nullopt);
    QPointer<PDFWatermarkPageState> store = store_;
    sizePicker_->setOptions<bool>(
        {false, true}, [](const bool& large) { return large ? QStringLiteral("大图") : QStringLiteral("小图"); },
        store_->enlarged(), [store](const bool& large) {
            if (store)
                store->setEnlarged(large);
        });

    const std::optional<PDFInput> file = selected();
    if (!file) {
        previewContent_->setCurrentWidget(previewMessage_);
        // Forgetting the file makes the next one set its navigation target again, even if it is
        // the same file on the same page.
        gridFile_.reset();
        // An absent look means the grid is already empty, so its content is cleared once and not
        // on each pass without a file.
        if (gridLook_) {
            gridLook_.reset();
            grid_->setContent({});
        }
    } else {
        // The closures below stay with the grid after this function returns, so they capture this
        // copy by value and hold no reference to the page or the list.
        const PDFInput current = *file;
        const PDFPageNumbering::Style style{current.numbering, previewNumberSettings()};
        // Progress ticks and other store writes redraw the page often: the grid is handed new content
        // only when what it shows changed.
        GridLook look{current.id, current.pageCount, store_->enlarged(), shown, style};
        // The look holds the file, page count, size, watermarks and numbering. If the closures
        // below start to use another changing value, it must join the look, or the grid will go on
        // drawing with the old one.
        if (!(gridLook_ && *gridLook_ == look)) {
            gridLook_ = look;
            PDFThumbnailGrid::Content content;
            content.pageCount = current.pageCount;
            content.enlarged = store_->enlarged();
            // The key depends on the file alone. Watermarks and page numbers are not part of the
            // base image but are supplied by the decoration below, so the key can stay the same
            // while the user edits them.
            content.renderKey = ThumbnailNamespace(current.id);
            const QString affinity = current.previewAffinity();
            content.page = [current, affinity](int index) -> std::optional<PDFThumbnailGrid::Page> {
                return PDFThumbnailGrid::Page{current.name, index + 1, std::nullopt, affinity};
            };
            // The function is copied out of the environment because it runs later on a rendering
            // worker, where neither the page nor the store may be touched.
            const auto base = store_->environment().previewBase;
            content.draw = [current, base](int index, double pixels, PDFPreviewDocuments& documents) {
                // Rounding up avoids an image smaller than requested: 180.2 pixels become 181.
                return base(current, index, static_cast<int>(std::ceil(pixels)), documents);
            };
            content.decoration = [current, shown, style](int index) -> std::optional<PDFThumbnailDecoration> {
                // The first page's size stands in wherever no size of the page's own is known.
                // With sizes for 2 pages, indexes 0 and 1 use theirs and index 2 falls back. The
                // decoration itself counts pages from 1, hence the index + 1.
                QSizeF size = current.firstPageSize;
                if (current.previewPageSizes && index >= 0 && index < current.previewPageSizes->size())
                    size = current.previewPageSizes->at(index);
                return PDFWatermark::previewDecoration(size, index + 1, shown, style);
            };
            grid_->setContent(std::move(content));
        }
        // The file is compared as well as the page, because a newly selected file usually starts
        // at the same index 0 as the one before. It follows setContent(), so the target applies to
        // the new file's pages, and a pass in which neither changed leaves the grid alone.
        if (gridFile_ != current.id || grid_->navigationTarget() != store_->pageIndex())
            grid_->setNavigationTarget(store_->pageIndex());
        gridFile_ = current.id;
        previewContent_->setCurrentWidget(grid_);
    }

    if (const auto& name = store_->savedName()) {
        savedLabel_->setText(QStringLiteral("已导出 ") + *name);
        // The icon is drawn anew on each pass, so it follows the current palette and the pixel
        // ratio of the screen.
        if (auto* icon = savedRow_->findChild<QLabel*>(QStringLiteral("savedIcon")))
            icon->setPixmap(WorkbenchIcons::pixmap(QStringLiteral("checkmark.circle"), PDFPreviewStyle::secondary(palette()), 14,
                                                   devicePixelRatioF()));
        tint(savedLabel_, PDFPreviewStyle::secondary(palette()));
        savedRow_->show();
    } else {
        savedRow_->hide();
    }
}

void PDFWatermarkView::refreshPresets()
{
    const std::shared_ptr<WatermarkPresetEditor>& editor = store_->editor();
    if (editor) {
        const QUuid id = editor->preset().id;
        // Decided by the stored list and not by how the editor was opened, so a preset that
        // appears in or leaves the list during editing changes the answer on the next pass.
        const bool isNew = std::none_of(cachedPresets().begin(), cachedPresets().end(),
                                        [&](const WatermarkPreset& p) { return p.id == id; });
        // A fresh view for each edited preset (and for another editor on the same one).
        if (!settingsView_ || settingsView_->editor() != editor) {
            delete settingsView_;
            QPointer<PDFWatermarkPageState> store = store_;
            settingsView_ = new WatermarkSettingsView(
                editor, isNew,
                [store](const std::optional<PDFWatermark::Settings>& live) {
                    if (store)
                        store->setDraftWatermark(live);
                },
                [this] { closeEditor(); }, [this](const WatermarkPreset& preset) { savePreset(preset); });
            editorHost_->layout()->addWidget(settingsView_);
            // Escape ends the edit wherever the focus is in the tab.
            settingsView_->setEscapeScope(this);
        } else {
            settingsView_->setNew(isNew);
        }
        presetStack_->setCurrentWidget(editorHost_);
        // The list is hidden behind the editor, so updating it is skipped. Closing the editor
        // notifies the page, and that refresh brings the rows up to date.
        return;
    }
    std::optional<QUuid> refocus;
    if (settingsView_) {
        // The focus has to be read before the view is hidden, because Qt moves it away from a
        // hidden widget. If it was outside the editor, refocus stays empty and the user's focus is
        // not taken.
        const QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == settingsView_ || settingsView_->isAncestorOf(focus)))
            refocus = settingsView_->editor()->preset().id;
        // The list comes back before the editor goes, so that the focus the editor held stays in
        // the preset pane instead of jumping to the next control of the window.
        presetStack_->setCurrentWidget(presetList_);
        settingsView_->hide();
        // The view is hidden now and deleted once control returns to the event loop. Clearing the
        // pointer right after makes the next edit build a fresh view.
        settingsView_->deleteLater();
        settingsView_ = nullptr;
    }
    presetStack_->setCurrentWidget(presetList_);

    const std::optional<PDFInput> file = selected();
    const bool isBusy = busy();
    addPresetButton_->setEnabled(!isBusy);
    if (file) {
        presetHint_->setText(file->name);
        QFont font = WorkbenchTypography::body();
        font.setWeight(QFont::Medium);
        presetHint_->setFont(font);
        presetHint_->setWordWrap(false);
        tint(presetHint_, WorkbenchTheme::ink(palette()));
        // The 32 are the two side margins of 16 in the preset list, and the floor of 60 keeps some
        // text while the pane is very narrow or not laid out yet. A list 260 wide leaves 228 for
        // the name; one 80 wide would leave 48 and gets 60. The tool tip carries the full name.
        const QString elided = QFontMetrics(font).elidedText(file->name, Qt::ElideMiddle, std::max(60, presetList_->width() - 32));
        presetHint_->setText(elided);
        presetHint_->setToolTip(workbenchPlainToolTip(file->name));
    } else {
        presetHint_->setText(QStringLiteral("先选择文件，再勾选该文件的水印。"));
        presetHint_->setFont(WorkbenchTypography::detail());
        presetHint_->setWordWrap(true);
        presetHint_->setToolTip(QString());
        tint(presetHint_, PDFPreviewStyle::secondary(palette()));
    }
    tint(emptyPresets_, PDFPreviewStyle::secondary(palette()));
    emptyPresets_->setVisible(cachedPresets().isEmpty());
    presetScroll_->setVisible(!cachedPresets().isEmpty());

    // Rows are made again only when the list or a row's look changed.
    QStringList looks;
    // Ticks and enabled states are left out on purpose, as they are set on the existing widgets
    // further down. A click on a tick therefore keeps its row, and with it the keyboard focus.
    for (const WatermarkPreset& preset : cachedPresets())
        looks << UuidText::write(preset.id) + preset.name + QLatin1Char('\n') + preset.settings.summary();
    // The texts are joined in list order, so moving a preset also counts as a change and rebuilds
    // the rows in the new order.
    const QString look = looks.join(QLatin1Char('\t'));
    if (look != presetLook_) {
        presetLook_ = look;
        for (QWidget* row : std::as_const(presetRowWidgets_)) {
            presetRows_->removeWidget(row);
            delete row;
        }
        // The table still points to the rows just deleted, so it is emptied before the new ones
        // are entered.
        presetRowWidgets_.clear();
        int position = 0;
        for (const WatermarkPreset& preset : cachedPresets()) {
            QWidget* row = buildPresetRow(preset);
            presetRows_->insertWidget(position++, row);
            presetRowWidgets_.insert(preset.id, row);
        }
    }
    for (const WatermarkPreset& preset : cachedPresets()) {
        auto* row = static_cast<PresetRow*>(presetRowWidgets_.value(preset.id));
        auto* tick = static_cast<PresetTick*>(row->property("tick").value<QObject*>());
        const bool ticked = isTicked(preset.id);
        {
            // Without the block, copying the store's state into the box would emit toggled and
            // write the same tick back to the store, for instance whenever another file is
            // selected.
            const QSignalBlocker block(tick);
            tick->setChecked(ticked);
        }
        // Ticks belong to the selected file, so they need one; editing and deleting act on the
        // shared list and depend only on whether work is running.
        tick->setEnabled(file.has_value() && !isBusy);
        row->setTicked(ticked);
        for (const char* name : {"edit", "delete"})
            if (auto* button = qobject_cast<QWidget*>(row->property(name).value<QObject*>()))
                button->setEnabled(!isBusy);
    }
    // Comes last because saving may have replaced the rows and because the edit button must
    // already have its enabled state: a disabled button cannot take the focus.
    if (refocus) {
        // Back where the user was: the edited preset's row, or "添加" for a preset never stored.
        QWidget* target = addPresetButton_;
        if (QWidget* row = presetRowWidgets_.value(*refocus))
            if (auto* edit = qobject_cast<QWidget*>(row->property("edit").value<QObject*>()); edit && edit->isEnabled())
                target = edit;
        target->setFocus(Qt::OtherFocusReason);
    }
}

void PDFWatermarkView::refreshDialogs()
{
    // The alert follows the store's error: it is shown while there is one, and dismissing it
    // clears the error so that the next pass does not bring it back.
    WorkbenchAlert::followError(errorAlert_, this, store_->error(), [this] { store_->setError(std::nullopt); });

    WorkbenchAlert::followConfirmation(
        deleteConfirmation_, this, deletingPreset_.has_value(),
        [this] {
            // Reading the preset needs a value to be present, which is why the box is tied to
            // has_value() above.
            const WatermarkPreset preset = *deletingPreset_;
            QMessageBox* box = WorkbenchAlert::messageBox(this, QStringLiteral("删除水印？"),
                                                          QStringLiteral("将从水印列表移除“") + preset.name + QStringLiteral("”。"));
            QAbstractButton* destroy = box->addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
            box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
            // The click handler keeps its own copy of the id, so it does not matter whether
            // dismissing the box clears deletingPreset_ before or after the click is handled. Only
            // this button removes the preset; cancelling just ends the confirmation.
            const QUuid id = preset.id;
            connect(destroy, &QAbstractButton::clicked, this, [this, id] { removePreset(id); });
            return box;
        },
        [this] { setDeletingPreset(std::nullopt); });
}
