#include "split/engine/PDFSplitModel.h"

#include <gtest/gtest.h>

using namespace PDFSplit;

namespace {

Group group(const QString& name, QList<int> pages, Disposition disposition = Disposition::output)
{
    return Group{QUuid::createUuid(), name, std::move(pages), disposition};
}

KeywordEvidence evidenceOf(QStringList values)
{
    KeywordEvidence evidence;
    for (const QString& value : values)
        evidence.locations.append(KeywordLocation{value, {QRectF(0.1, 0.2, 0.3, 0.05)}});
    return evidence;
}

QStringList names(const QList<Group>& groups)
{
    QStringList result;
    for (const Group& g : groups)
        result.append(g.name);
    return result;
}

TEST(SplitPlanReview, ExportableAndPreviewOrder)
{
    Plan plan;
    plan.groups = {group("u1", {0}, Disposition::unmatched), group("o1", {1}), group("x1", {2}, Disposition::excluded),
                   group("r1", {3}, Disposition::review),    group("o2", {4}), group("empty", {}),
                   group("u2", {5}, Disposition::unmatched), group("r-empty", {}, Disposition::review)};
    EXPECT_EQ(names(plan.exportable()), (QStringList{"o1", "o2"}));
    EXPECT_EQ(names(plan.previewGroups()), (QStringList{"o1", "o2", "r1", "u1", "x1", "u2"}));

    Plan onlyEmpty;
    onlyEmpty.groups = {group("o", {})};
    EXPECT_TRUE(onlyEmpty.exportable().isEmpty());
    EXPECT_TRUE(onlyEmpty.previewGroups().isEmpty());
}

TEST(SplitPlanReview, ReviewCandidatesInFirstSeenOrder)
{
    Plan plan;
    plan.groups = {group("A", {0}), group("待确认", {4, 2, 7, 9}, Disposition::review), group("待确认", {8}, Disposition::review)};
    plan.keywordEvidence[4] = evidenceOf({"B", "A", "B"}); // the same value twice lists the page once
    plan.keywordEvidence[2] = evidenceOf({"", "C", "A"});  // empty values are skipped
    plan.keywordEvidence[9] = evidenceOf({"C"});
    plan.keywordEvidence[8] = evidenceOf({"D"});           // only the first review group is read
    // Page 7 has no evidence.
    const QList<CandidateGroup> expected{{"B", {4}}, {"A", {4, 2}}, {"C", {2, 9}}};
    EXPECT_EQ(plan.reviewCandidates(), expected);

    Plan none;
    none.groups = {group("A", {0})};
    EXPECT_TRUE(none.reviewCandidates().isEmpty());
}

class SplitAssignment : public ::testing::Test {
protected:
    void SetUp() override
    {
        plan.id = QUuid::createUuid();
        plan.groups = {group("A", {0, 5}), group("C", {8}), group("待确认", {1, 6, 9}, Disposition::review),
                       group("未匹配", {2, 3, 7}, Disposition::unmatched), group("未选页", {4}, Disposition::excluded)};
        plan.keywordEvidence[1] = evidenceOf({"A", "B"});
        plan.keywordEvidence[6] = evidenceOf({"B", "C"});
        plan.keywordEvidence[9] = evidenceOf({"B"});
    }
    QUuid idOf(const QString& name) const
    {
        for (const Group& g : plan.groups)
            if (g.name == name)
                return g.id;
        return {};
    }
    const Group* named(const QString& name) const
    {
        for (const Group& g : plan.groups)
            if (g.name == name && g.disposition == Disposition::output)
                return &g;
        return nullptr;
    }

    Plan plan;
};

TEST_F(SplitAssignment, RefusalsLeaveThePlanExactlyAsItWas)
{
    const Plan before = plan;
    const QUuid unmatched = idOf("未匹配");
    const QUuid review = idOf("待确认");
    const struct {
        const char* what;
        CandidateGroup candidate;
        QUuid from;
    } cases[] = {
        {"empty value", {"", {2}}, unmatched},
        {"no pages", {"X", {}}, unmatched},
        {"unknown group", {"X", {2}}, QUuid::createUuid()},
        {"from an output group", {"X", {0}}, idOf("A")},
        {"from the excluded group", {"X", {4}}, idOf("未选页")},
        {"a page twice", {"X", {2, 2}}, unmatched},
        {"a page of another group", {"X", {2, 0}}, unmatched},
        {"a review value one page lacks", {"A", {1, 6}}, review},
        {"a review page without evidence, by similarity only", {"b", {9}}, review},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(plan.assignCandidate(c.candidate, c.from, {})) << c.what;
        EXPECT_EQ(plan, before) << c.what;
    }
}

TEST_F(SplitAssignment, UnmatchedCandidatesMergeOrAppendAndRecordTheirEvidence)
{
    const QUuid before = plan.id;
    const QList<KeywordLocation> found{{"C", {QRectF(0.5, 0.5, 0.1, 0.1)}}};
    // Into the existing group C, pages sorted; page 3 had locations, page 2 none.
    ASSERT_TRUE(plan.assignCandidate({"C", {7, 3}}, idOf("未匹配"), {{3, found}}));
    EXPECT_NE(plan.id, before);
    EXPECT_EQ(named("C")->pages, (QList<int>{3, 7, 8}));
    EXPECT_EQ(plan.confirmedCandidates[3], (CandidateEvidence{found, QStringLiteral("C"), true}));
    EXPECT_EQ(plan.confirmedCandidates[7], (CandidateEvidence{{KeywordLocation{"C", {}}}, QStringLiteral("C"), true}));
    EXPECT_TRUE(plan.confirmedReviewValues.isEmpty());

    // A new value goes to a new group at the very end; the emptied unmatched group disappears.
    const QUuid middle = plan.id;
    ASSERT_TRUE(plan.assignCandidate({"新值", {2}}, idOf("未匹配"), {}));
    EXPECT_NE(plan.id, middle);
    EXPECT_EQ(names(plan.groups), (QStringList{"A", "C", "待确认", "未选页", "新值"}));
    EXPECT_EQ(plan.groups.last().pages, QList<int>{2});
    EXPECT_EQ(plan.groups.last().disposition, Disposition::output);
    EXPECT_FALSE(plan.groups.last().id.isNull());
}

TEST_F(SplitAssignment, ReviewValuesAreRecordedAndPlacedByTheirFirstPage)
{
    // B on pages 6 and 9: a new output group placed before C (first page 8), after A (first page 0).
    ASSERT_TRUE(plan.assignCandidate({"B", {9, 6}}, idOf("待确认"), {{6, {KeywordLocation{"ignored", {}}}}}));
    EXPECT_EQ(names(plan.groups), (QStringList{"A", "B", "C", "待确认", "未匹配", "未选页"}));
    EXPECT_EQ(named("B")->pages, (QList<int>{6, 9}));
    EXPECT_EQ(plan.confirmedReviewValues, (QMap<int, QString>{{6, "B"}, {9, "B"}}));
    EXPECT_TRUE(plan.confirmedCandidates.isEmpty());

    // A later choice for a page replaces the earlier one (a plan may carry a record for a page that
    // is under review again); the review group empties and goes.
    plan.confirmedReviewValues[1] = QStringLiteral("Z");
    ASSERT_TRUE(plan.assignCandidate({"A", {1}}, idOf("待确认"), {}));
    EXPECT_EQ(named("A")->pages, (QList<int>{0, 1, 5}));
    EXPECT_EQ(plan.confirmedReviewValues.value(1), QStringLiteral("A"));
    EXPECT_EQ(plan.confirmedReviewValues.size(), 3);
    EXPECT_EQ(names(plan.groups), (QStringList{"A", "B", "C", "未匹配", "未选页"}));

    // With no output group after it, a new review group goes to the end; an empty output group
    // counts as starting after every page.
    Plan tail;
    tail.groups = {group("A", {0}), group("待确认", {3}, Disposition::review), group("空", {})};
    tail.keywordEvidence[3] = evidenceOf({"Z"});
    ASSERT_TRUE(tail.assignCandidate({"Z", {3}}, tail.groups[1].id, {}));
    EXPECT_EQ(names(tail.groups), (QStringList{"A", "Z"}));
}

} // namespace
