/*
 * Checks the editing side of a split rule: switching modes, taking in editor text and captured
 * words, describing a rule in one line, and deciding whether it can be saved as a preset. No PDF
 * is opened; the tests set fields on Rule values and compare the results. The mode decides which
 * fields a summary or the preset check reads, while hasDraftValues looks at the fields whatever
 * the mode. Texts may be kept as typed and parsed only when read, hence the many cases with odd
 * spaces, full-width characters and empty pieces.
 */
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitModel.h"

#include <gtest/gtest.h>

using namespace PDFSplit;

namespace {

// Fills the fields of all the modes at once, so that anything selectMode leaves behind shows up as
// a difference.
Rule filledRule()
{
    Rule rule;
    rule.keywords = QStringLiteral("发票");
    rule.contentRegion = Region{0.1, 0.1, 0.2, 0.2};
    rule.ranges = QStringLiteral("1-3");
    rule.pagesPerGroup = QStringLiteral("4");
    rule.boundaryText = QStringLiteral("3, 7");
    rule.boundarySide = BoundarySide::after;
    return rule;
}

TEST(SplitRuleEditing, SelectingAModeKeepsOnlyItsFields)
{
    const Rule full = filledRule();
    for (Mode mode : allModes()) {
        // Each mode starts from a new copy, because selectMode throws away the other modes'
        // values.
        Rule rule = full;
        rule.selectMode(mode);
        // Starts from a default rule, so a field not copied below must be back at its default.
        Rule expected;
        expected.mode = mode;
        switch (mode) {
        case Mode::keywords:
            expected.keywords = full.keywords;
            expected.contentRegion = full.contentRegion;
            break;
        case Mode::ranges:
            expected.ranges = full.ranges;
            break;
        case Mode::every:
            expected.pagesPerGroup = full.pagesPerGroup;
            break;
        case Mode::boundaries:
            expected.boundaryText = full.boundaryText;
            expected.boundarySide = full.boundarySide;
            break;
        // These two modes have no fields of their own, which is also why no draft values remain
        // for them.
        case Mode::parity:
        case Mode::bookmarks:
            break;
        }
        EXPECT_EQ(rule, expected) << rawValue(mode).toStdString();
        EXPECT_EQ(rule.hasDraftValues(), mode != Mode::parity && mode != Mode::bookmarks) << rawValue(mode).toStdString();
    }
}

TEST(SplitRuleEditing, DraftValuesInAnyField)
{
    const auto with = [](auto change) {
        Rule rule;
        rule.mode = Mode::parity; // the mode does not matter
        change(rule);
        return rule.hasDraftValues();
    };
    EXPECT_FALSE(with([](Rule&) {}));
    // U+3000 is the ideographic space; it counts as blank like the ASCII ones.
    EXPECT_FALSE(with([](Rule& r) { r.ranges = QStringLiteral(" \n\t\u3000"); }));
    // A chosen side without any boundary text is not a draft.
    EXPECT_FALSE(with([](Rule& r) { r.boundaryText = QString(); r.boundarySide = BoundarySide::after; }));
    EXPECT_TRUE(with([](Rule& r) { r.contentRegion = Region{0, 0, 0.5, 0.5}; }));
    EXPECT_TRUE(with([](Rule& r) { r.keywords = QStringLiteral(" a "); }));
    // Text counts even when no rule could use it: 0 pages per group here, a lone comma below.
    EXPECT_TRUE(with([](Rule& r) { r.pagesPerGroup = QStringLiteral("0"); }));
    EXPECT_TRUE(with([](Rule& r) { r.boundaryText = QStringLiteral(","); }));
}

TEST(SplitRuleEditing, EditorTextsJoinLineBreakRuns)
{
    Rule rule;
    rule.setBoundaryInput(QStringLiteral("3\n\n7"));
    EXPECT_EQ(rule.boundaryText, QStringLiteral("3, 7"));
    rule.setBoundaryInput(QString::fromUtf16(u"1\r\n2\u20283\r\r4"));
    EXPECT_EQ(rule.boundaryText, QStringLiteral("1, 2, 3, 4"));
    EXPECT_EQ(rule.boundaryInput(), QStringLiteral("1, 2, 3, 4"));
    // Only line breaks are rewritten; a lone space is kept, while a null string clears the value
    // altogether.
    rule.setBoundaryInput(QStringLiteral(" "));
    EXPECT_EQ(rule.boundaryText, QStringLiteral(" "));
    rule.setBoundaryInput(QString());
    EXPECT_EQ(rule.boundaryText, std::nullopt);
    EXPECT_EQ(rule.boundaryInput(), QString());

    // Set directly, past the setter, so the raw line breaks stay in the field and are joined only
    // in what keywordInput returns.
    rule.keywords = QStringLiteral("A\n\nB\rC");
    EXPECT_EQ(rule.keywordInput(), QStringLiteral("A, B, C"));
    EXPECT_EQ(rule.keywords, QStringLiteral("A\n\nB\rC")); // reading changes nothing
    rule.setKeywordInput(QStringLiteral("甲\n乙"));
    EXPECT_EQ(rule.keywords, QStringLiteral("甲, 乙"));
    rule.setKeywordInput(QString());
    EXPECT_EQ(rule.keywords, QString());
}

TEST(SplitRuleEditing, CapturedWordsEnterTheKeywordList)
{
    Rule rule;
    rule.mode = Mode::ranges;
    rule.ranges = QStringLiteral("1-3");
    rule.keywords = QStringLiteral("A;B");
    // Returns the word that went into the list, or nullopt if it was there already. Storing also
    // rewrites the separators, so "A;B" becomes "A, B, X".
    EXPECT_EQ(rule.insertSelectedKeyword(QStringLiteral("X"), std::nullopt), QStringLiteral("X"));
    EXPECT_EQ(rule.mode, Mode::keywords);
    EXPECT_EQ(rule.ranges, QStringLiteral("1-3")); // other fields are left as they are
    EXPECT_EQ(rule.keywords, QStringLiteral("A, B, X"));

    // The second argument is the word captured before. X is replaced in its place by x, which does
    // not count as a duplicate because it matches only the entry being replaced.
    EXPECT_EQ(rule.insertSelectedKeyword(QStringLiteral("x"), QStringLiteral("X")), QStringLiteral("x"));
    EXPECT_EQ(rule.keywords, QStringLiteral("A, B, x"));
    // The new word duplicates another entry: the previous one goes.
    EXPECT_EQ(rule.insertSelectedKeyword(QStringLiteral("a"), QStringLiteral("x")), std::nullopt);
    EXPECT_EQ(rule.keywords, QStringLiteral("A, B"));
    // A previous word no longer in the list: an insertion.
    EXPECT_EQ(rule.insertSelectedKeyword(QStringLiteral("C"), QStringLiteral("gone")), QStringLiteral("C"));
    EXPECT_EQ(rule.keywords, QStringLiteral("A, B, C"));

    // An existing word (ignoring case) inserts nothing and keeps the typed text, but the mode changes.
    Rule typed;
    typed.mode = Mode::every;
    // The full-width comma separates like the ASCII one, so this list holds A, b, an empty piece
    // and a second A in lower case.
    typed.keywords = QStringLiteral(" A ，b,,a ");
    EXPECT_EQ(typed.insertSelectedKeyword(QStringLiteral("B"), std::nullopt), std::nullopt);
    EXPECT_EQ(typed.keywords, QStringLiteral(" A ，b,,a "));
    EXPECT_EQ(typed.mode, Mode::keywords);
    // Storing rewrites the list: trimmed, no empty pieces, no duplicates.
    EXPECT_EQ(typed.insertSelectedKeyword(QStringLiteral("发票号"), std::nullopt), QStringLiteral("发票号"));
    // Of two spellings the first one stays: A is kept and the later a goes.
    EXPECT_EQ(typed.keywords, QStringLiteral("A, b, 发票号"));
}

TEST(SplitRuleEditing, Summaries)
{
    // Puts the value into the field that belongs to the mode. Region and side are set for any
    // mode, so the parity row below can carry a region that its summary must ignore.
    const auto rule = [](Mode mode, const QString& value, std::optional<Region> region = std::nullopt,
                         std::optional<BoundarySide> side = std::nullopt) {
        Rule r;
        r.mode = mode;
        r.contentRegion = region;
        r.boundarySide = side;
        switch (mode) {
        case Mode::keywords:
            r.keywords = value;
            break;
        case Mode::ranges:
            r.ranges = value;
            break;
        case Mode::every:
            r.pagesPerGroup = value;
            break;
        case Mode::boundaries:
            r.boundaryText = value;
            break;
        default:
            break;
        }
        return r;
    };
    const Region region{0.1, 0.1, 0.5, 0.5};
    // Ranges keep their empty pieces: " 1–3 ,, 7\n" splits into 1–3, nothing, 7 and nothing, since
    // the final line break separates too. For pages per group, "+05" is shown as 5, while " 4.0 "
    // is only trimmed.
    const struct {
        Rule rule;
        const char16_t* summary;
    } cases[] = {
        {rule(Mode::keywords, "", region), u"整块文本 \u00B7 框选区域 \u00B7 仅导出已分组页"},
        {rule(Mode::keywords, " ,; "), u"内容 \u00B7 未输入关键词或框选"},
        {rule(Mode::keywords, "A, B", region), u"关键词 A\u3001B \u00B7 筛选 \u00B7 包含 \u00B7 框选区域 \u00B7 仅导出已分组页"},
        {rule(Mode::keywords, "发票\n合同；a;A"), u"关键词 发票\u3001合同\u3001a \u00B7 筛选 \u00B7 包含 \u00B7 整页 \u00B7 仅导出已分组页"},
        {rule(Mode::ranges, "1-3，5"), u"页码范围 1-3\u30015"},
        {rule(Mode::ranges, " 1\u20133 ,, 7\n"), u"页码范围 1\u20133\u3001\u30017\u3001"},
        {rule(Mode::ranges, ""), u"页码范围 "},
        {rule(Mode::every, "+05"), u"每 5 页"},
        {rule(Mode::every, " -3 "), u"每 -3 页"},
        {rule(Mode::every, " 4.0 "), u"每 4.0 页"},
        {rule(Mode::every, "  "), u"每  页"},
        {rule(Mode::parity, "", region), u"奇偶页分离"},
        {rule(Mode::bookmarks, ""), u"按顶层书签拆分"},
        {rule(Mode::boundaries, "7, 3, \uFF13", std::nullopt, BoundarySide::after), u"指定页拆开 \u00B7 页后 \u00B7 3\u30017"},
        {rule(Mode::boundaries, "7, 3", std::nullopt, BoundarySide::before), u"指定页拆开 \u00B7 页前 \u00B7 3\u30017"},
        {rule(Mode::boundaries, "0, 3"), u"指定页拆开 \u00B7 页前 \u00B7 "},
    };
    // Boundary pages are sorted and repeats removed, with full-width digits read as numbers: 7, 3
    // and a full-width 3 give 3 and 7. One invalid entry empties the whole list, so "0, 3" shows
    // no page at all. Without a side the summary says before the page.
    for (const auto& c : cases)
        EXPECT_EQ(c.rule.appliedDescription(), QString::fromUtf16(c.summary)) << QString::fromUtf16(c.summary).toStdString();

    // Boundary text that was never set reads the same as a list without valid pages.
    Rule absentCuts;
    absentCuts.mode = Mode::boundaries;
    EXPECT_EQ(absentCuts.appliedDescription(), QString::fromUtf16(u"指定页拆开 \u00B7 页前 \u00B7 "));

    // A name made only of blanks falls back to the rule's summary; any other name is shown as it
    // is, outer spaces included.
    Preset preset{newID(), QStringLiteral(" \n\u3000"), rule(Mode::every, "2")};
    EXPECT_EQ(preset.displayName(), QStringLiteral("每 2 页"));
    preset.name = QStringLiteral(" 月报 ");
    EXPECT_EQ(preset.displayName(), QStringLiteral(" 月报 "));
}

TEST(SplitRuleEditing, CompletenessByMode)
{
    const auto rule = [](Mode mode, const char16_t* text) {
        Rule r;
        r.mode = mode;
        const QString value = QString::fromUtf16(text);
        switch (mode) {
        case Mode::ranges:
            r.ranges = value;
            break;
        case Mode::every:
            r.pagesPerGroup = value;
            break;
        case Mode::boundaries:
            r.boundaryText = value;
            break;
        default:
            r.keywords = value;
        }
        return r;
    };
    // Ranges may come in any order but must not share a page: "5-7, 1-3" passes, "1-3, 3-5" fails
    // on page 3. A trailing comma leaves an empty piece and fails. "1-999" passes because the
    // check sees only the rule, not a document's page count.
    const struct {
        Rule rule;
        bool complete;
    } cases[] = {
        {rule(Mode::ranges, u"5-7, 1-3"), true},
        {rule(Mode::ranges, u"1-3, 4-6"), true},
        {rule(Mode::ranges, u"1-999"), true},
        {rule(Mode::ranges, u"1-3, 2"), false},
        {rule(Mode::ranges, u"1-3, 3-5"), false},
        {rule(Mode::ranges, u"1-3,"), false},
        {rule(Mode::ranges, u"3-1"), false},
        {rule(Mode::ranges, u"4-6, 1-5"), false},
        {rule(Mode::ranges, u"1\u20133"), true},
        {rule(Mode::every, u"0"), false},
        {rule(Mode::every, u"2"), true},
        {rule(Mode::boundaries, u"0"), false},
        {rule(Mode::boundaries, u",,"), false},
        {rule(Mode::boundaries, u"\uFF17"), true},
        {rule(Mode::keywords, u""), false},
        {rule(Mode::keywords, u" ,；"), false},
        {rule(Mode::keywords, u"发票"), true},
        {rule(Mode::parity, u""), true},
        {rule(Mode::bookmarks, u""), true},
    };
    // At most one of these three texts is filled in a row, so joining them prints the one under
    // test; keyword rows show just the mode.
    for (const auto& c : cases)
        EXPECT_EQ(canSavePreset(c.rule), c.complete) << rawValue(c.rule.mode).toStdString() << " " << c.rule.ranges.toStdString()
                                                     << c.rule.pagesPerGroup.toStdString() << c.rule.boundaryText.value_or("").toStdString();
    Rule absentCuts;
    absentCuts.mode = Mode::boundaries;
    EXPECT_FALSE(canSavePreset(absentCuts));
    // The mode stays at its default; a region is enough without any keyword.
    Rule regionOnly;
    regionOnly.contentRegion = Region{0, 0, 0.5, 0.5};
    EXPECT_TRUE(canSavePreset(regionOnly));
}

} // namespace
