/*
 * Turns a page count and a rule into named groups of pages and wraps them in a plan. analyze opens
 * the source, lets the rule's mode pick one builder, then checks the file again before handing the
 * plan out. The boundary and bookmark modes reduce their input to cut positions and share
 * sequentialGroups, while the fixed-size and parity modes fill their groups directly. Page indices
 * count from 0 throughout, and pageName adds 1 for display.
 */
#include "split/engine/PDFSplitAnalysis.h"

#include "platform/async/Disposal.h"

#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfOutline.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitGrammar.h"
#include "split/engine/PDFSplitKeywordAnalysis.h"
#include "split/engine/PDFSplitSources.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace PDFSplit {

namespace {

QList<Group> everyGroups(int count, qint64 perGroup)
{
    QList<Group> groups;
    // Capping the step at count keeps the sums small even for a huge perGroup. Both values must be
    // at least 1, since step is a divisor. With count 10 and perGroup 4 the groups are pages 1–4,
    // 5–8 and 9–10.
    const qint64 step = std::min<qint64>(count, perGroup);
    groups.reserve(static_cast<qsizetype>((count + step - 1) / step));
    for (qint64 start = 0; start < count; start += step) {
        const int first = static_cast<int>(start);
        const int end = static_cast<int>(start + std::min<qint64>(perGroup, count - start));
        Group group{newID(), pageName(first, end - 1), {}, Disposition::output};
        group.pages.reserve(end - first);
        for (int page = first; page < end; ++page)
            group.pages.append(page);
        groups.append(std::move(group));
    }
    return groups;
}

QList<Group> parityGroups(int count)
{
    Group odd{newID(), QStringLiteral("奇数页"), {}, Disposition::output};
    Group even{newID(), QStringLiteral("偶数页"), {}, Disposition::output};
    // Index 0 is page 1, so even indices belong to the odd pages. A one-page document therefore
    // yields the odd group alone.
    for (int page = 0; page < count; ++page)
        (page % 2 == 0 ? odd : even).pages.append(page);
    QList<Group> groups{std::move(odd)};
    if (!even.pages.isEmpty())
        groups.append(std::move(even));
    return groups;
}

QList<Group> boundaryGroups(int count, const Rule& rule)
{
    const QList<qint64> pages = boundaryPages(rule.boundaryText.value_or(QString()), count);
    // A cut is the index of the page that opens the next group. For page 5 of 10, "before" cuts at
    // 4 (pages 1–4 and 5–10) and "after" cuts at 5 (pages 1–5 and 6–10).
    const bool after = rule.boundarySide == BoundarySide::after;
    QList<int> cuts;
    cuts.reserve(pages.size());
    for (qint64 page : pages)
        cuts.append(static_cast<int>(after ? page : page - 1));
    return sequentialGroups(count, cuts, {});
}

// A label of nothing but white space comes back empty, which bookmarkGroups treats as having no
// name.
QString trimmedLabel(const QString& label)
{
    qsizetype start = 0;
    qsizetype end = label.size();
    const auto blank = [](QChar c) { return c.isSpace(); };
    while (start < end && blank(label[start]))
        ++start;
    while (end > start && blank(label[end - 1]))
        --end;
    return label.mid(start, end - start);
}

} // namespace

QString pageName(int first, int last)
{
    if (first == last)
        return QStringLiteral("第 %1 页").arg(first + 1);
    return QStringLiteral("第 %1\u2013%2 页").arg(first + 1).arg(last + 1);
}

QList<Group> sequentialGroups(int count, const QList<int>& cuts, const QMap<int, QString>& names)
{
    // Cuts at 0 or at count would create empty groups, so they are dropped. Count 10 with cuts 0,
    // 4 and 7 gives the bounds 0, 4, 7, 10 and thus three groups.
    QList<int> bounds{0};
    for (int cut : cuts)
        if (cut > 0 && cut < count)
            bounds.append(cut);
    bounds.append(count);
    QList<Group> groups;
    groups.reserve(bounds.size() - 1);
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const int start = bounds[i];
        const int end = bounds[i + 1];
        const auto named = names.constFind(start);
        Group group{newID(), named != names.constEnd() ? *named : pageName(start, end - 1), {},
                    Disposition::output};
        group.pages.reserve(end - start);
        for (int page = start; page < end; ++page)
            group.pages.append(page);
        groups.append(std::move(group));
    }
    return groups;
}

QList<Group> bookmarkGroups(PdfDocument& document)
{
    QList<PdfOutlineItem> items;
    int count = 0;
    try {
        // Mapping the bookmarks to pages reads every page object: a long document's side by side.
        document.loadPageGeometry();
        count = document.pageCount();
        items = topLevelOutline(document);
    } catch (const PdfError&) {
        // An outline that cannot be read offers no usable bookmark.
        throw Failure::noBookmarks();
    }
    QMap<int, QString> labels;
    for (const PdfOutlineItem& item : items) {
        Cancellation::check();
        if (!item.pageIndex || *item.pageIndex < 0 || *item.pageIndex >= count)
            continue;
        const auto stored = labels.constFind(*item.pageIndex);
        // An empty label does not block a later one for the same page, yet its key stays, so the
        // page still starts a group.
        if (stored != labels.constEnd() && !stored->isEmpty())
            continue; // the first non-empty label of a page wins
        labels.insert(*item.pageIndex, trimmedLabel(item.label));
    }
    if (labels.isEmpty())
        throw Failure::noBookmarks();

    const QList<int> starts = labels.keys(); // ascending
    // Empty labels are left out so that sequentialGroups falls back to the page range as the name.
    QMap<int, QString> names;
    for (auto it = labels.constBegin(); it != labels.constEnd(); ++it)
        if (!it->isEmpty())
            names.insert(it.key(), *it);
    // Bookmarks on pages 3 and 6 of 8 leave pages 1–2 in front; sequentialGroups makes that group
    // anyway, and only its name is supplied here.
    if (starts.first() != 0)
        names.insert(0, QStringLiteral("书签前页面"));
    return sequentialGroups(count, starts, names);
}

Plan analyze(const Input& input, const Rule& rule, const Progress& progress)
{
    // No mode walks the page tree here: the text analysis reads pages through its own readers,
    // sized by the inspected pages, and parses a page in qpdf or poppler only where they cannot.
    std::shared_ptr<PdfDocument> document = openStructure(input);
    const int count = input.pageCount;
    Plan plan;
    switch (rule.mode) {
    case Mode::ranges:
        plan.groups = parseRanges(rule.ranges, count);
        break;
    case Mode::every: {
        const std::optional<qint64> perGroup = rule.groupPageCount();
        if (!perGroup)
            throw Failure::each();
        plan.groups = everyGroups(count, *perGroup);
        break;
    }
    case Mode::parity:
        plan.groups = parityGroups(count);
        break;
    case Mode::bookmarks:
        plan.groups = bookmarkGroups(*document);
        break;
    case Mode::boundaries:
        plan.groups = boundaryGroups(count, rule);
        break;
    case Mode::keywords:
        // Replaces the whole plan, not just its groups, which is why the id assignment below skips
        // this mode.
        plan = analyzeText(*document, input, rule, progress);
        break;
    }
    if (rule.mode != Mode::keywords)
        plan.id = newID();
    Cancellation::check();
    // Repeated after the groups are built, so a file that changed during the analysis does not
    // yield a plan for its former content.
    checkRevision(input);
    // Tearing a long document down takes a while: the caller gets its plan first.
    Disposal::later(std::move(document));
    return plan;
}

} // namespace PDFSplit
