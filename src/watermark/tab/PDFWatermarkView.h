#pragma once

#include "pdfservices/PDFInput.h"
#include "pdfservices/PDFPageNumbering.h"
#include "pdfservices/PickedFile.h"
#include "ui/WorkbenchActions.h"
#include "ui/WorkbenchBinding.h"
#include "ui/WorkbenchPageContext.h"
#include "watermark/engine/PDFWatermark.h"
#include "watermark/engine/WatermarkAssignments.h"
#include "watermark/engine/WatermarkPreset.h"
#include "watermark/tab/PDFWatermarkPageState.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClearFileListButton;
class PDFFileSidebar;
class PDFNumberSettingsButton;
class PDFPreviewHeader;
class PDFPreviewMessage;
class PDFThumbnailGrid;
class PDFThumbnailRenderer;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;
class WatermarkSettingsView;
class WorkbenchDefaults;
class WorkbenchHeader;
class WorkbenchHeaderButton;
class WorkbenchSegmentedPicker;

// The page of the "添加水印" tab: the header with "添加 PDF", "导出 PDF", "清空列表" and the work
// status, the file list, the page preview with the watermarks and numbers drawn over the pages, and
// the preset list or preset editor; the window commands it offers, its drop route, the preset delete
// confirmation and the error alert. It draws the store and forwards its controls to the store's
// rules and operations, handing them the shell's values (PDFWatermarkPageState::Sources).
//
// The shell builds it whenever the tab comes on screen in the open window and deletes it when the
// tab goes: construction is its appearing (the first file is selected when none is), destruction
// its leaving (dialogs closed; running work keeps going in the store's tasks). The file list, the
// ticks, the stored preset bytes and the page-number settings are the shell's, reached through
// bindings; the shell calls sourcesChanged() when one of them changed elsewhere. Everything else is
// in the store. The page redraws once per event-loop turn after any change. Main thread only.
class PDFWatermarkView : public QWidget {
    Q_OBJECT
public:
    // `defaults` holds the three panes' widths (the standard service when null).
    PDFWatermarkView(PDFWatermarkPageState& store, PDFThumbnailRenderer& renderer,
                     WorkbenchBinding<PDFPageNumbering::Settings> numberSettings,
                     WorkbenchBinding<QList<PDFInput>> inputs, WorkbenchBinding<QByteArray> presetData,
                     WorkbenchBinding<WatermarkAssignments> assignments, WorkbenchPageContext context,
                     WorkbenchDefaults* defaults = nullptr, QWidget* parent = nullptr);
    ~PDFWatermarkView() override;

    PDFWatermarkPageState& store() const { return *store_; }

    // The shell's files, ticks, preset bytes or page-number settings changed.
    void sourcesChanged();
    // Redraws now (the coalesced redraw runs this in the next turn).
    void refresh();

    // The shell's values as the store's operations take them; writes through them redraw the page.
    const PDFWatermarkPageState::Sources& sources() const { return sources_; }

    // --- Rules (the store's, on the shell's values) ---
    std::optional<PDFInput> selected() const;
    bool busy() const;
    std::optional<WatermarkPreset> editingPreset() const;
    bool canExport() const;
    std::vector<PDFWatermark::Settings> previewWatermarks() const;
    bool acceptsFileDrops() const;
    const QList<WatermarkPreset>& cachedPresets() const;
    // The commands as published now.
    WorkbenchActions actions();
    WorkbenchFileDropOptions dropOptions();
    // The header's status text; none while nothing but a panel runs.
    std::optional<QString> statusTitle() const;
    // The page-number settings the preview draws with: the popover's while it is open.
    PDFPageNumbering::Settings previewNumberSettings() const;

    // --- File list (forwarded to the store) ---
    void remove(const QUuid& id);
    void clearList();
    // The card's numbering picker.
    void setNumbering(const QUuid& id, PDFPageNumbering::Mode mode);
    // Cancels the running import and export; they end through their own paths.
    void cancelOperations();

    // --- Preview and presets (the operations forwarded to the store) ---
    QString previewDetails(const std::vector<PDFWatermark::Settings>& shown) const;
    bool isTicked(const QUuid& preset) const;
    void setTicked(const QUuid& preset, bool ticked);
    void openEditor(const WatermarkPreset& preset);
    void closeEditor();
    void savePreset(const WatermarkPreset& preset);
    void removePreset(const QUuid& id);
    const std::optional<WatermarkPreset>& deletingPreset() const { return deletingPreset_; }
    void setDeletingPreset(std::optional<WatermarkPreset> preset);

    // --- Import and export (forwarded to the store) ---
    void addFiles();
    bool receiveFiles(const QList<FileDrop::Result>& entries);
    void exportSelected();

    // --- Inspection (tests, screenshots) ---
    WorkbenchHeader* header() const { return header_; }
    WorkbenchHeaderButton* addButton() const { return addButton_; }
    WorkbenchHeaderButton* exportButton() const { return exportButton_; }
    ClearFileListButton* clearButton() const { return clearButton_; }
    PDFFileSidebar* sidebar() const { return sidebar_; }
    PDFNumberSettingsButton* numberButton() const { return numberButton_; }
    PDFPreviewHeader* previewHeader() const { return previewHeader_; }
    WorkbenchSegmentedPicker* sizePicker() const { return sizePicker_; }
    PDFThumbnailGrid* grid() const { return grid_; }
    PDFPreviewMessage* previewMessage() const { return previewMessage_; }
    QLabel* savedLabel() const { return savedLabel_; }
    QWidget* presetList() const { return presetList_; }
    WorkbenchHeaderButton* addPresetButton() const { return addPresetButton_; }
    QLabel* presetHint() const { return presetHint_; }
    QLabel* emptyPresets() const { return emptyPresets_; }
    QWidget* presetRow(const QUuid& id) const;
    WatermarkSettingsView* settingsView() const { return settingsView_; }
    QWidget* rowCard(const QUuid& id) const;
    QMessageBox* errorAlert() const { return errorAlert_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }

private:
    void scheduleRefresh();
    void buildHeader();
    QWidget* buildFileList();
    QWidget* buildPreviewPane();
    QWidget* buildPresetPane();
    QWidget* buildRow(const QString& id, QWidget* existing);
    QWidget* buildPresetRow(const WatermarkPreset& preset);
    void reactions();
    void followFileCount();
    void refreshHeader();
    void refreshList();
    void refreshPreview();
    void refreshPresets();
    void refreshDialogs();
    std::optional<PDFInput> input(const QString& rowID) const;

    QPointer<PDFWatermarkPageState> store_;
    PDFThumbnailRenderer& renderer_;
    PDFWatermarkPageState::Sources sources_;
    WorkbenchPageContext context_;
    WorkbenchDefaults* defaults_ = nullptr;

    std::optional<WatermarkPreset> deletingPreset_;
    std::optional<PDFPageNumbering::Settings> lastNumberSettings_;
    bool hadFiles_ = false;
    QTimer refreshTimer_;
    bool refreshing_ = false;
    QHash<QString, QString> rowLooks_;
    QString presetLook_;
    std::optional<QUuid> editorIdentity_;

    WorkbenchHeader* header_ = nullptr;
    WorkbenchHeaderButton* addButton_ = nullptr;
    WorkbenchHeaderButton* exportButton_ = nullptr;
    ClearFileListButton* clearButton_ = nullptr;
    PDFFileSidebar* sidebar_ = nullptr;
    PDFNumberSettingsButton* numberButton_ = nullptr;
    QWidget* centerHost_ = nullptr;
    QWidget* previewPane_ = nullptr;
    PDFPreviewHeader* previewHeader_ = nullptr;
    WorkbenchSegmentedPicker* sizePicker_ = nullptr;
    QStackedLayout* previewContent_ = nullptr;
    PDFThumbnailGrid* grid_ = nullptr;
    PDFPreviewMessage* previewMessage_ = nullptr;
    QLabel* savedLabel_ = nullptr;
    QWidget* savedRow_ = nullptr;
    std::optional<QUuid> gridFile_;
    // What the grid was last handed.
    struct GridLook {
        QUuid file;
        int pageCount = 0;
        bool enlarged = false;
        std::vector<PDFWatermark::Settings> marks;
        PDFPageNumbering::Style style;
        bool operator==(const GridLook&) const = default;
    };
    std::optional<GridLook> gridLook_;
    QStackedLayout* presetStack_ = nullptr;
    QWidget* presetList_ = nullptr;
    WorkbenchHeaderButton* addPresetButton_ = nullptr;
    QLabel* presetHint_ = nullptr;
    QLabel* emptyPresets_ = nullptr;
    QScrollArea* presetScroll_ = nullptr;
    QVBoxLayout* presetRows_ = nullptr;
    QHash<QUuid, QWidget*> presetRowWidgets_;
    QWidget* editorHost_ = nullptr;
    WatermarkSettingsView* settingsView_ = nullptr;

    QPointer<QMessageBox> errorAlert_;
    QPointer<QMessageBox> deleteConfirmation_;
};
