/*
 * Checks how typed page entries become bounds, counts, cut pages and groups, and which entry a
 * refusal reports. For the parsers that fail with a message, outcome runs the call and gives back
 * that message, empty on success, and the test compares it with one built by the same Failure
 * factory. Page numbers in the text and in the list from boundaryPages start at 1, while the pages
 * inside a Group start at 0.
 */
#include "SplitTestSupport.h"

#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitGrammar.h"

using namespace PDFSplit;
using SplitTest::outcome;

namespace {

QString rangeMessage(const QString& entry)
{
    return Failure::range(entry).message();
}

QString boundaryMessage(const QString& entry)
{
    return Failure::boundary(entry).message();
}

// Bounds are 1-based and inclusive, and a single number serves as both ends: 7 gives {7, 7}. A
// plus sign and leading zeros are accepted, as +2-04 gives {2, 4}, but a reversed pair such as 5-3
// is refused, not swapped. No page count is involved, so the largest 64-bit value still passes.
TEST(SplitGrammar, RangeEntries)
{
    using Bounds = std::optional<std::pair<qint64, qint64>>;
    const struct {
        const char16_t* entry;
        Bounds bounds;
    } cases[] = {
        {u"7", std::pair{7, 7}},
        {u"1-3", std::pair{1, 3}},
        {u"2 - 5", std::pair{2, 5}},
        {u"3-3", std::pair{3, 3}},
        {u"+2-04", std::pair{2, 4}},
        {u"\n 3\t", std::pair{3, 3}},
        {u"\u30003\u3000-\u30004", std::pair{3, 4}}, // ideographic blanks are blanks too
        {u"1-9223372036854775807", std::pair{1, std::numeric_limits<qint64>::max()}},
        {u"5-3", std::nullopt},
        {u"0", std::nullopt},
        {u"0-2", std::nullopt},
        {u"1-2-3", std::nullopt},
        {u"-3", std::nullopt},
        {u"3-", std::nullopt},
        {u"a", std::nullopt},
        {u"", std::nullopt},
        {u" ", std::nullopt},
        {u"\uFF14", std::nullopt},           // full-width 4
        {u"\u0664", std::nullopt},           // Arabic-Indic 4
        {u"4.0", std::nullopt},
        {u"1 2", std::nullopt},
        {u"+-3", std::nullopt},
        {u"++3", std::nullopt},
        {u"0x5", std::nullopt},
        {u"1-9223372036854775808", std::nullopt}, // beyond 64 bits
        {u"18446744073709551617", std::nullopt},   // wraps to 1 in 64 bits
        {u"1\u20133", std::nullopt},              // the en dash is replaced by the ranges grammar only
    };
    for (const auto& c : cases)
        EXPECT_EQ(rangeBounds(QString::fromUtf16(c.entry)), c.bounds) << QString::fromUtf16(c.entry).toStdString();
}

// The count must be a whole number above zero: +4, 04 and " 4 " read as 4, while 0 and -0 are
// refused. A refusal is nullopt, not a fallback count.
TEST(SplitGrammar, PagesPerGroup)
{
    const struct {
        const char16_t* text;
        std::optional<qint64> count;
    } cases[] = {
        {u"4", 4}, {u"+4", 4}, {u"04", 4}, {u" 4 ", 4}, {u"\n4\t", 4}, {u"9223372036854775807", std::numeric_limits<qint64>::max()},
        {u"", std::nullopt}, {u"0", std::nullopt}, {u"-2", std::nullopt}, {u"4.0", std::nullopt}, {u"\uFF14", std::nullopt},
        {u"4 4", std::nullopt}, {u"9223372036854775808", std::nullopt}, {u"-0", std::nullopt}, {u"4页", std::nullopt},
    };
    for (const auto& c : cases) {
        Rule rule;
        rule.mode = Mode::every;
        rule.pagesPerGroup = QString::fromUtf16(c.text);
        EXPECT_EQ(rule.groupPageCount(), c.count) << rule.pagesPerGroup.toStdString();
    }
}

// The result is sorted and free of duplicates: 7, 3, 3 in full-width characters gives {3, 7}.
// Empty entries are skipped, so " 4 ," gives {4}, but a text of nothing except separators and
// blanks fails as 空白.
TEST(SplitGrammar, CutPages)
{
    const struct {
        const char16_t* text;
        // The highest page number allowed, itself included: with 10, page 10 passes and 11 is
        // refused.
        qint64 limit;
        QList<qint64> pages;
        const char16_t* failure; // the reported entry, or null for success
    } cases[] = {
        {u"3, 7", 10, {3, 7}, nullptr},
        {u"\uFF17\uFF0C\uFF13\uFF0C\uFF13", 10, {3, 7}, nullptr}, // full-width digits and commas
        {u"7\n\n3", 10, {3, 7}, nullptr},
        {u"7\r\n3\u20282\r5\u0085" u"6", 10, {2, 3, 5, 6, 7}, nullptr},
        {u"1,10", 10, {1, 10}, nullptr},
        {u" 4 ,", 10, {4}, nullptr},
        {u",,\n ,", 10, {}, u"空白"},
        {u"", 10, {}, u"空白"},
        {u"11", 10, {}, u"11"},
        {u"0", 10, {}, u"0"},
        {u"2, \uFF10 ", 10, {}, u"0"}, // normalised and trimmed
        {u"3 7", 10, {}, u"3 7"},      // blanks do not separate
        {u"3;7", 10, {}, u"3;7"},
        {u"3\u30017", 10, {}, u"3、7"},
        {u"a, 12", 10, {}, u"a"},       // the first bad entry in text order
        {u"999999", std::numeric_limits<qint64>::max(), {999999}, nullptr},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        QList<qint64> pages;
        const QString message = outcome([&] { pages = boundaryPages(text, c.limit); });
        if (c.failure) {
            EXPECT_EQ(message, boundaryMessage(QString::fromUtf16(c.failure))) << text.toStdString();
        } else {
            EXPECT_EQ(message, QString()) << text.toStdString();
            EXPECT_EQ(pages, c.pages) << text.toStdString();
        }
    }
}

// The id is left out because it differs for each group; expectGroups checks uniqueness instead.
// The default disposition lets a row name it just for the excluded group.
struct Expected {
    QString name;
    QList<int> pages;
    Disposition disposition = Disposition::output;
};

void expectGroups(const QList<Group>& groups, const QList<Expected>& expected, const QString& what)
{
    // A size mismatch has to stop here, since the loop would index past the shorter list.
    // ASSERT_EQ leaves this helper only, so the calling test carries on.
    ASSERT_EQ(groups.size(), expected.size()) << what.toStdString();
    QSet<QUuid> ids;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].name, expected[i].name) << what.toStdString() << " #" << i;
        EXPECT_EQ(groups[i].pages, expected[i].pages) << what.toStdString() << " #" << i;
        EXPECT_EQ(groups[i].disposition, expected[i].disposition) << what.toStdString() << " #" << i;
        ids.insert(groups[i].id);
    }
    EXPECT_EQ(ids.size(), groups.size()) << "every group has its own id";
}

// Groups keep the order in which the entries were typed, and pages that no entry covers go into
// one excluded group at the end: 1-3, 5 on 10 pages leaves indexes 3 and 5 to 9. When the entries
// cover the whole document, no such group is added.
TEST(SplitGrammar, Ranges)
{
    using SplitTest::range;
    const struct {
        const char16_t* text;
        int count;
        QList<Expected> groups;
        // Unlike a cut page, a reported range entry keeps its blanks, and an empty entry after a
        // trailing comma is an error. An overlap is blamed on the later entry: 4, 4 reports " 4".
        const char16_t* failure;
    } cases[] = {
        {u"1-3, 5", 10,
         {{u"第 1\u20133 页"_qs, range(0, 2)}, {u"第 5 页"_qs, {4}}, {u"未选页"_qs, QList<int>{3} + range(5, 9), Disposition::excluded}},
         nullptr},
        {u"1-3\uFF0C4\u20136\n7", 7, {{u"第 1\u20133 页"_qs, range(0, 2)}, {u"第 4\u20136 页"_qs, range(3, 5)}, {u"第 7 页"_qs, {6}}}, nullptr},
        {u"5-7, 1-3", 7, {{u"第 5\u20137 页"_qs, range(4, 6)}, {u"第 1\u20133 页"_qs, range(0, 2)}, {u"未选页"_qs, {3}, Disposition::excluded}}, nullptr},
        {u" 2 - 2 ", 2, {{u"第 2 页"_qs, {1}}, {u"未选页"_qs, {0}, Disposition::excluded}}, nullptr},
        {u"1-3, 2-4", 10, {}, u" 2-4"},
        {u"1-3,", 10, {}, u"空白"},
        {u"", 10, {}, u"空白"},
        {u" ", 10, {}, u" "},
        {u"1-11", 10, {}, u"1-11"},
        {u"5\u20133", 10, {}, u"5-3"},
        {u"1\u30012", 10, {}, u"1、2"},  // the ideographic comma does not separate
        {u"1;2", 10, {}, u"1;2"},
        {u"1\r\n2", 10, {}, u"1\r\n2"},  // a CR LF is one character, not a line feed
        {u"4, 4", 10, {}, u" 4"},
        {u"1,\u0301" u"2", 10, {}, u"1,\u0301" u"2"}, // a comma carrying a mark is no comma
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        QList<Group> groups;
        const QString message = outcome([&] { groups = parseRanges(text, c.count); });
        if (c.failure) {
            EXPECT_EQ(message, rangeMessage(QString::fromUtf16(c.failure))) << text.toStdString();
        } else {
            EXPECT_EQ(message, QString()) << text.toStdString();
            expectGroups(groups, c.groups, text);
        }
    }
}

TEST(SplitGrammar, SpanNamesAndGroupsBetweenCuts)
{
    // The arguments are the zero-based first and last page, so 4, 4 reads as page 5. Large numbers
    // get no digit grouping.
    EXPECT_EQ(pageName(4, 4), QStringLiteral("第 5 页"));
    EXPECT_EQ(pageName(0, 2), QString::fromUtf16(u"第 1\u20133 页"));
    EXPECT_EQ(pageName(9, 10000), QString::fromUtf16(u"第 10\u201310001 页"));

    using SplitTest::range;
    // Cuts are zero-based indexes where a new group starts, and that start is the key for its
    // name. On 10 pages the cuts 0, 10 and 12 add nothing, leaving 0 to 2 with the default page
    // name and 3 to 9 with the given one.
    expectGroups(sequentialGroups(10, {0, 3, 10, 12}, {{3, QStringLiteral("甲")}}),
                 {{u"第 1\u20133 页"_qs, range(0, 2)}, {u"甲"_qs, range(3, 9)}}, QStringLiteral("cuts"));
    expectGroups(sequentialGroups(3, {}, {{0, QStringLiteral("全部")}}), {{u"全部"_qs, range(0, 2)}}, QStringLiteral("none"));
    expectGroups(sequentialGroups(3, {1, 2}, {}), {{u"第 1 页"_qs, {0}}, {u"第 2 页"_qs, {1}}, {u"第 3 页"_qs, {2}}},
                 QStringLiteral("each"));
}

} // namespace
