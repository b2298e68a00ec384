#pragma once

#include "labels/engine/LabelArtwork.h"
#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/TemplateRecord.h"
#include "labels/tab/LabelTabActions.h"
#include "platform/async/MainThreadTask.h"
#include "labels/tab/VeltraneStore.h"
#include "pdfservices/PDFPageNumbering.h"
#include "ui/WorkbenchActions.h"
#include "ui/WorkbenchBinding.h"
#include "ui/WorkbenchPageContext.h"

#include <QDialog>
#include <QHash>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <optional>

class ClearFileListButton;
class LabelPagePreview;
class PDFFileSidebar;
class PDFPreviewHeader;
class PDFPreviewMessage;
class PDFPreviewPager;
class QStackedLayout;
class LabelStatusLine;
class WorkbenchHeader;
class WorkbenchHeaderButton;
class WorkbenchSegmentedPicker;

// The page of the "码标生成" tab: the header with its three actions and the work status, the
// template list beside the label preview, the window commands it offers, its drop route, and the
// store's alert, confirmations and rename sheet.
//
// The shell builds it each time the tab comes on screen in the open window and deletes it when
// the tab goes (another tab, the window closed): construction is its appearing (the list is read
// once per process, the artwork and date tasks start) and destruction its leaving (dialogs
// dismissed, tasks cancelled). The view keeps no data: everything is read from the store and the
// window's CSV session, and redrawn once per event-loop turn after any change. Main thread only.
class VeltraneView : public QWidget {
    Q_OBJECT
public:
    // `labelSession` is the window's CSV links (written back after a link changes); the shell
    // calls sessionChanged() when it changes from elsewhere. `numberSettings` are the window's
    // page-number defaults. `context` says where commands, the drop route and announcements go.
    VeltraneView(VeltraneStore& store, WorkbenchBinding<LabelCSVSession> labelSession,
                 PDFPageNumbering::Settings numberSettings, WorkbenchPageContext context, QWidget* parent = nullptr);
    ~VeltraneView() override;

    VeltraneStore& store() const { return *store_; }

    // The window's session changed (a link added or removed elsewhere, the window's reset).
    void sessionChanged();
    // Redraws now (the coalesced redraw runs this in the next turn).
    void refresh();

    // --- Derived values ---
    bool acceptsFileDrops() const;
    bool isBusy() const;
    std::optional<LabelCSVSession::Association> selectedCSV() const;
    std::optional<VeltraneStore::WorkbookKey> workbookKey() const;
    bool canExport() const;
    bool canDelete() const;
    bool canGoBack() const;
    bool canGoForward() const;
    // The commands as published now.
    WorkbenchActions actions();
    // The drop surface's texts and callbacks.
    WorkbenchFileDropOptions dropOptions();

    // --- Preview pane ---
    QString previewDetails() const;
    std::optional<QString> previewStatus() const;
    // The status line's text; absent without artwork.
    std::optional<QString> previewStatusLine() const;
    std::optional<LabelArtwork::PreviewComposition> previewComposition(const LabelArtwork& artwork) const;
    int page() const;
    void setPage(int index);
    void turnPage(int step);
    // The code shown at `index`, when `index` lies inside the codes.
    static std::optional<QString> code(const std::optional<LabelCSVSession::Association>& association, int index);

    // --- Template list ---
    QString rowInformation(const TemplateRecord& record) const;
    bool rowWarning(const TemplateRecord& record) const;
    bool moveRow(const QString& dragged, const QString& target);
    void requestRename(const TemplateRecord& record);
    void requestRemoval(const TemplateRecord& record);

    // --- Operations ---
    bool receiveFiles(const QList<FileDrop::Result>& entries);
    void exportLabels();
    void requestDeletion();
    void importTemplate();

    // --- Inspection (tests, the tour) ---
    WorkbenchHeader* header() const { return header_; }
    WorkbenchHeaderButton* importButton() const { return importButton_; }
    WorkbenchHeaderButton* exportButton() const { return exportButton_; }
    ClearFileListButton* clearButton() const { return clearButton_; }
    PDFFileSidebar* sidebar() const { return sidebar_; }
    QWidget* twoPane() const { return twoPane_; }
    PDFPreviewHeader* previewHeader() const { return previewHeader_; }
    WorkbenchSegmentedPicker* modePicker() const { return modePicker_; }
    LabelStatusLine* statusLabel() const { return statusLine_; }
    PDFPreviewPager* pager() const { return pager_; }
    LabelPagePreview* pagePreview() const { return pagePreview_; }
    PDFPreviewMessage* contentMessage() const { return message_; }
    QWidget* contentProgress() const { return progress_; }
    QWidget* rowCard(const QUuid& id) const;
    QMessageBox* errorAlert() const { return errorAlert_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    QMessageBox* clearConfirmation() const { return clearConfirmation_; }
    QDialog* renameSheet() const { return renameSheet_; }
    QLineEdit* renameField() const { return renameField_; }
    QPushButton* renameSaveButton() const { return renameSave_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshColors();

    struct RowLook {
        QString name;
        QString information;
        bool warning = false;
        bool busy = false;
        bool pickerBusy = false;
        std::optional<VeltraneStore::CSVAvailability> availability;
        PDFPageNumbering::Mode mode = PDFPageNumbering::Mode::off;
        bool linked = false;
        bool operator==(const RowLook&) const = default;
    };

    void scheduleRefresh();
    void buildHeader();
    QWidget* buildTemplateList();
    QWidget* buildPreviewPane();
    QWidget* buildRow(const QString& id, QWidget* existing);
    RowLook rowLook(const TemplateRecord& record) const;
    std::optional<TemplateRecord> record(const QString& rowID) const;

    void workbookStep();
    void runKeyedTasks();
    void refreshHeader();
    void refreshList();
    void refreshPreview();
    void refreshDialogs();
    void showRenameSheet(const TemplateRecord& record);
    LabelTabActions tabActions() const;
    const LabelCSVSession& currentSession() const;

    QPointer<VeltraneStore> store_;
    WorkbenchBinding<LabelCSVSession> session_;
    PDFPageNumbering::Settings numberSettings_;
    WorkbenchPageContext context_;

    QTimer refreshTimer_;
    bool refreshing_ = false;
    std::optional<LabelCSVSession> refreshSession_;
    mutable LabelCSVSession lastSession_;
    std::optional<VeltraneStore::WorkbookKey> lastWorkbook_;
    std::optional<QUuid> artworkKey_;
    bool artworkKeyed_ = false;
    std::optional<TemplateRecord> modificationKey_;
    bool modificationKeyed_ = false;
    MainThreadTaskHandle artworkTask_;
    MainThreadTaskHandle modificationTask_;
    QHash<QString, RowLook> rowLooks_;

    WorkbenchHeader* header_ = nullptr;
    WorkbenchHeaderButton* importButton_ = nullptr;
    WorkbenchHeaderButton* exportButton_ = nullptr;
    ClearFileListButton* clearButton_ = nullptr;
    PDFFileSidebar* sidebar_ = nullptr;
    QWidget* twoPane_ = nullptr;
    QWidget* countLabel_ = nullptr;
    QWidget* emptyArea_ = nullptr;
    PDFPreviewMessage* emptyMessage_ = nullptr;
    PDFPreviewHeader* previewHeader_ = nullptr;
    WorkbenchSegmentedPicker* modePicker_ = nullptr;
    LabelStatusLine* statusLine_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QStackedLayout* content_ = nullptr;
    PDFPreviewMessage* message_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* pageHolder_ = nullptr;
    LabelPagePreview* pagePreview_ = nullptr;
    std::optional<QUuid> pagePreviewRecord_;
    PDFPreviewPager* pager_ = nullptr;

    QPointer<QMessageBox> errorAlert_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<QMessageBox> clearConfirmation_;
    QPointer<QDialog> renameSheet_;
    QPointer<QLineEdit> renameField_;
    QPointer<QPushButton> renameSave_;
};
