/*
 * Measures a PDF once, pins the result to the file revision it was read from, and guards later
 * openings with that pin. inspect builds the input; checkRevision compares the stored revision
 * with the file's present one, and both ways of opening go through it first. open then compares
 * the page count as well, which openStructure leaves out. outputSizeDescription works from the
 * stored metrics alone and does not touch the file.
 */
#include "split/engine/PDFSplitSources.h"

#include "pdfservices/FilePublisher.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "pdfservices/PDFPreviewDocuments.h"
#include "split/engine/PDFSplitFailure.h"

namespace PDFSplit {

Input inspect(const PDFImportSource& source, const QLocale& locale)
{
    const QString path = source.path();
    // Taken before measuring and compared again afterwards, so that the page sizes and the stored
    // revision describe the same state of the file.
    const PDFFileRevision before(path);
    PDFInput::PageMetrics metrics = PDFInput::pageMetrics(path);
    if (PDFFileRevision(path) != before)
        throw Failure::changed(source.displayName());

    const int pageCount = static_cast<int>(metrics.sizes.size());
    // The members are initialised in the order written, so fileInformation reads metrics.first
    // before the metrics are moved away. Swapping the two would read a moved-from object.
    return Input{
        .id = newID(),
        .source = source,
        .pageCount = pageCount,
        .fileInformation = fileInformation(pageCount, metrics.first, source.modificationDate(), locale),
        .metrics = std::move(metrics),
        .revision = before,
        .numbering = PDFPageNumbering::Mode::off,
    };
}

QString fileInformation(int pageCount, QSizeF firstPageSize, const std::optional<QDateTime>& date, const QLocale& locale)
{
    QStringList parts{QString::number(pageCount) + QStringLiteral(" 页"),
                      PDFDocumentSupport::pdfMillimeterDescription(firstPageSize, locale)};
    if (date)
        parts.append(FilePublisher::formattedModificationDate(*date));
    return parts.join(QStringLiteral(" \u00B7 "));
}

void checkRevision(const Input& input)
{
    if (PDFFileRevision(input.source.path()) != input.revision)
        throw Failure::changed(input.name());
}

namespace {

std::shared_ptr<PdfDocument> openChecked(const Input& input, PDFPreviewDocuments* documents)
{
    checkRevision(input);
    const QString path = input.source.path();
    std::shared_ptr<PdfDocument> document = documents ? documents->open(path) : PDFDocumentSupport::open(path);
    int pageCount = -1;
    // Counting can fail even after the open succeeded. A PdfError here is reported as an
    // unreadable file, not as a changed one.
    try {
        pageCount = document->pageCount();
    } catch (const PdfError&) {
        throw PDFDocumentSupport::Failure::unreadable(PDFDocumentSupport::lastPathComponent(path));
    }
    // Page indexes picked against the inspected count, such as 0 to 9 for ten pages, would no
    // longer fit a document of another length.
    if (pageCount != input.pageCount)
        throw Failure::changed(input.name());
    return document;
}

} // namespace

std::shared_ptr<PdfDocument> open(const Input& input, PDFPreviewDocuments* documents)
{
    return openChecked(input, documents);
}

std::shared_ptr<PdfDocument> openStructure(const Input& input)
{
    checkRevision(input);
    const QString path = input.source.path();
    try {
        // qpdf reads the cross-reference data and the objects asked for, nothing more. The page
        // tree is not walked to count it again: the revision is the inspected one, so it is the
        // tree inspection counted, and whoever walks it (bookmarks, export) checks it then.
        return PdfDocument::openFile(path);
    } catch (const TaskCancelled&) {
        // A cancellation has to leave as it is; the broader handler below could otherwise turn it
        // into an unreadable file.
        throw;
    } catch (const std::exception&) {
        throw PDFDocumentSupport::Failure::unreadable(PDFDocumentSupport::lastPathComponent(path));
    }
}

// Describes the first page of the first group and adds a suffix when another listed page differs
// in size. No groups, an empty first group or a first index outside the measured sizes gives no
// description.
std::optional<QString> Input::outputSizeDescription(const QList<Group>& groups, const QLocale& locale) const
{
    if (groups.isEmpty() || groups.first().pages.isEmpty())
        return std::nullopt;
    const int first = groups.first().pages.first();
    if (first < 0 || first >= metrics.sizes.size())
        return std::nullopt;
    const QSizeF size = metrics.sizes[first];
    QString suffix;
    // A mixed document can still give uniform output: if only page 2 differs in size, a group of
    // pages 0 and 1 gets no suffix, and adding page 2 brings it.
    if (metrics.mixed) {
        for (const Group& group : groups) {
            for (int page : group.pages) {
                // A page beyond the measured ones is not a size of this document; it is left out.
                if (page < 0 || page >= metrics.sizes.size())
                    continue;
                const QSizeF other = metrics.sizes[page];
                // Width and height are compared exactly, because the equality operator of QSizeF
                // is a fuzzy one.
                if (other.width() != size.width() || other.height() != size.height()) {
                    suffix = QStringLiteral("（多种尺寸）");
                    break;
                }
            }
            // The break above leaves only the loop over one group's pages; this one ends the
            // search.
            if (!suffix.isEmpty())
                break;
        }
    }
    return PDFDocumentSupport::pdfMillimeterDescription(size, locale) + suffix;
}

} // namespace PDFSplit
