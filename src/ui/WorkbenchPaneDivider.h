#pragma once

#include <QWidget>

// The draggable strip between two panes: 9 wide, as tall as the row, a 1-pt separator line at its
// centre. A drag starts once the pointer has moved 1 pt horizontally from the press (measured in
// global coordinates, so the strip moving under the pointer does not disturb it). The strip keeps
// no width of its own: the pane container turns the translations into widths. Main thread only.
class WorkbenchPaneDivider : public QWidget {
    Q_OBJECT
public:
    explicit WorkbenchPaneDivider(QWidget* parent = nullptr);

    QSize sizeHint() const override;

signals:
    // The horizontal translation from the press, in points, positive to the right; while dragging.
    void dragged(double translation);
    // The final translation when the button is released after a drag.
    void finished(double translation);
    // The drag stopped without a release (the strip was hidden or lost the mouse).
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void cancel();

    bool pressed_ = false;
    bool dragging_ = false;
    double pressX_ = 0;
};
