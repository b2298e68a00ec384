/*
 * Returns before the user has answered the message: `false` reaches the caller while the box is
 * still on screen.
 */
#include "ui/WorkbenchWebsite.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>

namespace WorkbenchWebsite {

bool open(const QUrl& url, QWidget* parent, const std::function<bool(const QUrl&)>& opener)
{
    const bool opened = opener ? opener(url) : QDesktopServices::openUrl(url);
    if (opened)
        return true;
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("无法打开网页"),
                                QStringLiteral("没有可以打开网页的浏览器。请在浏览器中访问："), QMessageBox::NoButton,
                                parent);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(url.toString());
    box->addButton(QStringLiteral("好"), QMessageBox::AcceptRole);
    // `open()` does not block, so the box must outlive this call. It frees itself on closing,
    // since without a parent nothing else would.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
    return false;
}

} // namespace WorkbenchWebsite
