#pragma once

#include "pdfservices/PDFImportSource.h"

#include <QPointer>

class QDialog;

// The password prompt of protected PDFs: an alert-style dialog with the request's texts, a masked
// field of 300 × 24 points with the placeholder "PDF 密码" as the first responder, and the buttons
// "解锁" (Return, also from the field) and "取消" (Escape). Shown through WorkbenchModal, as a
// sheet on the workbench window. Main thread only.
class PDFPasswordPrompt final : public PDFImportSource::PasswordPrompt {
public:
    QCoro::Task<std::optional<QString>> requestPassword(PDFImportSource::PasswordRequest request,
                                                        std::stop_token token) override;

    // The dialog while a request is open (for tests and for dismissing it explicitly); null otherwise.
    QDialog* currentDialog() const { return current_; }

    // Builds the dialog for `request`, unshown; the field is the child QLineEdit named "password".
    static QDialog* makeDialog(const PDFImportSource::PasswordRequest& request, QWidget* parent = nullptr);

private:
    QPointer<QDialog> current_;
};
