/*
 * Keeps opened PDF documents for reuse in two bounded caches, one keyed by absolute path and
 * checked against the file's revision, the other keyed by a template's revision text. Each pairs a
 * map with a recency list that touch keeps in step, so the two must change together. Callers share
 * ownership, so a document outlives its removal from the cache while they hold it.
 */
#include "pdfservices/PDFPreviewDocuments.h"

#include "pdfservices/PDFDocumentFailure.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/PdfDocument.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Moves `key` to the most recent end and drops the least recently used entry beyond the bound.
template <typename Map>
void touch(QStringList& recency, Map& map, const QString& key)
{
    // Removing first keeps each key in the list once; a stale duplicate could evict an entry still
    // in use.
    recency.removeAll(key);
    recency.append(key);
    if (recency.size() > PDFPreviewDocuments::capacity)
        map.remove(recency.takeFirst());
}

} // namespace

PDFPreviewDocuments::PDFPreviewDocuments() : PDFPreviewDocuments(&PDFDocumentSupport::open) {}

PDFPreviewDocuments::PDFPreviewDocuments(Opener opener) : opener_(std::move(opener)) {}

std::shared_ptr<PdfDocument> PDFPreviewDocuments::open(const QString& path)
{
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const PDFFileRevision revision(path);

    std::shared_ptr<PdfDocument> document;
    const auto found = entries_.constFind(key);
    if (found != entries_.constEnd() && found->revision == revision) {
        document = found->document;
    } else {
        document = opener_(path);
        // Compares again after opening, or content written meanwhile would be cached under the
        // earlier revision.
        if (PDFFileRevision(path) != revision)
            throw PDFDocumentFailure::changed(PDFDocumentSupport::lastPathComponent(path));
        entries_.insert(key, Entry{revision, document});
    }
    touch(recency_, entries_, key);
    return document;
}

std::shared_ptr<PdfDocument> PDFPreviewDocuments::templatePage(const QByteArray& bytes, const QString& revision)
{
    std::shared_ptr<PdfDocument> document = templates_.value(revision);
    if (!document) {
        try {
            document = PdfDocument::openBytes(bytes);
        } catch (const std::exception&) {
            throw PDFTemplateUnreadable();
        }
        templates_.insert(revision, document);
    }
    touch(templateRecency_, templates_, revision);
    // Checked on every call, because a template without pages stays cached once opened.
    int pages = 0;
    try {
        pages = document->pageCount();
    } catch (const std::exception&) {
        pages = 0;
    }
    if (pages < 1)
        throw PDFTemplateUnreadable();
    return document;
}

void PDFPreviewDocuments::removeAll()
{
    entries_.clear();
    recency_.clear();
    templates_.clear();
    templateRecency_.clear();
}
