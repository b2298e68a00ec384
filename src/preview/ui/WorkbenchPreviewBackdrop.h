#pragma once

#include <QWidget>

// A tab's preview pane area, painted in the preview backdrop colour of its palette (so it follows
// the appearance). GUI thread only.
class WorkbenchPreviewBackdrop : public QWidget {
public:
    explicit WorkbenchPreviewBackdrop(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};
