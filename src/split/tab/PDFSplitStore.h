#pragma once

#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PDFPageNumbering.h"
#include "pdfservices/PickedFile.h"
#include "platform/Fallible.h"
#include "platform/async/MainThreadTask.h"
#include "split/engine/PDFSplitModel.h"
#include "split/preview/PDFSplitDocumentLoader.h"
#include "split/preview/PDFSplitPreviewModel.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// What one candidate search needs, built from the selected file's snapshot.
struct PDFSplitCandidateRequest {
    PDFSplit::Input input;
    QUuid planID;
    PDFSplit::Group group;                  // the unmatched group searched
    QStringList examples;                   // the applied rule's keyword list
    std::optional<PDFSplit::Region> appliedArea;
    QMap<int, QList<PDFSplit::KeywordLocation>> recognized;
};

// The model of the "PDF拆分" tab: the imported files, one rule and at most one applied plan per
// file, the preview position, the look-alike candidates and the one running operation.
//
// Main thread only: every field is written there and every task starts and resumes there; task
// bodies always run in a later loop turn than the call that started them, so their handles are
// set first. Each observed field has a getter and a <field>Changed() signal, emitted right after
// the write; equal assignments stay silent except for the fields documented as always notified
// (inputs, snapshots, textStatus, detail, inlineCandidates, deletingPreset, cachedPresets,
// pageProgress). changed() follows every such signal (for views that redraw as a whole). Signals
// are synchronous: a slot that writes back into the store re-enters it.
class PDFSplitStore : public QObject {
    Q_OBJECT
public:
    enum class Activity { importing, analyzing, exporting };
    enum class PreviewMode { original, groups };

    using TextStatus = PDFSplitPreview::TextStatus;
    using PageKey = PDFSplitPreview::PageKey;
    using GroupTarget = PDFSplitPreview::GroupTarget;
    using InspectedPage = PDFSplitPreview::InspectedPage;

    // The rule as it was applied and the plan it produced. No equality: always notified.
    struct Snapshot {
        PDFSplit::Rule rule;
        PDFSplit::Plan plan;
    };

    struct PageProgress {
        int completed = 0;
        int total = 0;
        bool operator==(const PageProgress&) const = default;
    };

    // One file of an import: the inspected input, or the error that stands in its place.
    using ImportOutcome = Fallible<PDFSplit::Input>;

    // An open panel as the store asks for it; the presenter fills `chosen` when the user confirms.
    struct FilePanel {
        QString title;
        bool canChooseFiles = true;
        bool canChooseDirectories = false;
        bool canCreateDirectories = false;
        bool allowsMultipleSelection = false;
        QString directory;       // the start folder; empty: the presenter's choice
        QStringList mimeTypes;   // empty: any file
        QStringList chosen;      // local paths, set on confirmation
    };

    // The engine operations, called on a background worker with the operation's cancellation token
    // installed (Cancellation::current()). The defaults are the split engine's.
    struct Engine {
        std::function<PDFSplit::Input(const PDFImportSource&)> inspect;
        std::function<PDFSplit::Plan(const PDFSplit::Input&, const PDFSplit::Rule&, const PDFSplit::Progress&)> analyze;
        std::function<PDFSplit::CandidateScan(const PDFSplit::Input&, const QList<int>& pages,
                                              const std::optional<PDFSplit::Region>&, const QStringList& examples,
                                              const QMap<int, QList<PDFSplit::KeywordLocation>>& recognized)>
            scanCandidates;
        std::function<QList<QString>(const PDFSplit::Input&, const PDFSplit::Plan&, const QString& destination,
                                     const PDFPageNumbering::Settings&, const PDFSplit::Progress&)>
            exportGroups;

        static Engine standard();
    };

    // What the store asks of its surroundings; every member has a working default, tests replace
    // them. Main thread.
    struct Environment {
        Engine engine = Engine::standard();
        // Shows `panel` and answers WorkbenchModal's response; a stopped token dismisses it.
        // Default: a QFileDialog through WorkbenchModal::present.
        std::function<QCoro::Task<int>(std::shared_ptr<FilePanel>, std::stop_token)> presentPanel;
        // Asks for the passwords of protected PDFs during an import; default: PDFPasswordPrompt.
        std::shared_ptr<PDFImportSource::PasswordPrompt> passwordPrompt;
        // Posts an accessibility announcement; the shell passes Announcer::shared(). Default: none.
        std::function<void(const QString&)> announce;
        // Where working copies go; nothing: PDFImportSource's default.
        std::optional<QString> workingFolder;
    };

    // The split engine, a QFileDialog, the password sheet, no announcer.
    explicit PDFSplitStore(QObject* parent = nullptr);
    explicit PDFSplitStore(Environment environment, QObject* parent = nullptr);
    ~PDFSplitStore() override;

    static QString rawValue(Activity activity);
    static std::optional<Activity> activityFromRawValue(QStringView text);
    static QString rawValue(PreviewMode mode);
    static const QList<PreviewMode>& allPreviewModes();
    // The rule a store starts with and resets to: keywords, every field empty.
    static PDFSplit::Rule blankStartRule();
    // The page-number settings of a file without numbering.
    static PDFPageNumbering::Settings standardNumberSettings();

    // Not observed; lives as long as the store.
    PDFSplitDocumentLoader& documentLoader() { return documentLoader_; }
    const Environment& environment() const { return environment_; }

    // --- Observed fields ---
    const QList<PDFSplit::Input>& inputs() const { return inputs_; }
    const std::optional<QUuid>& selection() const { return selection_; }
    // Runs the selection handling after every assignment; it acts only on a change.
    void setSelection(const std::optional<QUuid>& selection);
    const QHash<QUuid, PDFSplit::Rule>& rules() const { return rules_; }
    const PDFSplit::Rule& blankRule() const { return blankRule_; }
    const QHash<QUuid, Snapshot>& snapshots() const { return snapshots_; }
    PreviewMode mode() const { return mode_; }
    void setMode(PreviewMode mode);
    int pageIndex() const { return pageIndex_; }
    void setPageIndex(int index);
    const std::optional<GroupTarget>& groupTarget() const { return groupTarget_; }
    void setGroupTarget(const std::optional<GroupTarget>& target);
    const QUuid& textSelectionRevision() const { return textSelectionRevision_; }
    void setTextSelectionRevision(const QUuid& revision);
    const QHash<QUuid, QString>& capturedWords() const { return capturedWords_; }
    const std::optional<InspectedPage>& detail() const { return detail_; }
    void setDetail(const std::optional<InspectedPage>& detail);
    const std::optional<PDFSplitInlineCandidates>& inlineCandidates() const { return inlineCandidates_; }
    const std::optional<QString>& reviewValue() const { return reviewValue_; }
    const std::optional<PDFPageNumbering::Settings>& draftNumberSettings() const { return draftNumberSettings_; }
    void setDraftNumberSettings(const std::optional<PDFPageNumbering::Settings>& settings);
    const std::optional<Activity>& activity() const { return activity_; }
    const std::optional<QString>& error() const { return error_; }
    void setError(const std::optional<QString>& error);
    const std::optional<QString>& savedMessage() const { return savedMessage_; }
    void setSavedMessage(const std::optional<QString>& message);
    const QString& presetName() const { return presetName_; }
    void setPresetName(const QString& name);
    const std::optional<PDFSplit::Preset>& deletingPreset() const { return deletingPreset_; }
    void setDeletingPreset(const std::optional<PDFSplit::Preset>& preset);
    const QList<PDFSplit::Preset>& cachedPresets() const { return cachedPresets_; }
    void setCachedPresets(const QList<PDFSplit::Preset>& presets);
    bool isCancelling() const { return isCancelling_; }
    bool choosingFile() const { return choosingFile_; }
    // The running operation and candidate search exist (their handles are private).
    bool hasOperation() const { return bool(operation_); }
    bool hasCandidateTask() const { return bool(candidateTask_); }
    bool hasFilePanelTask() const { return bool(filePanelTask_); }
    const std::optional<PageProgress>& pageProgress() const { return pageProgress_; }

    // --- Derived (computed on every read) ---
    std::optional<PDFSplit::Input> selected() const;
    PDFSplit::Rule rule() const;
    std::optional<Snapshot> snapshot() const;
    // An operation runs or a file panel is open.
    bool isBusy() const { return bool(operation_) || choosingFile_; }
    bool canCancelRule() const;
    bool canApplyRule() const;
    bool canExport() const;
    std::optional<QString> activityMessage() const;
    PDFPageNumbering::Style previewNumberStyle(const PDFPageNumbering::Settings& defaults) const;

    // --- Rules ---
    void setRule(const PDFSplit::Rule& rule);
    PDFSplit::Rule activeDraft(PDFSplit::Mode mode);
    void cancelRule();
    void loadPreset(const PDFSplit::Preset& preset);
    void updateNumbering(PDFPageNumbering::Mode mode, const QUuid& id);
    // Cancels a running candidate search and drops all candidate state.
    void clearCandidates();

    // --- Running operations ---
    void cancelOperation();
    void apply();
    void exportGroups(const PDFPageNumbering::Settings& numberSettings);
    // Shows `panel` as the tab's file panel; `onOpen` runs on confirmation, after `choosingFile`
    // is false again. No guard of its own: callers call it only while the tab is not busy.
    void chooseFile(std::shared_ptr<FilePanel> panel, std::function<void(const FilePanel&)> onOpen);
    void resetFiles();
    // The window-close reset: the file panel and a password prompt are dismissed, the tab is
    // emptied and the loader's documents released in a task of their own. The store stays usable.
    void close();

    // --- Adding and removing files ---
    // True when an import was started.
    bool receiveNativeFiles(const QList<FileDrop::Result>& files, bool acceptsFileDrops);
    void add(const QList<QUrl>& urls);
    void removeFile(const QUuid& id);
    // The file list's reorder: moves the row `dragged` to the place of the row `target` (upper-case
    // UUID texts); true when the list changed. Nothing while busy.
    bool moveInput(const QString& dragged, const QString& target);

    // --- Preview position, text status and source capture ---
    void navigatePreview(int step);
    std::optional<PageKey> pageKey() const;
    std::optional<QSizeF> previewPaperSize() const;
    void updateTextStatus(const TextStatus& status, const QUuid& file, int page);
    std::optional<TextStatus> currentTextStatus() const;
    void updateSourceRegion(const std::optional<PDFSplit::Region>& region, const QUuid& input, int page);
    void captureKeyword(const QString& text, const QUuid& file, int page);

    // --- Candidates ---
    std::optional<QUuid> candidatePlanID() const;
    void triggerCandidateSearchIfNeeded(const std::optional<QUuid>& planID);
    void invalidateCandidates(const std::optional<QUuid>& planID);
    // The centre pane's cancel of a running search: cancels it and says so in the candidates.
    void cancelCandidateSearch();
    void selectCandidate(const QString& value);
    void confirmCandidate();
    void selectReviewCandidate(const QString& value);
    void confirmReviewCandidate();
    std::optional<PDFSplit::CandidateEvidence> candidateEvidence(const InspectedPage& page) const;

signals:
    void changed();
    void inputsChanged();
    void selectionChanged();
    void rulesChanged();
    void blankRuleChanged();
    void snapshotsChanged();
    void modeChanged();
    void pageIndexChanged();
    void groupTargetChanged();
    void textStatusChanged();
    void paperSizesChanged();
    void lastKnownPaperSizesChanged();
    void textSelectionRevisionChanged();
    void capturedWordsChanged();
    void detailChanged();
    void inlineCandidatesChanged();
    void reviewValueChanged();
    void draftNumberSettingsChanged();
    void activityChanged();
    void errorChanged();
    void savedMessageChanged();
    void presetNameChanged();
    void deletingPresetChanged();
    void cachedPresetsChanged();
    void candidateTaskChanged();
    void candidateSearchIDChanged();
    void operationChanged();
    void operationIDChanged();
    void isCancellingChanged();
    void choosingFileChanged();
    void filePanelTaskChanged();
    void pageProgressChanged();

private:
    using Work = std::function<QCoro::Task<std::shared_ptr<void>>(PDFSplit::Progress, std::stop_token)>;
    using Done = std::function<void(std::shared_ptr<void>)>;

    template <typename T>
    void assign(T& field, T value, void (PDFSplitStore::*signal)());
    template <typename T>
    void notify(T& field, T value, void (PDFSplitStore::*signal)());
    void emitChange(void (PDFSplitStore::*signal)());

    void handleSelectionChange();
    void setActivity(const std::optional<Activity>& activity);
    void setPageProgress(const std::optional<PageProgress>& progress);
    void setOperation(MainThreadTaskHandle handle);
    void setOperationID(const std::optional<QUuid>& id);
    void setIsCancelling(bool cancelling);
    void setChoosingFile(bool choosing);
    void setFilePanelTask(MainThreadTaskHandle handle);
    void setCandidateTask(MainThreadTaskHandle handle);
    void setCandidateSearchID(const std::optional<QUuid>& id);
    void setInlineCandidates(const std::optional<PDFSplitInlineCandidates>& candidates);
    void setReviewValue(const std::optional<QString>& value);
    void setSnapshot(const QUuid& file, const Snapshot& snapshot);
    void announce(const QString& text) const;

    void run(Activity activity, Work work, Done done);
    QCoro::Task<> runOperation(QUuid token, Activity activity, Work work, Done done, PDFSplit::Progress progress,
                               std::stop_token stop);
    QCoro::Task<> runFilePanel(std::shared_ptr<FilePanel> panel, std::function<void(const FilePanel&)> onOpen,
                               std::stop_token stop);

    void startImport(QList<FileDrop::Result> files);
    QCoro::Task<QList<ImportOutcome>> inspectFiles(QList<FileDrop::Result> files, std::stop_token stop);
    void finishImport(const QList<ImportOutcome>& outcomes);

    std::optional<PDFSplitCandidateRequest> candidateRequest(const PDFSplit::Group& group) const;
    void searchCandidates(const PDFSplitCandidateRequest& request);
    QCoro::Task<> runCandidateSearch(QUuid searchID, PDFSplitCandidateRequest request, std::stop_token stop);
    bool isCurrentCandidateSearch(const PDFSplitCandidateRequest& request, const QUuid& searchID,
                                  const std::stop_token& stop) const;

    Environment environment_;
    PDFSplitDocumentLoader documentLoader_;
    QList<PDFSplit::Input> inputs_;
    std::optional<QUuid> selection_;
    QHash<QUuid, PDFSplit::Rule> rules_;
    PDFSplit::Rule blankRule_ = blankStartRule();
    QHash<QUuid, Snapshot> snapshots_;
    PreviewMode mode_ = PreviewMode::original;
    int pageIndex_ = 0;
    std::optional<GroupTarget> groupTarget_;
    std::optional<std::pair<PageKey, TextStatus>> textStatus_;
    QHash<PageKey, QSizeF> paperSizes_;
    QHash<QUuid, QSizeF> lastKnownPaperSizes_;
    QUuid textSelectionRevision_ = QUuid::createUuid();
    QHash<QUuid, QString> capturedWords_;
    std::optional<InspectedPage> detail_;
    std::optional<PDFSplitInlineCandidates> inlineCandidates_;
    std::optional<QString> reviewValue_;
    std::optional<PDFPageNumbering::Settings> draftNumberSettings_;
    std::optional<Activity> activity_;
    std::optional<QString> error_;
    std::optional<QString> savedMessage_;
    QString presetName_;
    std::optional<PDFSplit::Preset> deletingPreset_;
    QList<PDFSplit::Preset> cachedPresets_;
    MainThreadTaskHandle candidateTask_;
    std::optional<QUuid> candidateSearchID_;
    MainThreadTaskHandle operation_;
    std::optional<QUuid> operationID_;
    bool isCancelling_ = false;
    bool choosingFile_ = false;
    MainThreadTaskHandle filePanelTask_;
    std::optional<PageProgress> pageProgress_;
};
