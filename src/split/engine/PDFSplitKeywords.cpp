/*
 * Finds keywords in page text and derives patterns for values that look like them. The text is
 * searched in a folded copy that remembers where each unit came from, so hits are reported as
 * ranges of the original. Searches for several values fold the text once and share the copy. Plain
 * searches ignore case and accents; token searches ignore character width alone and demand a
 * free-standing hit. The look-alike functions work on compacted text instead and return values
 * without positions.
 */
#include "split/engine/PDFSplitKeywords.h"

#include "split/engine/PDFSplitFailure.h"

#include "platform/text/UnicodeProperties.h"

#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace PDFSplit {

namespace {

// An unpaired surrogate is returned as it is with a length of one unit, so a scan over damaged
// text still moves forward.
char32_t codePointAt(const QString& text, qsizetype i, int* units = nullptr)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        if (units)
            *units = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    if (units)
        *units = 1;
    return c.unicode();
}

// Needs `i` to be at least 1; isKeywordToken checks that before calling.
char32_t codePointBefore(const QString& text, qsizetype i)
{
    const QChar c = text.at(i - 1);
    if (c.isLowSurrogate() && i >= 2 && text.at(i - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(i - 2), c);
    return c.unicode();
}

// Case and accent folding of one code point: canonical decomposition, non-spacing marks dropped,
// case folded. Results of non-ASCII characters are remembered per thread.
QString foldCaseAndAccents(char32_t c)
{
    if (c < 0x80) {
        const char ascii = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        return QString(QChar(ascii));
    }
    // Each thread has its own table, so the read-ahead helpers can fold text at the same time
    // without a lock.
    thread_local QHash<char32_t, QString> memory;
    auto found = memory.constFind(c);
    if (found != memory.constEnd())
        return *found;
    const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D);
    QString folded;
    for (char32_t d : decomposed.toUcs4()) {
        // "é" decomposes into "e" and an accent, and dropping the accent leaves "e". A combining
        // mark standing alone folds to an empty string, which the search has to allow for.
        if (QChar::category(d) == QChar::Mark_NonSpacing)
            continue;
        folded += QString::fromUcs4(&d, 1).toCaseFolded();
    }
    // A full table takes no new entries, which limits its memory; further characters are simply
    // folded again each time.
    if (memory.size() < 65536)
        memory.insert(c, folded);
    return folded;
}

// Width folding: only characters whose decomposition is tagged wide or narrow change.
QString foldWidth(char32_t c)
{
    if (c < 0x80)
        return QString(QChar(static_cast<char16_t>(c)));
    // A full-width "Ａ" becomes "A", but "é" and "①" stay as they are, since their decompositions
    // carry other tags or none.
    const QChar::Decomposition tag = QChar::decompositionTag(c);
    if (tag == QChar::Wide || tag == QChar::Narrow)
        return QChar::decomposition(c);
    return QString::fromUcs4(&c, 1);
}

// A folded copy of a text with, for every folded unit, the original code point it came from.
struct Folded {
    QString text;
    std::vector<qsizetype> origin;   // per folded unit: the start of its original code point
    std::vector<qsizetype> originEnd; // per folded unit: the end of its original code point
};

Folded fold(const QString& text, bool widthOnly)
{
    Folded out;
    out.text.reserve(text.size());
    out.origin.reserve(static_cast<size_t>(text.size()));
    out.originEnd.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        int units = 1;
        const char32_t c = codePointAt(text, i, &units);
        const QString piece = widthOnly ? foldWidth(c) : foldCaseAndAccents(c);
        // One code point can fold to several units, as a Hangul syllable does to its letters. They
        // all get the same origin, which is how the search recognises the inside of a character.
        // The two vectors stay as long as the folded text.
        for (QChar unit : piece) {
            out.text.append(unit);
            out.origin.push_back(i);
            out.originEnd.push_back(i + units);
        }
        i += units;
    }
    return out;
}

// Calls `found` for every hit of the folded value in the folded text that starts and ends on
// original character boundaries; `found` returns false to stop.
template <typename Found>
void searchFolded(const QString& text, const Folded& haystack, const QString& value, bool widthOnly, Found found)
{
    if (value.isEmpty() || text.isEmpty())
        return;
    const QString needle = fold(value, widthOnly).text;
    // A value made only of combining marks folds to nothing, and an empty needle would match at
    // every position.
    if (needle.isEmpty())
        return;
    const qsizetype n = haystack.text.size();
    qsizetype from = 0;
    // The sizes are signed, so a needle longer than the text gives a negative limit and the loop
    // does not start.
    while (from <= n - needle.size()) {
        const qsizetype at = haystack.text.indexOf(needle, from, Qt::CaseSensitive);
        if (at < 0)
            return;
        const qsizetype last = at + needle.size() - 1;
        // Equal origins on both sides of an edge mean the hit cuts through an original character.
        // "가" folds to the first two of the three letters of "각", so it is found there but refused
        // at its end.
        const bool startsOnBoundary = at == 0 || haystack.origin[size_t(at)] != haystack.origin[size_t(at - 1)];
        const bool endsOnBoundary = last + 1 == n || haystack.origin[size_t(last + 1)] != haystack.origin[size_t(last)];
        if (!startsOnBoundary || !endsOnBoundary) {
            // Moves on by a single unit, because a proper hit may overlap the refused one.
            from = at + 1;
            continue;
        }
        qsizetype start = haystack.origin[size_t(at)];
        qsizetype end = haystack.originEnd[size_t(last)];
        // Characters that fold to nothing (combining marks) belong to the character before them.
        while (end < text.size()) {
            int units = 1;
            const char32_t next = codePointAt(text, end, &units);
            const QString piece = widthOnly ? foldWidth(next) : foldCaseAndAccents(next);
            if (!piece.isEmpty())
                break;
            end += units;
        }
        if (!found(TextRange{start, end - start}))
            return;
        // Goes on behind the reported hit, so hits do not overlap: "aa" is reported once in "aaa".
        from = last + 1;
    }
}

template <typename Found>
void search(const QString& text, const QString& value, bool widthOnly, Found found)
{
    if (value.isEmpty() || text.isEmpty())
        return;
    searchFolded(text, fold(text, widthOnly), value, widthOnly, found);
}

qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder returns -1 after the last boundary, which ends the count; an empty text counts as
    // zero.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

QString compactText(const QString& text)
{
    // ASCII text is its own NFKC form; most page text is, and normalising costs an allocation.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QString nfkc = ascii ? text : text.normalized(QString::NormalizationForm_KC);
    QString out;
    out.reserve(nfkc.size());
    bool pendingBlank = false;
    for (QChar c : nfkc) {
        if (c.isSpace()) {
            // The blank is only noted here and written once another character follows. Leading and
            // trailing blanks thus vanish and a run shrinks to one: "  a   b " gives "a b".
            pendingBlank = !out.isEmpty();
            continue;
        }
        if (pendingBlank)
            out.append(QLatin1Char(' '));
        pendingBlank = false;
        out.append(c);
    }
    return out;
}

std::vector<TextRange> keywordRanges(const QString& text, const QString& value, bool tokenBoundary)
{
    // The list form returns one entry per value, found or not, so front() exists here.
    return std::move(keywordRanges(text, QStringList{value}, tokenBoundary).front());
}

std::vector<std::vector<TextRange>> keywordRanges(const QString& text, const QStringList& values, bool tokenBoundary)
{
    std::vector<std::vector<TextRange>> out(static_cast<size_t>(values.size()));
    if (text.isEmpty())
        return out;
    // The flag selects the folding as well as the neighbour check. With it, "inv" does not match
    // "INV", because case is left alone; without it, it does.
    const Folded folded = fold(text, tokenBoundary);
    for (qsizetype i = 0; i < values.size(); ++i)
        searchFolded(text, folded, values[i], tokenBoundary, [&](TextRange range) {
            if (!tokenBoundary || isKeywordToken(range, text))
                out[size_t(i)].push_back(range);
            return true;
        });
    return out;
}

std::optional<TextRange> firstOccurrence(const QString& text, const QString& value)
{
    std::optional<TextRange> first;
    search(text, value, false, [&](TextRange range) {
        first = range;
        return false;
    });
    return first;
}

std::vector<std::optional<TextRange>> firstOccurrences(const QString& text, const QStringList& values)
{
    // Results line up with `values` by index, and a value that does not occur keeps an empty
    // optional. keywordMatch relies on this to get from a hit back to its keyword.
    std::vector<std::optional<TextRange>> out(static_cast<size_t>(values.size()));
    if (text.isEmpty())
        return out;
    const Folded folded = fold(text, false);
    for (qsizetype i = 0; i < values.size(); ++i)
        searchFolded(text, folded, values[i], false, [&](TextRange range) {
            out[size_t(i)] = range;
            // Stops the search for this value at its first hit; the loop goes on with the next
            // value.
            return false;
        });
    return out;
}

bool isKeywordToken(TextRange range, const QString& text)
{
    // Looks at the code points just outside the range. "12" is refused in "A12" and in "123", but
    // accepted in "No.12/3" and at either end of the text.
    if (range.start > 0 && QChar::isLetterOrNumber(codePointBefore(text, range.start)))
        return false;
    if (range.end() < text.size() && QChar::isLetterOrNumber(codePointAt(text, range.end())))
        return false;
    return true;
}

std::vector<QRegularExpression> similarKeywordPatterns(const QStringList& examples)
{
    std::vector<QRegularExpression> patterns;
    QStringList shapes;
    for (const QString& example : examples) {
        const QString normalized = compactText(example);
        // Measured after compacting and in whole characters, so surplus blanks and combining marks
        // do not count toward the limit.
        if (graphemeCount(normalized) > 100)
            throw Failure::keywordExample();
        QString shape;
        bool usable = false;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, normalized);
        qsizetype start = 0;
        for (qsizetype end = finder.toNextBoundary(); end > 0; start = end, end = finder.toNextBoundary()) {
            const QString character = normalized.mid(start, end - start);
            // The first code point alone decides the class of a character. "INV-01" becomes three
            // letters, an escaped hyphen and two digits, so its pattern also finds "ABC-99".
            const char32_t first = codePointAt(character, 0);
            if (UnicodeProperties::isAlphabetic(first)) {
                shape += QStringLiteral("\\p{L}");
                usable = true;
            } else if (UnicodeProperties::isWholeNumber(first)) {
                shape += QStringLiteral("\\p{Nd}");
                usable = true;
            } else {
                shape += QRegularExpression::escape(character);
            }
        }
        // An example without a letter or digit, or an empty one, has no variable part to look for.
        // Throwing here gives up the patterns of all examples, not just this one.
        if (!usable)
            throw Failure::keywordExample();
        // "INV-01" and "ABC-99" have the same shape, and a second pattern would only find the same
        // values again.
        if (shapes.contains(shape))
            continue;
        shapes.append(shape);
        // The conditions at both ends keep a match from being cut out of a longer run: the pattern
        // for "12" finds nothing in "123" or "A12".
        QRegularExpression pattern(QStringLiteral("(?<![\\p{L}\\p{N}])") + shape + QStringLiteral("(?![\\p{L}\\p{N}])"));
        if (!pattern.isValid())
            throw std::runtime_error(pattern.errorString().toStdString());
        pattern.optimize();
        patterns.push_back(std::move(pattern));
    }
    return patterns;
}

QStringList similarKeywordValues(const QStringList& lines, const std::vector<QRegularExpression>& patterns)
{
    QStringList values;
    for (const QString& line : lines) {
        // Lines get the same compact form as the examples, so blanks and full-width characters
        // compare equally. Matching goes line by line, so a value broken across two lines is not
        // found here, although keywordMatch can find a keyword that spans them.
        const QString normalized = compactText(line);
        for (const QRegularExpression& pattern : patterns) {
            QRegularExpressionMatchIterator matches = pattern.globalMatch(normalized);
            while (matches.hasNext()) {
                const QString value = matches.next().captured(0);
                // Keeps each value once, in the order of lines and, within a line, of patterns.
                // The comparison is exact, so "inv-01" and "INV-01" both stay.
                if (!values.contains(value))
                    values.append(value);
            }
        }
    }
    return values;
}

} // namespace PDFSplit
