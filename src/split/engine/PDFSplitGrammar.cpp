/*
 * Turns typed page ranges, cut pages and group sizes into numbers, and refuses bad input instead
 * of guessing at it. Texts with several entries are cut at whole grapheme clusters, and the
 * numbers go through one strict integer parser that reports failure as an empty optional. The
 * range and cut-page parsers turn that failure into a thrown Failure carrying the offending entry,
 * while the group size stays an optional for its caller. Ranges end up as groups of page indexes
 * counted from 0; cut pages stay counted from 1.
 */
#include "split/engine/PDFSplitGrammar.h"

#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitFailure.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace PDFSplit {

namespace {

bool isNewline(char32_t u)
{
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Splits at whole characters (grapheme clusters, so "\r\n" is one character, and a comma carrying
// a combining mark is no comma) for which `separates` is true; empty pieces are kept.
template <typename Separates>
QStringList splitAtCharacters(const QString& text, Separates separates)
{
    QStringList pieces;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype pieceStart = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder gives -1 when no boundary is left. Taking the rest of the text as the last
        // character keeps `start` moving forward, so the loop ends.
        if (end < 0 || end <= start)
            end = text.size();
        if (separates(QStringView(text).mid(start, end - start))) {
            pieces.append(text.mid(pieceStart, start - pieceStart));
            pieceStart = end;
        }
        start = end;
    }
    // The tail is added even when it is empty: "1," gives "1" and "", and an empty text gives one
    // empty piece.
    pieces.append(text.mid(pieceStart));
    return pieces;
}

bool isBlank(QChar c)
{
    return c.isSpace() || isNewline(c.unicode());
}

QStringView trimmed(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

QStringList rangeEntries(const QString& text)
{
    QString dashed = text;
    // rangeBounds splits at the ASCII hyphen alone, so the en dash has to be replaced first. A
    // refused entry is therefore reported with the hyphen as well.
    dashed.replace(QChar(0x2013), QLatin1Char('-'));
    return splitAtCharacters(dashed, [](QStringView c) { return c == u"," || c == u"，" || c == u"\n"; });
}

std::optional<qint64> strictInteger(QStringView text)
{
    const QStringView digits = trimmed(text);
    qsizetype i = 0;
    bool negative = false;
    if (i < digits.size() && (digits[i] == u'+' || digits[i] == u'-')) {
        negative = digits[i] == u'-';
        ++i;
    }
    // Blank text and a lone sign hold no digit and are no number.
    if (i == digits.size())
        return std::nullopt;
    // Accumulated as a negative number, whose range is one larger, so the smallest value fits too.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (; i < digits.size(); ++i) {
        const char16_t c = digits[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests for overflow before it can happen. Division rounds toward zero, which gives the
        // smallest `value` that still has room for the digit: with -922337203685477580 so far, an
        // 8 just reaches the lowest value, while a 9 makes the limit -922337203685477579 and is
        // refused.
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // 9223372036854775808 without a minus is one more than qint64 can hold, and negating the
    // lowest value would overflow.
    if (value == lowest)
        return std::nullopt;
    return -value;
}

std::optional<std::pair<qint64, qint64>> rangeBounds(QStringView entry)
{
    // "7" gives one piece that serves as both first and last, so the result is (7, 7). A minus
    // sign also splits: "-3" becomes "" and "3" and fails on the empty piece.
    const QList<QStringView> pieces = entry.split(u'-');
    if (pieces.size() != 1 && pieces.size() != 2)
        return std::nullopt;
    const std::optional<qint64> first = strictInteger(pieces.first());
    const std::optional<qint64> last = strictInteger(pieces.last());
    if (!first || !last || *first < 1 || *last < *first)
        return std::nullopt;
    return std::pair{*first, *last};
}

QList<Group> parseRanges(const QString& text, int count)
{
    const QStringList entries = rangeEntries(text);
    // One flag per page, counted from 0. With a count of zero or less it is empty, and the bounds
    // check below then refuses every entry before a flag is touched.
    std::vector<bool> used(static_cast<size_t>(std::max(count, 0)), false);
    QList<Group> groups;
    for (const QString& entry : entries) {
        const auto refuse = [&] { return Failure::range(entry.isEmpty() ? QStringLiteral("空白") : entry); };
        const std::optional<std::pair<qint64, qint64>> bounds = rangeBounds(entry);
        // The comparison is made on the 64-bit values, so the casts to int below lose nothing and
        // the page index stays inside `used`.
        if (!bounds || bounds->second > count)
            throw refuse();
        const int first = static_cast<int>(bounds->first);
        const int last = static_cast<int>(bounds->second);
        // Bounds are counted from 1 and page indexes from 0: "2-5" gives the pages 1, 2, 3 and 4.
        Group group{newID(), pageName(first - 1, last - 1), {}, Disposition::output};
        group.pages.reserve(last - first + 1);
        for (int page = first - 1; page < last; ++page) {
            // Catches a page named by an earlier entry: "1-3,3" is refused at its second entry.
            // Pages within one entry cannot repeat.
            if (used[static_cast<size_t>(page)])
                throw refuse();
            used[static_cast<size_t>(page)] = true;
            group.pages.append(page);
        }
        groups.append(std::move(group));
    }
    Group rest{newID(), QStringLiteral("未选页"), {}, Disposition::excluded};
    for (int page = 0; page < count; ++page)
        if (!used[static_cast<size_t>(page)])
            rest.pages.append(page);
    if (!rest.pages.isEmpty())
        groups.append(std::move(rest));
    return groups;
}

QList<qint64> boundaryPages(const QString& text, qint64 pageCount)
{
    // NFKC turns full-width digits into ASCII ones before strictInteger, which would refuse them,
    // gets to see them. Cut pages may thus be typed in full width, unlike the ranges of
    // parseRanges.
    const QString normalized = text.normalized(QString::NormalizationForm_KC);
    const QStringList pieces = splitAtCharacters(normalized, [](QStringView c) {
        // "\r\n" arrives as a single character of two units, so it needs its own comparison beside
        // the one-unit line breaks.
        return c == u"," || c == u"，" || c == u"\r\n" || (c.size() == 1 && isNewline(c[0].unicode()));
    });
    QStringList entries;
    for (const QString& piece : pieces) {
        const QStringView entry = trimmed(piece);
        if (!entry.isEmpty())
            entries.append(entry.toString());
    }
    if (entries.isEmpty())
        throw Failure::boundary(QStringLiteral("空白"));
    QList<qint64> pages;
    pages.reserve(entries.size());
    for (const QString& entry : entries) {
        const std::optional<qint64> page = strictInteger(entry);
        if (!page || *page < 1 || *page > pageCount)
            throw Failure::boundary(entry);
        pages.append(*page);
    }
    // std::unique drops only equal neighbours, so the sort must come first: "5,2,5" becomes 2 and
    // 5.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

std::optional<qint64> Rule::groupPageCount() const
{
    // Unreadable text, zero and negative numbers all give nothing, so a caller that gets a value
    // can divide by it.
    const std::optional<qint64> count = strictInteger(pagesPerGroup);
    if (!count || *count <= 0)
        return std::nullopt;
    return count;
}

} // namespace PDFSplit
