#pragma once

#include "ui/AppearanceMode.h"
#include "watermark/engine/WatermarkAssignments.h"
#include "ui/WorkbenchActions.h"
#include "pdfservices/WorkbenchTab.h"
#include "labels/engine/LabelCSVSession.h"
#include "pdfservices/PDFInput.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

class PDFMergePageState;
class PDFSplitStore;
class PDFThumbnailRenderer;
class PDFWatermarkPageState;
class QSettings;
class VeltraneStore;

// The one application state: which tab is shown, whether the main window is open, the appearance,
// the data the tabs share, the commands the visible page publishes and the four tab stores, which
// exist from the first time their tab is shown until the process ends.
//
// Observed properties emit their *Changed signal; tab, showingAppearanceMenu, isWindowOpen,
// appearanceMode and both generations only on a real change, labelSession, watermarkFiles and
// watermarkAssignments on every write. The published actions and the stores are not observed.
// Main thread only.
class WorkbenchState : public QObject {
    Q_OBJECT
public:
    // Reads the appearance from `settings` (the application's settings when none).
    explicit WorkbenchState(QSettings* settings = nullptr, QObject* parent = nullptr);
    ~WorkbenchState() override;

    WorkbenchTab tab() const { return tab_; }
    // Makes `tab` current. On a real change the published actions are withdrawn and the drop
    // generation renewed before the tab changes; in every case the appearance popover closes.
    void select(WorkbenchTab tab);

    bool showingAppearanceMenu() const { return showingAppearanceMenu_; }
    void setShowingAppearanceMenu(bool showing);

    bool isWindowOpen() const { return isWindowOpen_; }
    void setWindowOpen(bool open);

    AppearanceMode appearanceMode() const { return appearanceMode_; }
    // Stores the mode in the state only (the delegate persists and applies it).
    void setAppearanceMode(AppearanceMode mode);

    PDFThumbnailRenderer& thumbnailRenderer() { return *thumbnailRenderer_; }

    const LabelCSVSession& labelSession() const { return labelSession_; }
    // Always notifies; then hands the new session to the merge store when it exists.
    void setLabelSession(LabelCSVSession session);

    const QUuid& sessionGeneration() const { return sessionGeneration_; }
    const QUuid& dropGeneration() const { return dropGeneration_; }

    // The commands of the visible page; nothing when no page has published since the last tab
    // change or window close.
    const std::optional<WorkbenchActions>& actions() const { return actions_; }
    // A page's publication: stored only while the window is open and `page` is the current tab,
    // replacing the earlier value. Emits actionsPublished() when stored (menus refresh their
    // enabling; no view re-renders).
    void publishActions(WorkbenchTab page, WorkbenchActions actions);

    // The tab stores; null until created.
    VeltraneStore* labels() const { return labels_.get(); }
    PDFMergePageState* merge() const { return merge_.get(); }
    PDFSplitStore* split() const { return split_.get(); }
    PDFWatermarkPageState* watermark() const { return watermark_.get(); }
    // Creates the store of `tab` when it does not exist yet (the root view, on first show).
    void ensureStore(WorkbenchTab tab);

    const QList<PDFInput>& watermarkFiles() const { return watermarkFiles_; }
    void setWatermarkFiles(QList<PDFInput> files);
    const WatermarkAssignments& watermarkAssignments() const { return watermarkAssignments_; }
    void setWatermarkAssignments(WatermarkAssignments assignments);

    // Winds the window's session down (the delegate calls it when the window closes): window flag
    // off, actions withdrawn, the renderer's previews released, popover closed, every existing
    // store reset (labels, merge, split, watermark), watermark files and ticks emptied, a new CSV
    // session, then new session and drop generations. Tab, appearance and renderer stay.
    void close();

    // Under memory pressure: empties the label store's artwork cache at once, then, in a task of
    // its own, the split loader's documents and the renderer's images and documents of every tab.
    void trimPreviewCaches();

    // Forgets the last saved export names of the merge and watermark tabs (page-number settings
    // changed).
    void invalidateSavedNames();

signals:
    void tabChanged();
    void showingAppearanceMenuChanged();
    void windowOpenChanged();
    void appearanceModeChanged();
    void labelSessionChanged();
    void sessionGenerationChanged();
    void dropGenerationChanged();
    void watermarkFilesChanged();
    void watermarkAssignmentsChanged();
    void actionsPublished();

private:
    void setSessionGeneration(QUuid generation);
    void setDropGeneration(QUuid generation);

    WorkbenchTab tab_ = WorkbenchTab::labels;
    bool showingAppearanceMenu_ = false;
    bool isWindowOpen_ = false;
    AppearanceMode appearanceMode_ = AppearanceMode::automatic;
    std::unique_ptr<PDFThumbnailRenderer> thumbnailRenderer_;
    LabelCSVSession labelSession_;
    QUuid sessionGeneration_ = QUuid::createUuid();
    QUuid dropGeneration_ = QUuid::createUuid();
    std::optional<WorkbenchActions> actions_;
    std::unique_ptr<VeltraneStore> labels_;
    std::unique_ptr<PDFMergePageState> merge_;
    std::unique_ptr<PDFSplitStore> split_;
    std::unique_ptr<PDFWatermarkPageState> watermark_;
    QList<PDFInput> watermarkFiles_;
    WatermarkAssignments watermarkAssignments_;
};
