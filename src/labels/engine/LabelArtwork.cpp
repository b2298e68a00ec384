/*
 * Locates the Data Matrix placeholder on a label template page and paints new symbols over it,
 * page by page. The page is measured, rendered to a bitmap and scanned, and the scan is classified
 * into a Detection whose region is a fraction of the page, so it holds at every drawing size. That
 * region is stored as JSON or handed to VectorPages and the preview. Drawing goes page first, then
 * symbol, then number mark, since later paint covers earlier paint. PDF reading failures are
 * caught close to the call and rethrown as ArtworkError.
 */
#include "labels/engine/LabelArtwork.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"
#include "platform/pdf/RasterCanvas.h"

#include <QColorSpace>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Region = LabelArtwork::Region;
using Detection = LabelArtwork::Detection;
using DecodingError = LabelArtwork::DecodingError;
using ArtworkError = LabelArtwork::ArtworkError;

// These texts are the stored form itself: toJson() writes them and fromJson() looks them up.
// Changing one makes detections stored earlier unreadable.
const QString kFound = QStringLiteral("found");
const QString kMissing = QStringLiteral("missing");
const QString kMultiple = QStringLiteral("multiple");
const QString kUnavailable = QStringLiteral("unavailable");
const QString kPayload = QStringLiteral("_0");

// Sizes that pass can be used as divisors, which stretchInto() and bitmap() rely on. The finite
// test is needed because infinity is also greater than zero.
bool usableSize(QSizeF size)
{
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() > 0 && size.height() > 0;
}

QString jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("a dictionary");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Being noreturn, it lets callers test the type, call this and go on converting the value without
// an else branch.
[[noreturn]] void mismatch(const QString& expected, const QJsonValue& found)
{
    throw DecodingError(DecodingError::Kind::typeMismatch,
                        QStringLiteral("Expected to decode %1 but found %2 instead.").arg(expected, jsonTypeName(found)));
}

QJsonObject objectAt(const QJsonValue& value)
{
    if (!value.isObject())
        mismatch(QStringLiteral("a dictionary"), value);
    return value.toObject();
}

// A key that is present with a null value counts as present; its type is left for the caller to
// check.
QJsonValue required(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        throw DecodingError(DecodingError::Kind::keyNotFound,
                            QStringLiteral("No value associated with key \"%1\".").arg(key));
    return it.value();
}

// Nothing is coerced: the string "5" is a type mismatch, not 5.
double numberAt(const QJsonValue& value)
{
    if (!value.isDouble())
        mismatch(QStringLiteral("a number"), value);
    return value.toDouble();
}

// Checks only the length; the two elements are still unchecked and go through numberAt() or
// pairAt() next.
QJsonArray pairAt(const QJsonValue& value)
{
    if (!value.isArray())
        mismatch(QStringLiteral("an array"), value);
    QJsonArray array = value.toArray();
    if (array.size() != 2)
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            QStringLiteral("Expected an array of two values but found %1.").arg(array.size()));
    return array;
}

// JSON has no NaN or infinity and Qt would write null instead, which fromJson() then rejects.
// Failing at write time keeps such a record from being stored.
double storable(double value)
{
    if (!std::isfinite(value))
        throw LabelArtwork::EncodingError();
    return value;
}

// Maps visible space (points, origin bottom-left, page of `size` at the origin) into `rect`.
QTransform stretchInto(QSizeF size, const QRectF& rect)
{
    // QTransform applies the later call first, so points are scaled and then moved. With a 200×100
    // page and the rect (10, 20, 100, 100), the page corner (200, 100) lands on (110, 120). The
    // size must have passed usableSize(), as it is divided by here.
    QTransform transform = QTransform::fromTranslate(rect.x(), rect.y());
    transform.scale(rect.width() / size.width(), rect.height() / size.height());
    return transform;
}

// The page drawing rule with the displayed size already known (label pages skip re-reading it).
void drawPageInto(PdfDocument& document, int pageIndex, QSizeF size, const QRectF& rect, Canvas& canvas)
{
    // Both the normal path and the PdfError path restore the canvas, so a page that cannot be
    // drawn leaves no stretch behind for the caller's next drawing.
    canvas.save();
    canvas.concat(stretchInto(size, rect));
    try {
        canvas.drawPage(document, pageIndex, QRectF(QPointF(0, 0), size));
    } catch (const PdfError&) {
        canvas.restore();
        throw ArtworkError::invalidPDF();
    }
    canvas.restore();
}

// The displayed size of a page, or invalidPDF when it cannot be read or is not usable.
QSizeF displayedSize(PdfDocument& document, int pageIndex)
{
    QSizeF size;
    try {
        size = document.pageGeometry(pageIndex).visibleSize();
    } catch (const PdfError&) {
        throw ArtworkError::invalidPDF();
    }
    if (!usableSize(size))
        throw ArtworkError::invalidPDF();
    return size;
}

const QColorSpace& sRGB()
{
    // Built on first use and shared by later bitmaps; initialization of a local static is
    // thread-safe, which matters because bitmap() may run on several threads.
    static const QColorSpace space(QColorSpace::SRgb);
    return space;
}

std::shared_ptr<PdfDocument> openTemplate(const QByteArray& bytes)
{
    // A document without pages is refused here, so page index 0 exists for the constructor that
    // uses the result.
    try {
        std::shared_ptr<PdfDocument> document = PdfDocument::openBytes(bytes);
        if (document->pageCount() < 1)
            throw ArtworkError::invalidPDF();
        return document;
    } catch (const PdfError&) {
        throw ArtworkError::invalidPDF();
    }
}

} // namespace

// MARK: FileRevision

QJsonObject LabelArtwork::FileRevision::toJson() const
{
    return QJsonObject{{QStringLiteral("digest"), digest}};
}

LabelArtwork::FileRevision LabelArtwork::FileRevision::fromJson(const QJsonValue& value)
{
    const QJsonValue digest = required(objectAt(value), QStringLiteral("digest"));
    if (!digest.isString())
        mismatch(QStringLiteral("a string"), digest);
    return FileRevision{digest.toString()};
}

// MARK: Detection

LabelArtwork::Detection LabelArtwork::Detection::found(const Region& region)
{
    // The factories fill the fields a case does not use with fixed defaults. The defaulted
    // comparison looks at all fields, so two equal outcomes would differ if leftovers were kept.
    return Detection(Kind::found, region, 0);
}

LabelArtwork::Detection LabelArtwork::Detection::missing()
{
    return Detection(Kind::missing, {}, 0);
}

LabelArtwork::Detection LabelArtwork::Detection::multiple(int count)
{
    return Detection(Kind::multiple, {}, count);
}

LabelArtwork::Detection LabelArtwork::Detection::unavailable()
{
    return Detection(Kind::unavailable, {}, 0);
}

// Other cases hold a default region, which must not be mistaken for a real place on the page.
std::optional<LabelArtwork::Region> LabelArtwork::Detection::region() const
{
    if (kind_ != Kind::found)
        return std::nullopt;
    return region_;
}

QString LabelArtwork::Detection::status() const
{
    switch (kind_) {
    case Kind::found:
        return QStringLiteral("已定位 Data Matrix");
    case Kind::missing:
        return QStringLiteral("未识别到 Data Matrix");
    case Kind::multiple:
        return QStringLiteral("识别到 ") + QString::number(count_) + QStringLiteral(" 个 Data Matrix，无法唯一定位");
    case Kind::unavailable:
        return QStringLiteral("无法识别 Data Matrix");
    }
    return {};
}

QJsonObject LabelArtwork::Detection::toJson() const
{
    // A region at (0.1, 0.2) measuring 0.3 by 0.3 becomes {"found": {"_0": [[0.1, 0.2], [0.3,
    // 0.3]]}}. Only finiteness is checked on the way out.
    switch (kind_) {
    case Kind::found: {
        const QJsonArray origin{storable(region_.x), storable(region_.y)};
        const QJsonArray size{storable(region_.width), storable(region_.height)};
        return QJsonObject{{kFound, QJsonObject{{kPayload, QJsonArray{origin, size}}}}};
    }
    case Kind::missing:
        return QJsonObject{{kMissing, QJsonObject{}}};
    case Kind::multiple:
        return QJsonObject{{kMultiple, QJsonObject{{kPayload, count_}}}};
    case Kind::unavailable:
        return QJsonObject{{kUnavailable, QJsonObject{}}};
    }
    return {};
}

LabelArtwork::Detection LabelArtwork::Detection::fromJson(const QJsonValue& value)
{
    const QJsonObject object = objectAt(value);
    QString caseName;
    int cases = 0;
    // Counts case names rather than all keys, so unrelated keys do no harm. An object with both
    // "found" and "missing" gives 2 and an empty one gives 0; both are refused.
    for (const QString& name : {kFound, kMissing, kMultiple, kUnavailable}) {
        if (object.contains(name)) {
            caseName = name;
            ++cases;
        }
    }
    if (cases != 1)
        throw DecodingError(DecodingError::Kind::typeMismatch, QStringLiteral("Invalid number of keys found, expected one."));

    // Even the cases without data need an object as their value: "missing": null is a type
    // mismatch.
    const QJsonObject payload = objectAt(object.value(caseName));
    if (caseName == kMissing)
        return missing();
    if (caseName == kUnavailable)
        return unavailable();
    if (caseName == kMultiple) {
        const QJsonValue countValue = required(payload, kPayload);
        const double count = numberAt(countValue);
        // The range is tested before the cast because converting an out-of-range double to int is
        // undefined behaviour. A fraction such as 2.5 differs from its truncated value and is
        // refused as well.
        if (count != std::trunc(count) || count < std::numeric_limits<int>::min() || count > std::numeric_limits<int>::max())
            throw DecodingError(DecodingError::Kind::dataCorrupted,
                                QStringLiteral("Parsed JSON number does not fit in Int."));
        return multiple(static_cast<int>(count));
    }
    // Only the shape is checked here, not whether the fractions fit the page; code that needs a
    // usable region must test isUsable() itself.
    const QJsonArray rect = pairAt(required(payload, kPayload));
    const QJsonArray origin = pairAt(rect.at(0));
    const QJsonArray size = pairAt(rect.at(1));
    return found(Region{numberAt(origin.at(0)), numberAt(origin.at(1)), numberAt(size.at(0)), numberAt(size.at(1))});
}

// MARK: Drawing

void LabelArtwork::draw(PdfDocument& document, int pageIndex, const QRectF& rect, Canvas& canvas)
{
    drawPageInto(document, pageIndex, displayedSize(document, pageIndex), rect, canvas);
}

void LabelArtwork::draw(const DataMatrix& symbol, const Region& region, const QRectF& pageRect, Canvas& canvas)
{
    const int n = symbol.size;
    // A default or inconsistent symbol draws nothing. The test also protects the division by n and
    // the unchecked indexing in module().
    if (n <= 0 || symbol.modules.size() != std::size_t(n) * std::size_t(n))
        return;
    const QRectF target = region.in(pageRect);
    // The shorter side sets the module size, so modules stay square in an oblong region. For a
    // 30×24 target at (100, 200) and n = 12, m is 2, side is 24, and the symbol starts at (103,
    // 200).
    const double m = std::min(target.width(), target.height()) / n;
    const double side = n * m;
    const double x0 = target.center().x() - side / 2;
    const double y0 = target.center().y() - side / 2;

    canvas.save();
    canvas.setAntialiasing(false);
    // Covers the whole target, not just the centred square, so no part of the old placeholder
    // shows beside the new symbol. The extra module on each side is the light border a Data Matrix
    // needs to be read. It must come before the concat below, as target is in page points.
    canvas.fillRect(target.adjusted(-m, -m, m, m), RGBColor::white());
    // Modules are drawn in module units (one unit = one module, origin at the symbol's lower-left
    // corner): whole-number rectangles keep each label page's content stream small.
    canvas.concat(QTransform(m, 0, 0, m, x0, y0));
    for (int r = 0; r < n; ++r) {
        // Row 0 is the top row but y grows upward: with n = 10, row 0 is drawn at y = 9 and row 9
        // at y = 0.
        const int y = n - 1 - r;
        // A run of dark modules in a row is one rectangle: the same pixels as its squares, with no
        // seams in smoothing viewers and a third of the content stream.
        int c = 0;
        while (c < n) {
            if (!symbol.module(r, c)) {
                ++c;
                continue;
            }
            const int start = c;
            // The bound is tested before the module, since reading at column n would give the next
            // row's first module or run past the end. Dark columns 0, 1 and 3 give one rectangle
            // of width 2 at 0 and one of width 1 at 3.
            while (c < n && symbol.module(r, c))
                ++c;
            canvas.fillRect(QRectF(start, y, c - start, 1), RGBColor::black());
        }
    }
    canvas.restore();
}

void LabelArtwork::writeFirstPage(const QString& sourcePath, const QString& destinationPath, const QString& name)
{
    // Opening can fail with either error family, and both become invalidPDF. Measuring stays
    // outside the try blocks so that its own error, which carries the file's name, reaches the
    // caller unchanged.
    std::shared_ptr<PdfDocument> source;
    try {
        source = PDFDocumentSupport::open(sourcePath);
    } catch (const UserError&) {
        throw ArtworkError::invalidPDF();
    } catch (const PdfError&) {
        throw ArtworkError::invalidPDF();
    }
    // The same measure, and the same message, as every other program that reads the file.
    const QSizeF size = PDFDocumentSupport::visibleSize(*source, 0, name);

    try {
        // The writer draws the page alone: annotations and links are not part of a placed page.
        PdfWriter writer;
        Canvas& canvas = writer.beginPage(size);
        // The page was opened and measured already, so a drawing failure, which arrives as
        // invalidPDF, is reported as cannotWrite along with the writer's own errors.
        drawPageInto(*source, 0, size, QRectF(QPointF(0, 0), size), canvas);
        writer.endPage();
        writer.write(destinationPath);
    } catch (const PdfError&) {
        throw ArtworkError::cannotWrite();
    } catch (const ArtworkError&) {
        throw ArtworkError::cannotWrite();
    }

    // Reads the result back from disk, so a file that was written without an error but cannot be
    // opened still counts as a failure.
    try {
        if (PdfDocument::openFile(destinationPath)->pageCount() != 1)
            throw ArtworkError::cannotWrite();
    } catch (const PdfError&) {
        throw ArtworkError::cannotWrite();
    }
}

QImage LabelArtwork::detectionBitmap(const QString& pdfPath)
{
    std::shared_ptr<PdfDocument> document;
    try {
        document = PdfDocument::openFile(pdfPath);
        if (document->pageCount() < 1)
            throw ArtworkError::invalidPDF();
    } catch (const PdfError&) {
        throw ArtworkError::invalidPDF();
    }
    return bitmap(*document, 0, detectionEdge);
}

QImage LabelArtwork::bitmap(PdfDocument& document, int pageIndex, int maximumEdge)
{
    const QSizeF size = displayedSize(document, pageIndex);
    // A 595×842 page with an edge of 2200 gets a scale of about 2.613 and becomes 1555×2200
    // pixels. A negative edge counts as 0 and gives a single pixel, because each side is at least
    // 1.
    const double scale = double(std::max(maximumEdge, 0)) / std::max(size.width(), size.height());
    const int width = std::max(1, int(std::round(size.width() * scale)));
    const int height = std::max(1, int(std::round(size.height() * scale)));

    QImage image(width, height, QImage::Format_RGB32);
    // QImage reports a failed allocation as a null image instead of throwing. A new image's pixels
    // are uninitialized, hence the white fill before drawing.
    if (image.isNull())
        throw ArtworkError::invalidPDF();
    image.setColorSpace(sRGB());
    image.fill(Qt::white);
    {
        // Canvas points are pixels here; the base transform only flips y to the image's top-left origin.
        RasterCanvas canvas(image, QTransform(1, 0, 0, -1, 0, height));
        // The page is stretched to the rounded pixel size, so no unpainted strip is left at an
        // edge. The canvas is destroyed at the end of this block, before the image is returned.
        drawPageInto(document, pageIndex, size, QRectF(0, 0, width, height), canvas);
    }
    return image;
}

LabelArtwork::Detection LabelArtwork::detect(const QImage& image)
{
    if (image.isNull())
        return Detection::unavailable();
    return classify(scanDataMatrix(image), image.size());
}

LabelArtwork::Detection LabelArtwork::classify(const ScanResult& scan, QSize imageSize)
{
    const std::size_t symbols = scan.symbols.size();
    // Tested before completeness: once two symbols are decoded, more scanning cannot make the
    // placeholder unique. A single symbol from an incomplete scan is not accepted, as a second one
    // may have been missed.
    if (symbols >= 2)
        return Detection::multiple(int(std::min<std::size_t>(symbols, std::numeric_limits<int>::max())));
    // Missing is remembered for good, so a scan that may have missed a symbol must be retried.
    if (!scan.complete)
        return Detection::unavailable();
    if (symbols == 0)
        return Detection::missing();
    if (imageSize.width() <= 0 || imageSize.height() <= 0)
        return Detection::unavailable();

    const QRectF box = scan.symbols.front().bounds();
    const double w = imageSize.width();
    const double h = imageSize.height();
    // Turns pixels with a top-left origin into fractions with a bottom-left origin. In a 1000×2000
    // image, a 300×300 box at (100, 200) gives x = 0.1, y = (2000 − 200 − 300) / 2000 = 0.75,
    // width 0.3 and height 0.15.
    const Region region{box.x() / w, (h - box.y() - box.height()) / h, box.width() / w, box.height() / h};
    if (!region.isUsable())
        return Detection::unavailable();
    return Detection::found(region);
}

// MARK: Label pages

LabelArtwork::VectorPages::VectorPages(std::shared_ptr<PdfDocument> document_, int pageIndex_,
                                       std::optional<Region> detectedRegion, PDFPageNumbering::Style numberStyle_)
    : document(std::move(document_)), pageIndex(pageIndex_), numberStyle(std::move(numberStyle_))
{
    if (!document)
        throw ArtworkError::invalidPDF();
    // Measured before the shortcut below, since draw() needs the size even when the region is
    // already known and no search runs.
    size = displayedSize(*document, pageIndex);
    if (detectedRegion && detectedRegion->isUsable()) {
        region = *detectedRegion;
        return;
    }
    // A missing or unusable region costs a full render and scan. classify() reports found only for
    // a usable region, so the member region is usable on both paths.
    const Detection detection = LabelArtwork::detect(LabelArtwork::bitmap(*document, pageIndex, detectionEdge));
    if (!detection.isFound())
        throw ArtworkError::detection(detection.status());
    region = *detection.region();
}

LabelArtwork::VectorPages::VectorPages(const QByteArray& templateBytes, std::optional<Region> detectedRegion,
                                       PDFPageNumbering::Style numberStyle_)
    : VectorPages(openTemplate(templateBytes), 0, detectedRegion, std::move(numberStyle_))
{
}

void LabelArtwork::VectorPages::draw(const QString& code, int pageNumber, Canvas& canvas) const
{
    // Encoding and layout come before any painting, so a rejected code or a font failure leaves
    // the canvas untouched.
    const DataMatrix symbol = DataMatrix::encode(code);
    const PDFPageNumbering::Layout layout(size, size, pageNumber, numberStyle);
    canvas.fillRect(QRectF(QPointF(0, 0), size), RGBColor::white());
    drawPageInto(*document, pageIndex, size, layout.contentFrame, canvas);
    // Uses the same content frame as the page, so the symbol stays on the placeholder wherever the
    // layout puts the page.
    LabelArtwork::draw(symbol, region, layout.contentFrame, canvas);
    if (layout.mark)
        PDFPageNumbering::drawMark(*layout.mark, canvas);
}

// MARK: Preview

LabelArtwork::PreviewComposition LabelArtwork::previewComposition(const std::optional<QString>& code, int pageNumber,
                                                                  const PDFPageNumbering::Style& numberStyle) const
{
    // Encoding comes first, so an unencodable code is reported even if the detection has failed
    // too.
    std::optional<DataMatrix> replacement;
    if (code)
        replacement = DataMatrix::encode(*code);
    std::optional<Region> region = detection.region();
    // Without a code a failed detection is no error: the preview then shows the bare page and any
    // number mark.
    if (!region && code)
        throw ArtworkError::detection(detection.status());
    return PreviewComposition{pageSize, PDFPageNumbering::Layout(pageSize, pageSize, pageNumber, numberStyle),
                              std::move(replacement), region};
}

void LabelArtwork::PreviewComposition::drawOverlay(Canvas& canvas) const
{
    canvas.save();
    // The region may be set without a replacement, when no code is previewed; the template's own
    // placeholder then stays visible.
    if (replacement && region)
        LabelArtwork::draw(*replacement, *region, layout.contentFrame, canvas);
    if (layout.mark)
        PDFPageNumbering::drawMark(*layout.mark, canvas);
    canvas.restore();
}
