#pragma once

#include <QMainWindow>

#include <functional>
#include <optional>

class QCloseEvent;

// The one main window of the workbench and the application's only drop destination. It hosts the
// root view as its central widget, the toolbar and the menu bar; the shell (AppDelegate) owns it.
//
// Drop handling plugs in from outside: the drop helper installs itself as an event filter on this
// window (drag enter/move/leave/drop arrive here because no child accepts drops) and connects to
// fileDropRouteInvalidated(), which the shell raises before a tab change and before the window
// closes. The window itself knows nothing of routes.
//
// Arrow keys: while this window is active and no modal dialog is up, an arrow key pressed without
// Shift, Control, Alt or Meta is offered to `navigatePreview` before it reaches the focused widget
// (unless that widget edits text or is a slider or spin box); a true answer consumes the key.
// Main thread only.
class WorkbenchWindow : public QMainWindow {
    Q_OBJECT
public:
    // (step, vertical) → handled: left −1, right +1, up −1 vertical, down +1 vertical.
    using NavigatePreview = std::function<bool(int step, bool vertical)>;

    explicit WorkbenchWindow(QWidget* parent = nullptr);
    ~WorkbenchWindow() override;

    void setNavigatePreview(NavigatePreview handler) { navigatePreview_ = std::move(handler); }

    // Called when the window is about to close, before it hides (the delegate resets the session
    // there).
    void setWillClose(std::function<void()> handler) { willClose_ = std::move(handler); }

    // Forgets the current drop route: emits fileDropRouteInvalidated().
    void invalidateFileDropRoute();

    // Whether a window-modal dialog (a sheet) is open on this window.
    bool hasSheet() const;

    // What the key filter would hand to navigatePreview for this key, if anything: the arrow's
    // (step, vertical), only when every capture condition holds. Exposed for the key filter's tests.
    struct ArrowKey {
        int step = 0;
        bool vertical = false;
        bool operator==(const ArrowKey&) const = default;
    };
    static std::optional<ArrowKey> arrowKey(int key, Qt::KeyboardModifiers modifiers);

signals:
    void fileDropRouteInvalidated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool focusTakesArrows() const;

    NavigatePreview navigatePreview_;
    std::function<void()> willClose_;
};
