#include "labels/engine/LabelExport.h"

#include "labels/engine/LabelTemplateDetection.h"
#include "labels/engine/LabelTemplateDiskCache.h"
#include "pdfservices/FilePublisher.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/PDFPageProgress.h"
#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace LabelExport {
namespace {

using ArtworkError = LabelArtwork::ArtworkError;
using FileRevision = LabelArtwork::FileRevision;
using Region = LabelArtwork::Region;

// The template as one export attempt found it: its region decided and page 1 open, with the
// digest unchanged across the opening.
struct PreparedTemplate {
    std::shared_ptr<PdfDocument> document;
    Region region;
    QSizeF size;
};

std::shared_ptr<PdfDocument> openTemplate(const QString& path)
{
    try {
        std::shared_ptr<PdfDocument> document = PDFDocumentSupport::open(path);
        if (document->pageCount() < 1)
            throw ArtworkError::invalidPDF();
        return document;
    } catch (const PdfError&) {
        throw ArtworkError::invalidPDF();
    } catch (const PDFDocumentSupport::Failure&) {
        throw ArtworkError::invalidPDF();
    }
}

QSizeF mediaSize(PdfDocument& document)
{
    try {
        return document.pageGeometry(0).visibleSize();
    } catch (const PdfError&) {
        throw ArtworkError::invalidPDF();
    }
}

// Steps up to the second digest: nothing when the file changed while it was being opened.
std::optional<PreparedTemplate> prepare(const QString& path, const std::optional<Region>& detectedRegion,
                                        const std::optional<FileRevision>& templateRevision, const Services& services)
{
    const std::optional<FileRevision> revision = services.revision(path);
    if (!revision)
        throw ArtworkError::invalidPDF();

    Region region;
    if (detectedRegion && templateRevision && *templateRevision == *revision) {
        region = *detectedRegion;
    } else {
        const LabelArtwork::Detection detection = services.detect(path, *revision);
        if (!detection.isFound())
            throw ArtworkError::detection(detection.status());
        region = *detection.region();
    }

    std::shared_ptr<PdfDocument> document = openTemplate(path);

    const std::optional<FileRevision> again = services.revision(path);
    if (!again || *again != *revision)
        return std::nullopt;
    const QSizeF size = mediaSize(*document);
    return PreparedTemplate{std::move(document), region, size};
}

void writeLabels(const QString& temporaryPath, const PreparedTemplate& prepared, const QStringList& codes,
                 const PDFPageNumbering::Style& numberStyle, const OnProgress& onProgress)
{
    const QSizeF size = prepared.size;
    if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
        throw ArtworkError::cannotWrite();

    // Declared before the pages: the writer copies the template lazily while writing, so the
    // document that VectorPages holds must outlive it.
    const LabelArtwork::VectorPages pages(prepared.document, 0, prepared.region, numberStyle);
    auto output = std::make_unique<PdfWriter>();
    PdfWriter& writer = *output;
    // Freeing ten thousand written pages takes a while: the writer goes to the disposal thread,
    // followed by a reference to the template it copied from, so that one outlives the other.
    std::shared_ptr<PdfDocument> templateDocument = prepared.document;
    const Disposal::HandOverOnExit handover{output, templateDocument};
    const int total = static_cast<int>(codes.size());
    PDFPageProgress progress(total, onProgress);

    for (int i = 1; i <= total; ++i) {
        Cancellation::check();
        Canvas* canvas = nullptr;
        try {
            canvas = &writer.beginPage(size);
        } catch (const PdfError&) {
            throw ArtworkError::cannotWrite();
        }
        try {
            pages.draw(codes.at(i - 1), i, *canvas);
        } catch (...) {
            // The page is closed for form's sake only: nothing of this writer is published.
            try {
                writer.endPage();
            } catch (const PdfError&) {
            }
            throw;
        }
        try {
            writer.endPage();
        } catch (const PdfError&) {
            throw ArtworkError::cannotWrite();
        }
        progress.report(i);
    }

    try {
        writer.write(temporaryPath);
    } catch (const PdfError&) {
        throw ArtworkError::cannotWrite();
    }
}

// realpath, or nothing when the path cannot be resolved.
std::optional<QString> resolved(const QString& path)
{
    char* real = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!real)
        return std::nullopt;
    const QString text = QFile::decodeName(real);
    std::free(real);
    return text;
}

bool inside(const QString& path, const QString& root)
{
    return path == root || path.startsWith(root == QLatin1String("/") ? root : root + QLatin1Char('/'));
}

} // namespace

void validateDestination(const QString& destination, const QString& libraryRoot, const QList<QString>& sources)
{
    if (destination.isEmpty() || libraryRoot.isEmpty())
        throw PDFDocumentFailure::invalidDestination();
    const QString absoluteRoot = QDir::cleanPath(QFileInfo(libraryRoot).absoluteFilePath());
    // Never an empty root: its prefix "/" would refuse every destination.
    const QString root = resolved(absoluteRoot).value_or(absoluteRoot);
    const QFileInfo chosen(destination);
    const std::optional<QString> folder = resolved(chosen.absolutePath());
    if (!folder || inside(*folder, root))
        throw Failure::destinationInLibrary();
    struct stat status {};
    const bool exists = ::lstat(QFile::encodeName(chosen.absoluteFilePath()).constData(), &status) == 0;
    if (exists) {
        if (const std::optional<QString> target = resolved(chosen.absoluteFilePath()); target && inside(*target, root))
            throw Failure::destinationInLibrary();
        // A folder (or a link to one) cannot become the exported file.
        struct stat followed {};
        if (::stat(QFile::encodeName(chosen.absoluteFilePath()).constData(), &followed) == 0 && S_ISDIR(followed.st_mode))
            throw PDFDocumentFailure::invalidDestination();
    }
    PDFDocumentSupport::validateDestination(destination, libraryRoot, sources);
}

Services Services::standard()
{
    Services services;
    services.revision = [](const QString& path) { return LabelTemplateDiskCache::revision(path); };
    services.detect = [](const QString& path, const FileRevision& revision) {
        return LabelTemplateDetection::resolve(path, revision, std::nullopt, std::nullopt);
    };
    return services;
}

void exportLabels(const QString& templatePath, const QStringList& codes, const QString& destination,
                  const PDFPageNumbering::Style& numberStyle, const std::optional<Region>& detectedRegion,
                  const std::optional<FileRevision>& templateRevision, const OnProgress& onProgress,
                  const Services& services)
{
    if (codes.size() > std::numeric_limits<int>::max())
        throw ArtworkError::cannotWrite();

    // A template replaced right after its artwork loaded (a compaction renames a new file into
    // place) is ordinary: one fresh start absorbs it. A second change means the file is unstable.
    std::optional<PreparedTemplate> prepared = prepare(templatePath, detectedRegion, templateRevision, services);
    if (!prepared)
        prepared = prepare(templatePath, detectedRegion, templateRevision, services);
    if (!prepared)
        throw Failure::templateChanged();

    FilePublisher::publishPDF(destination, static_cast<int>(codes.size()), [&](const QString& temporaryPath) {
        writeLabels(temporaryPath, *prepared, codes, numberStyle, onProgress);
    });
}

} // namespace LabelExport
