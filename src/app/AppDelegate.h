#pragma once

#include "ui/AppearanceMode.h"
#include "app/MemoryPressureSource.h"
#include "app/WorkbenchEditCommands.h"
#include "ui/WorkbenchActions.h"
#include "pdfservices/WorkbenchTab.h"

#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>

#include "app/WorkbenchContent.h"
#include "app/WorkbenchTabStrip.h"
#include "app/WorkbenchWindow.h"

#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

class QAction;
class QMenu;
class QSettings;
class QSystemTrayIcon;
class WorkbenchDefaults;
class WorkbenchState;

// The application's controller: owns the state, the one main window (created on first open and
// kept for the life of the process), the menu bar, the toolbar, the tray icon and the
// memory-pressure source, and routes menu commands, toolbar clicks and arrow keys to the visible
// tab. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The commands a menu item may run, by the item's tag.
    enum class Command { openWindow = 0, importFiles = 1, exportFiles = 2, deleteSelection = 3, previousPage = 4, nextPage = 5 };

    // What tests and the entry point may replace. Empty functions take the defaults.
    struct Options {
        QSettings* settings = nullptr;       // the application's settings when null; must outlive the delegate
        std::function<void()> quit;          // QCoreApplication::quit
        std::function<bool(const QUrl&)> openUrl; // QDesktopServices::openUrl; answers whether it opened
        std::function<void()> launchCleanup; // LaunchCleanup::start
        QString pressureFile = QStringLiteral("/proc/pressure/memory");
        bool useTray = true;                 // a tray icon where the platform has a tray
    };

    AppDelegate();
    explicit AppDelegate(Options options);
    ~AppDelegate() override;

    WorkbenchState& state() { return *state_; }
    MemoryPressureSource& pressure() { return pressure_; }
    // Null until the first openWindow().
    WorkbenchWindow* window() const { return window_; }
    WorkbenchContent* content() const { return content_; }
    QToolBar* toolbar() const { return toolbar_; }
    WorkbenchTabStrip* tabStrip() const { return tabStrip_; }
    QToolButton* appearanceButton() const { return appearanceButton_; }
    QMenuBar* menuBar() const { return menuBar_; }

    // Builds the menus, installs the memory-pressure handler, starts the launch clean-up in the
    // background and opens the window.
    void applicationDidFinishLaunching();

    // Creates the window on first use, then shows it, raises it and gives it the focus.
    void openWindow();
    // The window is closing: the drop route is forgotten and the state's session wound down; the
    // process quits when nothing (no tray icon) could bring the window back.
    void windowWillClose();

    // The frame (chrome included) of a window without a saved frame: `visible` is the screen's
    // available area, `chromeHeight` the height of menu bar, toolbar, status line and title bar.
    static QRect initialFrame(const QRect& visible, int chromeHeight);

    // The only way the appearance changes: stores it, closes the popover, writes the setting (even
    // when unchanged) and applies it.
    void setAppearance(AppearanceMode mode);
    // "automatic" restores the platform's style and palette; light and dark use Fusion with a light
    // or dark palette. Refreshes the toolbar.
    void applyAppearance();

    void configureMenus();
    void refreshNavigation();
    void refreshAppearanceButton();
    // Recomputes enabling and check marks of the delegate's menu items from the current state.
    void validateMenus();

    // Toolbar button and "视图" item: the tab at `tag` (0…3).
    void switchTab(int tag);
    void selectAppearanceFromMenu(int tag);
    void runCommand(int tag);
    void toggleAppearanceMenu();
    void showAbout();
    void openHelp(const QUrl& url);

    // The callback that would run for `command` now: none without a visible window, with a sheet
    // open, without published actions, or for openWindow.
    std::function<void()> action(Command command) const;

    // The arrow-key handler the window calls: (step, vertical) → handled.
    bool navigatePreview(int step, bool vertical);

    // The menu item of a delegate command or view item, for tests: by title.
    QAction* menuAction(const QString& title) const;

    // "关于 Quillmark  " + version + "（" + build + "）".
    static QString aboutTitle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool tabItemsEnabled() const;
    // The control the 编辑 commands go to: the focus, or the last focused control while a menu has it.
    QWidget* editTarget() const;
    void createWindow();
    void placeFirstFrame();
    void applyMinimumContentSize();
    void saveFrame();
    void startTray();

    Options options_;
    // Writes go through the defaults service, so that every view following a key hears of them.
    std::unique_ptr<WorkbenchDefaults> ownDefaults_;
    WorkbenchDefaults* defaults_;
    std::unique_ptr<WorkbenchState> state_;
    MemoryPressureSource pressure_;
    QPointer<WorkbenchWindow> window_;
    QPointer<WorkbenchContent> content_;
    QPointer<QToolBar> toolbar_;
    QPointer<WorkbenchTabStrip> tabStrip_;
    QPointer<QToolButton> appearanceButton_;
    QPointer<QMenuBar> menuBar_;
    std::map<int, QAction*> commandItems_;
    std::map<WorkbenchEditCommands::Command, QAction*> editItems_;
    QPointer<QWidget> editFocus_; // the last focused control that is no menu
    std::map<WorkbenchTab, QAction*> tabItems_;
    std::map<AppearanceMode, QAction*> appearanceItems_;
    QSystemTrayIcon* tray_ = nullptr;
    QTimer frameSaver_;
    bool quitting_ = false;
    QString originalStyle_;
    QPalette originalPalette_;
    bool menusConfigured_ = false;
    // No stored frame: the first frame is placed again once the window manager's frame is known.
    bool placeFirstFrame_ = false;
};
