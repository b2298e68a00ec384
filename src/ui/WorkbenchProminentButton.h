#pragma once

#include <QPushButton>

// A dialog's confirming button ("应用", "保存"): filled with the accent, its title in the text colour
// for selected controls, at 0.55 opacity when disabled. Colours are read from the palette on every
// paint, so an appearance change shows at once. It is the dialog's default button. Main thread only.
class WorkbenchProminentButton : public QPushButton {
    Q_OBJECT
public:
    explicit WorkbenchProminentButton(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
