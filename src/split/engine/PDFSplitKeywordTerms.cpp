#include "split/engine/PDFSplitModel.h"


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

QStringList Rule::keywordList() const
{
    QStringList list;
    QStringList lowered;
    qsizetype start = 0;
    const auto take = [&](qsizetype end) {
        const QString term = trimmedBlanks(QStringView(keywords).mid(start, end - start));
        if (!term.isEmpty() && !lowered.contains(term.toLower())) {
            list.append(term);
            lowered.append(term.toLower());
        }
    };
    for (qsizetype i = 0; i < keywords.size(); ++i) {
        const QChar c = keywords[i];
        if (c == u',' || c == u'，' || c == u';' || c == u'；' || isLineBreak(c)) {
            take(i);
            start = i + 1;
        }
    }
    take(keywords.size());
    return list;
}

bool Rule::usesWholeBlock() const
{
    return mode == Mode::keywords && contentRegion.has_value() && keywordList().isEmpty();
}

} // namespace PDFSplit
