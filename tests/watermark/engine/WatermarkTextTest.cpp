/*
 * Checks how watermark text becomes filled outlines on a page: line layout, placement and scaling
 * within the margins, opacity, the cache that shares outlines, and the fallback for characters a
 * font lacks. Most tests build settings with a small helper, turn them into marks with
 * PDFWatermark::marks, and then read the geometry and placement or draw onto a canvas that records
 * each fill. Marks made this way share one cache across the whole run, so a test that needs a
 * known cache state empties it first or uses a cache of its own.
 */
#include "watermark/engine/WatermarkText.h"

#include "pdfservices/PDFDocumentFailure.h"
#include "platform/pdf/Canvas.h"
#include "platform/text/ShapedLine.h"

#include <QFile>
#include <QRawFont>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using PDFPageNumbering::Font;
using PDFPageNumbering::Position;
using PDFWatermark::Alignment;
using PDFWatermark::Settings;

// PDF space has 72 points to an inch of 25.4 mm, so a 5 mm margin is about 14.17 pt.
constexpr double kMillimeter = 72.0 / 25.4;

// Records what a mark fills: each path's page-space bounds and its colour.
class RecordingCanvas final : public Canvas {
public:
    // Bounds are taken after the current transform, so they can be compared directly with page
    // margins. The shared flag is set only for fills that came with a cache identity.
    struct Fill {
        QRectF bounds;
        RGBColor color;
        bool shared = false;
    };
    std::vector<Fill> fills;

    void save() override { stack_.push_back(transform_); }
    void restore() override
    {
        // An unmatched restore is reported as a failure here instead of reading the back of an
        // empty vector.
        ASSERT_FALSE(stack_.empty());
        transform_ = stack_.back();
        stack_.pop_back();
    }
    // QTransform applies the left factor first, so the newest transform acts on the content before
    // the older ones, as in PDF. After a move by 10 and a scaling by 2, x = 3 lands at 3 · 2 + 10
    // = 16; with the factors swapped it would be (3 + 10) · 2 = 26.
    void concat(const QTransform& t) override { transform_ = t * transform_; }
    // Clips are ignored, so recorded bounds are those of the whole shape, even where a real canvas
    // would cut it.
    void clip(const QRectF&) override {}
    void clip(const QPainterPath&) override {}
    void fillRect(const QRectF& rect, const RGBColor& color) override { fills.push_back({transform_.mapRect(rect), color}); }
    void fillPath(const QPainterPath& path, const RGBColor& color) override
    {
        fills.push_back({transform_.map(path).boundingRect(), color});
    }
    void fillSharedPath(const QPainterPath& path, const RGBColor& color, const std::shared_ptr<const void>& id) override
    {
        // The identity is what lets a canvas recognise a path it has already stored, so a shared
        // fill without one is an error.
        ASSERT_TRUE(id);
        fills.push_back({transform_.map(path).boundingRect(), color, true});
    }
    void drawPage(PdfDocument&, int, const QRectF&) override {}

    // True when each save() has had its restore(), so a mark leaves the canvas in the state it
    // found.
    bool balanced() const { return stack_.empty(); }

private:
    QTransform transform_;
    std::vector<QTransform> stack_;
};

// Returns the raw font bytes so that a test can measure the font without the code under test. A
// resource that cannot be opened gives an empty array, which QRawFont reports as invalid.
QByteArray bundledFont(Font font)
{
    QFile file(QStringLiteral(":/PageNumberFonts/%1.ttf").arg(PDFPageNumbering::rawValue(font)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets opacity 1 and leaves font, alignment and margins at their defaults; a test below relies on
// the default side margin of 5 mm.
Settings settingsFor(const QString& text, Position position = Position::bottomLeft, double points = 20)
{
    Settings settings;
    settings.text = text;
    settings.placement.position = position;
    settings.placement.fontPoints = points;
    settings.opacity = 1;
    return settings;
}

// marks() leaves out blank texts, so the count is checked first, and front() is never called on an
// empty vector.
WatermarkText markFor(const Settings& settings)
{
    const std::vector<WatermarkText> marks = PDFWatermark::marks({settings});
    EXPECT_EQ(marks.size(), 1u);
    return marks.empty() ? WatermarkText{} : marks.front();
}

TEST(WatermarkTextLayout, BlockHeightCountsEveryLineAndEmptyLinesDrawNothing)
{
    // Expected values come from Qt's own reading of the bundled font (unhinted, oversized).
    const QRawFont raw(bundledFont(Font::liberationSans), 2000, QFont::PreferNoHinting);
    ASSERT_TRUE(raw.isValid());
    // The font is measured at 2000 pixels, where rounding hardly counts, and scaled down to 20 pt
    // by a factor of 0.01.
    const double scale = 20.0 / 2000;
    const double lineHeight = (raw.ascent() + raw.descent() + raw.leading()) * scale;

    const WatermarkText mark = markFor(settingsFor("AB\n\nCD"));
    ASSERT_TRUE(mark.geometry);
    const WatermarkText::Geometry& g = *mark.geometry;
    ASSERT_EQ(g.lines.size(), 3u);
    EXPECT_NEAR(g.lineHeight, lineHeight, 0.05);
    // Three line heights less one leading: the gap belongs between lines, so the last line has
    // none below it.
    EXPECT_NEAR(g.size.height(), 3 * lineHeight - raw.leading() * scale, 0.05);
    // The empty middle line takes its full height but has no outline, which is why only two fills
    // are recorded below.
    EXPECT_TRUE(g.lines[1].outline.isEmpty());

    RecordingCanvas canvas;
    mark.draw(QSizeF(595, 842), canvas);
    EXPECT_EQ(canvas.fills.size(), 2u); // two inked lines
    EXPECT_TRUE(canvas.balanced());
}

TEST(WatermarkTextLayout, TrailingBlanksCountInTheWidth)
{
    const QRawFont raw(bundledFont(Font::liberationSans), 2000, QFont::PreferNoHinting);
    const auto glyphs = raw.glyphIndexesForString(QStringLiteral(" "));
    const double space = raw.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics).at(0).x() * 20.0 / 2000;
    const WatermarkText plain = markFor(settingsFor("AB"));
    const WatermarkText padded = markFor(settingsFor("AB  "));
    // Width is measured by advances, not by ink: two trailing spaces leave the outline as it was
    // yet add two space advances.
    EXPECT_NEAR(padded.geometry->lines[0].width - plain.geometry->lines[0].width, 2 * space, 0.01);
}

TEST(WatermarkTextLayout, RightAlignedLinesEndTogether)
{
    Settings settings = settingsFor("CONFIDENTIAL DOCUMENT\nab\n机密");
    settings.alignment = Alignment::right;
    RecordingCanvas canvas;
    markFor(settings).draw(QSizeF(595, 842), canvas);
    ASSERT_EQ(canvas.fills.size(), 3u);
    // The lines end together by advance, while the recorded bounds show ink. Each last glyph has
    // its own small gap at the right, hence the tolerance of a whole point.
    for (const auto& fill : canvas.fills)
        EXPECT_NEAR(fill.bounds.right(), canvas.fills.front().bounds.right(), 1.0);
}

TEST(WatermarkTextLayout, InkReachingLeftOfTheOriginIsShiftedBack)
{
    const FontData font = PDFPageNumbering::graphicsFont(Font::liberationSans);
    QString text;
    // Which letters reach left of their origin depends on the font, so the test looks for one
    // instead of assuming it.
    for (QChar c : QStringLiteral("jJfy/_")) {
        if (ShapedLine(font, c, 40).glyphPathBounds().left() < -0.1) {
            text = c;
            break;
        }
    }
    ASSERT_FALSE(text.isEmpty()) << "no glyph with a negative left edge";
    Settings settings = settingsFor(text + "ab", Position::bottomLeft, 40);
    settings.alignment = Alignment::left;
    const WatermarkText mark = markFor(settings);
    EXPECT_LT(mark.geometry->lines[0].minimumX, 0);
    RecordingCanvas canvas;
    mark.draw(QSizeF(595, 842), canvas);
    ASSERT_EQ(canvas.fills.size(), 1u);
    // The ink itself, not the glyph origin, has to start at the 5 mm margin. Without the shift it
    // would stick out to the left by the amount of minimumX.
    EXPECT_NEAR(canvas.fills[0].bounds.left(), 5 * kMillimeter, 0.01);
}

struct PlacementCase {
    const char* name;
    QSizeF page;
    Position position;
    double bottomMillimeters;
    double sideMillimeters;
    int repeat; // how many "M" the text holds
    // Expected: left and right ink-block edges, bottom edge, scale (NaN: not checked).
    double left, right, bottom, scale;
};

class WatermarkPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(WatermarkPlacement, InsetsAndScale)
{
    const PlacementCase& c = GetParam();
    Settings settings = settingsFor(QString(c.repeat, QLatin1Char('M')), c.position, 15);
    settings.placement.bottomMillimeters = c.bottomMillimeters;
    settings.placement.sideMillimeters = c.sideMillimeters;
    const WatermarkText mark = markFor(settings);
    const WatermarkText::Placement placed = mark.placement(c.page);
    const double width = mark.geometry->size.width() * placed.scale;
    const auto check = [](double expected, double actual, const char* what) {
        // A comparison with NaN fails whatever the actual value is, so edges marked as unchecked
        // have to be skipped.
        if (!std::isnan(expected))
            EXPECT_NEAR(actual, expected, 0.05) << what;
    };
    check(c.left, placed.x, "left");
    check(c.right, placed.x + width, "right");
    check(c.bottom, placed.bottom, "bottom");
    check(c.scale, placed.scale, "scale");
    // Holds for each case, including those with unchecked edges: the scaled block stays within the
    // page's width.
    EXPECT_GE(placed.x, -1e-9);
    EXPECT_LE(placed.x + width, c.page.width() + 1e-9);
}

constexpr double kAny = NAN;

// For hugeMargins, 500 mm is about 1417 pt and is cut to 40 % of 595 = 238, so the right edge is
// 595 - 238 = 357; 1000 mm is cut to 65 % of 842 = 547.3. For longLine, two insets of 14.17 pt
// leave 200 - 28.35 = 171.65 pt, which the shrunk line fills. The lambda uses each case's name in
// the test name, so names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatermarkPlacement,
    ::testing::Values(
        // Margins beyond 40 % of the width and 65 % of the height are cut there.
        PlacementCase{"hugeMargins", {595, 842}, Position::bottomRight, 1000, 500, 3, kAny, 357.0, 547.3, 1},
        // A long line shrinks to the room between the side insets.
        PlacementCase{"longLine", {200, 842}, Position::bottomLeft, 3, 5, 300, 5 * kMillimeter, 5 * kMillimeter + 171.65, kAny, kAny},
        PlacementCase{"shortOnA3", {842, 1191}, Position::bottomLeft, 8, 5, 4, 5 * kMillimeter, kAny, 8 * kMillimeter, 1},
        // Negative and non-finite margins count as 0.
        PlacementCase{"negative", {595, 842}, Position::bottomLeft, -4, -9, 3, 0, kAny, 0, 1},
        PlacementCase{"notFinite", {595, 842}, Position::bottomRight, NAN, INFINITY, 3, kAny, 595, 0, 1}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(WatermarkPlacementCentre, IgnoresTheSideMargin)
{
    Settings settings = settingsFor("MMM", Position::bottomCenter);
    // 150 mm is about 425 of the page's 595 pt, yet the centred block keeps scale 1 and equal room
    // on both sides.
    settings.placement.sideMillimeters = 150;
    const WatermarkText mark = markFor(settings);
    const WatermarkText::Placement placed = mark.placement(QSizeF(595, 842));
    EXPECT_DOUBLE_EQ(placed.scale, 1);
    EXPECT_NEAR(placed.x, (595 - mark.geometry->size.width()) / 2, 1e-9);
}

TEST(WatermarkDrawing, ClampsOpacityAndKeepsTheStoredValue)
{
    struct Case {
        double stored;
        double drawn;
    };
    // 1.5 is drawn as 1 and -0.5 as 0. NaN needs care of its own, since it fails every ordered
    // comparison and would pass through a plain std::clamp unchanged. At opacity 0 the fill is
    // still issued.
    for (const Case& c : {Case{0.25, 0.25}, Case{1.5, 1}, Case{-0.5, 0}, Case{std::nan(""), 0}}) {
        Settings settings = settingsFor("AB");
        settings.opacity = c.stored;
        const WatermarkText mark = markFor(settings);
        RecordingCanvas canvas;
        mark.draw(QSizeF(595, 842), canvas);
        ASSERT_EQ(canvas.fills.size(), 1u);
        EXPECT_EQ(canvas.fills[0].color.alpha, c.drawn) << c.stored;
        EXPECT_NEAR(canvas.fills[0].color.red, 0.12, 1e-12);
        EXPECT_TRUE(canvas.fills[0].shared);
        // NaN never equals itself, so the stored value can be compared only in the other cases.
        if (!std::isnan(c.stored))
            EXPECT_EQ(mark.settings.opacity, c.stored);
    }
}

TEST(WatermarkMarks, BlankTextsGiveNoMarkAndUnusableSizesDrawAt12Points)
{
    EXPECT_TRUE(PDFWatermark::marks({settingsFor(" \r\n\t\u3000"), settingsFor("")}).empty());

    const WatermarkText twelve = markFor(settingsFor("size", Position::bottomLeft, 12));
    for (double bad : {0.0, -3.0, std::nan(""), double(INFINITY)}) {
        const WatermarkText mark = markFor(settingsFor("size", Position::bottomLeft, bad));
        // This compares the shared pointers: an unusable size has to become 12 before the geometry
        // is looked up, so that these marks share the 12 pt outlines rather than hold equal
        // copies.
        EXPECT_EQ(mark.geometry, twelve.geometry) << bad;
    }
}

TEST(WatermarkMarks, AMissingFontFailsWithItsName)
{
    PDFPageNumbering::ScopedFontSource none([](Font) -> std::optional<QByteArray> { return std::nullopt; });
    // Geometry left by an earlier test could serve the text without any font being asked for, and
    // the error would not appear.
    PDFWatermark::glyphCache().removeAll();
    try {
        PDFWatermark::marks({settingsFor("x")});
        FAIL() << "no error";
    } catch (const PDFDocumentFailure& failure) {
        EXPECT_EQ(failure, PDFDocumentFailure::numberFontUnavailable(QStringLiteral("Liberation Sans 粗体")));
    }
    // A failed build must leave no entry behind, or the same text would still be broken once the
    // font can be found.
    EXPECT_EQ(PDFWatermark::glyphCache().count(), 0u);
}

TEST(GlyphCacheTest, SharesOneGeometryPerTextFontAndSize)
{
    EXPECT_EQ(PDFWatermark::glyphCache().countLimit(), 2048u);
    EXPECT_EQ(PDFWatermark::glyphCache().costLimit(), 2'097'152u);
    // The cost is the text's length in UTF-16 units, but at least 1, so that even an entry for an
    // empty text counts towards the limit.
    EXPECT_EQ(GlyphCache::cost({QString(), Font::liberationSans, 12}), 1u);
    EXPECT_EQ(GlyphCache::cost({QStringLiteral("机密"), Font::liberationSans, 12}), 2u);

    Settings a = settingsFor("shared text", Position::bottomLeft, 17);
    Settings b = a;
    // Position, alignment and opacity matter only when drawing, so changing them keeps the same
    // geometry. The font size changes the outlines and therefore needs an entry of its own.
    b.placement.position = Position::bottomRight;
    b.alignment = Alignment::right;
    b.opacity = 0.3;
    Settings c = a;
    c.placement.fontPoints = 18;
    Settings crlf = settingsFor("two\r\nlines", Position::bottomLeft, 17);
    Settings lf = settingsFor("two\nlines", Position::bottomLeft, 17);
    const std::vector<WatermarkText> marks = PDFWatermark::marks({a, b, c, crlf, lf});
    ASSERT_EQ(marks.size(), 5u);
    EXPECT_EQ(marks[0].geometry, marks[1].geometry);
    EXPECT_NE(marks[0].geometry, marks[2].geometry);
    // "\r\n" and "\n" split into the same lines, but the key holds the unsplit text, so the two
    // are built separately.
    EXPECT_NE(marks[3].geometry, marks[4].geometry); // keyed by the text as stored
}

TEST(GlyphCacheTest, EightThreadsBuildOneKeyOnce)
{
    GlyphCache cache;
    const GlyphKey key{QStringLiteral("机密 concurrent"), Font::notoSans, 21};
    std::atomic<int> ready{0};
    std::vector<std::shared_ptr<const WatermarkText::Geometry>> results(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            // Spins until all eight threads are running, so their lookups overlap as far as
            // possible; started one by one, the first could finish before the others ask.
            while (ready.load() < 8) {
            }
            // Each thread writes only its own slot of a vector that is already full size, so the
            // results need no lock. They are read only after the joins below.
            results[size_t(i)] = cache.geometry(key, PDFWatermark::lines(key.text));
        });
    }
    for (std::thread& t : threads)
        t.join();
    // One build and one pointer for all: threads that ask while the geometry is being made have to
    // wait for it instead of making their own.
    EXPECT_EQ(cache.builds(), 1u);
    for (const auto& r : results)
        EXPECT_EQ(r, results.front());
}

TEST(GlyphCacheTest, EvictsTheLeastRecentlyUsedPastEitherLimit)
{
    GlyphCache byCount(2, 100);
    const auto key = [](const char* text) { return GlyphKey{QString::fromUtf8(text), Font::liberationSans, 12}; };
    // The second "a" is a hit and makes "b" the least recently used, so "c" pushes out "b" and
    // leaves "a" and "c".
    for (const char* text : {"a", "b", "a", "c"})
        byCount.geometry(key(text), {QString::fromUtf8(text)});
    EXPECT_EQ(byCount.count(), 2u);
    // Only a miss raises the build count, so an unchanged count proves that a key was still held.
    const size_t builds = byCount.builds();
    byCount.geometry(key("a"), {"a"}); // kept: used more recently than b
    EXPECT_EQ(byCount.builds(), builds);
    byCount.geometry(key("b"), {"b"});
    EXPECT_EQ(byCount.builds(), builds + 1);

    GlyphCache byCost(100, 5);
    byCost.geometry(key("abc"), {"abc"});
    byCost.geometry(key("de"), {"de"});
    // 3 + 2 units come to exactly 5, and an entry that only reaches the limit is kept.
    EXPECT_EQ(byCost.totalCost(), 5u);
    // One unit more would make 6, so the oldest entry, "abc", goes; "de" and "f" remain with a
    // cost of 3.
    byCost.geometry(key("f"), {"f"});
    EXPECT_EQ(byCost.count(), 2u);
    EXPECT_LE(byCost.totalCost(), 5u);
}

TEST(WatermarkFallback, ChineseInALatinFontTakesACoveringFont)
{
    const FontData latin = PDFPageNumbering::graphicsFont(Font::liberationSans);
    EXPECT_FALSE(latin.covers(U'机'));
    const ShapedLine line(latin, QStringLiteral("机密文件 A"), 30);
    ASSERT_GE(line.runs().size(), 2u);
    const ShapedLine::Run& chinese = line.runs().front();
    // Runs count in UTF-16 units: the four Chinese characters take units 0 to 3 and form the first
    // run, in a font other than the Latin one asked for.
    EXPECT_EQ(chinese.start, 0);
    EXPECT_EQ(chinese.length, 4);
    EXPECT_FALSE(chinese.font == latin);
    for (char32_t c : {U'机', U'密', U'文', U'件'})
        EXPECT_TRUE(chinese.font.covers(c));
    // The fallback font is loaded once: a second line gets the same font.
    EXPECT_TRUE(ShapedLine(latin, QStringLiteral("密"), 12).runs().front().font == chinese.font);

    // Four inked glyphs, each a shape of its own: four copies of one .notdef box (each an outline
    // with a hole) would look alike, whatever "A" adds after them.
    std::set<std::tuple<int, long long, long long>> shapes;
    int inked = 0;
    for (const ShapedLine::Glyph& glyph : line.glyphs()) {
        // Run 0 is the Chinese one; the space and the "A" would blur the counts below.
        if (glyph.run != 0)
            continue;
        EXPECT_NE(glyph.id, 0u) << "glyph 0 is .notdef";
        const QPainterPath outline = line.outline(glyph);
        inked += !outline.isEmpty();
        const QRectF bounds = outline.boundingRect();
        // Describes a shape by its number of path elements and its size in hundredths of a point,
        // so tiny rounding differences do not make two equal shapes look distinct. The set drops
        // repeats, so four entries mean four different glyphs.
        shapes.emplace(outline.elementCount(), std::llround(bounds.width() * 100), std::llround(bounds.height() * 100));
    }
    EXPECT_EQ(inked, 4);
    EXPECT_EQ(shapes.size(), 4u) << "the Chinese glyphs are not all one shape";
    // Mixing in a fallback font may raise the line's ascent but must not push it below that of the
    // Latin font alone; the small allowance covers rounding.
    EXPECT_GT(line.ascent(), ShapedLine(latin, QStringLiteral("A"), 30).ascent() - 1e-9);
    // Grapheme clusters stay whole: "é" as e + combining accent is one run.
    const ShapedLine combined(latin, QStringLiteral("e\u0301机"), 30);
    // The text has three units: "e", the accent and the Chinese character. Choosing a font for
    // each unit alone could part the accent from its letter; here both stay in the first run,
    // whose length is 2.
    ASSERT_EQ(combined.runs().size(), 2u);
    EXPECT_EQ(combined.runs()[0].length, 2);
}

} // namespace
