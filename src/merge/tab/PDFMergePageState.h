#pragma once

#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/TemplateRecord.h"
#include "merge/engine/PDFMerge.h"
#include "merge/engine/PDFMergeList.h"
#include "merge/tab/WatermarkSource.h"
#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PDFInput.h"
#include "pdfservices/PDFPageNumbering.h"
#include "pdfservices/PickedFile.h"
#include "platform/async/MainThreadTask.h"
#include "ui/WorkbenchFileActivity.h"
#include "watermark/engine/WatermarkAssignments.h"
#include "watermark/engine/WatermarkPreset.h"

#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class PDFPreviewDocuments;
class TemplateLibrary;

// The merge tab's store: what the tab is doing (choosing a file, importing, exporting), the running
// import and export tasks, the export's token and progress and the message of the tab's alert (as
// every file page holds them, WorkbenchFileActivity), the preview's thumbnail size and the source
// list; and the tab's rules and operations: adding sources (open panel, drops, label batches,
// watermark-tab files) and writing the merged PDF, as tasks that hold the store through a guard and
// the window's CSV session through its getter, never the page. The page draws the store and
// forwards its controls here, handing in the window's values the operations need.
//
// The shell makes it the first time the merge tab is shown and keeps it until the process ends;
// closing the window resets it. A write equal to the stored value notifies nobody (flags, token
// and text by value, tasks by identity, the list by object identity); exportProgress notifies on
// every write. Each property has its own signal, and every notification is followed by changed().
// Main thread only.
class PDFMergePageState : public WorkbenchFileActivity {
    Q_OBJECT
public:
    // Where the flows reach outside the tab; every member has a working default, tests replace them.
    struct Environment {
        // The open panel (MIME type, title, several files); empty when cancelled or stopped.
        std::function<QCoro::Task<QStringList>(QString, QString, bool, std::stop_token)> chooseFiles;
        // The save panel (suggested name, start folder); nothing when cancelled or stopped.
        std::function<QCoro::Task<std::optional<QString>>(QString, std::optional<QString>, std::stop_token)>
            chooseDestination;
        std::shared_ptr<PDFImportSource::PasswordPrompt> passwordPrompt;
        // The template library: label records, their PDFs and the protected export folder.
        TemplateLibrary* library = nullptr;
        // Builds a label batch (PDFMerge::inspectLabels); background thread.
        std::function<PDFInput(const QString&, const QString&, const LabelCSVSession::Association&,
                               const PDFPageNumbering::Style&)>
            inspectLabels;
        // Writes the merged PDF (PDFMerge::exportPDF); background thread.
        std::function<void(const QList<PDFInput>&, const QString&, const QString&, bool, PDFMerge::Mode,
                           const PDFPageNumbering::Settings&, const PDFMerge::ProgressCallback&)>
            exportPDF;
        // The thumbnails' base images (PDFMerge::previewBase); rendering worker.
        std::function<QImage(const PDFInput&, int index, int pixels, PDFPreviewDocuments&)> previewBase;
        // Where imported working copies go (the private base folder when absent).
        std::optional<QString> workingFolder;
        // Speaks a completion message to assistive technology; nothing when empty.
        std::function<void(const QString&)> announce;

        static Environment standard();
    };

    // What the tab reads of the watermark tab: its files, the decoded presets and the ticks.
    struct WatermarkTab {
        std::function<QList<PDFInput>()> files;
        std::function<QList<WatermarkPreset>()> presets;
        std::function<WatermarkAssignments()> assignments;
    };

    // The window's current CSV session; read again after every await.
    using SessionSource = std::function<LabelCSVSession()>;
    using Results = QList<PDFInput::Result>;
    // A loading operation of loadInputs: yields one result per item, or throws.
    using Loader = std::function<QCoro::Task<Results>(std::stop_token)>;

    explicit PDFMergePageState(QObject* parent = nullptr);
    ~PDFMergePageState() override;

    // The standard environment until set; members left empty take the standard ones. Work already
    // running keeps the environment it started with.
    const Environment& environment();
    void setEnvironment(Environment environment);

    bool enlargedThumbnails() const { return enlargedThumbnails_; }
    // The current list; replaced only by resetForWindowClose(), so holders re-read it after listChanged.
    PDFMergeList& list() const { return *list_; }

    void setEnlargedThumbnails(bool value);

    // The window's CSV links were written: at the first source whose codes were replaced or
    // removed, the running export is cancelled (it ends silently) and the saved name forgotten.
    // Sources stay in the list; nothing happens when no source's codes are gone.
    void syncLabelSession(const LabelCSVSession& session);

    // The window closed: error cleared, both tasks cancelled and dropped, the flags, token and
    // progress cleared, a new empty list installed and small thumbnails, in that order. The late
    // tasks see the window's new CSV generation and leave the store alone.
    void resetForWindowClose();

    // --- Rules ---
    // Not busy, at least two sources, and no label batch whose codes were replaced or removed.
    bool canExport() const;
    // The watermark-tab files with a ticked preset or page numbering, in that tab's order.
    static QList<WatermarkSource> availableWatermarkSources(const WatermarkTab& watermark);

    // --- Operations (nothing while busy; failures go to error()) ---
    void addFiles(const SessionSource& session);
    // False, doing nothing, when drops are not taken now, while busy or for no results.
    bool receiveFiles(const SessionSource& session, const QList<FileDrop::Result>& results, bool acceptsFileDrops);
    // Records whose CSV link is gone from `session` are skipped without a word.
    void addLabels(const SessionSource& session, const QList<TemplateRecord>& records,
                   const PDFPageNumbering::Settings& numberSettings);
    void addWatermarkedFiles(const SessionSource& session, const QList<WatermarkSource>& sources,
                             const PDFPageNumbering::Settings& numberSettings);
    // The one loader the others share: its results are appended while the session's generation is
    // the one it started in.
    void loadInputs(const SessionSource& session, bool choosingFile, Loader loader);
    // Runs `operation` on a user-initiated worker as a loading operation.
    static Loader loadGeneratedInputs(std::function<Results()> operation);
    void exportMerged(const SessionSource& session, const PDFPageNumbering::Settings& numberSettings);
    // Cancels the running import and export; they end through their own paths.
    void cancelOperations();
    // The file list's reorder: moves the row `dragged` to the place of the row `target` (upper-case
    // UUID texts); true when the list changed.
    bool moveInput(const QString& dragged, const QString& target);
    // Empties the list and drops the alert's message.
    void clearList();

signals:
    void enlargedThumbnailsChanged();
    void listChanged();
    // changed() also follows any change of the current list.

private:
    template <typename T>
    void assign(T& field, T value, void (PDFMergePageState::*signal)());
    void installList(std::unique_ptr<PDFMergeList> list);

    Environment environment_;
    bool environmentSet_ = false;
    bool enlargedThumbnails_ = false;
    std::unique_ptr<PDFMergeList> list_;
};
