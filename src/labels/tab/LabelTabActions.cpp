/*
 * Connects the label tab's controls to the store. LabelTabActions bundles the store with access to
 * the CSV session and the general number settings, and the widgets keep copies of it. File choices
 * run as coroutines passed to the store's chooseFile; after the dialog they check the store, the
 * stop token and the session's generation again before acting. The upload button follows the
 * store's signals, while the page-rule button is built anew for each selection and reads and
 * writes through the store.
 */
#include "labels/tab/LabelTabActions.h"

#include "labels/tab/LabelTabPanels.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "ui/PDFNumberSettingsButton.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include "ui/PDFMergeNumberSettings.h"
#include "ui/WorkbenchToolTip.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

// --- LabelTabActions ---

LabelTabActions::LabelTabActions(VeltraneStore& store, WorkbenchBinding<LabelCSVSession> session,
                                 std::function<PDFPageNumbering::Settings()> numberSettings)
    : store_(&store), session_(std::move(session)), numberSettings_(std::move(numberSettings))
{
}

VeltraneStore::SessionSource LabelTabActions::sessionSource() const { return session_.get; }

// The returned function holds its own copy of the session binding instead of `this`, so it stays
// usable after this object is gone.
VeltraneStore::SessionUpdate LabelTabActions::sessionUpdate() const
{
    return [session = session_](const QUuid& id, std::optional<LabelCSVSession::Association> association) {
        // Changes a copy and then sets it as a whole, since the binding is only read through get()
        // and written through set().
        LabelCSVSession changed = session.get();
        changed.update(id, std::move(association));
        session.set(changed);
    };
}

VeltraneStore::ClearAssociation LabelTabActions::clearAssociation() const
{
    // Clearing is an update with no association, so both go through the same path.
    return [update = sessionUpdate()](const QUuid& id) { update(id, std::nullopt); };
}

void LabelTabActions::importTemplate()
{
    if (!store_ || store_->isBusy() || store_->choosingFile())
        return;
    // Remembered before the dialog opens. If the session's generation differs when the dialog
    // returns, the choice belongs to an earlier session and is dropped.
    const QUuid generation = session_.get().generation();
    // Local copies for the coroutine, which can outlast this object; the QPointer turns null if
    // the store is destroyed meanwhile.
    QPointer<VeltraneStore> store = store_;
    auto session = session_;
    store_->chooseFile([store, session, generation](std::stop_token token) -> QCoro::Task<> {
        auto choosing = store->environment().chooseFiles(LabelTabPanels::pdfType, QStringLiteral("上传模板 PDF"), true,
                                                         token);
        const QStringList chosen = co_await std::move(choosing);
        if (!store || token.stop_requested() || session.get().generation() != generation)
            co_return;
        QList<QUrl> urls;
        for (const QString& path : chosen)
            urls.push_back(QUrl::fromLocalFile(path));
        store->importTemplates(urls);
    });
}

void LabelTabActions::associateCSV(const TemplateRecord& record)
{
    if (!store_ || store_->choosingFile() || store_->isBusy())
        return;
    // The selection moves before the check below, so the template is selected even when it cannot
    // take a CSV.
    store_->setSelection(record.id);
    if (!store_->canAssociateCSV(record))
        return;
    const QUuid generation = session_.get().generation();
    QPointer<VeltraneStore> store = store_;
    // The whole object is copied because the button that started the action may be deleted while
    // the dialog is open. The record is captured by value for the same reason.
    const LabelTabActions actions = *this;
    store_->chooseFile([store, actions, record, generation](std::stop_token token) -> QCoro::Task<> {
        auto choosing = store->environment().chooseFiles(LabelTabPanels::csvType, QStringLiteral("上传 CSV"), false,
                                                         token);
        const QStringList chosen = co_await std::move(choosing);
        // The test for an empty choice also guards front() below; a cancelled dialog ends here
        // without an error.
        if (!store || chosen.isEmpty() || token.stop_requested()
            || actions.sessionSource()().generation() != generation)
            co_return;
        const QString path = chosen.front();
        // The panel's filter may let other names through: only a .csv of any letter case is read.
        if (!LabelTabPanels::hasSuffix(path, QStringLiteral("csv"))) {
            store->setError(PDFDocumentSupport::lastPathComponent(path) + QStringLiteral("：")
                            + FileDrop::Failure::unsupported().message());
            co_return;
        }
        // The number settings are read now, after the dialog, so a change made while it was open
        // counts. The session is passed as functions for reading and updating it, not as a
        // snapshot.
        store->associateCSV(path, std::nullopt, record, actions.sessionSource(), actions.numberSettings(),
                            actions.sessionUpdate());
    });
}

// --- UnavailableUploadStyle ---

namespace UnavailableUploadStyle {

// Used for drawing and for sizeHint(), so the measured width matches the text drawn.
QFont font() { return WorkbenchTypography::weighted(WorkbenchTypography::body(), QFont::Medium); }

void paint(QPainter& painter, const QRectF& rect, const QIcon& icon, const QString& title, const QColor& red)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = red;
    fill.setAlphaF(float(fillOpacity));
    QColor border = red;
    border.setAlphaF(float(borderOpacity));
    QPainterPath plate;
    plate.addRoundedRect(rect, cornerRadius, cornerRadius);
    painter.fillPath(plate, fill);
    // A 1-point line inside the plate's edge: its centre half a point in.
    QPainterPath edge;
    // The radius shrinks by the same half point as the rectangle, which keeps the line parallel to
    // the plate's edge at the corners.
    edge.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge);

    const QFont labelFont = font();
    const QFontMetricsF metrics(labelFont);
    const double iconSide = metrics.height();
    const double spacing = 4;
    // Icon, gap and title are centred as one group. In a rectangle 120 wide with a font height of
    // 16 and a title of 60, the group is 80 wide: the icon starts 20 from the left and the text
    // 40.
    const double width = iconSide + spacing + metrics.horizontalAdvance(title);
    double x = rect.left() + (rect.width() - width) / 2;
    const QRectF iconRect(x, rect.top() + (rect.height() - iconSide) / 2, iconSide, iconSide);
    icon.paint(&painter, iconRect.toAlignedRect());
    x += iconSide + spacing;
    painter.setFont(labelFont);
    painter.setPen(red);
    // The text's rectangle reaches to the right edge and the title is not shortened, so the button
    // has to be at least as wide as sizeHint() says.
    painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.restore();
}

} // namespace UnavailableUploadStyle

// --- LabelCSVUploadButton ---

LabelCSVUploadButton::LabelCSVUploadButton(LabelTabActions actions, TemplateRecord record,
                                           std::optional<VeltraneStore::CSVAvailability> availability, QWidget* parent)
    : QPushButton(parent), actions_(std::move(actions)), record_(std::move(record))
{
    setObjectName(QStringLiteral("csvUploadButton"));
    // The reason is fixed for the life of the button; only the text and, when not blocked, the
    // enabled state and tooltip follow later changes.
    if (availability && availability->kind == VeltraneStore::CSVAvailability::Kind::blocked)
        reason_ = availability->reason;
    tintIcon();
    if (reason_) {
        setFont(UnavailableUploadStyle::font());
        setEnabled(false);
        // Our own fixed texts (detection statuses, failure messages), never markup.
        setToolTip(workbenchPlainToolTip(*reason_));
        setAccessibleDescription(*reason_);
    } else {
        // Only a button that is not blocked is connected, so a blocked one never starts an upload
        // and does not react to the store.
        connect(this, &QPushButton::clicked, this, [this] { actions_.associateCSV(record_); });
        VeltraneStore& store = actions_.store();
        // These signals stand for the states that refresh() reads through isBusy() and
        // choosingFile(). The list needs them all to have the same signature.
        for (auto signal : {&VeltraneStore::loadingLibraryChanged, &VeltraneStore::uploadingChanged,
                            &VeltraneStore::receivingDropChanged, &VeltraneStore::exportingChanged,
                            &VeltraneStore::choosingFileChanged})
            connect(&store, signal, this, &LabelCSVUploadButton::refresh);
    }
    // Sets the first text in both cases; the constructor does not set it anywhere else.
    refresh();
}

// The colour is baked into the icon, so it has to be made again whenever the palette changes.
void LabelCSVUploadButton::tintIcon()
{
    const QColor colour = reason_ ? WorkbenchTheme::unavailableRed(palette()) : WorkbenchTheme::ink(palette());
    setIcon(WorkbenchIcons::icon(QStringLiteral("square.and.arrow.up"), colour));
}

void LabelCSVUploadButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // A switch to dark mode must not leave a black symbol on the dark button.
    if (event->type() == QEvent::PaletteChange)
        tintIcon();
}

void LabelCSVUploadButton::refresh()
{
    const bool linked = actions_.sessionSource()().association(record_.id) != nullptr;
    setText(linked ? QStringLiteral("更换 CSV") : QStringLiteral("上传 CSV"));
    // A blocked button still gets the right text, but keeps the reason as its tooltip and stays
    // disabled.
    if (reason_)
        return;
    setToolTip(workbenchPlainToolTip(text()));
    const VeltraneStore& store = actions_.store();
    setEnabled(!store.isBusy() && !store.choosingFile());
}

QSize LabelCSVUploadButton::sizeHint() const
{
    if (!reason_)
        return QPushButton::sizeHint();
    const QFontMetrics metrics(UnavailableUploadStyle::font());
    const int iconSide = metrics.height();
    // The 4 is the gap between icon and title in UnavailableUploadStyle::paint and must change
    // together with it.
    return {UnavailableUploadStyle::horizontalPadding * 2 + iconSide + 4 + metrics.horizontalAdvance(text()) + 1,
            UnavailableUploadStyle::verticalPadding * 2 + metrics.height()};
}

void LabelCSVUploadButton::paintEvent(QPaintEvent* event)
{
    // A blocked button is drawn entirely here, so the platform style does not grey out its red
    // text.
    if (!reason_) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    UnavailableUploadStyle::paint(painter, QRectF(rect()), icon(), text(), WorkbenchTheme::unavailableRed(palette()));
}

// --- LabelPageRuleButton ---

LabelPageRuleButton::LabelPageRuleButton(LabelTabActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    VeltraneStore& store = actions_.store();
    connect(&store, &VeltraneStore::selectionChanged, this, &LabelPageRuleButton::rebuild);
    connect(&store, &VeltraneStore::uploadingChanged, this, &LabelPageRuleButton::updateBusy);
    connect(&store, &VeltraneStore::exportingChanged, this, &LabelPageRuleButton::updateBusy);
    rebuild();
}

void LabelPageRuleButton::rebuild()
{
    // Deleted at once, which also takes it out of the layout, so the old and the new button never
    // stand side by side. button_ becomes null by itself.
    if (button_)
        delete button_.data();
    QPointer<VeltraneStore> store = &actions_.store();
    const LabelTabActions actions = actions_;
    WorkbenchBinding<PDFPageNumbering::Settings> binding{
        [store, actions] {
            if (store) {
                // The selected template's own rule comes first; without a selection or a stored
                // rule the general settings are shown. The lookup happens on each read, so the
                // binding does not hold an outdated record.
                if (const std::optional<TemplateRecord> record = store->selectedRecord(); record && record->numberStyle)
                    return record->numberStyle->settings;
            }
            return actions.numberSettings();
        },
        [store, actions](const PDFPageNumbering::Settings& settings) {
            if (!store || !store->selection())
                return;
            // The function replaces only the settings within the style and leaves its other fields
            // as they are. The general settings are passed along as well.
            store->savePageRule(*store->selection(), actions.numberSettings(),
                                [settings](PDFPageNumbering::Style& style) { style.settings = settings; });
        }};
    auto preview = [store](const std::optional<PDFPageNumbering::Settings>& settings) {
        if (!store)
            return;
        const std::optional<QUuid> selection = store->selection();
        // Settings being tried out are stored as a draft together with the template's id, so they
        // can be told apart from another template's draft.
        if (settings && selection) {
            store->setDraftNumberSettings(VeltraneStore::DraftNumberSettings{*selection, *settings});
            return;
        }
        const auto& draft = store->draftNumberSettings();
        // Clears only a draft of the selected template: with a draft for A and B selected, A's
        // draft stays. With neither a draft nor a selection, it is set to empty again.
        if ((draft && selection && draft->record == *selection) || (!draft && !selection))
            store->setDraftNumberSettings(std::nullopt);
    };
    button_ = new PDFNumberSettingsButton(std::move(binding), std::move(preview), this);
    button_->setObjectName(QStringLiteral("pageRuleButton"));
    layout()->addWidget(button_);
    // The new button does not know the store's state yet, and no signal will announce it.
    updateBusy();
}

void LabelPageRuleButton::updateBusy()
{
    if (!button_)
        return;
    const VeltraneStore& store = actions_.store();
    // Having no selection counts as busy too, because the binding above would then have no
    // template to save to.
    button_->setBusy(!store.selection() || store.uploading() || store.exporting());
}
