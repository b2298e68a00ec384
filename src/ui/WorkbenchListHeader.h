#pragma once

#include <QWidget>

class QLabel;

// The title bar of a file list: the title (plain text, title font), a flexible space and the
// tab's header actions; exactly 48 high, padded 16 left and right. Main thread only.
class WorkbenchListHeader : public QWidget {
    Q_OBJECT
public:
    // Takes over `actions` (may be null).
    WorkbenchListHeader(const QString& title, QWidget* actions = nullptr, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QLabel* titleLabel() const { return title_; }
    QWidget* actions() const { return actions_; }

    static constexpr int rowHeight = 48;

private:
    QLabel* title_ = nullptr;
    QWidget* actions_ = nullptr;
};
