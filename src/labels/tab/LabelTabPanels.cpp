/*
 * Fills in the label tab's default surroundings: Environment::standard() binds callbacks for
 * memory size, clock, time zone, file and destination panels, password prompt and export, which
 * VeltraneStore then calls without knowing the platform. The file chooser passes through to the
 * shared open panel under the label tab's own panel name.
 */
#include "labels/tab/LabelTabPanels.h"

#include "labels/tab/VeltraneStore.h"
#include "labels/engine/LabelExport.h"
#include "pdfservices/ui/PDFExportDestinationPanel.h"
#include "pdfservices/ui/PDFOpenPanel.h"
#include "pdfservices/ui/PDFPasswordPrompt.h"

#include <QDateTime>
#include <QDialog>
#include <QTimeZone>

#include <unistd.h>

namespace LabelTabPanels {

bool hasSuffix(const QString& path, const QString& suffix) { return PDFOpenPanel::hasSuffix(path, suffix); }

QCoro::Task<QStringList> chooseFiles(QString mimeType, QString title, bool multiple, std::stop_token token)
{
    return PDFOpenPanel::chooseFiles(std::move(mimeType), std::move(title), multiple, std::move(token),
                                     QStringLiteral("labelOpenPanel"));
}

} // namespace LabelTabPanels

VeltraneStore::Environment VeltraneStore::Environment::standard()
{
    Environment environment;
    environment.physicalMemory = [] {
        // sysconf returns -1 when a value is unknown; the result is then 0, which artworkCostLimit
        // raises to its lower bound.
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long size = ::sysconf(_SC_PAGESIZE);
        return pages > 0 && size > 0 ? quint64(pages) * quint64(size) : quint64(0);
    };
    environment.clock = [] { return QDateTime::currentDateTimeUtc(); };
    environment.timeZone = [] { return QTimeZone::systemTimeZone(); };
    environment.chooseFiles = LabelTabPanels::chooseFiles;
    environment.chooseDestination = PDFExportDestination::choose;
    environment.passwordPrompt = std::make_shared<PDFPasswordPrompt>();
    // Captures nothing, because runExport copies this callback into work for a background thread.
    environment.exportPages = [](const QString& templatePath, const QStringList& codes, const QString& destination,
                                 const PDFPageNumbering::Style& style, const std::optional<LabelArtwork::Region>& region,
                                 const std::optional<LabelArtwork::FileRevision>& revision,
                                 const std::function<void(int, int)>& onProgress) {
        LabelExport::exportLabels(templatePath, codes, destination, style, region, revision, onProgress);
    };
    // diskCache and loadArtwork are not set here: the store's constructor supplies the shared disk
    // cache, and without a loader artwork comes from the scan cache.
    return environment;
}
