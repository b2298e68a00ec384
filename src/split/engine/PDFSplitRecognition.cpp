#include "split/engine/PDFSplitRecognition.h"

#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitPageText.h"
#include "split/engine/PDFSplitSources.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/ocr/TextRecognizer.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"

#include <QHash>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <unordered_map>

namespace PDFSplit {

namespace {

// The identity of one recognition result.
struct OCRKey {
    QString url;               // the working copy
    PDFFileRevision revision;  // as recorded at inspection, not read again
    int index = 0;
    std::optional<Region> region;
    OCRConfiguration config;

    bool operator==(const OCRKey&) const = default;
};

struct OCRKeyHash {
    size_t operator()(const OCRKey& key) const noexcept
    {
        size_t seed = qHashMulti(0, key.url, key.index, key.config.revision, key.config.recognitionLevel,
                                 key.config.pixels + 0.0, key.config.languages, key.config.usesLanguageCorrection);
        seed = key.revision.hash(seed);
        return key.region ? qHashMulti(seed, 1, *key.region) : qHashMulti(seed, 0);
    }
};

struct LookAlikeKey {
    QString url;
    PDFFileRevision revision;
    int index = 0;
    std::optional<Region> region;
    QStringList examples;

    bool operator==(const LookAlikeKey&) const = default;
};

struct LookAlikeKeyHash {
    size_t operator()(const LookAlikeKey& key) const noexcept
    {
        size_t seed = key.revision.hash(qHashMulti(0, key.url, key.index, key.examples));
        return key.region ? qHashMulti(seed, 1, *key.region) : qHashMulti(seed, 0);
    }
};

qint64 lookAlikeCost(const QList<KeywordLocation>& locations)
{
    qint64 cost = 256;
    for (const KeywordLocation& location : locations)
        cost += 64 + 2 * qint64(location.value.capacity()) + qint64(location.rectangles.capacity() * sizeof(QRectF));
    return cost;
}

// Small next to the recognition cache: a few values per page, for the pages of the last analyses.
OCRCache<LookAlikeKey, LookAlikeKeyHash, QList<KeywordLocation>, lookAlikeCost>& lookAlikeCache()
{
    static OCRCache<LookAlikeKey, LookAlikeKeyHash, QList<KeywordLocation>, lookAlikeCost> cache(100'000, 33'554'432);
    return cache;
}

OCRCache<OCRKey, OCRKeyHash>& ocrCache()
{
    static OCRCache<OCRKey, OCRKeyHash> cache;
    return cache;
}

// "5.3.0" → 50300.
int revisionNumber(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    int number = 0;
    for (int i = 0; i < 3; ++i) {
        int part = 0;
        if (i < parts.size()) {
            const QString digits = parts[i].section(QRegularExpression(QStringLiteral("[^0-9]")), 0, 0);
            part = digits.left(4).toInt();
        }
        number = number * 100 + std::min(part, 99);
    }
    return number;
}

// Above 300 dpi a region is drawn at 200 dpi and enlarged (see pageImage).
constexpr double magnifiedScale = 300 / 72.0;
constexpr double recognitionScale = 200 / 72.0;

} // namespace

const OCRConfiguration& ocrConfig()
{
    static const OCRConfiguration config{revisionNumber(TextRecognition::engineVersion()), QStringLiteral("accurate"), 2000,
                                         {QStringLiteral("zh-Hans"), QStringLiteral("en-US")}, false};
    return config;
}

void sortInReadingOrder(std::vector<RecognizedText>& lines)
{
    struct Keyed {
        long row;
        double left;
        RecognizedText* line;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(lines.size());
    for (RecognizedText& line : lines) {
        const QRectF box = line.boundingBox().value_or(QRectF());
        // std::lround rounds halves away from zero.
        keyed.push_back({std::lround((box.top() + box.bottom()) / 2 * 100), box.left(), &line});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.row != b.row)
            return a.row > b.row;
        return a.left < b.left;
    });
    std::vector<RecognizedText> sorted;
    sorted.reserve(lines.size());
    for (const Keyed& k : keyed)
        sorted.push_back(std::move(*k.line));
    lines = std::move(sorted);
}

QImage pageImage(PdfDocument& document, int index, const std::optional<Region>& region, const QString& name, double pixels)
{
    requirePage(document, index, name);
    const QSizeF visible = PDFDocumentSupport::visibleSize(document, index, name);
    const QRectF canvas(QPointF(0, 0), visible);
    const QRectF crop = region ? textCrop(visible, *region).scope : canvas;
    if (!(crop.width() > 0) || !(crop.height() > 0))
        throw Failure::field();
    const int maximum = static_cast<int>(std::lround(pixels));
    const auto draw = [&](Canvas& target) {
        target.concat(QTransform::fromTranslate(-crop.x(), -crop.y()));
        target.save();
        target.clip(canvas);
        target.drawPage(document, index, canvas);
        target.restore();
    };
    const double longer = std::max(crop.width(), crop.height());
    // A region is a slice of the page: drawn so that a scan's picture is not scaled whole for it.
    const bool slice = region.has_value();
    if (maximum / longer <= magnifiedScale)
        return PDFDocumentSupport::renderPreview(crop.size(), maximum, draw, true, slice);
    // A small region would be magnified far beyond the page's own detail. poppler scales a page's
    // pictures whole before clipping them, so a scanned page rendered that large costs about a
    // second per region; the region is drawn at the recognition scale and enlarged to the
    // requested size instead (the recogniser reduces such images to that scale again).
    const QImage small = PDFDocumentSupport::renderPreview(
        crop.size(), std::max(1, static_cast<int>(std::lround(longer * recognitionScale))), draw, true, slice);
    QImage image = PDFDocumentSupport::renderPreview(crop.size(), maximum, [](Canvas&) {});
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(image.rect()), small);
    }
    return image;
}

std::optional<QList<KeywordLocation>> storedLookAlikes(const Input& input, int index, const std::optional<Region>& region,
                                                       const QStringList& examples)
{
    return lookAlikeCache().find(LookAlikeKey{input.source.path(), input.revision, index, region, examples});
}

void storeLookAlikes(const Input& input, int index, const std::optional<Region>& region, const QStringList& examples,
                     QList<KeywordLocation> locations)
{
    lookAlikeCache().store(LookAlikeKey{input.source.path(), input.revision, index, region, examples}, std::move(locations));
}

qint64 ocrCost(const std::vector<RecognizedText>& lines)
{
    // What an entry holds: its list, and per line the record, the text's UTF-16 units with their
    // block header and the box of every unit (32 bytes each, the larger part by far).
    constexpr qint64 allocation = 16; // the allocator's own bookkeeping per block
    qint64 cost = 256 + qint64(lines.capacity() * sizeof(RecognizedText));
    for (const RecognizedText& line : lines) {
        cost += allocation + qint64(sizeof(QArrayData)) + 2 * (qint64(line.string.capacity()) + 1);
        cost += allocation + qint64(line.unitBoxes.capacity() * sizeof(QRectF));
    }
    return cost;
}

RecognitionImage recognitionImage(PdfDocument& document, int index, const std::optional<Region>& region, const QString& name)
{
    // One page is drawn for recognition at a time, whatever the number of threads: a page that is
    // not one plain scanned picture goes to poppler, which decodes its whole pictures (about 34 MB
    // for a 300-dpi scan) to draw even a small region of them, and eight of those at once cost more
    // than the drawing saves against the recognition that follows.
    static std::mutex drawing;
    std::lock_guard drawn(drawing);
    requirePage(document, index, name);
    const QSizeF visible = PDFDocumentSupport::visibleSize(document, index, name);
    const QRectF crop = region ? textCrop(visible, *region).scope : QRectF(QPointF(0, 0), visible);
    // A small region is drawn at the recognition scale itself: at the configured size it would be
    // enlarged only for the recogniser to reduce it again.
    double pixels = ocrConfig().pixels;
    const double longer = std::max(crop.width(), crop.height());
    if (region && longer > 0 && pixels / longer > magnifiedScale)
        pixels = std::max(1.0, std::round(longer * recognitionScale));
    QImage image = pageImage(document, index, region, name, pixels);
    const double pixelsPerPoint = std::max(image.width(), image.height()) / std::max(crop.width(), crop.height());
    return {std::move(image), pixelsPerPoint};
}

std::vector<RecognizedText> recognizeText(PdfDocument& document, int index, const std::optional<Region>& region,
                                          const Input& input)
{
    Cancellation::check();
    // A region past the page edge recognises the same image as its part on the page: one entry.
    std::optional<Region> onPage = region;
    if (region) {
        if (std::optional<Region> part = regionOnPage(*region))
            onPage = part; // without a part on the page, pageImage refuses the region below
    }
    const OCRKey key{input.source.path(), input.revision, index, onPage, ocrConfig()};
    if (std::optional<std::vector<RecognizedText>> hit = ocrCache().find(key))
        return std::move(*hit);

    const auto [image, pixelsPerPoint] = recognitionImage(document, index, region, input.name());

    const std::shared_ptr<TextRecognizer> recognizer = TextRecognition::recognizer();
    std::vector<RecognizedText> lines = recognizer->recognize(image, pixelsPerPoint);
    Cancellation::check();
    sortInReadingOrder(lines);
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const RecognizedText& line) { return line.string.isEmpty(); }),
                lines.end());
    checkRevision(input);
    Cancellation::check();
    ocrCache().store(key, lines);
    return lines;
}

} // namespace PDFSplit
