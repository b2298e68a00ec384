/*
 * Pins the fixed texts and value rules of the split model: failure sentences, raw names of modes
 * and sides, region geometry, equality, evidence and ids. The later tests cover presets, where
 * encodePresets turns a list into JSON bytes and decodePresets gives back the list, or nullopt if
 * it is unreadable. Small helpers build the stored JSON by hand, so strict reading is tested apart
 * from the writer, and the round trip joins the two.
 */
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitModel.h"
#include "split/engine/PDFSplitPresetCoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace PDFSplit;

namespace {

// The sentences are spelled out in full, so a change of wording has to be made here too. An
// argument is inserted as given: the leading blank of " 2-4" stays in the message.
TEST(SplitFailure, MessagesAreTheFixedSentences)
{
    const struct {
        Failure failure;
        const char16_t* message;
    } cases[] = {
        {Failure::unreadable(QStringLiteral("a.pdf")), u"无法读取\u201Ca.pdf\u201D中的 PDF。"},
        {Failure::changed(QStringLiteral("报表.pdf")), u"\u201C报表.pdf\u201D已更改\uFF0C请移除并重新添加。"},
        {Failure::range(QStringLiteral("8-9")), u"页码范围无效或重复\uFF1A8-9。请用逗号分隔各组\uFF0C例如 1-3, 5, 7-9。"},
        {Failure::range(QStringLiteral(" 2-4")), u"页码范围无效或重复\uFF1A 2-4。请用逗号分隔各组\uFF0C例如 1-3, 5, 7-9。"},
        {Failure::boundary(QStringLiteral("空白")), u"无效的拆分页码\uFF1A空白。请输入原文件中的页码\uFF0C用逗号或换行分隔。"},
        {Failure::write(QStringLiteral("第 1 页")), u"无法保存\u201C第 1 页\u201D。"},
        {Failure::each(), u"每组页数必须是大于 0 的整数。"},
        {Failure::keywords(), u"请选取或输入关键词\uFF0C也可以框选要读取的文字。"},
        {Failure::keywordExample(), u"无法用已应用关键词查找同格式候选。"},
        {Failure::field(), u"请先在原文中框选字段区域。"},
        {Failure::unsupportedDrop(), u"请拖入 PDF 文件。"},
        {Failure::duplicateInput(), u"文件已在列表中"},
        {Failure::noBookmarks(), u"此 PDF 没有可用的顶层书签。"},
        {Failure::noOutput(), u"没有可导出的分组。"},
    };
    for (const auto& c : cases) {
        const QString expected = QString::fromUtf16(c.message);
        EXPECT_EQ(c.failure.message(), expected);
        // what() must carry the same sentence as message(), encoded as UTF-8. EXPECT_STREQ
        // compares the characters, not the pointers.
        EXPECT_STREQ(c.failure.what(), expected.toUtf8().constData());
        // Only the duplicate-input message goes without the closing full stop.
        EXPECT_EQ(expected.endsWith(u'。'), c.failure.kind() != Failure::Kind::duplicateInput) << expected.toStdString();
    }
}

// Presets store modes and sides as these strings, so changing one makes lists already written with
// it unreadable. The order of allModes() is pinned as well, because entries are matched by index.
TEST(SplitModel, RawValuesConvertBothWaysExactly)
{
    const QStringList modes{"keywords", "ranges", "every", "parity", "bookmarks", "boundaries"};
    ASSERT_EQ(allModes().size(), modes.size());
    for (qsizetype i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(rawValue(allModes()[i]), modes[i]);
        EXPECT_EQ(modeFromRawValue(modes[i]), allModes()[i]);
    }
    EXPECT_EQ(modeFromRawValue(u"Keywords"), std::nullopt);
    EXPECT_EQ(modeFromRawValue(u" every"), std::nullopt);
    // The raw value of a side is the Chinese label and not the enumerator name, which is why
    // "after" is refused below.
    EXPECT_EQ(rawValue(BoundarySide::before), QStringLiteral("页前"));
    EXPECT_EQ(rawValue(BoundarySide::after), QStringLiteral("页后"));
    EXPECT_EQ(allBoundarySides(), (QList<BoundarySide>{BoundarySide::before, BoundarySide::after}));
    EXPECT_EQ(boundarySideFromRawValue(u"页后"), BoundarySide::after);
    EXPECT_EQ(boundarySideFromRawValue(u"after"), std::nullopt);
}

// x and width are fractions of the page width, y and height of the page height, taken from the
// part that lies on the page. On a 200 by 100 page, the 500 by 500 rectangle at 150, 50 keeps 50
// by 50, which gives 0.25 and 0.5.
TEST(SplitRegion, DraggedRectangleBecomesClippedFractions)
{
    const QSizeF page(200, 100);
    const struct {
        QRectF rect;
        QSizeF size;
        // nullopt means too little is left on the page or the input is unusable. A strip 0.99 wide
        // is 0.00495 of 200 and falls below the 0.005 minimum; NaN, infinity and a page side of
        // zero or less are refused too.
        std::optional<Region> region;
    } cases[] = {
        {QRectF(20, 10, 100, 50), page, Region{0.1, 0.1, 0.5, 0.5}},
        // Dragged right to left and bottom to top: the same region.
        {QRectF(120, 60, -100, -50), page, Region{0.1, 0.1, 0.5, 0.5}},
        // Starting outside the page: only the part on it.
        {QRectF(-50, -20, 100, 70), page, Region{0, 0, 0.25, 0.5}},
        {QRectF(150, 50, 500, 500), page, Region{0.75, 0.5, 0.25, 0.5}},
        // Entirely outside, or only touching an edge.
        {QRectF(210, 10, 20, 20), page, std::nullopt},
        {QRectF(200, 10, 20, 20), page, std::nullopt},
        // 0.005 of the page is enough; just below it is not (0.05 would refuse the first).
        {QRectF(0, 0, 1, 50), page, Region{0, 0, 0.005, 0.5}},
        {QRectF(0, 0, 0.99, 50), page, std::nullopt},
        {QRectF(0, 0, 50, 0.49), page, std::nullopt},
        {QRectF(0, 0, 50, 50), QSizeF(0, 100), std::nullopt},
        {QRectF(0, 0, 50, 50), QSizeF(200, -1), std::nullopt},
        {QRectF(0, 0, std::nan(""), 50), page, std::nullopt},
        {QRectF(0, 0, std::numeric_limits<double>::infinity(), 50), page, std::nullopt},
        {QRectF(0, 0, 50, 50), QSizeF(std::numeric_limits<double>::infinity(), 100), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Region> region = Region::fromRect(c.rect, c.size);
        // Ends the test on a mismatch, so the fields below are read only when both optionals hold
        // a value.
        ASSERT_EQ(region.has_value(), c.region.has_value());
        if (region) {
            EXPECT_DOUBLE_EQ(region->x, c.region->x);
            EXPECT_DOUBLE_EQ(region->y, c.region->y);
            EXPECT_DOUBLE_EQ(region->width, c.region->width);
            EXPECT_DOUBLE_EQ(region->height, c.region->height);
        }
    }
}

// The two zeros compare equal but differ in their bits. Hashing the raw bytes would give equal
// regions different hashes and break lookups in QHash or std::unordered_map.
TEST(SplitRegion, NegativeZeroEqualsAndHashesLikeZero)
{
    const Region a{0.0, 0.25, 0.5, 0.5};
    const Region b{-0.0, 0.25, 0.5, 0.5};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_EQ(std::hash<Region>()(a), std::hash<Region>()(b));
    EXPECT_NE(a, (Region{0.0, 0.25, 0.5, 0.51}));
}

// The single é and the e with a combining accent are canonically equivalent, so the two keyword
// texts must be equal although their code units differ.
TEST(SplitRule, EqualityIsCanonicalAndCoversEveryField)
{
    Rule composed;
    composed.keywords = QString::fromUtf16(u"caf\u00E9");
    Rule decomposed;
    decomposed.keywords = QString::fromUtf16(u"cafe\u0301");
    EXPECT_EQ(composed, decomposed);

    Rule base;
    base.mode = Mode::boundaries;
    base.boundaryText = QStringLiteral("3");
    // other is reset to base before each change, so every EXPECT_NE in this part rests on one
    // differing field.
    Rule other = base;
    other.boundaryText = std::nullopt;
    EXPECT_NE(base, other);
    other = base;
    other.boundarySide = BoundarySide::before; // absent behaves as before, but is not equal to it
    EXPECT_NE(base, other);
    other = base;
    other.contentRegion = Region{0, 0, 1, 1};
    EXPECT_NE(base, other);
    other = base;
    other.mode = Mode::ranges;
    EXPECT_NE(base, other);
    other = base;
    other.pagesPerGroup = QStringLiteral(" ");
    EXPECT_NE(base, other);
}

TEST(SplitEvidence, ValuesAndRectanglePresence)
{
    KeywordEvidence evidence;
    evidence.locations = {{QStringLiteral("A"), {}}, {QStringLiteral("B"), {}}, {QStringLiteral("A"), {}}};
    // Order and repeats are kept: the second A is not merged into the first.
    EXPECT_EQ(evidence.values(), (QStringList{"A", "B", "A"}));

    EvidenceLocations locations;
    locations.keywords = evidence.locations;
    locations.candidates = {{QStringLiteral("C"), {}}};
    // Keywords and candidates are present but carry no rectangles, so entries alone do not count.
    // Each copy below adds a rectangle in one place, and any one of the three is enough.
    EXPECT_FALSE(locations.hasRectangles());
    EvidenceLocations withCandidate = locations;
    withCandidate.candidates[0].rectangles = {QRectF(0.1, 0.1, 0.2, 0.1)};
    EXPECT_TRUE(withCandidate.hasRectangles());
    EvidenceLocations withField = locations;
    withField.field = {QRectF(0, 0, 1, 1)};
    EXPECT_TRUE(withField.hasRectangles());
    EvidenceLocations withKeyword = locations;
    // The rectangle sits on the second keyword, so a check of the first entry alone would miss it.
    withKeyword.keywords[1].rectangles = {QRectF(0, 0, 0.5, 0.5)};
    EXPECT_TRUE(withKeyword.hasRectangles());
}

// Besides the version and variant bits of a random UUID, 10000 draws without a repeat are
// required, which a constant or badly seeded source would fail.
TEST(SplitModel, IDsAreDistinctRandomUuids)
{
    QSet<QUuid> ids;
    for (int i = 0; i < 10000; ++i) {
        const QUuid id = newID();
        EXPECT_EQ(id.version(), QUuid::Random);
        EXPECT_EQ(id.variant(), QUuid::DCE);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 10000);
}

// --- stored form -----------------------------------------------------------------------------

QJsonArray storedArray(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).array();
}

// Wraps one rule in a list with a single preset. The id is written exactly as given, so malformed
// ones can be tried as well.
QByteArray presetListJson(const QJsonObject& rule, const QString& id = QStringLiteral("5e0f3a9c-1b2d-4c3e-8f40-1234567890ab"))
{
    const QJsonObject preset{{"id", id}, {"name", "季度"}, {"rule", rule}};
    return QJsonDocument(QJsonArray{preset}).toJson(QJsonDocument::Compact);
}

QJsonObject minimalRuleJson()
{
    // The same four keys the writer emits for a rule without optional values. Tests start from
    // this readable rule and change one key, so a refusal can be traced to that key.
    return QJsonObject{{"mode", "ranges"}, {"ranges", "1-3"}, {"pagesPerGroup", ""}, {"keywords", ""}};
}

TEST(SplitPresetCoding, OptionalKeysAreWrittenOnlyWhenPresent)
{
    Preset plain{QUuid::createUuid(), QStringLiteral("空"), Rule{}};
    plain.rule.mode = Mode::parity;
    const QJsonObject rule = storedArray(encodePresets({plain}))[0].toObject()["rule"].toObject();
    // keys() returns the names sorted, so this list is alphabetical whatever order the writer
    // used. An unset optional leaves no key at all, not even a null.
    EXPECT_EQ(rule.keys(), (QStringList{"keywords", "mode", "pagesPerGroup", "ranges"}));
    EXPECT_EQ(rule["mode"].toString(), QStringLiteral("parity"));

    Preset full = plain;
    full.rule.mode = Mode::boundaries;
    full.rule.boundaryText = QStringLiteral("3, 7");
    full.rule.boundarySide = BoundarySide::after;
    // Each fraction is a power of two and therefore exact in binary, which lets the height be
    // compared with EXPECT_EQ below.
    full.rule.contentRegion = Region{0.125, 0.25, 0.5, 0.0625};
    const QJsonObject stored = storedArray(encodePresets({full}))[0].toObject();
    // 32 hex digits and 4 hyphens make 36, so the id is stored without braces.
    EXPECT_EQ(stored["id"].toString().size(), 36);
    const QJsonObject fullRule = stored["rule"].toObject();
    EXPECT_EQ(fullRule["boundaryText"].toString(), QStringLiteral("3, 7"));
    EXPECT_EQ(fullRule["boundarySide"].toString(), QStringLiteral("页后"));
    EXPECT_EQ(fullRule["contentRegion"].toObject()["height"].toDouble(), 0.0625);
}

TEST(SplitPresetCoding, ListsRoundTripInOrderWithExactValues)
{
    QList<Preset> presets;
    for (int i = 0; i < 3; ++i) {
        Preset preset{QUuid::createUuid(), QStringLiteral("预设 %1").arg(i), Rule{}};
        preset.rule.mode = allModes()[i];
        // The line feed has to be escaped in JSON, and the Chinese text and curly quotes must
        // survive as non-ASCII characters.
        preset.rule.keywords = QStringLiteral("发票号, “引号”\n第二行");
        preset.rule.ranges = QStringLiteral("1-3，5");
        preset.rule.contentRegion = Region{0.1, 1.0 / 3.0, 0.7, 2.5}; // stored as is, no range check
        presets.append(preset);
    }
    // Set on the middle preset alone, so the list mixes present and absent values of this field.
    presets[1].rule.boundaryText = QStringLiteral("");
    const std::optional<QList<Preset>> read = decodePresets(encodePresets(presets));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, presets);
    // An array without elements is a valid list and must not come back as nullopt, which would
    // mean unreadable.
    EXPECT_EQ(decodePresets("[]"), QList<Preset>{});
}

TEST(SplitPresetCoding, ReadingIsStrictAndAllOrNothing)
{
    // Undefined removes the key, while Null keeps it with a null value. The reader takes null in
    // an optional key as absent but refuses it in a required one such as keywords.
    const auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject rule = minimalRuleJson();
        if (value.isUndefined())
            rule.remove(QLatin1String(key));
        else
            rule.insert(QLatin1String(key), value);
        return rule;
    };
    // Letter case in the id does not matter, but its form does: QUuid::fromString alone would
    // accept the braced id, so the reader has to be stricter than that call.
    const struct {
        const char* what;
        QByteArray bytes;
        bool readable;
    } cases[] = {
        {"minimal rule", presetListJson(minimalRuleJson()), true},
        {"null side is absent", presetListJson(with("boundarySide", QJsonValue::Null)), true},
        {"null text and region are absent", presetListJson(with("boundaryText", QJsonValue::Null)), true},
        {"null region", presetListJson(with("contentRegion", QJsonValue::Null)), true},
        {"unknown keys ignored", presetListJson(with("future", QJsonObject{{"a", 1}})), true},
        {"upper-case UUID", presetListJson(minimalRuleJson(), "5E0F3A9C-1B2D-4C3E-8F40-1234567890AB"), true},
        {"escaped slash", QByteArray(R"([{"id":"5e0f3a9c-1b2d-4c3e-8f40-1234567890ab","name":"a\/b","rule":)"
                                     R"({"mode":"every","ranges":"","pagesPerGroup":"4","keywords":""}}])"),
         true},
        {"side by case name", presetListJson(with("boundarySide", "before")), false},
        {"mode in another case", presetListJson(with("mode", "Ranges")), false},
        {"missing pagesPerGroup", presetListJson(with("pagesPerGroup", QJsonValue::Undefined)), false},
        {"null required key", presetListJson(with("keywords", QJsonValue::Null)), false},
        {"number for a text", presetListJson(with("ranges", 3)), false},
        {"region missing a key", presetListJson(with("contentRegion", QJsonObject{{"x", 0}, {"y", 0}, {"width", 1}})), false},
        {"region number as text", presetListJson(with("contentRegion", QJsonObject{{"x", "0"}, {"y", 0}, {"width", 1}, {"height", 1}})), false},
        {"braced UUID", presetListJson(minimalRuleJson(), "{5e0f3a9c-1b2d-4c3e-8f40-1234567890ab}"), false},
        {"short UUID", presetListJson(minimalRuleJson(), "5e0f3a9c-1b2d-4c3e-8f40-1234567890a"), false},
        {"not an array", QByteArray(R"({"id":"x"})"), false},
        {"not JSON", QByteArray("[{"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodePresets(c.bytes).has_value(), c.readable) << c.what;

    // One bad element makes the whole list unreadable.
    QJsonArray two = storedArray(presetListJson(minimalRuleJson()));
    // The list becomes a readable preset followed by a copy without pagesPerGroup. The first one
    // must not be returned on its own.
    QJsonObject broken = two[0].toObject();
    broken.insert("rule", with("pagesPerGroup", QJsonValue::Undefined));
    two.append(broken);
    EXPECT_FALSE(decodePresets(QJsonDocument(two).toJson()).has_value());

    const std::optional<QList<Preset>> read = decodePresets(presetListJson(with("boundarySide", QJsonValue::Null)));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at(0).rule.boundarySide, std::nullopt);
    EXPECT_EQ(read->at(0).id, QUuid::fromString(QStringLiteral("5e0f3a9c-1b2d-4c3e-8f40-1234567890ab")));
}

// JSON has no notation for NaN or infinity, so encodePresets has to throw instead of writing such
// a region.
TEST(SplitPresetCoding, WritingRefusesNonFiniteNumbers)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        Preset preset{QUuid::createUuid(), QStringLiteral("x"), Rule{}};
        preset.rule.contentRegion = Region{0, 0, bad, 0.5};
        try {
            encodePresets({preset});
            // Reached only when nothing was thrown. ADD_FAILURE records the failure without ending
            // the test, so the remaining values are still tried.
            ADD_FAILURE() << "wrote a non-finite region";
        } catch (const PresetEncodingError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("拆分预设含有无法保存的数值。"));
        }
    }
}

} // namespace
