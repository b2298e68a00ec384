#include "labels/tab/LabelTabPanels.h"

#include "labels/tab/VeltraneStore.h"
#include "labels/engine/LabelExport.h"
#include "pdfservices/ui/PDFExportDestinationPanel.h"
#include "pdfservices/ui/PDFPasswordPrompt.h"
#include "pdfservices/ui/WorkbenchModal.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>
#include <QTimeZone>

#include <unistd.h>

namespace LabelTabPanels {

bool hasSuffix(const QString& path, const QString& suffix)
{
    return QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0;
}

QCoro::Task<QStringList> chooseFiles(QString mimeType, QString title, bool multiple, std::stop_token token)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    QStringList globs;
    for (const QString& glob : type.globPatterns()) {
        globs << glob;
        if (glob.toUpper() != glob)
            globs << glob.toUpper();
    }
    QPointer<QFileDialog> panel = new QFileDialog(WorkbenchModal::window());
    panel->setObjectName(QStringLiteral("labelOpenPanel"));
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setWindowTitle(title);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!globs.isEmpty())
        panel->setNameFilter(type.comment() + QStringLiteral(" (") + globs.join(QLatin1Char(' ')) + QLatin1Char(')'));
    const int response = co_await WorkbenchModal::present(panel, token);
    QStringList chosen;
    if (panel) {
        if (response == WorkbenchModal::okResponse && !token.stop_requested())
            chosen = panel->selectedFiles();
        panel->deleteLater();
    }
    co_return chosen;
}

} // namespace LabelTabPanels

VeltraneStore::Environment VeltraneStore::Environment::standard()
{
    Environment environment;
    environment.physicalMemory = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long size = ::sysconf(_SC_PAGESIZE);
        return pages > 0 && size > 0 ? quint64(pages) * quint64(size) : quint64(0);
    };
    environment.clock = [] { return QDateTime::currentDateTimeUtc(); };
    environment.timeZone = [] { return QTimeZone::systemTimeZone(); };
    environment.chooseFiles = LabelTabPanels::chooseFiles;
    environment.chooseDestination = PDFExportDestination::choose;
    environment.passwordPrompt = std::make_shared<PDFPasswordPrompt>();
    environment.exportPages = [](const QString& templatePath, const QStringList& codes, const QString& destination,
                                 const PDFPageNumbering::Style& style, const std::optional<LabelArtwork::Region>& region,
                                 const std::optional<LabelArtwork::FileRevision>& revision,
                                 const std::function<void(int, int)>& onProgress) {
        LabelExport::exportLabels(templatePath, codes, destination, style, region, revision, onProgress);
    };
    return environment;
}
