#pragma once

#include "ui/PDFTextPlacementDraft.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class WorkbenchSegmentedPicker;

// The form that edits a placement draft, in this order: position ("左下", "下方居中", "右下"),
// bottom margin (mm), side margin (mm, disabled at bottom centre), font, font size (pt), and the
// message "边距须为非负数，字号须为 1–144 pt。" while the draft gives no settings. The owner keeps
// the draft: every keystroke and choice is reported at once through edited(), and setDraft() shows
// the owner's value (texts being typed are not rewritten when they already match). The fit
// adjustment is carried through untouched. Main thread only.
class PDFTextPlacementFields : public QWidget {
    Q_OBJECT
public:
    // `title` is the accessible name of the position picker ("页码位置", "水印位置").
    PDFTextPlacementFields(const QString& title, const PDFTextPlacementDraft& draft, QWidget* parent = nullptr);

    void setDraft(const PDFTextPlacementDraft& draft);
    const PDFTextPlacementDraft& draft() const { return draft_; }

    // Inspection (tests, screenshots).
    WorkbenchSegmentedPicker* positionPicker() const { return position_; }
    QLineEdit* bottomField() const { return bottom_; }
    QLineEdit* sideField() const { return side_; }
    QWidget* sideRow() const { return sideRow_; }
    QComboBox* fontPicker() const { return font_; }
    QLineEdit* fontSizeField() const { return fontSize_; }
    QLabel* message() const { return message_; }

signals:
    void edited(const PDFTextPlacementDraft& draft);

protected:
    void changeEvent(QEvent* event) override;

private:
    QWidget* numberField(const QString& label, const QString& unit, QLineEdit*& field);
    void refresh();
    void edit(const std::function<void(PDFTextPlacementDraft&)>& change);

    PDFTextPlacementDraft draft_;
    WorkbenchSegmentedPicker* position_ = nullptr;
    QLineEdit* bottom_ = nullptr;
    QLineEdit* side_ = nullptr;
    QWidget* sideRow_ = nullptr;
    QComboBox* font_ = nullptr;
    QLineEdit* fontSize_ = nullptr;
    QLabel* message_ = nullptr;
    QList<QLabel*> units_;
    bool refreshing_ = false;
};
