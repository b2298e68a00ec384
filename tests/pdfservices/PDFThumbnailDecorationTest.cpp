/*
 * Checks how a thumbnail is dressed up: a page picture is placed on a white sheet, optionally with
 * a page number on a plate and drawn overlays. `make` computes the layout from the page size, the
 * canvas size, the number and the style, and gives nothing when it cannot; `paint` then draws that
 * layout into a view rectangle. A decoration can take another one as its inner layer, whose
 * overlay and plate are carried into the outer canvas. Layouts use canvas coordinates with y up,
 * while the images are read with y down, so the tests convert between the two. Most tests sample
 * single pixels, and the last one compares thin lines with an external renderer.
 */
#include "pdfservices/PDFThumbnailDecoration.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "support/PdfFixtures.h"
#include "support/RenderComparison.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using PDFPageNumbering::Mode;
using PDFPageNumbering::Style;

Style style(Mode mode)
{
    Style s;
    s.mode = mode;
    return s;
}

// A single colour keeps the sampled pixels independent of how the picture is stretched, so its
// size need not match the page's proportions.
QImage solid(QColor color, QSize size = QSize(50, 100))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Paints `decoration` with `image` over a grey 200 × 200 picture at (0, 0, w, h).
QImage paint(const PDFThumbnailDecoration& decoration, const QImage& image, QSizeF view = QSizeF(200, 200))
{
    // Grey stands for "not painted": the sheet is white, so a pixel that is still grey was left
    // alone by `paint`.
    QImage out(200, 200, QImage::Format_RGB32);
    out.fill(Qt::gray);
    QPainter painter(&out);
    decoration.paint(painter, QRectF(QPointF(0, 0), view), image);
    painter.end();
    return out;
}

// Allows up to 7 levels of difference per channel for rounding and smoothing, and ignores alpha.
bool near(QRgb a, QColor b) { return std::abs(qRed(a) - b.red()) < 8 && std::abs(qGreen(a) - b.green()) < 8 && std::abs(qBlue(a) - b.blue()) < 8; }

// Dark pixels in the rows [top, bottom) of the rectangle `r` (view pixels).
int darkPixels(const QImage& image, const QRect& r)
{
    // qGray weighs red, green and blue as 11, 16 and 5 parts of 32. Pure red gives 87 and so
    // counts as dark like black does, while white gives 255.
    int dark = 0;
    // QRect::bottom() is top + height - 1, so the inclusive loops visit exactly height rows and
    // width columns.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            dark += qGray(image.pixel(x, y)) < 100;
    return dark;
}

// A canvas rectangle (y up) in a 200-point view of a 200-point canvas (y down).
QRect viewRect(const QRectF& canvasRect)
{
    // Example: canvas (10, 150, 20, 20) starts at view row 200 - 150 - 20 = 30 and ends before row
    // 50. toAlignedRect rounds outwards, so fractional edges are included whole.
    return QRectF(canvasRect.x(), 200 - canvasRect.y() - canvasRect.height(), canvasRect.width(), canvasRect.height())
        .toAlignedRect();
}

TEST(PDFThumbnailDecoration, ModeOffFitsThePageWithoutPlateOrSheet)
{
    // The page is limited by its height: the scale is min(200/100, 200/200) = 1, and the spare 100
    // points of width are split into 50 on either side.
    const auto d = PDFThumbnailDecoration::make(QSizeF(100, 200), QSizeF(200, 200), 1, style(Mode::off), std::nullopt, {});
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->flatPaper);
    EXPECT_FALSE(d->layout.mark);
    EXPECT_EQ(d->contentFrame, QRectF(50, 0, 100, 200));

    // Top half red, bottom half blue: drawn before the flip, so red stays on top.
    QImage page(50, 100, QImage::Format_RGB32);
    page.fill(Qt::blue);
    // The temporary painter is destroyed at the end of the statement, so its drawing is finished
    // before the picture is used.
    QPainter(&page).fillRect(0, 0, 50, 50, Qt::red);
    const QImage out = paint(*d, page);
    EXPECT_TRUE(near(out.pixel(25, 100), Qt::white)) << "the sheet around the page";
    EXPECT_TRUE(near(out.pixel(100, 20), Qt::red));
    EXPECT_TRUE(near(out.pixel(100, 180), Qt::blue));
}

TEST(PDFThumbnailDecoration, FitModeShrinksThePageOntoAFlatSheetWithAnUprightNumber)
{
    // The page is as large as the canvas, so without shrinking it would cover the sheet right up
    // to the edges sampled below.
    const auto d = PDFThumbnailDecoration::make(QSizeF(200, 200), QSizeF(200, 200), 7, style(Mode::fit), std::nullopt, {});
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->flatPaper);
    ASSERT_TRUE(d->layout.mark);
    EXPECT_LT(d->contentFrame.width(), 200);

    const QImage out = paint(*d, solid(Qt::red));
    EXPECT_TRUE(near(out.pixel(100, 100), Qt::red));
    EXPECT_TRUE(near(out.pixel(2, 100), Qt::white)) << "the page shrank";

    // The "7" of the plate: its bar is at the top, so the glyph is upright (not flipped twice).
    const QRectF glyph = d->layout.mark->line.glyphPathBounds().translated(d->layout.mark->baseline);
    // The glyph bounds were moved to the baseline and are therefore in canvas coordinates, which
    // have to be flipped before pixels can be counted.
    const QRect g = viewRect(glyph);
    // With a height of at least 4 the quarter strips below have at least one row. A smaller glyph
    // would give empty strips and a meaningless comparison.
    ASSERT_GT(g.height(), 3);
    const QRect upper(g.left(), g.top(), g.width(), g.height() / 4);
    // The + 1 makes the strip end on the last row: with top 10 and height 8, bottom is 17 and the
    // strip covers rows 16 and 17.
    const QRect lower(g.left(), g.bottom() - g.height() / 4 + 1, g.width(), g.height() / 4);
    // The bar of a "7" fills the upper strip while just the stem crosses the lower one. Upside
    // down, the ratio would turn round.
    EXPECT_GT(darkPixels(out, upper), 2 * darkPixels(out, lower));
    // One pixel inwards from the corner, because the outward rounding of the rectangle can take in
    // a pixel that the plate covers in part.
    EXPECT_TRUE(near(out.pixel(viewRect(d->layout.mark->bounds).topLeft() + QPoint(1, 1)), Qt::white)) << "the plate";
}

TEST(PDFThumbnailDecoration, UnavailableFontOrDegenerateSizesGiveNoDecoration)
{
    // Stays in place for the whole test and offers no font data. Fit and overlay need a number and
    // so give no decoration, while off draws no number and succeeds.
    PDFPageNumbering::ScopedFontSource noFonts([](PDFPageNumbering::Font) { return std::optional<QByteArray>(); });
    EXPECT_FALSE(PDFThumbnailDecoration::make(QSizeF(100, 100), QSizeF(100, 100), 1, style(Mode::fit), std::nullopt, {}));
    EXPECT_FALSE(PDFThumbnailDecoration::make(QSizeF(100, 100), QSizeF(100, 100), 1, style(Mode::overlay), std::nullopt, {}));
    EXPECT_TRUE(PDFThumbnailDecoration::make(QSizeF(100, 100), QSizeF(100, 100), 1, style(Mode::off), std::nullopt, {}));
    // NaN is listed because it compares false with everything, so a check such as `width <= 0`
    // alone would let it through. Each bad size is tried both as page and as canvas.
    for (const QSizeF bad : {QSizeF(0, 0), QSizeF(100, 0), QSizeF(-1, 100), QSizeF(qQNaN(), 100)}) {
        EXPECT_FALSE(PDFThumbnailDecoration::make(bad, QSizeF(100, 100), 1, style(Mode::off), std::nullopt, {}));
        EXPECT_FALSE(PDFThumbnailDecoration::make(QSizeF(100, 100), bad, 1, style(Mode::off), std::nullopt, {}));
    }
}

TEST(PDFThumbnailDecoration, NestedWithTheWholeCanvasDrawsTheInnerOverlayAndPlateUnchanged)
{
    const auto inner = PDFThumbnailDecoration::make(QSizeF(200, 200), QSizeF(200, 200), 3, style(Mode::overlay), std::nullopt,
                                                    [](QSizeF, Canvas& c) { c.fillRect(QRectF(10, 150, 20, 20), RGBColor{0, 0, 1, 1}); });
    ASSERT_TRUE(inner);
    // The outer style is off, so its 9 is not drawn; the number that shows is the inner 3.
    const auto outer = PDFThumbnailDecoration::make(QSizeF(200, 200), QSizeF(200, 200), 9, style(Mode::off), inner, {});
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->contentFrame, inner->contentFrame) << "identity transform";
    EXPECT_FALSE(outer->flatPaper);

    const QImage out = paint(*outer, solid(Qt::red));
    EXPECT_TRUE(near(out.pixel(20, 40), Qt::blue)) << "canvas (20, 160) is view (20, 40)";
    EXPECT_GT(darkPixels(out, viewRect(inner->layout.mark->bounds)), 0) << "the inner number";
}

TEST(PDFThumbnailDecoration, InnerOverlayIsClippedToTheOuterContentFrameButTheOuterOverlayIsNot)
{
    // A fit-mode inner page, so the flat sheet carries over to the outer decoration.
    const auto inner = PDFThumbnailDecoration::make(QSizeF(100, 200), QSizeF(100, 200), 1, style(Mode::fit), std::nullopt,
                                                    [](QSizeF, Canvas& c) { c.fillRect(QRectF(-1000, -1000, 3000, 3000), RGBColor{0, 1, 0, 1}); });
    ASSERT_TRUE(inner);
    // The inner fill reaches far beyond both canvases, so just a clip can keep it off the side
    // strips. The outer square at canvas y 180 lies in view rows 0 to 19, left of the content
    // frame.
    const auto outer = PDFThumbnailDecoration::make(QSizeF(100, 200), QSizeF(200, 200), 1, style(Mode::off), inner,
                                                    [](QSizeF, Canvas& c) { c.fillRect(QRectF(0, 180, 20, 20), RGBColor{1, 0, 1, 1}); });
    ASSERT_TRUE(outer);
    // The outer mode is off and would give false by itself; the value comes from the inner
    // decoration.
    EXPECT_TRUE(outer->flatPaper);
    // `layout.contentFrame` is where the inner canvas goes, while `contentFrame` is where the bare
    // page ends up after both layouts. The two differ here because the inner fit has already
    // shrunk the page.
    EXPECT_EQ(outer->layout.contentFrame, QRectF(50, 0, 100, 200));
    EXPECT_TRUE(QRectF(50, 0, 100, 200).contains(outer->contentFrame)) << "the bare page lands inside both layouts";

    const QImage out = paint(*outer, solid(Qt::red));
    EXPECT_TRUE(near(out.pixel(30, 100), Qt::white)) << "outside the outer frame: no inner overlay";
    EXPECT_TRUE(near(out.pixel(100, 100), Qt::green));
    // The clip stands in the outer canvas (x 50…150), not in the inner one moved by the transform
    // (which would be x 100…200 here).
    EXPECT_TRUE(near(out.pixel(70, 100), Qt::green)) << "inside the outer frame, left of where a transformed clip starts";
    // The inner canvas moves right by 50 in the outer one, so a clip moved along with it would
    // span 100 to 200 and turn this pixel green.
    EXPECT_TRUE(near(out.pixel(170, 100), Qt::white)) << "beyond the outer frame, inside a transformed clip";
    EXPECT_TRUE(near(out.pixel(10, 10), Qt::magenta)) << "the outer overlay is unclipped";
}

TEST(PDFThumbnailDecoration, LetterboxesToTheCanvasAndAnEmptyImageDrawsNothing)
{
    const auto d = PDFThumbnailDecoration::make(QSizeF(100, 200), QSizeF(100, 200), 1, style(Mode::off), std::nullopt, {});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->fittedRect(QRectF(0, 0, 200, 200)), QRectF(50, 0, 100, 200));
    // An empty view has no room to fit into and gives an empty rectangle, the same case that
    // leaves the picture grey in the last check.
    EXPECT_TRUE(d->fittedRect(QRectF()).isEmpty());

    // Not even the white sheet is drawn for a null image, so a cell without a rendered page keeps
    // its background.
    const QImage out = paint(*d, QImage());
    EXPECT_TRUE(near(out.pixel(100, 100), Qt::gray));
    const QImage none = paint(*d, solid(Qt::red), QSizeF(0, 0));
    EXPECT_TRUE(near(none.pixel(0, 0), Qt::gray));
}

} // namespace

// A 0.5-pt frame, a fraction of a pixel wide at thumbnail size: the page rendered for its cell and
// painted into the cell's sheet, which sits on fractional coordinates, keeps every side as dark as
// pdftoppm draws the page at the same size.
TEST(PDFThumbnailDecoration, AHalfPointFrameIsAsDarkAsPdftoppmDrawsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("frame.pdf"));
    const QSizeF page(283, 198);
    PdfFixtures::Page framed;
    framed.mediaBox = QRectF(QPointF(0, 0), page);
    // The rectangle operator takes x, y, width and height, so the sides lie at 10.3 and 10.3 +
    // 262.4 = 272.7 across, and at 10.3 and 10.3 + 177.4 = 187.7 up.
    framed.content = "0 0 0 RG 0.5 w 10.3 10.3 262.4 177.4 re S";
    PdfFixtures::writeFile(path, PdfFixtures::minimalPdf({framed}));
    auto document = PdfDocument::openFile(path);
    const auto decoration = PDFThumbnailDecoration::make(page, page, 1, style(Mode::off), std::nullopt, {});
    ASSERT_TRUE(decoration);
    // The line is less than half a pixel wide at these sizes: 0.5 × 121 / 283 is about 0.21 for
    // the smallest and 0.5 × 234 / 283 about 0.41 for the largest. Any further smoothing while
    // painting would make it visibly paler.
    for (const double width : {120.4, 160.7, 233.3}) {
        SCOPED_TRACE(width);
        const QRectF sheet(7.3, 5.6, width, width * page.height() / page.width());
        // Rounding up gives at least one rendered pixel for each unit of the sheet's width, so the
        // picture is not enlarged when painted.
        const int pixels = int(std::ceil(sheet.width()));
        const QImage base = PDFDocumentSupport::renderPreview(
            page, pixels, [&](Canvas& canvas) { canvas.drawPage(*document, 0, QRectF(QPointF(0, 0), page)); });
        QImage cell(260, 200, QImage::Format_RGB32);
        cell.fill(Qt::gray);
        {
            QPainter painter(&cell);
            decoration->paint(painter, sheet, base);
        }
        // toPoint rounds (7.3, 5.6) to (7, 6), so the cut-out lines up with the rendered picture
        // pixel for pixel. The widest one ends at 7 + 234 = 241, inside the 260-pixel cell.
        const QImage shown = cell.copy(QRect(sheet.topLeft().toPoint(), base.size()));
        const QImage reference = RenderComparison::renderAt(path, 1, base.size(), dir.path());
        ASSERT_FALSE(reference.isNull());
        const double scale = base.width() / page.width();
        // The frame is symmetric, as 283 - 272.7 and 198 - 187.7 are both 10.3, so the same
        // positions hold whether y is counted from the top or the bottom.
        const struct {
            bool vertical;
            double at;
        } sides[] = {{true, 10.3 * scale}, {true, 272.7 * scale}, {false, 10.3 * scale}, {false, 187.7 * scale}};
        for (const auto& side : sides) {
            const int at = int(std::lround(side.at));
            const int theirs = RenderComparison::lightestAlongLine(reference, side.vertical, at);
            // Makes sure the reference has a dark line at this place, since a comparison with
            // blank paper would prove nothing.
            EXPECT_LT(theirs, 60);
            // The limit works one way: the painted line may be darker than the reference, but at
            // most 10 levels lighter.
            EXPECT_LE(RenderComparison::lightestAlongLine(shown, side.vertical, at), theirs + 10);
        }
    }
}
