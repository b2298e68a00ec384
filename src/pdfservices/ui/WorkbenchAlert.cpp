#include "pdfservices/ui/WorkbenchAlert.h"

#include "pdfservices/ui/WorkbenchModal.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>

namespace {

// Empties `box` and calls `finished` once the box is done; the box itself goes later, outside its
// own signal. Connected in `page`'s context, so `box` (a member of `page`) is alive whenever it runs.
void whenFinished(QPointer<QMessageBox>& box, QWidget* page, std::function<void()> finished)
{
    QObject::connect(box, &QDialog::finished, page, [&box, finished = std::move(finished)] {
        if (box)
            box->deleteLater();
        box = nullptr;
        finished();
    });
}

} // namespace

QMessageBox* WorkbenchAlert::messageBox(QWidget* parent, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(text);
    // Screen readers read an alert's description after its title: the message itself.
    box->setAccessibleDescription(text);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    WorkbenchModal::keepAlertWidth(box);
    return box;
}

void WorkbenchAlert::followError(QPointer<QMessageBox>& alert, QWidget* page, const std::optional<QString>& error,
                                 std::function<void()> dismissed)
{
    if (error) {
        if (!alert) {
            alert = messageBox(page, QStringLiteral("操作未完成"), *error);
            alert->setIcon(QMessageBox::Warning);
            alert->addButton(QStringLiteral("好"), QMessageBox::RejectRole);
            whenFinished(alert, page, std::move(dismissed));
            alert->open();
        } else if (alert->informativeText() != *error) {
            alert->setInformativeText(*error);
            alert->setAccessibleDescription(*error);
        }
    } else if (alert) {
        alert->done(QDialog::Rejected);
    }
}

void WorkbenchAlert::followConfirmation(QPointer<QMessageBox>& box, QWidget* page, bool wanted,
                                        const std::function<QMessageBox*()>& build, std::function<void()> finished)
{
    if (wanted) {
        if (!box) {
            box = build();
            whenFinished(box, page, std::move(finished));
            box->open();
        }
    } else if (box) {
        box->done(QDialog::Rejected);
    }
}
