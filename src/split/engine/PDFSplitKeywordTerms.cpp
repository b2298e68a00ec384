/*
 * Reads the keywords text of a rule as separate trimmed terms. One scanner cuts the text at
 * separators and passes the pieces to a callback, which either collects the distinct terms or
 * stops at the first one that is not blank. The second answer also decides whether a rule with a
 * region works on the whole text of that region.
 */
#include "split/engine/PDFSplitModel.h"

#include <QSet>

#include <algorithm>

namespace PDFSplit {

namespace {

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString trimmedBlanks(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start].isSpace() || isLineBreak(text[start])))
        ++start;
    while (end > start && (text[end - 1].isSpace() || isLineBreak(text[end - 1])))
        --end;
    return text.mid(start, end - start).toString();
}

} // namespace

namespace {

bool isKeywordSeparator(QChar c)
{
    return c == u',' || c == u'，' || c == u';' || c == u'；' || isLineBreak(c);
}

// Calls `take` with every term of `keywords`, untrimmed, in order; stops when it returns false.
template <typename F>
void forEachTerm(const QString& keywords, F take)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < keywords.size(); ++i) {
        if (isKeywordSeparator(keywords[i])) {
            if (!take(QStringView(keywords).mid(start, i - start)))
                return;
            start = i + 1;
        }
    }
    // Hands over the piece after the last separator, or the whole text when there is none. Empty
    // pieces are passed on too, so callers have to drop them.
    take(QStringView(keywords).mid(start));
}

} // namespace

QStringList Rule::keywordList() const
{
    // A set, not a list: a pasted list of many thousand order numbers is read on every edit.
    const qsizetype terms = 1 + std::count_if(keywords.cbegin(), keywords.cend(), isKeywordSeparator);
    QStringList list;
    // One more than the number of separators is the most terms there can be.
    list.reserve(terms);
    QSet<QString> lowered;
    lowered.reserve(terms);
    forEachTerm(keywords, [&](QStringView piece) {
        const QString term = trimmedBlanks(piece);
        if (term.isEmpty())
            return true;
        // A set that did not grow has met the term before. "INV, inv" keeps "INV", the first
        // spelling, which later names the group.
        const qsizetype before = lowered.size();
        lowered.insert(term.toLower());
        if (lowered.size() != before)
            list.append(term);
        return true;
    });
    return list;
}

bool Rule::hasKeyword() const
{
    bool found = false;
    forEachTerm(keywords, [&](QStringView piece) {
        found = !trimmedBlanks(piece).isEmpty();
        return !found;
    });
    return found;
}

bool Rule::usesWholeBlock() const
{
    // Text made of nothing but blanks and separators, such as " , ; ", counts as having no
    // keyword.
    return mode == Mode::keywords && contentRegion.has_value() && !hasKeyword();
}

} // namespace PDFSplit
