#include "FakeRecognizer.h"
#include "SplitTestSupport.h"

#include "platform/pdf/PdfDocument.h"
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitPageText.h"
#include "split/engine/PDFSplitRecognition.h"
#include "split/engine/PDFSplitSources.h"
#include "support/TextPdfFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace PDFSplit;
using SplitTest::outcome;
using SplitTest::RecognizerScope;
using SplitTest::recognizedLine;

namespace {

// The region (top-left fractions of the displayed page) around a user-space rectangle.
Region regionAround(const TextPdfFixtures::Page& page, const QRectF& user)
{
    PageGeometry geometry;
    geometry.mediaBox = page.mediaBox;
    geometry.cropBox = page.cropBox.value_or(page.mediaBox);
    geometry.rotation = page.rotate;
    const QSizeF size = geometry.visibleSize();
    const QRectF visible = geometry.drawingTransform(QRectF(QPointF(0, 0), size)).mapRect(user);
    return Region{visible.x() / size.width(), 1 - visible.bottom() / size.height(), visible.width() / size.width(),
                  visible.height() / size.height()};
}

struct PreparedInput {
    SplitTest::Files files;
    std::optional<Input> input;
};

std::unique_ptr<PreparedInput> prepare(const QByteArray& pdf, const QString& name = QStringLiteral("scan.pdf"))
{
    auto prepared = std::make_unique<PreparedInput>();
    prepared->input = inspect(prepared->files.prepare(prepared->files.write(name, pdf)));
    return prepared;
}

} // namespace

TEST(SplitPageText, RegionTextOnRotatedPagesWithAnOffsetCropBoxTakesNothingFromOutside)
{
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotate);
        TextPdfFixtures::Page page;
        page.cropBox = QRectF(40, 30, 500, 780);
        page.rotate = rotate;
        page.runs = {{QPointF(100, 700), QStringLiteral("INSIDE"), 12},
                     {QPointF(145, 700), QStringLiteral("RIGHT"), 12},
                     {QPointF(100, 670), QStringLiteral("BELOW"), 12}};
        auto document = PdfDocument::openBytes(TextPdfFixtures::textPdf({page}));
        const auto text = readPageText(*document, 0, QStringLiteral("a.pdf"));
        // The region covers the user-space box of "INSIDE" only (12 pt Helvetica, 40 pt wide).
        const Region region = regionAround(page, QRectF(98, 696, 45, 14));
        EXPECT_EQ(textLines(*text, region), QStringList{QStringLiteral("INSIDE")});
        // The order of lines on a turned page is poppler's own.
        QStringList all = textLines(*text, std::nullopt);
        all.sort();
        EXPECT_EQ(all, (QStringList{QStringLiteral("BELOW"), QStringLiteral("INSIDE RIGHT")}));
        // Beyond the page edge the region is clipped; entirely outside, it reads nothing.
        EXPECT_EQ(textLines(*text, Region{-0.5, -0.5, 2, 2}).size(), 2);
        EXPECT_TRUE(textLines(*text, Region{1.1, 0, 0.5, 0.5}).isEmpty());
        EXPECT_TRUE(textLines(*text, Region{0.2, 0.2, 0, 0.5}).isEmpty());
        const TextCrop crop = textCrop(*document, 0, Region{1.1, 0, 0.5, 0.5}, QStringLiteral("a.pdf"));
        EXPECT_TRUE(crop.scope.isNull());
    }
}

TEST(SplitPageText, LinesSplitAtExactlyTheNewlineCharacters)
{
    const QString text = QStringLiteral("  a \n\nb\u000Bc\u000Cd\re\u0085f\u2028g\u2029h\r\n \u3000 \n i\tj ");
    EXPECT_EQ(lines(text), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                        QStringLiteral("e"), QStringLiteral("f"), QStringLiteral("g"), QStringLiteral("h"),
                                        QStringLiteral("i\tj")}));
    EXPECT_TRUE(lines(QStringLiteral(" \t\u3000\n ")).isEmpty());
    // U+001C..U+001E are no line breaks here.
    EXPECT_EQ(lines(QStringLiteral("a\u001Cb")), QStringList{QStringLiteral("a\u001Cb")});
}

TEST(SplitPageText, NormalizedLocationsKeepHalfAPointOfSlackAndDropRepeats)
{
    const QRectF canvas(0, 0, 200, 100);
    const QRectF scope(50, 20, 100, 50);
    const QList<QRectF> input = {
        QRectF(60, 30, 10, 10),       // inside
        QRectF(49.6, 30, 10, 10),     // 0.4 pt out: kept
        QRectF(49.4, 30, 10, 10),     // 0.6 pt out: dropped
        QRectF(60, 30, 10, 10),       // exact repeat: dropped
        QRectF(60, 30, 10, 10.000001), // not exactly equal: kept
        QRectF(190, 90, 20, 20),      // clipped to the canvas, then outside the scope
        QRectF(300, 300, 5, 5),       // off the canvas
    };
    const QList<QRectF> out = normalizedLocations(input, canvas, scope);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0], QRectF(0.3, 0.3, 0.05, 0.1));
    EXPECT_DOUBLE_EQ(out[1].x(), 49.6 / 200);
    EXPECT_DOUBLE_EQ(out[2].height(), 10.000001 / 100);
    // The whole canvas as scope: a rectangle reaching over the edge is clipped to it.
    EXPECT_EQ(normalizedLocations({QRectF(190, 90, 20, 20)}, canvas, canvas), QList<QRectF>{QRectF(0.95, 0.9, 0.05, 0.1)});
}

TEST(SplitPageText, ReadingOrderRoundsRowsToHundredths)
{
    struct Case {
        double midA, leftA, midB, leftB;
        bool aFirst;
    } cases[] = {
        {0.504, 0.5, 0.496, 0.1, false}, // one row (50): left to right
        {0.496, 0.1, 0.504, 0.5, true},
        {0.506, 0.5, 0.504, 0.1, true},  // rows 51 and 50: the higher first
        {0.504, 0.1, 0.506, 0.5, false},
        {0.3, 0.2, 0.3, 0.2, true},      // equal in both: recognition order kept
    };
    for (const Case& c : cases) {
        std::vector<RecognizedText> texts = {recognizedLine(QStringLiteral("a"), QRectF(c.leftA, c.midA - 0.01, 0.1, 0.02)),
                                             recognizedLine(QStringLiteral("b"), QRectF(c.leftB, c.midB - 0.01, 0.1, 0.02))};
        sortInReadingOrder(texts);
        EXPECT_EQ(texts[0].string, c.aFirst ? QStringLiteral("a") : QStringLiteral("b")) << c.midA << " " << c.midB;
    }
}

TEST(SplitPageText, PageImagesHaveTheLongerSideAt2000PixelsAndShowVisibleAnnotationsOnly)
{
    TextPdfFixtures::Page page;
    page.mediaBox = QRectF(0, 0, 595, 842);
    page.annotations = {{QRectF(100, 700, 50, 50), false}, {QRectF(300, 700, 50, 50), true}};
    auto document = PdfDocument::openBytes(TextPdfFixtures::textPdf({page}));
    const QImage whole = pageImage(*document, 0, std::nullopt, QStringLiteral("a.pdf"), 2000);
    EXPECT_EQ(whole.size(), QSize(1414, 2000));
    const double s = 2000 / 842.0;
    EXPECT_EQ(qGray(whole.pixel(int(125 * s), int((842 - 725) * s))), 0);   // the visible square
    EXPECT_EQ(qGray(whole.pixel(int(325 * s), int((842 - 725) * s))), 255); // the hidden one is not drawn

    // A 100 × 30 pt region is magnified to 2000 × 600 pixels.
    const Region region{100 / 595.0, (842 - 750) / 842.0, 100 / 595.0, 30 / 842.0};
    const QImage part = pageImage(*document, 0, region, QStringLiteral("a.pdf"), 2000);
    EXPECT_EQ(part.size(), QSize(2000, 600));
    EXPECT_EQ(qGray(part.pixel(500, 300)), 0);
    EXPECT_EQ(qGray(part.pixel(1500, 300)), 255);

    EXPECT_EQ(outcome([&] { pageImage(*document, 0, Region{1.2, 0, 0.2, 0.2}, QStringLiteral("a.pdf"), 2000); }),
              QStringLiteral("请先在原文中框选字段区域。"));
    EXPECT_EQ(outcome([&] { pageImage(*document, 3, std::nullopt, QStringLiteral("a.pdf"), 2000); }),
              QStringLiteral("无法读取“a.pdf”中的 PDF。"));
}

TEST(SplitRecognition, CacheServesRepeatsWithoutRenderingOrCheckingTheFile)
{
    RecognizerScope scope([](int call, QSize) {
        if (call == 1)
            return std::vector<RecognizedText>{}; // the region finds nothing
        return std::vector<RecognizedText>{recognizedLine(QStringLiteral("A1"), QRectF(0.1, 0.8, 0.2, 0.05))};
    });
    auto prepared = prepare(SplitTest::pdfOf(SplitTest::a4Pages(2)));
    const Input& input = *prepared->input;
    auto document = PdfDocument::openFile(input.source.path());
    const Region region{0.1, 0.1, 0.3, 0.1};

    EXPECT_EQ(recognizeText(*document, 0, std::nullopt, input).size(), 1u);
    EXPECT_TRUE(recognizeText(*document, 0, region, input).empty());
    EXPECT_EQ(scope.fake->calls(), 2);
    EXPECT_EQ(scope.fake->sizes()[0], QSize(1415, 2000)); // 595.276 × 841.89 pt
    // Hits, also for the empty result, while the working copy is gone: nothing is rendered or checked.
    ASSERT_TRUE(QFile::remove(input.source.path()));
    EXPECT_EQ(recognizeText(*document, 0, std::nullopt, input).front().string, QStringLiteral("A1"));
    EXPECT_TRUE(recognizeText(*document, 0, region, input).empty());
    EXPECT_EQ(scope.fake->calls(), 2);
    // Another region or page recognises again, and the missing file then fails its check.
    EXPECT_NE(outcome([&] { recognizeText(*document, 1, std::nullopt, input); }), QString());
    EXPECT_EQ(scope.fake->calls(), 3);
    // −0.0 and 0.0 name the same region.
    const Region zero{0, 0, 0.5, 0.5};
    const Region negativeZero{-0.0, -0.0, 0.5, 0.5};
    PdfFixtures::writeFile(input.source.path(), document->bytes());
    Input again = input;
    again.revision = PDFFileRevision(input.source.path());
    recognizeText(*document, 0, zero, again);
    recognizeText(*document, 0, negativeZero, again);
    EXPECT_EQ(scope.fake->calls(), 4);
}

TEST(SplitRecognition, ARegionPastThePageEdgeGivesTheBoxesOfItsPartOnThePage)
{
    // The recogniser finds "Order KX-2041" across the left half of whatever image it is given.
    RecognizerScope scope([](int, QSize) {
        return std::vector<RecognizedText>{recognizedLine(QStringLiteral("Order KX-2041"), QRectF(0.05, 0.2, 0.5, 0.6))};
    });
    auto prepared = prepare(TextPdfFixtures::imageOnlyPdf(QSizeF(595, 842), {{QPointF(40, 90), QStringLiteral("Order KX-2041")}}));
    Rule rule;
    rule.keywords = QStringLiteral("KX-2041");
    QList<QRectF> boxes;
    for (const Region& region : {Region{0.05, 0.1, 0.95, 0.08}, Region{0.05, 0.1, 1.5, 0.08}}) {
        rule.contentRegion = region;
        const Plan plan = analyze(*prepared->input, rule);
        const auto evidence = plan.keywordEvidence.value(0).locations;
        ASSERT_EQ(evidence.size(), 1);
        ASSERT_EQ(evidence[0].rectangles.size(), 1);
        boxes << evidence[0].rectangles[0];
    }
    EXPECT_EQ(boxes[0], boxes[1]);
    // "KX-2041" is units 6…12 of 13 over [0.05, 0.55] of the image, which spans x 0.05…1.0 of the page.
    EXPECT_NEAR(boxes[1].x(), 0.05 + 0.95 * (0.05 + 0.5 * 6 / 13), 1e-6);
    EXPECT_NEAR(boxes[1].width(), 0.95 * 0.5 * 7 / 13, 1e-6);
    EXPECT_EQ(scope.fake->calls(), 1) << "both name the same part of the page: one recognition";
}

TEST(SplitRecognition, TheCacheCountsTheBoxesItHoldsAndKeepsToBothLimits)
{
    const auto lines = [](int units) {
        return std::vector<RecognizedText>{recognizedLine(QString(units, QLatin1Char('x')), QRectF(0, 0, 1, 1))};
    };
    // Every unit carries a 32-byte box besides its two bytes of text.
    EXPECT_GE(ocrCost(lines(1000)), 1000 * (2 + 32));
    EXPECT_LT(ocrCost(lines(1000)), 1000 * (2 + 32) + 1024);

    OCRCache<int, std::hash<int>> counted(3, std::numeric_limits<qint64>::max());
    for (int key = 0; key < 4; ++key)
        counted.store(key, lines(10));
    EXPECT_EQ(counted.count(), 3u);
    EXPECT_FALSE(counted.find(0)) << "the least recently used went";

    const qint64 entry = ocrCost(lines(1000));
    OCRCache<int, std::hash<int>> costed(100, entry * 5 / 2);
    costed.store(1, lines(1000));
    costed.store(2, lines(1000));
    ASSERT_TRUE(costed.find(1)); // 1 is now the most recent
    costed.store(3, lines(1000));
    EXPECT_EQ(costed.count(), 2u);
    EXPECT_LE(costed.totalCost(), entry * 5 / 2);
    EXPECT_TRUE(costed.find(1));
    EXPECT_FALSE(costed.find(2));
    EXPECT_TRUE(costed.find(3));
}

TEST(SplitRecognition, AFailedRevisionCheckStoresNothing)
{
    RecognizerScope scope([](int, QSize) { return std::vector<RecognizedText>{recognizedLine(QStringLiteral("x"), QRectF(0, 0, 1, 1))}; });
    auto prepared = prepare(SplitTest::pdfOf(SplitTest::a4Pages(1)), QStringLiteral("扫描件.pdf"));
    const Input& input = *prepared->input;
    auto document = PdfDocument::openFile(input.source.path());
    SplitTest::setModificationTime(input.source.path(), 1'000'000);
    const QString changed = QStringLiteral("“扫描件.pdf”已更改，请移除并重新添加。");
    EXPECT_EQ(outcome([&] { recognizeText(*document, 0, std::nullopt, input); }), changed);
    EXPECT_EQ(outcome([&] { recognizeText(*document, 0, std::nullopt, input); }), changed);
    EXPECT_EQ(scope.fake->calls(), 2);
    // A region off the page is refused before anything is rendered.
    EXPECT_EQ(outcome([&] { recognizeText(*document, 0, Region{0, 1.5, 0.5, 0.2}, input); }),
              QStringLiteral("请先在原文中框选字段区域。"));
    EXPECT_EQ(scope.fake->calls(), 2);
}

TEST(SplitRecognition, CancellationEndsBeforeTheLookup)
{
    RecognizerScope scope([](int, QSize) { return std::vector<RecognizedText>{}; });
    auto prepared = prepare(SplitTest::pdfOf(SplitTest::a4Pages(1)));
    auto document = PdfDocument::openFile(prepared->input->source.path());
    std::stop_source stop;
    stop.request_stop();
    Cancellation::Scope cancelled(stop.get_token());
    EXPECT_EQ(outcome([&] { recognizeText(*document, 0, std::nullopt, *prepared->input); }), QStringLiteral("<cancelled>"));
    EXPECT_EQ(scope.fake->calls(), 0);
}

TEST(SplitPageText, KeywordLocationsOnTheTextLayerAndOnRecognisedLines)
{
    TextPdfFixtures::Page page;
    page.runs = {{QPointF(100, 700), QStringLiteral("first line"), 12}, {QPointF(100, 680), QStringLiteral("second A1"), 12}};
    TextPdfFixtures::Page unmeasurable;
    unmeasurable.mediaBox = QRectF(0, 0, 0, 0);
    auto document = PdfDocument::openBytes(TextPdfFixtures::textPdf({page, unmeasurable}));
    const auto layer = PageText::textLayer(readPageText(*document, 0, QStringLiteral("a.pdf")));
    const QString name = QStringLiteral("a.pdf");

    const QList<KeywordLocation> found = keywordLocations(
        *document, 0, layer, {QStringLiteral("LINE"), QStringLiteral("line second"), QStringLiteral("A1")}, std::nullopt, name, false);
    ASSERT_EQ(found.size(), 3);
    // One rectangle per line part, in fractions of the page (origin bottom-left).
    ASSERT_EQ(found[0].rectangles.size(), 1);
    EXPECT_GT(found[0].rectangles[0].x(), 100 / 595.0);
    EXPECT_NEAR(found[0].rectangles[0].center().y(), 704 / 842.0, 0.01);
    // Matched only across the joined lines: the page text has a line break there, so no place.
    EXPECT_EQ(found[1], (KeywordLocation{QStringLiteral("line second"), {}}));
    // With a region over the first line, the hit on the second line has no rectangle.
    const Region firstLine{0, 1 - 712 / 842.0, 1, 14 / 842.0};
    const QList<KeywordLocation> inRegion =
        keywordLocations(*document, 0, layer, {QStringLiteral("A1"), QStringLiteral("first")}, firstLine, name, true);
    EXPECT_TRUE(inRegion[0].rectangles.isEmpty());
    EXPECT_EQ(inRegion[1].rectangles.size(), 1);
    // An unmeasurable page keeps the values without rectangles.
    EXPECT_EQ(keywordLocations(*document, 1, layer, {QStringLiteral("A1")}, std::nullopt, name, false),
              (QList<KeywordLocation>{{QStringLiteral("A1"), {}}}));

    // Recognised lines: the sub-range's box, in fractions of the region image, placed into the region.
    const PageText recognised = PageText::recognition({recognizedLine(QStringLiteral("No. KX-1"), QRectF(0, 0, 0.8, 0.5))});
    const Region region{0.5, 0.5, 0.25, 0.25}; // visible (297.5, 210.5)–(446.25, 421)
    const QList<KeywordLocation> placed = keywordLocations(*document, 0, recognised, {QStringLiteral("KX-1")}, region, name, true);
    ASSERT_EQ(placed[0].rectangles.size(), 1);
    const QRectF r = placed[0].rectangles[0];
    EXPECT_NEAR(r.x(), 0.5 + 0.25 * 0.4, 1e-9);
    EXPECT_NEAR(r.y(), 0.25, 1e-9);
    EXPECT_NEAR(r.width(), 0.25 * 0.4, 1e-9);
    EXPECT_NEAR(r.height(), 0.25 * 0.5, 1e-9);
}
