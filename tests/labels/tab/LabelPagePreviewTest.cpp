// The label page preview offscreen: its page-box geometry, the symbol and number drawn over the
// page (probed pixels), the fit mode's smaller page and flat paper, and the vector page replacing
// the image only for a readable one-page template.
#include "LabelTabFixture.h"

#include "labels/engine/DataMatrix.h"
#include "labels/tab/LabelPagePreview.h"
#include "platform/pdf/PdfDocument.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "preview/ui/WorkbenchPDFView.h"
#include "support/PdfFixtures.h"
#include "support/RenderComparison.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>

using namespace LabelTabTesting;

namespace {

// A4 in points, a ratio unlike the label's 5:6, so the geometry cases do not depend on the
// fixture's own page shape.
const QSizeF a4(595.28, 841.89);

// The artwork of the fixture label: a grey page image (so that white overlay pixels stand out), the
// placeholder found.
LabelArtwork artwork(QColor fill = QColor(128, 128, 128))
{
    // The image is 400 x 480 for a 100 x 120 mm label, the same 5:6 shape, so filling the page
    // with it stretches nothing.
    LabelArtwork art;
    art.pageSize = labelSize;
    art.templateImage = QImage(400, 480, QImage::Format_RGB32);
    art.templateImage.fill(fill);
    art.detection = LabelArtwork::Detection::found(placeholder);
    art.cacheRevision = LabelArtwork::FileRevision{QStringLiteral("00")};
    return art;
}

// Shows the widget at one fixed size and runs the pending events before grabbing, so that layout
// and first paint are done. By the margins in the geometry test below, 600 x 700 leaves 560 x 660,
// and the 5:6 label becomes a page of 550 x 660. Callers use pageBox() coordinates directly as
// pixel positions, which holds at a device pixel ratio of 1.
QImage shot(QWidget& widget)
{
    widget.resize(600, 700);
    widget.show();
    QCoreApplication::processEvents();
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The two limits leave a wide gap between them. The default artwork grey of 128 is neither dark
// nor white, so a spot where the overlay was not drawn fails both tests.
bool dark(QRgb pixel) { return qGray(pixel) < 60; }
bool white(QRgb pixel) { return qGray(pixel) > 240; }

} // namespace

TEST(LabelPagePreviewGeometry, PageBoxFitsKeepsTheRatioAndCentres)
{
    // The expected sizes leave 20 on every side. In 600 x 400 the height is 400 - 40 = 360 and the
    // width 360 * 595.28 / 841.89, about 254.5. In 30 x 30 the margins would leave less than
    // nothing, so the page is expected to be 1 high with its ratio kept. The square page in 1000 x
    // 1000 gets 960 both ways.
    struct Case {
        QSizeF space;
        QSizeF page;
        QSizeF size;
    } cases[] = {
        {{600, 400}, a4, {254.5, 360}},
        {{30, 30}, a4, {1 / 841.89 * 595.28, 1}},
        {{1000, 1000}, {100, 100}, {960, 960}},
    };
    for (const Case& c : cases) {
        const QRectF box = LabelPagePreview::pageBox(c.space, c.page);
        EXPECT_NEAR(box.width(), c.size.width(), 0.1) << c.space.width();
        EXPECT_NEAR(box.height(), c.size.height(), 0.1) << c.space.width();
        EXPECT_NEAR(box.center().x(), c.space.width() / 2, 1e-9);
        EXPECT_NEAR(box.center().y(), c.space.height() / 2, 1e-9);
    }
    // NaN is in the list because it compares false with every number: a test for "less than or
    // equal to zero" lets it through, while "not greater than zero" catches it.
    for (const QSizeF page : {QSizeF(0, 100), QSizeF(100, -1), QSizeF(qQNaN(), 10)})
        EXPECT_TRUE(LabelPagePreview::pageBox({600, 400}, page).isEmpty()) << "a non-positive page size draws nothing";
}

TEST(LabelPagePreviewGeometry, ContentRectFollowsTheContentFrameFlippedToTheTop)
{
    // Any valid composition will do here; only its page size and content frame are replaced, to
    // get round numbers.
    LabelArtwork::PreviewComposition composition = artwork().previewComposition(std::nullopt, 1, {});
    composition.pageSize = {200, 100};
    composition.layout.contentFrame = QRectF(20, 30, 100, 50); // points, origin bottom-left
    // The scale is 400 / 200 = 2. The frame's upper edge is at 30 + 50 = 80 points, so it starts
    // 100 - 80 = 20 points below the page top, which is 40 after scaling. Left is 20 * 2 = 40 and
    // the size 200 x 100.
    const QRectF content = LabelPagePreview::contentRect({400, 200}, {200, 100}, composition);
    EXPECT_EQ(content, QRectF(40, 40, 200, 100));
    // Without a composition there is no frame to follow, and the content fills the whole box.
    EXPECT_EQ(LabelPagePreview::contentRect({400, 200}, {200, 100}, std::nullopt), QRectF(0, 0, 400, 200));
}

// Gives these tests their own suite name over StoreTest's temporary folder and writeInput(). They
// never call makeStore(), so the store stays null and TearDown has nothing to settle.
class LabelPagePreviewTest : public StoreTest {};

TEST_F(LabelPagePreviewTest, TheSymbolCoversThePlaceholderRowZeroOnTopWithAOneModuleQuietZone)
{
    const LabelArtwork art = artwork();
    const QString code = QStringLiteral("AZ:LOT-00001");
    // The replacement symbol is dereferenced further down, so a composition without one has to
    // stop the test at the assertion.
    const auto composition = art.previewComposition(code, 1, PDFPageNumbering::Style{});
    ASSERT_TRUE(composition.replacement);
    // No file is ever written under this path, so the grey image stays under the overlay and no
    // vector page can take its place while pixels are probed.
    LabelPagePreview preview(folder.filePath(QStringLiteral("missing.pdf")), art, composition);
    const QImage image = shot(preview);

    const QRectF box = preview.pageBox();
    const double scale = box.width() / labelSize.width();
    // The region is resolved against the page in points, with y counted upwards. QRectF::bottom()
    // is top plus height, so here it is the placeholder's upper edge on the page.
    const QRectF target = placeholder.in(QRectF(QPointF(0, 0), labelSize));
    const DataMatrix& symbol = *composition.replacement;
    // The symbol spans the placeholder's shorter side in full, so the quiet zone lies outside the
    // placeholder and takes nothing from the module size. The result is in widget pixels.
    const double module = std::min(target.width(), target.height()) / symbol.size * scale;
    // The symbol's top-left corner in widget pixels (page y flipped).
    const double left = box.left() + target.left() * scale + (target.width() * scale - module * symbol.size) / 2;
    // Subtracting the upper edge from the page height turns it into a distance from the page top.
    // The second term centres the symbol and is zero for a square placeholder.
    const double top = box.top() + (labelSize.height() - target.bottom()) * scale
                       + (target.height() * scale - module * symbol.size) / 2;
    // Mismatches are counted and checked once, so a shifted or flipped symbol gives one failure
    // with a number instead of hundreds of messages.
    int mismatches = 0;
    for (int row = 0; row < symbol.size; ++row)
        for (int column = 0; column < symbol.size; ++column) {
            // Adding 0.5 probes the middle of each module, away from edges where smoothing or
            // rounding could mix neighbouring colours.
            const QRgb pixel = image.pixel(int(left + (column + 0.5) * module), int(top + (row + 0.5) * module));
            // Modules are stored row by row, with row 0 drawn at the top. Checking both colours
            // catches missing white modules as well as missing dark ones.
            const bool expected = symbol.modules[size_t(row * symbol.size + column)];
            if (expected ? !dark(pixel) : !white(pixel))
                ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
    // ECC 200: the solid finder column on the left and the alternating timing row on top.
    EXPECT_TRUE(symbol.modules[0]);
    EXPECT_FALSE(symbol.modules[1]);
    // The quiet zone: half a module outside the symbol is white on every side, the page grey beyond.
    EXPECT_TRUE(white(image.pixel(int(left - module / 2), int(top + module * symbol.size / 2))));
    EXPECT_TRUE(white(image.pixel(int(left + module * symbol.size / 2), int(top - module / 2))));
    // Two modules out is past the one-module zone, so an overlay that painted too wide a white
    // margin would fail here.
    EXPECT_FALSE(white(image.pixel(int(left - module * 2), int(top + module * symbol.size / 2))));
}

TEST_F(LabelPagePreviewTest, FitModeDrawsASmallerPageOnFlatPaperWithThePlateInTheFreedBand)
{
    const LabelArtwork art = artwork();
    // Both styles use the same font size, so differences between the two pictures come from the
    // mode alone.
    PDFPageNumbering::Style fit{PDFPageNumbering::Mode::fit, PDFPageNumbering::Settings{.fontPoints = 16}};
    PDFPageNumbering::Style overlay{PDFPageNumbering::Mode::overlay, PDFPageNumbering::Settings{.fontPoints = 16}};
    const auto fitted = art.previewComposition(std::nullopt, 1, fit);
    const auto overlaid = art.previewComposition(std::nullopt, 1, overlay);
    ASSERT_TRUE(fitted.layout.paper);
    ASSERT_FALSE(overlaid.layout.paper);

    LabelPagePreview fitPreview(QString(), art, fitted);
    LabelPagePreview overlayPreview(QString(), art, overlaid);
    const QImage fitImage = shot(fitPreview);
    const QImage overlayImage = shot(overlayPreview);
    const QRectF box = fitPreview.pageBox();
    // contentRect() answers relative to the box's corner, so it is moved by the box's top left
    // before it is used on widget pixels.
    const QRectF content = LabelPagePreview::contentRect(box.size(), labelSize, fitted).translated(box.topLeft());
    EXPECT_LT(content.height(), box.height() - 5) << "the page shrinks inside its paper";
    // Overlay mode leaves the page at full size; its number lies over the content.
    EXPECT_EQ(LabelPagePreview::contentRect(box.size(), labelSize, overlaid), QRectF(QPointF(0, 0), box.size()));

    // The band under the shrunk page is paper: white, with the dark digit on the plate.
    const int bandTop = int(std::ceil(content.bottom())) + 1;
    int darkInBand = 0;
    // The scan stays a pixel inside the box on the left, right and bottom, so that nothing outside
    // the paper can be counted as part of the digit.
    for (int y = bandTop; y < int(box.bottom()) - 1; ++y)
        for (int x = int(box.left()) + 1; x < int(box.right()) - 1; ++x)
            darkInBand += dark(fitImage.pixel(x, y)) ? 1 : 0;
    EXPECT_GT(darkInBand, 10) << "the number is drawn in the freed band";
    // Near the left edge the band has to be bare paper, which shows that the plate does not fill
    // its whole width.
    EXPECT_TRUE(white(fitImage.pixel(int(box.left()) + 2, bandTop + 1)));

    // Flat paper casts no shadow; the overlay mode's paper does.
    const QPoint below(int(box.center().x()), int(box.bottom()) + 4);
    // The background is sampled in the same column near the widget's bottom, well below the page.
    // Four pixels under the page a flat paper must match it exactly, while a shadow makes the
    // overlay's pixel darker.
    EXPECT_EQ(fitImage.pixel(below), fitImage.pixel(below.x(), fitImage.height() - 2));
    EXPECT_LT(qGray(overlayImage.pixel(below)), qGray(overlayImage.pixel(below.x(), overlayImage.height() - 2)));
}

TEST_F(LabelPagePreviewTest, TheVectorPageReplacesTheImageOnlyForAReadableOnePageTemplate)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool loads;
    } cases[] = {
        {"one page", labelTemplate(), true},
        {"two pages", [] {
             LabelFixtures::Template fixture;
             fixture.size = labelSize;
             fixture.extraPages = 1;
             return LabelFixtures::templatePdf(fixture);
         }(), false},
        {"not a pdf", QByteArray("hello"), false},
    };
    for (const Case& c : cases) {
        const QString path = writeInput(QString::fromUtf8(c.name) + QStringLiteral(".pdf"), c.bytes);
        LabelPagePreview preview(path, artwork(), std::nullopt);
        shot(preview);
        QSignalSpy loaded(&preview, &LabelPagePreview::documentLoaded);
        // A loading file ends the wait as soon as the signal comes, within ten seconds. A rejected
        // one has no signal to wait for, so its case always takes the full half second.
        const bool got = loaded.wait(c.loads ? 10000 : 500) || !loaded.isEmpty();
        EXPECT_EQ(got, c.loads) << c.name;
        EXPECT_EQ(preview.document() != nullptr, c.loads) << c.name;
        if (c.loads)
            EXPECT_EQ(preview.pdfView()->document(), preview.document());
    }
}

TEST_F(LabelPagePreviewTest, ATemplateDeletedAfterTheArtworkLoadedKeepsTheImage)
{
    const QString path = writeInput(QStringLiteral("gone.pdf"), labelTemplate());
    QFile::remove(path);
    // Red tells the artwork apart from blank paper: white would have a green value of 255, far
    // over the limit of 60 checked below. With no composition nothing is drawn over the centre.
    LabelPagePreview preview(path, artwork(QColor(200, 30, 30)), std::nullopt);
    QImage image = shot(preview);
    // Gives a background attempt to open the file time to fail. The picture taken after this wait
    // is the one that counts.
    QTest::qWait(300);
    image = preview.grab().toImage();
    EXPECT_FALSE(preview.document());
    const QRgb centre = image.pixel(preview.pageBox().center().toPoint());
    EXPECT_GT(qRed(centre), 180);
    EXPECT_LT(qGreen(centre), 60) << "the artwork's image is shown";
}

// A template's 0.5-pt frame is a fraction of a pixel wide at preview size. The vector page draws it
// as dark as pdftoppm does at the same size, and the template's image, shown until the vector page
// has its first picture (or for good, for a template that cannot be opened as one page), keeps all
// four sides at least half dark along their whole length; its text differs from pdftoppm's picture
// hardly more than a smooth scale's does.
TEST_F(LabelPagePreviewTest, AHalfPointFrameShowsAllAroundInTheImageAndTheVectorPage)
{
    const QSizeF page(595, 842);
    const double inset = 28.3;
    PdfFixtures::Page framed;
    framed.mediaBox = QRectF(QPointF(0, 0), page);
    // The rectangle is given as corner, width and height, so the inset comes off twice: 595 - 56.6
    // = 538.4 wide and 842 - 56.6 = 785.4 high.
    framed.content = QStringLiteral("0 0 0 RG 0.5 w %1 %1 %2 %3 re S")
                         .arg(inset)
                         .arg(page.width() - 2 * inset)
                         .arg(page.height() - 2 * inset)
                         .toLatin1();
    const auto artworkOf = [](const QString& path, QSizeF size) {
        LabelArtwork art;
        art.pageSize = size;
        art.templateImage = LabelArtwork::bitmap(*PdfDocument::openFile(path), 0, LabelArtwork::detectionEdge);
        art.cacheRevision = LabelArtwork::FileRevision{QStringLiteral("01")};
        return art;
    };
    const QString framePath = writeInput(QStringLiteral("frame.pdf"), PdfFixtures::minimalPdf({framed}));
    const QString textPath = writeInput(QStringLiteral("text.pdf"), labelTemplate());
    const LabelArtwork frame = artworkOf(framePath, page);
    const LabelArtwork text = artworkOf(textPath, labelSize);
    // Cuts the picture to the page box rounded outwards to whole pixels, the same size as the
    // reference, so positions count from the page's corner in both.
    const auto pageOf = [](LabelPagePreview& preview) {
        return preview.grab().toImage().convertToFormat(QImage::Format_RGB32).copy(preview.pageBox().toAlignedRect());
    };

    // In the smallest widget the page is about 255 x 360 pixels, some 0.43 pixels a point, which
    // makes the 0.5-point line only about 0.2 pixels wide.
    for (const QSize widget : {QSize(300, 400), QSize(420, 560), QSize(520, 760)}) {
        SCOPED_TRACE(widget.width());
        LabelPagePreview preview(framePath, frame, std::nullopt);
        preview.resize(widget);
        preview.show();
        QCoreApplication::processEvents();
        const QRect box = preview.pageBox().toAlignedRect();
        const QImage reference = RenderComparison::renderAt(framePath, 1, box.size(), folder.path());
        ASSERT_FALSE(reference.isNull());
        // The order matters: the image has to be grabbed before the event loop runs again, because
        // the vector view covers it once it is visible.
        ASSERT_FALSE(preview.pdfView()->isVisible()) << "the image is still shown";
        const QImage image = pageOf(preview);
        ASSERT_TRUE(QTest::qWaitFor([&] { return preview.pdfView()->isVisible(); }, 10000));
        QTest::qWait(200); // any render for the final size
        const QImage vector = pageOf(preview);
        const double sx = box.width() / page.width();
        const double sy = box.height() / page.height();
        // The frame has equal insets, so the same two distances serve from the top and from the
        // bottom and no y flip is needed. At 0.43 pixels a point the near sides fall at 28.3 *
        // 0.43, about pixel 12.
        const struct {
            bool vertical;
            double at;
        } sides[] = {{true, inset * sx}, {true, (page.width() - inset) * sx}, {false, inset * sy},
                     {false, (page.height() - inset) * sy}};
        for (const auto& side : sides) {
            const int at = int(std::lround(side.at));
            // The lightest spot decides, so one faded stretch fails a side even if the rest is
            // black. The reference must itself be below 60, otherwise a pale reference would
            // excuse a pale page. With a reference of 40 the vector page may reach 50, the image
            // 128.
            const int theirs = RenderComparison::lightestAlongLine(reference, side.vertical, at);
            EXPECT_LT(theirs, 60);
            EXPECT_LE(RenderComparison::lightestAlongLine(vector, side.vertical, at), theirs + 10);
            EXPECT_LE(RenderComparison::lightestAlongLine(image, side.vertical, at), 128) << "a stretch of the line fades";
        }

        // A template with text and ruled lines, whose image stays (the file is gone).
        LabelPagePreview textPreview(folder.filePath(QStringLiteral("gone.pdf")), text, std::nullopt);
        textPreview.resize(widget);
        textPreview.show();
        QCoreApplication::processEvents();
        const QImage shown = pageOf(textPreview);
        const QImage textReference = RenderComparison::renderAt(textPath, 1, shown.size(), folder.path());
        ASSERT_FALSE(textReference.isNull());
        // A plain smooth scale to the same size sets the allowance. If it differs from the
        // reference in 3% of the picture, the preview may too; if it differs in 0.2%, the floor of
        // 1% applies.
        const QImage smooth = text.templateImage.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB32);
        EXPECT_LE(RenderComparison::differingShare(textReference, shown),
                  std::max(0.01, RenderComparison::differingShare(textReference, smooth)));
    }
}
