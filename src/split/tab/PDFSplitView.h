#pragma once

#include "pdfservices/PDFPageNumbering.h"
#include "split/engine/PDFSplitModel.h"
#include "split/preview/PDFSplitPageInspector.h"
#include "split/tab/PDFSplitPresetStorage.h"
#include "split/tab/PDFSplitStore.h"
#include "ui/WorkbenchActions.h"
#include "ui/WorkbenchBinding.h"
#include "ui/WorkbenchPageContext.h"

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class ClearFileListButton;
class PDFFileSidebar;
class PDFNumberSettingsButton;
class PDFSplitCenterPane;

class PDFSplitRulePane;
class PDFThumbnailRenderer;
class WorkbenchDefaults;
class WorkbenchHeader;
class WorkbenchHeaderButton;
class WorkbenchThreePane;

// The page of the "PDF拆分" tab: the header with its actions and the work status, the file list,
// the centre pane and the rule pane; the window commands and drop route; the error alert, the page
// inspector and the preset deletion dialog, all window-modal and opened with open().
//
// The shell builds it when the tab comes on screen in the open window and deletes it when the tab
// goes: construction is its appearing (the presets are read, the candidate search is asked for)
// and destruction its leaving (the inspector and the preset dialog close for good). Everything
// else lives in the store, which outlives the page. Redrawn once per event-loop turn after any
// change. Main thread only.
class PDFSplitView : public QWidget {
    Q_OBJECT
public:
    // `numberSettings` is the window's page-number settings; `defaults` holds the presets and the
    // pane widths and must outlive the page.
    PDFSplitView(PDFSplitStore& store, WorkbenchBinding<PDFPageNumbering::Settings> numberSettings,
                 PDFThumbnailRenderer& renderer, WorkbenchDefaults& defaults, WorkbenchPageContext context,
                 QWidget* parent = nullptr);
    ~PDFSplitView() override;

    PDFSplitStore& store() const { return *store_; }

    // Redraws now (the coalesced redraw runs this in the next turn).
    void refresh();

    bool acceptsFileDrops() const;
    bool isBusy() const;
    WorkbenchActions actions();
    WorkbenchFileDropOptions dropOptions();
    // The status line's text and whether it offers a cancel; nothing when idle.
    std::optional<std::pair<QString, bool>> progressLine() const;

    void chooseFiles();
    void removeSelection();
    void savePresets(const QList<PDFSplit::Preset>& presets);

    // Inspection (tests, the tour).
    WorkbenchHeader* header() const { return header_; }
    WorkbenchHeaderButton* addButton() const { return addButton_; }
    WorkbenchHeaderButton* exportButton() const { return exportButton_; }
    ClearFileListButton* clearButton() const { return clearButton_; }
    PDFFileSidebar* sidebar() const { return sidebar_; }
    PDFNumberSettingsButton* numberButton() const { return numberButton_; }
    PDFSplitCenterPane* center() const { return center_; }
    PDFSplitRulePane* rulePane() const { return rulePane_; }
    QWidget* rowCard(const QUuid& id) const;
    QMessageBox* errorAlert() const { return errorAlert_; }
    QMessageBox* presetDialog() const { return presetDialog_; }
    PDFSplitPageInspector* inspector() const { return inspector_; }
    int cacheReleases() const { return cacheReleases_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void scheduleRefresh();
    void buildHeader();
    QWidget* buildFileList();
    QWidget* buildRow(const QString& id, QWidget* existing);
    void readPresets();
    void react();
    void refreshHeader();
    void refreshList();
    void refreshDialogs();
    void refreshInspector();

    QPointer<PDFSplitStore> store_;
    WorkbenchBinding<PDFPageNumbering::Settings> numberSettings_;
    PDFThumbnailRenderer& renderer_;
    WorkbenchDefaults& defaults_;
    WorkbenchPageContext context_;
    PDFSplitPresetStorage presets_;

    QTimer refreshTimer_;
    bool refreshing_ = false;
    std::optional<bool> lastEmpty_;
    std::optional<std::optional<QString>> lastSaved_;
    std::optional<std::optional<QUuid>> lastPlan_;
    std::optional<std::optional<QUuid>> lastCandidatePlan_;
    int cacheReleases_ = 0;

    WorkbenchHeader* header_ = nullptr;
    WorkbenchHeaderButton* addButton_ = nullptr;
    WorkbenchHeaderButton* exportButton_ = nullptr;
    ClearFileListButton* clearButton_ = nullptr;
    PDFFileSidebar* sidebar_ = nullptr;
    PDFNumberSettingsButton* numberButton_ = nullptr;
    PDFSplitCenterPane* center_ = nullptr;
    PDFSplitRulePane* rulePane_ = nullptr;
    WorkbenchThreePane* panes_ = nullptr;

    QPointer<QMessageBox> errorAlert_;
    QPointer<QMessageBox> presetDialog_;
    QPointer<PDFSplitPageInspector> inspector_;
};
