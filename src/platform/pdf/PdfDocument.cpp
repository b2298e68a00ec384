#include "platform/pdf/PdfDocument.h"

#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QFile>
#include <QPainter>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads a regular file with read(); a FIFO or a folder is refused before anything is read, so
// it can never block or be mistaken for a document.
QByteArray readRegularFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw PdfError("cannot open file");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw PdfError("not a regular file");
    }
    QByteArray data;
    data.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            throw PdfError("cannot read file");
        }
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

QRectF boxFrom(QPDFObjectHandle box)
{
    if (!box.isRectangle())
        return {};
    const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    const double values[] = {r.llx, r.lly, r.urx, r.ury};
    for (double v : values)
        if (!std::isfinite(v))
            return {};
    // Reversed corners are normalised.
    return QRectF(QPointF(std::min(r.llx, r.urx), std::min(r.lly, r.ury)),
                  QPointF(std::max(r.llx, r.urx), std::max(r.lly, r.ury)));
}

} // namespace

struct PdfDocument::Private {
    QByteArray bytes;
    QByteArray password;
    std::unique_ptr<QPDF> qpdf;
    std::unique_ptr<Poppler::Document> poppler;
    std::optional<std::vector<QPDFPageObjectHelper>> pages;
    std::vector<std::optional<PageGeometry>> geometry;

    std::vector<QPDFPageObjectHelper>& allPages(QPDF& pdf)
    {
        if (!pages) {
            try {
                pages = QPDFPageDocumentHelper(pdf).getAllPages();
            } catch (const std::exception& e) {
                throw PdfError(e.what());
            }
            geometry.assign(pages->size(), std::nullopt);
        }
        return *pages;
    }
};

PdfDocument::PdfDocument() : d(std::make_unique<Private>()) {}
PdfDocument::~PdfDocument() = default;

std::shared_ptr<PdfDocument> PdfDocument::openFile(const QString& path, const QByteArray& password)
{
    return openBytes(readRegularFile(path), password);
}

std::shared_ptr<PdfDocument> PdfDocument::openBytes(QByteArray bytes, const QByteArray& password)
{
    std::shared_ptr<PdfDocument> document(new PdfDocument());
    document->d->bytes = std::move(bytes);
    document->d->password = password;
    if (document->d->bytes.isEmpty())
        throw PdfError("empty file");
    document->qpdf(); // parses now, so that unusable bytes fail at open
    return document;
}

const QByteArray& PdfDocument::bytes() const { return d->bytes; }

QPDF& PdfDocument::qpdf()
{
    if (!d->qpdf) {
        auto pdf = std::make_unique<QPDF>();
        pdf->setSuppressWarnings(true);
        try {
            pdf->processMemoryFile("document", d->bytes.constData(), static_cast<size_t>(d->bytes.size()),
                                   d->password.isEmpty() ? nullptr : d->password.constData());
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() == qpdf_e_password)
                throw PdfPasswordError("password required");
            throw PdfError(e.what());
        } catch (const std::exception& e) {
            throw PdfError(e.what());
        }
        d->qpdf = std::move(pdf);
    }
    return *d->qpdf;
}

Poppler::Document& PdfDocument::poppler()
{
    if (!d->poppler) {
        auto document = Poppler::Document::loadFromData(d->bytes, d->password, d->password);
        if (!document)
            throw PdfError("poppler cannot open the document");
        if (document->isLocked())
            throw PdfPasswordError("password required");
        d->poppler = std::move(document);
    }
    return *d->poppler;
}

bool PdfDocument::isEncrypted()
{
    return qpdf().isEncrypted();
}

int PdfDocument::pageCount()
{
    return static_cast<int>(d->allPages(qpdf()).size());
}

PageGeometry PdfDocument::pageGeometry(int pageIndex)
{
    auto& pages = d->allPages(qpdf());
    if (pageIndex < 0 || static_cast<size_t>(pageIndex) >= pages.size())
        throw PdfError("page index out of range");
    auto& cached = d->geometry[static_cast<size_t>(pageIndex)];
    if (!cached) {
        try {
            QPDFPageObjectHelper& page = pages[static_cast<size_t>(pageIndex)];
            PageGeometry g;
            g.mediaBox = boxFrom(page.getAttribute("/MediaBox", false));
            QPDFObjectHandle crop = page.getAttribute("/CropBox", false);
            g.cropBox = crop.isRectangle() ? boxFrom(crop) : g.mediaBox;
            QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
            long long angle = 0;
            if (rotate.isInteger())
                angle = rotate.getIntValue();
            else if (rotate.isReal())
                angle = std::llround(rotate.getNumericValue());
            angle %= 360;
            if (angle < 0)
                angle += 360;
            g.rotation = angle % 90 == 0 ? static_cast<int>(angle) : 0;
            cached = g;
        } catch (const PdfError&) {
            throw;
        } catch (const std::exception& e) {
            throw PdfError(e.what());
        }
    }
    return *cached;
}

void PdfDocument::render(int pageIndex, QImage& target, const QTransform& pointsToPixels, const RenderOptions& options)
{
    const PageGeometry geometry = pageGeometry(pageIndex);
    const QSizeF size = geometry.visibleSize();
    if (!(size.width() > 0) || !(size.height() > 0))
        throw PdfError("page has no usable box");
    Poppler::Document& document = poppler();
    std::unique_ptr<Poppler::Page> page = document.page(pageIndex);
    if (!page)
        throw PdfError("poppler has no such page");
    document.setRenderHint(Poppler::Document::Antialiasing, options.antialias);
    document.setRenderHint(Poppler::Document::TextAntialiasing, options.antialias);
    document.setRenderHint(Poppler::Document::HideAnnotations, options.hideAnnotations);
    document.setPaperColor(Qt::white);

    // The page's visible space has y up; the image has y down: the rendered page image is drawn with
    // a transform that maps its pixels (top-left origin) onto the target.
    const QRectF pagePixels = pointsToPixels.mapRect(QRectF(QPointF(0, 0), size));
    const bool axisAligned = qFuzzyIsNull(pointsToPixels.m12()) && qFuzzyIsNull(pointsToPixels.m21());
    QPainter painter(&target);
    if (axisAligned) {
        const double sx = std::abs(pointsToPixels.m11());
        const double sy = std::abs(pointsToPixels.m22());
        const QRect clipped = pagePixels.toAlignedRect().intersected(target.rect());
        if (clipped.isEmpty())
            return;
        // Render only the slice that lands on the target, at exactly its pixel size.
        const int ox = static_cast<int>(std::lround(clipped.x() - pagePixels.x()));
        const int oy = static_cast<int>(std::lround(clipped.y() - pagePixels.y()));
        QImage slice = page->renderToImage(72.0 * sx, 72.0 * sy, ox, oy, clipped.width(), clipped.height());
        if (slice.isNull())
            throw PdfError("poppler could not render the page");
        // A mirrored mapping (not produced by our canvases) would need the image flipped.
        if (pointsToPixels.m11() < 0 || pointsToPixels.m22() > 0)
            slice = slice.mirrored(pointsToPixels.m11() < 0, pointsToPixels.m22() > 0);
        painter.drawImage(clipped.topLeft(), slice);
        return;
    }
    // Rotated placement: render the whole page at the mapping's scale and let the painter place it.
    const double scale = std::sqrt(std::abs(pointsToPixels.determinant()));
    QImage full = page->renderToImage(72.0 * scale, 72.0 * scale);
    if (full.isNull())
        throw PdfError("poppler could not render the page");
    // Image pixel (u, v) is display point (u / scale, size.height - v / scale).
    const QTransform imageToPoints(1 / scale, 0, 0, -1 / scale, 0, size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(imageToPoints * pointsToPixels);
    painter.drawImage(QPointF(0, 0), full);
}
