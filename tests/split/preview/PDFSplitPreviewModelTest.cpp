/*
 * Checks two rules of the split preview: which pages a group shows once a candidate value is
 * chosen, and what is left of the inline candidates after some pages are confirmed. The helpers
 * give each group a fresh ID and tie a candidate set to one group by that ID. The tie decides
 * whether a chosen value counts at all.
 */
#include "split/preview/PDFSplitPreviewModel.h"

#include <gtest/gtest.h>

using PDFSplit::CandidateGroup;
using PDFSplit::Disposition;
using PDFSplit::Group;
using PDFSplit::KeywordLocation;

namespace {

Group group(Disposition disposition, QList<int> pages)
{
    return Group{PDFSplit::newID(), "组", std::move(pages), disposition};
}

// Both chips take their pages from {2, 3, 5}, the pages of the first group under test. Since the
// ID comes from `searched`, the same chips can be passed with another group, where they must
// change nothing.
PDFSplitInlineCandidates candidatesFor(const Group& searched, std::optional<QString> selected)
{
    PDFSplitInlineCandidates candidates;
    candidates.planID = PDFSplit::newID();
    candidates.groupID = searched.id;
    candidates.groups = {{"A002", {3, 5}}, {"A003", {2}}};
    candidates.selectedValue = std::move(selected);
    return candidates;
}

} // namespace

TEST(PDFSplitPreviewModel, PreviewPagesFollowTheChosenValueOfTheirOwnGroupOnly)
{
    const Group unmatched = group(Disposition::unmatched, {2, 3, 5});
    const Group otherUnmatched = group(Disposition::unmatched, {7, 8});
    const Group review = group(Disposition::review, {9, 10, 11});
    const Group output = group(Disposition::output, {0, 1});
    const CandidateGroup reviewChoice{"A009", {10}};

    struct Case {
        const char* what;
        // A reference, so the groups above must outlive the table.
        const Group& group;
        std::optional<PDFSplitInlineCandidates> candidates;
        std::optional<CandidateGroup> review;
        QList<int> expected;
    };
    const Case cases[] = {
        {"unmatched, nothing chosen", unmatched, candidatesFor(unmatched, std::nullopt), std::nullopt, {2, 3, 5}},
        {"unmatched, a value chosen", unmatched, candidatesFor(unmatched, "A002"), std::nullopt, {3, 5}},
        {"unmatched, a value not found", unmatched, candidatesFor(unmatched, "A404"), std::nullopt, {2, 3, 5}},
        {"candidates of another group", otherUnmatched, candidatesFor(unmatched, "A002"), std::nullopt, {7, 8}},
        {"review with a chosen value", review, std::nullopt, reviewChoice, {10}},
        {"review without a chosen value", review, std::nullopt, std::nullopt, {9, 10, 11}},
        {"an output group ignores a review value", output, std::nullopt, reviewChoice, {0, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDFSplitPreview::previewPages(c.group, c.candidates, c.review), c.expected) << c.what;
}

TEST(PDFSplitPreviewModel, ConfirmedPagesLeaveEveryChipAndTheirLocations)
{
    PDFSplitInlineCandidates candidates;
    candidates.groups = {{"A002", {3, 5}}, {"A003", {2, 5}}, {"A004", {3}}};
    candidates.locations = {{2, {KeywordLocation{"A003", {}}}}, {3, {KeywordLocation{"A002", {}}}},
                            {5, {KeywordLocation{"A002", {}}}}};
    candidates.selectedValue = "A002";

    // A002 {3, 5} and A004 {3} lose their last page and go, while A003 {2, 5} keeps {2}. The
    // choice of A002 goes with its chip.
    candidates.removeConfirmedPages({3, 5});

    const QList<CandidateGroup> expected{{"A003", {2}}};
    EXPECT_EQ(candidates.groups, expected);
    EXPECT_EQ(candidates.locations.keys(), QList<int>{2});
    EXPECT_FALSE(candidates.selectedValue);
    EXPECT_FALSE(candidates.selected());
}

