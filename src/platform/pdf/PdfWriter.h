#pragma once

#include "platform/pdf/Canvas.h"

#include <QByteArray>
#include <QSizeF>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <memory>

// A new PDF built page by page through a Canvas. Content streams hold only q/Q, cm, clips, filled
// rectangles and paths, and source pages placed as form XObjects; a source page drawn on many
// output pages is embedded once per writer. Used by one thread at a time; every PdfDocument drawn
// must stay alive (and unused by other threads) until the last write returns, because page
// resources are copied lazily while writing. The output refers to those documents until the writer
// is destroyed: destroy it first, or hand it to the disposal thread before them
// (platform/async/Disposal.h), never free a source on another thread while the writer goes.
class PdfPartsFile;

class PdfWriter {
public:
    struct Options {
        // Draws every annotation of a placed page whose appearance is visible (not hidden,
        // invisible or no-view). The annotations are flattened into a private parse of the
        // source's bytes, so the caller's PdfDocument is never changed.
        bool drawAnnotations = false;
    };

    PdfWriter();
    explicit PdfWriter(Options options);
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Starts a page with /MediaBox [0 0 width height] (points) and returns its canvas, valid until
    // endPage(). The first page's box is stored on the page tree and inherited by every page of the
    // same size; pages of other sizes carry their own. Throws PdfError when a page is already open or the size is not positive and finite.
    Canvas& beginPage(QSizeF size);
    // Adds a borderless link annotation opening `url` over `rect` (points in the open page's space,
    // origin bottom-left) to the open page; a rectangle without width or height is kept as such.
    // Throws PdfError when no page is open, the rectangle is not finite, or
    // the address is not a valid URL.
    void addLink(const QRectF& rect, const QUrl& url);
    // The same with the address as another file stores it (`address` written as those bytes, which
    // need not make a valid URL: "mailto:name at host"). Throws PdfError also for an empty address.
    void addLink(const QRectF& rect, const QByteArray& address);
    // Finishes the open page; it is written in the order the pages were begun. Throws PdfError when
    // no page is open.
    void endPage();
    int pageCount() const;
    // Copies page `pageIndex` of `document` into the output now, as the form that a later
    // Canvas::drawPage of that page places (once per writer either way): a caller can copy its
    // pages while something it draws over them is still being made. Throws what drawPage throws
    // for that page.
    void preparePage(PdfDocument& document, int pageIndex);

    // Writes all finished pages (object streams, compressed). May be called more than once; pages
    // added later appear in later writes. Throws PdfError when a page is still open, when a source
    // cannot be copied, or when the file cannot be written.
    void write(const QString& path);
    QByteArray writeToBytes();
    // Writes the finished pages as part `part` of `file` (see PdfPartsFile.h), on the calling
    // thread. Throws as write() does.
    void writePart(PdfPartsFile& file, int part);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
