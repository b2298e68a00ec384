#pragma once

#include "pdfservices/PDFDocumentFailure.h"

#include <QImage>
#include <QPainter>
#include <QList>
#include <QLocale>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

class Canvas;
class PdfDocument;
class PdfWriter;

// Stateless operations every tool uses to touch PDF files safely. All are safe on any thread; the
// documents they return or take are used by one thread at a time.
namespace PDFDocumentSupport {

using Failure = PDFDocumentFailure;

// The last path component of `path` ("b" for "/a/b/"), as shown in messages.
QString lastPathComponent(const QString& path);

// Opens the PDF at `path` (read with read(), parsed by qpdf and poppler). Throws
// Failure::unreadable(last path component) when the file cannot be read or parsed, is not a
// regular file, needs a password, or has no pages (qpdf's count). Never blocks on a FIFO.
std::shared_ptr<PdfDocument> open(const QString& path);
// open for a writer that only places the pages as vectors: the same checks and errors, but the
// rendering library does not parse the file (it would hold a second copy of a long document's
// structure for nothing). The document is read for a writer that reads it as stored
// (PdfDocument::readForStoredWriting).
std::shared_ptr<PdfDocument> openForDrawing(const QString& path);
// open for a caller about to measure every page: the same checks and errors, with every page's
// geometry read at once (side by side on a few threads for a long document).
std::shared_ptr<PdfDocument> openForMeasuring(const QString& path);
// openForMeasuring for `document`, already opened from `path` by PdfDocument::openFile and not
// read since beyond its page count: the same checks and errors.
std::shared_ptr<PdfDocument> readyForMeasuring(std::shared_ptr<PdfDocument> document, const QString& path);

// The size every part of the system uses for page `pageIndex` (0-based): crop box ∩ media box in
// points, width and height swapped when the rotation is 90 or 270. Throws Failure::invalidPageSize
// with `name` when the size is not finite and positive or the page cannot be read.
QSizeF visibleSize(PdfDocument& document, int pageIndex, const QString& name);

// Renders a preview of a canvas of `canvas` points into a white Format_RGB32 bitmap (sRGB) whose
// longer side is `maximumPixelDimension` pixels: sizes are ceil(side × scale), at least 1, and the
// canvas is centred. `draw` receives a canvas in canvas points (origin bottom-left); its errors
// propagate. Throws TaskCancelled when the current task is cancelled after drawing, and
// Failure::write when the bitmap cannot be made. Requires a positive finite canvas and a positive
// maximum (otherwise Failure::write).
// With `drawAnnotations`, pages drawn on the canvas show every annotation that is not hidden; with
// `paintSlice` they are drawn as RasterCanvas::Options::paintSlice says.
QImage renderPreview(QSizeF canvas, int maximumPixelDimension, const std::function<void(Canvas&)>& draw,
                     bool drawAnnotations = false, bool paintSlice = false);

// Draws a preview `image` into `target` (the painter's logical coordinates). When the painter only
// translates and the image is within a device pixel of the target's size on the device, as a
// renderPreview() made for that size is, it goes in pixel for pixel on whole device pixels, centred
// on the target: stretching it by a fraction of a pixel would blur a hairline into a faint grey.
// Any other image is scaled smoothly into the target. GUI thread only (it paints).
void drawPreviewImage(QPainter& painter, const QRectF& target, const QImage& image);

// The label template library's folder (cleaned absolute path): the folder every export protects.
QString templateLibraryRoot();

// Refuses (Failure::invalidDestination) a destination that equals or lies inside
// `protectedDirectory`, or that names one of `sources` (same path after resolving links, or the
// same file by device and inode, e.g. a hard link). Paths are resolved with realpath where they
// exist, else through their nearest existing ancestor; an empty destination or protected folder
// is refused.
void validateDestination(const QString& destination, const QString& protectedDirectory, const QList<QString>& sources);

// Begins a page with /MediaBox [0 0 width height] on `writer` and returns its canvas. Throws
// PdfError as PdfWriter::beginPage does.
Canvas& beginPage(QSizeF canvas, PdfWriter& writer);

// "210 × 297 mm": width and height in millimetres (25.4/72 mm per point) formatted by `locale` with
// no fraction digits (its grouping applies).
QString pdfMillimeterDescription(QSizeF size, const QLocale& locale = QLocale());

} // namespace PDFDocumentSupport
