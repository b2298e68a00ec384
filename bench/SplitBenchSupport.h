#pragma once

// Shared by the split benchmark programs: pinning a file to a working copy without a password
// prompt, and the group listing of a plan.

#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PickedFile.h"
#include "platform/async/Await.h"
#include "split/engine/PDFSplitModel.h"

#include <QStringList>

#include <cstdio>
#include <optional>

namespace SplitBench {

// A bench has nobody to type a password: a protected file ends the preparation.
class NoPasswordPrompt : public PDFImportSource::PasswordPrompt {
public:
    QCoro::Task<std::optional<QString>> requestPassword(PDFImportSource::PasswordRequest, std::stop_token) override
    {
        co_return std::nullopt;
    }
};

inline PDFImportSource prepareSource(const QString& path)
{
    NoPasswordPrompt prompt;
    return await(PDFImportSource::prepare(PickedFile(path), prompt, std::stop_token{}));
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
