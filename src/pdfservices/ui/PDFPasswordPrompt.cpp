/*
 * Builds the password dialog and runs one request through it as a coroutine. makeDialog only
 * assembles and wires the widgets, while requestPassword presents the result, reads the field once
 * the dialog has ended and schedules the dialog's deletion. The two halves meet through the
 * field's object name, and current_ tracks the open dialog without owning it.
 */
#include "pdfservices/ui/PDFPasswordPrompt.h"

#include "pdfservices/ui/WorkbenchModal.h"

#include <QApplication>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

QDialog* PDFPasswordPrompt::makeDialog(const PDFImportSource::PasswordRequest& request, QWidget* parent)
{
    using Request = PDFImportSource::PasswordRequest;
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("pdfPasswordPrompt"));
    dialog->setWindowTitle(Request::messageText());

    auto* icon = new QLabel(dialog);
    icon->setObjectName(QStringLiteral("styleIcon"));
    const QStyle::StandardPixmap pixmap = request.style() == Request::Style::warning
        ? QStyle::SP_MessageBoxWarning
        : QStyle::SP_MessageBoxInformation;
    icon->setPixmap(dialog->style()->standardIcon(pixmap).pixmap(48, 48));
    icon->setProperty("alertStyle", request.style() == Request::Style::warning ? "warning" : "informational");

    auto* message = new QLabel(Request::messageText(), dialog);
    message->setObjectName(QStringLiteral("messageText"));
    message->setTextFormat(Qt::PlainText);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);

    // The file name is outside text: never markup.
    auto* informative = new QLabel(request.informativeText(), dialog);
    informative->setObjectName(QStringLiteral("informativeText"));
    informative->setTextFormat(Qt::PlainText);
    informative->setWordWrap(true);

    auto* field = new QLineEdit(dialog);
    // requestPassword finds the field by this name. Were the two to differ, an accepted dialog
    // would yield no password.
    field->setObjectName(QStringLiteral("password"));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(Request::placeholder());
    field->setFixedSize(300, 24);
    field->setAcceptDrops(false);

    auto* unlock = new QPushButton(Request::unlockButtonTitle(), dialog);
    unlock->setObjectName(QStringLiteral("unlock"));
    unlock->setDefault(true);
    auto* cancel = new QPushButton(Request::cancelButtonTitle(), dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    QObject::connect(unlock, &QPushButton::clicked, dialog, &QDialog::accept);
    // Escape rejects through QDialog itself.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Return in the field goes through the button's click, so both ways of confirming end in the
    // same accept().
    QObject::connect(field, &QLineEdit::returnPressed, unlock, &QPushButton::click);

    auto* text = new QVBoxLayout;
    text->addWidget(message);
    text->addWidget(informative);
    text->addWidget(field);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(unlock);
    auto* layout = new QVBoxLayout(dialog);
    layout->addLayout(top);
    layout->addLayout(buttons);

    field->setFocus();
    return dialog;
}

QCoro::Task<std::optional<QString>> PDFPasswordPrompt::requestPassword(PDFImportSource::PasswordRequest request,
                                                                       std::stop_token token)
{
    QPointer<QDialog> dialog = makeDialog(request, WorkbenchModal::window());
    current_ = dialog;
    auto presenting = WorkbenchModal::present(dialog, token);
    const int response = co_await std::move(presenting);
    std::optional<QString> password;
    // Null when the dialog was destroyed while shown, for instance together with its parent
    // window; the request then ends without a password.
    if (dialog) {
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
        // Accepting an empty field gives an empty string, which callers can tell from the nullopt
        // of a cancelled or stopped request.
        if (response == QDialog::Accepted && field)
            password = field->text();
        // deleteLater() leaves the dialog alive until a later event-loop turn, so the typed text
        // is removed from the field now, whatever the answer was.
        if (field)
            field->clear();
        dialog->deleteLater();
    }
    // A later request may have put its own dialog into current_ during the await; that one is left
    // in place.
    if (current_ == dialog)
        current_ = nullptr;
    co_return password;
}
