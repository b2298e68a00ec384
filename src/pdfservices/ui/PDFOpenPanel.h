#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <stop_token>

// The tools' open panel. Main thread only.
namespace PDFOpenPanel {

inline const QString pdfType = QStringLiteral("application/pdf");

// Shows a non-native open panel titled `title` for files of `mimeType` (also matching the type's
// extensions in upper case, since the panel's globs are case-sensitive here) as a sheet through
// WorkbenchModal; several files when `multiple`. The panel's object name is `objectName`. Gives the
// chosen paths, or nothing when the user cancelled or `token` stopped (the panel is then closed).
QCoro::Task<QStringList> chooseFiles(QString mimeType, QString title, bool multiple, std::stop_token token,
                                     QString objectName = QStringLiteral("openPanel"));

// Whether `path` has the extension `suffix`, compared case-insensitively.
bool hasSuffix(const QString& path, const QString& suffix);

} // namespace PDFOpenPanel
