#pragma once

#include "pdfservices/PDFImportSource.h"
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
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class ClearFileListButton;
class PDFFileSidebar;
class PDFNumberSettingsButton;
class PDFPreviewDocuments;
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
// confirmation and the error alert. It owns the tab's rules (selected, busy, editingPreset,
// canExport, previewWatermarks) and its operations on files and presets.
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
    // What the page asks of its surroundings; standard() is the real one, tests replace members.
    struct Environment {
        // The open panel "添加 PDF" (PDF files only, several); nothing when cancelled or stopped.
        std::function<QCoro::Task<QList<QUrl>>(std::stop_token)> chooseFiles;
        // The save panel for a suggested name; nothing when cancelled or stopped.
        std::function<QCoro::Task<std::optional<QString>>(QString filename, std::optional<QString> directory,
                                                          std::stop_token)> chooseDestination;
        std::shared_ptr<PDFImportSource::PasswordPrompt> passwordPrompt;
        // Where working copies of imports go (the private base folder when absent).
        std::optional<QString> workingFolder;
        // The template library's root, refused as an export destination.
        std::function<QString()> protectedDirectory;
        // The bare page image of a thumbnail (PDFWatermark::previewBase), on a rendering worker.
        std::function<QImage(const PDFInput&, int index, int pixels, PDFPreviewDocuments&)> previewBase;
        // The export's writer (PDFWatermark::exportPDF), on a background worker.
        using Writer = std::function<void(const PDFInput&, const QString& destination, const QString& protectedDirectory,
                                          const std::vector<PDFWatermark::Settings>&, const PDFPageNumbering::Settings&,
                                          const PDFWatermark::ProgressCallback&)>;
        Writer exportPDF;
        // The pane-width defaults of the three panes (the standard service when null).
        WorkbenchDefaults* defaults = nullptr;

        static Environment standard();
    };

    // One entry of a file loader: a picked file or the error standing in its place.
    using Loader = std::function<QCoro::Task<QList<FileDrop::Result>>(std::stop_token)>;

    PDFWatermarkView(PDFWatermarkPageState& store, PDFThumbnailRenderer& renderer,
                     WorkbenchBinding<PDFPageNumbering::Settings> numberSettings,
                     WorkbenchBinding<QList<PDFInput>> inputs, WorkbenchBinding<QByteArray> presetData,
                     WorkbenchBinding<WatermarkAssignments> assignments, WorkbenchPageContext context,
                     Environment environment = Environment::standard(), QWidget* parent = nullptr);
    ~PDFWatermarkView() override;

    PDFWatermarkPageState& store() const { return *store_; }

    // The shell's files, ticks, preset bytes or page-number settings changed.
    void sourcesChanged();
    // Redraws now (the coalesced redraw runs this in the next turn).
    void refresh();

    // --- Rules ---
    std::optional<PDFInput> selected() const;
    bool busy() const;
    std::optional<WatermarkPreset> editingPreset() const;
    bool canExport() const;
    std::vector<PDFWatermark::Settings> previewWatermarks() const;
    bool acceptsFileDrops() const;
    const QList<WatermarkPreset>& cachedPresets() const { return cachedPresets_; }
    // The commands as published now.
    WorkbenchActions actions();
    WorkbenchFileDropOptions dropOptions();
    // The header's status text; none while nothing but a panel runs.
    std::optional<QString> statusTitle() const;
    // The page-number settings the preview draws with: the popover's while it is open.
    PDFPageNumbering::Settings previewNumberSettings() const;

    // --- File list ---
    void remove(const QUuid& id);
    void clearList();
    // The card's numbering picker.
    void setNumbering(const QUuid& id, PDFPageNumbering::Mode mode);
    // Cancels the running import and export; they end through their own paths.
    void cancelOperations();

    // --- Preview and presets ---
    QString previewDetails(const std::vector<PDFWatermark::Settings>& shown) const;
    bool isTicked(const QUuid& preset) const;
    void setTicked(const QUuid& preset, bool ticked);
    void openEditor(const WatermarkPreset& preset);
    void closeEditor();
    void savePreset(const WatermarkPreset& preset);
    void removePreset(const QUuid& id);
    const std::optional<WatermarkPreset>& deletingPreset() const { return deletingPreset_; }
    void setDeletingPreset(std::optional<WatermarkPreset> preset);

    // --- Import and export ---
    void loadFiles(bool choosingFile, Loader loader);
    void addFiles();
    bool receiveFiles(const QList<FileDrop::Result>& entries);
    void exportSelected();
    void finishExport();
    // "报告.草稿.pdf" → "报告.草稿-水印.pdf" with ticked presets, else "报告.草稿-页码.pdf".
    static QString suggestedName(const QString& name, bool watermarked);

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
    void readPresets();
    // Stores `list` as the preset default and as what the page shows; when it cannot be encoded,
    // shows `failure` in the alert, changes nothing and returns false.
    bool writePresets(const QList<WatermarkPreset>& list, const QString& failure);
    void reactions();
    void followFileCount();
    void refreshHeader();
    void refreshList();
    void refreshPreview();
    void refreshPresets();
    void refreshDialogs();
    void writeInputs(const QList<PDFInput>& inputs);
    void writeAssignments(const WatermarkAssignments& assignments);
    std::optional<PDFInput> input(const QString& rowID) const;
    std::vector<PDFWatermark::Settings> tickedSettings(const QUuid& file) const;


    QPointer<PDFWatermarkPageState> store_;
    PDFThumbnailRenderer& renderer_;
    WorkbenchBinding<PDFPageNumbering::Settings> numberSettings_;
    WorkbenchBinding<QList<PDFInput>> inputs_;
    WorkbenchBinding<QByteArray> presetData_;
    WorkbenchBinding<WatermarkAssignments> assignments_;
    WorkbenchPageContext context_;
    Environment environment_;

    QList<WatermarkPreset> cachedPresets_;
    std::optional<QByteArray> readData_;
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
