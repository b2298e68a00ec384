/*
 * Checks how watermark settings and presets are written to JSON and read back, how they compare,
 * hash and summarise, and how presets are assigned to files. The decoding cases pass JSON text
 * through one helper and compare the resulting fields with the expected ones, while the coding
 * tests also encode a value and expect an equal one after reading it again. Refusal and fallback
 * are kept apart throughout: some values make the whole decoding fail, others are replaced by a
 * default. The assignment tests start from three presets whose texts are their places in the list,
 * so a returned text tells which preset it came from.
 */
#include "watermark/engine/PDFWatermarkSettings.h"
#include "watermark/engine/WatermarkAssignments.h"
#include "watermark/engine/WatermarkPreset.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using PDFPageNumbering::Font;
using PDFPageNumbering::Position;
using PDFWatermark::Alignment;
using PDFWatermark::Settings;

// Malformed JSON is a mistake in the test's own data, so it is reported separately. Decoding still
// goes on, with the empty object Qt gives for a null document, and would look like a successful
// read of {} without that report.
std::optional<Settings> decode(const char* json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return PDFWatermark::settingsFromJson(document.object());
}

// The defaults are the values expected when the JSON leaves a field out. The 12 pt belongs to an
// absent or unusable value in the newer form; a legacy object without a size gives 32, so those
// rows state it. A refused row needs only its first two fields.
struct DecodingCase {
    const char* json;
    bool decodes;
    Position position = Position::bottomRight;
    double fontPoints = 12;
    Alignment alignment = Alignment::center;
    double opacity = 0.25;
    const char* text = "";
};

class SettingsDecoding : public ::testing::TestWithParam<DecodingCase> {};

TEST_P(SettingsDecoding, ReadsStoredAndLegacyValues)
{
    const DecodingCase& c = GetParam();
    const std::optional<Settings> settings = decode(c.json);
    ASSERT_EQ(settings.has_value(), c.decodes) << c.json;
    // A refused text has no fields to compare, and reading through the empty optional would be
    // undefined behaviour.
    if (!settings)
        return;
    EXPECT_EQ(settings->text, QString::fromUtf8(c.text));
    EXPECT_EQ(settings->alignment, c.alignment);
    EXPECT_EQ(settings->opacity, c.opacity);
    EXPECT_EQ(settings->placement.position, c.position);
    EXPECT_EQ(settings->placement.fontPoints, c.fontPoints);
    // No row that decodes gives margins, a font or a fit adjustment, so the same defaults are
    // expected for all of them.
    EXPECT_EQ(settings->placement.bottomMillimeters, 3);
    EXPECT_EQ(settings->placement.sideMillimeters, 5);
    EXPECT_EQ(settings->placement.font, Font::liberationSans);
    EXPECT_FALSE(settings->placement.fitAdjustment.has_value());
}

// Sizes 1 and 144 are kept, while 0.5 and 144.5 fall back to 12 and not to the 32 used for an
// absent or null size. Legacy positions move to the bottom row, "centerLeft" to bottomLeft for
// instance, and an unknown position name gives bottomRight. An unknown alignment or a value of the
// wrong JSON type is refused, as is a placement object that lacks most of its keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDecoding,
    ::testing::Values(
        // No "placement": the legacy path, whose absent "fontPoints" means 32 pt.
        DecodingCase{"{}", true, Position::bottomRight, 32},
        // A present null "placement" ignores the legacy keys.
        DecodingCase{R"({"placement": null, "position": "center", "fontPoints": 40})", true, Position::bottomRight, 12},
        DecodingCase{R"({"fontPoints": 144})", true, Position::bottomRight, 144},
        DecodingCase{R"({"fontPoints": 144.5})", true, Position::bottomRight, 12},
        DecodingCase{R"({"fontPoints": 1})", true, Position::bottomRight, 1},
        DecodingCase{R"({"fontPoints": 0.5})", true, Position::bottomRight, 12},
        DecodingCase{R"({"fontPoints": null})", true, Position::bottomRight, 32},
        DecodingCase{R"({"fontPoints": "20"})", false},
        DecodingCase{R"({"position": "center"})", true, Position::bottomCenter, 32},
        DecodingCase{R"({"position": "centerLeft"})", true, Position::bottomLeft, 32},
        DecodingCase{R"({"position": "middle"})", true, Position::bottomRight, 32},
        DecodingCase{R"({"position": 3})", false},
        DecodingCase{R"({"alignment": "diagonal"})", false},
        DecodingCase{R"({"alignment": "right", "opacity": 0.5, "text": "A\/B"})", true, Position::bottomRight, 32,
                     Alignment::right, 0.5, "A/B"},
        // Stored values are kept as they are, even outside 0…1.
        DecodingCase{R"({"opacity": 1.5})", true, Position::bottomRight, 32, Alignment::center, 1.5},
        DecodingCase{R"({"opacity": "0.5"})", false},
        DecodingCase{R"({"text": 7})", false},
        DecodingCase{R"({"placement": {"position": "bottomRight"}})", false}));

TEST(SettingsCoding, ReadsAStoredPlacementAndWritesExactlyFourKeys)
{
    const std::optional<Settings> decoded = decode(
        R"({"text": "机密", "position": "topLeft", "fontPoints": 99, "placement": {"position": "bottomLeft",
            "bottomMillimeters": 8, "sideMillimeters": 6, "font": "NotoSans-Bold", "fontPoints": 15, "fitAdjustment": 4}})");
    ASSERT_TRUE(decoded);
    // The placement object wins over the legacy keys beside it: "topLeft" and 99 are ignored for
    // bottomLeft and 15.
    EXPECT_EQ(decoded->placement.position, Position::bottomLeft);
    EXPECT_EQ(decoded->placement.font, Font::notoSans);
    EXPECT_EQ(decoded->placement.fontPoints, 15);
    EXPECT_EQ(decoded->placement.fitAdjustment, 4);

    const std::optional<Settings> legacy = decode(R"({"text": "x", "position": "center", "fontPoints": 20})");
    ASSERT_TRUE(legacy);
    const QJsonObject encoded = PDFWatermark::toJson(*legacy);
    // QJsonObject returns its keys sorted, so the list compares exactly. It also shows that the
    // legacy top-level "position" and "fontPoints" are not written again.
    EXPECT_EQ(encoded.keys(), (QStringList{"alignment", "opacity", "placement", "text"}));
    EXPECT_EQ(PDFWatermark::settingsFromJson(encoded), legacy);
    // The legacy "center" is written as the position it was read as, so a file saved once no
    // longer holds the old name.
    EXPECT_EQ(encoded.value("placement").toObject().value("position").toString(), "bottomCenter");
}

// JSON has no NaN or infinity, and Qt would write null in their place, so encoding has to throw
// before a setting is lost without notice.
TEST(SettingsCoding, RefusesNumbersJsonCannotHold)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        Settings opacity;
        opacity.opacity = bad;
        EXPECT_THROW(PDFWatermark::toJson(opacity), PDFPageNumbering::EncodingError);
        Settings size;
        size.placement.fontPoints = -bad;
        EXPECT_THROW(PDFWatermark::toJson(size), PDFPageNumbering::EncodingError);
        WatermarkPreset preset;
        // Only NaN differs from itself. The NaN round therefore puts the bad opacity into the
        // preset and the infinity round the bad size, so the list encoder is tried with both
        // fields.
        preset.settings = opacity.opacity != opacity.opacity ? opacity : size;
        EXPECT_THROW(WatermarkPreset::encodeList({preset}), PDFPageNumbering::EncodingError);
    }
}

TEST(SettingsEquality, HashesMinusZeroLikeZero)
{
    Settings a;
    a.opacity = 0.0;
    Settings b = a;
    b.opacity = -0.0;
    EXPECT_EQ(a, b);
    // 0.0 and -0.0 compare equal but differ in their bits. A hash taken from the raw bits would
    // give equal settings different hashes and break lookups in hashed containers.
    EXPECT_EQ(qHash(a), qHash(b));
    b.alignment = Alignment::left;
    EXPECT_NE(a, b);
}

TEST(SettingsSummary, JoinsTrimmedNonEmptyLines)
{
    Settings settings;
    // "\r\n", "\r" and "\n" each end a line. The blank line and the spaces and tab around the last
    // one vanish, so four parts are joined.
    settings.text = QStringLiteral("机密\r\n内部\r资料\n\n  第四行\t ");
    EXPECT_EQ(settings.summary(), QStringLiteral("机密 · 内部 · 资料 · 第四行"));
    // U+3000 is the ideographic space; it has to count as blank too, or the summary would be a
    // line that looks empty.
    settings.text = QStringLiteral(" \t\r\n\u3000\n ");
    EXPECT_EQ(settings.summary(), QString());
}

TEST(PresetCoding, WritesUpperCaseIDsAndRoundTrips)
{
    WatermarkPreset preset;
    preset.name = QStringLiteral("机密");
    preset.settings.text = QStringLiteral("机密\n文件");
    const QByteArray stored = WatermarkPreset::encodeList({preset, WatermarkPreset{}});
    EXPECT_FALSE(stored.contains('\n')); // compact
    const QString id = QJsonDocument::fromJson(stored).array().at(0).toObject().value("id").toString();
    // 36 characters are 32 hex digits and four hyphens. QUuid's default text adds braces and uses
    // lower-case letters, so the encoder has to change both.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    const WatermarkPreset::StoredList read = WatermarkPreset::decodeList(stored);
    EXPECT_FALSE(read.unreadable);
    ASSERT_EQ(read.presets.size(), 2);
    EXPECT_EQ(read.presets.at(0), preset);

    // A new preset does not start from the values that decoding {} gives: it sits bottom centre at
    // 15 pt, 8 mm up and fully opaque, instead of bottom right at 32 pt, 3 mm up and at 0.25.
    const Settings fresh = WatermarkPreset{}.settings;
    EXPECT_EQ(fresh.placement.position, Position::bottomCenter);
    EXPECT_EQ(fresh.placement.bottomMillimeters, 8);
    EXPECT_EQ(fresh.placement.fontPoints, 15);
    EXPECT_EQ(fresh.opacity, 1.0);
}

// Empty data and "[]" are both an empty list. One bad entry makes the whole list unreadable with
// no presets, so a caller can tell damaged data from a list without entries.
TEST(PresetCoding, TellsAnEmptyListFromAnUnreadableOne)
{
    const QByteArray good = WatermarkPreset::encodeList({WatermarkPreset{}});
    struct Case {
        QByteArray data;
        bool unreadable;
        qsizetype count;
    };
    const QByteArray noName = R"([{"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "settings": {}}])";
    // QUuid itself parses an ID in braces, so refusing this one takes a check of the text's exact
    // form.
    const QByteArray braces = R"([{"id": "{6F9619FF-8B86-D011-B42D-00C04FC964FF}", "name": "a", "settings": {}}])";
    // Index 1 is just after the opening bracket, so the bad entry comes before a good one, and the
    // good one must not be returned alone.
    const QByteArray badAlignment =
        QByteArray(good).insert(1, R"({"id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "a", "settings": {"alignment": "diagonal"}},)");
    for (const Case& c : {Case{{}, false, 0}, Case{"[]", false, 0}, Case{good, false, 1}, Case{"[{", true, 0},
                          Case{"{}", true, 0}, Case{noName, true, 0}, Case{braces, true, 0}, Case{badAlignment, true, 0}}) {
        const WatermarkPreset::StoredList list = WatermarkPreset::decodeList(c.data);
        EXPECT_EQ(list.unreadable, c.unreadable) << c.data.constData();
        EXPECT_EQ(list.presets.size(), c.count) << c.data.constData();
    }
}

class AssignmentsTest : public ::testing::Test {
protected:
    AssignmentsTest()
    {
        for (int i = 0; i < 3; ++i) {
            WatermarkPreset preset;
            preset.settings.text = QString::number(i + 1);
            presets.append(preset);
        }
    }
    QList<WatermarkPreset> presets;
    QUuid file = QUuid::createUuid();
    QUuid other = QUuid::createUuid();
    // Holds, per file ID, the set of ticked preset IDs. GoogleTest builds a new fixture for each
    // test, so it starts empty.
    WatermarkAssignments ticks;
};

TEST_F(AssignmentsTest, SettingsFollowTheListOrderNotTheTickOrder)
{
    ticks.set(true, presets[2].id, file);
    ticks.set(true, presets[0].id, file);
    ticks.set(true, QUuid::createUuid(), file); // a preset that no longer exists
    const std::vector<PDFWatermark::Settings> settings = ticks.settings(file, presets);
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].text, "1");
    EXPECT_EQ(settings[1].text, "3");
    EXPECT_TRUE(ticks.settings(other, presets).empty());
}

TEST_F(AssignmentsTest, EmptySetsLeaveNoEntry)
{
    // Unticking must not create an empty set for the file as a side effect of looking it up.
    ticks.set(false, presets[0].id, file); // no entry: nothing changes
    EXPECT_TRUE(ticks.assigned.empty());
    ticks.set(true, presets[0].id, file);
    ticks.set(false, presets[0].id, file);
    EXPECT_TRUE(ticks.assigned.empty());
    EXPECT_TRUE(ticks.settings(file, presets).empty());

    // The second preset is ticked for both files and the third for one only. Forgetting the second
    // empties the first file's set, whose entry must go, and leaves the other file with the third.
    ticks.set(true, presets[1].id, file);
    ticks.set(true, presets[1].id, other);
    ticks.set(true, presets[2].id, other);
    ticks.forgetPreset(presets[1].id);
    EXPECT_EQ(ticks.assigned.count(file), 0u);
    ASSERT_EQ(ticks.assigned.count(other), 1u);
    EXPECT_EQ(ticks.assigned.at(other), QSet<QUuid>{presets[2].id});
    ticks.forgetFile(other);
    // The second call finds no entry and has to change nothing.
    ticks.forgetFile(other);
    EXPECT_TRUE(ticks.assigned.empty());
}

} // namespace
