/*
 * Opens and closes one popover that holds the page-number dialog, and keeps showing_, popover_ and
 * dialog_ in step with it. setShowing() is the switch behind the click and "应用": it records the
 * new state first, then has open() build a fresh popover or closes the present one. The popover's
 * callback leads to closed(), which clears the state and sends an empty preview, so a close that
 * did not start here is noticed too.
 */
#include "ui/PDFNumberSettingsButton.h"

#include "ui/PDFMergeNumberSettings.h"
#include "ui/PDFTextPlacementFields.h"
#include "ui/WorkbenchPopover.h"

#include <QApplication>
#include <QLayout>

#include <utility>

PDFNumberSettingsButton::PDFNumberSettingsButton(
    WorkbenchBinding<PDFPageNumbering::Settings> settings,
    std::function<void(const std::optional<PDFPageNumbering::Settings>&)> updatePreview, QWidget* parent)
    : QPushButton(QStringLiteral("页码"), parent), settings_(std::move(settings)), updatePreview_(std::move(updatePreview))
{
    setAccessibleName(QStringLiteral("页码设置"));
    setToolTip(QStringLiteral("页码设置"));
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { setShowing(!showing_); });
}

PDFNumberSettingsButton::~PDFNumberSettingsButton()
{
    if (popover_) {
        // Closing from the destructor must not call back into this half-destroyed button.
        QFrame* popover = popover_;
        popover_ = nullptr;
        showing_ = false;
        delete popover;
    }
}

void PDFNumberSettingsButton::setBusy(bool busy)
{
    busy_ = busy;
    setEnabled(!busy);
}

void PDFNumberSettingsButton::setLocale(const QLocale& locale)
{
    locale_ = locale;
}

void PDFNumberSettingsButton::setShowing(bool showing)
{
    if (showing == showing_)
        return;
    showing_ = showing;
    if (showing_) {
        open();
    } else {
        // With no popover to report back, closed() is called directly so that the preview is still
        // withdrawn.
        if (popover_)
            popover_->close(); // its hide reports through closed()
        else
            closed();
    }
}

void PDFNumberSettingsButton::open()
{
    // The callbacks hold a guarded pointer, not `this`: once the button is gone it reads null and
    // they return.
    QPointer<PDFNumberSettingsButton> self(this);
    auto* popover = new WorkbenchPopover(this, [self] {
        if (self)
            self->closed();
    });
    popover_ = popover;
    dialog_ = new PDFMergeNumberSettings(
        settings_.get(),
        [self](const PDFPageNumbering::Settings& edited) {
            if (self && self->updatePreview_)
                self->updatePreview_(edited);
        },
        [self](const PDFPageNumbering::Settings& applied) {
            if (!self)
                return;
            // Write before closing: closing sends the empty preview, and its receiver may then
            // read the settings through the owner.
            if (self->settings_.set)
                self->settings_.set(applied);
            self->setShowing(false);
        },
        popover->contents(), locale_);
    // Cancel closes the popover itself; showing_ is put right afterwards by closed().
    connect(dialog_, &PDFMergeNumberSettings::cancelRequested, popover, &QWidget::close);
    popover->contents()->layout()->addWidget(dialog_);

    // Below the button when it fits on its screen, else above; the arrow points at the button.
    popover->popUp();
    dialog_->fields()->setFocus();
}

void PDFNumberSettingsButton::closed()
{
    popover_ = nullptr;
    dialog_ = nullptr;
    showing_ = false;
    if (updatePreview_)
        updatePreview_(std::nullopt);
}
