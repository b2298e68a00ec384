/*
 * Exercises the label artwork code from template to printed page: rendering a template to a
 * bitmap, locating its Data Matrix placeholder there, and drawing real codes over it in PDFs and
 * previews. Template PDFs are built in memory, passed through the code under test, and the results
 * are judged largely by outside tools (pdftoppm, dmtxread, qpdf, pdfinfo), so a mistake shared by
 * the drawing and reading code can still show up. Placeholder positions travel as page fractions
 * with a bottom-left origin, while images count pixels from the top left, so several helpers and
 * tests flip y. Files go into a temporary directory that belongs to one test.
 */
#include "labels/engine/LabelArtwork.h"

#include "platform/barcode/DataMatrixScanner.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"
#include "platform/pdf/RasterCanvas.h"
#include "support/LabelFixtures.h"
#include "support/PdfFixtures.h"
#include "support/TestTools.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Detection = LabelArtwork::Detection;
using Region = LabelArtwork::Region;
using ArtworkError = LabelArtwork::ArtworkError;
using LabelFixtures::Symbol;
using LabelFixtures::Template;
using PDFPageNumbering::Mode;
using PDFPageNumbering::Style;

// Fixture positions are written in millimetres and multiplied by this to get PDF points; 210 mm
// gives the A4 width of about 595.276 points.
constexpr double mm = LabelFixtures::pointsPerMillimetre;

using TestTools::ToolRun;
using TestTools::tool;

// Renders one page with poppler's command-line renderer (independent of our raster canvas).
QImage renderPage(const QString& pdf, int page, int dpi, const QStringList& extra = {})
{
    // With -singlefile pdftoppm appends just ".png" to the stem and no page number, so the number
    // is put in here; otherwise the pages of one PDF would overwrite each other's image.
    const QString stem = pdf + QStringLiteral(".page%1").arg(page);
    QStringList arguments{QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), QStringLiteral("-f"),
                          QString::number(page), QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile")};
    // The extra options must come before the two positional arguments, the input file and the
    // output stem.
    arguments << extra << pdf << stem;
    const ToolRun run = tool(QStringLiteral("pdftoppm"), arguments);
    // A failed run is recorded without stopping, since a function with a return value cannot use
    // ASSERT; the image returned is then null, which callers can check with isNull.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return QImage(stem + QStringLiteral(".png"));
}

// The pixels of `region` placed in `frame` on a displayed page `pageHeight` points high rendered at
// `scale` pixels per point (top-left origin), grown by `margin` points.
QRect pixelsOf(const Region& region, const QRectF& frame, double pageHeight, double scale, double margin)
{
    // The region's fractions become points within the frame first, so the margin is in points as
    // well and grows the area on all four sides.
    const QRectF r = region.in(frame).adjusted(-margin, -margin, margin, margin);
    // The top edge in image terms is the page height minus the region's upper edge: a 16 mm square
    // 25 mm above the bottom of a 297 mm page starts 297 - 25 - 16 = 256 mm from the top.
    // toAlignedRect rounds outwards, so partly covered pixels at the border are kept.
    return QRectF(r.x() * scale, (pageHeight - r.y() - r.height()) * scale, r.width() * scale, r.height() * scale)
        .toAlignedRect();
}

// What dmtxread reads in `area` of `image`.
QString readSymbol(const QImage& image, const QRect& area, const QString& scratch)
{
    // Repeated calls with the same scratch name overwrite one crop file, which is fine because
    // each crop is read before the next is saved.
    const QString path = scratch + QStringLiteral(".crop.png");
    EXPECT_TRUE(image.copy(area).save(path, "PNG"));
    // -N1 stops after the first symbol and -m5000 gives up after five seconds. Without -n dmtxread
    // adds no newline, so the output can be compared directly with the code; when nothing is read
    // the output is empty and the comparison fails.
    const ToolRun run = tool(QStringLiteral("dmtxread"), {QStringLiteral("-N1"), QStringLiteral("-m5000"), path});
    return QString::fromUtf8(run.out);
}

QString pdfinfoField(const QByteArray& info, const QByteArray& field)
{
    // The colon is part of the match so that a field name which is only the start of a longer one
    // is not taken: "Page" would not match the "Pages:" line. The padding after the colon is
    // trimmed away.
    for (const QByteArray& line : info.split('\n'))
        if (line.startsWith(field + ':'))
            return QString::fromUtf8(line.mid(field.size() + 1).trimmed());
    return {};
}

// The uncompressed object text of a PDF, for looking at its structure.
QByteArray qdf(const QString& pdf)
{
    // Disabling object streams keeps dictionaries out of compressed containers, so names such as
    // /Annots can be found by a plain byte search. The final "-" sends the result to standard
    // output.
    const ToolRun run = tool(QStringLiteral("qpdf"),
                         {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), pdf, QStringLiteral("-")});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return run.out;
}

void expectNear(const Region& actual, const Region& expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.width, expected.width, tolerance);
    EXPECT_NEAR(actual.height, expected.height, tolerance);
}

// Takes the same two steps as artworkOf below, bitmap at detectionEdge and then detect, on the
// first page only.
Detection detectTemplate(const QByteArray& bytes)
{
    const auto document = PdfDocument::openBytes(bytes);
    const QImage image = LabelArtwork::bitmap(*document, 0, LabelArtwork::detectionEdge);
    return LabelArtwork::detect(image);
}

const QSizeF a4 = LabelFixtures::a4;

// A 16 mm placeholder near the lower right corner, away from the page centre.
const Region lowerRight = LabelFixtures::square(a4, 150 * mm, 25 * mm, 16 * mm);

// MARK: Detection bitmap

TEST(LabelDrawingBitmap, HasTheExactSizeOfTheDisplayedPage)
{
    struct Case {
        PdfFixtures::Page page;
        QSize pixels;
    };
    auto page = [](QRectF media, std::optional<QRectF> crop = std::nullopt, std::optional<int> rotate = std::nullopt) {
        PdfFixtures::Page p;
        p.mediaBox = media;
        p.cropBox = crop;
        p.rotate = rotate;
        return p;
    };
    // The longer displayed side becomes 2200 pixels and the other follows in proportion, rounded
    // to the nearest pixel. For A4 that is 595.276 * 2200 / 841.89 = 1555.6, so 1556; for 600 by
    // 400 it is 1466.7, so 1467. The last case shows 300 by 600 points turned by 270 degrees,
    // hence 600 by 300 and 2200 by 1100.
    const Case cases[] = {
        {page(QRectF(0, 0, 1, 2000)), QSize(1, 2200)},
        {page(QRectF(0, 0, a4.width(), a4.height())), QSize(1556, 2200)},
        {page(QRectF(0, 0, a4.width(), a4.height()), std::nullopt, 90), QSize(2200, 1556)},
        {page(QRectF(0, 0, 600, 400)), QSize(2200, 1467)},
        // The crop box within the media box decides, not the media box.
        {page(QRectF(0, 0, 800, 800), QRectF(100, 100, 300, 600), 270), QSize(2200, 1100)},
    };
    for (const Case& c : cases) {
        const auto document = PdfDocument::openBytes(PdfFixtures::minimalPdf({c.page}));
        const QImage image = LabelArtwork::bitmap(*document, 0, 2200);
        EXPECT_EQ(image.size(), c.pixels);
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        // The pages have no content, so white at both opposite corners shows that the background
        // was filled right up to the last row and column.
        EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), qRgb(255, 255, 255));
    }
}

TEST(LabelDrawingBitmap, UnusablePageSizeIsInvalidPDF)
{
    // One case has no width and the other no height. Opening stays outside the try block because
    // such a file is expected to open; it is the rendering that has to refuse it.
    for (const QRectF& media : {QRectF(0, 0, 0, 500), QRectF(0, 0, 300, 0)}) {
        PdfFixtures::Page page;
        page.mediaBox = media;
        const auto document = PdfDocument::openBytes(PdfFixtures::minimalPdf({page}));
        try {
            LabelArtwork::bitmap(*document, 0, 2200);
            ADD_FAILURE() << "rendered a page of no size";
        } catch (const ArtworkError& error) {
            EXPECT_EQ(error.kind(), ArtworkError::Kind::invalidPDF);
        }
    }
}

TEST(LabelDrawingBitmap, HidesAnnotations)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Template fixture;
    fixture.annotations = true; // a red square at (40, 40)–(200, 80)
    const QByteArray bytes = LabelFixtures::templatePdf(fixture);
    // The thresholds leave room for slight colour shifts from rendering, yet white paper fails
    // them because its green and blue are high.
    auto red = [](QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80; };

    // A viewer shows the square...
    const QString path = dir.filePath("annotated.pdf");
    PdfFixtures::writeFile(path, bytes);
    const QImage shown = renderPage(path, 1, 72);
    // At 72 dpi a pixel is one point, so this samples the middle of the square, (120, 60), with y
    // flipped. It is the control for the check below: if the fixture had no visible annotation,
    // that check would pass without proving anything.
    ASSERT_TRUE(red(shown.pixel(120, int(a4.height()) - 60)));

    // ...the detection bitmap does not.
    const auto document = PdfDocument::openBytes(bytes);
    const QImage image = LabelArtwork::bitmap(*document, 0, 2200);
    // Pixels per point in the detection bitmap, about 2.613, which puts the same spot of the page
    // near pixel (313, 2043).
    const double s = 2200 / a4.height();
    EXPECT_FALSE(red(image.pixel(int(120 * s), int((a4.height() - 60) * s))));
}

// MARK: Detection

struct DetectionCase {
    // Becomes part of the generated test name, so it must be unique within the suite and use only
    // letters, digits and underscores.
    const char* name;
    Template fixture;
    Detection expected; // found regions compare within a tolerance
};

class LabelDrawingDetect : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(LabelDrawingDetect, ClassifiesTheTemplate)
{
    const DetectionCase& c = GetParam();
    const Detection detection = detectTemplate(LabelFixtures::templatePdf(c.fixture));
    // Has to be an ASSERT: the region is dereferenced below on the strength of the expected kind,
    // and a detection of another kind may have none.
    ASSERT_EQ(detection.kind(), c.expected.kind()) << detection.status().toStdString();
    // The kind alone would not tell two symbols from three.
    EXPECT_EQ(detection.count(), c.expected.count());
    if (c.expected.isFound())
        expectNear(*detection.region(), *c.expected.region(), 0.004);
}

// These squares have equal sides in points but not in fractions, since A4 is taller than wide: 14
// mm is 0.067 of the width and 0.047 of the height.
const Region upperLeft = LabelFixtures::square(a4, 22 * mm, 240 * mm, 14 * mm);
const Region lowerLeft = LabelFixtures::square(a4, 20 * mm, 20 * mm, 20 * mm);
const Region small = LabelFixtures::square(a4, 170 * mm, 265 * mm, 10 * mm); // 10 modules of 1 mm

// For the turned templates the symbols are placed in unrotated page coordinates, but the expected
// region is passed through displayed(), because detection works on the page as it is shown.
INSTANTIATE_TEST_SUITE_P(
    Templates, LabelDrawingDetect,
    ::testing::Values(
        DetectionCase{"NoSymbol", Template{}, Detection::missing()},
        DetectionCase{"OneOffCentre", Template{a4, {{"LOT-0001", lowerRight}}}, Detection::found(lowerRight)},
        DetectionCase{"Two", Template{a4, {{"LOT-0001", lowerRight}, {"LOT-0002", upperLeft}}}, Detection::multiple(2)},
        DetectionCase{"Three",
                      Template{a4, {{"LOT-0001", lowerRight}, {"LOT-0002", upperLeft}, {"LOT-0003", lowerLeft}}},
                      Detection::multiple(3)},
        DetectionCase{"RotatedNinety", Template{a4, {{"LOT-0001", lowerRight}}, 90},
                      Detection::found(LabelFixtures::displayed(lowerRight, 90))},
        DetectionCase{"RotatedNinetyTwo", Template{a4, {{"LOT-0001", lowerRight}, {"LOT-0002", upperLeft}}, 90},
                      Detection::multiple(2)},
        DetectionCase{"SmallTenModules", Template{a4, {{"12345", small}}}, Detection::found(small)}),
    [](const ::testing::TestParamInfo<DetectionCase>& info) { return std::string(info.param.name); });

// The benchmarks' label with three module rows of its placeholder lost: a search of it took 20 s.
TEST(LabelDrawingDetect, PlaceholderMissingABandIsUnavailableWithinThePageLimit)
{
    Region placed;
    // The undamaged label comes first as a control: since it is found at its known place, the
    // result for the damaged one comes from the lost rows and not from the label's other content.
    const Detection whole = detectTemplate(LabelFixtures::demoLabelTemplate(0, 8, &placed));
    ASSERT_TRUE(whole.isFound()) << whole.status().toStdString();
    expectNear(*whole.region(), placed, 0.004);

    const QByteArray damaged = LabelFixtures::demoLabelTemplate(3, 8);
    // Unavailable and not missing: a search that ended early cannot say that there is no symbol.
    EXPECT_EQ(detectTemplate(damaged), Detection::unavailable());
    const auto document = PdfDocument::openBytes(damaged);
    // The scan is repeated directly because a Detection does not tell how much work was done.
    // Counting steps instead of seconds keeps the limit independent of the machine's speed.
    const ScanResult scan = scanDataMatrix(LabelArtwork::bitmap(*document, 0, LabelArtwork::detectionEdge));
    EXPECT_FALSE(scan.complete);
    // The last location examined may add one followed edge and one sampled region.
    EXPECT_LE(scan.steps, ScanLimits::standard().pageSteps + 100'000);
}

TEST(LabelDrawingDetect, SmallFixtureIsTenModulesOfOneMillimetre)
{
    // Data Matrix packs digit pairs into one codeword, so 12, 34 and 5 take three codewords,
    // exactly what the 10 by 10 symbol holds. A longer text would need more modules and make them
    // smaller than 1 mm.
    EXPECT_EQ(DataMatrix::encode(QStringLiteral("12345")).size, 10);
    EXPECT_NEAR(small.width * a4.width(), 10 * mm, 1e-9);
}

ScannedSymbol symbolWithBox(QRectF box)
{
    // Corners run from the lower left as seen in the image, through lower right and upper right,
    // to the upper left. In pixel coordinates the bottom corners have the larger y.
    return ScannedSymbol{QStringLiteral("X"), {box.bottomLeft(), box.bottomRight(), box.topRight(), box.topLeft()}};
}

TEST(LabelDrawingDetect, ClassificationRules)
{
    // Width and height differ so that dividing by the wrong side would give a wrong fraction.
    const QSize image(200, 100);
    const ScannedSymbol inside = symbolWithBox(QRectF(20, 10, 40, 40));
    struct Case {
        const char* name;
        ScanResult scan;
        Detection expected;
    };
    // Two or more symbols already settle that the placeholder is ambiguous, even if the scan was
    // cut short; with one or none an incomplete scan leaves the answer open. For the single box, x
    // is 20 / 200 = 0.1 and y is (100 - 10 - 40) / 100 = 0.5. The box reaching below ends at 70 +
    // 40 = 110 in an image 100 high.
    const Case cases[] = {
        {"none", {{}, true}, Detection::missing()},
        {"none, incomplete", {{}, false}, Detection::unavailable()},
        {"one, incomplete", {{inside}, false}, Detection::unavailable()},
        {"two, incomplete", {{inside, inside}, false}, Detection::multiple(2)},
        {"three", {{inside, inside, inside}, true}, Detection::multiple(3)},
        // Pixels have a top-left origin; the region a bottom-left one.
        {"one", {{inside}, true}, Detection::found({0.1, 0.5, 0.2, 0.4})},
        {"whole image", {{symbolWithBox(QRectF(0, 0, 200, 100))}, true}, Detection::found({0, 0, 1, 1})},
        {"reaching outside", {{symbolWithBox(QRectF(-1, 10, 40, 40))}, true}, Detection::unavailable()},
        {"reaching below", {{symbolWithBox(QRectF(20, 70, 40, 40))}, true}, Detection::unavailable()},
        {"empty box", {{symbolWithBox(QRectF(20, 10, 0, 40))}, true}, Detection::unavailable()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LabelArtwork::classify(c.scan, image), c.expected) << c.name;
    // A null image gives unavailable too, since nothing was searched.
    EXPECT_EQ(LabelArtwork::detect(QImage()), Detection::unavailable());
}

// MARK: Symbol drawing

TEST(LabelDrawingSymbol, NonSquareRegionGetsCentredSymbolOnWhiteAreaWithoutSmoothing)
{
    // One pixel per point; the page fills the image.
    QImage image(200, 100, QImage::Format_RGB32);
    // Black paper makes the white area visible; on white its edges could not be checked.
    image.fill(Qt::black);
    const DataMatrix symbol = DataMatrix::encode(QStringLiteral("A"));
    // The positions below depend on this size: ten modules of 6 points fill 60, and row 0 is
    // centred at y = 20 + 9 * 6 + 3 = 77.
    ASSERT_EQ(symbol.size, 10);
    {
        // The transform maps canvas y to image row 100 - y. The target's shorter side sets the
        // module, 60 / 10 = 6; the symbol is centred across the target at 50 + (100 - 60) / 2 =
        // 70, and the white area is the whole target grown by one module on each side. The block
        // ends the canvas's life before the pixels are read.
        RasterCanvas canvas(image, QTransform(1, 0, 0, -1, 0, 100));
        // Target (50, 20, 100, 60): module 6, white area (44, 14, 112, 72), symbol (70, 20, 60, 60).
        LabelArtwork::draw(symbol, Region{0.25, 0.2, 0.5, 0.6}, QRectF(0, 0, 200, 100), canvas);
    }
    // Callers pass half coordinates, which lie in the middle of a pixel, so truncating to int
    // cannot land on the neighbour: y = 13.5 gives 86.5 and so row 86.
    auto pixelDark = [&](double x, double y) { // canvas points, origin bottom-left
        return image.pixel(int(x), int(100 - y)) == qRgb(0, 0, 0);
    };
    for (int py = 0; py < 100; ++py)
        for (int px = 0; px < 200; ++px) {
            // An exact comparison, because any grey value would mean that an edge was blended.
            const QRgb pixel = image.pixel(px, py);
            ASSERT_TRUE(pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255)) << "smoothed pixel at " << px << "," << py;
        }
    // Outside the white area the page stays as it was.
    EXPECT_TRUE(pixelDark(43.5, 50));
    // The white area's right edge is 44 + 112 = 156, so this pixel is the first one beyond it.
    EXPECT_TRUE(pixelDark(156.5, 50));
    EXPECT_TRUE(pixelDark(100, 13.5));
    EXPECT_TRUE(pixelDark(100, 86.5));
    // Inside the white area but beside the symbol: white.
    EXPECT_FALSE(pixelDark(44.5, 50));
    EXPECT_FALSE(pixelDark(69.5, 50));
    // The symbol's right edge is 70 + 60 = 130; this is the first pixel of the white strip between
    // it and the area's edge.
    EXPECT_FALSE(pixelDark(130.5, 50));
    EXPECT_FALSE(pixelDark(100, 14.5));
    EXPECT_FALSE(pixelDark(100, 85.5));
    // Every module where the encoder put it, row 0 at the top.
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(pixelDark(70 + 6 * c + 3, 20 + (9 - r) * 6 + 3), symbol.module(r, c)) << r << "," << c;
}

// MARK: First page of a template

TEST(LabelDrawingFirstPage, WritesOnePageWithRotationBakedInAndNoAnnotations)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each property is something the written file must no longer have, so the checks below would
    // fail if the page were merely copied.
    Template fixture{a4, {{"LOT-0001", lowerRight}}, 90, true, 2}; // rotated, annotated, three pages
    const QString source = dir.filePath("source.pdf");
    const QString written = dir.filePath("template.pdf");
    PdfFixtures::writeFile(source, LabelFixtures::templatePdf(fixture));

    LabelArtwork::writeFirstPage(source, written, QStringLiteral("source.pdf"));

    const ToolRun check = tool("qpdf", {"--check", written});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    const ToolRun info = tool("pdfinfo", {written});
    EXPECT_EQ(pdfinfoField(info.out, "Pages"), "1");
    // The sides are swapped compared with upright A4 while the rotation is 0: the quarter turn now
    // lies in the content and the page box.
    EXPECT_EQ(pdfinfoField(info.out, "Page size"), "841.89 x 595.276 pts (A4)");
    EXPECT_EQ(pdfinfoField(info.out, "Page rot"), "0");
    const QByteArray objects = qdf(written);
    EXPECT_FALSE(objects.contains("/Annots"));
    EXPECT_FALSE(objects.contains("/Link"));
    EXPECT_FALSE(objects.contains("/Square"));
    EXPECT_FALSE(objects.contains("/Rotate"));
    const qsizetype box = objects.indexOf("/MediaBox");
    // simplified() joins the box's numbers with single spaces, however qpdf breaks the lines. The
    // expected text stops at 841.88 because the digits after it depend on how 297 mm (841.8898
    // points) is rounded.
    const QByteArray mediaBox = objects.mid(box, 60).simplified();
    EXPECT_TRUE(mediaBox.startsWith("/MediaBox [ 0 0 841.88")) << mediaBox.toStdString();

    // The displayed page is unchanged: the placeholder shows where it showed on the rotated source.
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Detection runs on the bytes read back from disk, so the content is checked as it was saved.
    const Detection detection = detectTemplate(file.readAll());
    ASSERT_TRUE(detection.isFound()) << detection.status().toStdString();
    expectNear(*detection.region(), LabelFixtures::displayed(lowerRight, 90), 0.004);
}

TEST(LabelDrawingFirstPage, FailuresNameTheirCause)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notPdf = dir.filePath("notes.pdf");
    PdfFixtures::writeFile(notPdf, "just some words");
    // Either box may be left out, which is how the page without any size is made. Each file has
    // its own name so that the cases do not share a source.
    const auto pageFile = [&](const char* name, std::optional<QRectF> mediaBox, std::optional<QRectF> cropBox) {
        PdfFixtures::Page page;
        page.mediaBox = mediaBox;
        page.cropBox = cropBox;
        const QString path = dir.filePath(name);
        PdfFixtures::writeFile(path, PdfFixtures::minimalPdf({page}));
        return path;
    };
    const QString good = pageFile("good.pdf", QRectF(0, 0, 300, 200), std::nullopt);

    struct Case {
        QString source;
        QString destination;
        QString message;
    };
    const QString unreadable = QStringLiteral("无法读取模板 PDF。");
    // The name in this message is the display name passed to writeFirstPage, not that of the
    // source, which is zero.pdf, no-box.pdf or crop-outside.pdf.
    const QString unmeasurable = QStringLiteral("“我的标签.pdf”包含无法识别尺寸的页面。");
    // Each case has its own destination, so a file left by one cannot be mistaken for the output
    // of another. The last case has a good source and fails for its missing folder alone.
    const Case cases[] = {
        {notPdf, dir.filePath("a.pdf"), unreadable},
        {dir.filePath("absent.pdf"), dir.filePath("b.pdf"), unreadable},
        // A page of unreadable size is named as the other programs name it, not as a write failure.
        {pageFile("zero.pdf", QRectF(0, 0, 0, 300), std::nullopt), dir.filePath("c.pdf"), unmeasurable},
        {pageFile("no-box.pdf", std::nullopt, std::nullopt), dir.filePath("d.pdf"), unmeasurable},
        {pageFile("crop-outside.pdf", QRectF(0, 0, 300, 200), QRectF(400, 400, 50, 50)), dir.filePath("e.pdf"), unmeasurable},
        {good, dir.filePath("no-such-folder/f.pdf"), QStringLiteral("无法创建 PDF 文件。")},
    };
    for (const Case& c : cases) {
        try {
            LabelArtwork::writeFirstPage(c.source, c.destination, QStringLiteral("我的标签.pdf"));
            ADD_FAILURE() << "wrote " << c.destination.toStdString();
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), c.message) << c.source.toStdString();
        }
        // A failed call must not leave an empty or half-written PDF behind.
        EXPECT_FALSE(QFileInfo::exists(c.destination)) << c.destination.toStdString();
    }
}

// MARK: Label pages

struct LabelPagesCase {
    const char* name;
    int rotate;
    Mode numbering;
    const char* pageSize; // as pdfinfo prints it
};

class LabelDrawingVectorPages : public ::testing::TestWithParam<LabelPagesCase> {};

TEST_P(LabelDrawingVectorPages, EachPageCarriesItsCodeAtThePlaceholder)
{
    const LabelPagesCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The placeholder's text differs from the codes drawn below, so a placeholder still showing
    // through cannot be read as a correct label.
    Template fixture{a4, {{"PLACEHOLDER", lowerRight}}, c.rotate};
    const Style style{c.numbering, {}};
    // Without a given region the constructor searches the template itself, which is why
    // pages.region is compared within a tolerance and not exactly.
    const LabelArtwork::VectorPages pages(LabelFixtures::templatePdf(fixture), std::nullopt, style);
    const Region expected = LabelFixtures::displayed(lowerRight, c.rotate);
    expectNear(pages.region, expected, 0.004);
    EXPECT_TRUE(pages.region.isUsable());

    const QStringList codes{"LBL-0001", "LBL-0002", "ABC123456789XYZ"};
    // Pages are built strictly one after another: beginPage hands out the canvas, draw fills it,
    // endPage closes it, and write saves the lot at the end.
    PdfWriter writer;
    for (int i = 0; i < codes.size(); ++i) {
        pages.draw(codes[i], i + 1, writer.beginPage(pages.size));
        writer.endPage();
    }
    const QString path = dir.filePath("labels.pdf");
    writer.write(path);

    EXPECT_EQ(tool("qpdf", {"--check", path}).exitCode, 0);
    const ToolRun info = tool("pdfinfo", {path});
    EXPECT_EQ(pdfinfoField(info.out, "Pages"), QString::number(codes.size()));
    EXPECT_EQ(pdfinfoField(info.out, "Page size"), QString::fromLatin1(c.pageSize));
    // The template is embedded once for all pages (the other forms are the page numbers' digits).
    EXPECT_EQ(qdf(path).count("/FormType 1"), 1);

    // The symbol lies within the layout's content frame, not necessarily the whole page, because
    // page numbering can change that frame. The frame for page 1 is used to locate the symbol on
    // the other pages too.
    const PDFPageNumbering::Layout layout(pages.size, pages.size, 1, style);
    constexpr int dpi = 150;
    for (int i = 0; i < codes.size(); ++i) {
        const QImage page = renderPage(path, i + 1, dpi);
        ASSERT_FALSE(page.isNull());
        // The 4 mm margin keeps white space around the symbol for the reader and absorbs small
        // detection errors. At 150 / 72 = 2.083 pixels per point the 16 mm symbol is about 94
        // pixels wide and the crop about 142.
        const QRect area = pixelsOf(pages.region, layout.contentFrame, pages.size.height(), dpi / 72.0, 4 * mm);
        EXPECT_EQ(readSymbol(page, area, dir.filePath("p")), codes[i]) << "page " << i + 1;
    }
}

// The rotated case combines a turned page with a number in fit mode, so the placeholder must be
// right after both the rotation and the content frame have been applied.
INSTANTIATE_TEST_SUITE_P(Templates, LabelDrawingVectorPages,
                         ::testing::Values(LabelPagesCase{"Upright", 0, Mode::off, "595.276 x 841.89 pts (A4)"},
                                           LabelPagesCase{"RotatedNinetyWithFitNumber", 90, Mode::fit,
                                                          "841.89 x 595.276 pts (A4)"},
                                           LabelPagesCase{"OverlayNumber", 0, Mode::overlay,
                                                          "595.276 x 841.89 pts (A4)"}),
                         [](const ::testing::TestParamInfo<LabelPagesCase>& info) { return std::string(info.param.name); });

TEST(LabelDrawingVectorPages, UsableGivenRegionIsTakenAndOthersAreSearchedAnew)
{
    const QByteArray blank = LabelFixtures::templatePdf(Template{});
    const QByteArray withSymbol = LabelFixtures::templatePdf(Template{a4, {{"PLACEHOLDER", lowerRight}}});

    // Usable regions are taken as given, without a search (the blank template has no symbol).
    for (const Region& region : {Region{0.1, 0.1, 0.2, 0.2}, Region{0.7, 0.5, 0.3, 0.5}, Region{0, 0, 1, 1}}) {
        // The second region ends exactly at the page's edges, 0.7 + 0.3 = 1 and 0.5 + 0.5 = 1, and
        // the third is the whole page, so the limits themselves count as usable.
        const LabelArtwork::VectorPages pages(blank, region, Style{});
        EXPECT_EQ(pages.region, region);
        EXPECT_NEAR(pages.size.width(), a4.width(), 0.01);
        EXPECT_NEAR(pages.size.height(), a4.height(), 0.01);
    }
    // Unusable ones make it search: the blank template has nothing to find.
    for (const std::optional<Region>& region :
         {std::optional<Region>(), std::optional<Region>(Region{0.8, 0.5, 0.3, 0.2}),
          std::optional<Region>(Region{0.2, 0.2, 0, 0.2})}) {
        // The regions are none at all, one that ends at 0.8 + 0.3 = 1.1 beyond the right edge, and
        // one without width. The detection error proves that a search took place, since the region
        // itself is not what is complained about.
        try {
            LabelArtwork::VectorPages pages(blank, region, Style{});
            ADD_FAILURE() << "no placeholder, yet built";
        } catch (const ArtworkError& error) {
            EXPECT_EQ(error.kind(), ArtworkError::Kind::detection);
            EXPECT_EQ(error.message(), QStringLiteral("未识别到 Data Matrix"));
        }
        // With a symbol in the template the same bad region does no harm, as the search result
        // replaces it.
        const LabelArtwork::VectorPages found(withSymbol, region, Style{});
        expectNear(found.region, lowerRight, 0.004);
    }
}

TEST(LabelDrawingVectorPages, TemplateErrors)
{
    // Gives the error's kind and message, or an empty optional when construction succeeds, so an
    // unexpected success fails the comparison.
    auto kindOf = [](const QByteArray& bytes) {
        try {
            LabelArtwork::VectorPages pages(bytes, std::nullopt, Style{});
        } catch (const ArtworkError& error) {
            return std::optional(std::pair(error.kind(), error.message()));
        }
        return std::optional<std::pair<ArtworkError::Kind, QString>>();
    };
    EXPECT_EQ(kindOf("not a pdf"), std::pair(ArtworkError::Kind::invalidPDF, QStringLiteral("无法读取模板 PDF。")));
    // A well-formed PDF without pages; value() throws if no error came, which fails the test as
    // well.
    EXPECT_EQ(kindOf(PdfFixtures::minimalPdf({})).value().first, ArtworkError::Kind::invalidPDF);
    EXPECT_EQ(kindOf(LabelFixtures::templatePdf(Template{a4, {{"A-1", lowerRight}, {"A-2", upperLeft}}})),
              std::pair(ArtworkError::Kind::detection, QStringLiteral("识别到 2 个 Data Matrix，无法唯一定位")));

    // The given region lets this template without a symbol be used, so the exceptions below can
    // only come from the codes.
    const LabelArtwork::VectorPages pages(LabelFixtures::templatePdf(Template{}), lowerRight, Style{});
    PdfWriter writer;
    Canvas& canvas = writer.beginPage(pages.size);
    EXPECT_THROW(pages.draw(QStringLiteral("Café"), 1, canvas), DataMatrix::EncodingError);
    EXPECT_THROW(pages.draw(QString(), 1, canvas), DataMatrix::EncodingError);
}

// MARK: Preview

LabelArtwork artworkOf(PdfDocument& document)
{
    LabelArtwork artwork;
    artwork.cacheRevision = LabelArtwork::FileRevision{QStringLiteral("00ff")};
    artwork.templateImage = LabelArtwork::bitmap(document, 0, LabelArtwork::detectionEdge);
    artwork.detection = LabelArtwork::detect(artwork.templateImage);
    // The size is in points, taken from the page geometry; the bitmap's size is in pixels and
    // would not fit the layouts.
    artwork.pageSize = document.pageGeometry(0).visibleSize();
    return artwork;
}

TEST(LabelDrawingPreview, CompositionFollowsDetectionAndCode)
{
    const auto blank = PdfDocument::openBytes(LabelFixtures::templatePdf(Template{}));
    const LabelArtwork missing = artworkOf(*blank);
    ASSERT_EQ(missing.detection, Detection::missing());

    // Without a code nothing has to be placed, so a template without a placeholder can still be
    // previewed as it is.
    const LabelArtwork::PreviewComposition bare = missing.previewComposition(std::nullopt, 1, Style{});
    EXPECT_FALSE(bare.region.has_value());
    EXPECT_FALSE(bare.replacement.has_value());
    EXPECT_EQ(bare.pageSize, missing.pageSize);
    // The default style leaves the content frame at the full page.
    EXPECT_EQ(bare.layout.contentFrame, QRectF(QPointF(0, 0), missing.pageSize));

    try {
        missing.previewComposition(QStringLiteral("LBL-1"), 1, Style{});
        ADD_FAILURE() << "previewed a code without a placeholder";
    } catch (const ArtworkError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("未识别到 Data Matrix"));
    }
    // The code is encoded first: its error wins over the missing placeholder.
    EXPECT_THROW(missing.previewComposition(QStringLiteral("é"), 1, Style{}), DataMatrix::EncodingError);

    const auto withSymbol = PdfDocument::openBytes(LabelFixtures::templatePdf(Template{a4, {{"P", lowerRight}}}));
    const LabelArtwork found = artworkOf(*withSymbol);
    // Fit mode is chosen so that the layout has a page number mark to check; the page number 7
    // must reach the layout for the comparison below to hold.
    const Style numbered{Mode::fit, {}};
    const LabelArtwork::PreviewComposition composition = found.previewComposition(QStringLiteral("LBL-7"), 7, numbered);
    EXPECT_EQ(composition.region, found.detection.region());
    EXPECT_EQ(composition.replacement, DataMatrix::encode(QStringLiteral("LBL-7")));
    EXPECT_EQ(composition.layout, PDFPageNumbering::Layout(found.pageSize, found.pageSize, 7, numbered));
    EXPECT_TRUE(composition.layout.mark.has_value());
}

TEST(LabelDrawingPreview, RasterPreviewMatchesTheVectorPage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray bytes = LabelFixtures::templatePdf(Template{a4, {{"PLACEHOLDER", lowerRight}}});
    const auto document = PdfDocument::openBytes(bytes);
    const LabelArtwork artwork = artworkOf(*document);
    const Style style{Mode::overlay, {}};
    const QString code = QStringLiteral("PREVIEW-42");
    const LabelArtwork::PreviewComposition composition = artwork.previewComposition(code, 3, style);

    // The vector page of the same code, rendered unsmoothed by poppler's own renderer.
    const LabelArtwork::VectorPages pages(bytes, artwork.detection.region(), style);
    PdfWriter writer;
    pages.draw(code, 3, writer.beginPage(pages.size));
    writer.endPage();
    const QString path = dir.filePath("label.pdf");
    writer.write(path);
    constexpr int dpi = 150;
    const double scale = dpi / 72.0;
    // Without smoothing, poppler gives pixels that are clearly dark or light, so few of them
    // depend on the threshold used below.
    const QImage vector = renderPage(path, 1, dpi, {"-aaVector", "no", "-aa", "no"});
    ASSERT_FALSE(vector.isNull());

    // The preview on the same pixel grid: the template page, then the overlay, on the raster canvas.
    QImage preview(vector.size(), QImage::Format_RGB32);
    preview.fill(Qt::white);
    {
        // Maps points to pixels and turns the page over: x becomes x * scale and y becomes (height
        // - y) * scale, so the page's top edge lands on row 0.
        QTransform base(scale, 0, 0, -scale, 0, artwork.pageSize.height() * scale);
        RasterCanvas canvas(preview, base);
        // The template must be drawn before the overlay, or its placeholder would cover the new
        // symbol.
        LabelArtwork::draw(*document, 0, composition.layout.contentFrame, canvas);
        composition.drawOverlay(canvas);
    }
    const QRect area = pixelsOf(*composition.region, composition.layout.contentFrame, artwork.pageSize.height(), scale, 4 * mm);
    EXPECT_EQ(readSymbol(preview, area, dir.filePath("preview")), code);

    // The same modules in the same pixels.
    const QRect symbolArea = pixelsOf(*composition.region, composition.layout.contentFrame, artwork.pageSize.height(), scale, 0);
    int differing = 0;
    // QRect's bottom() and right() are the last row and column inside it, so the loops include
    // them.
    for (int y = symbolArea.top(); y <= symbolArea.bottom(); ++y)
        for (int x = symbolArea.left(); x <= symbolArea.right(); ++x)
            differing += (qGray(preview.pixel(x, y)) < 128) != (qGray(vector.pixel(x, y)) < 128);
    // Up to 2 percent may differ, as the two renderers can round module edges to different pixels.
    // For a symbol of about 95 by 95 pixels that is some 180 pixels, while one 16 mm symbol of
    // different content would differ in whole modules.
    EXPECT_LT(differing, symbolArea.width() * symbolArea.height() / 50) << differing << " pixels differ";
}

} // namespace
