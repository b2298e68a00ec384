#pragma once

#include "platform/async/MainThreadTask.h"
#include "ui/WorkbenchStoreField.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// What the stores of the pages that import and export PDF files (watermark, merge) hold of that
// work: the activity flags, the running import and export tasks, the export's token and progress,
// and the message of the page's "操作未完成" alert. A write equal to the stored value notifies
// nobody (tasks by identity), except exportProgress, which notifies on every write; each property
// has its own signal, followed by changed(), which the stores also emit after their own fields.
// Main thread only.
class WorkbenchFileActivity : public QObject {
    Q_OBJECT
public:
    using ExportProgress = WorkbenchExportProgress;

    bool importing() const { return importing_; }
    void setImporting(bool value);
    bool exporting() const { return exporting_; }
    void setExporting(bool value);
    // The page's open or save panel is showing.
    bool choosingFile() const { return choosingFile_; }
    void setChoosingFile(bool value);
    // An import, an export or a panel is running.
    bool busy() const { return importing_ || exporting_ || choosingFile_; }
    // Pages written so far and pages in all; always notifies.
    const std::optional<ExportProgress>& exportProgress() const { return exportProgress_; }
    void setExportProgress(std::optional<ExportProgress> value);
    // The running export's token: its progress and end apply only while it is still here.
    const std::optional<QUuid>& exportID() const { return exportID_; }
    void setExportID(std::optional<QUuid> value);
    const MainThreadTaskHandle& importTask() const { return importTask_; }
    void setImportTask(MainThreadTaskHandle value);
    const MainThreadTaskHandle& exportTask() const { return exportTask_; }
    void setExportTask(MainThreadTaskHandle value);
    const std::optional<QString>& error() const { return error_; }
    void setError(std::optional<QString> value);

signals:
    void importingChanged();
    void exportingChanged();
    void choosingFileChanged();
    void exportProgressChanged();
    void exportIDChanged();
    void importTaskChanged();
    void exportTaskChanged();
    void errorChanged();
    // After any of the above, and after any field of the store.
    void changed();

protected:
    explicit WorkbenchFileActivity(QObject* parent = nullptr);

    // The import and export cancelled and forgotten, then the flags, the token and the progress
    // cleared, in that order. A cancelled task still ends later, but finds no export token (or
    // another generation of the store) and leaves it alone.
    void stopWork();
    // Cancels both tasks, keeping them.
    void cancelTasks();

private:
    template <typename T>
    void assign(T& field, T value, void (WorkbenchFileActivity::*signal)());

    bool importing_ = false;
    bool exporting_ = false;
    bool choosingFile_ = false;
    std::optional<ExportProgress> exportProgress_;
    std::optional<QUuid> exportID_;
    MainThreadTaskHandle importTask_;
    MainThreadTaskHandle exportTask_;
    std::optional<QString> error_;
};
