/*
 * Draws PDF pages and plain fills through a RasterCanvas into RGB32 images that start white, then
 * checks the resulting pixels. Each test opens its source PDF from bytes and builds a transform
 * that flips y, because PDF points count upwards and image rows downwards. The canvas writes
 * straight into the image it was given, so expected colours are read from the QImage and not from
 * the canvas. Page sizes, colours and sample points come from the shared scene helpers.
 */
#include "CanvasScene.h"

#include "platform/pdf/RasterCanvas.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The bitmap a preview makes: white, y flipped, points scaled by `scale`.
QImage drawScenePage(int page, double scale, PdfDocument& plain, PdfDocument& rotated, QTransform& pointsToPixels)
{
    // Both sides round up so that a fractional page keeps its last partial pixel: 100.5 points at
    // scale 1 give 101 pixels.
    const QSizeF size = scene::kPageSizes[page] * scale;
    QImage image(int(std::ceil(size.width())), int(std::ceil(size.height())), QImage::Format_RGB32);
    image.fill(Qt::white);
    // The offset is the unrounded height: at scale 2 the top of a 100 point high page maps to -200
    // + 200 = row 0.
    pointsToPixels = QTransform(scale, 0, 0, -scale, 0, size.height());
    {
        RasterCanvas canvas(image, pointsToPixels);
        scene::drawPage(canvas, page, plain, rotated);
    }
    return image;
}

TEST(RasterCanvas, SceneMatchesThePdfCanvasAtOneAndTwoPixelsPerPoint)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto plain = PdfDocument::openBytes(scene::sourcePdf());
    const QByteArray rotatedBytes = scene::rotatedSourcePdf(folder.path());
    ASSERT_FALSE(rotatedBytes.isEmpty());
    auto rotated = PdfDocument::openBytes(rotatedBytes);

    for (double scale : {1.0, 2.0}) {
        for (int page = 0; page < 2; ++page) {
            QTransform pointsToPixels;
            const QImage image = drawScenePage(page, scale, *plain, *rotated, pointsToPixels);
            EXPECT_EQ(image.format(), QImage::Format_RGB32);
            scene::expectSamples(page, image, pointsToPixels, scale == 1 ? "raster x1" : "raster x2");
        }
    }
}

TEST(RasterCanvas, PageUnderARotatedTransformLandsWhereTheTransformPutsIt)
{
    auto plain = PdfDocument::openBytes(scene::sourcePdf());
    QImage image(100, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QTransform flip(1, 0, 0, -1, 0, 200);
    {
        RasterCanvas canvas(image, flip);
        // A quarter turn counter-clockwise about the origin, moved back into view: the 200 x 100
        // page stands upright with its left (red) half at the bottom.
        canvas.concat(QTransform(0, 1, -1, 0, 100, 0));
        // The turn sends (x, y) to (100 - y, x), so page point (50, 50) stays put and (150, 50)
        // goes to (50, 150), the two points sampled below.
        canvas.drawPage(*plain, 0, QRectF(0, 0, 200, 100));
    }
    EXPECT_EQ(image.pixelColor(flip.map(QPointF(50, 50)).toPoint()), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(flip.map(QPointF(50, 150)).toPoint()), QColor(Qt::blue));
}

TEST(RasterCanvas, AnnotationsAreDrawnOnlyWhenAsked)
{
    auto annotated = PdfDocument::openBytes(scene::annotatedPdf());
    for (bool drawAnnotations : {false, true}) {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            RasterCanvas canvas(image, QTransform(1, 0, 0, -1, 0, 100), RasterCanvas::Options{drawAnnotations});
            canvas.drawPage(*annotated, 0, QRectF(0, 0, 200, 100));
        }
        // White without annotations shows that the page itself leaves this spot bare, while the
        // red half must not depend on the option.
        EXPECT_EQ(image.pixelColor(150, 50), drawAnnotations ? QColor(Qt::green) : QColor(Qt::white)) << drawAnnotations;
        EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::red)) << drawAnnotations;
    }
}

TEST(RasterCanvas, UnbalancedRestoreIsIgnoredAndFailuresAreReported)
{
    auto plain = PdfDocument::openBytes(scene::sourcePdf());
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    RasterCanvas canvas(image, QTransform(1, 0, 0, -1, 0, 10));
    // No save came before this restore; the fill after it must still reach the image through the
    // starting transform.
    canvas.restore();
    canvas.fillRect(QRectF(0, 0, 10, 10), scene::kGreen);
    EXPECT_THROW(canvas.drawPage(*plain, 3, QRectF(0, 0, 10, 10)), PdfError);
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::green));
}

} // namespace
