#include "watermark/tab/PDFWatermarkPageState.h"

PDFWatermarkPageState::PDFWatermarkPageState(QObject* parent) : QObject(parent) {}

PDFWatermarkPageState::~PDFWatermarkPageState() = default;

template <typename T>
void PDFWatermarkPageState::assign(T& field, T value, void (PDFWatermarkPageState::*signal)())
{
    WorkbenchStoreField::assign(*this, field, std::move(value), signal);
}

void PDFWatermarkPageState::setImporting(bool value) { assign(importing_, value, &PDFWatermarkPageState::importingChanged); }
void PDFWatermarkPageState::setExporting(bool value) { assign(exporting_, value, &PDFWatermarkPageState::exportingChanged); }
void PDFWatermarkPageState::setChoosingFile(bool value)
{
    assign(choosingFile_, value, &PDFWatermarkPageState::choosingFileChanged);
}

void PDFWatermarkPageState::setExportProgress(std::optional<ExportProgress> value)
{
    exportProgress_ = value;
    emit exportProgressChanged();
    emit changed();
}

void PDFWatermarkPageState::setExportID(std::optional<QUuid> value)
{
    assign(exportID_, value, &PDFWatermarkPageState::exportIDChanged);
}
void PDFWatermarkPageState::setImportTask(WatermarkTabTaskHandle value)
{
    assign(importTask_, std::move(value), &PDFWatermarkPageState::importTaskChanged);
}
void PDFWatermarkPageState::setExportTask(WatermarkTabTaskHandle value)
{
    assign(exportTask_, std::move(value), &PDFWatermarkPageState::exportTaskChanged);
}

void PDFWatermarkPageState::setSelection(std::optional<QUuid> value)
{
    if (value == selection_)
        return;
    selection_ = value;
    emit selectionChanged();
    emit changed();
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
void PDFWatermarkPageState::setError(std::optional<QString> value)
{
    assign(error_, std::move(value), &PDFWatermarkPageState::errorChanged);
}

void PDFWatermarkPageState::setEditor(std::shared_ptr<WatermarkPresetEditor> value)
{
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

void PDFWatermarkPageState::invalidateSavedName() { setSavedName(std::nullopt); }

void PDFWatermarkPageState::resetForWindowClose()
{
    setError(std::nullopt);
    setEditor(nullptr);
    setDraftWatermark(std::nullopt);
    setDraftNumberSettings(std::nullopt);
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
    setGeneration(QUuid::createUuid());
    setSelection(std::nullopt);
    setPageIndex(0);
    setEnlarged(false);
    setSavedName(std::nullopt);
}
