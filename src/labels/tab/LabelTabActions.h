#pragma once

#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/TemplateRecord.h"
#include "labels/tab/VeltraneStore.h"
#include "pdfservices/PDFPageNumbering.h"
#include "ui/WorkbenchBinding.h"

#include <QPointer>
#include <QPushButton>

#include <functional>
#include <optional>

#include "ui/PDFMergeNumberSettings.h"
#include "ui/PDFNumberSettingsButton.h"

#include <QFrame>

// The label tab's view operations over the store and the window's CSV session, for the tab page to
// place: the template import and CSV upload flows through the open panel, and the session access
// the store's operations take. Holds no state of its own beyond its bindings. Main thread only.
class LabelTabActions {
public:
    // `session` is the window's CSV session binding; `numberSettings` gives the window's
    // page-number settings.
    LabelTabActions(VeltraneStore& store, WorkbenchBinding<LabelCSVSession> session,
                    std::function<PDFPageNumbering::Settings()> numberSettings);

    VeltraneStore& store() const { return *store_; }
    // Reads the bound session.
    VeltraneStore::SessionSource sessionSource() const;
    // Sets or removes one association through LabelCSVSession::update on the binding.
    VeltraneStore::SessionUpdate sessionUpdate() const;
    // Removes one association (template removal).
    VeltraneStore::ClearAssociation clearAssociation() const;
    PDFPageNumbering::Settings numberSettings() const { return numberSettings_(); }

    // "上传模板 PDF": lets the user pick template PDFs and imports them. Nothing while the store is
    // busy or a panel is open; nothing is imported when the window session changed meanwhile.
    void importTemplate();

    // "上传 CSV": selects the template, checks the gate, lets the user pick one CSV and links it.
    void associateCSV(const TemplateRecord& record);

private:
    QPointer<VeltraneStore> store_;
    WorkbenchBinding<LabelCSVSession> session_;
    std::function<PDFPageNumbering::Settings()> numberSettings_;
};

// A template row's CSV button: "上传 CSV", or "更换 CSV" while the window's session links a CSV to
// the template. When the template is blocked it takes its unavailable form: red text with the
// upload symbol on a faint red rounded plate, disabled and inert, the reason as tooltip and
// accessibility description (UnavailableUploadStyle). Otherwise a standard button, disabled while
// the store is busy or a panel is open, that runs LabelTabActions::associateCSV. Main thread only.
class LabelCSVUploadButton : public QPushButton {
    Q_OBJECT
public:
    LabelCSVUploadButton(LabelTabActions actions, TemplateRecord record,
                         std::optional<VeltraneStore::CSVAvailability> availability, QWidget* parent = nullptr);

    bool isUnavailable() const { return reason_.has_value(); }
    // Reads the title and the enabled state again (after a session or store change).
    void refresh();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The upload symbol in the colour of the current palette (red while unavailable).
    void tintIcon();

    LabelTabActions actions_;
    TemplateRecord record_;
    std::optional<QString> reason_;
};

// The unavailable upload button's look: no pressed or hover feedback, only the label.
namespace UnavailableUploadStyle {

inline constexpr double fillOpacity = 0.08;
inline constexpr double borderOpacity = 0.3;
inline constexpr int horizontalPadding = 7;
inline constexpr int verticalPadding = 4;
inline constexpr double cornerRadius = 5;

// The label font: the body font at medium weight.
QFont font();
// Paints the plate and the label into `rect` in `red`.
void paint(QPainter& painter, const QRectF& rect, const QIcon& icon, const QString& title, const QColor& red);

} // namespace UnavailableUploadStyle

// The template list's "页码" button for the selected template: shows the selected template's stored
// page-number settings (the window's when it has none), saves applied settings as its rule (mode
// kept), previews edits as the store's draft, and is disabled without a selection and during an
// upload or an export. A new selection replaces the inner button, closing an open popover.
class LabelPageRuleButton : public QWidget {
    Q_OBJECT
public:
    explicit LabelPageRuleButton(LabelTabActions actions, QWidget* parent = nullptr);

    // The current inner button (replaced on every selection change).
    PDFNumberSettingsButton* button() const { return button_; }

private:
    void rebuild();
    void updateBusy();

    LabelTabActions actions_;
    QPointer<PDFNumberSettingsButton> button_;
};
