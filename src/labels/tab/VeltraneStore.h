#pragma once

#include "labels/engine/LabelArtwork.h"
#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/LabelTemplateScanCache.h"
#include "labels/engine/TemplateLibrary.h"
#include "labels/engine/TemplateRecord.h"
#include "platform/async/MainThreadTask.h"
#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PDFPageNumbering.h"
#include "pdfservices/PickedFile.h"
#include "ui/WorkbenchStoreField.h"

#include <QCache>
#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class LabelTemplateDiskCache;

// The model of the "码标生成" tab: the template list and its selection, the selected template's
// artwork, which templates may take a CSV, the preview paging state, the tab's dialogs, the busy
// flags and handles of its background work, export progress, and a memory cache of artwork.
//
// Main thread only: every field is written there and every task starts and resumes there (each
// task body runs in a later loop turn than the call that started it). Each observed field has a
// getter and a <field>Changed() signal, emitted only on a real change and right after the write,
// in the order the operations write; changed() follows every such signal (for views that redraw
// as a whole; coalesce it per loop turn). Signals are synchronous: a slot that writes back into
// the store re-enters it.
//
// The window's CSV links (LabelCSVSession) are not kept here: operations that need them take a
// function returning the window's current session and one that changes it.
class VeltraneStore : public QObject {
    Q_OBJECT
public:
    using CSVAvailability = LabelTemplateScanCache::CSVAvailability;
    // Returns the window's current CSV session.
    using SessionSource = std::function<LabelCSVSession()>;
    // Sets (or, with nothing, removes) the association of a template in the window's session.
    using SessionUpdate = std::function<void(const QUuid& templateID, std::optional<LabelCSVSession::Association>)>;
    // Removes a template's association from the window's session.
    using ClearAssociation = std::function<void(const QUuid& templateID)>;

    // One template together with the CSV upload linked to it; `revision` is the id of the
    // association's token, absent without a link.
    struct WorkbookKey {
        QUuid record;
        std::optional<QUuid> revision;
        bool operator==(const WorkbookKey&) const = default;
    };

    enum class PreviewMode { source, output };

    struct DraftNumberSettings {
        QUuid record;
        PDFPageNumbering::Settings settings;
        bool operator==(const DraftNumberSettings&) const = default;
    };

    // The 0-based preview page the user moved to, valid only for `workbook`. Never clamped.
    struct RequestedPage {
        std::optional<WorkbookKey> workbook;
        int index = 0;
        bool operator==(const RequestedPage&) const = default;
    };

    // "模板修改 …" of a template, tagged with the record value it was read for.
    struct Modification {
        TemplateRecord record;
        QString description;
        bool operator==(const Modification&) const = default;
    };

    using ExportProgress = WorkbenchExportProgress;

    // What the store asks of its surroundings; every member has a working default, tests replace
    // them. Main thread.
    struct Environment {
        // Physical memory in bytes (sizes the artwork cache).
        std::function<quint64()> physicalMemory;
        // Now, and the time zone the suggested export name's date is taken in.
        std::function<QDateTime()> clock;
        std::function<QTimeZone()> timeZone;
        // The open panel: files of one MIME type with the given title; several when `multiple`.
        // Empty when cancelled or stopped through the token.
        std::function<QCoro::Task<QStringList>(QString mimeType, QString title, bool multiple, std::stop_token)> chooseFiles;
        // The export's save panel (suggested name, starting folder); nothing when cancelled.
        std::function<QCoro::Task<std::optional<QString>>(QString filename, std::optional<QString> directory,
                                                          std::stop_token)> chooseDestination;
        // Asks for the passwords of protected PDFs during an import.
        std::shared_ptr<PDFImportSource::PasswordPrompt> passwordPrompt;
        // The preview disk cache the scan cache is made on; LabelTemplateDiskCache::shared() when null.
        LabelTemplateDiskCache* diskCache = nullptr;
        // Loads a template's artwork; the scan cache's artwork() when empty.
        std::function<QCoro::Task<LabelArtwork>(QString pdfPath, std::stop_token)> loadArtwork;
        // Writes the label PDF on a background thread; LabelExport::exportLabels when empty.
        std::function<void(const QString& templatePath, const QStringList& codes, const QString& destination,
                           const PDFPageNumbering::Style& style, const std::optional<LabelArtwork::Region>& region,
                           const std::optional<LabelArtwork::FileRevision>& revision,
                           const std::function<void(int, int)>& onProgress)>
            exportPages;

        // Sysconf memory, the system clock and zone, non-native QFileDialogs and the password
        // sheet through WorkbenchModal.
        static Environment standard();
    };

    // Nothing is read from the library until reload(). The shell keeps the store until the process
    // ends; whoever destroys one earlier (tests, tools) lets its work end first: its own tasks stop
    // touching it, but a scan still running inside its scan cache would not.
    explicit VeltraneStore(TemplateLibrary& library, Environment environment = Environment::standard(),
                           QObject* parent = nullptr);
    ~VeltraneStore() override;

    TemplateLibrary& library() const { return library_; }
    LabelTemplateScanCache& scans() { return *scans_; }
    const Environment& environment() const { return environment_; }

    // The artwork cache's cost limit for `physicalMemory` bytes: a twelfth, within 256 MiB…2 GiB.
    static qint64 artworkCostLimit(quint64 physicalMemory);
    qint64 artworkCacheLimit() const { return readyArtwork_.maxCost(); }
    int cachedArtworkCount() const { return int(readyArtwork_.count()); }
    bool hasCachedArtwork(const QUuid& id) const { return readyArtwork_.contains(id); }

    // --- Observed fields ---
    const std::vector<TemplateRecord>& records() const { return records_; }
    bool initialLoadComplete() const { return initialLoadComplete_; }
    bool loadingLibrary() const { return loadingLibrary_; }
    // Writing a different value clears, in order, the draft settings, the source-preview choice,
    // the requested page and the last export name.
    const std::optional<QUuid>& selection() const { return selection_; }
    void setSelection(const std::optional<QUuid>& selection);
    const std::optional<LabelArtwork>& artwork() const { return artwork_; }
    const std::optional<DraftNumberSettings>& draftNumberSettings() const { return draftNumberSettings_; }
    const std::optional<QUuid>& artworkRecord() const { return artworkRecord_; }
    const std::optional<QString>& artworkError() const { return artworkError_; }
    // Per template: may a CSV be linked? No entry counts as allowed.
    const std::map<QUuid, CSVAvailability>& uploadAvailability() const { return uploadAvailability_; }
    const std::optional<RequestedPage>& requestedPage() const { return requestedPage_; }
    void setRequestedPage(const std::optional<RequestedPage>& page);
    bool choosingFile() const { return choosingFile_; }
    bool uploading() const { return uploading_; }
    bool receivingDrop() const { return receivingDrop_; }
    bool exporting() const { return exporting_; }
    const std::optional<QString>& exportedName() const { return exportedName_; }
    // The view's workbook change forgets the last export's name.
    void clearExportedName();
    // Announced by the view when it changes.
    const std::optional<QString>& completionMessage() const { return completionMessage_; }
    // Shown in the tab's "操作未完成" alert; the alert clears it.
    const std::optional<QString>& error() const { return error_; }
    void setError(const std::optional<QString>& error);
    const std::optional<TemplateRecord>& deletion() const { return deletion_; }
    void setDeletion(const std::optional<TemplateRecord>& record);
    bool confirmingClear() const { return confirmingClear_; }
    void setConfirmingClear(bool confirming);
    const std::optional<TemplateRecord>& renaming() const { return renaming_; }
    void setRenaming(const std::optional<TemplateRecord>& record);
    const QString& nameDraft() const { return nameDraft_; }
    void setNameDraft(const QString& draft);
    const std::optional<WorkbookKey>& sourcePreviewKey() const { return sourcePreviewKey_; }
    void setSourcePreviewKey(const std::optional<WorkbookKey>& key);
    const std::optional<Modification>& modification() const { return modification_; }
    // The running export's pages written and total; absent until its first report.
    const std::optional<ExportProgress>& exportProgress() const { return exportProgress_; }

    // --- Derived ---
    // A library operation, an upload, a drop or an export is running.
    bool isBusy() const;
    // The status line: export progress, CSV reading, the library activity, drop reading; else none.
    std::optional<QString> workStatus() const;
    // The status line's rule over its inputs, first match wins.
    static std::optional<QString> statusLine(bool exporting, bool selectingExportDestination,
                                             const std::optional<ExportProgress>& progress, bool uploading,
                                             const std::optional<QString>& libraryActivity, bool receivingDrop);
    // An export, upload, library or drop task is running (the status line offers "取消").
    bool canCancelWork() const;

    // --- Preview rules ---
    std::optional<TemplateRecord> selectedRecord() const;
    // The selection's artwork; while another template's artwork is shown, the selection's cached one.
    std::optional<LabelArtwork> currentArtwork() const;
    std::optional<WorkbookKey> workbookKey(const LabelCSVSession& session) const;
    // Not clamped: callers check it against the number of codes.
    int pageIndex(const LabelCSVSession& session) const;
    PreviewMode previewMode(const LabelCSVSession& session) const;
    // The style the preview draws for `record`: off without a stored rule in a numbering mode,
    // else the draft settings for that record when present, else the stored rule. `defaults` is
    // not read.
    PDFPageNumbering::Style previewNumberStyle(const TemplateRecord& record,
                                               const PDFPageNumbering::Settings& defaults) const;
    // The page-number popover's unsaved settings for one template, shown only in its preview;
    // LabelPageRuleButton writes and ends it, a selection change and resetSessionWork() clear it.
    void setDraftNumberSettings(const std::optional<DraftNumberSettings>& draft);

    // --- Lifecycle ---
    // Cancels the export, upload, library and drop tasks and announces "正在取消操作…".
    void cancelWork();
    // The window-close reset (the shell then installs a new CSV session).
    void close();
    // Drops the running work and the per-window display state; called by close().
    void resetSessionWork();
    // Closes the tab's dialogs.
    void dismissPresentation();
    // Runs `action` (an open panel and what follows) as the file-panel task; `choosingFile` is true
    // until it ends uncancelled. The action gets the task's stop token.
    void chooseFile(std::function<QCoro::Task<>(std::stop_token)> action);
    // Empties the artwork memory cache (memory pressure); the artwork on display stays.
    void trimArtworkCache();

    // --- List ---
    // Reads the template list once (a call during a running library operation does nothing).
    void reload();
    // Moves the row `dragged` to where `target` is (UUID texts); true when it moved. Saves the order.
    bool moveRecord(const QString& dragged, const QString& target);

    // --- Artwork (view-bound tasks; cancel through the token) ---
    QCoro::Task<> loadArtwork(std::stop_token token);
    QCoro::Task<> loadModificationDate(std::stop_token token);

    // --- Import and drops ---
    // Imports the PDFs (non-file URLs are refused as unsupported). Ignored while the library is busy.
    void importTemplates(const QList<QUrl>& urls);
    // Takes a drop: a lone CSV is linked to the selected template, anything else imported. False
    // (nothing changes) unless drops are accepted, the list is not empty and the store is idle.
    bool receiveFiles(const QList<FileDrop::Result>& entries, bool acceptsFileDrops, SessionSource session,
                      const PDFPageNumbering::Settings& defaults, SessionUpdate updateSession);

    // --- CSV ---
    // False when the template is not listed, or blocked (then `error` says why).
    bool canAssociateCSV(const TemplateRecord& record);
    // Reads the CSV (or the dropped `picked` file) and links its codes to `record`; a replacement
    // removes the old link first.
    void associateCSV(const QString& csvPath, const std::optional<PickedFile>& picked, const TemplateRecord& record,
                      SessionSource session, const PDFPageNumbering::Settings& defaults, SessionUpdate updateSession);

    // --- Export ---
    // Exports one label page per code of the selection's CSV through the save panel; a destination
    // in the library (LabelExport::validateDestination) is refused before anything is written.
    void exportLabels(SessionSource session, const PDFPageNumbering::Settings& defaults);

    // --- Record edits (never cancelled) ---
    void rename(const TemplateRecord& record);
    void savePageRule(const QUuid& templateID, const PDFPageNumbering::Settings& defaults,
                      std::function<void(PDFPageNumbering::Style&)> apply);
    // The row's numbering picker: selects the template, drops the source-preview choice and saves
    // only the rule's mode (a template without a rule starts from `defaults`).
    void updatePageNumberingMode(PDFPageNumbering::Mode mode, const QUuid& templateID,
                                 const PDFPageNumbering::Settings& defaults);
    // Whether a record write is queued or running for the template.
    bool hasPendingRecordWrite(const QUuid& templateID) const { return recordWrites_.count(templateID) != 0; }

    // --- Removal ---
    void remove(const TemplateRecord& record, ClearAssociation clearAssociation);
    void clearTemplates(ClearAssociation clearAssociation);

signals:
    void changed();
    void recordsChanged();
    void initialLoadCompleteChanged();
    void loadingLibraryChanged();
    void libraryActivityChanged();
    void selectingExportDestinationChanged();
    void selectionChanged();
    void artworkChanged();
    void draftNumberSettingsChanged();
    void artworkRecordChanged();
    void artworkErrorChanged();
    void uploadAvailabilityChanged();
    void requestedPageChanged();
    void choosingFileChanged();
    void uploadingChanged();
    void receivingDropChanged();
    void exportingChanged();
    void exportedNameChanged();
    void completionMessageChanged();
    void errorChanged();
    void deletionChanged();
    void confirmingClearChanged();
    void renamingChanged();
    void nameDraftChanged();
    void sourcePreviewKeyChanged();
    void modificationChanged();
    void exportProgressChanged();
    void exportOperationChanged();
    // Any of the task handles appeared or went (canCancelWork may have changed).
    void tasksChanged();

private:
    struct CachedArtwork {
        LabelArtwork artwork;
    };
    struct RecordWrite {
        QUuid id;
        MainThreadTaskHandle task;
    };
    using Write = std::function<QCoro::Task<TemplateRecord>()>;

    template <typename T>
    void assign(T& field, T value, void (VeltraneStore::*signal)());
    void setTask(MainThreadTaskHandle& field, MainThreadTaskHandle value);

    void setRecords(std::vector<TemplateRecord> records);
    void setArtwork(std::optional<LabelArtwork> artwork);
    void setAvailability(const QUuid& id, std::optional<CSVAvailability> availability);
    void setExportOperation(std::optional<QUuid> token);
    void appendError(const QString& text);
    bool isListed(const QUuid& id) const;

    void persistListOrder();
    void importEntries(QList<FileDrop::Result> entries);
    void removeCachedTemplates(QStringList pdfPaths);
    void enqueueRecordWrite(const QUuid& templateID, bool invalidateExport, Write write);

    QCoro::Task<> runReload(std::stop_token token);
    QCoro::Task<> runImport(QList<FileDrop::Result> entries, std::stop_token token);
    QCoro::Task<> runDrop(QList<FileDrop::Result> entries, std::optional<TemplateRecord> snapshot, QUuid generation,
                          SessionSource session, PDFPageNumbering::Settings defaults, SessionUpdate updateSession,
                          std::stop_token token);
    void routeDrop(const QList<FileDrop::Result>& entries, const std::optional<TemplateRecord>& snapshot,
                   const SessionSource& session, const PDFPageNumbering::Settings& defaults,
                   const SessionUpdate& updateSession);
    QCoro::Task<> runUpload(QUuid generation, QString csvPath, std::optional<PickedFile> picked, TemplateRecord record,
                            SessionSource session, SessionUpdate updateSession, bool replacement,
                            std::stop_token token);
    QCoro::Task<> runExport(QUuid operation, TemplateRecord record, LabelCSVSession::Association association,
                            QUuid generation, SessionSource session, PDFPageNumbering::Style style,
                            std::optional<LabelArtwork> artwork, std::stop_token token);
    QCoro::Task<> runRemoval(TemplateRecord record, ClearAssociation clearAssociation);
    QCoro::Task<> runClear(std::vector<TemplateRecord> snapshot, ClearAssociation clearAssociation, std::stop_token token);
    QCoro::Task<> runCacheRemoval(QStringList pdfPaths);
    QCoro::Task<> runRecordWrite(QUuid templateID, QUuid writeID, MainThreadTaskHandle previous, bool invalidateExport,
                                 Write write);
    void applyExportProgress(const QUuid& operation, int completed, int total);

    TemplateLibrary& library_;
    Environment environment_;
    std::unique_ptr<LabelTemplateScanCache> scans_;
    std::vector<TemplateRecord> records_;
    bool initialLoadComplete_ = false;
    bool loadingLibrary_ = false;
    std::optional<QString> libraryActivity_;
    bool selectingExportDestination_ = false;
    std::optional<QUuid> selection_;
    std::optional<LabelArtwork> artwork_;
    std::optional<DraftNumberSettings> draftNumberSettings_;
    std::optional<QUuid> artworkRecord_;
    std::optional<QString> artworkError_;
    std::map<QUuid, CSVAvailability> uploadAvailability_;
    std::optional<RequestedPage> requestedPage_;
    bool choosingFile_ = false;
    bool uploading_ = false;
    bool receivingDrop_ = false;
    bool exporting_ = false;
    std::optional<QString> exportedName_;
    std::optional<QString> completionMessage_;
    std::optional<QString> error_;
    std::optional<TemplateRecord> deletion_;
    bool confirmingClear_ = false;
    std::optional<TemplateRecord> renaming_;
    QString nameDraft_;
    std::optional<WorkbookKey> sourcePreviewKey_;
    std::optional<Modification> modification_;
    MainThreadTaskHandle filePanelTask_;
    MainThreadTaskHandle uploadTask_;
    MainThreadTaskHandle dropTask_;
    std::optional<ExportProgress> exportProgress_;
    std::optional<QUuid> exportOperation_;
    std::map<QUuid, RecordWrite> recordWrites_;
    MainThreadTaskHandle exportTask_;
    MainThreadTaskHandle libraryTask_;
    QCache<QUuid, CachedArtwork> readyArtwork_;
    QUuid orderRevision_ = QUuid::createUuid();
    // Order saves are withheld until a list read has returned the library's records: an order
    // written from a partial list would push every other template down.
    bool listRead_ = false;
};
