#pragma once

#include "platform/pdf/PageGeometry.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTransform>
#include <QUrl>
#include <qpdf/QPDFObjGen.hh>

#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

class QPDF;
class QPDFObjectHandle;
namespace Poppler {
class Document;
class Page;
}

// A failure inside the PDF libraries (unparsable file, missing page, write error). Callers map it
// to their own user-facing failure; its text is for logs and tests only.
class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by open/unlock when a password is needed or the given one is wrong.
class PdfPasswordError : public PdfError {
public:
    using PdfError::PdfError;
};

// One PDF opened from a file or from bytes: page count and boxes come from qpdf (the file as
// stored), rendering from poppler. Each library's instance is created on first use. An instance is
// used by one thread at a time; it may be moved between threads between uses.
class PdfStoredObjects;

class PdfDocument {
public:
    struct RenderOptions {
        bool hideAnnotations = false;
        bool antialias = true;
        // Draws a slice through poppler's QPainter backend, which transforms only the pixels that
        // show: the default renderer scales every picture of the page whole first, so a small slice
        // of a scan costs nearly what the page does. A page that is one plain scanned picture is
        // read from the picture's rows the slice shows instead, with the same pixels (see
        // detail/PdfScanSlice.h). Edges come out slightly differently, so slices meant to be pieced
        // together with others do not use it.
        bool paintSlice = false;
    };

    // An annotation of a page (any subtype) whose action opens a web address.
    struct UriLink {
        QUrl url;           // the address read leniently (a mail text with blanks is no valid QUrl)
        QByteArray address; // the /URI string as stored, without the NUL bytes some writers end it with
        QRectF rect; // the annotation's /Rect as stored, corners normalised (default user space); may
                     // have no width or no height

        bool operator==(const UriLink&) const = default;
    };

    // Reads the file (with read(), never mapped) and parses it. The bytes of one revision of a file
    // (same file, size and change times) are read once and shared by every document of the
    // process that holds them, on any thread. Throws PdfError when it is not a PDF,
    // PdfPasswordError when it needs a password that `password` does not give.
    static std::shared_ptr<PdfDocument> openFile(const QString& path, const QByteArray& password = {});
    // The file bytes openFile shares now, counted once per revision. Any thread.
    static std::size_t sharedFileBytes();
    static std::shared_ptr<PdfDocument> openBytes(QByteArray bytes, const QByteArray& password = {});

    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    // From now on a document destroyed leaves its memory to the system instead of freeing it: for
    // a process whose event loop has ended and that only tears down on its way out. Documents hold
    // no files or locks, so nothing else is skipped. Any thread; cannot be undone.
    static void leaveMemoryAtExit();
    PdfDocument& operator=(const PdfDocument&) = delete;

    const QByteArray& bytes() const;
    bool isEncrypted();   // the file has an /Encrypt dictionary
    bool hasForm();       // the catalog has an /AcroForm dictionary
    int pageCount();      // qpdf's count
    // Whether qpdf's count is above 0, read without walking every page where the tree's first
    // leaf is a page.
    bool hasPages();
    // Throws PdfError for an index outside [0, pageCount()).
    PageGeometry pageGeometry(int pageIndex);
    // Reads every page's geometry and qpdf's page count now, side by side on a few threads for a
    // long document, for a caller about to measure every page. Call it before anything else reads
    // pages (the tree's nodes and pages are read from the file's bytes, as the parse has not changed
    // yet). Never throws: what cannot be read so is read page by page where it is used. With
    // `prepareRenderingAlongside`, poppler reads the file meanwhile, for prepareRendering().
    void loadPageGeometry(bool prepareRenderingAlongside = false) noexcept;
    // Whether loadPageGeometry read the pages itself rather than leaving them to qpdf's own walk.
    bool geometryWalked() const;
    // Every page's object, in page order: what loadPageGeometry found, else qpdf's own walk.
    std::vector<QPDFObjGen> pageObjects();

    // The annotations of page `pageIndex` whose /A is a /URI action, in /Annots order, with the
    // address as the source stores it (read as UTF-8, else as Latin-1, for `url`). Left out: an
    // empty address, one starting with a UTF-16 byte order mark, addresses that could run something
    // (javascript:, and file: addresses that are absolute or climb out with ".."), and annotations
    // without a /Rect of finite numbers. Destinations and other actions are never links here.
    // Throws PdfError for an index outside the document.
    std::vector<UriLink> uriLinks(int pageIndex);

    // Parses what every page holds (its content streams' dictionaries, resources, annotations)
    // now rather than when a writer first uses it, so that documents opened together are read
    // side by side. Stream data is not read. Never throws: whatever cannot be read fails later,
    // where it is used.
    void loadPageObjects() noexcept;

    // A second reader of the same bytes with a parse of its own, for another thread: its pages are
    // this document's pages, found by object number, and it starts with this document's page
    // geometry, so nothing of a page is parsed until it is used. Null when some page of this
    // document is not an object of the file as stored (qpdf repaired the page tree), where the
    // numbers would not name the same pages. Call it on the thread that uses this document.
    std::shared_ptr<PdfDocument> openSibling();

    // Renders page `pageIndex` into `target` (any size, Format_RGB32 expected), where
    // `pointsToPixels` maps the page's visible space (points, origin bottom-left, rotation applied,
    // visible box at the origin) to target pixels (origin top-left). Pixels outside the page are
    // left as they are. Throws PdfError when poppler cannot render the page.
    void render(int pageIndex, QImage& target, const QTransform& pointsToPixels, const RenderOptions& options);

    // What render() would paint into `area` of a target, as an image of `area`'s size
    // (Format_RGB32 where the page covers all of it, else ARGB32 premultiplied, transparent beyond
    // the page). Where the page covers the area and the mapping is axis-aligned, this is the
    // renderer's own bitmap, not a copy. Throws as render() does.
    QImage renderRegion(int pageIndex, const QTransform& pointsToPixels, const QRect& area, const RenderOptions& options);

    // Library objects, for the rest of src/platform only.
    QPDF& qpdf();
    // qpdf's page object of page `pageIndex`, from this document's own page list (a sibling's
    // qpdf has never walked its page tree). Throws PdfError for an index outside the document.
    QPDFObjectHandle pageObject(int pageIndex);
    // Every page's object in page order, and whether `object` is one of them: listed once, for
    // writers that go through a long document in many small parts. Throws PdfError as pageCount().
    const std::vector<QPDFObjectHandle>& pageObjectHandles();
    bool isPageObject(QPDFObjGen object);
    // Puts what every page inherits from its parents on the page itself, once, so that copies of
    // pages need nothing of the tree (see PdfPageTree.h). Throws PdfError as pageCount() does.
    void pushInheritedAttributesToPages();
    // Whether some page has annotations (read once).
    bool hasAnnotations();
    // Whether some annotation has an appearance of its own (/AP) to draw (read once). Checks
    // Cancellation::check() between pages (TaskCancelled); throws PdfError as pageCount() does.
    bool hasAnnotationAppearances();
    // Makes copies of this document's objects take their stream data along at once (see
    // PdfSourcePreparation.h), and tells writers so: nothing may read it from here later.
    void copyStreamDataAtOnce();
    bool copiesStreamDataAtOnce() const;
    // For a parse that one output spends: pages written as stored from it (PdfPartsFile::writePages)
    // drop each object once written, so a long document is never held whole. Nothing else may read
    // the document afterwards.
    void releaseWrittenObjects();
    bool releasesWrittenObjects() const;
    // The parse's objects read as the file stores them (detail/PdfStoredObjects.h), for writers
    // that read most of a long document once: each object read that way is freed once used instead
    // of qpdf keeping the whole object streams it touches. Null where that reading could differ
    // from qpdf's: the file warned on opening, its pages are not the tree as stored, or the parse's
    // objects were changed (pushInheritedAttributesToPages, markObjectsChanged). Owned by the
    // document; the thread using the document uses it.
    PdfStoredObjects* storedObjects();
    // For a parse a writer reads as stored next: the walk of its pages, when it has not been made
    // yet, reads through the reader storedObjects() gives, which then keeps the object streams
    // the walk decoded (up to the reader's budget) instead of the writer decoding them again.
    // Other documents free the walk's reader once the pages are listed.
    void readForStoredWriting();
    // Tells the document that something changed objects of its parse in place.
    void markObjectsChanged();
    Poppler::Document& poppler();
    // Opens what render() draws with, reading this document's bytes in place (poppler-qt keeps a
    // copy of its own), so that a document opened for rendering holds no second copy of the file.
    // Throws PdfError when poppler cannot open it, is locked out or sees other pages than qpdf.
    void prepareRendering();
    // poppler's page `pageIndex`, read through qpdf's rewrite when poppler refuses it. Throws
    // PdfError when poppler has no such page.
    std::unique_ptr<Poppler::Page> popplerPage(int pageIndex);
    // What poppler reads for this document (the file's bytes or qpdf's rewrite of them) and the
    // password, so that another thread can load its own poppler instance of the same pages.
    struct PopplerSource {
        QByteArray bytes;
        QByteArray password;
    };
    PopplerSource popplerSource();
    // The file's own bytes and password, for a reader that checks poppler's page count itself:
    // nothing where poppler must read qpdf's rewrite (a form field tree it could loop on, or one
    // this document already chose). Neither loads poppler nor walks the pages.
    std::optional<PopplerSource> storedPopplerSource();

private:
    PdfDocument();
    void loadPoppler(bool rewrite);
    // loadPageGeometry's walk of a long flat tree on several threads (joined before it returns);
    // false, having found nothing, for any other tree.
    bool walkSideBySide();
    // The slice `slice` (pixels) of page `pageIndex` at the given resolutions, drawn by poppler's
    // QPainter backend (RenderOptions::paintSlice).
    QImage paintedSlice(int pageIndex, double xdpi, double ydpi, const QRect& slice, const RenderOptions& options);
    class CoreRenderer;
    CoreRenderer& coreRenderer();
    struct Private;
    std::unique_ptr<Private> d;
};
