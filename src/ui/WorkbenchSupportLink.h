#pragma once

#include <QAbstractButton>

#include <functional>

class QUrl;

// Main thread only.

// "技术支持" with the globe symbol, at the foot of every file list: opens the support page in the
// default browser. Tooltip "在默认浏览器打开技术支持页面".
class WorkbenchSupportLink : public QAbstractButton {
    Q_OBJECT
public:
    explicit WorkbenchSupportLink(QWidget* parent = nullptr);

    // The address opener, answering whether a browser took the address; the default hands it to
    // QDesktopServices. Tests replace it. When nothing opens the page, a short message says so.
    static void setOpener(std::function<bool(const QUrl&)> opener);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
