#pragma once

#include "split/engine/PDFSplitModel.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class PDFSplitStore;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class WorkbenchSegmentedPicker;

// The right-hand pane of the "PDF拆分" tab: the selected file's rule (six modes, each with its
// parameters under its row), "取消规则" and "应用规则", a drag handle, and the rule presets below.
// It keeps no rule of its own: every edit goes straight into the store (on textEdited), and the
// store's text is written back into a field only when it differs and never during an input-method
// composition. Return and Escape reach it from the page (submit() and cancel()). Main thread only.
class PDFSplitRulePane : public QWidget {
    Q_OBJECT
public:
    // The inputs of the rule-area height, in points.
    struct HeightInputs {
        double pane = 0;
        double footer = 46;
        double content = 300;
        std::optional<double> manual;
        double delta = 0;
    };
    struct Heights {
        double smallest = 0;
        double largest = 0;
        double resting = 0;
        double height = 0; // the rule area's height now
    };
    // The rule area's limits and height for a pane of `inputs.pane` points: the presets keep at
    // least min(0.35 × (P − 7), 155), the rule area at least the footer plus 48.
    static Heights ruleAreaHeights(const HeightInputs& inputs);

    static constexpr int handleHeight = 7;

    PDFSplitRulePane(PDFSplitStore& store, std::function<void(const QList<PDFSplit::Preset>&)> savePresets,
                     QWidget* parent = nullptr);
    ~PDFSplitRulePane() override;

    // Redraws from the store (the coalesced refresh runs this).
    void refresh();
    // Return: applies the rule (the store refuses what it cannot apply).
    void submit();
    // Escape: "取消规则" when enabled and no composition runs.
    void cancel();
    bool isComposing() const;

    // The modes in their shown order, with their row titles.
    static const std::vector<PDFSplit::Mode>& shownModes();
    static QString title(PDFSplit::Mode mode);

    // Inspection (tests, the tour).
    QAbstractButton* modeRow(PDFSplit::Mode mode) const;
    QLineEdit* keywordField() const { return keywordField_; }
    QLineEdit* rangesField() const { return rangesField_; }
    QLineEdit* everyField() const { return everyField_; }
    QLineEdit* boundaryField() const { return boundaryField_; }
    WorkbenchSegmentedPicker* sidePicker() const { return sidePicker_; }
    QLabel* areaStatus() const { return areaStatus_; }
    QPushButton* areaButton() const { return areaButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* applyButton() const { return applyButton_; }
    QWidget* handle() const { return handle_; }
    QWidget* ruleArea() const { return ruleArea_; }
    QLineEdit* presetNameField() const { return presetName_; }
    QPushButton* savePresetButton() const { return savePreset_; }
    // One row per preset: its load and delete buttons.
    QList<QAbstractButton*> presetLoadButtons() const;
    QList<QAbstractButton*> presetDeleteButtons() const;
    const HeightInputs& heightInputs() const { return heights_; }
    // The handle's drag and accessible adjustment (±20).
    void dragHandle(double translation);
    void endHandleDrag(double translation);
    void adjustHandle(double step);
    bool isRuleField(const QObject* object) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Setter = std::function<void(PDFSplit::Rule&, const QString&)>;
    using Getter = std::function<QString(const PDFSplit::Rule&)>;
    struct Field {
        QLineEdit* edit = nullptr;
        PDFSplit::Mode mode;
        Getter get;
        Setter set;
    };

    QLineEdit* makeField(QWidget* parent, PDFSplit::Mode mode, const QString& placeholder, Getter get, Setter set);
    void writeField(const Field& field, const QString& text);
    void paste(QLineEdit* edit);
    void pickMode(PDFSplit::Mode mode);
    void savePreset();
    void rebuildPresets();
    void relayout();
    bool busy() const;

    QPointer<PDFSplitStore> store_;
    std::function<void(const QList<PDFSplit::Preset>&)> savePresets_;
    HeightInputs heights_;
    QList<Field> fields_;
    QHash<const QObject*, bool> composing_;

    QWidget* ruleArea_ = nullptr;
    QScrollArea* ruleScroll_ = nullptr;
    QWidget* ruleContent_ = nullptr;
    QWidget* footer_ = nullptr;
    QWidget* handle_ = nullptr;
    QScrollArea* presetScroll_ = nullptr;
    QWidget* list_ = nullptr;
    std::vector<std::pair<PDFSplit::Mode, QAbstractButton*>> rows_;
    std::vector<std::pair<PDFSplit::Mode, QWidget*>> parameters_;
    QLineEdit* keywordField_ = nullptr;
    QLineEdit* rangesField_ = nullptr;
    QLineEdit* everyField_ = nullptr;
    QLineEdit* boundaryField_ = nullptr;
    WorkbenchSegmentedPicker* sidePicker_ = nullptr;
    QWidget* areaLine_ = nullptr;
    QLabel* areaStatus_ = nullptr;
    QPushButton* areaButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QLineEdit* presetName_ = nullptr;
    QPushButton* savePreset_ = nullptr;
    QVBoxLayout* presetRows_ = nullptr;
    QList<QAbstractButton*> presetLoads_;
    QList<QAbstractButton*> presetDeletes_;
    std::optional<QList<PDFSplit::Preset>> shownPresets_;
};
