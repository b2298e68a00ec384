#pragma once

#include "ui/WorkbenchPaneGeometry.h"

#include <QPointer>
#include <QWidget>

class WorkbenchDefaults;
class WorkbenchPaneDivider;

// Three panes side by side with two draggable dividers ("调整左栏宽度", "调整右栏宽度"). The side
// widths are remembered under "workbench-left-sidebar-width" and "workbench-right-sidebar-width",
// written only when a drag ends; a change of either key made by any container is followed at once.
// Each pane's content is as tall as the container and as wide as its computed width. Main thread
// only.
class WorkbenchThreePane : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of the three content widgets. `defaults` (not owned) defaults to the standard
    // service.
    WorkbenchThreePane(QWidget* leading, QWidget* center, QWidget* trailing, WorkbenchDefaults* defaults = nullptr,
                       QWidget* parent = nullptr);

    // The widths of the last layout pass.
    const WorkbenchPaneGeometry::ThreePane& geometry() const { return layout_; }
    WorkbenchPaneDivider* leadingDivider() const { return leadingDivider_; }
    WorkbenchPaneDivider* trailingDivider() const { return trailingDivider_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void readStored();
    void relayout();

    WorkbenchDefaults* defaults_;
    QPointer<QWidget> leading_;
    QPointer<QWidget> center_;
    QPointer<QWidget> trailing_;
    WorkbenchPaneDivider* leadingDivider_;
    WorkbenchPaneDivider* trailingDivider_;
    double savedLeading_ = 0;
    double savedTrailing_ = 0;
    double leadingOffset_ = 0;
    double trailingOffset_ = 0;
    WorkbenchPaneGeometry::ThreePane layout_;
};
