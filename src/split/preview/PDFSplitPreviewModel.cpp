/*
 * Decides which pages a group shows and keeps the candidate list consistent while its pages are
 * confirmed. previewPages asks selected() for the chosen candidate and falls back to the group's
 * own pages, so a selection that matches nothing is harmless to it.
 */
#include "split/preview/PDFSplitPreviewModel.h"

#include <QSet>

namespace PDFSplitPreview {

bool TextStatus::operator==(const TextStatus& other) const
{
    if (kind != other.kind)
        return false;
    // The unused payload is left out: unavailable statuses compare by message, the two readable
    // kinds by exact size.
    if (kind == Kind::unavailable)
        return message == other.message;
    return size.width() == other.size.width() && size.height() == other.size.height();
}

size_t qHash(const PageKey& key, size_t seed)
{
    return qHashMulti(seed, key.file, key.page);
}

QList<int> previewPages(const PDFSplit::Group& group, const std::optional<PDFSplitInlineCandidates>& candidates,
                        const std::optional<PDFSplit::CandidateGroup>& review)
{
    if (group.disposition == PDFSplit::Disposition::review && review)
        return review->pages;
    if (candidates && candidates->groupID == group.id) {
        if (auto selected = candidates->selected())
            return selected->pages;
    }
    return group.pages;
}

} // namespace PDFSplitPreview

std::optional<PDFSplit::CandidateGroup> PDFSplitInlineCandidates::selected() const
{
    if (!selectedValue)
        return std::nullopt;
    for (const auto& group : groups) {
        if (group.value == *selectedValue)
            return group;
    }
    return std::nullopt;
}

void PDFSplitInlineCandidates::removeConfirmedPages(const QList<int>& pages)
{
    const QSet<int> confirmed(pages.begin(), pages.end());
    QList<PDFSplit::CandidateGroup> kept;
    kept.reserve(groups.size());
    for (auto group : std::as_const(groups)) {
        // With groups holding {1, 2} and {2}, confirming page 2 leaves {1} and drops the second
        // group.
        group.pages.removeIf([&](int page) { return confirmed.contains(page); });
        if (!group.pages.isEmpty())
            kept.append(std::move(group));
    }
    groups = std::move(kept);
    for (int page : confirmed)
        locations.remove(page);
    // The selection goes even when its group still has pages, so previewPages returns to the
    // group's own pages.
    selectedValue.reset();
}
