#pragma once

#include "pdfservices/WorkbenchTab.h"

#include <QWidget>

#include <map>
#include <optional>

class QPushButton;

// The centred strip of tab buttons in the toolbar: one borderless button per tab in tab order, each
// over a 22 × 3 indicator bar (object name "active-tab") that shows the accent colour under the
// current tab; a thin separator sets the label tool apart from the three PDF tools. A click emits
// tabClicked with the button's tag (the tab's position). Main thread only.
class WorkbenchTabStrip : public QWidget {
    Q_OBJECT
public:
    explicit WorkbenchTabStrip(QWidget* parent = nullptr);

    // Title weight and colour, the selected flag and the indicator follow `current`.
    void refresh(WorkbenchTab current);

    QPushButton* button(WorkbenchTab tab) const { return buttons_.at(tab); }

signals:
    void tabClicked(int tag);

protected:
    // The colours come from the palette: an appearance change that reaches the strip after the
    // last refresh paints them again.
    void changeEvent(QEvent* event) override;

private:
    std::map<WorkbenchTab, QPushButton*> buttons_;
    std::optional<WorkbenchTab> current_;
};
