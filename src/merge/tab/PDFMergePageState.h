#pragma once

#include "labels/engine/LabelCSVSession.h"
#include "labels/tab/LabelTabTask.h"
#include "merge/engine/PDFMergeList.h"
#include "ui/WorkbenchStoreField.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The merge tab's store: what the tab is doing (choosing a file, importing, exporting), the running
// import and export tasks, the export's token and progress, the preview's thumbnail size, the
// source list and the message of the tab's alert.
//
// The shell makes it the first time the merge tab is shown and keeps it until the process ends;
// closing the window resets it. A write equal to the stored value notifies nobody (flags, token
// and text by value, tasks by identity, the list by object identity); exportProgress notifies on
// every write. Each property has its own signal, and every notification is followed by changed().
// Main thread only.
class PDFMergePageState : public QObject {
    Q_OBJECT
public:
    using ExportProgress = WorkbenchExportProgress;

    explicit PDFMergePageState(QObject* parent = nullptr);
    ~PDFMergePageState() override;

    bool importing() const { return importing_; }
    bool exporting() const { return exporting_; }
    bool choosingFile() const { return choosingFile_; }
    // Any of the three activity flags.
    bool busy() const { return importing_ || exporting_ || choosingFile_; }
    const std::optional<ExportProgress>& exportProgress() const { return exportProgress_; }
    const std::optional<QUuid>& exportID() const { return exportID_; }
    const LabelTabTaskHandle& importTask() const { return importTask_; }
    const LabelTabTaskHandle& exportTask() const { return exportTask_; }
    bool enlargedThumbnails() const { return enlargedThumbnails_; }
    // The current list; replaced only by resetForWindowClose(), so holders re-read it after listChanged.
    PDFMergeList& list() const { return *list_; }
    const std::optional<QString>& error() const { return error_; }

    void setImporting(bool value);
    void setExporting(bool value);
    void setChoosingFile(bool value);
    void setExportProgress(std::optional<ExportProgress> value);
    void setExportID(std::optional<QUuid> value);
    void setImportTask(LabelTabTaskHandle task);
    void setExportTask(LabelTabTaskHandle task);
    void setEnlargedThumbnails(bool value);
    void setError(std::optional<QString> value);

    // The window's CSV links were written: at the first source whose codes were replaced or
    // removed, the running export is cancelled (it ends silently) and the saved name forgotten.
    // Sources stay in the list; nothing happens when no source's codes are gone.
    void syncLabelSession(const LabelCSVSession& session);

    // The window closed: error cleared, both tasks cancelled and dropped, the flags, token and
    // progress cleared, a new empty list installed and small thumbnails, in that order. The late
    // tasks see the window's new CSV generation and leave the store alone.
    void resetForWindowClose();

signals:
    void importingChanged();
    void exportingChanged();
    void choosingFileChanged();
    void exportProgressChanged();
    void exportIDChanged();
    void importTaskChanged();
    void exportTaskChanged();
    void enlargedThumbnailsChanged();
    void listChanged();
    void errorChanged();
    // After any of the above, and after any change of the current list.
    void changed();

private:
    template <typename T>
    void assign(T& field, T value, void (PDFMergePageState::*signal)());
    void installList(std::unique_ptr<PDFMergeList> list);

    bool importing_ = false;
    bool exporting_ = false;
    bool choosingFile_ = false;
    std::optional<ExportProgress> exportProgress_;
    std::optional<QUuid> exportID_;
    LabelTabTaskHandle importTask_;
    LabelTabTaskHandle exportTask_;
    bool enlargedThumbnails_ = false;
    std::unique_ptr<PDFMergeList> list_;
    std::optional<QString> error_;
};
