#pragma once

#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PDFInput.h"
#include "pdfservices/PDFPageNumbering.h"
#include "pdfservices/PickedFile.h"
#include "platform/async/MainThreadTask.h"
#include "ui/WorkbenchBinding.h"
#include "ui/WorkbenchFileActivity.h"
#include "watermark/engine/PDFWatermark.h"
#include "watermark/engine/PDFWatermarkSettings.h"
#include "watermark/engine/WatermarkAssignments.h"
#include "watermark/engine/WatermarkPreset.h"
#include "watermark/tab/WatermarkPresetEditor.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class PDFPreviewDocuments;

// The store of the "添加水印" tab: the flags of the running import or export, their tokens and task
// handles, the selected file and its previewed page, the thumbnail size, the note of the last
// export, the error to show, the preset being edited and the two live values the preview shows while
// a preset or the page-number settings are being edited. The file list and the ticks belong to the
// shell (WorkbenchState), the preset list to the user defaults: the rules and operations below
// reach them through the Sources their caller hands in. The rules (selected, canExport,
// previewWatermarks, …) and the operations on files, ticks and presets, the import and the export
// live here; the page draws them and forwards its controls to them.
//
// One store per process, made by the shell when the tab is first shown. Every field has a getter, a
// setter and a <field>Changed() signal followed by changed(); a write of a value equal to the stored
// one notifies nobody, except exportProgress and editor, which notify on every write. Signals are
// synchronous: a slot that writes back re-enters the store. Main thread only.
class PDFWatermarkPageState : public WorkbenchFileActivity {
    Q_OBJECT
public:
    // What the store asks of its surroundings; standard() is the real one, tests replace members.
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
        // Speaks a completion message to assistive technology; nothing when empty.
        std::function<void(const QString&)> announce;

        static Environment standard();
    };

    // The shell's values the tab works on, as two-way bindings: the window's page-number settings,
    // the tab's files in display order, the stored preset bytes and the ticks.
    struct Sources {
        WorkbenchBinding<PDFPageNumbering::Settings> numberSettings;
        WorkbenchBinding<QList<PDFInput>> inputs;
        WorkbenchBinding<QByteArray> presetData;
        WorkbenchBinding<WatermarkAssignments> assignments;
    };

    // One entry of a file loader: a picked file or the error standing in its place.
    using Loader = std::function<QCoro::Task<QList<FileDrop::Result>>(std::stop_token)>;

    explicit PDFWatermarkPageState(QObject* parent = nullptr);
    ~PDFWatermarkPageState() override;

    // The standard environment until set; members left empty take the standard ones. Work already
    // running keeps the environment it started with.
    const Environment& environment();
    void setEnvironment(Environment environment);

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

    // --- Rules ---
    // The selected file when it is still in the list.
    std::optional<PDFInput> selected(const Sources& sources) const;
    std::optional<WatermarkPreset> editingPreset() const;
    // The decoded preset list of the stored bytes (decoded again only when they changed).
    const QList<WatermarkPreset>& presets(const Sources& sources);
    // The selected file can be exported: not busy, no preset open, numbering or a ticked preset.
    bool canExport(const Sources& sources);
    // What the preview draws on the selected file: its ticked presets in list order, the edited one
    // replaced by (or, when not ticked, followed by) its live draft.
    std::vector<PDFWatermark::Settings> previewWatermarks(const Sources& sources);
    bool isTicked(const Sources& sources, const QUuid& preset) const;
    // "报告.草稿.pdf" → "报告.草稿-水印.pdf" with ticked presets, else "报告.草稿-页码.pdf".
    static QString suggestedName(const QString& name, bool watermarked);

    // --- File list ---
    void remove(const Sources& sources, const QUuid& id);
    void clearList(const Sources& sources);
    // The file list's reorder: moves the row `dragged` to the place of the row `target` (upper-case
    // UUID texts); true when the list changed.
    bool moveInput(const Sources& sources, const QString& dragged, const QString& target);
    // The card's numbering picker.
    void setNumbering(const Sources& sources, const QUuid& id, PDFPageNumbering::Mode mode);
    // Cancels the running import and export; they end through their own paths.
    void cancelOperations();

    // --- Presets ---
    void setTicked(const Sources& sources, const QUuid& preset, bool ticked);
    void openEditor(const Sources& sources, const WatermarkPreset& preset);
    void closeEditor();
    void savePreset(const Sources& sources, const WatermarkPreset& preset);
    void removePreset(const Sources& sources, const QUuid& id);

    // --- Import and export ---
    // Nothing while busy. The task keeps the file binding and the environment, never the caller.
    void loadFiles(const Sources& sources, bool choosingFile, Loader loader);
    void addFiles(const Sources& sources);
    // False, doing nothing, when drops are not taken now, while busy or for no entries.
    bool receiveFiles(const Sources& sources, const QList<FileDrop::Result>& entries, bool acceptsFileDrops);
    void exportSelected(const Sources& sources);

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
    std::vector<PDFWatermark::Settings> tickedSettings(const Sources& sources, const QUuid& file);
    // Stores `list` as the preset bytes; when it cannot be encoded, shows `failure` in the alert,
    // changes nothing and returns false.
    bool writePresets(const Sources& sources, const QList<WatermarkPreset>& list, const QString& failure);

    Environment environment_;
    bool environmentSet_ = false;
    std::optional<QByteArray> readData_;
    QList<WatermarkPreset> cachedPresets_;

    std::optional<QUuid> selection_;
    int pageIndex_ = 0;
    bool enlarged_ = false;
    std::optional<QString> savedName_;
    QUuid generation_ = QUuid::createUuid();
    std::shared_ptr<WatermarkPresetEditor> editor_;
    std::optional<PDFWatermark::Settings> draftWatermark_;
    std::optional<PDFPageNumbering::Settings> draftNumberSettings_;
};
