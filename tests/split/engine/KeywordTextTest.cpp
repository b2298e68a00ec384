/*
 * Checks the text rules beneath the keyword analysis without any PDF: how a rule's keyword text
 * becomes a list, how text is normalised, where a value occurs in a text and which other values
 * have the same shape. The searches return ranges in UTF-16 units, which the tests turn back into
 * the text's own spelling. The search has two modes with different ideas of equality, and most of
 * the tables here pin down where they differ.
 */
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitKeywords.h"
#include "split/engine/PDFSplitModel.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace PDFSplit;

namespace {

// Takes printable ASCII only. The letter A, 0x41, becomes 0xFF21. The space needs its own case,
// since the same shift would give 0xFF00, which is not a character, instead of the ideographic
// space.
QString fullWidth(const QString& ascii)
{
    QString out;
    for (QChar c : ascii)
        out += c == QLatin1Char(' ') ? QChar(0x3000) : QChar(c.unicode() - 0x20 + 0xFF00);
    return out;
}

// Returns the hits as the text spells them, not as the value does, so a wrong start or length
// shows up in the comparison.
QStringList found(const QString& text, const QString& value, bool token)
{
    QStringList out;
    for (const TextRange& range : keywordRanges(text, value, token))
        out << text.mid(range.start, range.length);
    return out;
}

} // namespace

TEST(KeywordText, KeywordListSplitsAtCommasSemicolonsAndLineBreaksOnly)
{
    // Entries are trimmed, empty ones dropped, and a repeat in another case gives way to the first
    // spelling: "A, b；a\nB" leaves A and b. The enumeration comma 、 and a blank inside an entry
    // don't split it.
    struct Case {
        QString keywords;
        QStringList list;
    } cases[] = {
        {QStringLiteral("A, b；a\nB"), {QStringLiteral("A"), QStringLiteral("b")}},
        {QStringLiteral("甲、乙，丙 丁;戊\r\n\u2028己"), {QStringLiteral("甲、乙"), QStringLiteral("丙 丁"), QStringLiteral("戊"), QStringLiteral("己")}},
        {QStringLiteral(" ,，;；\n "), {}},
        {QStringLiteral("\u3000Key One\u3000,KEY ONE"), {QStringLiteral("Key One")}},
        {QStringLiteral("Éa,éA"), {QStringLiteral("Éa")}},
    };
    for (const Case& c : cases) {
        Rule rule;
        rule.keywords = c.keywords;
        EXPECT_EQ(rule.keywordList(), c.list) << c.keywords.toStdString();
    }
}

// Instrumented builds run this loop up to a hundred times slower; a quadratic list still fails.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kEditBoundMilliseconds = 5000;
#else
constexpr qint64 kEditBoundMilliseconds = 100;
#endif

TEST(KeywordText, APastedListOfManyThousandOrderNumbersStaysCheapPerEdit)
{
    // The rule pane asks both questions on every keystroke: well within a frame (16 ms) is the aim,
    // the bound leaves room for slow and instrumented builds.
    for (const int count : {5'000, 20'000}) {
        // Going from 5,000 to 20,000 entries makes quadratic work 16 times as long, which the
        // fixed bound is meant to catch.
        QStringList numbers;
        for (int i = 0; i < count; ++i)
            numbers << QStringLiteral("ORD-%1").arg(i, 6, 10, QLatin1Char('0'));
        Rule rule;
        // The added entry repeats ORD-000001 in lower case, so the list has to find it among all
        // the others and still end up with count entries.
        rule.keywords = numbers.join(QLatin1Char('\n')) + QStringLiteral("\nord-000001");
        QElapsedTimer timer;
        // Only the two calls below are timed, not the building of the list.
        timer.start();
        const bool complete = canSavePreset(rule);
        const QString summary = rule.appliedDescription();
        const qint64 elapsed = timer.elapsed();
        EXPECT_TRUE(complete);
        EXPECT_EQ(rule.keywordList().size(), count) << "the repeat in another case is dropped";
        EXPECT_TRUE(summary.startsWith(QStringLiteral("关键词 ORD-000000、ORD-000001、")));
        EXPECT_LT(elapsed, kEditBoundMilliseconds) << count << " keywords";
    }
}

TEST(KeywordText, WholeBlockNeedsTheKeywordsModeARegionAndNoKeyword)
{
    // The first row meets all three conditions, with separators alone counting as no keyword. Each
    // of the other rows breaks one: a keyword, no region, another mode.
    struct Case {
        Mode mode;
        QString keywords;
        bool region;
        bool whole;
    } cases[] = {
        {Mode::keywords, QStringLiteral(" , ;\n"), true, true},
        {Mode::keywords, QStringLiteral("A1"), true, false},
        {Mode::keywords, QString(), false, false},
        {Mode::ranges, QString(), true, false},
    };
    for (const Case& c : cases) {
        Rule rule;
        rule.mode = c.mode;
        rule.keywords = c.keywords;
        if (c.region)
            rule.contentRegion = Region{0.1, 0.1, 0.2, 0.1};
        EXPECT_EQ(rule.usesWholeBlock(), c.whole) << c.keywords.toStdString();
    }
}

TEST(KeywordText, CompactFormAppliesNfkcAndCollapsesWhiteSpace)
{
    EXPECT_EQ(compactText(QStringLiteral("  ＡＢ－１２\u3000\t 客户\n\n名称 ")), QStringLiteral("AB-12 客户 名称"));
    EXPECT_EQ(compactText(QStringLiteral(" \u3000\n")), QString());
    // NFKC writes the fraction with the fraction slash U+2044, not with an ordinary slash.
    EXPECT_EQ(compactText(QStringLiteral("ﬁ ½")), QStringLiteral("fi 1⁄2"));
}

TEST(KeywordText, OccurrenceSearchWithAndWithoutTokenBoundaries)
{
    // The first word has its accent as a separate combining mark, so it is 5 units long for 4
    // visible letters.
    const QString decomposed = QStringLiteral("Cafe\u0301 cafe");
    // With token boundaries, case and accents count but character width doesn't: full-width A1 is
    // found, a1 is not. Without them it is the other way round. Hits don't overlap, so "aaaa"
    // holds "aa" twice, and an empty value or a lone accent finds nothing.
    struct Case {
        QString text;
        QString value;
        bool token;
        QStringList hits;
    } cases[] = {
        {QStringLiteral("A12"), QStringLiteral("A1"), false, {QStringLiteral("A1")}},
        {QStringLiteral("A12"), QStringLiteral("A1"), true, {}},
        {QStringLiteral("A1-B"), QStringLiteral("A1"), false, {QStringLiteral("A1")}},
        {QStringLiteral("A1-B"), QStringLiteral("A1"), true, {QStringLiteral("A1")}},
        {QStringLiteral("a1 x"), QStringLiteral("A1"), true, {}},
        {QStringLiteral("a1 x"), QStringLiteral("A1"), false, {QStringLiteral("a1")}},
        {fullWidth(QStringLiteral("A1")) + QStringLiteral("号"), QStringLiteral("A1"), false, {}}, // width counts here
        {QStringLiteral("x ") + fullWidth(QStringLiteral("A1")), QStringLiteral("A1"), true, {fullWidth(QStringLiteral("A1"))}},
        {QStringLiteral("x ｶ"), QStringLiteral("カ"), true, {QStringLiteral("ｶ")}},
        // Accents and case are ignored without token boundaries; a decomposed accent stays with its letter.
        {QStringLiteral("Résumé résume"), QStringLiteral("RESUME"), false, {QStringLiteral("Résumé"), QStringLiteral("résume")}},
        {decomposed, QStringLiteral("café"), false, {QStringLiteral("Cafe\u0301"), QStringLiteral("cafe")}},
        {QStringLiteral("Résumé"), QStringLiteral("resume"), true, {}},
        {QStringLiteral("aaaa"), QStringLiteral("aa"), false, {QStringLiteral("aa"), QStringLiteral("aa")}},
        {QStringLiteral("abc"), QString(), false, {}},
        {QStringLiteral("abc"), QStringLiteral("\u0301"), false, {}},
        // Hangul folds into its letters; a lone leading letter is not a character of the text.
        {QStringLiteral("가나"), QStringLiteral("\u1100"), false, {}},
        {QStringLiteral("가나"), QStringLiteral("나"), false, {QStringLiteral("나")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(found(c.text, c.value, c.token), c.hits) << c.text.toStdString() << " / " << c.value.toStdString() << " / " << c.token;

    // The keyword has 4 letters but the range covers 5 units. Ending at 4 would cut the accent off
    // its letter.
    EXPECT_EQ(keywordRanges(decomposed, QStringLiteral("cafe"), false).front(), (TextRange{0, 5}));
    // Case is ignored, so the A1 at 2 comes before the exact a1 at 5.
    EXPECT_EQ(firstOccurrence(QStringLiteral("x A1 a1"), QStringLiteral("a1")), (TextRange{2, 2}));
    EXPECT_FALSE(firstOccurrence(QStringLiteral("x"), QStringLiteral("a1")));
}

TEST(KeywordText, TokenTestLooksAtTheCharactersAroundTheRange)
{
    // The range is a start and a length, and the ends of the text count as boundaries. In the last
    // row the letter before A1 takes two units, so the test has to read the whole surrogate pair
    // to see that it is a letter.
    struct Case {
        QString text;
        TextRange range;
        bool token;
    } cases[] = {
        {QStringLiteral("A1"), {0, 2}, true},
        {QStringLiteral("编号A1"), {2, 2}, false}, // ideographs count as letters
        {QStringLiteral("(A1)"), {1, 2}, true},
        {QStringLiteral("A1²"), {0, 2}, false},
        {QStringLiteral("xA1"), {1, 2}, false},
        {QString::fromUcs4(U"\U0001D400A1"), {2, 2}, false}, // a letter outside the BMP
    };
    for (const Case& c : cases)
        EXPECT_EQ(isKeywordToken(c.range, c.text), c.token) << c.text.toStdString();
}

TEST(KeywordText, ShapePatternsOnePerShapeAndTheValuesTheyFind)
{
    const auto patterns = similarKeywordPatterns({QStringLiteral("AB-12"), QStringLiteral("ab-99"), QStringLiteral("客户 123")});
    // AB-12 and ab-99 have the same shape, two letters, a hyphen and two digits, and share one
    // pattern.
    ASSERT_EQ(patterns.size(), 2u);
    // XYZ-34 has a letter too many, and 仓库 4567 a digit too many, which must not yield 仓库 456. The
    // full-width XY-34 is the same value as the first and is dropped, and the double blank before
    // 789 is reduced to one.
    const QStringList lines = {
        QStringLiteral("编号 XY-34 与 ") + fullWidth(QStringLiteral("XY-34")) + QStringLiteral(" 和 XYZ-34"),
        QStringLiteral("仓库 456 仓库  789 仓库4567 仓库 4567 QR-56"),
    };
    // Values are ordered by pattern and then by place, so QR-56 comes before 仓库 456 although it is
    // last in its line.
    EXPECT_EQ(similarKeywordValues(lines, patterns),
              (QStringList{QStringLiteral("XY-34"), QStringLiteral("QR-56"), QStringLiteral("仓库 456"), QStringLiteral("仓库 789")}));
    EXPECT_TRUE(similarKeywordPatterns({}).empty());

    const QString tooLong = QString(101, QLatin1Char('a'));
    // Neither punctuation alone nor blanks give a shape, and 101 characters exceed the cap of 100.
    // One such entry refuses the whole list, even next to a good one like A1.
    for (const QString& bad : {QStringLiteral("--//"), QStringLiteral("  "), tooLong}) {
        try {
            similarKeywordPatterns({QStringLiteral("A1"), bad});
            // Reached only when nothing was thrown. Without it an accepted entry would pass
            // unnoticed.
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::keywordExample());
            EXPECT_EQ(failure.message(), QStringLiteral("无法用已应用关键词查找同格式候选。"));
        }
    }
    // The cap counts characters, not UTF-16 units: 100 characters outside the BMP are allowed.
    QString wide;
    // Each of these characters takes two units, so the keyword is 200 units long but only 100
    // characters.
    for (int i = 0; i < 100; ++i)
        wide += QString::fromUcs4(U"\U00020000");
    EXPECT_EQ(similarKeywordPatterns({wide}).size(), 1u);
}
