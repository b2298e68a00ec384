#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;

// Holds no state of its own: the owner passes the phrase and the cancel action in and passes them
// again when they change. Main thread only.

// The strip a tab shows while a long operation runs: a spinner, the status phrase (13 pt medium)
// and, only with a cancel action, a divider and a plain "取消" button in the accent colour.
class WorkbenchProgress : public QWidget {
    Q_OBJECT
public:
    explicit WorkbenchProgress(const QString& title, std::function<void()> onCancel = {},
                               QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setOnCancel(std::function<void()> onCancel);

    // Inspection (tests): null without a cancel action.
    QAbstractButton* cancelButton() const { return cancel_; }
    QWidget* divider() const { return divider_; }
    QLabel* titleLabel() const { return title_; }

private:
    QLabel* title_ = nullptr;
    QWidget* divider_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    std::function<void()> onCancel_;
};
