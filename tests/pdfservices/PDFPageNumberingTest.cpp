/*
 * Follows page numbers from stored settings to rendered pixels. Styles go to JSON and back, then
 * into a Layout, whose content frame, paper and mark are compared with plates measured separately
 * through QRawFont. Positions are in points with y growing upwards from the bottom edge, while
 * margins are given in millimetres. The last test draws two layouts into a PDF, has pdftoppm
 * render it and reads grey values back, so the drawing is judged by pixels and not by the layout's
 * own numbers alone.
 */
#include "pdfservices/PDFPageNumbering.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRawFont>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <unordered_set>
#include <vector>

using namespace PDFPageNumbering;

namespace {

// Points per millimetre: 72 points and 25.4 mm both make an inch. The 3 mm bottom margin used
// below is thus about 8.504 points and the 5 mm side margin about 14.173.
constexpr double kMillimeter = 72.0 / 25.4;
constexpr double kTolerance = 0.02; // Qt's font engine rounds to 1/64 of its pixel size
const QSizeF kA4(595.276, 841.89);

QByteArray resourceBytes(Font font)
{
    // The raw value that is stored in JSON is also the resource's file name, so Font::notoSans
    // reads NotoSans-Bold.ttf. Changing a raw value would break both.
    QFile file(":/PageNumberFonts/" + rawValue(font) + ".ttf");
    // A resource that can't be opened gives empty bytes, not a failure at this point.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The plate a number should get, from Qt's own font engine over the embedded font (an engine we did
// not write). Measured at 100 times the size, as Qt rounds metrics to 1/64 pixel.
struct ExpectedPlate {
    double width;
    // From the plate's bottom edge to its top: padding, descent, then the part above the baseline,
    // which depends on the mode.
    double height;
    // Left free on both sides of the number and below its descent. Overlay plates also have it at
    // the top; fit plates don't.
    double padding;
    double descent;
};

// With fit set, the plate stops at the highest point of the digits in text; otherwise it reaches
// the font's ascent plus one more padding. Results are in points, measured at the given size.
ExpectedPlate expectedPlate(Font font, const QString& text, double points, bool fit)
{
    // Without hinting, outlines aren't pulled onto the pixel grid. Lengths taken from this font
    // are 100 times too large and must be divided by 100 before use.
    const QRawFont raw(resourceBytes(font), points * 100, QFont::PreferNoHinting);
    const auto glyphs = raw.glyphIndexesForString(text);
    const auto advances = raw.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics);
    double advance = 0;
    // Starts below any real height so the first glyph replaces it. Text must hold at least one
    // glyph, or the fit height comes out infinite.
    double glyphTop = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < glyphs.size(); ++i) {
        // Qt's glyph paths have y growing downwards from the baseline, so the top of a digit is
        // negative. Negated, it is the height above the baseline, and the tallest glyph wins.
        glyphTop = std::max(glyphTop, -raw.pathForGlyph(glyphs[i]).boundingRect().top());
        advance += advances[i].x();
    }
    // The padding grows with the font size: 12 points give 36 / 11, about 3.27.
    const double padding = points * 3 / 11;
    const double descent = raw.descent() / 100;
    // Only the unscaled font metrics are divided by 100; the padding is already in real points.
    const double top = fit ? glyphTop / 100 : raw.ascent() / 100 + padding;
    return {advance / 100 + 2 * padding, padding + descent + top, padding, descent};
}

// Compares each side on its own, so a failure names the one that is off. The default tolerance
// suits values that depend on font metrics; pure geometry passes 1e-9.
void expectRectNear(const QRectF& actual, const QRectF& expected, double tolerance = kTolerance)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << "y";
    EXPECT_NEAR(actual.width(), expected.width(), tolerance) << "width";
    EXPECT_NEAR(actual.height(), expected.height(), tolerance) << "height";
}

// Margins are in millimetres and the size in points. Leaving out the adjustment gives an absent
// value, which is not the same as 0.
Settings settingsWith(Position position, double bottom, double side, double points = 12,
                      std::optional<int> adjustment = std::nullopt, Font font = Font::liberationSans)
{
    return Settings{position, bottom, side, font, points, adjustment};
}

// ---- Vocabulary and JSON -----------------------------------------------------------------------

TEST(PDFPageNumbering, RawValuesAndDisplayNamesInDeclarationOrder)
{
    // Raw values are the strings kept in stored JSON, so this pins the storage format as well as
    // the order in which the values are listed.
    QStringList modes, positions, fonts, names;
    for (Mode mode : allModes)
        modes << rawValue(mode);
    for (Position position : allPositions)
        positions << rawValue(position);
    for (Font font : allFonts)
        fonts << rawValue(font), names << displayName(font);
    EXPECT_EQ(modes, QStringList({"off", "fit", "overlay"}));
    EXPECT_EQ(positions, QStringList({"bottomLeft", "bottomCenter", "bottomRight"}));
    EXPECT_EQ(fonts, QStringList({"LiberationSans-Bold", "NotoSans-Bold"}));
    EXPECT_EQ(names, QStringList({"Liberation Sans 粗体", "Noto Sans 粗体"}));
    EXPECT_EQ(modeFromRawValue("overlay"), Mode::overlay);
    // The lookup is case-sensitive and reports an unknown string as an empty optional instead of
    // falling back to a mode.
    EXPECT_EQ(modeFromRawValue("Fit"), std::nullopt);
}

TEST(PDFPageNumbering, EncodesStyleAndSettingsWithTheStoredKeys)
{
    // Every field is given explicitly, the adjustment included, so that the encoded object has to
    // contain all the keys.
    const Style style{Mode::fit, settingsWith(Position::bottomCenter, 3.5, 5, 14, -7, Font::notoSans)};
    const QJsonObject expected = QJsonDocument::fromJson(R"({"mode": "fit", "settings": {
        "position": "bottomCenter", "bottomMillimeters": 3.5, "sideMillimeters": 5,
        "font": "NotoSans-Bold", "fontPoints": 14, "fitAdjustment": -7}})").object();
    EXPECT_EQ(toJson(style), expected);
    // Decoding the hand-written object, not the output of toJson, keeps an error made alike in
    // both directions from cancelling out.
    EXPECT_EQ(styleFromJson(expected), style);

    // The defaults the window starts with; no adjustment means no key, and it reads back absent.
    const QJsonObject plain = toJson(Settings{});
    EXPECT_EQ(plain, QJsonDocument::fromJson(R"({"position": "bottomRight", "bottomMillimeters": 3,
        "sideMillimeters": 5, "font": "LiberationSans-Bold", "fontPoints": 12})").object());
    const auto decoded = settingsFromJson(plain);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->fitAdjustment, std::nullopt);
    // Encoding the decoded value again must not bring in a fitAdjustment key, not even a null one.
    EXPECT_EQ(toJson(*decoded), plain);
}

TEST(PDFPageNumbering, DecodesNullAdjustmentAsAbsentAndIgnoresUnknownKeys)
{
    // Unknown keys sit at both levels here, "extra" in the style and "colour" in the settings, and
    // neither makes decoding fail.
    const auto decoded = styleFromJson(QJsonDocument::fromJson(R"({"mode": "overlay", "extra": [1],
        "settings": {"position": "bottomLeft", "bottomMillimeters": 0, "sideMillimeters": 2.25,
        "font": "LiberationSans-Bold", "fontPoints": 9, "fitAdjustment": null, "colour": "red"}})").object());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (Style{Mode::overlay, settingsWith(Position::bottomLeft, 0, 2.25, 9)}));

    // A whole number written with a fraction part is still a whole number.
    QJsonObject whole = toJson(Settings{});
    // The number goes through the JSON parser so that it really is read from the text 5.0. It is
    // wrapped in an array because a document has an array or object at its top.
    whole.insert("fitAdjustment", QJsonDocument::fromJson("[5.0]").array().at(0));
    EXPECT_EQ(settingsFromJson(whole)->fitAdjustment, 5);
    // Stored values outside the ranges the pickers offer are kept as stored.
    QJsonObject wild = toJson(settingsWith(Position::bottomRight, -4, 1e6, 0, 300));
    // Decoding keeps a size of 0 and an adjustment of 300; bringing such values into range is left
    // to Layout, as the tests of its limits show.
    EXPECT_EQ(settingsFromJson(wild), settingsWith(Position::bottomRight, -4, 1e6, 0, 300));
}

// One bad field must reject the whole style. Putting a default in its place would silently change
// how a stored document is numbered.
TEST(PDFPageNumbering, DecodingFailsAsAWholeOnAnyBadField)
{
    // Each case below differs from this object in one field, so the check that it decodes proves
    // that the field alone causes the rejection.
    const QJsonObject good = toJson(Style{Mode::fit, Settings{}});
    ASSERT_TRUE(styleFromJson(good));
    // Makes a copy of the good style with one settings key replaced, or removed if the value is
    // undefined. Null is a value of its own here, so "missing" and "null" can be tested apart.
    const auto withSettings = [&](const char* key, const QJsonValue& value) {
        QJsonObject settings = good["settings"].toObject();
        if (value.isUndefined())
            settings.remove(key);
        else
            settings.insert(key, value);
        QJsonObject style = good;
        // toObject() returned a copy, so the changed settings have to be put back into the style
        // to take effect.
        style.insert("settings", settings);
        return style;
    };
    // Does the same for the keys at the top level, with undefined again meaning removal.
    const auto withStyle = [&](const char* key, const QJsonValue& value) {
        QJsonObject style = good;
        if (value.isUndefined())
            style.remove(key);
        else
            style.insert(key, value);
        return style;
    };
    // The values cover absent keys, wrong JSON types, unknown names and numbers that don't fit:
    // 2.5 is not whole, and 1e12 is far above the roughly 2.1e9 that a 32-bit int can hold.
    const struct {
        const char* what;
        QJsonObject style;
    } cases[] = {
        {"mode missing", withStyle("mode", QJsonValue::Undefined)},
        {"settings missing", withStyle("settings", QJsonValue::Undefined)},
        {"mode in another case", withStyle("mode", "Fit")},
        {"mode upper case", withStyle("mode", "OFF")},
        {"mode not a string", withStyle("mode", 1)},
        {"settings not an object", withStyle("settings", "fit")},
        {"position missing", withSettings("position", QJsonValue::Undefined)},
        {"bottom missing", withSettings("bottomMillimeters", QJsonValue::Undefined)},
        {"side missing", withSettings("sideMillimeters", QJsonValue::Undefined)},
        {"font missing", withSettings("font", QJsonValue::Undefined)},
        {"size missing", withSettings("fontPoints", QJsonValue::Undefined)},
        {"size null", withSettings("fontPoints", QJsonValue::Null)},
        {"size as a string", withSettings("fontPoints", "12")},
        {"margin as a bool", withSettings("bottomMillimeters", true)},
        {"position unknown", withSettings("position", "BottomRight")},
        {"position as a number", withSettings("position", 2)},
        {"font without weight", withSettings("font", "LiberationSans")},
        {"adjustment with a fraction", withSettings("fitAdjustment", 2.5)},
        {"adjustment as a string", withSettings("fitAdjustment", "5")},
        {"adjustment beyond an int", withSettings("fitAdjustment", 1e12)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(styleFromJson(c.style), std::nullopt) << c.what;
    // Settings are also decoded on their own, where something other than an object must give an
    // empty result too.
    EXPECT_EQ(settingsFromJson(QJsonValue("settings")), std::nullopt);
}

TEST(PDFPageNumbering, EncodingANonFiniteNumberFails)
{
    // JSON has no notation for NaN or infinity, so encoding has to throw; otherwise the number
    // would be lost and the stored settings could not be read back.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        // One object per number field, since an object with several bad fields would pass even if
        // only one of them were checked. The third goes through Style to show that the error
        // passes outwards.
        Settings a, b, c;
        a.bottomMillimeters = bad;
        b.sideMillimeters = bad;
        c.fontPoints = bad;
        EXPECT_THROW(toJson(a), EncodingError);
        EXPECT_THROW(toJson(b), EncodingError);
        EXPECT_THROW(toJson(Style{Mode::off, c}), EncodingError);
    }
}

// Equal values must have equal hashes, or sets and hash tables would keep duplicates and miss
// entries they hold.
TEST(PDFPageNumbering, EqualValuesHashAlike)
{
    Settings a = settingsWith(Position::bottomLeft, 0.0, 5, 12, 3);
    // 0.0 and -0.0 compare equal but differ in their sign bit, so a hash made from the raw bytes
    // would tell them apart.
    Settings b = settingsWith(Position::bottomLeft, -0.0, 5, 12, 3);
    ASSERT_EQ(a, b);
    EXPECT_EQ(std::hash<Settings>()(a), std::hash<Settings>()(b));
    // The seed has to be the same on both sides, as it takes part in the result.
    EXPECT_EQ(qHash(a, 7), qHash(b, 7));
    EXPECT_EQ(qHash(Style{Mode::fit, a}), qHash(Style{Mode::fit, b}));

    // Absent and 0 are different settings; so are the modes.
    Settings zero = a;
    zero.fitAdjustment = 0;
    Settings absent = a;
    absent.fitAdjustment.reset();
    const QSet<Style> styles{{Mode::fit, a}, {Mode::fit, b}, {Mode::fit, zero}, {Mode::fit, absent}, {Mode::overlay, a}};
    // Five entries leave four: a and b are equal and merge, while zero, absent and the overlay
    // style stay separate. Without the overlay entry, the settings alone leave three.
    EXPECT_EQ(styles.size(), 4);
    const std::unordered_set<Settings> settings{a, b, zero, absent};
    EXPECT_EQ(settings.size(), 3u);
}

// ---- Fonts ---------------------------------------------------------------------------------------

TEST(PDFPageNumbering, BundledFontsComeFromTheResources)
{
    EXPECT_EQ(graphicsFont(Font::liberationSans).familyName(), "Liberation Sans");
    EXPECT_EQ(graphicsFont(Font::notoSans).familyName(), "Noto Sans");
    EXPECT_EQ(graphicsFont(Font::notoSans), graphicsFont(Font::notoSans)); // loaded once
}

TEST(PDFPageNumbering, MissingFontsFailOnlyWhenANumberNeedsThem)
{
    // Liberation is missing, Noto is not a font: both are left out of the table.
    ScopedFontSource noFonts([](Font font) -> std::optional<QByteArray> {
        if (font == Font::notoSans)
            return QByteArray("damaged");
        return std::nullopt;
    });

    // Mode off draws no number, so this must succeed although neither font can be had.
    const Layout off(kA4, kA4, 1, Style{Mode::off, Settings{}});
    EXPECT_FALSE(off.mark);
    EXPECT_FALSE(off.paper);

    // A missing font and a damaged one must end in the same kind of failure, each with its own
    // font's display name in the message.
    const struct {
        Mode mode;
        Font font;
        QString message;
    } cases[] = {
        {Mode::fit, Font::liberationSans, "无法读取页码字体“Liberation Sans 粗体”。"},
        {Mode::overlay, Font::notoSans, "无法读取页码字体“Noto Sans 粗体”。"},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.font = c.font;
        try {
            // Built only for the exception it should throw. Reaching the next line means that the
            // missing font went unnoticed.
            Layout(kA4, kA4, 1, Style{c.mode, settings});
            ADD_FAILURE() << "no failure";
        } catch (const PDFDocumentFailure& failure) {
            EXPECT_EQ(failure.kind(), PDFDocumentFailure::Kind::numberFontUnavailable);
            EXPECT_EQ(failure.message(), c.message);
        }
    }
}

// ---- Layout --------------------------------------------------------------------------------------

TEST(PDFPageNumbering, OffFitsThePageWithoutEnlargingIt)
{
    // The scale is the smallest of 1, the width ratio and the height ratio, and the result is
    // centred. For 800 x 1200 on 400 x 300 the ratios are 0.5 and 0.25, so the page becomes 200 x
    // 300 and starts at x = (400 - 200) / 2 = 100.
    const struct {
        QSizeF page, canvas;
        QRectF frame;
    } cases[] = {
        {{100, 50}, {400, 300}, {150, 125, 100, 50}},   // small page stays at its size
        {{800, 200}, {400, 300}, {0, 100, 400, 100}},    // too wide
        {{100, 600}, {400, 300}, {175, 0, 50, 300}},     // too tall
        {{800, 1200}, {400, 300}, {100, 0, 200, 300}},   // both, height binds
    };
    for (const auto& c : cases) {
        Style style{Mode::off, settingsWith(Position::bottomRight, 3, 5, 12, 20)}; // adjustment ignored
        const Layout layout(c.page, c.canvas, 3, style);
        expectRectNear(layout.contentFrame, c.frame, 1e-9);
        EXPECT_FALSE(layout.paper);
        EXPECT_FALSE(layout.mark);
    }
}

TEST(PDFPageNumbering, OverlayKeepsThePageAndPutsThePlateInTheCorner)
{
    for (Font font : allFonts) {
        // The adjustment of 15 has no effect in overlay mode, which the unchanged content frame
        // below confirms.
        const Settings settings = settingsWith(Position::bottomRight, 3, 5, 12, 15, font);
        const Layout layout(kA4, kA4, 27, Style{Mode::overlay, settings});
        expectRectNear(layout.contentFrame, QRectF(QPointF(0, 0), kA4), 1e-9);
        EXPECT_FALSE(layout.paper);
        ASSERT_TRUE(layout.mark);

        const ExpectedPlate plate = expectedPlate(font, "27", 12, false);
        // The side margin runs from the canvas edge to the plate, not to the digits; the text
        // starts one padding further in.
        const double x = kA4.width() - plate.width - 5 * kMillimeter;
        expectRectNear(layout.mark->bounds, QRectF(x, 3 * kMillimeter, plate.width, plate.height));
        EXPECT_NEAR(layout.mark->baseline.x(), x + plate.padding, kTolerance);
        // The baseline lies above the plate's bottom edge by the padding plus the descent, so
        // there is room for the descent even though digits hardly use it.
        EXPECT_NEAR(layout.mark->baseline.y(), 3 * kMillimeter + plate.padding + plate.descent, kTolerance);
        EXPECT_EQ(layout.mark->line.text(), "27");
        EXPECT_EQ(layout.mark->line.points(), 12);
    }
}

TEST(PDFPageNumbering, FitShrinksThePageToFreeABandBelowIt)
{
    const Settings settings = settingsWith(Position::bottomLeft, 3, 5, 12);
    // Fit mode reports the whole canvas as paper, because the shrunken page no longer covers it
    // and the rest has to be filled.
    const Layout layout(kA4, kA4, 4, Style{Mode::fit, settings});
    ASSERT_TRUE(layout.paper);
    EXPECT_EQ(*layout.paper, QRectF(QPointF(0, 0), kA4));
    ASSERT_TRUE(layout.mark);

    // The plate ends at the tops of the digits.
    const ExpectedPlate plate = expectedPlate(Font::liberationSans, "4", 12, true);
    const double bottom = 3 * kMillimeter;
    expectRectNear(layout.mark->bounds, QRectF(5 * kMillimeter, bottom, plate.width, plate.height));
    EXPECT_NEAR(layout.mark->baseline.y(), bottom + plate.padding + plate.descent, kTolerance);

    // The band is taken off twice, above and below, so the page stays centred and its lower edge
    // meets the plate. With a plate 14 points high, for instance, the band is about 22.5 and k is
    // (841.89 - 45) / 841.89, about 0.947.
    const double k = (kA4.height() - 2 * (bottom + plate.height)) / kA4.height();
    expectRectNear(layout.contentFrame, QRectF((kA4.width() - k * kA4.width()) / 2, bottom + plate.height,
                                               k * kA4.width(), k * kA4.height()));
    // The page starts where the plate ends.
    EXPECT_NEAR(layout.contentFrame.y(), layout.mark->bounds.y() + layout.mark->bounds.height(), 1e-9);
}

TEST(PDFPageNumbering, PlateShrinksToAThirdOfALowCanvasWithASecondMeasurement)
{
    for (Mode mode : {Mode::overlay, Mode::fit}) {
        // Plate and bottom margin together may take 0.35 of the canvas height, here 0.35 * 20 = 7.
        // The plate needs all of it, so the 3 mm margin drops to 0.
        const Layout layout(QSizeF(200, 20), QSizeF(200, 20), 5, Style{mode, settingsWith(Position::bottomRight, 3, 5, 12)});
        ASSERT_TRUE(layout.mark);
        const QRectF plate = layout.mark->bounds;
        EXPECT_NEAR(plate.height(), 7, 1e-9);
        EXPECT_EQ(plate.y(), 0);
        // Padding, ascent, descent and digit height all grow in proportion to the font size, so
        // the ratio of the heights is also the ratio of the sizes.
        const double s = 7 / expectedPlate(Font::liberationSans, "5", 12, mode == Mode::fit).height;
        EXPECT_NEAR(layout.mark->line.points(), 12 * s, 0.01);
        EXPECT_LT(layout.mark->line.points(), 12);
    }
    // A canvas narrower than the plate shrinks it to the canvas width.
    const Layout narrow(QSizeF(20, 400), QSizeF(20, 400), 123456, Style{Mode::overlay, Settings{}});
    EXPECT_NEAR(narrow.mark->bounds.width(), 20, 1e-6);
    EXPECT_NEAR(narrow.mark->bounds.x(), 0, 1e-6);
}

TEST(PDFPageNumbering, SideMarginPlacesThePlateWithinTheCanvas)
{
    const QSizeF canvas(300, 200);
    const double pw = expectedPlate(Font::liberationSans, "8", 12, false).width;
    // A side margin can't exceed half of the free width, so an oversized one on the left or the
    // right ends in this same place.
    const double centre = (canvas.width() - pw) / 2;
    const struct {
        Position position;
        double side;
        double x;
    } cases[] = {
        {Position::bottomLeft, 5, 5 * kMillimeter},
        {Position::bottomRight, 5, canvas.width() - pw - 5 * kMillimeter},
        {Position::bottomCenter, 5, centre},
        {Position::bottomCenter, 50, centre}, // the side margin does not apply
        {Position::bottomRight, 500, centre}, // cut to keep the plate on the canvas
        {Position::bottomLeft, 500, centre},
    };
    for (const auto& c : cases) {
        const Layout layout(canvas, canvas, 8, Style{Mode::overlay, settingsWith(c.position, 3, c.side)});
        EXPECT_NEAR(layout.mark->bounds.x(), c.x, kTolerance) << rawValue(c.position).toStdString() << " " << c.side;
    }
}

TEST(PDFPageNumbering, FitAdjustmentScalesWithinLimits)
{
    const QSizeF canvas(600, 800);
    // Returns the content frame alone, with everything but page size, mode and adjustment held
    // fixed, so that differences in width come from those three.
    const auto frame = [&](QSizeF page, Mode mode, std::optional<int> adjustment) {
        return Layout(page, canvas, 12, Style{mode, settingsWith(Position::bottomCenter, 3, 5, 12, adjustment)}).contentFrame;
    };
    // The share of the canvas left by the number's band. These bounds keep the cases below
    // meaningful: above 0.9, an adjustment of 20 gives more than 1.08 and must hit the cap, while
    // below 0.97 there is still something to grow into.
    const double base = frame(canvas, Mode::fit, std::nullopt).width() / canvas.width();
    ASSERT_LT(base, 0.97);
    ASSERT_GT(base, 0.9);

    // The adjustment is a percentage added to the scale after clamping to -20..20: 5 multiplies it
    // by 1.05, and -500 acts like -20 and gives 0.8.
    const struct {
        std::optional<int> adjustment;
        double scale;
    } cases[] = {
        {0, base},
        {5, base * 1.05},
        {20, 1},           // capped at the fit without the band, never enlarged
        {-20, 0.8 * base},
        {-500, 0.8 * base}, // clamped, not rejected
        {90, 1},
    };
    for (const auto& c : cases) {
        const QRectF f = frame(canvas, Mode::fit, c.adjustment);
        EXPECT_NEAR(f.width(), c.scale * canvas.width(), 1e-9) << *c.adjustment;
        // Scaling is done about the canvas centre, (300, 400), whatever the adjustment.
        EXPECT_NEAR(f.center().x(), 300, 1e-9);
        EXPECT_NEAR(f.center().y(), 400, 1e-9);
    }
    // A page larger than the canvas may grow back to the unreserved fit, not beyond.
    const QSizeF large(1200, 1600);
    EXPECT_NEAR(frame(large, Mode::fit, 20).width(), 600, 1e-9);
    EXPECT_NEAR(frame(large, Mode::fit, -20).width(), 0.8 * base * 600, 1e-9);
    // Overlay ignores the adjustment.
    EXPECT_EQ(frame(large, Mode::overlay, 20), QRectF(0, 0, 600, 800));
    EXPECT_EQ(frame(large, Mode::overlay, -20), QRectF(0, 0, 600, 800));
}

TEST(PDFPageNumbering, OutOfRangeStoredValuesAreGuardedWhenLaidOut)
{
    const QSizeF canvas(300, 200);
    // The reference layout: 12 points and zero margins are what unusable sizes and margins must
    // fall back to.
    const Layout normal(canvas, canvas, 3, Style{Mode::fit, settingsWith(Position::bottomRight, 0, 0, 12)});
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Sizes that are not finite or not above zero become 12; margins that are NaN or negative
    // become 0. Comparing whole layouts shows that no NaN is left in any compared number, as NaN
    // never equals itself.
    for (double points : {nan, inf, -inf, 0.0, -3.0}) {
        for (double margin : {nan, -inf, -2.0, 0.0}) {
            const Layout layout(canvas, canvas, 3, Style{Mode::fit, settingsWith(Position::bottomRight, margin, margin, points)});
            EXPECT_EQ(layout, normal) << points << " " << margin;
        }
    }
    ASSERT_TRUE(normal.mark);
    EXPECT_EQ(normal.mark->line.points(), 12);
    EXPECT_EQ(normal.mark->bounds.y(), 0);
    EXPECT_NEAR(normal.mark->bounds.x() + normal.mark->bounds.width(), 300, 1e-9);
    // An infinite margin is cut like any large one.
    const Layout far(canvas, canvas, 3, Style{Mode::overlay, settingsWith(Position::bottomLeft, inf, inf, 12)});
    EXPECT_TRUE(std::isfinite(far.mark->bounds.x()) && std::isfinite(far.mark->bounds.y()));
    // Margin and plate share the limit of 0.35 of the height, 70 points here, so an infinite
    // bottom margin is cut to what the plate leaves of it.
    EXPECT_LE(far.mark->bounds.y() + far.mark->bounds.height(), 0.35 * 200 + 1e-9);
}

TEST(PDFPageNumbering, NegativeNumbersGetAMinusSign)
{
    const Layout layout(kA4, kA4, -12, Style{Mode::overlay, Settings{}});
    EXPECT_EQ(layout.mark->line.text(), "-12");
}

TEST(PDFPageNumbering, LayoutsOnManyThreadsAgree)
{
    // Layouts must be usable from several threads at once, and repeated ones must match exactly,
    // so the comparisons below use no tolerance.
    const Style style{Mode::fit, settingsWith(Position::bottomCenter, 3, 5, 10, 5, Font::notoSans)};
    const Layout expected(kA4, QSizeF(400, 300), 17, style);
    // One counter per thread, sized beforehand, so that no two threads write to the same element
    // and no lock is needed.
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                const Layout layout(kA4, QSizeF(400, 300), 17, style);
                if (layout.contentFrame != expected.contentFrame || layout.mark->bounds != expected.mark->bounds
                    || layout.mark->line.path() != expected.mark->line.path())
                    ++mismatches[t];
            }
        });
    // All threads must be joined before the counters are read and before the locals they refer to
    // go out of scope.
    for (auto& thread : threads)
        thread.join();
    for (int mismatch : mismatches)
        EXPECT_EQ(mismatch, 0);
}

// ---- Drawing, checked by an independent renderer ------------------------------------------------

int runTool(const QString& program, const QStringList& arguments)
{
    // Returns the program's exit code, or -1 if it can't be started, crashes or runs longer than
    // 30 seconds. Callers therefore need only compare with 0.
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// A page filled black, so the white plate stands out wherever it lands.
QByteArray blackPage(QSizeF size)
{
    // The page has to be ended before the bytes are taken, and the result is a complete document
    // that can be opened as a source.
    PdfWriter writer;
    writer.beginPage(size).fillRect(QRectF(QPointF(0, 0), size), RGBColor::black());
    writer.endPage();
    return writer.writeToBytes();
}

TEST(PDFPageNumbering, NumberedPageRendersAWhitePlateWithDarkDigits)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QSizeF canvas(400, 300);
    auto source = PdfDocument::openBytes(blackPage(canvas));
    // At 40 points the strokes and counters of the digit are several pixels wide at the resolution
    // used below, which makes single-pixel samples dependable.
    const Layout overlay(canvas, canvas, 8, Style{Mode::overlay, settingsWith(Position::bottomRight, 10, 10, 40)});
    const Layout fit(canvas, canvas, 8, Style{Mode::fit, settingsWith(Position::bottomLeft, 10, 10, 40)});

    PdfWriter writer;
    for (const Layout* layout : {&overlay, &fit}) {
        Canvas& page = writer.beginPage(canvas);
        // The order matters: paper first, then the page, then the mark. Each covers what lies
        // beneath, so an earlier mark would vanish under the black page in overlay mode.
        if (layout->paper) {
            page.save();
            page.fillRect(*layout->paper, RGBColor::white());
            page.restore();
        }
        page.drawPage(*source, 0, layout->contentFrame);
        drawMark(*layout->mark, page);
        writer.endPage();
    }
    const QString path = folder.filePath("numbered.pdf");
    writer.write(path);
    // At 72 dpi one pixel is one point, so the image measures 400 x 300 and layout coordinates can
    // be used for sampling directly.
    ASSERT_EQ(runTool("pdftoppm", {"-r", "72", "-png", path, folder.filePath("page")}), 0);

    for (int index = 0; index < 2; ++index) {
        const Layout& layout = index == 0 ? overlay : fit;
        const QImage image(folder.filePath(QString("page-%1.png").arg(index + 1)));
        ASSERT_EQ(image.size(), QSize(400, 300));
        // Image rows count from the top and layout coordinates from the bottom, hence 300 - y: a
        // point at y = 28.5 is read from row 271.
        const auto grey = [&](double x, double y) { return qGray(image.pixel(int(x), int(300 - y))); };
        const QRectF plate = layout.mark->bounds;
        // The outline is relative to the baseline origin, so it is moved to the mark's baseline to
        // get its place on the page.
        const QRectF ink = layout.mark->line.glyphPathBounds().translated(layout.mark->baseline);

        // Plate corners inside, outside the ink: white. Just outside the plate: the black page
        // (overlay) or the white paper band (fit).
        for (QPointF p : {QPointF(plate.x() + 1.5, plate.y() + 1.5),
                          QPointF(plate.x() + plate.width() - 1.5, plate.y() + plate.height() - 1.5)})
            EXPECT_GT(grey(p.x(), p.y()), 240) << index;
        if (index == 0) {
            EXPECT_LT(grey(plate.x() - 2, plate.center().y()), 20);
            EXPECT_LT(grey(plate.center().x(), plate.y() + plate.height() + 2), 20);
        } else {
            // The plate and the band around it are both white, so only the page's centre can show
            // that the black page was drawn at all.
            EXPECT_GT(grey(plate.x() + plate.width() + 3, plate.center().y()), 240);
            EXPECT_LT(grey(layout.contentFrame.center().x(), layout.contentFrame.center().y()), 20);
        }
        // The "8" is dark at its centre line, where both its bowls' strokes cross the vertical middle.
        int dark = 0;
        // Walks up the digit's middle in steps of one point and counts dark samples, with 0.5
        // added to hit pixel centres. More than six are required, so stray edge pixels can't pass
        // for strokes.
        for (double y = ink.y(); y < ink.y() + ink.height(); y += 1)
            dark += grey(ink.center().x(), y + 0.5) < 100;
        EXPECT_GT(dark, 6) << index;
        // The counters of the "8" are white.
        EXPECT_GT(grey(ink.center().x(), ink.y() + ink.height() * 0.25), 200) << index;
    }
}

} // namespace
