#pragma once

#include "platform/pdf/PdfPageText.h"

#include <QByteArray>

#include <memory>

class PdfDocument;

// Reads page texts of a document on another thread, from a poppler instance of its own that
// reads exactly the pages the document's poppler reads: the file as stored where poppler reads it
// with the document's pages, else the document's own source (qpdf's rewrite of it). The instance
// is poppler's core document, read in place from the shared bytes and drawn without the per-page
// copy of the cross-reference table poppler-qt makes for documents shared between threads. On a
// plain page tree each page is drawn from a page object made for the read, so a reader holds no
// page it has read (poppler's catalog keeps every page up to the last one asked for).
class PdfTextReader {
public:
    // A reader of pages [0, pageCount) of `document`. On the document's thread; it may parse the
    // file there once to see whether poppler reads it as stored. Afterwards the reader is
    // independent of the document and used by one thread at a time.
    PdfTextReader(PdfDocument& document, int pageCount);
    ~PdfTextReader();
    PdfTextReader(const PdfTextReader&) = delete;
    PdfTextReader& operator=(const PdfTextReader&) = delete;

    // Another reader of the same source with an instance of its own, parsed at its first read.
    // Cheap; on the thread that uses this reader.
    std::unique_ptr<PdfTextReader> sibling() const;

    // The text of page `pageIndex` with its boxes in poppler's display space: PdfPageText::place
    // with the page's visible size finishes it. Throws PdfError when the page cannot be read.
    PdfPageText read(int pageIndex);
    // Frees the poppler instance (a later read loads it again). Freeing a large document takes
    // long: helpers call this on their own thread when done.
    void release();

private:
    PdfTextReader() = default;
    struct Instance;
    // Parses the source; throws PdfError when poppler cannot open it or sees other pages.
    void load();

    QByteArray bytes_;
    QByteArray password_;
    int pageCount_ = 0;
    std::unique_ptr<Instance> instance_;
};
