#pragma once

#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/TemplateRecord.h"
#include "platform/async/MainThreadTask.h"
#include "merge/engine/PDFMerge.h"
#include "merge/tab/PDFMergePageState.h"
#include "merge/tab/PDFMergeSourcePickers.h"
#include "merge/tab/PDFMergeThumbnails.h"
#include "merge/tab/WatermarkSource.h"
#include "pdfservices/PDFInput.h"
#include "pdfservices/PDFPageNumbering.h"
#include "ui/WorkbenchActions.h"
#include "ui/WorkbenchBinding.h"
#include "ui/WorkbenchPageContext.h"
#include "watermark/engine/WatermarkAssignments.h"
#include "watermark/engine/WatermarkPreset.h"

#include <QCoroTask>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class ClearFileListButton;
class PDFFileSidebar;
class PDFNumberSettingsButton;
class PDFPreviewHeader;
class PDFPreviewMessage;
class PDFThumbnailRenderer;
class QLabel;
class QStackedWidget;
class QToolButton;
class WorkbenchCheckbox;
class WorkbenchHeader;
class WorkbenchHeaderButton;
class WorkbenchSegmentedPicker;

// The page of the "PDF合并" tab: the header with the merge order, the add, source, export and clear
// actions and the work status; the ordered source list beside the merged-order preview; the window
// commands and drop route; the two source pickers as sheets and the store's alert.
//
// It keeps no data of its own beyond the pickers' flags and the page-number dialog's live values:
// sources, selection, preview position and running work live in the store, which outlives the page.
// The page draws the store and forwards its controls to the store's rules and operations, handing
// them the window's CSV session and page-number settings. Imports and exports run as the store's
// tasks and touch only the store, so they go on when the page is rebuilt; they leave the store alone
// once the window's CSV generation has changed (the window was closed). Redrawn once per event-loop
// turn after any change. Main thread only.
class PDFMergeView : public QWidget {
    Q_OBJECT
public:
    static constexpr int previewPickerWidth = 104;

    PDFMergeView(PDFMergePageState& store, WorkbenchBinding<PDFPageNumbering::Settings> numberSettings,
                 PDFMergePageState::WatermarkTab watermark, WorkbenchBinding<LabelCSVSession> labelSession,
                 PDFThumbnailRenderer& renderer, WorkbenchPageContext context, QWidget* parent = nullptr);
    ~PDFMergeView() override;

    PDFMergePageState& store() const { return *store_; }

    // The window's CSV links changed elsewhere.
    void sessionChanged();
    // Redraws now (the coalesced redraw runs this in the next turn).
    void refresh();

    // --- Derived values ---
    bool acceptsFileDrops() const;
    bool busy() const;
    bool canExport() const;
    // "5 页", then "  ·  " and the output size line when there is one.
    QString previewDetails() const;
    // The page-number dialog's live values while it is open, else the window's settings.
    PDFPageNumbering::Settings previewSettings() const;
    const std::optional<PDFPageNumbering::Settings>& draftNumberSettings() const { return draftNumberSettings_; }
    void setDraftNumberSettings(std::optional<PDFPageNumbering::Settings> settings);
    // The header status text; nothing while neither importing nor exporting.
    std::optional<QString> headerStatus() const;
    WorkbenchActions actions();
    WorkbenchFileDropOptions dropOptions();
    // The watermark-tab files with a ticked preset or page numbering, in that tab's order.
    QList<WatermarkSource> availableWatermarkSources() const;

    // --- Operations (forwarded to the store with the window's values) ---
    void addFiles();
    bool receiveFiles(const QList<FileDrop::Result>& results);
    void addLabels(const QList<TemplateRecord>& records);
    void addWatermarkedFiles(const QList<WatermarkSource>& sources);
    void exportMerged();
    void cancelOperations();
    bool moveFile(const QString& source, const QString& target);
    // Opens the label or watermark picker as a sheet (nothing while busy or while one is open).
    void showLabelPicker();
    void showWatermarkPicker();

    // --- Inspection (tests, screenshots) ---
    WorkbenchHeader* header() const { return header_; }
    WorkbenchSegmentedPicker* modePicker() const { return modePicker_; }
    WorkbenchHeaderButton* addButton() const { return addButton_; }
    QToolButton* sourceMenuButton() const { return sourceMenu_; }
    WorkbenchHeaderButton* exportButton() const { return exportButton_; }
    ClearFileListButton* clearButton() const { return clearButton_; }
    PDFFileSidebar* sidebar() const { return sidebar_; }
    WorkbenchCheckbox* uniformToggle() const { return uniform_; }
    PDFNumberSettingsButton* numberSettingsButton() const { return numberButton_; }
    QWidget* twoPane() const { return twoPane_; }
    QWidget* previewPane() const { return previewPane_; }
    PDFPreviewHeader* previewHeader() const { return previewHeader_; }
    WorkbenchSegmentedPicker* sizePicker() const { return sizePicker_; }
    PDFPreviewMessage* emptyPreview() const { return emptyPreview_; }
    PDFMergeThumbnails* thumbnails() const { return thumbnails_; }
    QWidget* unequalWarning() const { return unequal_; }
    QLabel* savedLine() const { return savedText_; }
    QWidget* savedRow() const { return saved_; }
    QMessageBox* errorAlert() const { return errorAlert_; }
    MergeLabelPicker* labelPicker() const { return labelPicker_; }
    MergeWatermarkPicker* watermarkPicker() const { return watermarkPicker_; }
    QWidget* rowCard(const QUuid& id) const;
    // Times the merge tab's thumbnails were trimmed after the list became empty.

private:
    struct ThumbnailKey {
        QList<QUuid> ids;
        QList<int> counts;
        QList<PDFPageNumbering::Mode> numbering;
        bool uniform = true;
        PDFMerge::Mode mode = PDFMerge::Mode::interleave;
        PDFPageNumbering::Settings settings;
        bool enlarged = false;
        bool operator==(const ThumbnailKey&) const = default;
    };

    void scheduleRefresh();
    void watchList();
    void buildHeader();
    QWidget* buildList();
    QWidget* buildPreview();
    QWidget* buildRow(const QString& id, QWidget* existing);
    std::optional<PDFInput> input(const QString& rowID) const;
    void refreshHeader();
    void refreshList();
    void refreshPreview();
    void refreshAlert();
    void followListCount();
    void reactToChanges();
    QCoro::Task<> presentPicker(QDialog* picker);

    QPointer<PDFMergePageState> store_;
    WorkbenchBinding<PDFPageNumbering::Settings> numberSettings_;
    PDFMergePageState::WatermarkTab watermark_;
    WorkbenchBinding<LabelCSVSession> labelSession_;
    PDFThumbnailRenderer& renderer_;
    WorkbenchPageContext context_;

    std::optional<PDFPageNumbering::Settings> draftNumberSettings_;

    QTimer refreshTimer_;
    bool refreshing_ = false;
    QPointer<PDFMergeList> watchedList_;
    std::optional<bool> lastEmpty_;
    std::optional<PDFPageNumbering::Settings> lastSettings_;
    std::optional<ThumbnailKey> thumbnailKey_;
    std::optional<int> lastTarget_;
    std::stop_source pageStop_;
    std::optional<QCoro::Task<>> pickerTask_;

    WorkbenchHeader* header_ = nullptr;
    WorkbenchSegmentedPicker* modePicker_ = nullptr;
    WorkbenchHeaderButton* addButton_ = nullptr;
    QToolButton* sourceMenu_ = nullptr;
    WorkbenchHeaderButton* exportButton_ = nullptr;
    ClearFileListButton* clearButton_ = nullptr;
    PDFFileSidebar* sidebar_ = nullptr;
    WorkbenchCheckbox* uniform_ = nullptr;
    PDFNumberSettingsButton* numberButton_ = nullptr;
    QWidget* twoPane_ = nullptr;
    QWidget* previewPane_ = nullptr;
    QWidget* previewContent_ = nullptr;
    PDFPreviewHeader* previewHeader_ = nullptr;
    WorkbenchSegmentedPicker* sizePicker_ = nullptr;
    QStackedWidget* previewStack_ = nullptr;
    PDFPreviewMessage* emptyPreview_ = nullptr;
    QWidget* thumbnailHolder_ = nullptr;
    PDFMergeThumbnails* thumbnails_ = nullptr;
    QWidget* unequal_ = nullptr;
    QWidget* saved_ = nullptr;
    QLabel* savedText_ = nullptr;
    QPointer<QMessageBox> errorAlert_;
    QPointer<MergeLabelPicker> labelPicker_;
    QPointer<MergeWatermarkPicker> watermarkPicker_;
};
