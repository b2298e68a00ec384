#pragma once

#include "pdfservices/PDFPageNumbering.h"
#include "ui/WorkbenchBinding.h"

#include <QLocale>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <optional>

class QFrame;
class PDFMergeNumberSettings;

// The "页码" button at the foot of every file list. A click opens the page-number dialog in a
// popover beside the button (a WorkbenchPopover: below it when it fits on the screen, else above;
// Escape and a click outside close it); a second
// click closes it. Each opening starts a new dialog from the settings applied at that moment.
// "应用" writes the dialog's settings through the binding and closes the popover.
//
// `updatePreview` receives the settings being edited (0.12 s after opening and after the last
// change) and, whenever the popover closes by any way, nothing; after "应用" the applied settings
// are already written when that happens. Disabled while busy. Main thread only.
class PDFNumberSettingsButton : public QPushButton {
    Q_OBJECT
public:
    PDFNumberSettingsButton(WorkbenchBinding<PDFPageNumbering::Settings> settings,
                            std::function<void(const std::optional<PDFPageNumbering::Settings>&)> updatePreview,
                            QWidget* parent = nullptr);
    ~PDFNumberSettingsButton() override;

    void setBusy(bool busy);
    bool isBusy() const { return busy_; }

    bool isShowing() const { return showing_; }
    void setShowing(bool showing);

    // The open popover and its dialog; null while closed.
    QFrame* popover() const { return popover_; }
    PDFMergeNumberSettings* dialog() const { return dialog_; }

    // The locale of the dialog's number texts (the user's locale unless a test sets one).
    void setLocale(const QLocale& locale);

private:
    void open();
    void closed();

    WorkbenchBinding<PDFPageNumbering::Settings> settings_;
    std::function<void(const std::optional<PDFPageNumbering::Settings>&)> updatePreview_;
    bool busy_ = false;
    bool showing_ = false;
    bool ignoreNextClick_ = false;
    QLocale locale_;
    QPointer<QFrame> popover_;
    QPointer<PDFMergeNumberSettings> dialog_;
};
