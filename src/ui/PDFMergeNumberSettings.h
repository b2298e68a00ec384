#pragma once

#include "ui/PDFTextPlacementDraft.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QSlider;
class QToolButton;
class PDFTextPlacementFields;

// The page-number dialog shown in the page-number button's popover: the placement form titled
// "页码位置", the fit adjustment (-20...20 whole percent, stepper, slider and "复原"), "取消" and
// "应用". 320 pt wide. It edits a draft made from the settings it was created with; "应用" (also
// Return) hands the draft's settings to `apply`, "取消" (also Escape) asks to close.
//
// Live preview: 0.12 s after the dialog is first shown, and 0.12 s after the last edit that changed
// the settings read from the form, `updatePreview` receives them. An edit that leaves the settings
// equal sends nothing; one that makes the form invalid sends nothing and drops a waiting preview.
// Nothing is sent after the dialog is hidden or destroyed. Main thread only.
class PDFMergeNumberSettings : public QWidget {
    Q_OBJECT
public:
    static constexpr int previewDelayMilliseconds = 120;

    PDFMergeNumberSettings(const PDFPageNumbering::Settings& settings,
                           std::function<void(const PDFPageNumbering::Settings&)> updatePreview,
                           std::function<void(const PDFPageNumbering::Settings&)> apply, QWidget* parent = nullptr,
                           const QLocale& locale = QLocale());

    const PDFTextPlacementDraft& draft() const { return draft_; }
    // Replaces the draft as an edit would (the fit adjustment is kept within -20...20).
    void setDraft(const PDFTextPlacementDraft& draft);

    // The value beside "自动缩放微调": "0%", "+5%", "-3%".
    static QString fitAdjustmentText(int value);
    // The slider's accessible value: "0%", "5%", "-3%".
    static QString fitAdjustmentAccessibleValue(int value);
    // The hint under the slider for a fit adjustment.
    static QString fitAdjustmentHint(int value);

    // Inspection (tests, screenshots).
    PDFTextPlacementFields* fields() const { return fields_; }
    QSlider* slider() const { return slider_; }
    QToolButton* stepUp() const { return stepUp_; }
    QToolButton* stepDown() const { return stepDown_; }
    QAbstractButton* resetButton() const { return reset_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* applyButton() const { return applyButton_; }
    QLabel* valueLabel() const { return value_; }
    QLabel* hintLabel() const { return hint_; }

signals:
    // "取消" or Escape.
    void cancelRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void keyChanged();
    void setFitAdjustment(int value);
    void applyDraft();

    PDFTextPlacementDraft draft_;
    std::function<void(const PDFPageNumbering::Settings&)> updatePreview_;
    std::function<void(const PDFPageNumbering::Settings&)> apply_;
    std::optional<PDFPageNumbering::Settings> previewKey_;
    bool previewStarted_ = false;
    QTimer previewTimer_;

    PDFTextPlacementFields* fields_ = nullptr;
    QLabel* value_ = nullptr;
    QToolButton* stepUp_ = nullptr;
    QToolButton* stepDown_ = nullptr;
    QAbstractButton* reset_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* note_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QAbstractButton* applyButton_ = nullptr;
    bool refreshing_ = false;
};
