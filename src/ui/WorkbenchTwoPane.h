#pragma once

#include "ui/WorkbenchPaneGeometry.h"

#include <QPointer>
#include <QWidget>

class WorkbenchDefaults;
class WorkbenchPaneDivider;

// Two panes side by side with one draggable divider. The side pane is the leading one, or the
// trailing one with `narrowTrailing`; its width is remembered under
// "workbench-left-sidebar-width" (leading) or "workbench-right-sidebar-width" (trailing), written
// only when a drag ends, and followed at once when any container changes the key. Main thread only.
class WorkbenchTwoPane : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of both content widgets. `defaults` (not owned) defaults to the standard service.
    WorkbenchTwoPane(const WorkbenchPaneGeometry::TwoPaneOptions& options, QWidget* leading, QWidget* trailing,
                     WorkbenchDefaults* defaults = nullptr, QWidget* parent = nullptr);

    const WorkbenchPaneGeometry::TwoPane& geometry() const { return layout_; }
    WorkbenchPaneDivider* divider() const { return divider_; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    const QString& key() const;
    void readStored();
    void relayout();

    WorkbenchPaneGeometry::TwoPaneOptions options_;
    WorkbenchDefaults* defaults_;
    QPointer<QWidget> leading_;
    QPointer<QWidget> trailing_;
    WorkbenchPaneDivider* divider_;
    double remembered_ = 0;
    double offset_ = 0;
    WorkbenchPaneGeometry::TwoPane layout_;
};
