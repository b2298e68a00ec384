/*
 * Checks the arithmetic of page order without opening a PDF: page counts per source go in, and
 * (source, page) positions come out, either one page from each source in turn or source after
 * source. Sources without pages are skipped but keep their index. firstPreviewIndex has to agree
 * with that order, and PreviewOrder keeps its last result until the counts or the mode differ.
 */
#include "merge/engine/PDFMergeOrder.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace PDFMerge {
// GoogleTest finds PrintTo through the namespace of the printed type, so it has to stand in
// PDFMerge; in the anonymous namespace below it would not be found and a failed comparison would
// print raw bytes.
void PrintTo(const Position& p, std::ostream* os) { *os << '(' << p.file << ',' << p.page << ')'; }
} // namespace PDFMerge

namespace {

using PDFMerge::Mode;
using PDFMerge::Position;
using Order = std::vector<Position>;

TEST(PDFMergeOrderTest, ModesRoundTripTheirRawValuesOnly)
{
    EXPECT_EQ(PDFMerge::allModes[0], Mode::interleave);
    for (Mode mode : PDFMerge::allModes)
        EXPECT_EQ(PDFMerge::modeFromRawValue(PDFMerge::rawValue(mode)), mode);
    // A capitalised or empty string is refused and not mapped to a default mode.
    EXPECT_EQ(PDFMerge::modeFromRawValue(QStringLiteral("Append")), std::nullopt);
    EXPECT_EQ(PDFMerge::modeFromRawValue(QString()), std::nullopt);
}

TEST(PDFMergeOrderTest, PositionsInBothModes)
{
    struct Case {
        std::vector<int> counts;
        Order interleave;
        Order append;
    };
    // For {3, 0, 1, 2} interleaving takes sources 0, 2 and 3 in the first round, 0 and 3 in the
    // second, and only 0 in the third. A negative count behaves like zero.
    const std::vector<Case> cases{
        {{3, 0, 1, 2}, {{0, 0}, {2, 0}, {3, 0}, {0, 1}, {3, 1}, {0, 2}}, {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {3, 0}, {3, 1}}},
        {{2, 0, 3}, {{0, 0}, {2, 0}, {0, 1}, {2, 1}, {2, 2}}, {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {2, 2}}},
        {{2, 2}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        {{3}, {{0, 0}, {0, 1}, {0, 2}}, {{0, 0}, {0, 1}, {0, 2}}},
        {{-2, 1}, {{1, 0}}, {{1, 0}}},
        {{}, {}, {}},
        {{0, 0, 0}, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PDFMerge::positions(c.counts, Mode::interleave), c.interleave) << ::testing::PrintToString(c.counts);
        EXPECT_EQ(PDFMerge::positions(c.counts, Mode::append), c.append) << ::testing::PrintToString(c.counts);
    }
}

TEST(PDFMergeOrderTest, FirstPreviewIndexIsWhereTheSourceFirstAppears)
{
    const std::vector<int> counts{2, 0, 3};
    // Interleaved, only source 0 has a page before source 2 gets its turn, so the index is 1.
    // Appended, both pages of source 0 come first, so it is 2.
    EXPECT_EQ(PDFMerge::firstPreviewIndex(2, counts, Mode::interleave), 1);
    EXPECT_EQ(PDFMerge::firstPreviewIndex(2, counts, Mode::append), 2);
    for (Mode mode : PDFMerge::allModes) {
        EXPECT_EQ(PDFMerge::firstPreviewIndex(1, counts, mode), std::nullopt);
        EXPECT_EQ(PDFMerge::firstPreviewIndex(-1, counts, mode), std::nullopt);
        EXPECT_EQ(PDFMerge::firstPreviewIndex(3, counts, mode), std::nullopt);
        EXPECT_EQ(PDFMerge::firstPreviewIndex(0, {}, mode), std::nullopt);
        EXPECT_EQ(PDFMerge::firstPreviewIndex(1, {0, 0}, mode), std::nullopt);
    }

    // It agrees with the order itself for every source of some uneven lists.
    for (const std::vector<int>& list : std::vector<std::vector<int>>{{3, 0, 1, 2}, {1, 4, -1, 2, 2}, {5}}) {
        for (Mode mode : PDFMerge::allModes) {
            const Order order = PDFMerge::positions(list, mode);
            for (int file = 0; file < int(list.size()); ++file) {
                // Stays empty for a source without pages, which is also what firstPreviewIndex
                // must return.
                std::optional<int> expected;
                for (int i = 0; i < int(order.size()); ++i) {
                    if (order[std::size_t(i)].file == file) {
                        expected = i;
                        break;
                    }
                }
                EXPECT_EQ(PDFMerge::firstPreviewIndex(file, list, mode), expected);
            }
        }
    }
}

TEST(PDFMergeOrderTest, PreviewOrderRecomputesOnlyWhenCountsOrModeChange)
{
    PDFMerge::PreviewOrder memo;
    EXPECT_TRUE(memo.plan().empty());
    EXPECT_EQ(memo.mode(), Mode::interleave);

    // The address of the stored positions serves as their identity: getting the same address again
    // shows the order was kept, which comparing contents could not.
    const Position* first = memo.positions({2, 2}, Mode::interleave).data();
    EXPECT_EQ(memo.plan(), (Order{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_EQ(memo.positions({2, 2}, Mode::interleave).data(), first) << "same counts and mode: kept";

    const Position* appended = memo.positions({2, 2}, Mode::append).data();
    EXPECT_NE(appended, first);
    EXPECT_EQ(memo.plan(), (Order{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));

    EXPECT_NE(memo.positions({2, 3}, Mode::append).data(), appended) << "one count changed";
    EXPECT_EQ(memo.plan(), PDFMerge::positions({2, 3}, Mode::append));
    EXPECT_EQ(memo.counts(), (std::vector<int>{2, 3}));
}

} // namespace
