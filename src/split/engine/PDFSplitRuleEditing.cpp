/*
 * Edits a split rule, describes it in words and decides whether it is complete enough to save.
 * Choosing a mode clears the fields of the others, and the description and the save check then
 * switch on the mode and read the fields that belong to it. Page texts are judged by the grammar
 * functions without a document at hand, so a rule may pass here and still name pages that a given
 * document lacks.
 */
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitGrammar.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace PDFSplit {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString trimmed(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c.isSpace() || isLineBreak(c); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start).toString();
}

// Every run of line breaks (\R+: LF, VT, FF, CR, CR LF, NEL, LS, PS) becomes ", ".
QString joinedLines(const QString& text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("\\R+"));
    QString result = text;
    return result.replace(lineBreaks, QStringLiteral(", "));
}

QString keywordsSummary(const Rule& rule)
{
    const QStringList keywords = rule.keywordList();
    // A region alone still makes a usable rule, so the text for nothing entered appears just when
    // both are missing.
    if (keywords.isEmpty())
        return rule.contentRegion ? QStringLiteral("整块文本 · 框选区域 · 仅导出已分组页") : QStringLiteral("内容 · 未输入关键词或框选");
    return QStringLiteral("关键词 ") + keywords.join(u'、') + QStringLiteral(" · 筛选 · 包含 · ")
           + (rule.contentRegion ? QStringLiteral("框选区域") : QStringLiteral("整页")) + QStringLiteral(" · 仅导出已分组页");
}

QString rangesSummary(const Rule& rule)
{
    // The entries of the ranges grammar, cut from the typed text so that en dashes show as typed:
    // the grammar only swaps dashes one for one, so every piece keeps its length.
    const QString& text = rule.ranges;
    QStringList entries;
    // Offset of the current piece in the typed text. For "1–3,5" the first piece covers units 0 to
    // 2, then start becomes 0 + 3 + 1 = 4, where "5" begins.
    qsizetype start = 0;
    for (const QString& piece : rangeEntries(text)) {
        entries.append(trimmed(QStringView(text).mid(start, piece.size())));
        start += piece.size() + 1; // the one-unit separator
    }
    return QStringLiteral("页码范围 ") + entries.join(u'、');
}

QString everySummary(const Rule& rule)
{
    const QString text = trimmed(rule.pagesPerGroup);
    // Text that is not an integer is shown as typed, so an unfinished entry still gets a
    // description.
    const std::optional<qint64> value = strictInteger(text);
    return QStringLiteral("每 ") + (value ? QString::number(*value) : text) + QStringLiteral(" 页");
}

QString boundariesSummary(const Rule& rule)
{
    QStringList pages;
    try {
        for (qint64 page : boundaryPages(rule.boundaryText.value_or(QString()), std::numeric_limits<qint64>::max()))
            pages.append(QString::number(page));
    } catch (const Failure&) {
        // Text the grammar refuses gives an empty page list here instead of an exception, so
        // describing a rule does not fail on it.
        pages.clear();
    }
    // An unset side is described as before the page.
    const QString side = rule.boundarySide == BoundarySide::after ? QStringLiteral("页后") : QStringLiteral("页前");
    return QStringLiteral("指定页拆开") + separator + side + separator + pages.join(u'、');
}

bool rangesComplete(const QString& text)
{
    QList<std::pair<qint64, qint64>> bounds;
    for (const QString& entry : rangeEntries(text)) {
        const std::optional<std::pair<qint64, qint64>> range = rangeBounds(entry);
        if (!range)
            return false;
        bounds.append(*range);
    }
    // After sorting by first page, comparing neighbours is enough to find an overlap, and the
    // typed order does not matter: 5-8 and 1-4 pass, while 1-3 and 3-5 fail because 3 < 3 is
    // false.
    std::stable_sort(bounds.begin(), bounds.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i)
        if (!(bounds[i].second < bounds[i + 1].first))
            return false;
    return true;
}

bool boundariesComplete(const Rule& rule)
{
    try {
        boundaryPages(rule.boundaryText.value_or(QString()), std::numeric_limits<qint64>::max());
        return true;
    } catch (const Failure&) {
        return false;
    }
}

} // namespace

// The chosen mode's own fields survive, so choosing the current mode again loses nothing in them;
// parity and bookmarks have no fields and clear all those handled here.
void Rule::selectMode(Mode newMode)
{
    mode = newMode;
    if (newMode != Mode::keywords) {
        keywords.clear();
        contentRegion.reset();
    }
    if (newMode != Mode::ranges)
        ranges.clear();
    if (newMode != Mode::every)
        pagesPerGroup.clear();
    if (newMode != Mode::boundaries) {
        boundaryText.reset();
        boundarySide.reset();
    }
}

// A boundarySide alone does not count as a draft, nor does text made of blanks.
bool Rule::hasDraftValues() const
{
    if (contentRegion)
        return true;
    for (const QString& text : {keywords, ranges, pagesPerGroup, boundaryText.value_or(QString())})
        if (!trimmed(text).isEmpty())
            return true;
    return false;
}

QString Rule::boundaryInput() const
{
    return boundaryText.value_or(QString());
}

void Rule::setBoundaryInput(const QString& text)
{
    // Empty text is stored as absent, so a saved preset gets no boundaryText key; boundaryInput
    // maps it back to an empty string.
    if (text.isEmpty())
        boundaryText.reset();
    else
        boundaryText = joinedLines(text);
}

QString Rule::keywordInput() const
{
    // Joined again on reading because keywords can also come from a decoded preset, which does not
    // pass through setKeywordInput.
    return joinedLines(keywords);
}

void Rule::setKeywordInput(const QString& text)
{
    keywords = joinedLines(text);
}

std::optional<QString> Rule::insertSelectedKeyword(const QString& word, const std::optional<QString>& previous)
{
    mode = Mode::keywords;
    QStringList list = keywordList();
    const auto sameIgnoringCase = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
    const auto store = [&] { keywords = list.join(QStringLiteral(", ")); };

    // This match is case-sensitive, unlike the duplicate tests. When previous is no longer in the
    // list, the word is treated as a new one.
    const qsizetype replaced = previous ? list.indexOf(*previous) : -1;
    if (replaced >= 0) {
        for (qsizetype i = 0; i < list.size(); ++i) {
            // Skipping the replaced entry itself allows a change of letter case. With list A, B,
            // previous A and word b, A is removed, B stays and nullopt says that the word was not
            // inserted.
            if (i != replaced && sameIgnoringCase(list[i], word)) {
                list.removeAt(replaced);
                store();
                return std::nullopt;
            }
        }
        list[replaced] = word;
        store();
        return word;
    }
    if (std::any_of(list.begin(), list.end(), [&](const QString& entry) { return sameIgnoringCase(entry, word); }))
        return std::nullopt;
    list.append(word);
    store();
    return word;
}

QString Rule::appliedDescription() const
{
    switch (mode) {
    case Mode::keywords:
        return keywordsSummary(*this);
    case Mode::ranges:
        return rangesSummary(*this);
    case Mode::every:
        return everySummary(*this);
    case Mode::parity:
        return QStringLiteral("奇偶页分离");
    case Mode::bookmarks:
        return QStringLiteral("按顶层书签拆分");
    case Mode::boundaries:
        return boundariesSummary(*this);
    }
    return {};
}

QString Preset::displayName() const
{
    // Trimming serves the blank test alone; a name that has other characters is returned with its
    // outer blanks.
    return trimmed(name).isEmpty() ? rule.appliedDescription() : name;
}

bool canSavePreset(const Rule& rule)
{
    switch (rule.mode) {
    case Mode::keywords:
        return rule.hasKeyword() || rule.contentRegion.has_value();
    case Mode::ranges:
        return rangesComplete(rule.ranges);
    case Mode::every:
        return rule.groupPageCount().has_value();
    case Mode::parity:
    case Mode::bookmarks:
        return true;
    case Mode::boundaries:
        return boundariesComplete(rule);
    }
    // Reached just for a value outside the enumeration, which counts as not savable.
    return false;
}

} // namespace PDFSplit
