/*
 * Wires the main window, its menu bar, toolbar and tray icon to one shared state object. User
 * input arrives as menu tags, tab clicks, arrow keys or window events; handlers change the state
 * or run callbacks the state publishes, and validateMenus then recomputes the enabling and check
 * marks from that state. Menus are built before the window so that createWindow can install the
 * bar. Closing winds the session down and ends the process when no tray icon is visible. The frame
 * and appearance are written to settings, and the destructor takes the pieces apart in a fixed
 * order.
 */
#include "app/AppDelegate.h"

#include "app/WorkbenchEditCommands.h"

#include "app/Announcer.h"
#include "app/FileDropWindow.h"
#include "app/LaunchCleanup.h"
#include "app/WorkbenchContent.h"
#include "app/WorkbenchState.h"
#include "app/AppIcon.h"
#include "ui/WorkbenchIcons.h"
#include "app/WorkbenchTabStrip.h"
#include "app/WorkbenchWebsite.h"
#include "app/WorkbenchWindow.h"
#include "ui/WorkbenchDefaults.h"
#include "ui/WorkbenchTheme.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <cmath>

namespace {

// Null gives false, because qobject_cast passes null through.
bool isMenu(const QWidget* widget) { return qobject_cast<const QMenuBar*>(widget) || qobject_cast<const QMenu*>(widget); }

} // namespace

namespace {

// The two maximum values serve only as a stand-by screen area when Qt reports no screen; they do
// not cap the window's size.
constexpr int maximumContentWidth = 1480;
constexpr int maximumContentHeight = 800;
constexpr int minimumContentWidth = 860;
constexpr int minimumContentHeight = 520;
constexpr double firstFrameShare = 0.85;
// createWindow reads the saved geometry under this key and saveFrame writes it, so both must keep
// using the same one or stored frames are lost.
const QString frameKey = QStringLiteral("VeltraneMainWindow");

// Halves away from zero.
int roundHalfAway(double value)
{
    // std::round takes 2.5 to 3 and -2.5 to -3, so frames on a screen with negative coordinates
    // round symmetrically.
    return static_cast<int>(std::round(value));
}

} // namespace

AppDelegate::AppDelegate() : AppDelegate(Options()) {}

// Members are initialised in the order the header declares them, and later ones read earlier ones:
// options_ must come first, since `options` has been moved from, and ownDefaults_ must precede
// defaults_. With no settings given, ownDefaults_ stays null and the shared standard defaults are
// used.
AppDelegate::AppDelegate(Options options)
    : options_(std::move(options)),
      ownDefaults_(options_.settings ? std::make_unique<WorkbenchDefaults>(options_.settings) : nullptr),
      defaults_(ownDefaults_ ? ownDefaults_.get() : &WorkbenchDefaults::standard()),
      state_(std::make_unique<WorkbenchState>(options_.settings)), pressure_(options_.pressureFile)
{
    // Closing the window is not quitting: windowWillClose decides.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Captured before applyAppearance can replace them, since the automatic mode goes back to
    // exactly this style and palette.
    originalStyle_ = QApplication::style() ? QApplication::style()->name() : QString();
    originalPalette_ = QApplication::palette();
    // The timer restarts with each move or resize, so dragging the window writes its frame once,
    // 400 ms after the last event, instead of at every step.
    frameSaver_.setSingleShot(true);
    frameSaver_.setInterval(400);
    connect(&frameSaver_, &QTimer::timeout, this, &AppDelegate::saveFrame);

    // One loop can connect these because the four signals have the same member-pointer type; a
    // signal with another signature needs a connect of its own.
    for (auto signal : {&WorkbenchState::tabChanged, &WorkbenchState::windowOpenChanged,
                        &WorkbenchState::actionsPublished, &WorkbenchState::appearanceModeChanged})
        connect(state_.get(), signal, this, &AppDelegate::validateMenus);
    // A sheet opening or closing moves the focus: commands follow it. The menu bar taking the focus
    // while a menu opens leaves the edit commands with the control the user was in.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Null arrives when no widget has the focus, for example when the application is
        // deactivated; the last control is kept then too.
        if (now && !isMenu(now))
            editFocus_ = now;
        validateMenus();
    });
}

// The order matters: connections and item maps go first, then the tray icon, the window and
// finally the menu bar.
AppDelegate::~AppDelegate()
{
    // The window takes its menu bar with it; nothing may refresh those items while it goes.
    QObject::disconnect(qApp, nullptr, this, nullptr);
    // The maps hold plain pointers to actions that go with the menu bar, so they are emptied
    // first; validateMenus then loops over nothing if something still calls it.
    commandItems_.clear();
    editItems_.clear();
    tabItems_.clear();
    appearanceItems_.clear();
    if (window_)
        window_->removeEventFilter(this);
    // The tray icon has no parent, so it is deleted here; its destroyed signal in turn disposes of
    // the context menu.
    delete tray_;
    delete window_.data();
    // When the window owned the bar, deleting the window has already cleared this QPointer and the
    // line does nothing. It matters when menus were configured but no window was ever created.
    delete menuBar_.data();
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Comes before openWindow, because createWindow installs menuBar_ only if it already exists.
    configureMenus();
    QPointer<AppDelegate> guard(this);
    // Connected before activate(), so that no signal raised from then on is missed. The level is
    // ignored: each one trims the preview caches.
    connect(&pressure_, &MemoryPressureSource::pressure, this, [guard](MemoryPressureSource::Level) {
        if (guard)
            guard->state().trimPreviewCaches();
    });
    pressure_.activate();
    if (options_.launchCleanup)
        options_.launchCleanup();
    else
        LaunchCleanup::start();
    if (options_.useTray)
        startTray();
    openWindow();
}

// Centres a window of 85 % of the screen, but no smaller than the minimum content size where the
// screen allows it. On a 1920×1080 area at the origin with 100 of chrome, the width is max(860,
// 1632) = 1632 and the height min(max(620, 918), 1080) = 918, placed at x = 960 - 816 = 144 and y
// = 540 - 459 = 81. The chrome counts only towards the minimum height, and the final min keeps the
// window from being taller than the screen.
QRect AppDelegate::initialFrame(const QRect& visible, int chromeHeight)
{
    const int W = visible.width();
    const int H = visible.height();
    const int width = std::max(std::min(W, minimumContentWidth), roundHalfAway(firstFrameShare * W));
    const int height = std::min(std::max(std::min(H, minimumContentHeight) + chromeHeight, roundHalfAway(firstFrameShare * H)), H);
    const double midX = visible.x() + W * 0.5;
    const double midY = visible.y() + H * 0.5;
    return QRect(roundHalfAway(midX - width * 0.5), roundHalfAway(midY - height * 0.5), width, height);
}

// Builds everything the window holds and leaves it hidden; openWindow shows it. window_ has to be
// assigned before the frame and appearance steps at the end, since both test it.
void AppDelegate::createWindow()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, maximumContentWidth, maximumContentHeight);

    auto* window = new WorkbenchWindow();
    // The window becomes the only drop destination before any page exists; pages reach its router
    // through it, and widgets added later are made to refuse drops.
    new FileDropWindow(window);
    window->setWindowTitle(QStringLiteral("Quillmark"));
    window->setWindowIcon(AppIcon::icon());
    // The callbacks stored in the window hold a guarded pointer: once the delegate is gone they do
    // nothing, and the arrow-key handler reports the key as not handled.
    QPointer<AppDelegate> guard(this);
    window->setNavigatePreview([guard](int step, bool vertical) { return guard && guard->navigatePreview(step, vertical); });
    window->setWillClose([guard] {
        if (guard)
            guard->windowWillClose();
    });

    // A screen smaller than the minimum lowers it: on 800×480 the content may shrink to 800×480
    // instead of being forced to 860×520.
    const QSize minimum(std::min(visible.width(), minimumContentWidth), std::min(visible.height(), minimumContentHeight));
    auto* content = new WorkbenchContent(
        *state_,
        [guard](AppearanceMode mode) {
            if (guard)
                guard->setAppearance(mode);
        },
        *defaults_, window);
    content->setMinimumSize(minimum);
    window->setCentralWidget(content);
    content_ = content;

    // QMainWindow takes ownership of the bar here. If the window exists before the menus,
    // configureMenus makes the same call instead.
    if (menuBar_)
        window->setMenuBar(menuBar_);

    // The title is what assistive technologies read; the object name stays for style and tests.
    auto* toolbar = new QToolBar(QStringLiteral("工具栏"), window);
    toolbar->setObjectName(QStringLiteral("workbench-toolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Without this, the main window's own context menu would offer an entry that hides the
    // toolbar.
    toolbar->toggleViewAction()->setVisible(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    // Qt's overflow button, shown only when the toolbar is too narrow, has no name of its own.
    if (auto* overflow = toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        overflow->setAccessibleName(QStringLiteral("更多工具栏项目"));
    auto* strip = new WorkbenchTabStrip(toolbar);
    connect(strip, &WorkbenchTabStrip::tabClicked, this, &AppDelegate::switchTab);
    auto* appearance = new QToolButton(toolbar);
    appearance->setObjectName(QStringLiteral("appearance"));
    appearance->setAutoRaise(true);
    appearance->setToolButtonStyle(Qt::ToolButtonIconOnly);
    appearance->setIconSize(QSize(18, 18));
    appearance->setToolTip(QStringLiteral("切换外观"));
    appearance->setAccessibleName(QStringLiteral("切换外观"));
    connect(appearance, &QToolButton::clicked, this, &AppDelegate::toggleAppearanceMenu);
    // Flexible space, the strip, flexible space, the appearance button; a blank as wide as the
    // button on the leading side keeps the strip in the middle of the window.
    auto* balance = new QWidget(toolbar);
    // Measured after the icon size and button style are set, because the size hint depends on
    // both.
    balance->setFixedWidth(appearance->sizeHint().width());
    auto flexible = [toolbar] {
        auto* space = new QWidget(toolbar);
        space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return space;
    };
    toolbar->addWidget(balance);
    toolbar->addWidget(flexible());
    toolbar->addWidget(strip);
    toolbar->addWidget(flexible());
    toolbar->addWidget(appearance);
    window->addToolBar(Qt::TopToolBarArea, toolbar);
    toolbar_ = toolbar;
    tabStrip_ = strip;
    appearanceButton_ = appearance;

    window->statusBar()->setAccessibleName(QStringLiteral("状态栏"));
    Announcer::shared().attach(window->statusBar());
    window->statusBar()->setSizeGripEnabled(false);

    // The native window must exist before its frame can be measured.
    window->winId();
    window_ = window;
    QSettings standard;
    // saveFrame chooses its store the same way; the two must agree, or a saved frame would not be
    // found at the next start.
    QSettings& settings = options_.settings ? *options_.settings : standard;
    const QVariant saved = settings.value(frameKey);
    // True when nothing usable is stored: the key is missing, holds another type, or
    // restoreGeometry rejects the bytes. The flag stays set so that eventFilter can place the
    // window once more after its first show.
    placeFirstFrame_ = saved.typeId() != QMetaType::QByteArray || !window->restoreGeometry(saved.toByteArray());
    if (placeFirstFrame_)
        placeFirstFrame();
    // Must be in place before openWindow calls show(), because the first Show event triggers the
    // second placement.
    window->installEventFilter(this);
    applyAppearance();
}

// Runs up to twice: from createWindow, when the frame margins may still be zero, and after the
// first show.
void AppDelegate::placeFirstFrame()
{
    if (!window_)
        return;
    const QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, maximumContentWidth, maximumContentHeight);
    // Toolbar, menu bar and status line are inside the client area: the chrome is everything but
    // the root view, the title bar and borders included. Those are known only once the window
    // manager has framed the window, so this runs again after the first show.
    const QMargins frame = window_->windowHandle() ? window_->windowHandle()->frameMargins() : QMargins();
    const int chrome = (menuBar_ ? menuBar_->sizeHint().height() : 0) + (toolbar_ ? toolbar_->sizeHint().height() : 0) +
                       window_->statusBar()->sizeHint().height() + frame.top() + frame.bottom();
    // initialFrame gives the outer frame while setGeometry takes the client area, so the margins
    // come off: with a 30-pixel title bar and no other borders, an outer height of 918 becomes
    // 888.
    window_->setGeometry(initialFrame(visible, chrome).marginsRemoved(frame));
}

// Only observes the window; events go on to the base class and are not consumed here.
bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            frameSaver_.start();
        // Commands and tab items depend on the window being visible.
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            QTimer::singleShot(0, this, &AppDelegate::validateMenus);
        if (event->type() == QEvent::Show && placeFirstFrame_) {
            // Cleared before the placement is queued, so later shows do not throw away a position
            // the user has chosen.
            placeFirstFrame_ = false;
            QTimer::singleShot(0, this, [this] {
                // Checked when the queued call runs, since the window manager may have maximised
                // the window in the meantime and a new geometry would undo that.
                if (window_ && !window_->isMaximized() && !window_->isFullScreen())
                    placeFirstFrame();
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

// Called by the timer and directly by windowWillClose, so a move made less than 400 ms before
// closing is stored as well.
void AppDelegate::saveFrame()
{
    if (!window_)
        return;
    QSettings standard;
    QSettings& settings = options_.settings ? *options_.settings : standard;
    settings.setValue(frameKey, window_->saveGeometry());
}

// Repeated at each open, because the window may by then be on another screen than the one it was
// created for.
void AppDelegate::applyMinimumContentSize()
{
    if (!content_)
        return;
    const QScreen* screen = window_ && window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        content_->setMinimumSize(minimumContentWidth, minimumContentHeight);
        return;
    }
    const QRect visible = screen->availableGeometry();
    content_->setMinimumSize(std::min(visible.width(), minimumContentWidth), std::min(visible.height(), minimumContentHeight));
}

// Serves the first start, the tray and the menu command alike. An existing window is reused, so
// its pages and their contents remain.
void AppDelegate::openWindow()
{
    state_->setWindowOpen(true);
    // Read before show() changes it; it separates reopening a hidden window from merely raising a
    // visible one, where the user's focus must stay put.
    bool wasVisible = false;
    if (window_)
        wasVisible = window_->isVisible();
    else
        createWindow();
    // Un-minimising keeps a maximised or full-screen window so (showNormal() would drop that).
    if (window_->isMinimized())
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
    applyMinimumContentSize();
    if (!wasVisible) {
        // No text field keeps the keyboard focus of an earlier session.
        if (QWidget* focus = window_->focusWidget())
            focus->clearFocus();
        window_->setFocus(Qt::OtherFocusReason);
    }
    validateMenus();
}

// A quit sets quitting_ first, so a close that arrives as part of quitting returns here and
// neither winds the state down nor schedules another quit.
void AppDelegate::windowWillClose()
{
    if (quitting_)
        return;
    if (window_)
        window_->invalidateFileDropRoute();
    state_->close();
    saveFrame();
    if (!tray_ || !tray_->isVisible()) {
        // Nothing could bring the window back: closing it ends the program.
        QTimer::singleShot(0, this, [this] {
            quitting_ = true;
            options_.quit ? options_.quit() : QCoreApplication::quit();
        });
    }
}

// Leaves tray_ null when the desktop has no tray, and windowWillClose then treats closing the
// window as quitting.
void AppDelegate::startTray()
{
    if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    tray_ = new QSystemTrayIcon(AppIcon::icon());
    tray_->setToolTip(QStringLiteral("Quillmark"));
    auto* menu = new QMenu();
    // setContextMenu does not take ownership, so the parentless menu is tied to the icon's
    // lifetime here.
    connect(tray_, &QObject::destroyed, menu, &QObject::deleteLater);
    menu->addAction(QStringLiteral("打开主窗口"), this, &AppDelegate::openWindow);
    menu->addAction(QStringLiteral("退出 Quillmark"), this, [this] {
        quitting_ = true;
        options_.quit ? options_.quit() : QCoreApplication::quit();
    });
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A context click is left out, as it opens the menu set above.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            openWindow();
    });
    tray_->show();
}

// The state changes first because applyAppearance reads the mode back from it.
void AppDelegate::setAppearance(AppearanceMode mode)
{
    state_->setAppearanceMode(mode);
    state_->setShowingAppearanceMenu(false);
    defaults_->setValue(AppearanceModes::settingKey, AppearanceModes::rawValue(mode));
    applyAppearance();
}

// Without a window the application's style and palette stay untouched; createWindow calls this
// again once window_ is set. Each case compares style names first, since setting a style
// re-polishes the widgets even when it is the same one.
void AppDelegate::applyAppearance()
{
    if (window_) {
        switch (state_->appearanceMode()) {
        case AppearanceMode::automatic:
            if (QApplication::style()->name() != originalStyle_)
                QApplication::setStyle(originalStyle_);
            // Here and in the other cases the palette follows the style, so that the chosen
            // colours are applied last.
            QApplication::setPalette(originalPalette_);
            break;
        case AppearanceMode::light:
            if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
                QApplication::setStyle(QStringLiteral("Fusion"));
            QApplication::setPalette(WorkbenchTheme::lightPalette());
            break;
        case AppearanceMode::dark:
            if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
                QApplication::setStyle(QStringLiteral("Fusion"));
            QApplication::setPalette(WorkbenchTheme::darkPalette());
            break;
        }
    }
    // Comes after the palette change, because the icon is drawn in the palette's current text
    // colour.
    refreshAppearanceButton();
    refreshNavigation();
}

void AppDelegate::refreshNavigation()
{
    if (tabStrip_)
        tabStrip_->refresh(state_->tab());
}

void AppDelegate::refreshAppearanceButton()
{
    if (!appearanceButton_)
        return;
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    appearanceButton_->setIcon(WorkbenchIcons::icon(AppearanceModes::symbol(state_->appearanceMode()), ink));
}

QString AppDelegate::aboutTitle()
{
    // No separate build number is kept, and empty brackets would only look broken: they are left out.
    return QStringLiteral("关于 Quillmark  ") + QCoreApplication::applicationVersion();
}

// Runs once; a further call returns early, as a second bar would replace the items the maps point
// to.
void AppDelegate::configureMenus()
{
    if (menusConfigured_)
        return;
    menusConfigured_ = true;
    auto* bar = new QMenuBar();
    menuBar_ = bar;
    auto addMenu = [this, bar](const QString& title) {
        QMenu* menu = bar->addMenu(title);
        connect(menu, &QMenu::aboutToShow, this, &AppDelegate::validateMenus);
        return menu;
    };
    // Adds an item whose tag is its Command value. The tag is the key in commandItems_, by which
    // validateMenus enables the item, and the argument runCommand receives.
    auto command = [this](QMenu* menu, const QString& title, Command which, const QKeySequence& key = {}) {
        QAction* item = menu->addAction(title);
        const int tag = static_cast<int>(which);
        item->setData(tag);
        item->setShortcut(key);
        connect(item, &QAction::triggered, this, [this, tag] { runCommand(tag); });
        commandItems_[tag] = item;
        return item;
    };
    auto quit = [this] {
        quitting_ = true;
        options_.quit ? options_.quit() : QCoreApplication::quit();
    };

    QMenu* app = addMenu(QStringLiteral("Quillmark"));
    connect(app->addAction(aboutTitle()), &QAction::triggered, this, &AppDelegate::showAbout);
    app->addSeparator();
    QAction* hide = app->addAction(QStringLiteral("隐藏 Quillmark"));
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(hide, &QAction::triggered, this, [this] {
        if (window_)
            window_->showMinimized();
    });
    // Linux desktops have no application hiding: kept visible for familiarity, but inert.
    QAction* hideOthers = app->addAction(QStringLiteral("隐藏其他"));
    hideOthers->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
    hideOthers->setEnabled(false);
    app->addAction(QStringLiteral("全部显示"))->setEnabled(false);
    app->addSeparator();
    QAction* quitItem = app->addAction(QStringLiteral("退出 Quillmark"));
    quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quitItem, &QAction::triggered, this, quit);

    QMenu* file = addMenu(QStringLiteral("文件"));
    command(file, QStringLiteral("打开主窗口"), Command::openWindow);
    file->addSeparator();
    command(file, QStringLiteral("导入／添加文件…"), Command::importFiles, QKeySequence(Qt::CTRL | Qt::Key_O));
    command(file, QStringLiteral("导出…"), Command::exportFiles, QKeySequence(Qt::CTRL | Qt::Key_E));
    file->addSeparator();
    QAction* closeItem = file->addAction(QStringLiteral("关闭窗口"));
    closeItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeItem, &QAction::triggered, this, [this] {
        // Closes whichever window is active, so a dialog in front goes before the main window; the
        // main window is the target only when none is active.
        QWidget* target = QApplication::activeWindow();
        if (!target && window_)
            target = window_;
        if (target)
            target->close();
    });

    QMenu* edit = addMenu(QStringLiteral("编辑"));
    // Editing goes to the focused control, as its own keys would.
    using EditCommand = WorkbenchEditCommands::Command;
    auto editItem = [this, edit](const QString& title, EditCommand which, const QKeySequence& key) {
        QAction* item = edit->addAction(title);
        item->setShortcut(key);
        // The target is looked up at the moment of triggering, not when the menu is built, so it
        // follows the focus.
        connect(item, &QAction::triggered, this, [this, which] { WorkbenchEditCommands::run(which, editTarget()); });
        editItems_[which] = item;
    };
    editItem(QStringLiteral("撤销"), EditCommand::undo, QKeySequence(Qt::CTRL | Qt::Key_Z));
    editItem(QStringLiteral("重做"), EditCommand::redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    edit->addSeparator();
    editItem(QStringLiteral("剪切"), EditCommand::cut, QKeySequence(Qt::CTRL | Qt::Key_X));
    editItem(QStringLiteral("拷贝"), EditCommand::copy, QKeySequence(Qt::CTRL | Qt::Key_C));
    editItem(QStringLiteral("粘贴"), EditCommand::paste, QKeySequence(Qt::CTRL | Qt::Key_V));
    editItem(QStringLiteral("全选"), EditCommand::selectAll, QKeySequence(Qt::CTRL | Qt::Key_A));
    command(edit, QStringLiteral("删除选中项"), Command::deleteSelection);

    QMenu* view = addMenu(QStringLiteral("视图"));
    for (const WorkbenchTab tab : WorkbenchTabs::all) {
        QAction* item = view->addAction(WorkbenchTabs::title(tab));
        const int tag = WorkbenchTabs::position(tab);
        item->setData(tag);
        item->setCheckable(true);
        // Position 0 gets Ctrl+1 and position 3 gets Ctrl+4; this relies on Qt's digit keys being
        // consecutive.
        item->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + tag)));
        connect(item, &QAction::triggered, this, [this, tag] {
            // The item's state may be stale when its shortcut fires: check again.
            if (tabItemsEnabled())
                switchTab(tag);
            // A checkable action flips its own mark when triggered, so choosing the current tab
            // would uncheck it; recomputing puts the mark back. The appearance items need the
            // same.
            validateMenus();
        });
        tabItems_[tab] = item;
    }
    view->addSeparator();
    QMenu* appearance = view->addMenu(QStringLiteral("外观"));
    connect(appearance, &QMenu::aboutToShow, this, &AppDelegate::validateMenus);
    for (const AppearanceMode mode : AppearanceModes::all) {
        QAction* item = appearance->addAction(AppearanceModes::title(mode));
        const int tag = AppearanceModes::position(mode);
        item->setData(tag);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, tag] {
            selectAppearanceFromMenu(tag);
            validateMenus();
        });
        appearanceItems_[mode] = item;
    }
    view->addSeparator();
    command(view, QStringLiteral("上一页"), Command::previousPage, QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    command(view, QStringLiteral("下一页"), Command::nextPage, QKeySequence(Qt::CTRL | Qt::Key_BracketRight));

    QMenu* windows = addMenu(QStringLiteral("窗口"));
    QAction* minimize = windows->addAction(QStringLiteral("最小化"));
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(minimize, &QAction::triggered, this, [this] {
        if (window_)
            window_->showMinimized();
    });
    connect(windows->addAction(QStringLiteral("缩放")), &QAction::triggered, this, [this] {
        if (window_)
            window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
    });
    windows->addSeparator();
    connect(windows->addAction(QStringLiteral("前置全部窗口")), &QAction::triggered, this, [this] {
        // A hidden window is not brought back by this item; that is the job of openWindow.
        if (window_ && window_->isVisible()) {
            window_->raise();
            window_->activateWindow();
        }
    });

    QMenu* help = addMenu(QStringLiteral("帮助"));
    const std::pair<QString, QUrl> pages[] = {{QStringLiteral("官方网站"), WorkbenchWebsite::home()},
                                              {QStringLiteral("技术支持"), WorkbenchWebsite::support()},
                                              {QStringLiteral("隐私政策"), WorkbenchWebsite::privacy()}};
    for (const auto& [title, url] : pages) {
        QAction* item = help->addAction(title);
        item->setData(url);
        connect(item, &QAction::triggered, this, [this, item] { openHelp(item->data().toUrl()); });
    }

    // Covers a window created before the menus; otherwise createWindow installs the bar.
    if (window_)
        window_->setMenuBar(bar);
    validateMenus();
}

// Searches depth first and returns the first exact match, or null. A menu's own title matches too
// and gives the action that opens that menu, before its items are searched.
QAction* AppDelegate::menuAction(const QString& title) const
{
    if (!menuBar_)
        return nullptr;
    // A std::function rather than a plain lambda, so that the search can call itself by name.
    std::function<QAction*(const QList<QAction*>&)> find = [&](const QList<QAction*>& actions) -> QAction* {
        for (QAction* action : actions) {
            if (action->text() == title)
                return action;
            if (QMenu* sub = action->menu())
                if (QAction* found = find(sub->actions()))
                    return found;
        }
        return nullptr;
    };
    return find(menuBar_->actions());
}

bool AppDelegate::tabItemsEnabled() const
{
    return window_ && window_->isVisible() && !window_->hasSheet();
}

void AppDelegate::validateMenus()
{
    // action() returns an empty function for openWindow, which would disable the item, so that
    // command is exempted and stays available while the window is hidden.
    for (const auto& [tag, item] : commandItems_)
        item->setEnabled(tag == static_cast<int>(Command::openWindow) || bool(action(static_cast<Command>(tag))));
    const bool tabsEnabled = tabItemsEnabled();
    for (const auto& [tab, item] : tabItems_) {
        item->setChecked(tab == state_->tab());
        item->setEnabled(tabsEnabled);
    }
    for (const auto& [mode, item] : appearanceItems_)
        item->setChecked(mode == state_->appearanceMode());
    QWidget* target = editTarget();
    for (const auto& [which, item] : editItems_)
        item->setEnabled(WorkbenchEditCommands::canRun(which, target));
}

// Null when no control has had the focus yet or the remembered one has been destroyed, as the
// QPointer clears itself.
QWidget* AppDelegate::editTarget() const
{
    QWidget* focus = QApplication::focusWidget();
    return focus && !isMenu(focus) ? focus : editFocus_.data();
}

// An unknown tag is ignored. The drop route is dropped before the state switches, and only when
// the tab really changes; the strip is refreshed even for the same tab, so its display matches the
// state after a click.
void AppDelegate::switchTab(int tag)
{
    const auto tab = WorkbenchTabs::at(tag);
    if (!tab)
        return;
    if (*tab != state_->tab() && window_)
        window_->invalidateFileDropRoute();
    state_->select(*tab);
    refreshNavigation();
}

// The tag is an index into AppearanceModes::all, so anything outside it is rejected before the
// lookup.
void AppDelegate::selectAppearanceFromMenu(int tag)
{
    if (tag < 0 || tag >= static_cast<int>(AppearanceModes::all.size()))
        return;
    setAppearance(AppearanceModes::all[static_cast<size_t>(tag)]);
}

// Only the flag in the state flips here. setAppearance clears it, and navigatePreview declines
// arrow keys while it is set.
void AppDelegate::toggleAppearanceMenu()
{
    state_->setShowingAppearanceMenu(!state_->showingAppearanceMenu());
}

// Returns a copy, so the callback stays valid if running it publishes new actions. The copy can
// itself be empty when the tab offers no such action, which is how validateMenus comes to disable
// the item.
std::function<void()> AppDelegate::action(Command command) const
{
    if (!window_ || !window_->isVisible() || window_->hasSheet())
        return {};
    const auto& actions = state_->actions();
    if (!actions)
        return {};
    switch (command) {
    case Command::openWindow:
        return {};
    case Command::importFiles:
        return actions->importFiles;
    case Command::exportFiles:
        return actions->exportFiles;
    case Command::deleteSelection:
        return actions->deleteSelection;
    case Command::previousPage:
        return actions->previousPage;
    case Command::nextPage:
        return actions->nextPage;
    }
    return {};
}

// openWindow is handled first because it must work without a visible window. The range check needs
// the commands from importFiles to nextPage to keep consecutive values, here 1 to 5.
void AppDelegate::runCommand(int tag)
{
    if (tag == static_cast<int>(Command::openWindow)) {
        openWindow();
        return;
    }
    if (tag < static_cast<int>(Command::importFiles) || tag > static_cast<int>(Command::nextPage))
        return;
    // The item's enabling may be stale when its shortcut fires: ask again.
    if (const auto callback = action(static_cast<Command>(tag)))
        callback();
}

bool AppDelegate::navigatePreview(int step, bool vertical)
{
    if (state_->showingAppearanceMenu())
        return false;
    const auto& published = state_->actions();
    if (!published)
        return false;
    // Copy: a callback may publish new actions and replace the value being read.
    const WorkbenchActions actions = *published;
    const bool hasPageActions = actions.previousPage || actions.nextPage;
    // Moving between files takes vertical keys, and horizontal ones too when there are no pages to
    // turn. Vertical keys without moveFile fall through to the page callbacks.
    if (actions.moveFile && (vertical || !hasPageActions)) {
        actions.moveFile(step);
        return true;
    }
    const auto& forward = step < 0 ? actions.previousPage : actions.nextPage;
    if (forward) {
        forward();
        return true;
    }
    // At the last page nextPage may be empty while previousPage is set: step 1 then runs nothing
    // but still counts as handled, so the key is not passed on. With no page callbacks at all the
    // answer is false.
    return hasPageActions;
}

// open() returns at once, so the box lives on the heap and deletes itself on closing.
void AppDelegate::showAbout()
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("关于 Quillmark"),
                                QStringLiteral("Quillmark ") + QCoreApplication::applicationVersion(), QMessageBox::Ok,
                                window_);
    box->setTextFormat(Qt::PlainText);
    box->setIconPixmap(AppIcon::icon().pixmap(64, 64));
    box->button(QMessageBox::Ok)->setText(QStringLiteral("好"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Window modality blocks only the parent, so without a main window the box has to block the
    // whole application instead.
    box->setWindowModality(window_ ? Qt::WindowModal : Qt::ApplicationModal);
    // A box as narrow as its one line would have the window manager cut its title ("关于…mark"):
    // keep room for the whole title, in a bold title font a fifth larger, beside the title bar's buttons.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    // Integer arithmetic, multiplied before dividing: a title 150 pixels wide gives 150 * 6 / 5 +
    // 160 = 340.
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) * 6 / 5 + 160;
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    box->open();
}

// An address that is invalid or has no scheme is dropped silently; the rest go on with the
// replaceable opener from the options.
void AppDelegate::openHelp(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    WorkbenchWebsite::open(url, window_, options_.openUrl);
}
