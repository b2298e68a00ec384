/*
 * Checks how typed text becomes numbers and how a draft of text fields becomes page-number
 * settings. The number tests cover both directions, from text to value and from value to text, in
 * two fixed locales. The draft tests start from known settings, edit the fields as a user would
 * type them, and read settings() back, which gives a complete value or nothing at all. The larger
 * sets of cases are tables whose rows are named in failure messages.
 */
#include "ui/PDFTextPlacementDraft.h"
#include "ui/WorkbenchNumberText.h"

#include <gtest/gtest.h>

#include <cmath>

using PDFPageNumbering::Font;
using PDFPageNumbering::Position;
using PDFPageNumbering::Settings;

namespace {

// One locale writes a decimal point and the other a comma, and neither depends on the machine's
// settings.
const QLocale chinese(QLocale::Chinese, QLocale::China);
const QLocale german(QLocale::German, QLocale::Germany);

struct TypedCase {
    const char16_t* text;
    const QLocale* locale;
    std::optional<double> value;
};

TEST(TypedNumbers, ConvertOnlyThePlainNotation)
{
    // Outer white space is dropped, U+3000 included, but not inner. German takes both comma and
    // point, Chinese the point alone. Overflow in 1e999 still converts, to infinity, while the
    // words nan and inf are refused; 1e-999 falls to 0. Since -0 equals 0, the sign does not show
    // here.
    const TypedCase cases[] = {
        {u"12", &chinese, 12},
        {u"  12 ", &chinese, 12},
        {u"\n12\t", &chinese, 12},
        {u"\u300012\u3000", &chinese, 12},
        {u"2.5", &chinese, 2.5},
        {u"2,5", &chinese, std::nullopt},
        {u"2,5", &german, 2.5},
        {u"2.5", &german, 2.5},
        {u"-0", &chinese, 0},
        {u"+3", &chinese, 3},
        {u"-1", &chinese, -1},
        {u"1e1", &chinese, 10},
        {u"1E-1", &chinese, 0.1},
        {u"5.", &chinese, 5},
        {u".5", &chinese, 0.5},
        {u"1e999", &chinese, INFINITY},
        {u"1e-999", &chinese, 0},
        {u"", &chinese, std::nullopt},
        {u"   ", &chinese, std::nullopt},
        {u"nan", &chinese, std::nullopt},
        {u"NaN", &chinese, std::nullopt},
        {u"inf", &chinese, std::nullopt},
        {u"-infinity", &chinese, std::nullopt},
        {u"0x10", &chinese, std::nullopt},
        {u"0x1p3", &chinese, std::nullopt},
        {u"\uff11\uff12", &chinese, std::nullopt}, // full-width 12
        {u"\u0661", &chinese, std::nullopt},       // Arabic-Indic 1
        {u"1 2", &chinese, std::nullopt},
        {u"12mm", &chinese, std::nullopt},
        {u"1e", &chinese, std::nullopt},
        {u"1..2", &chinese, std::nullopt},
        {u"--1", &chinese, std::nullopt},
        {u".", &chinese, std::nullopt},
        {u"1,234.5", &chinese, std::nullopt},
    };
    for (const TypedCase& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(WorkbenchNumberText::parseTyped(text, *c.locale), c.value)
            << text.toStdString() << " in " << c.locale->name().toStdString();
    }
}

TEST(TypedNumbers, WrittenWithoutGroupingInTheLocaleNotation)
{
    EXPECT_EQ(WorkbenchNumberText::format(3, chinese), u"3");
    EXPECT_EQ(WorkbenchNumberText::format(2.5, chinese), u"2.5");
    EXPECT_EQ(WorkbenchNumberText::format(2.5, german), u"2,5");
    // No separator after the thousands: the grouped text 1,234.5 is refused in the table above, so
    // grouping would endanger reading back.
    EXPECT_EQ(WorkbenchNumberText::format(1234.5, german), u"1234,5");
    EXPECT_EQ(WorkbenchNumberText::format(12345, chinese), u"12345");
    EXPECT_EQ(WorkbenchNumberText::format(0.1, chinese), u"0.1");
    // Whatever is written reads back to the same value.
    for (double v : {0.0, 3.0, 2.5, 1234.5, 0.1, 1.0 / 3.0, 123456789.0, 1e-7})
        EXPECT_EQ(WorkbenchNumberText::parseTyped(WorkbenchNumberText::format(v, german), german), v) << v;
}

Settings standardSettings()
{
    // In order: position, bottom margin, side margin, font, size in points, and no fit adjustment.
    return Settings{Position::bottomRight, 3, 5, Font::liberationSans, 12, std::nullopt};
}

TEST(TextPlacementDraft, MadeFromSettingsReadsBackUnchanged)
{
    const PDFTextPlacementDraft draft(standardSettings(), chinese);
    EXPECT_EQ(draft.bottom, u"3");
    EXPECT_EQ(draft.side, u"5");
    EXPECT_EQ(draft.fontSize, u"12");
    // An absent adjustment is 0 in the draft and turns back into absent in settings(), without
    // which the comparison below would fail.
    EXPECT_EQ(draft.fitAdjustment, 0);
    EXPECT_EQ(draft.initialSide, 5);
    EXPECT_EQ(draft.settings(), standardSettings());

    Settings adjusted = standardSettings();
    adjusted.fitAdjustment = 7;
    adjusted.bottomMillimeters = 2.5;
    EXPECT_EQ(PDFTextPlacementDraft(adjusted, german).bottom, u"2,5");
    EXPECT_EQ(PDFTextPlacementDraft(adjusted, german).settings(), adjusted);
}

TEST(TextPlacementDraft, FitAdjustmentIsClamped)
{
    Settings s = standardSettings();
    s.fitAdjustment = 25;
    // The limits are 20 either way and apply when the draft is made.
    EXPECT_EQ(PDFTextPlacementDraft(s, chinese).fitAdjustment, 20);
    s.fitAdjustment = -30;
    EXPECT_EQ(PDFTextPlacementDraft(s, chinese).fitAdjustment, -20);
    PDFTextPlacementDraft draft(s, chinese);
    draft.fitAdjustment = 0;
    EXPECT_EQ(draft.settings()->fitAdjustment, std::nullopt);
}

// expectedSide is compared just for acceptable rows; in the others it has no effect.
struct EditCase {
    Position position;
    const char16_t* bottom;
    const char16_t* side;
    const char16_t* fontSize;
    bool acceptable;
    double expectedSide;
};

TEST(TextPlacementDraft, AcceptsOnlyMarginsAndSizesInRange)
{
    // Font sizes run from 1 to 144 with both ends allowed, and margins start at 0. 1e999 parses as
    // infinity and is nevertheless refused here, so a parsed margin must also be finite.
    const EditCase cases[] = {
        {Position::bottomRight, u"3", u"5", u"1", true, 5},
        {Position::bottomRight, u"3", u"5", u"144", true, 5},
        {Position::bottomRight, u"3", u"5", u"10.5", true, 5},
        {Position::bottomRight, u"3", u"5", u"0.5", false, 0},
        {Position::bottomRight, u"3", u"5", u"144.5", false, 0},
        {Position::bottomRight, u"3", u"5", u"0", false, 0},
        {Position::bottomRight, u"3", u"5", u"nan", false, 0},
        {Position::bottomRight, u"3", u"5", u"1e1", true, 5},
        {Position::bottomRight, u"", u"5", u"12", false, 0},
        {Position::bottomRight, u"-0", u"-0", u"12", true, 0},
        {Position::bottomRight, u"-1", u"5", u"12", false, 0},
        {Position::bottomRight, u"inf", u"5", u"12", false, 0},
        {Position::bottomRight, u"1e999", u"5", u"12", false, 0},
        {Position::bottomRight, u"1000", u"5", u"12", true, 5},
        {Position::bottomLeft, u"3", u"", u"12", false, 0},
        {Position::bottomLeft, u"3", u"-1", u"12", false, 0},
        {Position::bottomRight, u"3", u"nan", u"12", false, 0},
        // At bottom centre the side field is off: an unacceptable side keeps the initial side.
        {Position::bottomCenter, u"3", u"", u"12", true, 5},
        {Position::bottomCenter, u"3", u"-1", u"12", true, 5},
        {Position::bottomCenter, u"3", u"inf", u"12", true, 5},
        {Position::bottomCenter, u"3", u"8", u"12", true, 8},
        {Position::bottomCenter, u"", u"8", u"12", false, 0},
    };
    for (const EditCase& c : cases) {
        // A fresh draft per row keeps edits apart and sets the initial side to 5, the value
        // expected where a bottomCenter row has an unusable side.
        PDFTextPlacementDraft draft(standardSettings(), chinese);
        draft.position = c.position;
        draft.bottom = QString::fromUtf16(c.bottom);
        draft.side = QString::fromUtf16(c.side);
        draft.fontSize = QString::fromUtf16(c.fontSize);
        const auto settings = draft.settings();
        const std::string label = (draft.bottom + u'|' + draft.side + u'|' + draft.fontSize).toStdString();
        // Stops the table at the first wrong outcome; a rejected row has no value to look into,
        // hence the test below.
        ASSERT_EQ(settings.has_value(), c.acceptable) << label;
        if (settings) {
            EXPECT_EQ(settings->sideMillimeters, c.expectedSide) << label;
            EXPECT_EQ(settings->position, c.position) << label;
            // -0 equals 0 in a comparison, so only the sign bit shows that the typed -0 became
            // plain 0.
            EXPECT_FALSE(std::signbit(settings->bottomMillimeters)) << label;
        }
    }
}

TEST(TextPlacementDraft, ReadsTheLocaleSeparator)
{
    PDFTextPlacementDraft draft(standardSettings(), german);
    draft.bottom = QStringLiteral("2,5");
    draft.fontSize = QStringLiteral(" 12\n");
    ASSERT_TRUE(draft.settings());
    EXPECT_EQ(draft.settings()->bottomMillimeters, 2.5);
    EXPECT_EQ(draft.settings()->fontPoints, 12);

    PDFTextPlacementDraft pointLocale(standardSettings(), chinese);
    pointLocale.bottom = QStringLiteral("2,5");
    // One unreadable field empties the whole result, though side and font size are valid.
    EXPECT_EQ(pointLocale.settings(), std::nullopt);
}

} // namespace
