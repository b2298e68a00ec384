#pragma once

#include "pdfservices/PDFPageNumbering.h"
#include "watermark/engine/PDFWatermarkSettings.h"
#include "watermark/tab/WatermarkPresetEditor.h"
#include "platform/async/MainThreadTask.h"
#include "ui/WorkbenchFileActivity.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The store of the "添加水印" tab: the flags of the running import or export, their tokens and task
// handles, the selected file and its previewed page, the thumbnail size, the note of the last
// export, the error to show, the preset being edited and the two live values the preview shows while
// a preset or the page-number settings are being edited. The file list and the ticks belong to the
// shell (WorkbenchState), the preset list to the user defaults.
//
// One store per process, made by the shell when the tab is first shown. Every field has a getter, a
// setter and a <field>Changed() signal followed by changed(); a write of a value equal to the stored
// one notifies nobody, except exportProgress and editor, which notify on every write. Signals are
// synchronous: a slot that writes back re-enters the store. Main thread only.
class PDFWatermarkPageState : public WorkbenchFileActivity {
    Q_OBJECT
public:

    explicit PDFWatermarkPageState(QObject* parent = nullptr);
    ~PDFWatermarkPageState() override;

    // Another value (a different id, or an id appearing or going) also resets pageIndex to 0 and
    // then savedName to none; the same value again changes nothing.
    const std::optional<QUuid>& selection() const { return selection_; }
    void setSelection(std::optional<QUuid> value);
    // The previewed page of the selected file, from 0.
    int pageIndex() const { return pageIndex_; }
    void setPageIndex(int value);
    bool enlarged() const { return enlarged_; }
    void setEnlarged(bool value);
    // File name of the selected file's last successful export.
    const std::optional<QString>& savedName() const { return savedName_; }
    void setSavedName(std::optional<QString> value);
    // Changes each time the window closes; imports apply their results only while it is unchanged.
    const QUuid& generation() const { return generation_; }
    void setGeneration(QUuid value);
    // The preset being edited; always notifies.
    const std::shared_ptr<WatermarkPresetEditor>& editor() const { return editor_; }
    void setEditor(std::shared_ptr<WatermarkPresetEditor> value);
    // The edited preset as currently entered; none while its input is invalid.
    const std::optional<PDFWatermark::Settings>& draftWatermark() const { return draftWatermark_; }
    void setDraftWatermark(std::optional<PDFWatermark::Settings> value);
    // The page-number popover's settings being entered; none while it is closed.
    const std::optional<PDFPageNumbering::Settings>& draftNumberSettings() const { return draftNumberSettings_; }
    void setDraftNumberSettings(std::optional<PDFPageNumbering::Settings> value);


    // Forgets the last export's name (the window's page-number settings changed).
    void invalidateSavedName();

    // The state of a closed window: error, editor and drafts dropped, the import and export
    // cancelled and forgotten, flags and tokens cleared, a new generation, no selection, first page,
    // small thumbnails, no note. Files, ticks, presets and page-number settings are not touched here.
    // A cancelled task still ends later, but finds another generation or no export token and leaves
    // the store alone.
    void resetForWindowClose();

signals:
    // Each followed by changed().
    void selectionChanged();
    void pageIndexChanged();
    void enlargedChanged();
    void savedNameChanged();
    void generationChanged();
    void editorChanged();
    void draftWatermarkChanged();
    void draftNumberSettingsChanged();

private:
    template <typename T>
    void assign(T& field, T value, void (PDFWatermarkPageState::*signal)());

    std::optional<QUuid> selection_;
    int pageIndex_ = 0;
    bool enlarged_ = false;
    std::optional<QString> savedName_;
    QUuid generation_ = QUuid::createUuid();
    std::shared_ptr<WatermarkPresetEditor> editor_;
    std::optional<PDFWatermark::Settings> draftWatermark_;
    std::optional<PDFPageNumbering::Settings> draftNumberSettings_;
};
