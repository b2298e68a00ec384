/*
 * Builds one string from the words poppler finds on a page, with one box per UTF-16 unit, and
 * answers questions about it by unit index. Both readDisplaySpace overloads feed assembleWords
 * through a small adapter; the constructor then cuts the string into lines, and place() flips the
 * boxes once the page size is known. text_ and boxes_ run in parallel, so code that appends to one
 * has to append to the other. The selection functions exchange ascending unit indexes, and
 * lineParts depends on that order.
 */
#include "platform/pdf/PdfPageText.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/text/detail/CjkText.h"

#include <poppler-qt6.h>

#include <goo/GooString.h>
#include <TextOutputDev.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

PdfPageText::PdfPageText(QString text, std::vector<QRectF> boxes, QSizeF visibleSize)
    : text_(std::move(text)), boxes_(std::move(boxes)), size_(visibleSize)
{
    // Pads with null boxes or drops surplus ones, so that lineParts can index boxes_ with any
    // valid position in text_.
    boxes_.resize(static_cast<size_t>(text_.size()));
    buildLines();
}

PdfPageText PdfPageText::read(PdfDocument& document, int pageIndex)
{
    const QSizeF size = document.pageGeometry(pageIndex).visibleSize();
    // Written as negated comparisons so that a NaN side is refused along with zero and negative
    // ones.
    if (!(size.width() > 0) || !(size.height() > 0))
        throw PdfError("page has no usable box");
    std::unique_ptr<Poppler::Page> page = document.popplerPage(pageIndex);
    PdfPageText text = readDisplaySpace(*page);
    text.place(size);
    return text;
}

namespace {

// Joins a page's words into the text model. `Words` gives, for word `w` of `count`, its text, the
// box of its `character`-th character and, for the word that follows it on its line (null at the
// line's end), that word's text.
template <typename Words>
PdfPageText assembleWords(size_t count, const Words& words)
{
    QString text;
    std::vector<QRectF> boxes;
    for (size_t w = 0; w < count; ++w) {
        const QString wordText = words.text(w);
        int character = 0;
        // `u` steps through UTF-16 units and `character` through characters: for "a", a surrogate
        // pair and "b", u takes 0, 1 and 3 while character takes 0, 1 and 2.
        for (qsizetype u = 0; u < wordText.size(); ++character) {
            // Character boxes count characters: both halves of a surrogate pair share one box.
            const bool pair = u + 1 < wordText.size() && wordText.at(u).isHighSurrogate() && wordText.at(u + 1).isLowSurrogate();
            const QRectF box = words.charBox(w, character);
            const int units = pair ? 2 : 1;
            for (int k = 0; k < units; ++k) {
                text.append(wordText.at(u + k));
                boxes.push_back(box);
            }
            u += units;
        }
        // The line end is tested first, so the last word of a line gets just the break, even when
        // a space is reported after it.
        const std::optional<QString> next = words.nextText(w);
        if (!next) {
            text.append(QLatin1Char('\n'));
            boxes.emplace_back();
        } else if (words.spaceAfter(w) && !(isCjkCharacter(lastCodePoint(wordText)) && isCjkCharacter(firstCodePoint(*next)))) {
            text.append(QLatin1Char(' '));
            boxes.emplace_back();
        }
    }
    // The size stays invalid here; place() sets it together with the flipped boxes.
    return PdfPageText(std::move(text), std::move(boxes), QSizeF());
}

} // namespace

PdfPageText PdfPageText::readDisplaySpace(Poppler::Page& page)
{
    struct Words {
        const std::vector<std::unique_ptr<Poppler::TextBox>>& list;
        QString text(size_t w) const { return list[w]->text(); }
        QRectF charBox(size_t w, int character) const { return list[w]->charBoundingBox(character); }
        bool spaceAfter(size_t w) const { return list[w]->hasSpaceAfter(); }
        std::optional<QString> nextText(size_t w) const
        {
            const Poppler::TextBox* next = list[w]->nextWord();
            return next ? std::optional<QString>(next->text()) : std::nullopt;
        }
    };
    // The adapter keeps a reference to this vector, and nextWord() points at a box the vector
    // owns, so it has to outlive the assembly.
    const std::vector<std::unique_ptr<Poppler::TextBox>> words = page.textList();
    return assembleWords(words.size(), Words{words});
}

PdfPageText PdfPageText::readDisplaySpace(TextWordList& list)
{
    // What poppler-qt's word list holds, read straight from poppler's: the word texts decoded
    // once, the following word found by its position in the list.
    const int count = std::max(0, list.getLength());
    std::vector<TextWord*> words(static_cast<size_t>(count));
    std::vector<QString> texts(static_cast<size_t>(count));
    std::unordered_map<const TextWord*, size_t> position;
    for (int w = 0; w < count; ++w) {
        words[size_t(w)] = list.get(w);
        // getText() hands over a new string, which is freed at the end of each round.
        const std::unique_ptr<GooString> text(words[size_t(w)]->getText());
        texts[size_t(w)] = QString::fromUtf8(text->c_str());
        // Lets nextText() turn poppler's pointer to the following word into an index, and so reuse
        // the text decoded above.
        position.emplace(words[size_t(w)], size_t(w));
    }
    struct Words {
        const std::vector<TextWord*>& words;
        const std::vector<QString>& texts;
        const std::unordered_map<const TextWord*, size_t>& position;
        QString text(size_t w) const { return texts[w]; }
        QRectF charBox(size_t w, int character) const
        {
            // The index counts characters of the decoded text, which need not match the word's own
            // length; one past the end gets a null box.
            if (character < 0 || character >= words[w]->getLength())
                return QRectF();
            double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
            words[w]->getCharBBox(character, &xMin, &yMin, &xMax, &yMax);
            return QRectF(xMin, yMin, xMax - xMin, yMax - yMin);
        }
        bool spaceAfter(size_t w) const { return words[w]->hasSpaceAfter(); }
        std::optional<QString> nextText(size_t w) const
        {
            const TextWord* next = words[w]->nextWord();
            if (!next)
                return std::nullopt;
            const auto found = position.find(next);
            // A following word outside the list ends the line, as it has no box of its own.
            return found == position.end() ? std::nullopt : std::optional<QString>(texts[found->second]);
        }
    };
    return assembleWords(words.size(), Words{words, texts, position});
}

// Run this once per reading, since a second call with the same size would flip the boxes back. On
// a page 800 high, a box at y 100 with height 12 moves to y 688.
void PdfPageText::place(QSizeF visibleSize)
{
    // poppler's boxes are in its display space: points, origin top-left, rotated, relative to the
    // visible box. The visible space is that with y flipped.
    const double height = visibleSize.height();
    for (QRectF& box : boxes_)
        if (!box.isNull())
            box = QRectF(box.x(), height - box.y() - box.height(), box.width(), box.height());
    size_ = visibleSize;
}

void PdfPageText::buildLines()
{
    lines_.clear();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text_.size(); ++i) {
        // The end of the text closes a line as a break does, but adds none when nothing follows
        // the last break. "ab\n\ncd" gives the lines {0, 2}, {3, 0} and {4, 2}; "ab\n" gives just
        // {0, 2}.
        if (i == text_.size() || text_.at(i) == QLatin1Char('\n')) {
            if (i > start || i < text_.size())
                lines_.push_back({start, i - start});
            start = i + 1;
        }
    }
}

PdfPageText::Selection PdfPageText::select(const QRectF& rect) const
{
    Selection selection;
    // A rectangle dragged up or to the left has negative sides; this turns them positive. One
    // without area selects nothing.
    const QRectF area = rect.normalized();
    if (area.isEmpty())
        return selection;
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const QRectF& box = boxes_[i];
        if (box.isNull())
            continue;
        const QPointF centre = box.center();
        // Edges count as inside. A box partly outside is still taken when its centre is within,
        // and a surrogate pair is taken whole because both halves share one box.
        if (centre.x() >= area.left() && centre.x() <= area.right() && centre.y() >= area.top() && centre.y() <= area.bottom())
            selection.push_back(static_cast<qsizetype>(i));
    }
    return selection;
}

PdfPageText::Selection PdfPageText::select(qsizetype start, qsizetype length) const
{
    Selection selection;
    const qsizetype from = std::max<qsizetype>(0, start);
    // The end is computed from the unclipped start: start -2 with length 5 gives units 0, 1 and 2.
    // A zero or negative length puts the end at the start, so the result is empty.
    const qsizetype to = std::min<qsizetype>(text_.size(), length > 0 ? start + length : start);
    for (qsizetype i = from; i < to; ++i)
        selection.push_back(i);
    return selection;
}

QString PdfPageText::text(const Selection& selection) const
{
    QString out;
    qsizetype previous = -1;
    for (qsizetype i : selection) {
        if (i < 0 || i >= text_.size())
            continue;
        // Only a gap adds a separator. Selecting units 1 and 3 of "ab\ncd" gives "b\nc", while a
        // selected break is copied like any other unit.
        if (previous >= 0 && i > previous + 1) {
            const QStringView skipped = QStringView(text_).mid(previous + 1, i - previous - 1);
            out.append(skipped.contains(QLatin1Char('\n')) ? QLatin1Char('\n') : QLatin1Char(' '));
        }
        out.append(text_.at(i));
        previous = i;
    }
    return out;
}

std::vector<PdfPageText::LinePart> PdfPageText::lineParts(const Selection& selection) const
{
    std::vector<LinePart> parts;
    // Moves forward only, so the lines are walked once for the whole selection; an index lower
    // than an earlier one would be put on the wrong line.
    size_t line = 0;
    qsizetype partLine = -1;
    for (qsizetype i : selection) {
        if (i < 0 || i >= text_.size() || text_.at(i) == QLatin1Char('\n'))
            continue;
        while (line < lines_.size() && i >= lines_[line].start + lines_[line].length)
            ++line;
        // Starts a part when the line changes, so lines without selected units leave no empty part
        // behind.
        if (static_cast<qsizetype>(line) != partLine) {
            parts.push_back({});
            partLine = static_cast<qsizetype>(line);
        }
        LinePart& part = parts.back();
        part.text.append(text_.at(i));
        const QRectF& box = boxes_[static_cast<size_t>(i)];
        if (!box.isNull())
            part.bounds = part.bounds.isNull() ? box : part.bounds.united(box);
    }
    return parts;
}
