#pragma once

#include "watermark/engine/PDFWatermarkSettings.h"
#include "watermark/engine/WatermarkPreset.h"
#include "watermark/tab/WatermarkPresetEditor.h"

#include <QLocale>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class QSlider;
class PDFTextPlacementFields;
class WorkbenchSegmentedPicker;

// The preset editor shown in the watermark tab's preset pane in place of the list: the title
// ("新增水印" or "编辑水印"), "取消" and "保存", then the name, the text, the alignment, the placement
// fields and the opacity. Every control writes the shared editor at once; nothing is stored here.
//
// `preview` receives the watermark as it would be saved (none while the placement does not parse)
// once when the view is made and again whenever that value changes; name edits send nothing.
// `cancel` runs for "取消" and for Escape pressed inside the view, or inside the scope given to
// setEscapeScope (not when the key closed a menu or popup or ended an input-method composition). `apply` gets the preset to store from "保存", which
// has no key: Return in a field never saves. A stored text is shown without being rewritten: its
// line breaks stay as stored until the user edits the text. Main thread only.
class WatermarkSettingsView : public QWidget {
    Q_OBJECT
public:
    WatermarkSettingsView(std::shared_ptr<WatermarkPresetEditor> editor, bool isNew,
                          std::function<void(const std::optional<PDFWatermark::Settings>&)> preview,
                          std::function<void()> cancel, std::function<void(const WatermarkPreset&)> apply,
                          QWidget* parent = nullptr);
    ~WatermarkSettingsView() override;

    // The editor's watermark as it would be saved: its text, alignment and opacity with the parsed
    // placement; none while the placement does not parse. Computed on every call.
    std::optional<PDFWatermark::Settings> updatedSettings() const;
    // Whether "保存" is enabled: a non-blank name, a non-blank text and parsing settings.
    bool canSave() const;
    // The action of "保存".
    void save();

    void setNew(bool isNew);
    // Escape ends the edit from anywhere inside `scope` (the tab page), not only inside the view.
    void setEscapeScope(QWidget* scope);
    const std::shared_ptr<WatermarkPresetEditor>& editor() const { return editor_; }

    // The opacity as the label shows it: a whole percentage in `locale`'s notation.
    static QString percentText(double opacity, const QLocale& locale = QLocale());

    // Inspection (tests, screenshots).
    QLabel* titleLabel() const { return title_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* saveButton() const { return saveButton_; }
    QLineEdit* nameField() const { return name_; }
    QPlainTextEdit* textEditor() const { return text_; }
    WorkbenchSegmentedPicker* alignmentPicker() const { return alignment_; }
    PDFTextPlacementFields* placementFields() const { return placement_; }
    QSlider* opacitySlider() const { return opacity_; }
    QLabel* opacityLabel() const { return opacityLabel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void edit(const std::function<void(WatermarkPreset&)>& change);
    void sendPreview();
    void escape();

    std::shared_ptr<WatermarkPresetEditor> editor_;
    bool isNew_ = false;
    std::function<void(const std::optional<PDFWatermark::Settings>&)> preview_;
    std::function<void()> cancel_;
    std::function<void(const WatermarkPreset&)> apply_;
    std::optional<std::optional<PDFWatermark::Settings>> sent_;
    // What the text editor gave back for the text it was last handed: while it still gives that,
    // the stored text (with its own line breaks) stands.
    QString shownText_;
    bool composing_ = false;
    bool escapeClosesPopup_ = false;
    bool refreshing_ = false;

    QLabel* title_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QLineEdit* name_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    WorkbenchSegmentedPicker* alignment_ = nullptr;
    PDFTextPlacementFields* placement_ = nullptr;
    QSlider* opacity_ = nullptr;
    QLabel* opacityLabel_ = nullptr;
    QPointer<QShortcut> escape_;
};
