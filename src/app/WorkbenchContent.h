#pragma once

#include "ui/AppearanceMode.h"
#include "ui/WorkbenchBinding.h"
#include "ui/WorkbenchPageContext.h"
#include "pdfservices/WorkbenchTab.h"
#include "pdfservices/PDFPageNumbering.h"
#include "watermark/engine/WatermarkPreset.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QShortcut;
class WorkbenchDefaults;
class WorkbenchState;

// The main window's root view. While the window is open it shows the page of the current tab,
// built afresh whenever the tab changes or the window reopens (creating the tab's store on first
// use); while it is closed it shows nothing. It keeps the window's page-number settings (not
// stored) and the watermark presets of the setting "watermark-presets-v1", and draws the
// appearance popover over the top trailing corner while the state asks for it.
// Main thread only.
class WorkbenchContent : public QWidget {
    Q_OBJECT
public:
    // Builds the page widget of `tab`; the root view owns what it returns. Pages read what they
    // need through `content` (state, tab, page-number settings, presets).
    using PageFactory = std::function<QWidget*(WorkbenchTab tab, WorkbenchContent& content)>;

    inline static const QString watermarkPresetsKey = QStringLiteral("watermark-presets-v1");
    // Where stored presets that could not be read are kept, once, before the first write over them.
    inline static const QString watermarkPresetsBackupKey = QStringLiteral("watermark-presets-v1.unreadable-backup");

    // `selectAppearance` runs for a popover row. `defaults` holds the presets and must outlive the
    // view; the presets are decoded again whenever their key changes there.
    WorkbenchContent(WorkbenchState& state, std::function<void(AppearanceMode)> selectAppearance,
                     WorkbenchDefaults& defaults, QWidget* parent = nullptr);
    ~WorkbenchContent() override;

    WorkbenchState& state() { return state_; }
    WorkbenchDefaults& defaults() { return defaults_; }

    // Replaces how pages are made (the tool pages plug in here) and rebuilds the shown page.
    void setPageFactory(PageFactory factory);
    // The default: the tool pages that exist (the label tab's), the placeholder for the others.
    static QWidget* toolPage(WorkbenchTab tab, WorkbenchContent& content);
    // The merge tab's page over the merge store, with the watermark tab's files, the decoded presets
    // and the ticks (WorkbenchMergePage.cpp).
    static QWidget* mergePage(WorkbenchContent& content);
    // The split tab's page over the split store (WorkbenchSplitPage.cpp).
    static QWidget* splitPage(WorkbenchContent& content);
    // An empty page showing the tab's title, refusing drops.
    static QWidget* placeholderPage(WorkbenchTab tab, WorkbenchContent& content);

    // What a page of `tab` is handed: its commands go to the state's publication, its drop route to
    // the window's router through a drop surface, its announcements to the Announcer.
    WorkbenchPageContext pageContext(WorkbenchTab tab);

    // The shown page; null while the window is closed.
    QWidget* activePage() const { return page_; }

    const PDFPageNumbering::Settings& numberSettings() const { return numberSettings_; }
    // A real change forgets the saved export names of the merge and watermark tabs.
    void setNumberSettings(const PDFPageNumbering::Settings& settings);
    // The settings as a page binds them: the defaults, and no writes, once the content is gone.
    WorkbenchBinding<PDFPageNumbering::Settings> numberSettingsBinding()
    {
        return WorkbenchBinding<PDFPageNumbering::Settings>::guarded(this, &WorkbenchContent::numberSettings,
                                                                     &WorkbenchContent::setNumberSettings);
    }

    const QByteArray& watermarkPresets() const { return watermarkPresets_; }
    // Stores the raw preset data in the setting and decodes it anew. When the stored data could not be
    // read, its bytes are first copied to the backup key, unless a backup is already there.
    void setWatermarkPresets(const QByteArray& data);
    // The decoded presets in list order; empty when the stored data cannot be read.
    const QList<WatermarkPreset>& cachedWatermarkPresets() const { return cachedWatermarkPresets_; }

    // The popover's frame while shown; null otherwise.
    QWidget* appearanceMenu() const;
    // The window-wide Escape that closes the popover; enabled only while it is shown.
    QShortcut* escapeShortcut() const { return escape_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildPage();
    void updatePopover();
    void readPresets();

    WorkbenchState& state_;
    std::function<void(AppearanceMode)> selectAppearance_;
    WorkbenchDefaults& defaults_;
    PageFactory factory_;
    QPointer<QWidget> page_;
    PDFPageNumbering::Settings numberSettings_;
    QByteArray watermarkPresets_;
    QList<WatermarkPreset> cachedWatermarkPresets_;
    QWidget* backdrop_ = nullptr;
    QWidget* popover_ = nullptr;
    QShortcut* escape_ = nullptr;
};
