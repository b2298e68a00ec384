#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <vector>

class PdfDocument;
class TextWordList;
namespace Poppler {
class Page;
}

// The text layer of one page, built from poppler's word list so that rotated and cropped pages
// read like any other (poppler's whole-page text is empty for them). Words are joined by one blank
// where poppler reports a space after them (never between two CJK characters) and lines end with
// "\n". Every UTF-16 unit of `text()` has a box in the page's visible space (points, origin
// bottom-left, rotation applied, visible box at the origin); the two halves of a surrogate pair
// share one, and the blanks and line breaks added between words have a null box.
// A value: immutable after reading, safe to share between threads.
class PdfPageText {
public:
    // A set of UTF-16 units of the text, in ascending order.
    using Selection = std::vector<qsizetype>;

    struct Line {
        qsizetype start = 0;  // first unit of the line in text()
        qsizetype length = 0; // units, without the closing "\n"
    };

    PdfPageText() = default;

    // Reads page `pageIndex` (0-based) of `document`. Throws PdfError when the index is outside the
    // document, the page has no usable box or poppler cannot read the page.
    static PdfPageText read(PdfDocument& document, int pageIndex);

    // Reads `page` with its boxes left in poppler's display space (points, origin top-left); place()
    // turns them into the visible space. For readers on other threads (PdfTextReader).
    static PdfPageText readDisplaySpace(Poppler::Page& page);
    // The same from poppler's own word list of a page (read at 72 dpi, rotation 0, crop box).
    static PdfPageText readDisplaySpace(TextWordList& words);
    // Flips boxes read in display space into the visible space of a page of `visibleSize`.
    void place(QSizeF visibleSize);

    // Builds a page text from its parts (tests and other text sources). `boxes` has one entry per
    // unit of `text`.
    PdfPageText(QString text, std::vector<QRectF> boxes, QSizeF visibleSize);

    const QString& text() const { return text_; }
    const std::vector<QRectF>& boxes() const { return boxes_; }
    QSizeF visibleSize() const { return size_; }
    const std::vector<Line>& lines() const { return lines_; }

    // The units whose box centre lies inside `rect` (visible space). Units without a box are never
    // taken by themselves.
    Selection select(const QRectF& rect) const;
    // The units [start, start + length) clipped to the text.
    Selection select(qsizetype start, qsizetype length) const;

    // The selected units in text order; between units that are not adjacent in the text a "\n"
    // stands where a line break was skipped, else a blank where anything was skipped.
    QString text(const Selection& selection) const;
    // Per line of the page that holds selected units, in order: the selected part of the line and
    // the union of its units' boxes (units without a box add nothing; a line part with no box gives
    // a null rectangle).
    struct LinePart {
        QString text;
        QRectF bounds;
    };
    std::vector<LinePart> lineParts(const Selection& selection) const;

private:
    void buildLines();

    QString text_;
    std::vector<QRectF> boxes_;
    QSizeF size_;
    std::vector<Line> lines_;
};
