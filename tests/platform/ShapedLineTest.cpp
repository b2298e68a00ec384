#include "platform/text/FontData.h"
#include "platform/text/ShapedLine.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The fonts the application embeds; read from the system's files so this suite needs no resources.
const char* const kFontFiles[] = {
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
};

QByteArray fileBytes(const char* path)
{
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Qt's own font engine over the same bytes, unhinted: an independent source of the expected
// metrics and outlines (y-down, baseline at 0). Qt rounds to 1/64 pixel, so it works at 100 times
// the size and scales back.
struct Reference {
    static constexpr double oversize = 100;
    QRawFont raw;

    Reference() = default;
    Reference(const QByteArray& bytes, double points) : raw(bytes, points * oversize, QFont::PreferNoHinting) {}

    double ascent() const { return raw.ascent() / oversize; }
    double descent() const { return raw.descent() / oversize; }
    double leading() const { return raw.leading() / oversize; }
    double advance(const QString& text) const
    {
        double width = 0;
        for (QPointF a : raw.advancesForGlyphIndexes(raw.glyphIndexesForString(text), QRawFont::UseDesignMetrics))
            width += a.x();
        return width / oversize;
    }
    QPainterPath path(const QString& text) const
    {
        QPainterPath path;
        path.setFillRule(Qt::WindingFill);
        const auto glyphs = raw.glyphIndexesForString(text);
        const auto advances = raw.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics);
        double x = 0;
        for (int i = 0; i < glyphs.size(); ++i) {
            path.addPath(raw.pathForGlyph(glyphs[i]).translated(x, 0));
            x += advances[i].x();
        }
        return QTransform::fromScale(1 / oversize, 1 / oversize).map(path);
    }
};

class ShapedLineTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const QByteArray bytes = fileBytes(GetParam());
        ASSERT_FALSE(bytes.isEmpty()) << GetParam();
        auto loaded = FontData::fromBytes(bytes);
        ASSERT_TRUE(loaded.has_value());
        font = *loaded;
        reference = Reference(bytes, 12);
        ASSERT_TRUE(reference.raw.isValid());
    }
    std::optional<FontData> font;
    Reference reference;
};

TEST_P(ShapedLineTest, MetricsAgreeWithQtsFontEngine)
{
    const ShapedLine line(*font, "1234567890", 12);
    EXPECT_NEAR(line.width(), reference.advance("1234567890"), 0.01);
    EXPECT_NEAR(line.ascent(), reference.ascent(), 0.01);
    EXPECT_NEAR(line.descent(), reference.descent(), 0.01);
    EXPECT_NEAR(line.lineGap(), reference.leading(), 0.01);
    EXPECT_GT(line.ascent(), 0);
    EXPECT_GT(line.descent(), 0);
}

TEST_P(ShapedLineTest, WidthCountsTrailingBlanks)
{
    const ShapedLine bare(*font, "12", 12);
    const ShapedLine padded(*font, "12  ", 12);
    EXPECT_NEAR(padded.width() - bare.width(), 2 * reference.advance(" "), 0.01);
    EXPECT_GT(reference.advance(" "), 1);
    // Blanks have no outline: the ink does not move.
    EXPECT_EQ(padded.glyphPathBounds(), bare.glyphPathBounds());
}

TEST_P(ShapedLineTest, GlyphBoundsAreTheTightBoundsOfTheOutlines)
{
    const ShapedLine line(*font, "1903", 12);
    const QRectF bounds = line.glyphPathBounds();
    const QRectF ours = line.path().boundingRect();
    EXPECT_NEAR(bounds.left(), ours.left(), 1e-9);
    EXPECT_NEAR(bounds.right(), ours.right(), 1e-9);
    EXPECT_NEAR(bounds.top(), ours.top(), 1e-9);
    EXPECT_NEAR(bounds.bottom(), ours.bottom(), 1e-9);

    // Qt's outline is y-down: its top is our highest point, negated.
    const QRectF qt = reference.path("1903").boundingRect();
    EXPECT_NEAR(bounds.left(), qt.left(), 0.02);
    EXPECT_NEAR(bounds.right(), qt.right(), 0.02);
    EXPECT_NEAR(bounds.y() + bounds.height(), -qt.top(), 0.02);
    EXPECT_NEAR(bounds.y(), -qt.bottom(), 0.02);
    // Digits stand on the baseline and reach about cap height.
    EXPECT_NEAR(bounds.y(), 0, 0.3);
    EXPECT_GT(bounds.y() + bounds.height(), 0.6 * 12);
    EXPECT_LT(bounds.y() + bounds.height(), line.ascent());
}

// Filled at a large size, our outline covers the same pixels as Qt's: catches a wrong curve
// conversion, a wrong fill rule (the counters of 0, 8 and 9 stay open) or a flipped axis.
TEST_P(ShapedLineTest, OutlinesFillLikeQtsOutlines)
{
    const double size = 200;
    const QString text = "8096";
    const ShapedLine line(*font, text, size);
    const Reference big(fileBytes(GetParam()), size);

    const auto render = [](const QPainterPath& path, const QTransform& transform) {
        QImage image(1000, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setTransform(transform);
        painter.fillPath(path, Qt::black);
        return image;
    };
    const QImage ours = render(line.path(), QTransform(1, 0, 0, -1, 20, 250));
    const QImage theirs = render(big.path(text), QTransform::fromTranslate(20, 250));

    int inked = 0;
    int differing = 0;
    for (int y = 0; y < ours.height(); ++y)
        for (int x = 0; x < ours.width(); ++x) {
            const bool a = qGray(ours.pixel(x, y)) < 128;
            inked += a;
            differing += a != (qGray(theirs.pixel(x, y)) < 128);
        }
    EXPECT_GT(inked, 20000);
    EXPECT_LT(differing, inked / 100) << "inked " << inked;
    // The counter of the "0" (second glyph, at its centre) is open.
    const double zeroCentre = 20 + ShapedLine(*font, "8", size).width() + ShapedLine(*font, "0", size).width() / 2;
    EXPECT_EQ(qGray(ours.pixel(int(zeroCentre), 250 - int(0.35 * size))), 255);
}

TEST_P(ShapedLineTest, EverythingScalesExactlyWithTheSize)
{
    const ShapedLine small(*font, "42", 12);
    const ShapedLine large(*font, "42", 30);
    const double f = 30.0 / 12.0;
    EXPECT_NEAR(large.width(), f * small.width(), 1e-9);
    EXPECT_NEAR(large.ascent(), f * small.ascent(), 1e-9);
    EXPECT_NEAR(large.glyphPathBounds().height(), f * small.glyphPathBounds().height(), 1e-9);
    EXPECT_NEAR(large.glyphPathBounds().y(), f * small.glyphPathBounds().y(), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(BundledFonts, ShapedLineTest, ::testing::ValuesIn(kFontFiles));

TEST(ShapedLine, EmptyTextHasNoInk)
{
    auto font = FontData::fromBytes(fileBytes(kFontFiles[0]));
    ASSERT_TRUE(font);
    const ShapedLine line(*font, "", 12);
    EXPECT_EQ(line.width(), 0);
    EXPECT_TRUE(line.glyphPathBounds().isNull());
    EXPECT_TRUE(line.path().isEmpty());
    EXPECT_GT(line.ascent(), 0);
}

TEST(FontData, RejectsBytesThatAreNoFont)
{
    EXPECT_FALSE(FontData::fromBytes({}));
    EXPECT_FALSE(FontData::fromBytes("not a font at all"));
    QByteArray truncated = fileBytes(kFontFiles[0]).left(200);
    EXPECT_FALSE(FontData::fromBytes(truncated));

    auto font = FontData::fromBytes(fileBytes(kFontFiles[0]));
    ASSERT_TRUE(font);
    EXPECT_EQ(font->unitsPerEm(), 2048);
    EXPECT_EQ(font->familyName(), "Liberation Sans");
    auto again = FontData::fromBytes(fileBytes(kFontFiles[0]));
    EXPECT_FALSE(*font == *again); // one handle per loaded font
    EXPECT_TRUE(*font == FontData(*font));
}

// Lines are shaped on workers and the main thread at once: every thread gets its own FreeType
// face and the same results.
TEST(ShapedLine, ShapesConcurrentlyOnManyThreadsWithEqualResults)
{
    auto font = FontData::fromBytes(fileBytes(kFontFiles[1]));
    ASSERT_TRUE(font);
    const ShapedLine expected(*font, "2468", 11);
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const ShapedLine line(*font, "2468", 11);
                if (line.width() != expected.width() || line.glyphPathBounds() != expected.glyphPathBounds()
                    || line.path() != expected.path())
                    ++mismatches[t];
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
