#include "watermark/tab/PDFWatermarkView.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/ui/PDFExportDestinationPanel.h"
#include "pdfservices/ui/PDFOpenPanel.h"
#include "pdfservices/ui/PDFPasswordPrompt.h"
#include "pdfservices/ui/WorkbenchAlert.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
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
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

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
    PresetTick(const QString& name, const QString& summary, QWidget* parent = nullptr) : WorkbenchCheckbox(QString(), parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* lines = new QVBoxLayout(this);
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
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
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
    QSize minimumSizeHint() const override { return QSize(40, sizeHint().height()); }

protected:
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
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && tick_->isEnabled())
            tick_->click();
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    PresetTick* tick_;
    bool ticked_ = false;
};

} // namespace

// --- Environment ---

PDFWatermarkView::Environment PDFWatermarkView::Environment::standard()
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

// --- Construction ---

PDFWatermarkView::PDFWatermarkView(PDFWatermarkPageState& store, PDFThumbnailRenderer& renderer,
                                   WorkbenchBinding<PDFPageNumbering::Settings> numberSettings,
                                   WorkbenchBinding<QList<PDFInput>> inputs, WorkbenchBinding<QByteArray> presetData,
                                   WorkbenchBinding<WatermarkAssignments> assignments, WorkbenchPageContext context,
                                   Environment environment, QWidget* parent)
    : QWidget(parent), store_(&store), renderer_(renderer), numberSettings_(std::move(numberSettings)),
      inputs_(std::move(inputs)), presetData_(std::move(presetData)), assignments_(std::move(assignments)),
      context_(std::move(context)), environment_(std::move(environment))
{
    setObjectName(QStringLiteral("page-watermark"));
    // Settings applied from the page's own popover redraw the preview too.
    numberSettings_.set = [this, write = numberSettings_.set](const PDFPageNumbering::Settings& settings) {
        write(settings);
        scheduleRefresh();
    };
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(0);
    connect(&refreshTimer_, &QTimer::timeout, this, &PDFWatermarkView::refresh);

    buildHeader();
    QWidget* files = buildFileList();
    QWidget* preview = buildPreviewPane();
    QWidget* presets = buildPresetPane();
    WorkbenchLayout::page(this, header_, new WorkbenchThreePane(files, preview, presets, environment_.defaults));

    connect(store_, &PDFWatermarkPageState::changed, this, &PDFWatermarkView::scheduleRefresh);
    if (context_.installFileDrop)
        context_.installFileDrop(this, dropOptions());

    // Appearing: what is there now is no change to react to.
    lastNumberSettings_ = numberSettings_.get();
    hadFiles_ = !inputs_.get().isEmpty();
    readPresets();
    if (!store_->selection()) {
        const QList<PDFInput> files = inputs_.get();
        if (!files.isEmpty())
            store_->setSelection(files.first().id);
    }
    refresh();
}

PDFWatermarkView::~PDFWatermarkView()
{
    refreshTimer_.stop();
    if (store_)
        disconnect(store_, nullptr, this, nullptr);
    // Leaving: the dialogs close; an alert the user has seen is done with.
    if (errorAlert_ && store_)
        store_->setError(std::nullopt);
    for (QDialog* dialog : {static_cast<QDialog*>(errorAlert_.data()), static_cast<QDialog*>(deleteConfirmation_.data())}) {
        if (dialog) {
            dialog->disconnect(this);
            delete dialog;
        }
    }
}

void PDFWatermarkView::sourcesChanged()
{
    followFileCount();
    scheduleRefresh();
}

void PDFWatermarkView::scheduleRefresh()
{
    if (!refreshTimer_.isActive())
        refreshTimer_.start();
}

// --- Rules ---

std::optional<PDFInput> PDFWatermarkView::selected() const
{
    const std::optional<QUuid>& selection = store_->selection();
    if (!selection)
        return std::nullopt;
    for (const PDFInput& file : inputs_.get())
        if (file.id == *selection)
            return file;
    return std::nullopt;
}

bool PDFWatermarkView::busy() const { return store_->busy(); }

std::optional<WatermarkPreset> PDFWatermarkView::editingPreset() const
{
    if (const auto& editor = store_->editor())
        return editor->preset();
    return std::nullopt;
}

std::vector<PDFWatermark::Settings> PDFWatermarkView::tickedSettings(const QUuid& file) const
{
    return assignments_.get().settings(file, cachedPresets_);
}

bool PDFWatermarkView::canExport() const
{
    const std::optional<PDFInput> file = selected();
    if (!file || busy() || editingPreset())
        return false;
    return file->numbering != PDFPageNumbering::Mode::off || !tickedSettings(file->id).empty();
}

std::vector<PDFWatermark::Settings> PDFWatermarkView::previewWatermarks() const
{
    const std::optional<PDFInput> file = selected();
    if (!file)
        return {};
    const std::optional<WatermarkPreset> edited = editingPreset();
    if (!edited)
        return tickedSettings(file->id);
    std::optional<PDFWatermark::Settings> live;
    if (const auto& draft = store_->draftWatermark(); draft && !draft->text.trimmed().isEmpty())
        live = draft;
    const WatermarkAssignments assignments = assignments_.get();
    const auto entry = assignments.assigned.find(file->id);
    const bool hasTicks = entry != assignments.assigned.end();
    std::vector<PDFWatermark::Settings> shown;
    for (const WatermarkPreset& preset : cachedPresets_) {
        if (!hasTicks || !entry->second.contains(preset.id))
            continue;
        if (preset.id == edited->id) {
            if (live)
                shown.push_back(*live);
        } else {
            shown.push_back(preset.settings);
        }
    }
    if (live && !(hasTicks && entry->second.contains(edited->id)))
        shown.push_back(*live);
    return shown;
}

bool PDFWatermarkView::acceptsFileDrops() const { return context_.isWindowOpen ? context_.isWindowOpen() : true; }

PDFPageNumbering::Settings PDFWatermarkView::previewNumberSettings() const
{
    return store_->draftNumberSettings().value_or(numberSettings_.get());
}

std::optional<QString> PDFWatermarkView::statusTitle() const
{
    return WorkbenchActivity::fileStatus(store_->exporting(), store_->exportProgress(), store_->importing());
}

WorkbenchActions PDFWatermarkView::actions()
{
    WorkbenchActions actions;
    QPointer<PDFWatermarkView> self(this);
    QPointer<PDFWatermarkPageState> store = store_;
    const auto selection = WorkbenchBinding<std::optional<QUuid>>::guarded(store_.data(), &PDFWatermarkPageState::selection,
                                                                           &PDFWatermarkPageState::setSelection);
    actions.moveFile = fileNavigation(inputs_.get(), selection, busy());
    if (!busy())
        actions.importFiles = WorkbenchPage::command(this, &PDFWatermarkView::addFiles);
    if (canExport())
        actions.exportFiles = WorkbenchPage::command(this, &PDFWatermarkView::exportSelected);
    if (store_->pageIndex() > 0)
        actions.previousPage = [store] {
            if (store && store->pageIndex() > 0)
                store->setPageIndex(store->pageIndex() - 1);
        };
    if (const std::optional<PDFInput> file = selected(); file && store_->pageIndex() + 1 < file->pageCount) {
        const int count = file->pageCount;
        actions.nextPage = [store, count] {
            if (store && store->pageIndex() + 1 < count)
                store->setPageIndex(store->pageIndex() + 1);
        };
    }
    if (store_->selection() && !busy())
        actions.deleteSelection = [self] {
            if (self && self->store_->selection())
                self->remove(*self->store_->selection());
        };
    return actions;
}

WorkbenchFileDropOptions PDFWatermarkView::dropOptions()
{
    QPointer<PDFWatermarkView> self(this);
    return WorkbenchFileDropOptions::files(
        QStringLiteral("拖入 PDF 文件"), QStringLiteral("仅支持 PDF 文件"), [self] { return !self || self->busy(); },
        [self](const QList<FileDrop::Result>& entries) { return self && self->receiveFiles(entries); });
}

// --- File list ---

void PDFWatermarkView::writeInputs(const QList<PDFInput>& inputs)
{
    inputs_.set(inputs);
    followFileCount();
    scheduleRefresh();
}

void PDFWatermarkView::writeAssignments(const WatermarkAssignments& assignments)
{
    assignments_.set(assignments);
    scheduleRefresh();
}

void PDFWatermarkView::remove(const QUuid& id)
{
    if (busy())
        return;
    QList<PDFInput> files = inputs_.get();
    const auto found = std::find_if(files.begin(), files.end(), [&](const PDFInput& f) { return f.id == id; });
    if (found == files.end())
        return;
    const qsizetype index = found - files.begin();
    files.erase(found);
    writeInputs(files);
    WatermarkAssignments assignments = assignments_.get();
    assignments.forgetFile(id);
    writeAssignments(assignments);
    if (store_->selection() == id) {
        if (files.isEmpty())
            store_->setSelection(std::nullopt);
        else
            store_->setSelection(files.at(std::min(index, files.size() - 1)).id);
    }
    store_->setSavedName(std::nullopt);
}

void PDFWatermarkView::clearList()
{
    const QList<PDFInput> files = inputs_.get();
    WatermarkAssignments assignments = assignments_.get();
    for (const PDFInput& file : files)
        assignments.forgetFile(file.id);
    writeAssignments(assignments);
    writeInputs({});
    store_->setSelection(std::nullopt);
    store_->setSavedName(std::nullopt);
    store_->setError(std::nullopt);
}

void PDFWatermarkView::setNumbering(const QUuid& id, PDFPageNumbering::Mode mode)
{
    if (busy())
        return;
    QList<PDFInput> files = inputs_.get();
    const auto found = std::find_if(files.begin(), files.end(), [&](const PDFInput& f) { return f.id == id; });
    if (found == files.end())
        return;
    found->numbering = mode;
    writeInputs(files);
    store_->setSavedName(std::nullopt);
    store_->setSelection(id);
}

void PDFWatermarkView::cancelOperations()
{
    if (const auto& task = store_->importTask())
        task->cancel();
    if (const auto& task = store_->exportTask())
        task->cancel();
}

std::optional<PDFInput> PDFWatermarkView::input(const QString& rowID) const
{
    for (const PDFInput& file : inputs_.get())
        if (UuidText::write(file.id) == rowID)
            return file;
    return std::nullopt;
}

// --- Preview and presets ---

QString PDFWatermarkView::previewDetails(const std::vector<PDFWatermark::Settings>& shown) const
{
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
    if (const auto& draft = store_->draftWatermark(); edited && draft && !draft->text.trimmed().isEmpty())
        line += isTicked(edited->id) ? QStringLiteral(" · 草稿预览") : QStringLiteral(" · 草稿预览，保存后可勾选");
    return line;
}

bool PDFWatermarkView::isTicked(const QUuid& preset) const
{
    const std::optional<QUuid>& file = store_->selection();
    if (!file)
        return false;
    const WatermarkAssignments assignments = assignments_.get();
    const auto entry = assignments.assigned.find(*file);
    return entry != assignments.assigned.end() && entry->second.contains(preset);
}

void PDFWatermarkView::setTicked(const QUuid& preset, bool ticked)
{
    const std::optional<QUuid> file = store_->selection();
    if (!file || busy())
        return;
    WatermarkAssignments assignments = assignments_.get();
    assignments.set(ticked, preset, *file);
    writeAssignments(assignments);
    store_->setSavedName(std::nullopt);
}

void PDFWatermarkView::openEditor(const WatermarkPreset& preset)
{
    if (!store_->selection()) {
        const QList<PDFInput> files = inputs_.get();
        if (!files.isEmpty())
            store_->setSelection(files.first().id);
    }
    store_->setDraftWatermark(preset.settings);
    store_->setEditor(std::make_shared<WatermarkPresetEditor>(preset));
}

void PDFWatermarkView::closeEditor()
{
    store_->setEditor(nullptr);
    store_->setDraftWatermark(std::nullopt);
}

bool PDFWatermarkView::writePresets(const QList<WatermarkPreset>& list, const QString& failure)
{
    QByteArray data;
    try {
        data = WatermarkPreset::encodeList(list);
    } catch (const std::exception&) {
        store_->setError(failure);
        return false;
    }
    presetData_.set(data);
    readData_ = data;
    cachedPresets_ = list;
    return true;
}

void PDFWatermarkView::savePreset(const WatermarkPreset& preset)
{
    QList<WatermarkPreset> list = cachedPresets_;
    const auto found = std::find_if(list.begin(), list.end(), [&](const WatermarkPreset& p) { return p.id == preset.id; });
    if (found != list.end())
        *found = preset;
    else
        list.push_back(preset);
    if (!writePresets(list, QStringLiteral("无法保存水印预设。")))
        return;
    store_->setSavedName(std::nullopt);
    closeEditor();
    scheduleRefresh();
}

void PDFWatermarkView::removePreset(const QUuid& id)
{
    QList<WatermarkPreset> list = cachedPresets_;
    list.removeIf([&](const WatermarkPreset& p) { return p.id == id; });
    if (!writePresets(list, QStringLiteral("无法删除水印预设。")))
        return;
    WatermarkAssignments assignments = assignments_.get();
    assignments.forgetPreset(id);
    writeAssignments(assignments);
    store_->setSavedName(std::nullopt);
    scheduleRefresh();
}

void PDFWatermarkView::setDeletingPreset(std::optional<WatermarkPreset> preset)
{
    if (preset == deletingPreset_)
        return;
    deletingPreset_ = std::move(preset);
    scheduleRefresh();
}

void PDFWatermarkView::readPresets()
{
    const QByteArray data = presetData_.get();
    if (readData_ && *readData_ == data)
        return;
    readData_ = data;
    cachedPresets_ = WatermarkPreset::decodeList(data).presets;
}

// --- Import and export ---

namespace {

// What an import or export started from the page keeps: it outlives the page (another tab, the
// window closed) and touches only the store, the shell's file list and the announcer.
struct Operation {
    QPointer<PDFWatermarkPageState> store;
    WorkbenchBinding<QList<PDFInput>> inputs;
    WorkbenchPageContext context;
    PDFWatermarkView::Environment environment;
};

using Cancellation::isCancellation;

// The task's own handle is known by a weak pointer only: the handle owns the coroutine, so holding
// it from inside would make the frame outlive (and destroy) itself.
QCoro::Task<> importFiles(Operation operation, QUuid generation, PDFWatermarkView::Loader loader,
                          std::weak_ptr<MainThreadTask> handle, std::stop_token stop)
{
    QPointer<PDFWatermarkPageState> store = operation.store;
    // The handle is stored before the body runs, and a reset made meanwhile is seen below.
    co_await MainThreadAsync::nextTurn(store.data());
    QList<FileDrop::Result> entries;
    try {
        auto loading = loader(stop);
        entries = co_await std::move(loading);
    } catch (...) {
        entries.clear();
    }
    if (store && !stop.stop_requested() && !entries.isEmpty()) {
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
            if (!isCancellation(failure) && !stop.stop_requested() && store->generation() == generation)
                store->setError(MainThreadAsync::describe(failure));
        } else if (!stop.stop_requested() && store->generation() == generation) {
            QList<PDFInput> added;
            QStringList messages;
            for (const PDFInput::Result& result : *results) {
                if (result.succeeded())
                    added << *result.input();
                else
                    messages << MainThreadAsync::describe(result.error());
            }
            if (!added.isEmpty()) {
                operation.inputs.set(operation.inputs.get() + added);
                store->setSelection(added.first().id);
                store->setSavedName(std::nullopt);
                WorkbenchPage::announce(operation.context, QStringLiteral("已添加 %1 份文件").arg(added.size()));
            }
            if (!messages.isEmpty())
                store->setError(messages.join(QLatin1Char('\n')));
        }
    }
    if (store && store->generation() == generation) {
        store->setImporting(false);
        store->setChoosingFile(false);
        if (store->importTask() == handle.lock())
            store->setImportTask(nullptr);
    }
}

void applyProgress(QPointer<PDFWatermarkPageState> store, const QUuid& token, int completed, int total)
{
    if (!store || store->exportID() != token || !store->exportTask() || store->exportTask()->cancelled())
        return;
    const auto& shown = store->exportProgress();
    if (shown ? completed > shown->completed : completed > 0)
        store->setExportProgress(PDFWatermarkPageState::ExportProgress{completed, total});
}

// The export's work on the background worker. Made outside the coroutine: GCC 12 mishandles lambdas
// that copy a coroutine's parameters.
std::function<void()> exportJob(PDFWatermarkView::Environment::Writer writer, QPointer<PDFWatermarkPageState> store,
                                QUuid token, PDFInput input, QString chosen, std::vector<PDFWatermark::Settings> settings,
                                PDFPageNumbering::Settings numberSettings, QStringList sources, QString protectedDirectory)
{
    return [=] {
        // Working copies are sources too: replacing one would make later exports read the output.
        PDFDocumentSupport::validateDestination(chosen, protectedDirectory, sources);
        writer(input, chosen, protectedDirectory, settings, numberSettings, [store, token](int done, int total) {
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
    store.setExportID(std::nullopt);
    store.setExportProgress(std::nullopt);
}

QCoro::Task<> exportFile(Operation operation, QUuid token, PDFInput input, std::vector<PDFWatermark::Settings> settings,
                         QString suggested, PDFPageNumbering::Settings numberSettings, QStringList sources,
                         QString protectedDirectory, std::stop_token stop)
{
    QPointer<PDFWatermarkPageState> store = operation.store;
    const QUuid generation = store ? store->generation() : QUuid();
    co_await MainThreadAsync::nextTurn(store.data());
    std::optional<QString> destination;
    if (store && !stop.stop_requested()) {
        try {
            auto choosing = operation.environment.chooseDestination(suggested, std::nullopt, stop);
            destination = co_await std::move(choosing);
        } catch (...) {
            destination.reset();
        }
    }
    if (store && destination && !stop.stop_requested()) {
        store->setChoosingFile(false);
        store->setExporting(true);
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
            if (!failure) {
                // Once the file is in place it is reported, even when "取消" came too late to stop it.
                if (store->generation() == generation) {
                    const QString name = QFileInfo(chosen).fileName();
                    store->setSavedName(name);
                    WorkbenchPage::announce(operation.context, QStringLiteral("已导出 ") + name);
                }
            } else if (!isCancellation(failure) && !stop.stop_requested()) {
                store->setError(MainThreadAsync::describe(failure));
            } else if (store->generation() == generation) {
                // A stopped export is no error, but the user hears that it stopped.
                WorkbenchPage::announce(operation.context, QStringLiteral("已取消导出"));
            }
        }
    }
    if (store && store->exportID() == token)
        clearExport(*store);
}

} // namespace

void PDFWatermarkView::loadFiles(bool choosingFile, Loader loader)
{
    if (busy())
        return;
    store_->setChoosingFile(choosingFile);
    store_->setImporting(!choosingFile);
    auto handle = std::make_shared<MainThreadTask>();
    handle->coroutine = importFiles(Operation{store_, inputs_, context_, environment_}, store_->generation(),
                                    std::move(loader), handle, handle->stop.get_token());
    store_->setImportTask(handle);
}

void PDFWatermarkView::addFiles()
{
    auto choose = environment_.chooseFiles;
    loadFiles(true, [choose](std::stop_token stop) -> QCoro::Task<QList<FileDrop::Result>> {
        auto choosing = choose(stop);
        const QList<QUrl> urls = co_await std::move(choosing);
        QList<FileDrop::Result> entries;
        for (const QUrl& url : urls) {
            if (url.isLocalFile())
                entries << FileDrop::Result::success(PickedFile(url.toLocalFile()));
            else
                entries << FileDrop::Result::failure(FileDrop::Failure::unsupported());
        }
        co_return entries;
    });
}

bool PDFWatermarkView::receiveFiles(const QList<FileDrop::Result>& entries)
{
    if (!acceptsFileDrops() || busy() || entries.isEmpty())
        return false;
    loadFiles(false, [entries](std::stop_token) -> QCoro::Task<QList<FileDrop::Result>> { co_return entries; });
    return true;
}

QString PDFWatermarkView::suggestedName(const QString& name, bool watermarked)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= 0 ? name.left(dot) : name;
    return stem + (watermarked ? QStringLiteral("-水印.pdf") : QStringLiteral("-页码.pdf"));
}

void PDFWatermarkView::exportSelected()
{
    const std::optional<PDFInput> file = selected();
    if (!file || !canExport())
        return;
    std::vector<PDFWatermark::Settings> settings = tickedSettings(file->id);
    const QString suggested = suggestedName(file->name, !settings.empty());
    const PDFPageNumbering::Settings numberSettings = numberSettings_.get();
    QStringList sources;
    for (const PDFInput& other : inputs_.get()) {
        if (const auto* labels = other.source.labels()) {
            sources << labels->files;
            continue;
        }
        const PDFImportSource* source = other.source.file();
        if (!source && other.source.watermarked())
            source = &other.source.watermarked()->file;
        if (source)
            sources << source->displayPath() << source->path();
    }
    const QString protectedDirectory = environment_.protectedDirectory ? environment_.protectedDirectory() : QString();
    store_->setChoosingFile(true);
    const QUuid token = QUuid::createUuid();
    store_->setExportID(token);
    auto handle = std::make_shared<MainThreadTask>();
    handle->coroutine = exportFile(Operation{store_, inputs_, context_, environment_}, token, *file, std::move(settings),
                                   suggested, numberSettings, sources, protectedDirectory, handle->stop.get_token());
    store_->setExportTask(handle);
}

void PDFWatermarkView::finishExport() { clearExport(*store_); }

// --- Building ---

void PDFWatermarkView::buildHeader()
{
    QHBoxLayout* row = nullptr;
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
        if (!inputs_.get().isEmpty() && !busy())
            clearList();
    });
    header_ = new WorkbenchHeader(WorkbenchHeader::Fields{QStringLiteral("添加水印"), QString(), QStringLiteral("drop"), false, {}},
                                  actions, this);
}

QWidget* PDFWatermarkView::buildFileList()
{
    auto* empty = new PDFPreviewMessage(QStringLiteral("拖入 PDF 或点击添加"), QStringLiteral("doc.badge.plus"));
    QPointer<PDFWatermarkPageState> store = store_;
    numberButton_ = new PDFNumberSettingsButton(numberSettings_, [store](const std::optional<PDFPageNumbering::Settings>& live) {
        if (store)
            store->setDraftNumberSettings(live);
    });
    PDFFileSidebar::Actions actions;
    actions.select = [this](const std::optional<QString>& id) {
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
        QList<PDFInput> files = inputs_.get();
        if (!moveWorkbenchRow(files, dragged, target))
            return false;
        writeInputs(files);
        return true;
    };
    sidebar_ = new PDFFileSidebar(nullptr, empty, [this](const QString& id, QWidget* existing) { return buildRow(id, existing); },
                                  numberButton_, std::move(actions));
    return sidebar_;
}

QWidget* PDFWatermarkView::buildRow(const QString& id, QWidget* existing)
{
    const std::optional<PDFInput> file = input(id);
    if (!file)
        return existing ? existing : new QWidget();
    WorkbenchFileCard::Fields fields;
    fields.icon = QStringLiteral("drop");
    fields.name = file->name;
    fields.information = file->fileInformation();
    fields.selected = store_->selection() == file->id;
    fields.busy = busy();
    fields.removeLabel = QStringLiteral("从列表移除");
    const QUuid fileID = file->id;
    QPointer<PDFWatermarkView> self(this);
    fields.remove = [self, fileID] {
        if (self)
            self->remove(fileID);
    };
    auto* card = qobject_cast<WorkbenchFileCard*>(existing);
    if (!card || card->property("fileName").toString() != file->name) {
        WorkbenchBinding<PDFPageNumbering::Mode> mode{
            [self, fileID] {
                if (self)
                    for (const PDFInput& f : self->inputs_.get())
                        if (f.id == fileID)
                            return f.numbering;
                return PDFPageNumbering::Mode::off;
            },
            [self, fileID](const PDFPageNumbering::Mode& chosen) {
                if (self)
                    self->setNumbering(fileID, chosen);
            }};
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
    grid_->setOwner(WorkbenchTab::watermark);
    previewContent_->addWidget(grid_);
    column->addWidget(contentHost, 1);

    savedRow_ = new QWidget();
    auto* savedLayout = new QHBoxLayout(savedRow_);
    savedLayout->setContentsMargins(20, 0, 20, 12);
    savedLayout->setSpacing(5);
    auto* check = new QLabel();
    check->setObjectName(QStringLiteral("savedIcon"));
    savedLayout->addWidget(check);
    savedLabel_ = plainLabel(QString(), WorkbenchTypography::detail());
    savedLayout->addWidget(savedLabel_, 1);
    column->addWidget(savedRow_);
    savedRow_->hide();

    previewPane_ = workbenchPreviewBoundary(pane);
    centerStack->addWidget(previewPane_);
    centerStack->addWidget(new QWidget());
    return centerHost_;
}

QWidget* PDFWatermarkView::buildPresetPane()
{
    auto* pane = new QWidget();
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
    presetScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget();
    presetRows_ = new QVBoxLayout(rows);
    presetRows_->setContentsMargins(0, 0, 0, 0);
    presetRows_->setSpacing(8);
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
    const QUuid id = preset.id;
    connect(tick, &QAbstractButton::toggled, this, [this, id](bool on) { setTicked(id, on); });
    connect(edit, &QAbstractButton::clicked, this, [this, id] {
        for (const WatermarkPreset& p : cachedPresets_)
            if (p.id == id && !busy())
                return openEditor(p);
    });
    connect(remove, &QAbstractButton::clicked, this, [this, id] {
        for (const WatermarkPreset& p : cachedPresets_)
            if (p.id == id && !busy())
                return setDeletingPreset(p);
    });
    row->setProperty("tick", QVariant::fromValue(static_cast<QObject*>(tick)));
    row->setProperty("edit", QVariant::fromValue(static_cast<QObject*>(edit)));
    row->setProperty("delete", QVariant::fromValue(static_cast<QObject*>(remove)));
    row->setAccessibleName(preset.name);
    return row;
}

QWidget* PDFWatermarkView::presetRow(const QUuid& id) const { return presetRowWidgets_.value(id); }

QWidget* PDFWatermarkView::rowCard(const QUuid& id) const
{
    return sidebar_->list()->rowWidget(WorkbenchSortableList::rowID(id));
}

// --- Refreshing ---

void PDFWatermarkView::refresh()
{
    if (refreshing_ || !store_)
        return;
    refreshing_ = true;
    refreshTimer_.stop();
    readPresets();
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
    const PDFPageNumbering::Settings settings = numberSettings_.get();
    if (lastNumberSettings_ && !(*lastNumberSettings_ == settings))
        store_->setSavedName(std::nullopt);
    lastNumberSettings_ = settings;
    followFileCount();
}

void PDFWatermarkView::followFileCount()
{
    // Run on the change itself, not only in the coalesced redraw: a list emptied and filled again
    // within one turn of the loop still lets its thumbnails go.
    const bool hasFiles = !inputs_.get().isEmpty();
    if (hadFiles_ && !hasFiles) {
        // The tab's thumbnails go once its list is empty; the renderer outlives the page.
        PDFThumbnailRenderer* renderer = &renderer_;
        [](PDFThumbnailRenderer* r) -> QCoro::Task<> { co_await r->trimPreviews(WorkbenchTab::watermark); }(renderer);
    }
    hadFiles_ = hasFiles;
}

void PDFWatermarkView::refreshHeader()
{
    const bool isBusy = busy();
    addButton_->setEnabled(!isBusy);
    exportButton_->setEnabled(canExport());
    exportButton_->setHelp(editingPreset() ? QStringLiteral("先保存或取消水印编辑") : QStringLiteral("导出所选 PDF"));
    clearButton_->setEnabled(!inputs_.get().isEmpty() && !isBusy);
    const std::optional<QString> status = statusTitle();
    auto* progress = qobject_cast<WorkbenchProgress*>(header_->status());
    if (!status) {
        if (progress)
            header_->setStatus(nullptr);
        return;
    }
    QPointer<PDFWatermarkView> self(this);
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
    const QList<PDFInput> files = inputs_.get();
    PDFFileSidebar::Fields fields;
    fields.title = QStringLiteral("文件列表");
    for (const PDFInput& file : files)
        fields.items << UuidText::write(file.id);
    if (const auto& selection = store_->selection())
        fields.selection = UuidText::write(*selection);
    fields.busy = busy();
    fields.acceptsFileDrops = acceptsFileDrops();
    fields.canDelete = true;
    const bool itemsChanged = fields.items != sidebar_->fields().items;
    sidebar_->setFields(fields);
    QStringList changed;
    QHash<QString, QString> looks;
    for (const PDFInput& file : files) {
        const QString id = UuidText::write(file.id);
        const QString look = file.name + QLatin1Char('\n') + file.fileInformation() + QLatin1Char('\n')
                             + PDFPageNumbering::rawValue(file.numbering) + (busy() ? QStringLiteral("|busy") : QString())
                             + (store_->selection() == file.id ? QStringLiteral("|selected") : QString());
        looks.insert(id, look);
        if (!itemsChanged && rowLooks_.value(id) != look)
            changed << id;
    }
    rowLooks_ = looks;
    if (!changed.isEmpty())
        sidebar_->refreshRows(changed);
    numberButton_->setBusy(busy());
}

void PDFWatermarkView::refreshPreview()
{
    auto* stack = qobject_cast<QStackedLayout*>(centerHost_->layout());
    const bool open = acceptsFileDrops();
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
        gridFile_.reset();
        if (gridLook_) {
            gridLook_.reset();
            grid_->setContent({});
        }
    } else {
        const PDFInput current = *file;
        const PDFPageNumbering::Style style{current.numbering, previewNumberSettings()};
        // Progress ticks and other store writes redraw the page often: the grid is handed new content
        // only when what it shows changed.
        GridLook look{current.id, current.pageCount, store_->enlarged(), shown, style};
        if (!(gridLook_ && *gridLook_ == look)) {
            gridLook_ = look;
            PDFThumbnailGrid::Content content;
            content.pageCount = current.pageCount;
            content.enlarged = store_->enlarged();
            content.renderKey = ThumbnailNamespace(current.id);
            const QString affinity = current.previewAffinity();
            content.page = [current, affinity](int index) -> std::optional<PDFThumbnailGrid::Page> {
                return PDFThumbnailGrid::Page{current.name, index + 1, std::nullopt, affinity};
            };
            const auto base = environment_.previewBase;
            content.draw = [current, base](int index, double pixels, PDFPreviewDocuments& documents) {
                return base(current, index, static_cast<int>(std::ceil(pixels)), documents);
            };
            content.decoration = [current, shown, style](int index) -> std::optional<PDFThumbnailDecoration> {
                QSizeF size = current.firstPageSize;
                if (current.previewPageSizes && index >= 0 && index < current.previewPageSizes->size())
                    size = current.previewPageSizes->at(index);
                return PDFWatermark::previewDecoration(size, index + 1, shown, style);
            };
            grid_->setContent(std::move(content));
        }
        if (gridFile_ != current.id || grid_->navigationTarget() != store_->pageIndex())
            grid_->setNavigationTarget(store_->pageIndex());
        gridFile_ = current.id;
        previewContent_->setCurrentWidget(grid_);
    }

    if (const auto& name = store_->savedName()) {
        savedLabel_->setText(QStringLiteral("已导出 ") + *name);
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
        const bool isNew = std::none_of(cachedPresets_.begin(), cachedPresets_.end(),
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
        return;
    }
    std::optional<QUuid> refocus;
    if (settingsView_) {
        const QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == settingsView_ || settingsView_->isAncestorOf(focus)))
            refocus = settingsView_->editor()->preset().id;
        // The list comes back before the editor goes, so that the focus the editor held stays in
        // the preset pane instead of jumping to the next control of the window.
        presetStack_->setCurrentWidget(presetList_);
        settingsView_->hide();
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
    emptyPresets_->setVisible(cachedPresets_.isEmpty());
    presetScroll_->setVisible(!cachedPresets_.isEmpty());

    // Rows are made again only when the list or a row's look changed.
    QStringList looks;
    for (const WatermarkPreset& preset : cachedPresets_)
        looks << UuidText::write(preset.id) + preset.name + QLatin1Char('\n') + preset.settings.summary();
    const QString look = looks.join(QLatin1Char('\t'));
    if (look != presetLook_) {
        presetLook_ = look;
        for (QWidget* row : std::as_const(presetRowWidgets_)) {
            presetRows_->removeWidget(row);
            delete row;
        }
        presetRowWidgets_.clear();
        int position = 0;
        for (const WatermarkPreset& preset : cachedPresets_) {
            QWidget* row = buildPresetRow(preset);
            presetRows_->insertWidget(position++, row);
            presetRowWidgets_.insert(preset.id, row);
        }
    }
    for (const WatermarkPreset& preset : cachedPresets_) {
        auto* row = static_cast<PresetRow*>(presetRowWidgets_.value(preset.id));
        auto* tick = static_cast<PresetTick*>(row->property("tick").value<QObject*>());
        const bool ticked = isTicked(preset.id);
        {
            const QSignalBlocker block(tick);
            tick->setChecked(ticked);
        }
        tick->setEnabled(file.has_value() && !isBusy);
        row->setTicked(ticked);
        for (const char* name : {"edit", "delete"})
            if (auto* button = qobject_cast<QWidget*>(row->property(name).value<QObject*>()))
                button->setEnabled(!isBusy);
    }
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
    WorkbenchAlert::followError(errorAlert_, this, store_->error(), [this] { store_->setError(std::nullopt); });

    WorkbenchAlert::followConfirmation(
        deleteConfirmation_, this, deletingPreset_.has_value(),
        [this] {
            const WatermarkPreset preset = *deletingPreset_;
            QMessageBox* box = WorkbenchAlert::messageBox(this, QStringLiteral("删除水印？"),
                                                          QStringLiteral("将从水印列表移除“") + preset.name + QStringLiteral("”。"));
            QAbstractButton* destroy = box->addButton(QStringLiteral("删除"), QMessageBox::DestructiveRole);
            box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
            const QUuid id = preset.id;
            connect(destroy, &QAbstractButton::clicked, this, [this, id] { removePreset(id); });
            return box;
        },
        [this] { setDeletingPreset(std::nullopt); });
}
