/*
 * Maps fractional regions onto a page's visible space, reads page text and turns found values into
 * evidence rectangles. A region goes through regionRect into textCrop, whose clipped rectangle
 * limits both the selected text and the evidence. The keywordLocations overload that takes a
 * document measures the page and hands over to the one that needs only a size; that one gathers
 * rectangles from the text layer or the recognised lines and passes them to normalizedLocations.
 * Regions count y from the top while visible space counts it from the bottom, so the flip in
 * regionRect must happen exactly once.
 */
#include "split/engine/PDFSplitPageText.h"

#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitKeywords.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/PdfDocument.h"

#include <algorithm>
#include <cmath>

namespace PDFSplit {

namespace {

// Looks at one UTF-16 unit at a time, so CR LF counts as two breaks; lines() drops the empty piece
// between them.
bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// A size a page was measured with (PdfPageText::place), not the empty one of an unplaced text.
bool isMeasured(QSizeF size)
{
    return size.width() > 0 && size.height() > 0 && std::isfinite(size.width()) && std::isfinite(size.height());
}

} // namespace

// An unreadable page count and an index outside 0 to pageCount() - 1 end in the same failure, so
// callers have one case to handle.
void requirePage(PdfDocument& document, int index, const QString& name)
{
    try {
        if (index < 0 || index >= document.pageCount())
            throw Failure::unreadable(name);
    } catch (const PdfError&) {
        throw Failure::unreadable(name);
    }
}

QRectF regionRect(const Region& region, QSizeF visible)
{
    const double w = visible.width();
    const double h = visible.height();
    // The region's bottom edge, y + height from the top, becomes the rectangle's low y. On a 600 x
    // 800 page, the region (0.1, 0.2, 0.5, 0.3) gives x 60, y 800 - 0.5 * 800 = 400, width 300 and
    // height 240.
    return QRectF(region.x * w, h - (region.y + region.height) * h, region.width * w, region.height * h);
}

TextCrop textCrop(QSizeF visible, const Region& region)
{
    TextCrop crop;
    crop.canvas = QRectF(QPointF(0, 0), visible);
    const QRectF rect = regionRect(region, visible);
    // Non-finite stored regions count as no overlap.
    if (std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) && std::isfinite(rect.height())) {
        // A stored negative width or height is turned round before clipping.
        const QRectF clipped = rect.normalized().intersected(crop.canvas);
        // A region that merely touches the page edge has no area, so the scope stays null as for
        // one fully off the page.
        if (clipped.width() > 0 && clipped.height() > 0)
            crop.scope = clipped;
    }
    crop.sourceRect = crop.scope;
    return crop;
}

std::optional<Region> regionOnPage(const Region& region)
{
    // The stored value must stay the first argument: std::max and std::min return the first one
    // when a comparison with NaN fails, so a NaN survives to the finite test below instead of
    // turning into 0 or 1.
    const double left = std::max(region.x, 0.0);
    const double top = std::max(region.y, 0.0);
    const double right = std::min(region.x + region.width, 1.0);
    const double bottom = std::min(region.y + region.height, 1.0);
    // Works on edges, not sizes: x -0.1 with width 0.5 gives left 0 and right 0.4, so the width
    // shrinks to 0.4. Equal edges are refused too.
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom) || !(right > left)
        || !(bottom > top))
        return std::nullopt;
    // + 0.0 turns −0.0 into 0.0, which the cache keys treat alike anyway.
    return Region{left + 0.0, top + 0.0, right - left, bottom - top};
}

TextCrop textCrop(PdfDocument& document, int index, const Region& region, const QString& name)
{
    // A default QSizeF has no positive side, so isMeasured refuses it and the page is measured.
    return textCrop(document, index, region, name, QSizeF());
}

TextCrop textCrop(PdfDocument& document, int index, const Region& region, const QString& name, QSizeF visible)
{
    // With a usable size the document is not touched, and `index` is not checked either.
    if (isMeasured(visible))
        return textCrop(visible, region);
    requirePage(document, index, name);
    return textCrop(PDFDocumentSupport::visibleSize(document, index, name), region);
}

std::shared_ptr<const PdfPageText> readPageText(PdfDocument& document, int index, const QString& name)
{
    requirePage(document, index, name);
    // Called only for the failure it raises on an unusable size; the result is dropped. It stands
    // outside the try so that its own failure reaches the caller unchanged.
    PDFDocumentSupport::visibleSize(document, index, name);
    try {
        return std::make_shared<const PdfPageText>(PdfPageText::read(document, index));
    } catch (const PdfError&) {
        throw Failure::unreadable(name);
    }
}

QStringList textLines(const PdfPageText& text, const std::optional<Region>& region)
{
    if (!region)
        return lines(text.text());
    const TextCrop crop = textCrop(text.visibleSize(), *region);
    // A region off the page gives no lines, which differs from no region at all, where the whole
    // page text is used.
    if (crop.sourceRect.isNull())
        return {};
    return lines(text.text(text.select(crop.sourceRect)));
}

QStringList lines(const QString& text)
{
    QStringList out;
    qsizetype start = 0;
    // Runs one step past the last character so that a final line without a break is also added;
    // the size test comes first to keep at() in range. "A\r\n B " gives "A", an empty piece that
    // is dropped, and "B".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isNewline(text.at(i))) {
            const QString piece = QStringView(text).mid(start, i - start).trimmed().toString();
            if (!piece.isEmpty())
                out.append(piece);
            start = i + 1;
        }
    }
    return out;
}

QList<QRectF> normalizedLocations(const QList<QRectF>& rectangles, const QRectF& area, const QRectF& scope)
{
    QList<QRectF> kept;
    // The half point of slack keeps boxes that stick out slightly from the scope. A null scope
    // stays null here, and every rectangle is then dropped below.
    const QRectF allowed = scope.isNull() ? QRectF() : scope.adjusted(-0.5, -0.5, 0.5, 0.5);
    for (const QRectF& rectangle : rectangles) {
        const QRectF clipped = rectangle.normalized().intersected(area);
        if (clipped.isEmpty())
            continue;
        if (allowed.isNull() || !allowed.contains(clipped))
            continue;
        // Exact repeats only: QRectF's own == compares fuzzily.
        const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const QRectF& k) {
            return k.x() == clipped.x() && k.y() == clipped.y() && k.width() == clipped.width() && k.height() == clipped.height();
        });
        if (repeat)
            continue;
        kept.append(clipped);
    }
    QList<QRectF> out;
    out.reserve(kept.size());
    // No division by zero can occur: an area without width or height leaves each clipped rectangle
    // empty, so `kept` has no entries. On a 600 x 800 area, (60, 400, 30, 12) becomes (0.1, 0.5,
    // 0.05, 0.015), with y still counted from the bottom.
    for (const QRectF& r : kept)
        out.append(QRectF(r.x() / area.width(), r.y() / area.height(), r.width() / area.width(), r.height() / area.height()));
    return out;
}

QRectF placeInScope(const QRectF& box, const QRectF& scope)
{
    // There is no flip, so the box must count y in the same direction as the scope. In scope (100,
    // 200, 300, 400), the box (0.5, 0.25, 0.1, 0.1) lands at (250, 300, 30, 40).
    return QRectF(scope.x() + box.x() * scope.width(), scope.y() + box.y() * scope.height(), box.width() * scope.width(),
                  box.height() * scope.height());
}

QList<KeywordLocation> keywordLocations(PdfDocument& document, int index, const PageText& text, const QStringList& values,
                                        const std::optional<Region>& region, const QString& name, bool tokenBoundary)
{
    QList<KeywordLocation> locations;
    if (values.isEmpty())
        return locations;
    QSizeF visible;
    try {
        requirePage(document, index, name);
        visible = PDFDocumentSupport::visibleSize(document, index, name);
    } catch (const std::exception&) {
        // Evidence is optional here: a failure still yields one entry per value, so the result
        // keeps the length and order of `values`.
        for (const QString& value : values)
            locations.append(KeywordLocation{value, {}});
        return locations;
    }
    return keywordLocations(visible, text, values, region, tokenBoundary);
}

QList<KeywordLocation> keywordLocations(QSizeF visible, const PageText& text, const QStringList& values,
                                        const std::optional<Region>& region, bool tokenBoundary)
{
    QList<KeywordLocation> locations;
    if (values.isEmpty())
        return locations;
    const QRectF canvas(QPointF(0, 0), visible);
    // The recognised image was the region clipped to the page, so its boxes belong in the clipped
    // rectangle: a region stored past the page edge must not stretch them.
    const QRectF scope = region ? textCrop(visible, *region).scope : canvas;
    // Each text is folded once for all values.
    std::vector<std::vector<TextRange>> layerRanges;
    // Indexed by recognised line first, then by value; layerRanges has the value index alone.
    std::vector<std::vector<std::vector<TextRange>>> lineRanges;
    if (!text.isRecognized && text.layer)
        layerRanges = keywordRanges(text.layer->text(), values, tokenBoundary);
    // Each recognised line is searched on its own, so a value broken across two of them is not
    // found.
    if (text.isRecognized)
        for (const RecognizedText& line : text.recognized)
            lineRanges.push_back(keywordRanges(line.string, values, tokenBoundary));
    for (qsizetype v = 0; v < values.size(); ++v) {
        const QString& value = values[v];
        QList<QRectF> collected;
        if (!text.isRecognized) {
            if (text.layer) {
                // A hit that runs over a line end gives one rectangle per line part, not one large
                // box around both lines.
                for (const TextRange& range : layerRanges[size_t(v)])
                    for (const PdfPageText::LinePart& part : text.layer->lineParts(text.layer->select(range.start, range.length)))
                        if (!part.bounds.isNull())
                            collected.append(part.bounds.normalized());
            }
        } else {
            for (size_t l = 0; l < text.recognized.size(); ++l)
                for (const TextRange& range : lineRanges[l][size_t(v)])
                    if (const std::optional<QRectF> box = text.recognized[l].boundingBox(range.start, range.length))
                        collected.append(placeInScope(*box, scope));
        }
        // Values without a hit are added too, with no rectangles. When the region misses the page,
        // the null scope makes normalizedLocations drop all that was collected.
        locations.append(KeywordLocation{value, normalizedLocations(collected, canvas, scope)});
    }
    return locations;
}

} // namespace PDFSplit
