#pragma once

#include <QAbstractButton>

// Every check box of the tabs: "checkmark.square.fill" in the accent when on, "square" in the
// secondary colour when off, then the label, 6 apart; a click anywhere in the row toggles. Its
// accessible value is "已勾选" or "未勾选". Use toggled(bool)/setChecked as for any check box.
// Main thread only.
class WorkbenchCheckbox : public QAbstractButton {
    Q_OBJECT
public:
    explicit WorkbenchCheckbox(const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The accessible value for a state.
    static QString accessibleValue(bool checked);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};
