#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitGrammar.h"

#include <algorithm>
#include <limits>

namespace PDFSplit {

namespace {

bool rangesComplete(const QString& text)
{
    QList<std::pair<qint64, qint64>> bounds;
    for (const QString& entry : rangeEntries(text)) {
        const std::optional<std::pair<qint64, qint64>> range = rangeBounds(entry);
        if (!range)
            return false;
        bounds.append(*range);
    }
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

bool canSavePreset(const Rule& rule)
{
    switch (rule.mode) {
    case Mode::keywords:
        return !rule.keywordList().isEmpty() || rule.contentRegion.has_value();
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
    return false;
}

} // namespace PDFSplit
