/*
 * Turns a label template and its associated codes into one merge source. The template is detected
 * first, then read into memory and parsed, with its revision taken before detection and again
 * after the read so that region and bytes belong together. The resulting input carries the bytes
 * themselves along with the codes. Errors on the way come out as one labels failure naming the
 * batch, while cancellation passes through as it is.
 */
#include "merge/engine/PDFMerge.h"

#include "labels/engine/LabelTemplateDetection.h"
#include "labels/engine/LabelTemplateDiskCache.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"

#include <QFile>
#include <QUuid>

#include <functional>

namespace PDFMerge {

namespace {

QByteArray readTemplate(const QString& path, const QString& name)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure::unreadable(name);
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got even when reading breaks off, so the error state is what
    // tells a partial template from a whole one.
    if (file.error() != QFileDevice::NoError)
        throw Failure::unreadable(name);
    return bytes;
}

std::function<void()> beforeTemplateRead; // set by tests (setBeforeTemplateRead)

} // namespace

void setBeforeTemplateRead(std::function<void()> hook)
{
    beforeTemplateRead = std::move(hook);
}

PDFInput inspectLabels(const QString& name, const QString& templatePath, const LabelCSVSession::Association& association,
                       const PDFPageNumbering::Style& numberStyle)
{
    Cancellation::check();
    try {
        const std::optional<LabelArtwork::FileRevision> revision = LabelTemplateDiskCache::revision(templatePath);
        if (!revision)
            throw Failure::unreadable(name);
        const LabelArtwork::Detection detection =
            LabelTemplateDetection::resolve(templatePath, revision, std::nullopt, std::nullopt);
        if (!detection.isFound())
            throw LabelArtwork::ArtworkError::detection(detection.status());
        // Sits between detection and reading, so a hook that alters the template here triggers the
        // changed failure below.
        if (beforeTemplateRead)
            beforeTemplateRead();
        QByteArray bytes = readTemplate(templatePath, name);
        // The bytes must be the ones the detection was made for.
        if (LabelTemplateDiskCache::revision(templatePath) != revision)
            throw Failure::changed(name);

        std::shared_ptr<PdfDocument> document;
        try {
            document = PdfDocument::openBytes(bytes);
            if (document->pageCount() < 1)
                throw Failure::invalidPageSize(name);
        } catch (const PdfError&) {
            throw Failure::invalidPageSize(name);
        }
        // Only the first page is measured; its size stands for the whole batch, which is why the
        // input reports no mixed sizes. One page is counted per code: 30 codes give a pageCount of
        // 30.
        const QSizeF size = PDFDocumentSupport::visibleSize(*document, 0, name);

        return PDFInput{
            .id = QUuid::createUuid(),
            .source = PDFInput::Source::labels({
                .templateBytes = std::move(bytes),
                .codes = association.codes,
                .files = {templatePath},
                .numberStyle = numberStyle,
                .region = *detection.region(),
            }),
            .name = name,
            .pageCount = int(association.codes.size()),
            .largestPageSize = size,
            .firstPageSize = size,
            .hasMixedPageSizes = false,
            .modificationDescription = association.sourceTimeDescription(),
            .previewPageSizes = std::nullopt,
            .labelTemplateRevision = revision->digest,
            .labelRevision = association.token,
            .numbering = PDFPageNumbering::Mode::off,
        };
    } catch (const TaskCancelled&) {
        // Must come before the catch-all, which would turn a cancellation into an error message.
        throw;
    } catch (...) {
        // Failures thrown above end up here too: their message becomes the detail, so callers see
        // the kind labels rather than, say, changed.
        throw Failure::labels(name, messageOf(std::current_exception()));
    }
}

} // namespace PDFMerge
