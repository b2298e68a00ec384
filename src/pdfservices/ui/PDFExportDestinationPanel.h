#pragma once

#include "pdfservices/PDFExportFilename.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

class QSettings;

// The export save panel. Main thread only.
namespace PDFExportDestination {

inline const QString expandedStateKey = QStringLiteral("NSNavPanelExpandedStateForSaveMode");
inline const QString expandedStateKey2 = QStringLiteral("NSNavPanelExpandedStateForSaveMode2");

// Writes true under each of the two expanded-panel keys that has no value in `settings`; a value of
// any kind already there is left alone.
void registerExpandedSavePanelDefault(QSettings& settings);

// Asks where to write a PDF: a save panel titled "选择 PDF 导出位置" for PDF files only, the name
// field holding panelFilename(`filename`), starting in `directory` when given, shown as a sheet
// through WorkbenchModal. The expanded-panel defaults are registered in the standard settings
// first. A chosen name whose extension is not "pdf" (any case) gets ".pdf"; when a file of that
// completed name exists, the user confirms replacing it, or the panel comes back. Gives the chosen
// path, or nothing when the user cancelled or `token` stopped (the open panel is then closed).
QCoro::Task<std::optional<QString>> choose(QString filename, std::optional<QString> directory, std::stop_token token);

} // namespace PDFExportDestination
