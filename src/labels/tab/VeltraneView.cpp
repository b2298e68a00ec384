/*
 * Builds one window page over a store and a label session, then keeps its widgets in step with
 * them. The constructor makes the header, list and preview once; after that a store signal or
 * sessionChanged() arms a timer, and refresh() brings tasks, widgets, commands and dialogs up to
 * date in a fixed order. Input runs the other way: buttons, rows, pager and dialogs write to the
 * store, and the screen follows on the next refresh. The three builders must run before the first
 * refreshColors() and refresh(), which use their widgets without checking for null.
 */
#include "labels/tab/VeltraneView.h"

#include "labels/tab/LabelPagePreview.h"
#include "labels/tab/LabelStatusLine.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/ui/WorkbenchAlert.h"
#include "pdfservices/ui/WorkbenchModal.h"
#include "platform/fs/UuidText.h"
#include "preview/ui/PDFPreviewHeader.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "preview/ui/PDFPreviewPager.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "preview/ui/WorkbenchPreviewBackdrop.h"
#include "preview/ui/WorkbenchPreviewBoundary.h"
#include "ui/ClearFileListButton.h"
#include "ui/PDFFileSidebar.h"
#include "ui/PDFNumberingPicker.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchHeader.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchInputStyle.h"
#include "ui/WorkbenchLayout.h"
#include "ui/WorkbenchProgress.h"
#include "ui/WorkbenchProminentButton.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTwoPane.h"
#include "ui/WorkbenchTypography.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolTip>
#include <QHelpEvent>
#include <QVBoxLayout>

namespace {

using Mode = VeltraneStore::PreviewMode;

const QString separator = QStringLiteral("  ·  ");

// The view-bound loading tasks: they touch only the store, which outlives every page.
QCoro::Task<> runLoad(QPointer<VeltraneStore> store, bool artwork, std::stop_token token)
{
    // The await suspends the run, so the store and the token are checked after it: a cancel or a
    // destroyed store in the meantime ends the run before a load begins.
    co_await MainThreadAsync::nextTurn(store.data());
    if (!store || token.stop_requested())
        co_return;
    try {
        QCoro::Task<> loading = artwork ? store->loadArtwork(token) : store->loadModificationDate(token);
        co_await std::move(loading);
    } catch (...) {
        // The store reports its own failures; a cancelled run has nothing to say.
    }
}

// The hover help of a row's CSV button: the links last only as long as the window.
class UploadHelp : public QObject {
public:
    using QObject::QObject;
    static constexpr const char* text = "关闭窗口时清除 CSV 关联";

protected:
    // Returning true ends the handling of the tool tip event here. An unavailable button falls
    // through to the default path, so this help does not cover whatever that button says about
    // itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* button = qobject_cast<LabelCSVUploadButton*>(watched);
        if (button && event->type() == QEvent::ToolTip && !button->isUnavailable()) {
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), QString::fromUtf8(text), button);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Turns the availability into text that can be kept as a card property and compared later. The
// reason is part of the text, so a blocked row whose reason changes gets a different tag too; an
// unknown availability gives an empty string.
QString availabilityTag(const std::optional<VeltraneStore::CSVAvailability>& availability)
{
    if (!availability)
        return QString();
    return availability->kind == VeltraneStore::CSVAvailability::Kind::blocked
               ? QStringLiteral("blocked:") + availability->reason
               : QStringLiteral("allowed");
}

} // namespace

VeltraneView::VeltraneView(VeltraneStore& store, WorkbenchBinding<LabelCSVSession> labelSession,
                           PDFPageNumbering::Settings numberSettings, WorkbenchPageContext context, QWidget* parent)
    : QWidget(parent), store_(&store), session_(std::move(labelSession)), numberSettings_(numberSettings),
      context_(std::move(context))
{
    setObjectName(QStringLiteral("page-labels"));
    // With an interval of zero the timer fires once control is back in the event loop, so a
    // refresh never runs in the middle of the store call that caused it.
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(0);
    connect(&refreshTimer_, &QTimer::timeout, this, &VeltraneView::refresh);

    buildHeader();
    QWidget* list = buildTemplateList();
    QWidget* preview = buildPreviewPane();
    twoPane_ = new WorkbenchTwoPane(WorkbenchPaneGeometry::TwoPaneOptions{false, 290, 410}, list, preview);
    WorkbenchLayout::page(this, header_, twoPane_);

    connect(store_, &VeltraneStore::changed, this, &VeltraneView::scheduleRefresh);
    // Completion messages are only spoken: an equal text written again is no change and stays silent.
    connect(store_, &VeltraneStore::completionMessageChanged, this, [this] {
        if (store_ && store_->completionMessage())
            WorkbenchPage::announce(context_, *store_->completionMessage());
    });

    if (context_.installFileDrop)
        context_.installFileDrop(this, dropOptions());
    refreshColors();

    // Appearing: the first evaluation is no workbook change.
    lastWorkbook_ = workbookKey();
    // The store may have been read by an earlier page already; then its records are used as they
    // are. The signals are connected by now, so changes made by the reload reach this page.
    if (!store_->initialLoadComplete())
        store_->reload();
    // Called directly and not through the timer, so the page is filled before the constructor
    // returns.
    refresh();
}

// Everything that could call back into the page is stopped first: the timer, the two loads, then
// the store's signals. Only after that does the destructor write to the store and close the
// dialogs.
VeltraneView::~VeltraneView()
{
    refreshTimer_.stop();
    if (artworkTask_)
        artworkTask_->cancel();
    if (modificationTask_)
        modificationTask_->cancel();
    if (store_) {
        // Must come before the writes below, or they would schedule a refresh on a page that is
        // being destroyed. An error whose alert is not up is left in the store.
        disconnect(store_, nullptr, this, nullptr);
        // Leaving: the dialogs close and stay closed; an alert the user has seen is done with.
        if (errorAlert_)
            store_->setError(std::nullopt);
        store_->dismissPresentation();
    }
    WorkbenchModal::closeForGood(this, {errorAlert_.data(), deleteConfirmation_.data(), clearConfirmation_.data(), renameSheet_.data()});
}

// Makes a new actions object at each call. The settings are copied into the getter, so a button
// that keeps the object does not reach back into this view for them.
LabelTabActions VeltraneView::tabActions() const
{
    const PDFPageNumbering::Settings settings = numberSettings_;
    return LabelTabActions(*store_, session_, [settings] { return settings; });
}

// The constructor connects to the store only, so a change of the session has to be reported
// through this call to show up on the page.
void VeltraneView::sessionChanged() { scheduleRefresh(); }

// Sets new palettes on two child labels and not on the page itself, so the recolouring does not
// trigger this branch again.
void VeltraneView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshColors();
}

void VeltraneView::refreshColors()
{
    // The secondary texts follow the appearance: resolved from the page's palette whenever it changes.
    auto tint = [](QWidget* label, QColor color) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    };
    tint(countLabel_, WorkbenchTheme::secondary(palette()));
    tint(statusLine_, PDFPreviewStyle::secondary(palette()));
}

// During a refresh the result refers to the snapshot, which is gone once the refresh ends. Outside
// one, it refers to lastSession_, which the next call overwrites. Callers that go on to call other
// methods of this class therefore take a copy.
const LabelCSVSession& VeltraneView::currentSession() const
{
    // One read per redraw: every row and rule of a redraw sees the same session.
    if (refreshSession_)
        return *refreshSession_;
    lastSession_ = session_.get();
    return lastSession_;
}

// A timer that is already running is left alone: ten store signals in one turn lead to one
// refresh.
void VeltraneView::scheduleRefresh()
{
    if (!refreshTimer_.isActive())
        refreshTimer_.start();
}

// --- Derived values ---

bool VeltraneView::acceptsFileDrops() const { return context_.isWindowOpen ? context_.isWindowOpen() : true; }

// Wider than the store's own busy state, as an open file chooser counts too. Moving a row and the
// look of a row ask the store alone.
bool VeltraneView::isBusy() const { return store_->isBusy() || store_->choosingFile(); }

// Returns a copy of the association. The local session keeps the pointer from association() valid
// until that copy is made.
std::optional<LabelCSVSession::Association> VeltraneView::selectedCSV() const
{
    const auto& selection = store_->selection();
    if (!selection)
        return std::nullopt;
    const LabelCSVSession session = currentSession();
    if (const auto* association = session.association(*selection))
        return *association;
    return std::nullopt;
}

std::optional<VeltraneStore::WorkbookKey> VeltraneView::workbookKey() const
{
    return store_->workbookKey(currentSession());
}

// The one condition behind the export button, the published command and exportLabels(): a linked
// CSV with at least one code, and no work or file chooser under way.
bool VeltraneView::canExport() const
{
    const auto csv = selectedCSV();
    return csv && !csv->codes.isEmpty() && !isBusy();
}

bool VeltraneView::canDelete() const { return store_->selection().has_value() && !isBusy(); }

bool VeltraneView::canGoBack() const
{
    const LabelCSVSession session = currentSession();
    return store_->previewMode(session) == Mode::output && store_->pageIndex(session) > 0;
}

// The page index starts at 0. With 3 codes, index 1 allows a step since 1 + 1 < 3, and index 2
// does not; without a CSV the count is 0 and there is no next page.
bool VeltraneView::canGoForward() const
{
    const LabelCSVSession session = currentSession();
    const auto csv = selectedCSV();
    const qsizetype count = csv ? csv->codes.size() : 0;
    return store_->previewMode(session) == Mode::output && store_->pageIndex(session) + 1 < count;
}

// Collects the commands that can run at this moment and leaves the others empty. Since the result
// is a snapshot, refresh() has to publish it again after each change.
WorkbenchActions VeltraneView::actions()
{
    WorkbenchActions actions;
    QPointer<VeltraneView> self(this);
    const auto selection = WorkbenchBinding<std::optional<QUuid>>::guarded(store_.data(), &VeltraneStore::selection,
                                                                           &VeltraneStore::setSelection);
    actions.moveFile = fileNavigation(store_->records(), selection, isBusy());
    if (!isBusy())
        actions.importFiles = WorkbenchPage::command(this, &VeltraneView::importTemplate);
    if (canExport())
        actions.exportFiles = WorkbenchPage::command(this, &VeltraneView::exportLabels);
    // A published command can be kept longer than the page lives, so it holds a guarded pointer
    // and does nothing once the page is gone.
    if (canGoBack())
        actions.previousPage = [self] {
            if (self)
                self->turnPage(-1);
        };
    if (canGoForward())
        actions.nextPage = [self] {
            if (self)
                self->turnPage(1);
        };
    if (canDelete())
        actions.deleteSelection = WorkbenchPage::command(this, &VeltraneView::requestDeletion);
    return actions;
}

// Both callbacks may be called after the page is gone: the first then answers as if the page were
// busy, and the second refuses the files.
WorkbenchFileDropOptions VeltraneView::dropOptions()
{
    QPointer<VeltraneView> self(this);
    return WorkbenchFileDropOptions::files(QStringLiteral("拖入 PDF 添加模板，拖入 CSV 关联所选模板"),
                                           QStringLiteral("请拖入 PDF 或先选择模板再拖入一份 CSV"),
                                           [self] { return !self || self->isBusy(); },
                                           [self](const QList<FileDrop::Result>& entries) {
                                               return self && self->receiveFiles(entries);
                                           });
}

// --- Operations ---

bool VeltraneView::receiveFiles(const QList<FileDrop::Result>& entries)
{
    // Only the open file chooser is turned away here. Other cases go to the store, which gets the
    // window state and the means to read and update the session.
    if (store_->choosingFile())
        return false;
    const LabelTabActions actions = tabActions();
    return store_->receiveFiles(entries, acceptsFileDrops(), actions.sessionSource(), numberSettings_,
                                actions.sessionUpdate());
}

void VeltraneView::exportLabels()
{
    if (!canExport())
        return;
    // Hands over the session getter itself, not a session read here, so the store does its own
    // reading.
    store_->exportLabels(session_.get, numberSettings_);
}

// Deletes nothing yet. It records the request, and refreshDialogs() turns that into a confirmation
// whose destructive button does the removal.
void VeltraneView::requestDeletion()
{
    if (!canDelete())
        return;
    store_->setDeletion(store_->selectedRecord());
}

void VeltraneView::importTemplate() { tabActions().importTemplate(); }

// --- Preview pane ---

std::optional<QString> VeltraneView::code(const std::optional<LabelCSVSession::Association>& association, int index)
{
    // A page index and a CSV can be out of step for a moment, and QList::at() must not be given an
    // index outside the list. An index of 3 with 3 codes therefore gives no code.
    if (!association || index < 0 || index >= association->codes.size())
        return std::nullopt;
    return association->codes.at(index);
}

// Joins the facts about the preview into one line. In output mode with 12 codes it reads "12
// 条标签数据", then the page size once the artwork is there, then the source time of the CSV.
QString VeltraneView::previewDetails() const
{
    const LabelCSVSession session = currentSession();
    const Mode mode = store_->previewMode(session);
    const auto csv = selectedCSV();
    const auto record = store_->selectedRecord();
    const auto artwork = store_->currentArtwork();
    QStringList parts;
    if (mode == Mode::output)
        parts << QString::number(csv ? csv->codes.size() : 0) + QStringLiteral(" 条标签数据");
    else
        parts << QStringLiteral("模板第 1 页");
    // The same case in which previewComposition() passes a number style in source mode: no CSV is
    // linked. The text thus announces page numbers only where the overlay is given a style for
    // them.
    if (mode == Mode::source && !csv && record
        && store_->previewNumberStyle(*record, numberSettings_).mode != PDFPageNumbering::Mode::off)
        parts << QStringLiteral("页码预览");
    // The locale is fixed, so the figures match the Chinese text around them whatever the system
    // language is.
    if (artwork)
        parts << PDFDocumentSupport::pdfMillimeterDescription(artwork->pageSize, QLocale(QLocale::Chinese, QLocale::China));
    // Output mode dates the CSV, other cases date the template. The modification text is used only
    // if it was loaded for the record now selected, so the date of the previous selection does not
    // show while a new one is loading.
    if (mode == Mode::output && csv)
        parts << csv->sourceTimeDescription();
    else if (const auto& modification = store_->modification(); modification && record && modification->record == *record)
        parts << modification->description;
    return parts.join(separator);
}

// The name of an export stays on show until workbookStep() sees another workbook and clears it, or
// the store drops it.
std::optional<QString> VeltraneView::previewStatus() const
{
    if (const auto& name = store_->exportedName())
        return QStringLiteral("已导出 ") + *name;
    return std::nullopt;
}

int VeltraneView::page() const { return store_->pageIndex(currentSession()); }

// The request carries the key of the workbook it was made for, which lets workbookStep() tell an
// outdated page number from a current one.
void VeltraneView::setPage(int index)
{
    store_->setRequestedPage(VeltraneStore::RequestedPage{workbookKey(), index});
}

// Checks mode and range again, because a command published earlier may be called after the state
// has changed. At index 0 a step of -1 gives -1, and the page stays where it is.
void VeltraneView::turnPage(int step)
{
    const int target = page() + step;
    if (store_->previewMode(currentSession()) != Mode::output)
        return;
    const auto csv = selectedCSV();
    if (!csv || target < 0 || target >= csv->codes.size())
        return;
    setPage(target);
}

// In output mode this is the code on the current page; with no such code, or in source mode, it is
// the result of the placeholder detection.
std::optional<QString> VeltraneView::previewStatusLine() const
{
    const auto artwork = store_->currentArtwork();
    if (!artwork)
        return std::nullopt;
    const LabelCSVSession session = currentSession();
    if (store_->previewMode(session) == Mode::output)
        if (const auto shown = code(selectedCSV(), store_->pageIndex(session)))
            return *shown;
    return artwork->detection.status();
}

// Works out what is drawn over the template page. No record, or a composition that throws, gives
// an empty result, and the page is then shown bare.
std::optional<LabelArtwork::PreviewComposition> VeltraneView::previewComposition(const LabelArtwork& artwork) const
{
    const auto record = store_->selectedRecord();
    if (!record)
        return std::nullopt;
    const LabelCSVSession session = currentSession();
    const Mode mode = store_->previewMode(session);
    const auto csv = selectedCSV();
    PDFPageNumbering::Style style;
    // In source mode with a linked CSV the style keeps its default value, so the settings for page
    // numbers are not applied there.
    if (mode == Mode::output || !csv)
        style = store_->previewNumberStyle(*record, numberSettings_);
    std::optional<QString> shown;
    int pageNumber = 1;
    // The number shown is one higher than the index: index 4 with a code gives page 5. If the
    // index has no code, both the empty text and page 1 stay, as in source mode.
    if (mode == Mode::output) {
        const int index = store_->pageIndex(session);
        shown = code(csv, index);
        if (shown)
            pageNumber = index + 1;
    }
    try {
        return artwork.previewComposition(shown, pageNumber, style);
    } catch (...) {
        return std::nullopt; // the page shows without overlay; nothing is reported
    }
}

// --- Template list ---

QString VeltraneView::rowInformation(const TemplateRecord& record) const
{
    // The checks run from the strongest fact to the weakest: a linked CSV, a blocked template, a
    // check still to come, then plain waiting. The session can be held by reference because
    // nothing below reads it again.
    const LabelCSVSession& session = currentSession();
    if (const auto* association = session.association(record.id))
        return association->formattedSourceDate.value_or(QStringLiteral("数据源时间未知"));
    const auto& availability = store_->uploadAvailability();
    const auto entry = availability.find(record.id);
    if (entry != availability.end() && entry->second.kind == VeltraneStore::CSVAvailability::Kind::blocked)
        return entry->second.reason;
    // No entry means that the template's availability is not known yet. Only the selected row says
    // that it is being checked; other unknown rows show the general upload text.
    if (entry == availability.end() && store_->selection() == record.id)
        return QStringLiteral("正在检测模板…");
    return QStringLiteral("待上传 CSV");
}

bool VeltraneView::rowWarning(const TemplateRecord& record) const
{
    const auto& availability = store_->uploadAvailability();
    const auto entry = availability.find(record.id);
    return entry != availability.end() && entry->second.kind == VeltraneStore::CSVAvailability::Kind::blocked;
}

bool VeltraneView::moveRow(const QString& dragged, const QString& target)
{
    if (store_->isBusy())
        return false;
    return store_->moveRecord(dragged, target);
}

// The draft has to be set along with the request, since the rename sheet fills its field from the
// draft and not from the record.
void VeltraneView::requestRename(const TemplateRecord& record)
{
    store_->setSelection(record.id);
    store_->setNameDraft(record.name);
    store_->setRenaming(record);
}

void VeltraneView::requestRemoval(const TemplateRecord& record) { store_->setDeletion(record); }

// Finds a record by the text form of its id, which is what the sidebar works with. A row may name
// a record that has since been removed, so callers must handle an empty result.
std::optional<TemplateRecord> VeltraneView::record(const QString& rowID) const
{
    for (const TemplateRecord& record : store_->records())
        if (UuidText::write(record.id) == rowID)
            return record;
    return std::nullopt;
}

// Gathers the values a row depends on into one comparable object. refreshList() rebuilds a row
// only when this object differs from the stored one, so anything new that a card draws must be
// added here too, or the row goes stale.
VeltraneView::RowLook VeltraneView::rowLook(const TemplateRecord& record) const
{
    RowLook look;
    look.name = record.name;
    look.information = rowInformation(record);
    look.warning = rowWarning(record);
    look.busy = store_->isBusy();
    // Narrower than busy: the numbering picker is locked for uploads and exports only, not for
    // every kind of work the store reports.
    look.pickerBusy = store_->uploading() || store_->exporting();
    const auto& availability = store_->uploadAvailability();
    if (const auto entry = availability.find(record.id); entry != availability.end())
        look.availability = entry->second;
    look.mode = record.numberStyle ? record.numberStyle->mode : PDFPageNumbering::Mode::off;
    look.linked = currentSession().association(record.id) != nullptr;
    return look;
}

QWidget* VeltraneView::rowCard(const QUuid& id) const
{
    return sidebar_->list()->rowWidget(WorkbenchSortableList::rowID(id));
}

// --- Building ---

void VeltraneView::buildHeader()
{
    QHBoxLayout* row = nullptr;
    QWidget* actions = WorkbenchLayout::headerActions(row);
    importButton_ = new WorkbenchHeaderButton(QStringLiteral("上传模板 PDF"), QStringLiteral("plus"), true);
    exportButton_ = new WorkbenchHeaderButton(QStringLiteral("导出 PDF"), QStringLiteral("square.and.arrow.down"), true);
    clearButton_ = new ClearFileListButton();
    row->addWidget(importButton_);
    row->addWidget(exportButton_);
    row->addWidget(clearButton_);
    connect(importButton_, &QAbstractButton::clicked, this, [this] { importTemplate(); });
    connect(exportButton_, &QAbstractButton::clicked, this, [this] { exportLabels(); });
    // The condition is tested again at the click because the button's enabled state is only as
    // fresh as the last refresh. A click merely asks for the confirmation.
    connect(clearButton_, &QAbstractButton::clicked, this, [this] {
        if (!store_->records().empty() && !isBusy())
            store_->setConfirmingClear(true);
    });
    header_ = new WorkbenchHeader(
        WorkbenchHeader::Fields{QStringLiteral("码标生成"), QString(), QStringLiteral("barcode.viewfinder"), false, {}},
        actions, this);
}

QWidget* VeltraneView::buildTemplateList()
{
    auto* count = new QLabel();
    count->setTextFormat(Qt::PlainText);
    // Running text in the interface font, whose figures are of one width anyway.
    count->setFont(WorkbenchTypography::digits(WorkbenchTypography::detail().pixelSize()));
    countLabel_ = count;

    // Before the first read the empty list is a blank area, afterwards the placeholder.
    auto* empty = new QWidget();
    auto* emptyLayout = new QStackedLayout(empty);
    emptyArea_ = new QWidget();
    emptyMessage_ = new PDFPreviewMessage(QStringLiteral("拖入或添加 PDF 模板"), QStringLiteral("doc.badge.plus"));
    emptyLayout->addWidget(emptyArea_);
    emptyLayout->addWidget(emptyMessage_);

    auto* rule = new LabelPageRuleButton(tabActions());

    PDFFileSidebar::Actions actions;
    // The sidebar speaks in text ids. An id that no longer belongs to a record ends up as no
    // selection, so the store is not given an id without a record.
    actions.select = [this](const std::optional<QString>& id) {
        std::optional<QUuid> selected;
        if (id)
            if (const auto found = record(*id))
                selected = found->id;
        store_->setSelection(selected);
    };
    actions.onDelete = [this] { requestDeletion(); };
    actions.move = [this](const QString& dragged, const QString& target) { return moveRow(dragged, target); };
    // The sidebar makes its rows through this callback and passes the widget it already has, which
    // lets buildRow() update a card in place.
    sidebar_ = new PDFFileSidebar(count, empty, [this](const QString& id, QWidget* existing) {
        return buildRow(id, existing);
    }, rule, std::move(actions));
    return sidebar_;
}

// Makes the card for one row or updates the existing one, then notes the look it was given.
QWidget* VeltraneView::buildRow(const QString& id, QWidget* existing)
{
    const auto found = record(id);
    // A widget is returned even for an id without a record: the old one if there is one, else a
    // blank one.
    if (!found)
        return existing ? existing : new QWidget();
    const TemplateRecord rec = *found;
    const RowLook look = rowLook(rec);
    WorkbenchFileCard::Fields fields;
    fields.icon = QStringLiteral("barcode.viewfinder");
    fields.name = look.name;
    fields.information = look.information;
    fields.warning = look.warning;
    fields.selected = store_->selection() == rec.id;
    fields.busy = look.busy;
    const QUuid recordID = rec.id;
    // Looks the record up at the click instead of keeping a copy, so a rename starts from the
    // current name. If the record is gone, nothing happens.
    fields.rename = [this, recordID] {
        for (const TemplateRecord& r : store_->records())
            if (r.id == recordID)
                return requestRename(r);
    };
    fields.removeLabel = QStringLiteral("删除模板");
    fields.remove = [this, recordID] {
        for (const TemplateRecord& r : store_->records())
            if (r.id == recordID)
                return requestRemoval(r);
    };

    auto* card = qobject_cast<WorkbenchFileCard*>(existing);
    // The upload button's form follows the availability, the picker its template: a change of
    // either makes the card anew.
    const bool reuse = card && card->property("availability").toString() == availabilityTag(look.availability)
                       && card->property("recordName").toString() == rec.name;
    if (!reuse) {
        auto* upload = new LabelCSVUploadButton(tabActions(), rec, look.availability);
        // The filter is a child of the button it watches, so the two are destroyed together.
        upload->installEventFilter(new UploadHelp(upload));
        QPointer<VeltraneStore> store = store_;
        const PDFPageNumbering::Settings settings = numberSettings_;
        // The picker reads and writes through the store by record id, which is why a reused card
        // can show a new mode after refresh(). A missing store, record or style reads as off. The
        // settings are those held when the card was made.
        WorkbenchBinding<PDFPageNumbering::Mode> mode{
            [store, recordID] {
                if (store)
                    for (const TemplateRecord& r : store->records())
                        if (r.id == recordID)
                            return r.numberStyle ? r.numberStyle->mode : PDFPageNumbering::Mode::off;
                return PDFPageNumbering::Mode::off;
            },
            [store, recordID, settings](const PDFPageNumbering::Mode& chosen) {
                if (store)
                    store->updatePageNumberingMode(chosen, recordID, settings);
            }};
        auto* picker = new PDFNumberingPicker(rec.name, mode);
        picker->setBusy(look.pickerBusy);
        card = new WorkbenchFileCard(fields, upload, picker);
        // These two properties are what the next call compares to decide on reuse. A card made
        // before the check has an empty tag; once the template is allowed, the tag "allowed"
        // differs and a new card is made.
        card->setProperty("availability", availabilityTag(look.availability));
        card->setProperty("recordName", rec.name);
    } else {
        // Replaces the texts, states and callbacks of the card. The upload button and the picker
        // are not covered by the fields, so each is told to read its state again.
        card->setFields(fields);
        if (auto* upload = qobject_cast<LabelCSVUploadButton*>(card->actions()))
            upload->refresh();
        if (auto* picker = qobject_cast<PDFNumberingPicker*>(card->footer())) {
            picker->setBusy(look.pickerBusy);
            picker->refresh();
        }
    }
    card->setAccessibleName(rec.name);
    card->setAccessibleDescription(look.information);
    // Without this entry refreshList() would find the row changed at every refresh and rebuild it
    // each time.
    rowLooks_[id] = look;
    return card;
}

// Stacks the mode picker's header, the status row, the content and the pager. The content holds
// three alternatives, a message, a progress display and a holder for the page; the page itself is
// made later, when there is artwork to show.
QWidget* VeltraneView::buildPreviewPane()
{
    auto* pane = new WorkbenchPreviewBackdrop();
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    modePicker_ = new WorkbenchSegmentedPicker(QStringLiteral("预览模式"));
    previewHeader_ = new PDFPreviewHeader(QStringLiteral("标签预览"), QStringLiteral("模板第 1 页"), std::nullopt, modePicker_);
    column->addWidget(previewHeader_);

    statusRow_ = new QWidget();
    auto* statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(23, 8, 23, 8);
    statusLine_ = new LabelStatusLine();
    statusLine_->setFont(WorkbenchTypography::detail());
    statusLayout->addWidget(statusLine_, 1);
    column->addWidget(statusRow_);

    auto* contentHost = new QWidget();
    content_ = new QStackedLayout(contentHost);
    message_ = new PDFPreviewMessage(QStringLiteral("选择模板查看第 1 页"), QStringLiteral("doc.viewfinder"));
    content_->addWidget(message_);
    progress_ = new QWidget();
    auto* progressLayout = new QVBoxLayout(progress_);
    progressLayout->addStretch();
    auto* progressRow = new QHBoxLayout();
    progressRow->addStretch();
    progressRow->addWidget(new WorkbenchProgress(QStringLiteral("正在读取模板第 1 页…")));
    progressRow->addStretch();
    progressLayout->addLayout(progressRow);
    progressLayout->addStretch();
    content_->addWidget(progress_);
    pageHolder_ = new QWidget();
    auto* holderLayout = new QVBoxLayout(pageHolder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    content_->addWidget(pageHolder_);
    column->addWidget(contentHost, 1);

    pager_ = new PDFPreviewPager(0, 1, 12);
    // In source mode the pager is set to index 0 by refreshPreview(). The mode check keeps an
    // index reported in that mode from being stored as a page request.
    connect(pager_, &PDFPreviewPager::indexChanged, this, [this](int index) {
        if (store_->previewMode(currentSession()) == Mode::output)
            setPage(index);
    });
    column->addWidget(pager_);
    return workbenchPreviewBoundary(pane);
}

// --- Refreshing ---

void VeltraneView::refresh()
{
    // A step that leads back here while a refresh is running returns at once; the flag also keeps
    // the inner call from dropping the session snapshot early.
    if (refreshing_ || !store_)
        return;
    refreshing_ = true;
    // Stopped before the steps and not after them: a store write made during the steps then arms
    // the timer anew, where a later stop would lose it.
    refreshTimer_.stop();
    refreshSession_ = session_.get();
    // Runs first, so that the steps after it read a store already rid of the former workbook's
    // page request and preview choice.
    workbookStep();
    runKeyedTasks();
    refreshHeader();
    refreshList();
    refreshPreview();
    WorkbenchPage::publishCommands(context_, actions());
    refreshDialogs();
    // From here on, clicks and commands read the live session again.
    refreshSession_.reset();
    refreshing_ = false;
    // Writes made by the steps above come back as one more turn.
}

void VeltraneView::workbookStep()
{
    const auto key = workbookKey();
    if (key == lastWorkbook_)
        return;
    // Remembered before the store is written to, so the follow-up refresh caused by these writes
    // finds an equal key and stops there.
    lastWorkbook_ = key;
    store_->setSourcePreviewKey(std::nullopt);
    // A request made for the new workbook is kept: it can reach the store before this step has
    // noticed the change. Only requests with another key are dropped.
    if (const auto& requested = store_->requestedPage(); requested && requested->workbook != key)
        store_->setRequestedPage(std::nullopt);
    store_->clearExportedName();
}

// Restarts a load when its key changes and leaves it running otherwise, however often the page
// refreshes. A closed window counts as an empty key, so a running load is cancelled and no new one
// starts.
void VeltraneView::runKeyedTasks()
{
    const bool open = acceptsFileDrops();
    const std::optional<QUuid> artworkKey = open ? store_->selection() : std::nullopt;
    // The flag is needed for the first pass. With nothing selected the key is empty and equals the
    // initial value, so a comparison alone would start nothing.
    if (!artworkKeyed_ || artworkKey != artworkKey_) {
        artworkKeyed_ = true;
        artworkKey_ = artworkKey;
        if (artworkTask_)
            artworkTask_->cancel();
        artworkTask_.reset();
        if (open) {
            // The handle is made before the coroutine because the token comes from its stop
            // source; cancelling the handle later reaches this very run.
            auto handle = std::make_shared<MainThreadTask>();
            handle->coroutine = runLoad(store_, true, handle->stop.get_token());
            artworkTask_ = handle;
        }
    }
    // Keyed by the record and not just its id: a change that makes the record compare unequal
    // loads the date again, while the artwork, keyed by the id, is left alone.
    const std::optional<TemplateRecord> modificationKey = open ? store_->selectedRecord() : std::nullopt;
    if (!modificationKeyed_ || modificationKey != modificationKey_) {
        modificationKeyed_ = true;
        modificationKey_ = modificationKey;
        if (modificationTask_)
            modificationTask_->cancel();
        modificationTask_.reset();
        if (open) {
            auto handle = std::make_shared<MainThreadTask>();
            handle->coroutine = runLoad(store_, false, handle->stop.get_token());
            modificationTask_ = handle;
        }
    }
}

void VeltraneView::refreshHeader()
{
    const bool busy = isBusy();
    importButton_->setEnabled(!busy);
    exportButton_->setEnabled(canExport());
    clearButton_->setEnabled(!store_->records().empty() && !busy);
    const auto status = store_->workStatus();
    std::function<void()> cancel;
    // The function stays empty if the work cannot be cancelled, and its emptiness is what decides
    // below whether a cancel button is wanted.
    if (store_->canCancelWork()) {
        QPointer<VeltraneStore> store = store_;
        cancel = [store] {
            if (store)
                store->cancelWork();
        };
    }
    auto* progress = qobject_cast<WorkbenchProgress*>(header_->status());
    if (!status) {
        if (progress)
            header_->setStatus(nullptr);
        return;
    }
    if (!progress) {
        header_->setStatus(new WorkbenchProgress(*status, cancel));
        return;
    }
    // The progress widget stays in place while the work goes on, and only its title follows the
    // status.
    progress->setTitle(*status);
    // Touches the button only when its presence has to change. An existing callback can stay, as
    // it holds nothing but the guarded store.
    const bool hadCancel = progress->cancelButton() != nullptr;
    if (hadCancel != bool(cancel))
        progress->setOnCancel(cancel);
}

void VeltraneView::refreshList()
{
    PDFFileSidebar::Fields fields =
        PDFFileSidebar::Fields::listing(QStringLiteral("模板列表"), store_->records(), store_->selection());
    fields.busy = store_->isBusy();
    fields.acceptsFileDrops = acceptsFileDrops();
    fields.canDelete = canDelete();
    // Compared before setFields(), which replaces the very fields that are being compared.
    const bool itemsChanged = fields.items != sidebar_->fields().items;
    sidebar_->setFields(fields);
    // With an unchanged item list, rows may still differ in things the items do not carry, such as
    // a newly linked CSV. Those rows are found by their look and rebuilt one by one; a row without
    // a stored look counts as changed.
    if (!itemsChanged) {
        QStringList changed;
        for (const TemplateRecord& record : store_->records()) {
            const QString id = UuidText::write(record.id);
            const auto known = rowLooks_.constFind(id);
            if (known == rowLooks_.constEnd() || !(*known == rowLook(record)))
                changed << id;
        }
        if (!changed.isEmpty())
            sidebar_->refreshRows(changed);
    }
    static_cast<QLabel*>(countLabel_)->setText(QStringLiteral("%1 条模板").arg(store_->records().size()));
    if (auto* stack = qobject_cast<QStackedLayout*>(sidebar_->emptyView()->layout()))
        stack->setCurrentWidget(store_->initialLoadComplete() ? static_cast<QWidget*>(emptyMessage_) : emptyArea_);
}

// Updates the preview pane from a single reading of mode, CSV, artwork and record, so that picker,
// texts, page and pager agree with each other.
void VeltraneView::refreshPreview()
{
    const LabelCSVSession session = currentSession();
    const Mode mode = store_->previewMode(session);
    const auto csv = selectedCSV();
    const auto artwork = store_->currentArtwork();
    const auto record = store_->selectedRecord();

    // The picker: on only with linked codes over a found placeholder.
    const bool pickable = csv && !csv->codes.isEmpty() && artwork && artwork->detection.isFound();
    QPointer<VeltraneStore> store = store_;
    QPointer<VeltraneView> self(this);
    // Choosing the source stores the current workbook's key, and choosing the output clears it.
    // The choice of the source thus belongs to one workbook and does not carry over to the next.
    modePicker_->setOptions<Mode>(
        {Mode::source, Mode::output},
        [](const Mode& value) { return value == Mode::source ? QStringLiteral("源 PDF") : QStringLiteral("导出效果"); },
        mode, [self](const Mode& chosen) {
            if (!self)
                return;
            if (chosen == Mode::output)
                self->store_->setSourcePreviewKey(std::nullopt);
            else
                self->store_->setSourcePreviewKey(self->workbookKey());
        });
    modePicker_->setEnabled(pickable);
    previewHeader_->setDetails(previewDetails(), previewStatus());

    const auto line = previewStatusLine();
    statusRow_->setVisible(artwork.has_value());
    statusLine_->setFullText(line.value_or(QString()));

    // Content: the first case that applies.
    const bool failed = store_->artworkError() && store_->artworkRecord() == store_->selection();
    // An error counts only if it belongs to the selected template; one left from an earlier
    // selection does not hide the current page. It goes ahead of artwork that may be there.
    if (failed) {
        message_->setMessage(*store_->artworkError(), QStringLiteral("exclamationmark.triangle"));
        content_->setCurrentWidget(message_);
    } else if (artwork && record) {
        auto composition = previewComposition(*artwork);
        // A preview is bound to the PDF path it was made with, so another record needs a new one.
        // For the same record only the artwork and the overlay are replaced, and the widget stays.
        if (!pagePreview_ || pagePreviewRecord_ != record->id) {
            delete pagePreview_;
            pagePreview_ = new LabelPagePreview(store_->library().pdfPath(*record), *artwork, composition, pageHolder_);
            pageHolder_->layout()->addWidget(pagePreview_);
            pagePreviewRecord_ = record->id;
        } else {
            pagePreview_->setArtwork(*artwork);
            pagePreview_->setComposition(composition);
        }
        content_->setCurrentWidget(pageHolder_);
    } else if (!store_->selection()) {
        message_->setMessage(QStringLiteral("选择模板查看第 1 页"), QStringLiteral("doc.viewfinder"));
        content_->setCurrentWidget(message_);
    } else {
        content_->setCurrentWidget(progress_);
    }
    // The preview exists only while its page is in front. The pointer and the record id are
    // cleared together, so returning to the same template builds a new preview instead of using a
    // deleted one.
    if (content_->currentWidget() != pageHolder_ && pagePreview_) {
        delete pagePreview_;
        pagePreview_ = nullptr;
        pagePreviewRecord_.reset();
    }

    pager_->setVisible(artwork.has_value());
    // The output has one page per code, the source just one. The count is set before the index so
    // that the index falls within the new range: index 5 of 8 codes would not fit the single page
    // of source mode.
    if (mode == Mode::output) {
        pager_->setCount(csv ? int(csv->codes.size()) : 0);
        pager_->setIndex(store_->pageIndex(session));
        pager_->setEnabled(true);
    } else {
        pager_->setCount(1);
        pager_->setIndex(0);
        pager_->setEnabled(false);
    }
}

// Lets each dialog follow a value in the store: a set value brings it up, an empty one takes it
// down, and closing it by hand empties the value. Repeated refreshes therefore do not stack up
// dialogs.
void VeltraneView::refreshDialogs()
{
    WorkbenchAlert::followError(errorAlert_, this, store_->error(), [this] { store_->setError(std::nullopt); });

    const auto clearAssociation = tabActions().clearAssociation();

    // The delete confirmation.
    const auto& deletion = store_->deletion();
    WorkbenchAlert::followConfirmation(
        deleteConfirmation_, this, deletion.has_value(),
        [&] {
            // Copied because the reference points into the store, where the request is emptied
            // when the box closes. The click handler needs the record independently of that.
            const TemplateRecord record = *deletion;
            QMessageBox* box = WorkbenchAlert::messageBox(this, QStringLiteral("删除模板记录？"),
                                                          QStringLiteral("永久删除“") + record.name + QStringLiteral("”和关联数据。"));
            QAbstractButton* destroy = box->addButton(QStringLiteral("永久删除"), QMessageBox::DestructiveRole);
            // Return answers "取消": Delete then Return must not delete for good.
            box->setDefaultButton(box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole));
            connect(destroy, &QAbstractButton::clicked, this, [this, record, clearAssociation] {
                store_->remove(record, clearAssociation);
            });
            return box;
        },
        [this] { store_->setDeletion(std::nullopt); });

    // The clear confirmation.
    WorkbenchAlert::followConfirmation(
        clearConfirmation_, this, store_->confirmingClear(),
        [&] {
            QMessageBox* box = WorkbenchAlert::messageBox(this, QStringLiteral("清空模板列表？"),
                                                          QStringLiteral("永久删除全部模板和关联数据。"));
            QAbstractButton* destroy = box->addButton(QStringLiteral("永久清空"), QMessageBox::DestructiveRole);
            // Cancelling is the default here too, so Return does not clear the list.
            box->setDefaultButton(box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole));
            connect(destroy, &QAbstractButton::clicked, this, [this, clearAssociation] {
                store_->clearTemplates(clearAssociation);
            });
            return box;
        },
        [this] { store_->setConfirmingClear(false); });

    // The rename sheet.
    if (const auto& renaming = store_->renaming()) {
        // The sheet is made once per request; later refreshes only adjust it.
        if (!renameSheet_)
            showRenameSheet(*renaming);
        // Written only when the texts differ. QLineEdit::setText() moves the cursor to the end and
        // clears the undo history, which would disturb typing if done after each key.
        if (renameField_ && renameField_->text() != store_->nameDraft())
            renameField_->setText(store_->nameDraft());
        if (renameSave_)
            renameSave_->setEnabled(!store_->nameDraft().trimmed().isEmpty());
    } else if (renameSheet_) {
        // Closing emits finished, and the handler set in showRenameSheet() then clears the
        // pointers.
        renameSheet_->done(QDialog::Rejected);
    }
}

// Builds the sheet for one record. The text lives in the store's draft, and field and save button
// are kept as members so that refreshDialogs() can follow that draft.
void VeltraneView::showRenameSheet(const TemplateRecord& record)
{
    auto* sheet = new QDialog(this);
    sheet->setWindowTitle(QStringLiteral("修改数据名称"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFont(WorkbenchTypography::body());
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* heading = new QLabel(QStringLiteral("修改数据名称"), sheet);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(WorkbenchTypography::title());
    column->addWidget(heading);
    auto* field = new QLineEdit(sheet);
    field->setPlaceholderText(QStringLiteral("数据名称"));
    field->setText(store_->nameDraft());
    workbenchTextField(field, false);
    column->addWidget(field);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("取消"), sheet);
    // Push buttons in a dialog take Return when they have the focus; with this off, Return is left
    // to the save button.
    cancel->setAutoDefault(false);
    auto* save = new WorkbenchProminentButton(QStringLiteral("保存"), sheet);
    save->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(save);
    column->addLayout(row);
    sheet->setFixedWidth(360);

    // textEdited fires for typing only, not for setText(), so a text written by refreshDialogs()
    // is not sent back to the store.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { store_->setNameDraft(text); });
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    // The draft is tested again, as the button's state may lag behind it by one refresh. A draft
    // of blanks alone counts as empty. The sheet is not closed here: it stays open until the
    // store's rename request is empty.
    connect(save, &QPushButton::clicked, this, [this, record] {
        if (store_->nameDraft().trimmed().isEmpty())
            return;
        store_->rename(record);
    });
    // Saving, cancelling and Escape all end here. The sheet is deleted later because its own
    // signal is still being delivered, and the pointers are cleared before the store is written
    // to, so no refresh finds a finished sheet.
    connect(sheet, &QDialog::finished, this, [this] {
        if (renameSheet_)
            renameSheet_->deleteLater();
        renameSheet_ = nullptr;
        renameField_ = nullptr;
        renameSave_ = nullptr;
        store_->setRenaming(std::nullopt);
    });
    renameSheet_ = sheet;
    renameField_ = field;
    renameSave_ = save;
    save->setEnabled(!store_->nameDraft().trimmed().isEmpty());
    // open() shows the sheet without blocking, so the refresh that called this method carries on
    // while it is up.
    sheet->open();
    field->setFocus();
}
