#pragma once

#include "platform/pdf/PdfPageText.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

// The page text model as the source page view asks it: which character lies at a point, the
// selection between two points, of a character range or inside a rectangle, the selection line by
// line with its bounds, and its text. It wraps the same PdfPageText the analyses search, so a word
// captured on the page is exactly what the engine finds ("订单号", no blanks between CJK
// characters). Every point and rectangle is in the page's visible space (points, origin
// bottom-left, rotation applied); indices are UTF-16 units of text().
//
// A value built once per (document, page): a uniform grid over the page holds the characters whose
// boxes touch each cell, so a point probe looks at a handful of boxes instead of the whole page
// (the cursor asks up to five per pointer move). Immutable once built, safe to share.
namespace PDFSplit {

class PageTextLayout {
public:
    using Selection = PdfPageText::Selection;

    // One line of a selection: its first unit, its length in units (both within the page text) and
    // the union of its characters' boxes (null when none has a box).
    struct LineSelection {
        qsizetype start = 0;
        qsizetype length = 0;
        QRectF bounds;
    };

    explicit PageTextLayout(std::shared_ptr<const PdfPageText> text);

    const PdfPageText& pageText() const { return *text_; }
    const QString& text() const { return text_->text(); }
    qsizetype characterCount() const { return text_->text().size(); }
    // True when the page has at least one character with a box.
    bool hasCharacters() const { return boxed_ > 0; }

    // The unit whose box contains `point`, or −1 (blanks and line breaks added between words have
    // no box and are never found).
    qsizetype characterAt(QPointF point) const;
    // The box of unit `index`; a null rectangle for an index outside the text or a unit without box.
    QRectF characterBounds(qsizetype index) const;

    // The caret position for `point`: before the character nearest to it when the point lies on
    // that character's first half along its line's direction, after it otherwise. −1 without text.
    qsizetype caretAt(QPointF point) const;
    // The units between the carets of `from` and `to`, in text order (empty when both carets meet).
    Selection selection(QPointF from, QPointF to) const;
    // The units [start, start + length) clipped to the text.
    Selection selection(qsizetype start, qsizetype length) const { return text_->select(start, length); }
    // The units whose box centre lies inside `rect`.
    Selection selection(const QRectF& rect) const { return text_->select(rect); }

    // Per page line holding selected units, in order: each run of consecutive selected units of that
    // line with the bounds of its boxes.
    std::vector<LineSelection> lines(const Selection& selection) const;
    // The selected text (see PdfPageText::text).
    QString text(const Selection& selection) const { return text_->text(selection); }

private:
    int cellOf(double value, double origin, double extent, int cells) const;
    // The line holding unit `index` (an index into text_->lines()), or −1.
    int lineOf(qsizetype index) const;

    std::shared_ptr<const PdfPageText> text_;
    QRectF area_;
    int columns_ = 1;
    int rows_ = 1;
    std::vector<std::vector<qsizetype>> cells_;
    // The reading direction of each line (unit vector from its first to its last box centre).
    std::vector<QPointF> directions_;
    std::vector<int> lineOfUnit_;
    qsizetype boxed_ = 0;
};

} // namespace PDFSplit
