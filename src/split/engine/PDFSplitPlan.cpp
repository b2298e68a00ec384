/*
 * Sorts a plan's groups for export and preview, and applies the user's decisions on pages that
 * still need one. reviewCandidates derives the choices from the keyword evidence, assignCandidate
 * moves chosen pages into an output group, and moveToReview sends unmatched pages to the review
 * group. Both changing methods check everything first, so a refused call returns false and leaves
 * the plan as it was. After a change they remove empty groups and give the plan a new id.
 */
#include "split/engine/PDFSplitModel.h"

#include <QSet>

#include <algorithm>
#include <climits>

namespace PDFSplit {

// Used when moveToReview has to create the group. Existing review groups are found by their
// disposition, so this text is no key.
QString reviewGroupName()
{
    return QStringLiteral("待确认");
}

// Stored with the keyword evidence of each page that moveToReview moves.
QString severalValuesNote()
{
    return QStringLiteral("同一页有多个匹配值");
}

// Pages awaiting a decision, unmatched or excluded are left out; the order of the groups is kept.
QList<Group> Plan::exportable() const
{
    QList<Group> result;
    for (const Group& group : groups)
        if (group.disposition == Disposition::output && !group.pages.isEmpty())
            result.append(group);
    return result;
}

// Output groups come first, then review, then the rest, each in its existing order. Unmatched A,
// output B, excluded C, review D becomes B, D, A, C.
QList<Group> Plan::previewGroups() const
{
    QList<Group> output;
    QList<Group> review;
    QList<Group> rest; // unmatched and excluded, interleaved as they stand
    for (const Group& group : groups) {
        if (group.pages.isEmpty())
            continue;
        switch (group.disposition) {
        case Disposition::output:
            output.append(group);
            break;
        case Disposition::review:
            review.append(group);
            break;
        case Disposition::unmatched:
        case Disposition::excluded:
            rest.append(group);
            break;
        }
    }
    return output + review + rest;
}

QList<CandidateGroup> Plan::reviewCandidates() const
{
    // Only the first review group is read.
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [](const Group& g) { return g.disposition == Disposition::review; });
    if (group == groups.end())
        return {};
    QList<CandidateGroup> candidates;
    // Turns page-to-values into value-to-pages, with values in order of first appearance. If page
    // 2 has A, B, A and page 5 has B, the result is A with page 2 and B with pages 2 and 5.
    for (int page : group->pages) {
        const auto evidence = keywordEvidence.constFind(page);
        if (evidence == keywordEvidence.constEnd())
            continue;
        QStringList seenOnPage;
        for (const QString& value : evidence->values()) {
            // Without this test, a value found twice on a page would list that page twice.
            if (value.isEmpty() || seenOnPage.contains(value))
                continue;
            seenOnPage.append(value);
            auto known = std::find_if(candidates.begin(), candidates.end(),
                                      [&](const CandidateGroup& c) { return c.value == value; });
            if (known == candidates.end())
                candidates.append(CandidateGroup{value, {page}});
            else
                known->pages.append(page);
        }
    }
    return candidates;
}

bool Plan::assignCandidate(const CandidateGroup& candidate, const QUuid& from,
                           const QMap<int, QList<KeywordLocation>>& locations)
{
    // Every refusal comes before the first change.
    if (candidate.value.isEmpty() || candidate.pages.isEmpty())
        return false;
    const auto source = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == from; });
    if (source == groups.end())
        return false;
    const Disposition origin = source->disposition;
    if (origin != Disposition::review && origin != Disposition::unmatched)
        return false;
    const QSet<int> sourcePages(source->pages.begin(), source->pages.end());
    QSet<int> chosen;
    for (int page : candidate.pages) {
        // A page named twice is refused, as is one outside the source group.
        if (chosen.contains(page) || !sourcePages.contains(page))
            return false;
        chosen.insert(page);
    }
    // A review page may only get a value that its own evidence contains. Unmatched pages accept
    // any non-empty value.
    if (origin == Disposition::review) {
        for (int page : candidate.pages) {
            const auto evidence = keywordEvidence.constFind(page);
            if (evidence == keywordEvidence.constEnd() || !evidence->values().contains(candidate.value))
                return false;
        }
    }

    QList<int> remaining;
    for (int page : source->pages)
        if (!chosen.contains(page))
            remaining.append(page);
    // The last use of `source`: the insertion further down can invalidate iterators into `groups`.
    // If no page remains, the group stays until the clean-up at the end.
    source->pages = remaining;

    for (int page : candidate.pages) {
        if (origin == Disposition::unmatched) {
            const auto given = locations.constFind(page);
            CandidateEvidence evidence;
            // Without given locations, the value is still recorded, just without rectangles.
            evidence.locations = given != locations.constEnd() ? *given
                                                               : QList<KeywordLocation>{KeywordLocation{candidate.value, {}}};
            evidence.selectedValue = candidate.value;
            evidence.confirmed = true;
            confirmedCandidates.insert(page, std::move(evidence));
        } else {
            // The page already has its keyword evidence, so storing the chosen value is enough.
            confirmedReviewValues.insert(page, candidate.value);
        }
    }

    QList<int> sorted = candidate.pages;
    std::sort(sorted.begin(), sorted.end());
    // An output group of the same name takes the pages in, so confirming one value in several
    // steps does not create several groups.
    const auto target = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
        return g.disposition == Disposition::output && g.name == candidate.value;
    });
    if (target != groups.end()) {
        target->pages.append(sorted);
        std::sort(target->pages.begin(), target->pages.end());
    } else {
        Group created{newID(), candidate.value, sorted, Disposition::output};
        // Groups made from unmatched pages go to the end. Those from review go before the first
        // output group that starts later: pages 4 and 7 land between groups starting at 1 and 9.
        // An output group without pages counts as starting last.
        qsizetype at = groups.size();
        if (origin == Disposition::review) {
            const int first = sorted.first();
            for (qsizetype i = 0; i < groups.size(); ++i) {
                const Group& g = groups[i];
                const int groupFirst = g.pages.isEmpty() ? INT_MAX : g.pages.first();
                if (g.disposition == Disposition::output && groupFirst > first) {
                    at = i;
                    break;
                }
            }
        }
        groups.insert(at, std::move(created));
    }

    // Removes every group without pages, not just a source that was used up.
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const Group& g) { return g.pages.isEmpty(); }),
                 groups.end());
    id = newID();
    return true;
}

bool Plan::moveToReview(const QList<int>& pages, const QUuid& from, const QMap<int, QList<KeywordLocation>>& locations)
{
    const auto source = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == from; });
    if (pages.isEmpty() || source == groups.end() || source->disposition != Disposition::unmatched)
        return false;
    // Repeated pages collapse in the set, so unlike in assignCandidate they are no reason to
    // refuse.
    const QSet<int> moved(pages.begin(), pages.end());
    for (int page : moved)
        if (!source->pages.contains(page))
            return false;

    source->pages.removeIf([&](int page) { return moved.contains(page); });
    // Replaces any evidence the page had; a page missing from `locations` gets an empty list.
    // reviewCandidates later reads its choices from this entry.
    for (int page : moved)
        keywordEvidence.insert(page, KeywordEvidence{locations.value(page), severalValuesNote()});
    auto review = std::find_if(groups.begin(), groups.end(), [](const Group& g) { return g.disposition == Disposition::review; });
    if (review == groups.end()) {
        // Appending can invalidate iterators, so `review` is fetched again and `source` must not
        // be used from here on.
        groups.append(Group{newID(), reviewGroupName(), {}, Disposition::review});
        review = groups.end() - 1;
    }
    for (int page : moved)
        if (!review->pages.contains(page))
            review->pages.append(page);
    // A QSet has no defined order, so the added pages need sorting.
    std::sort(review->pages.begin(), review->pages.end());
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const Group& g) { return g.pages.isEmpty(); }),
                 groups.end());
    id = newID();
    return true;
}

} // namespace PDFSplit
