#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Lets a list take keyboard focus and delete the selected row with Delete (Backspace) or Forward
// Delete. A key press is handled (and onDelete called once) only when deleting is allowed, a row is
// selected and an action is present; otherwise it passes on to the list's ancestors. No other key
// is handled here. Attached to the list as an event filter it owns; main thread only.
class WorkbenchListKeyboardNavigation : public QObject {
    Q_OBJECT
public:
    struct State {
        std::optional<QString> selection;
        bool canDelete = false;
        std::function<void()> onDelete;
    };

    // Makes `list` focusable without a focus ring and filters its key events.
    explicit WorkbenchListKeyboardNavigation(QWidget* list);

    void setState(State state) { state_ = std::move(state); }
    const State& state() const { return state_; }

    static bool isDeleteKey(int key) { return key == Qt::Key_Backspace || key == Qt::Key_Delete; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool wouldHandle() const;

    State state_;
};
