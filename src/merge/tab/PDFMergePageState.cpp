#include "merge/tab/PDFMergePageState.h"

PDFMergePageState::PDFMergePageState(QObject* parent) : QObject(parent)
{
    installList(std::make_unique<PDFMergeList>());
}

PDFMergePageState::~PDFMergePageState()
{
    // The tasks only touch the store through a guard; stopping them lets them end quietly.
    for (const LabelTabTaskHandle& task : {importTask_, exportTask_})
        if (task)
            task->cancel();
}

template <typename T>
void PDFMergePageState::assign(T& field, T value, void (PDFMergePageState::*signal)())
{
    WorkbenchStoreField::assign(*this, field, std::move(value), signal);
}

void PDFMergePageState::setImporting(bool value) { assign(importing_, value, &PDFMergePageState::importingChanged); }
void PDFMergePageState::setExporting(bool value) { assign(exporting_, value, &PDFMergePageState::exportingChanged); }
void PDFMergePageState::setChoosingFile(bool value)
{
    assign(choosingFile_, value, &PDFMergePageState::choosingFileChanged);
}

void PDFMergePageState::setExportProgress(std::optional<ExportProgress> value)
{
    // Always notified: the header status is redrawn for every report.
    exportProgress_ = value;
    emit exportProgressChanged();
    emit changed();
}

void PDFMergePageState::setExportID(std::optional<QUuid> value)
{
    assign(exportID_, value, &PDFMergePageState::exportIDChanged);
}

void PDFMergePageState::setImportTask(LabelTabTaskHandle task)
{
    assign(importTask_, std::move(task), &PDFMergePageState::importTaskChanged);
}

void PDFMergePageState::setExportTask(LabelTabTaskHandle task)
{
    assign(exportTask_, std::move(task), &PDFMergePageState::exportTaskChanged);
}

void PDFMergePageState::setEnlargedThumbnails(bool value)
{
    assign(enlargedThumbnails_, value, &PDFMergePageState::enlargedThumbnailsChanged);
}

void PDFMergePageState::setError(std::optional<QString> value) { assign(error_, std::move(value), &PDFMergePageState::errorChanged); }

void PDFMergePageState::installList(std::unique_ptr<PDFMergeList> list)
{
    if (list_)
        disconnect(list_.get(), nullptr, this, nullptr);
    list_ = std::move(list);
    PDFMergeList* current = list_.get();
    for (auto signal : {&PDFMergeList::inputsChanged, &PDFMergeList::selectionChanged, &PDFMergeList::pageIndexChanged,
                        &PDFMergeList::savedNameChanged, &PDFMergeList::uniformPageSizeChanged,
                        &PDFMergeList::mergeModeChanged})
        connect(current, signal, this, &PDFMergePageState::changed);
}

void PDFMergePageState::syncLabelSession(const LabelCSVSession&)
{
    // The label engine marks a replaced or removed association's token; the sources hold the token.
    for (const PDFInput& input : list_->inputs()) {
        if (input.labelRevision && input.labelRevision->invalidated()) {
            if (exportTask_)
                exportTask_->cancel();
            list_->setSavedName(std::nullopt);
            return;
        }
    }
}

void PDFMergePageState::resetForWindowClose()
{
    setError(std::nullopt);
    if (importTask_)
        importTask_->cancel();
    if (exportTask_)
        exportTask_->cancel();
    setImportTask(nullptr);
    setExportTask(nullptr);
    setImporting(false);
    setExporting(false);
    setChoosingFile(false);
    setExportID(std::nullopt);
    setExportProgress(std::nullopt);
    // A new object even for an empty list: views holding the old one must let it go.
    std::unique_ptr<PDFMergeList> old = std::move(list_);
    installList(std::make_unique<PDFMergeList>());
    emit listChanged();
    emit changed();
    old.reset();
    setEnlargedThumbnails(false);
}
