/*
 * Checks how an output page is laid out and drawn: where rectangles land, what gets painted, and
 * how the finished PDF looks once rendered. The first two tests work on layout values and a
 * recording canvas. The later two write a PDF through PdfWriter, turn it into an image with the
 * pdftoppm tool and read its pixels. Page heights are measured from the bottom but image rows from
 * the top, so pixelAt and the preview's transform have to flip between them.
 */
#include "split/engine/PDFSplitOutputLayout.h"

#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfSourcePreparation.h"
#include "platform/pdf/PdfWriter.h"
#include "platform/pdf/RasterCanvas.h"
#include "support/PdfFixtures.h"
#include "support/ProtectedPdfFixtures.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cmath>
#include <vector>

using PDFSplit::KeywordLocation;
using PDFSplit::OutputLayout;

namespace {

// Leaves the settings at their defaults, so the tests vary the mode alone.
PDFPageNumbering::Style style(PDFPageNumbering::Mode mode) { return {mode, PDFPageNumbering::Settings{}}; }

// Records what is filled, so the test sees which steps drew what.
class RecordingCanvas final : public Canvas {
public:
    std::vector<QRectF> whiteFills;
    int pages = 0;
    // Tested only as zero or not, so the number of paths a mark takes is free to change.
    int paths = 0;
    // Saves minus restores; 0 after a draw means they came in equal numbers.
    int depth = 0;
    void save() override { ++depth; }
    void restore() override { --depth; }
    // Transforms and clips are dropped, so recorded rectangles keep the coordinates passed to
    // fillRect.
    void concat(const QTransform&) override {}
    void clip(const QRectF&) override {}
    void clip(const QPainterPath&) override {}
    void fillRect(const QRectF& rect, const RGBColor& color) override
    {
        if (color == RGBColor::white())
            whiteFills.push_back(rect);
    }
    void fillPath(const QPainterPath&, const RGBColor&) override { ++paths; }
    void drawPage(PdfDocument&, int, const QRectF&) override { ++pages; }
};

// Placed rectangles come out of multiplying and dividing by page sizes, so they are compared
// within 1e-9, not bit for bit.
void expectNear(const QRectF& actual, const QRectF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-9);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-9);
}

} // namespace

TEST(SplitOutputLayout, PlaceKeepsOverlayRectanglesAndMapsFitOnesIntoTheContentFrame)
{
    // The rectangles are fractions of the page: the first covers it all, the second half its width
    // and a fifth of its height.
    const QSizeF size(400, 600);
    const QList<QRectF> rects{QRectF(0, 0, 1, 1), QRectF(0.25, 0.1, 0.5, 0.2)};

    const OutputLayout overlay = OutputLayout::make(size, 3, style(PDFPageNumbering::Mode::overlay));
    EXPECT_EQ(overlay.layout.contentFrame, QRectF(QPointF(0, 0), size));
    EXPECT_EQ(overlay.place(rects), rects);

    const OutputLayout fit = OutputLayout::make(size, 3, style(PDFPageNumbering::Mode::fit));
    const QRectF frame = fit.layout.contentFrame;
    // With a frame as tall as the page, the checks below could pass without any real mapping.
    ASSERT_LT(frame.height(), size.height());
    const QList<QRectF> placed = fit.place(rects);
    ASSERT_EQ(placed.size(), 2);
    expectNear(placed[0], QRectF(frame.x() / 400, frame.y() / 600, frame.width() / 400, frame.height() / 600));
    // Scaled into the frame, then turned back into fractions of the page. With a frame at (40, 60)
    // of 320 x 480, the second rectangle would start at (40 + 80) / 400 = 0.3 and (60 + 48) / 600
    // = 0.18, and measure 0.4 by 0.16.
    expectNear(placed[1], QRectF((frame.x() + frame.width() * 0.25) / 400, (frame.y() + frame.height() * 0.1) / 600,
                                 frame.width() * 0.5 / 400, frame.height() * 0.2 / 600));
    EXPECT_TRUE(fit.place(QList<QRectF>{}).isEmpty());

    // The second location has a value but no rectangles; it must come through unchanged, not be
    // dropped.
    const QList<KeywordLocation> locations{{"A1", rects}, {"无位置", {}}};
    const QList<KeywordLocation> moved = fit.place(locations);
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved[0].value, "A1");
    EXPECT_EQ(moved[0].rectangles, placed);
    EXPECT_EQ(moved[1], locations[1]);
    EXPECT_EQ(overlay.place(locations), locations);
}

TEST(SplitOutputLayout, DrawPaintsPaperOnlyInFitModeAndAPlateOnlyWithAMark)
{
    auto document = PdfDocument::openBytes(PdfFixtures::pageOfSize(300, 300));
    struct Case {
        PDFPageNumbering::Mode mode;
        bool paper;
        bool plate;
    };
    // Both numbering modes put a white plate under the mark. Only fit fills the whole sheet as
    // well, since its smaller frame leaves margins that the source page does not cover.
    for (const Case& c : {Case{PDFPageNumbering::Mode::fit, true, true}, Case{PDFPageNumbering::Mode::overlay, false, true},
                          Case{PDFPageNumbering::Mode::off, false, false}}) {
        const OutputLayout layout = OutputLayout::make(QSizeF(300, 300), 7, style(c.mode));
        RecordingCanvas canvas;
        layout.draw(canvas, *document, 0);
        EXPECT_EQ(canvas.pages, 1);
        EXPECT_EQ(canvas.depth, 0);
        std::vector<QRectF> expected;
        if (c.paper)
            expected.push_back(QRectF(0, 0, 300, 300));
        // The mark is read only where one is expected, so the off case never dereferences it.
        if (c.plate)
            expected.push_back(layout.layout.mark->bounds);
        // Order counts in this comparison: paper filled after the plate would cover it.
        EXPECT_EQ(canvas.whiteFills, expected) << int(c.mode);
        EXPECT_EQ(canvas.paths > 0, c.plate);
    }
}

namespace {

// /Length is taken from the data itself; the newline before endstream is not part of the data and
// is left out.
QByteArray stream(const QByteArray& dictionary, const QByteArray& data)
{
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A 200 x 200 white page with two annotations: a visible red square reaching past the page's
// top-right corner, and a hidden green one at the lower left.
QByteArray annotatedPage()
{
    // References go by place in this list: the second entry is object 2, and so on. In /F, 4 is
    // the print flag and 2 the hidden flag. The red square runs to 250 on a 200 wide page, so a
    // quarter of it lies on the page.
    return PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Annots [5 0 R 6 0 R] >>",
        stream("", "1 1 1 rg 0 0 200 200 re f"),
        "<< /Type /Annot /Subtype /Square /F 4 /Rect [150 150 250 250] /AP << /N 7 0 R >> >>",
        "<< /Type /Annot /Subtype /Square /F 2 /Rect [20 20 60 60] /AP << /N 8 0 R >> >>",
        stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "1 0 0 rg 0 0 100 100 re f"),
        stream("/Type /XObject /Subtype /Form /BBox [0 0 40 40]", "0 1 0 rg 0 0 40 40 re f"),
    });
}

// A page whose TrimBox is well inside its CropBox: four coloured quadrants over the whole media box.
QByteArray trimmedPage()
{
    // The crop box measures 280 x 360 and the trim box 140 x 200. Both are centred on (150, 200),
    // where the quadrants meet.
    return PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /CropBox [10 20 290 380] /TrimBox [80 100 220 300]"
        " /Contents 4 0 R >>",
        stream("", "1 0 0 rg 0 0 150 200 re f 0 0 1 rg 150 0 150 200 re f 0 1 0 rg 0 200 150 200 re f"
                   " 1 1 0 rg 150 200 150 200 re f"),
    });
}

// At 72 dpi one pixel is one PDF point, so image sizes equal page sizes. With -singlefile the
// output name carries no page number, which is why prefix + ".png" finds it. A failed run gives a
// null image.
QImage renderWithPdftoppm(const QString& pdf, const QString& prefix)
{
    int code = -1;
    ProtectedPdfFixtures::runTool("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, prefix}, &code);
    return code == 0 ? QImage(prefix + ".png").convertToFormat(QImage::Format_RGB32) : QImage();
}

// Fractions are cut off, not rounded: in an image 200 high, 0 reads row 199 and 197.5 reads row 2.
// The point must lie inside the image.
QRgb pixelAt(const QImage& image, double x, double yFromBottom)
{
    return image.pixel(int(x), image.height() - 1 - int(yFromBottom));
}

} // namespace

TEST(SplitOutputLayout, OnlyVisibleAnnotationsAreDrawnAndThoseClippedToTheContentFrame)
{
    QTemporaryDir folder;
    auto source = PdfDocument::openBytes(annotatedPage());
    auto flattened = flattenedAnnotationsCopy(*source);
    const OutputLayout layout = OutputLayout::make(QSizeF(200, 200), 1, style(PDFPageNumbering::Mode::fit));
    const QRectF frame = layout.layout.contentFrame;
    PdfWriter writer;
    layout.draw(writer.beginPage(layout.size), *flattened, 0);
    writer.endPage();
    const QString path = folder.filePath("out.pdf");
    writer.write(path);
    const QImage image = renderWithPdftoppm(path, folder.filePath("out"));
    // A null image from a failed run has size 0 x 0 and stops the test here, before any pixel is
    // read.
    ASSERT_EQ(image.size(), QSize(200, 200));

    // The visible square shows inside the frame up to its top-right corner, and nothing of it beyond.
    const QPointF corner(frame.right() - 3, frame.y() + frame.height() - 3); // y() is the bottom edge here
    EXPECT_EQ(pixelAt(image, corner.x(), corner.y()), qRgb(255, 0, 0));
    EXPECT_EQ(pixelAt(image, frame.right() + 2, frame.y() + frame.height() + 2), qRgb(255, 255, 255));
    // The hidden one is nowhere.
    const QPointF hidden(frame.x() + frame.width() * 0.2, frame.y() + frame.height() * 0.2);
    // The hidden square spans 20 to 60 of 200, so its centre is at 0.2 of the frame in both
    // directions.
    EXPECT_EQ(pixelAt(image, hidden.x(), hidden.y()), qRgb(255, 255, 255));
    // Flattening worked on a copy: the source page keeps both annotations and its own content.
    QPDFObjectHandle page = source->pageObject(0);
    ASSERT_TRUE(page.getKey("/Annots").isArray());
    EXPECT_EQ(page.getKey("/Annots").getArrayNItems(), 2);
    // Holds the buffer alive while its bytes are copied below.
    const auto content = page.getKey("/Contents").getStreamData();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(content->getBuffer()), qsizetype(content->getSize())),
              QByteArray("1 1 1 rg 0 0 200 200 re f"));
}

TEST(SplitOutputLayout, PageWithATrimBoxInsideItsCropBoxComesOutLikeItsPreview)
{
    QTemporaryDir folder;
    auto source = PdfDocument::openBytes(trimmedPage());
    const QSizeF size(280, 360); // the crop box
    for (PDFPageNumbering::Mode mode : {PDFPageNumbering::Mode::fit, PDFPageNumbering::Mode::overlay}) {
        const OutputLayout layout = OutputLayout::make(size, 12, style(mode));
        PdfWriter writer;
        layout.draw(writer.beginPage(size), *source, 0);
        writer.endPage();
        const QString path = folder.filePath("trim.pdf");
        writer.write(path);
        const QImage printed = renderWithPdftoppm(path, folder.filePath("trim"));
        ASSERT_EQ(printed.size(), QSize(280, 360));

        QImage preview(printed.size(), QImage::Format_RGB32);
        // Overlay mode paints no paper, so the background has to be white already, like the blank
        // page in the rendered PDF.
        preview.fill(Qt::white);
        {
            // Turns page height y into row 360 - y. The inner block ends the canvas before the
            // preview's pixels are read.
            RasterCanvas canvas(preview, QTransform(1, 0, 0, -1, 0, size.height()));
            layout.draw(canvas, *source, 0);
        }
        // Compare away from edges, where smoothing differs between the two renderers.
        int differing = 0, compared = 0;
        for (int y = 0; y < printed.height(); y += 2)
            for (int x = 0; x < printed.width(); x += 2) {
                const QRgb a = printed.pixel(x, y), b = preview.pixel(x, y);
                ++compared;
                if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 60)
                    ++differing;
            }
        // Sampling every second row and column compares 180 x 140 = 25200 pixels, so at most 503
        // may differ.
        EXPECT_LT(differing, compared / 50) << "mode " << int(mode);
        // The crop box's corner, not the trim box's, is at the content frame's corner: red at the
        // lower left of the frame.
        const QRectF frame = layout.layout.contentFrame;
        // In overlay mode the frame is the whole page and a white plate is drawn over it, so the
        // sample sits 43 units up instead of 3.
        EXPECT_EQ(pixelAt(printed, frame.x() + 3, frame.y() + 3 + (mode == PDFPageNumbering::Mode::overlay ? 40 : 0)),
                  qRgb(255, 0, 0));
    }
}
