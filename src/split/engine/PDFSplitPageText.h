#pragma once

#include "split/engine/PDFSplitModel.h"

#include "platform/ocr/RecognizedText.h"
#include "platform/pdf/PdfPageText.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class PdfDocument;

// Page text for the keyword, field and look-alike analyses: the text layer of a page or of a
// content region, the mapping of regions onto the page, and the rectangles of found values as
// evidence. All functions are synchronous and keep no state; a document is used by the calling
// thread only. `name` is the picked file's name for messages.
namespace PDFSplit {

// A content region laid onto a page. Every rectangle is in the page's visible space (points,
// origin bottom-left, rotation applied).
struct TextCrop {
    QRectF canvas;     // (0, 0, W, H): the whole visible page
    QRectF scope;      // the region clipped to the canvas; a null rectangle when they do not overlap
    // The rectangle to select text from. The page text model already stands in visible space
    // (poppler's display space with y flipped), so no inverse page transform is needed: this is
    // `scope` itself.
    QRectF sourceRect;
};

// Throws Failure::unreadable(name) unless `document` has a page `index` whose count can be read.
void requirePage(PdfDocument& document, int index, const QString& name);

// The region's rectangle in visible space on a page of `visible` size, not clipped.
QRectF regionRect(const Region& region, QSizeF visible);

// The part of `region` that lies on the page (fractions within 0…1); nothing when none does or a
// value is not finite. A region stored past the page edge reads as this part.
std::optional<Region> regionOnPage(const Region& region);

// Lays `region` onto page `index`. Throws Failure::unreadable(name) when the page does not exist and
// PDFDocumentFailure::invalidPageSize(name) when it has no usable size. A region off the page is no
// error here: its scope is null.
TextCrop textCrop(PdfDocument& document, int index, const Region& region, const QString& name);
// The same for a page whose visible size is known (a placed text layer's); an empty or non-finite
// `visible` is measured as above.
TextCrop textCrop(PdfDocument& document, int index, const Region& region, const QString& name, QSizeF visible);
TextCrop textCrop(QSizeF visible, const Region& region);

// Reads the text layer of page `index`. Throws Failure::unreadable(name) when the page cannot be
// read and PDFDocumentFailure::invalidPageSize(name) when it has no usable size.
std::shared_ptr<const PdfPageText> readPageText(PdfDocument& document, int index, const QString& name);

// The non-empty trimmed lines of the whole page text, or of the text inside `region`.
QStringList textLines(const PdfPageText& text, const std::optional<Region>& region);

// Splits at LF, VT, FF, CR, U+0085, U+2028 and U+2029, trims white space from each piece and drops
// the empty ones.
QStringList lines(const QString& text);

// Evidence rectangles from visible-space rectangles: each clipped to `area` (empty results
// dropped), kept only inside `scope` grown by 0.5 pt, exact repeats dropped, then divided by the
// size of `area` (whose origin is not subtracted: callers pass the canvas). Order is kept.
QList<QRectF> normalizedLocations(const QList<QRectF>& rectangles, const QRectF& area, const QRectF& scope);

// Where a page's text came from: its text layer, or the recognised lines (boxes in fractions of
// the recognised image, which covered the region or the whole page).
struct PageText {
    std::shared_ptr<const PdfPageText> layer;
    std::vector<RecognizedText> recognized;
    bool isRecognized = false;

    static PageText textLayer(std::shared_ptr<const PdfPageText> layer) { return {std::move(layer), {}, false}; }
    static PageText recognition(std::vector<RecognizedText> lines) { return {nullptr, std::move(lines), true}; }
};

// One location per value, in order: the value's occurrences (keywordRanges with `tokenBoundary`)
// in the page text or in each recognised line, as evidence rectangles within the region (or the
// page). A page that cannot be measured gives the values without rectangles.
QList<KeywordLocation> keywordLocations(PdfDocument& document, int index, const PageText& text, const QStringList& values,
                                        const std::optional<Region>& region, const QString& name, bool tokenBoundary);
// The same on a page of `visible` size (points), without the document: any thread.
QList<KeywordLocation> keywordLocations(QSizeF visible, const PageText& text, const QStringList& values,
                                        const std::optional<Region>& region, bool tokenBoundary);

// Places a box given in fractions of `scope` into visible space.
QRectF placeInScope(const QRectF& box, const QRectF& scope);

} // namespace PDFSplit
