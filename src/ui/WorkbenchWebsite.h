#pragma once

#include <QUrl>

// The maker's web pages, opened from the Help menu and from the support link of every file list.
// The product page is the one address; the others lie next to it.
namespace WorkbenchWebsite {

inline QUrl home() { return QUrl(QStringLiteral("https://www.veltrane.com/quillmark/")); }
inline QUrl support() { return home().resolved(QUrl(QStringLiteral("support.html"))); }
inline QUrl privacy() { return home().resolved(QUrl(QStringLiteral("privacy.html"))); }

} // namespace WorkbenchWebsite
