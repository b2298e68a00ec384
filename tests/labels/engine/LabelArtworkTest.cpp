/*
 * Pins the label artwork records: status and error texts, equality, the limits of a usable region,
 * and the stored JSON form of detections and detection results. Encoding is compared as compact
 * text, and decoding is checked from literals in both directions, with accepted forms and with
 * damaged ones that must throw DecodingError. No PDF is opened here; the tests work on values
 * alone. Because the JSON is a storage format, a change that breaks these literals also affects
 * records already written in that form.
 */
#include "labels/engine/LabelArtwork.h"
#include "labels/engine/LabelTemplateDetectionResult.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace {

using Detection = LabelArtwork::Detection;
using Region = LabelArtwork::Region;
using FileRevision = LabelArtwork::FileRevision;
using DecodingError = LabelArtwork::DecodingError;
using LabelTemplateDetection::Result;

// Turns a literal into an object for the decoders. A document that is not an object would come
// back as an empty one.
QJsonObject parse(const char* json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    // Without this check a mistyped literal would become an empty object, which the decoders
    // reject, and a test for malformed input would pass for the wrong reason.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.object();
}

// Gives one fixed text per object, since QJsonObject keeps its keys sorted and the compact form
// adds no whitespace.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(LabelArtworkRecords, StatusTextsNameEachOutcome)
{
    // The count is part of the text only for multiple; found does not show its region.
    EXPECT_EQ(Detection::found({0.1, 0.2, 0.3, 0.3}).status(), QStringLiteral("已定位 Data Matrix"));
    EXPECT_EQ(Detection::missing().status(), QStringLiteral("未识别到 Data Matrix"));
    EXPECT_EQ(Detection::multiple(2).status(), QStringLiteral("识别到 2 个 Data Matrix，无法唯一定位"));
    EXPECT_EQ(Detection::multiple(12).status(), QStringLiteral("识别到 12 个 Data Matrix，无法唯一定位"));
    EXPECT_EQ(Detection::unavailable().status(), QStringLiteral("无法识别 Data Matrix"));

    // The detection error shows the status text as its message.
    EXPECT_EQ(LabelArtwork::ArtworkError::detection(Detection::missing().status()).message(),
              QStringLiteral("未识别到 Data Matrix"));
    EXPECT_EQ(LabelArtwork::ArtworkError::invalidPDF().message(), QStringLiteral("无法读取模板 PDF。"));
    EXPECT_EQ(LabelArtwork::ArtworkError::cannotWrite().message(), QStringLiteral("无法创建 PDF 文件。"));
}

TEST(LabelArtworkRecords, EqualityFollowsCaseAndPayload)
{
    // Two found values are equal only when their regions agree: a height of 0.31 instead of 0.3 is
    // enough to differ. Cases without a payload differ by the case alone.
    EXPECT_EQ(Detection::found({0.1, 0.2, 0.3, 0.3}), Detection::found({0.1, 0.2, 0.3, 0.3}));
    EXPECT_NE(Detection::found({0.1, 0.2, 0.3, 0.3}), Detection::found({0.1, 0.2, 0.3, 0.31}));
    EXPECT_EQ(Detection::multiple(2), Detection::multiple(2));
    EXPECT_NE(Detection::multiple(2), Detection::multiple(3));
    EXPECT_NE(Detection::missing(), Detection::unavailable());
    EXPECT_FALSE(Detection::missing().region().has_value());

    // Revisions are their digest text, whichever file they came from.
    const FileRevision a{QStringLiteral("ab12")};
    const FileRevision b{QStringLiteral("ab12")};
    EXPECT_EQ(a, b);
    // Equal revisions must hash alike, or a QHash keyed by them would miss entries.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, FileRevision{QStringLiteral("ab13")});
}

// A region is given in fractions of the whole, so its position and its far edges must stay within
// 0 to 1, and both its width and height must be positive.
TEST(LabelArtworkRecords, RegionUsableOnlyInsideUnitSquareAndNotEmpty)
{
    struct Case {
        Region region;
        bool usable;
    };
    // Comparisons with NaN are false, so a test that only looks for values out of range would let
    // it through; the region must still be refused.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Edges count as inside: 0.7 + 0.3 reaches 1 and is usable, while 0.8 + 0.3 = 1.1 is not.
    const Case cases[] = {
        {{0, 0, 1, 1}, true},
        {{0.7, 0.5, 0.3, 0.5}, true}, // touches the right and top edges
        {{0.8, 0.5, 0.3, 0.2}, false},
        {{-0.01, 0.5, 0.1, 0.1}, false},
        {{0.2, 0.2, 0, 0.1}, false},
        {{0.2, 0.2, 0.1, 0}, false},
        {{0.2, 0.2, -0.1, 0.1}, false},
        {{nan, 0.2, 0.1, 0.1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.region.isUsable(), c.usable) << c.region.x << "," << c.region.y << "," << c.region.width << ","
                                                 << c.region.height;
}

TEST(LabelArtworkRecords, DetectionsStoreInTheirExactJsonForm)
{
    struct Case {
        Detection detection;
        const char* json;
    };
    // The case name is the single key. A payload sits under "_0", with a region's four numbers
    // split into two pairs; a case without a payload still stores an empty object.
    const Case cases[] = {
        {Detection::found({0.1, 0.2, 0.3, 0.3}), R"({"found":{"_0":[[0.1,0.2],[0.3,0.3]]}})"},
        {Detection::missing(), R"({"missing":{}})"},
        {Detection::multiple(2), R"({"multiple":{"_0":2}})"},
        {Detection::unavailable(), R"({"unavailable":{}})"},
    };
    for (const Case& c : cases) {
        // Checks writing and reading separately against the literal, so that a matching mistake in
        // both directions cannot hide behind a clean round trip.
        EXPECT_EQ(compact(c.detection.toJson()), QByteArray(c.json));
        EXPECT_EQ(Detection::fromJson(parse(c.json)), c.detection) << c.json;
        // A stored text read back and written again is unchanged.
        EXPECT_EQ(Detection::fromJson(QJsonDocument::fromJson(compact(c.detection.toJson())).object()), c.detection);
    }
}

TEST(LabelArtworkRecords, DetectionWithoutExactlyOneCaseKeyFailsToDecode)
{
    // Known case keys are what counts: the first text has two, the empty object none, and
    // {"other":{}} also none, because its key names no case.
    for (const char* json : {R"({"missing":{},"found":{"_0":[[0.1,0.2],[0.3,0.3]]}})", R"({})", R"({"other":{}})"}) {
        try {
            Detection::fromJson(parse(json));
            ADD_FAILURE() << "decoded " << json;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << json;
            EXPECT_EQ(error.description(), QStringLiteral("Invalid number of keys found, expected one.")) << json;
        }
    }
    // Unknown keys beside one case are ignored.
    EXPECT_EQ(Detection::fromJson(parse(R"({"missing":{},"note":1})")), Detection::missing());
}

TEST(LabelArtworkRecords, MalformedPayloadsFailToDecode)
{
    // The payloads fail by shape (missing, flat, a short pair, a third pair, not under "_0"), by
    // type (text for a number) or by value: 2.5 is not whole and 1e12 does not fit a 32-bit int.
    // Even missing, which carries nothing, needs an object, so null and [] are refused.
    for (const char* json : {
             R"({"found":{}})",
             R"({"found":{"_0":[0.1,0.2,0.3,0.3]}})",
             R"({"found":{"_0":[[0.1,0.2],[0.3]]}})",
             R"({"found":{"_0":[[0.1,"0.2"],[0.3,0.3]]}})",
             R"({"found":{"_0":[[0.1,0.2],[0.3,0.3],[1,1]]}})",
             R"({"found":[[0.1,0.2],[0.3,0.3]]})",
             R"({"multiple":{"_0":2.5}})",
             R"({"multiple":{"_0":"2"}})",
             R"({"multiple":{"_0":1e12}})",
             R"({"multiple":{}})",
             R"({"missing":null})",
             R"({"missing":[]})",
         }) {
        EXPECT_THROW(Detection::fromJson(parse(json)), DecodingError) << json;
    }
    // A bare string is refused even though it spells a case name.
    EXPECT_THROW(Detection::fromJson(QJsonValue(QStringLiteral("found"))), DecodingError);
}

TEST(LabelArtworkRecords, NonFiniteRegionIsNotEncoded)
{
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no infinity, and Qt would write null in its place, which could not be read back as
    // a region. Encoding has to throw instead.
    EXPECT_THROW(Detection::found({0.1, 0.2, inf, 0.3}).toJson(), LabelArtwork::EncodingError);
}

TEST(LabelArtworkRecords, DetectionResultRoundTripsInStoredForm)
{
    const Result result{FileRevision{QStringLiteral("0123abcd")}, 2, Detection::found({0.1, 0.2, 0.3, 0.3})};
    const QJsonObject json = result.toJson();
    // QJsonObject returns its keys in sorted order, so this list is alphabetical whatever the
    // order of insertion.
    EXPECT_EQ(json.keys(), (QStringList{"algorithmVersion", "detection", "revision"}));
    EXPECT_EQ(compact(json.value("revision").toObject()), QByteArray(R"({"digest":"0123abcd"})"));
    EXPECT_EQ(json.value("algorithmVersion"), QJsonValue(2));
    // Goes through text rather than straight from the object, as a stored record would.
    EXPECT_EQ(Result::fromJson(QJsonDocument::fromJson(compact(json)).object()), result);

    // Another version reads back as stored: the caller decides whether to reuse it.
    const Result old = Result::fromJson(parse(
        R"({"detection":{"multiple":{"_0":3}},"algorithmVersion":1,"revision":{"digest":"ff","x":0},"extra":true})"));
    // The unknown keys, "extra" at the top and "x" inside the revision, are ignored.
    EXPECT_EQ(old, (Result{FileRevision{QStringLiteral("ff")}, 1, Detection::multiple(3)}));
    // A new result carries 3, unlike the 2 and 1 decoded above, so fromJson must take the stored
    // number and not leave the default in place.
    EXPECT_EQ(Result().algorithmVersion, 3);
}

TEST(LabelArtworkRecords, DetectionResultOfAnotherShapeFailsToDecode)
{
    // Each text spoils one part of a valid record: a key left out, a digest that is no string or
    // is absent, a version given as text or as a fraction, or a detection that fails by its own
    // rules. A missing version is an error and is not filled in with the default.
    for (const char* json : {
             R"({"algorithmVersion":2,"detection":{"missing":{}}})",
             R"({"revision":{"digest":"ff"},"detection":{"missing":{}}})",
             R"({"revision":{"digest":"ff"},"algorithmVersion":2})",
             R"({"revision":{"digest":5},"algorithmVersion":2,"detection":{"missing":{}}})",
             R"({"revision":{},"algorithmVersion":2,"detection":{"missing":{}}})",
             R"({"revision":{"digest":"ff"},"algorithmVersion":"2","detection":{"missing":{}}})",
             R"({"revision":{"digest":"ff"},"algorithmVersion":2.5,"detection":{"missing":{}}})",
             R"({"revision":{"digest":"ff"},"algorithmVersion":2,"detection":{"missing":{},"unavailable":{}}})",
             R"({"revision":{"digest":"ff"},"algorithmVersion":2,"detection":null})",
         }) {
        EXPECT_THROW(Result::fromJson(parse(json)), DecodingError) << json;
    }
    // The top level must be an object as well.
    EXPECT_THROW(Result::fromJson(QJsonValue(1)), DecodingError);
}

} // namespace
