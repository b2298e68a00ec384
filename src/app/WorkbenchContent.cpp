/*
 * Shows the page of the current tab inside the window's root view and draws the appearance popover
 * above it. Signals of the state drive both: a tab or window change runs rebuildPage, which
 * deletes the old page, has the state create the tab's store and only then calls the page factory,
 * while a menu or mode change runs updatePopover. Pages get at shared data through guarded
 * bindings and a page context. Presets travel in a loop: a write goes to the defaults, whose
 * changed signal makes the view decode them again before the watermark page refreshes.
 */
#include "app/WorkbenchContent.h"

#include "app/Announcer.h"
#include "app/WorkbenchFileDropSurface.h"
#include "app/WorkbenchState.h"
#include "labels/tab/VeltraneStore.h"
#include "labels/tab/VeltraneView.h"
#include "preview/PDFThumbnailRenderer.h"
#include "ui/WorkbenchAccessibility.h"
#include "ui/WorkbenchDefaults.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"
#include "watermark/tab/PDFWatermarkView.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Fills the window behind the popover: a click outside the menu closes it.
class PopoverBackdrop : public QWidget {
public:
    // `dismiss` is called without a check on each press, so it must hold a callable.
    explicit PopoverBackdrop(std::function<void()> dismiss, QWidget* parent)
        : QWidget(parent), dismiss_(std::move(dismiss))
    {
        // Qt fills no background for this widget, so the page stays visible underneath.
        setAttribute(Qt::WA_NoSystemBackground);
        setAccessibleName(QString());
    }

protected:
    // The base handler, which would ignore the press, is not called. The press therefore stops
    // here and does not also trigger something on the page below.
    void mousePressEvent(QMouseEvent*) override { dismiss_(); }

private:
    std::function<void()> dismiss_;
};

// The watermark tab's page on the window's files, ticks, stored presets and page-number settings.
QWidget* watermarkPage(WorkbenchContent& content, WorkbenchDefaults& defaults)
{
    WorkbenchState& state = content.state();
    auto numbers = content.numberSettingsBinding();
    auto files = WorkbenchBinding<QList<PDFInput>>::guarded(&state, &WorkbenchState::watermarkFiles,
                                                            &WorkbenchState::setWatermarkFiles);
    // The presets are bound to the content and not to the state, because setWatermarkPresets there
    // also backs up unreadable bytes before a write.
    auto presets = WorkbenchBinding<QByteArray>::guarded(&content, &WorkbenchContent::watermarkPresets,
                                                         &WorkbenchContent::setWatermarkPresets);
    auto ticks = WorkbenchBinding<WatermarkAssignments>::guarded(&state, &WorkbenchState::watermarkAssignments,
                                                                 &WorkbenchState::setWatermarkAssignments);
    // The store is dereferenced here, so this may only be called once state.watermark() is
    // non-null; toolPage tests that first.
    auto* page = new PDFWatermarkView(*state.watermark(), state.thumbnailRenderer(), numbers, files, presets, ticks,
                                      content.pageContext(WorkbenchTab::watermark), &defaults);
    // The page is the receiver of these connections, so they end by themselves when rebuildPage
    // deletes it.
    QObject::connect(&state, &WorkbenchState::watermarkFilesChanged, page, &PDFWatermarkView::sourcesChanged);
    QObject::connect(&state, &WorkbenchState::watermarkAssignmentsChanged, page, &PDFWatermarkView::sourcesChanged);
    // The content connected its own handler to this signal in its constructor, before it built a
    // page. Qt calls slots in the order of connection, so readPresets has already refreshed the
    // bytes when the page reads them here.
    QObject::connect(&defaults, &WorkbenchDefaults::changed, page, [page](const QString& key) {
        if (key == WorkbenchContent::watermarkPresetsKey)
            page->sourcesChanged();
    });
    return page;
}

} // namespace

WorkbenchContent::WorkbenchContent(WorkbenchState& state, std::function<void(AppearanceMode)> selectAppearance,
                                   WorkbenchDefaults& defaults, QWidget* parent)
    : QWidget(parent), state_(state), selectAppearance_(std::move(selectAppearance)), defaults_(defaults),
      factory_(&WorkbenchContent::toolPage)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Every page inherits the interface's body font.
    setFont(WorkbenchTypography::body());

    // Made before the signals are connected, since updatePopover and resizeEvent use the backdrop
    // without a null check.
    backdrop_ = new PopoverBackdrop([this] { state_.setShowingAppearanceMenu(false); }, this);
    backdrop_->hide();
    // Escape belongs to the pages (dialogs, fields, rule panes) except while the popover is up.
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // With window scope the key works wherever the focus is in the window, which is why it has to
    // be disabled while no popover is up.
    escape_->setContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    connect(escape_, &QShortcut::activated, this, [this] { state_.setShowingAppearanceMenu(false); });

    // Read before the first rebuildPage below, so that the first page already finds the decoded
    // presets.
    readPresets();
    connect(&defaults_, &WorkbenchDefaults::changed, this, [this](const QString& key) {
        if (key == watermarkPresetsKey)
            readPresets();
    });

    connect(&state_, &WorkbenchState::tabChanged, this, &WorkbenchContent::rebuildPage);
    connect(&state_, &WorkbenchState::windowOpenChanged, this, &WorkbenchContent::rebuildPage);
    connect(&state_, &WorkbenchState::showingAppearanceMenuChanged, this, &WorkbenchContent::updatePopover);
    connect(&state_, &WorkbenchState::appearanceModeChanged, this, &WorkbenchContent::updatePopover);
    // The signals report only later changes, so a window that is already open gets its first page
    // from this call.
    rebuildPage();
}

WorkbenchContent::~WorkbenchContent() = default;

// Each branch asks for the tab's store as well as the tab, because the page constructors take the
// store by reference. A tab whose store is still null falls through to the placeholder, so
// ensureStore has to run before this.
QWidget* WorkbenchContent::toolPage(WorkbenchTab tab, WorkbenchContent& content)
{
    WorkbenchState& state = content.state();
    if (tab == WorkbenchTab::merge && state.merge())
        return mergePage(content);
    if (tab == WorkbenchTab::watermark && state.watermark())
        return watermarkPage(content, content.defaults_);
    if (tab == WorkbenchTab::split && state.split())
        return splitPage(content);
    // Only the label tab with an existing store gets past this test; what follows can dereference
    // state.labels().
    if (tab != WorkbenchTab::labels || !state.labels())
        return placeholderPage(tab, content);
    auto session =
        WorkbenchBinding<LabelCSVSession>::guarded(&state, &WorkbenchState::labelSession, &WorkbenchState::setLabelSession);
    auto* page = new VeltraneView(*state.labels(), std::move(session), content.numberSettings(),
                                  content.pageContext(tab));
    // The session can also change from outside this page, for example through the merge page's
    // binding, so the page is told of each change.
    QObject::connect(&state, &WorkbenchState::labelSessionChanged, page, &VeltraneView::sessionChanged);
    return page;
}

QWidget* WorkbenchContent::placeholderPage(WorkbenchTab tab, WorkbenchContent& content)
{
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("page-") + WorkbenchTabs::rawValue(tab));
    auto* layout = new QVBoxLayout(page);
    auto* title = new QLabel(WorkbenchTabs::title(tab), page);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    // Scales the inherited body font, so a 10 pt body gives a 16 pt title.
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();

    // The page's drop route with its own texts; until the tool exists it refuses files already at
    // hover, rather than accepting a drag it would then drop with a false message.
    WorkbenchFileDropOptions drop;
    if (tab == WorkbenchTab::labels) {
        drop.prompt = QStringLiteral("拖入 PDF 添加模板，拖入 CSV 关联所选模板");
        drop.rejection = [] { return QStringLiteral("请拖入 PDF 或先选择模板再拖入一份 CSV"); };
    } else {
        drop.prompt = QStringLiteral("拖入 PDF 文件");
        drop.rejection = [] { return QStringLiteral("仅支持 PDF 文件"); };
    }
    drop.canAccept = [] { return false; };
    // A false result counts as a refusal: should a drop arrive all the same, the surface shows the
    // rejection text.
    drop.perform = [](const QList<FileDrop::Result>&) { return false; };
    content.pageContext(tab).installFileDrop(page, std::move(drop));
    return page;
}

// The callbacks hold a guarded pointer and not a reference, so a page may keep its context longer
// than the state lives: publishing and installing then do nothing and isWindowOpen answers false.
WorkbenchPageContext WorkbenchContent::pageContext(WorkbenchTab tab)
{
    WorkbenchPageContext context;
    context.tab = tab;
    QPointer<WorkbenchState> state(&state_);
    // The tab is fixed when the context is made. A late publication from a page of another tab is
    // thus recognised and dropped by WorkbenchState::publishActions.
    context.publishActions = [state, tab](WorkbenchActions actions) {
        if (state)
            state->publishActions(tab, std::move(actions));
    };
    context.installFileDrop = [state, tab](QWidget* root, WorkbenchFileDropOptions options) {
        if (state && root)
            workbenchFileDrop(root, *state, tab, std::move(options));
    };
    context.announce = [](const QString& message) { Announcer::shared().announce(message); };
    context.isWindowOpen = [state] { return state && state->isWindowOpen(); };
    return context;
}

void WorkbenchContent::setPageFactory(PageFactory factory)
{
    // An empty function restores the default factory, so factory_ can be called without a check.
    factory_ = factory ? std::move(factory) : PageFactory(&WorkbenchContent::toolPage);
    rebuildPage();
}

void WorkbenchContent::rebuildPage()
{
    // The old page leaves the tree first, so that its tasks end before the new page starts.
    if (page_) {
        // Deleting at once, and not through deleteLater, ends the page before the next one is
        // built. page_ is a QPointer and turns null by itself, so the early returns below leave no
        // stale pointer behind.
        layout()->removeWidget(page_);
        delete page_.data();
    }
    if (!state_.isWindowOpen())
        return;
    const WorkbenchTab tab = state_.tab();
    // Must come before the factory call: toolPage gives the placeholder for a tab that has no
    // store.
    state_.ensureStore(tab);
    QWidget* page = factory_(tab, *this);
    if (!page)
        return;
    page->setProperty("workbenchPage", WorkbenchTabs::rawValue(tab));
    layout()->addWidget(page);
    page_ = page;
    // A page built while the popover is up must not cover it.
    if (popover_) {
        // The order matters: the popover is raised last, otherwise the backdrop would cover it and
        // take its clicks.
        backdrop_->raise();
        popover_->raise();
    }
}

void WorkbenchContent::setNumberSettings(const PDFPageNumbering::Settings& settings)
{
    // A page writing back equal settings must not cost the user the saved export names.
    if (settings == numberSettings_)
        return;
    numberSettings_ = settings;
    state_.invalidateSavedNames();
}

// The bytes checked are the ones about to be replaced, not `data`. If two unreadable lists are
// overwritten one after the other, the backup keeps the first, because the key exists by the
// second write.
void WorkbenchContent::setWatermarkPresets(const QByteArray& data)
{
    // One damaged or newer-format preset makes the whole list unreadable; writing over it would lose
    // every other preset for good, so its bytes are kept once.
    if (WatermarkPreset::decodeList(watermarkPresets_).unreadable && !defaults_.contains(watermarkPresetsBackupKey))
        defaults_.setValue(watermarkPresetsBackupKey, watermarkPresets_);
    defaults_.setValue(watermarkPresetsKey, data); // reads them back through changed()
}

void WorkbenchContent::readPresets()
{
    const QVariant stored = defaults_.value(watermarkPresetsKey);
    // A value of another type counts as no presets and is not converted. The raw bytes and the
    // decoded list are replaced together, so they always describe the same stored value.
    watermarkPresets_ = stored.typeId() == QMetaType::QByteArray ? stored.toByteArray() : QByteArray();
    cachedWatermarkPresets_ = WatermarkPreset::decodeList(watermarkPresets_).presets;
}

QWidget* WorkbenchContent::appearanceMenu() const
{
    return popover_;
}

// Rebuilds the menu from nothing on every change, so a new appearance mode moves the checkmark
// while the menu stays up. A mode change with the menu hidden ends at the early return.
void WorkbenchContent::updatePopover()
{
    // The popover may be rebuilt from one of its own rows' clicks: let the old one go later.
    if (popover_) {
        popover_->hide();
        popover_->deleteLater();
        // Cleared right away although the frame is deleted later, so appearanceMenu() and
        // rebuildPage never see the outgoing frame.
        popover_ = nullptr;
    }
    escape_->setEnabled(state_.showingAppearanceMenu());
    if (!state_.showingAppearanceMenu()) {
        backdrop_->hide();
        return;
    }
    backdrop_->setGeometry(rect());
    backdrop_->show();
    // Goes above the page first; the menu is raised above the backdrop at the end.
    backdrop_->raise();

    auto* menu = new QFrame(this);
    WorkbenchAccessibility::markChoiceGroup(menu, QStringLiteral("切换外观"));
    menu->setObjectName(QStringLiteral("appearance-menu"));
    menu->setFixedWidth(156);
    // The border is the text colour at an alpha of 31 out of 255, about 12 %, so it follows light
    // and dark palettes.
    const QColor border = palette().color(QPalette::WindowText);
    menu->setStyleSheet(QStringLiteral("QFrame#appearance-menu { background: %1; border: 1px solid rgba(%2, %3, %4, 31); "
                                       "border-radius: 10px; }")
                            .arg(WorkbenchTheme::cardBackground(palette()).name())
                            .arg(border.red())
                            .arg(border.green())
                            .arg(border.blue()));
    auto* rows = new QVBoxLayout(menu);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(2);
    const QColor ink = WorkbenchTheme::ink(palette());
    for (const AppearanceMode mode : AppearanceModes::all) {
        const bool current = mode == state_.appearanceMode();
        auto* row = new QToolButton(menu);
        row->setText(AppearanceModes::title(mode));
        // The current mode shows the checkmark in place of its own symbol.
        row->setIcon(WorkbenchIcons::icon(current ? QStringLiteral("checkmark") : AppearanceModes::symbol(mode), ink));
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setAutoRaise(true);
        row->setCheckable(true);
        row->setChecked(current); // the accessible "selected" state of the current mode
        WorkbenchAccessibility::markChoice(row);
        row->setMinimumHeight(32);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->setStyleSheet(QStringLiteral("QToolButton { text-align: left; padding: 0 8px; border: none; background: transparent; }"));
        row->setProperty("tag", AppearanceModes::position(mode));
        // `mode` is captured by value because the loop variable is gone when the click comes.
        connect(row, &QToolButton::clicked, this, [this, mode] { selectAppearance_(mode); });
        rows->addWidget(row);
    }
    // The size has to be settled before the menu is placed and shown, as no layout of the parent
    // manages it.
    menu->adjustSize();
    popover_ = menu;
    // Leaves 12 px to the right edge: in a view 800 px wide the 156 px menu starts at x = 632.
    // resizeEvent repeats this formula, so the two must change together.
    menu->move(width() - 12 - menu->width(), 8);
    menu->show();
    menu->raise();
}

// Neither the backdrop nor the popover is in the layout, so both are placed by hand. Widening the
// view from 800 to 1000 px moves the menu from x = 632 to 832.
void WorkbenchContent::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    backdrop_->setGeometry(rect());
    if (popover_)
        popover_->move(width() - 12 - popover_->width(), 8);
}
