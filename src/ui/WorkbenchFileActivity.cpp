/*
 * Holds the state of import and export work and announces changes to it. The setters other than
 * setExportProgress() go through assign(), which hands the field and its signal to the shared
 * store helper. stopWork() combines the setters to bring everything but the error back to idle.
 */
#include "ui/WorkbenchFileActivity.h"

WorkbenchFileActivity::WorkbenchFileActivity(QObject* parent) : QObject(parent) {}

template <typename T>
void WorkbenchFileActivity::assign(T& field, T value, void (WorkbenchFileActivity::*signal)())
{
    WorkbenchStoreField::assign(*this, field, std::move(value), signal);
}

void WorkbenchFileActivity::setImporting(bool value) { assign(importing_, value, &WorkbenchFileActivity::importingChanged); }
void WorkbenchFileActivity::setExporting(bool value) { assign(exporting_, value, &WorkbenchFileActivity::exportingChanged); }
void WorkbenchFileActivity::setChoosingFile(bool value)
{
    assign(choosingFile_, value, &WorkbenchFileActivity::choosingFileChanged);
}

void WorkbenchFileActivity::setExportProgress(std::optional<ExportProgress> value)
{
    // Always notified: the header status is redrawn for every report.
    exportProgress_ = value;
    emit exportProgressChanged();
    emit changed();
}

void WorkbenchFileActivity::setExportID(std::optional<QUuid> value)
{
    assign(exportID_, value, &WorkbenchFileActivity::exportIDChanged);
}

void WorkbenchFileActivity::setImportTask(MainThreadTaskHandle value)
{
    assign(importTask_, std::move(value), &WorkbenchFileActivity::importTaskChanged);
}

void WorkbenchFileActivity::setExportTask(MainThreadTaskHandle value)
{
    assign(exportTask_, std::move(value), &WorkbenchFileActivity::exportTaskChanged);
}

void WorkbenchFileActivity::setError(std::optional<QString> value)
{
    assign(error_, std::move(value), &WorkbenchFileActivity::errorChanged);
}

void WorkbenchFileActivity::cancelTasks()
{
    // The braced list copies both handles before the first cancel(), so replacing a field during
    // the loop would not change which tasks it visits.
    for (const MainThreadTaskHandle& task : {importTask_, exportTask_})
        if (task)
            task->cancel();
}

void WorkbenchFileActivity::stopWork()
{
    // Has to come first: once the handles are cleared below, cancelTasks() would find nothing to
    // cancel.
    cancelTasks();
    setImportTask(nullptr);
    setExportTask(nullptr);
    setImporting(false);
    setExporting(false);
    setChoosingFile(false);
    setExportID(std::nullopt);
    // Emits even when the progress was already empty, so a stopWork() call sends changed() at
    // least once.
    setExportProgress(std::nullopt);
}
