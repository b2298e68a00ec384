#pragma once

#include <QUrl>

#include <functional>

class QWidget;

// The maker's web pages, opened from the Help menu and from the support link of every file list.
// The product page is the one address; the others lie next to it.
namespace WorkbenchWebsite {

inline QUrl home() { return QUrl(QStringLiteral("https://www.veltrane.com/quillmark/")); }
inline QUrl support() { return home().resolved(QUrl(QStringLiteral("support.html"))); }
inline QUrl privacy() { return home().resolved(QUrl(QStringLiteral("privacy.html"))); }

// Opens `url` in the default browser through `opener` (QDesktopServices when it is empty), which
// answers whether a browser took it. When none did, says so in a short window-modal message on
// `parent` (application-modal without one) that gives the address to visit by hand. Returns
// whether the page opened. Main thread only.
bool open(const QUrl& url, QWidget* parent, const std::function<bool(const QUrl&)>& opener = {});

} // namespace WorkbenchWebsite
