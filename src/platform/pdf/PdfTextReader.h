#pragma once

#include "platform/pdf/PdfPageText.h"

#include <QByteArray>

#include <memory>

class PdfDocument;
namespace Poppler {
class Document;
}

// Reads page texts of a document on another thread, from a poppler instance of its own loaded
// from exactly what the document's poppler reads. Create it on the document's thread; afterwards
// it is independent of the document and used by one thread at a time.
class PdfTextReader {
public:
    explicit PdfTextReader(PdfDocument& document);
    ~PdfTextReader();
    PdfTextReader(const PdfTextReader&) = delete;
    PdfTextReader& operator=(const PdfTextReader&) = delete;

    // The text of page `pageIndex` with its boxes in poppler's display space: PdfPageText::place
    // with the page's visible size finishes it. Throws PdfError when the page cannot be read.
    PdfPageText read(int pageIndex);
    // Frees the poppler instance (a later read loads it again). Freeing a large document takes
    // long: helpers call this on their own thread when done.
    void release();

private:
    QByteArray bytes_;
    QByteArray password_;
    std::unique_ptr<Poppler::Document> poppler_;
};
