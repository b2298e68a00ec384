#pragma once

// Shared by the split benchmark programs: the rule a mode and its text make, and the group
// listing of a plan.

#include "split/engine/PDFSplitModel.h"

#include <QStringList>

#include <cstdio>
#include <optional>

namespace SplitBench {

// The rule of MODE with VALUE in the mode's field (ranges, pages per group, cut pages or keywords).
inline PDFSplit::Rule ruleFor(PDFSplit::Mode mode, const std::optional<QString>& value)
{
    PDFSplit::Rule rule;
    rule.mode = mode;
    const QString text = value.value_or(QString());
    switch (mode) {
    case PDFSplit::Mode::keywords:
        rule.keywords = text;
        break;
    case PDFSplit::Mode::ranges:
        rule.ranges = text;
        break;
    case PDFSplit::Mode::every:
        rule.pagesPerGroup = text;
        break;
    case PDFSplit::Mode::boundaries:
        rule.boundaryText = value;
        break;
    case PDFSplit::Mode::parity:
    case PDFSplit::Mode::bookmarks:
        break;
    }
    return rule;
}

inline const char* dispositionName(PDFSplit::Disposition disposition)
{
    switch (disposition) {
    case PDFSplit::Disposition::output:
        return "output";
    case PDFSplit::Disposition::review:
        return "review";
    case PDFSplit::Disposition::unmatched:
        return "unmatched";
    case PDFSplit::Disposition::excluded:
        break;
    }
    return "excluded";
}

// "1-3,5" for the 0-based pages 0, 1, 2, 4.
inline QString pageRanges(const QList<int>& pages)
{
    QStringList parts;
    for (qsizetype i = 0; i < pages.size();) {
        qsizetype j = i;
        while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1)
            ++j;
        parts << (j == i ? QString::number(pages[i] + 1) : QStringLiteral("%1-%2").arg(pages[i] + 1).arg(pages[j] + 1));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

// One line per group in plan order: "group: disposition=D pages=P name=N".
inline void printGroups(const PDFSplit::Plan& plan)
{
    for (const PDFSplit::Group& group : plan.groups)
        std::printf("group: disposition=%s pages=%s name=%s\n", dispositionName(group.disposition),
                    pageRanges(group.pages).toUtf8().constData(), group.name.toUtf8().constData());
}

} // namespace SplitBench
