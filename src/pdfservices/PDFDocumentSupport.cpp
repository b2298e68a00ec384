/*
 * Opens PDF files under one set of checks, measures pages, renders and paints previews, and
 * refuses export destinations that would overwrite an input. The open functions all go through
 * checked() and differ only in its flags, so a damaged or locked file ends in the same kind of
 * failure. renderPreview() makes a bitmap for a given pixel size, which drawPreviewImage() can
 * then place without scaling. validateDestination() compares resolved paths from canonical() first
 * and file identities second.
 */
#include "pdfservices/PDFDocumentSupport.h"

#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"
#include "platform/pdf/RasterCanvas.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace PDFDocumentSupport {

namespace {

QString absolutePath(const QString& path)
{
    return QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
}

std::optional<QString> realPath(const QString& path)
{
    // A null buffer makes realpath allocate the result, hence the free below. It fails when a
    // component is missing, which is what sends canonical() one level up.
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

// The path with symbolic links resolved as far as the file system allows: the item itself when it
// exists, else its nearest existing ancestor with the remaining components appended. Never empty
// for a non-empty path, so "" can never make two different paths compare equal.
QString canonical(const QString& path)
{
    QString head = absolutePath(path);
    // Missing components, last one first. For /a/link/new/x.pdf, where link points to /b and new
    // is missing, the list becomes x.pdf, new; then /a/link resolves to /b and the result is
    // /b/new/x.pdf.
    QStringList tail;
    for (;;) {
        if (std::optional<QString> resolved = realPath(head)) {
            QString joined = *resolved;
            for (auto it = tail.crbegin(); it != tail.crend(); ++it)
                joined += QLatin1Char('/') + *it;
            return QDir::cleanPath(joined);
        }
        // For a missing /new.pdf the slash is at 0: no folder below the root is left to resolve,
        // so the cleaned path is the answer.
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) // "/" itself always resolves; this is only reached for odd input
            return QDir::cleanPath(absolutePath(path));
        const QString component = head.mid(slash + 1);
        if (!component.isEmpty())
            tail.append(component);
        head.truncate(slash);
    }
}

struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// stat follows symbolic links, so a link has the identity of its target; a path that cannot be
// examined has none.
std::optional<FileIdentity> identity(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// ceil(x), except that a product meant to be whole (the longer side, max / L × L) is not pushed
// up a pixel by a rounding error in the last bit.
double pixelCeiling(double x)
{
    // The tolerance grows with the value: 1000.0000000001 becomes 1000, while 706.65 becomes 707.
    const double nearest = std::round(x);
    if (std::abs(x - nearest) <= 1e-9 * std::max(1.0, nearest))
        return nearest;
    return std::ceil(x);
}

} // namespace

QString lastPathComponent(const QString& path)
{
    const QString cleaned = QDir::cleanPath(path);
    const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
    const QString last = slash < 0 ? cleaned : cleaned.mid(slash + 1);
    return last.isEmpty() ? cleaned : last;
}

namespace {

// The checks every open makes, on `document` opened from `path` (null: opened here).
std::shared_ptr<PdfDocument> checked(std::shared_ptr<PdfDocument> document, const QString& path, bool forRendering,
                                     bool measuring = false, bool storedWriting = false)
{
    const QString name = lastPathComponent(path);
    try {
        // Opening happens inside the try, so its errors are translated too. storedWriting applies
        // only to a document opened here.
        if (!document) {
            document = PdfDocument::openFile(path);
            if (storedWriting)
                document->readForStoredWriting();
        }
        if (measuring)
            document->loadPageGeometry(forRendering);
        if (document->pageCount() <= 0)
            throw Failure::unreadable(name);
        // Rendering is poppler's: a document it cannot load or that stays locked is unusable.
        if (forRendering)
            document->prepareRendering();
        return document;
    } catch (const Failure&) {
        throw;
    } catch (const TaskCancelled&) {
        // Cancellation must keep its type, or a stopped task would be reported as a damaged file.
        throw;
    } catch (const std::exception&) {
        // PdfError, PdfPasswordError, or a library exception on a damaged file.
        throw Failure::unreadable(name);
    }
}

} // namespace

std::shared_ptr<PdfDocument> open(const QString& path)
{
    return checked(nullptr, path, true);
}

std::shared_ptr<PdfDocument> openForDrawing(const QString& path)
{
    return checked(nullptr, path, false, false, true);
}

std::shared_ptr<PdfDocument> openForMeasuring(const QString& path)
{
    return checked(nullptr, path, true, true);
}

// The path of a document already open serves only to name the file in a failure.
std::shared_ptr<PdfDocument> readyForMeasuring(std::shared_ptr<PdfDocument> document, const QString& path)
{
    return checked(std::move(document), path, true, true);
}

QSizeF visibleSize(PdfDocument& document, int pageIndex, const QString& name)
{
    QSizeF size;
    try {
        size = document.pageGeometry(pageIndex).visibleSize();
    } catch (const PdfError&) {
        throw Failure::invalidPageSize(name);
    }
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || !(size.width() > 0) || !(size.height() > 0))
        throw Failure::invalidPageSize(name);
    return size;
}

QImage renderPreview(QSizeF canvas, int maximumPixelDimension, const std::function<void(Canvas&)>& draw,
                     bool drawAnnotations, bool paintSlice)
{
    const double w = canvas.width();
    const double h = canvas.height();
    if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0) || maximumPixelDimension <= 0)
        throw Failure::write();
    // A4 at 595 × 842 points with a maximum of 1000 gives a scale of about 1.1876: the height is
    // 1000 pixels and the width 706.65, rounded up to 707. The lower bound of 1 keeps a very
    // narrow canvas from losing a side.
    const double scale = maximumPixelDimension / std::max(w, h);
    const double pixelWidth = std::max(1.0, pixelCeiling(w * scale));
    const double pixelHeight = std::max(1.0, pixelCeiling(h * scale));
    // Checked before the casts, since converting a double beyond the int range is undefined. The
    // quarter leaves room for four bytes per pixel in a row.
    if (!(pixelWidth <= INT_MAX / 4) || !(pixelHeight <= INT_MAX / 4))
        throw Failure::write();

    QImage image(static_cast<int>(pixelWidth), static_cast<int>(pixelHeight), QImage::Format_RGB32);
    if (image.isNull())
        throw Failure::write();
    static const QColorSpace previewColorSpace(QColorSpace::SRgb);
    image.setColorSpace(previewColorSpace);
    image.fill(Qt::white);

    // Canvas points (origin bottom-left) to pixels (origin top-left), canvas centred.
    const double dx = (pixelWidth - w * scale) / 2;
    const double dy = (pixelHeight - h * scale) / 2;
    // The negative factor flips y: the canvas bottom lands at pixelHeight - dy and its top edge at
    // dy. In the A4 example dx is about 0.17 and dy is 0.
    const QTransform pointsToPixels(scale, 0, 0, -scale, dx, pixelHeight - dy);
    {
        RasterCanvas raster(image, pointsToPixels, RasterCanvas::Options{drawAnnotations, paintSlice});
        draw(raster);
    } // the painter ends here, before the image is handed out
    Cancellation::check();
    return image;
}

void drawPreviewImage(QPainter& painter, const QRectF& target, const QImage& image)
{
    if (image.isNull() || target.isEmpty())
        return;
    const QTransform transform = painter.combinedTransform();
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // A painter that scales or rotates cannot take the image pixel for pixel and goes to the
    // smooth path below.
    if (transform.type() <= QTransform::TxTranslate) {
        const QRectF onDevice = transform.mapRect(target);
        // At ratio 2 a target of 200 × 283 covers 400 × 566 device pixels, so an image of 400 ×
        // 565 still counts as fitting.
        const QSizeF pixels = onDevice.size() * ratio;
        if (std::abs(image.width() - pixels.width()) <= 1 && std::abs(image.height() - pixels.height()) <= 1) {
            const QPointF corner = onDevice.center() * ratio - QPointF(image.width() / 2.0, image.height() / 2.0);
            QImage exact = image; // shared data: only its ratio differs
            exact.setDevicePixelRatio(ratio);
            painter.save();
            // The corner already includes the painter's translation, so the transform must go or
            // it would apply twice. Dividing by the ratio turns whole device pixels back into
            // painter units.
            painter.resetTransform();
            painter.drawImage(QPointF(std::round(corner.x()), std::round(corner.y())) / ratio, exact);
            painter.restore();
            return;
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
}

QString templateLibraryRoot()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                           + QStringLiteral("/Veltrane/TransparencyLabels"));
}

void validateDestination(const QString& destination, const QString& protectedDirectory, const QList<QString>& sources)
{
    if (destination.isEmpty() || protectedDirectory.isEmpty())
        throw Failure::invalidDestination();
    const QString d = canonical(destination);
    const QString p = canonical(protectedDirectory);
    const std::optional<FileIdentity> destinationIdentity = identity(destination);

    // The added slash keeps /data/labels2 from counting as inside /data/labels. The root already
    // ends in one; adding another would match nothing.
    if (d == p || d.startsWith(p == QLatin1String("/") ? p : p + QLatin1Char('/')))
        throw Failure::invalidDestination();
    for (const QString& source : sources) {
        if (source.isEmpty())
            continue;
        if (canonical(source) == d)
            throw Failure::invalidDestination();
        // A hard link has another path but the same inode. Without the first condition, a missing
        // destination and a missing source would both have no identity and compare equal.
        if (destinationIdentity && identity(source) == destinationIdentity)
            throw Failure::invalidDestination();
    }
}

Canvas& beginPage(QSizeF canvas, PdfWriter& writer)
{
    return writer.beginPage(canvas);
}

QString pdfMillimeterDescription(QSizeF size, const QLocale& locale)
{
    // 595 × 842 points come to 209.9 and 297.04, shown as 210 × 297.
    constexpr double millimetresPerPoint = 25.4 / 72;
    return locale.toString(size.width() * millimetresPerPoint, 'f', 0) + QStringLiteral(" × ")
        + locale.toString(size.height() * millimetresPerPoint, 'f', 0) + QStringLiteral(" mm");
}

} // namespace PDFDocumentSupport
