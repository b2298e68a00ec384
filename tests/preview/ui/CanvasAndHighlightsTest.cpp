/*
 * Checks how the preview canvas fits, zooms, pans and scrolls a page, and how the highlight layer
 * paints its boxes. The canvas tests send made-up mouse, wheel and key events to one fixture of
 * known size, then read back zoom, offset, page rectangle, scroll bars and button text. The layer
 * tests render the widget into an image and look at single pixels, so their expected values follow
 * from the geometry by hand.
 */
#include "preview/ui/PDFPreviewCanvas.h"
#include "preview/ui/PDFTextHighlightLayer.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

QImage page(int w = 100, int h = 200)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// A 400 × 400 canvas showing a 100 × 200 image: fitted 180 × 360.
struct Canvas {
    // The number 1 identifies the bitmap; passing it again later means that the same picture is
    // shown.
    Canvas() : canvas(page(), 1, QStringLiteral("第 1 页"), false)
    {
        canvas.resize(400, 400);
        canvas.show();
    }
    QString label() const { return canvas.zoomButton()->text(); }
    QString name() const { return canvas.zoomButton()->accessibleName(); }
    void drag(QPoint from, QPoint to)
    {
        QTest::mousePress(&canvas, Qt::LeftButton, {}, from);
        QTest::mouseMove(&canvas, to);
        QTest::mouseRelease(&canvas, Qt::LeftButton, {}, to);
    }
    PDFPreviewCanvas canvas;
};

TEST(PDFPreviewCanvas, FitsThePageInsideTwentyPointsAndNeverDividesByZero)
{
    // Twenty points on each side leave 360 × 360. The smaller of 360 / 100 and 360 / 200 is 1.8,
    // which gives 180 × 360.
    EXPECT_EQ(PDFPreviewCanvas::fittedSize(QSizeF(400, 400), QSize(100, 200)), QSizeF(180, 360));
    EXPECT_EQ(PDFPreviewCanvas::fittedSize(QSizeF(1000, 100), QSize(10, 10)), QSizeF(60, 60)) << "small images grow";
    // 30 − 40 is negative and 41 − 40 is 1, so both sides are held at 1 and the scale never
    // reaches zero.
    EXPECT_EQ(PDFPreviewCanvas::fittedSize(QSizeF(30, 41), QSize(100, 100)), QSizeF(1, 1)) << "1 point each way";
    EXPECT_TRUE(PDFPreviewCanvas::fittedSize(QSizeF(400, 400), QSize()).isEmpty());
    // At 2× the page is 360 × 720. Its height exceeds the view by 320, half of which can be moved
    // either way from the centre.
    EXPECT_EQ(PDFPreviewCanvas::panLimit(2, QSizeF(180, 360), QSizeF(400, 400)), QPointF(0, 160))
        << "narrower than the view: vertical movement only";
}

TEST(PDFPreviewCanvas, DoubleClickTogglesBetweenOneAndTwoAndTheButtonFollows)
{
    Canvas c;
    EXPECT_EQ(c.label(), QStringLiteral("1.0×"));
    EXPECT_EQ(c.name(), QStringLiteral("放大预览"));
    c.drag(QPoint(200, 200), QPoint(260, 260));
    EXPECT_EQ(c.canvas.offset(), QPointF()) << "no drag at 1×";

    QTest::mouseDClick(&c.canvas, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(c.canvas.zoom(), 2);
    EXPECT_EQ(c.label(), QStringLiteral("2.0×"));
    EXPECT_EQ(c.name(), QStringLiteral("重置预览缩放"));
    // (400 − 360) / 2 = 20 and (400 − 720) / 2 = −160.
    EXPECT_EQ(c.canvas.sheetRect(), QRectF(20, -160, 360, 720)) << "centred";

    // Moves 60 to the right and 300 down, beyond the limit in both directions.
    c.drag(QPoint(200, 200), QPoint(260, 500));
    EXPECT_EQ(c.canvas.offset(), QPointF(0, 160)) << "x limit 0, y clamped to 160";

    c.canvas.zoomButton()->click();
    EXPECT_EQ(c.canvas.zoom(), 1);
    EXPECT_EQ(c.canvas.offset(), QPointF());
    EXPECT_EQ(c.name(), QStringLiteral("放大预览"));
}

// Zoomed, the page scrolls as in any viewer: the wheel, the keys and the scroll bars it shows.
TEST(PDFPreviewCanvas, ZoomedTheWheelKeysAndScrollBarsMoveThePage)
{
    Canvas c;
    auto wheel = [&](QPoint angle) {
        // The pixel delta is empty, so the canvas has only the angle to go by; 120 is one notch of
        // an ordinary wheel.
        QWheelEvent event(QPointF(200, 200), c.canvas.mapToGlobal(QPointF(200, 200)), QPoint(), angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&c.canvas, &event);
    };
    wheel(QPoint(0, -120));
    EXPECT_EQ(c.canvas.offset(), QPointF()) << "nothing to scroll at 1×";
    EXPECT_FALSE(c.canvas.verticalScrollBar()->isVisible());
    EXPECT_FALSE(c.canvas.horizontalScrollBar()->isVisible());

    c.canvas.toggleZoom(); // 2×: 360 × 720 in 400 × 400, movable by 160 up and down only
    ASSERT_TRUE(c.canvas.verticalScrollBar()->isVisible());
    EXPECT_FALSE(c.canvas.horizontalScrollBar()->isVisible()) << "the page is narrower than the view";
    // The range is twice the pan limit of 160, and the bar's value is 160 minus the vertical
    // offset. Centred gives 160, an offset of −60 gives 220, and a value of 100 gives an offset of
    // 60.
    EXPECT_EQ(c.canvas.verticalScrollBar()->maximum(), 320);
    EXPECT_EQ(c.canvas.verticalScrollBar()->value(), 160) << "centred";

    wheel(QPoint(0, -120));
    EXPECT_EQ(c.canvas.offset(), QPointF(0, -60)) << "a notch down shows more of the bottom";
    EXPECT_EQ(c.canvas.verticalScrollBar()->value(), 220);
    QTest::keyClick(&c.canvas, Qt::Key_PageDown);
    EXPECT_EQ(c.canvas.offset(), QPointF(0, -160)) << "down to the bottom edge, no further";
    QTest::keyClick(&c.canvas, Qt::Key_Up);
    EXPECT_EQ(c.canvas.offset(), QPointF(0, -120));
    QTest::keyClick(&c.canvas, Qt::Key_Home);
    EXPECT_EQ(c.canvas.offset(), QPointF(0, 160));
    EXPECT_EQ(c.canvas.verticalScrollBar()->value(), 0);
    QTest::keyClick(&c.canvas, Qt::Key_PageUp);
    EXPECT_EQ(c.canvas.offset(), QPointF(0, 160));

    c.canvas.verticalScrollBar()->setValue(100);
    EXPECT_EQ(c.canvas.offset(), QPointF(0, 60)) << "the bar moves the page";
    EXPECT_EQ(c.canvas.sheetRect(), QRectF(20, -100, 360, 720));

    c.canvas.toggleZoom();
    EXPECT_FALSE(c.canvas.verticalScrollBar()->isVisible());
}

TEST(PDFPreviewCanvas, PinchFollowsLiveAndCommitsWithinOneToFour)
{
    Canvas c;
    c.canvas.beginMagnification();
    // The factor applies to the zoom at which the pinch began, here 1. Each update replaces the
    // one before: 9 is not multiplied by 2.5, it is simply cut to 4.
    c.canvas.updateMagnification(2.5);
    EXPECT_EQ(c.label(), QStringLiteral("2.5×")) << "live";
    EXPECT_EQ(c.canvas.zoom(), 1) << "not committed yet";
    c.canvas.updateMagnification(9);
    EXPECT_EQ(c.label(), QStringLiteral("4.0×"));
    c.canvas.endMagnification();
    EXPECT_EQ(c.canvas.zoom(), 4);

    c.canvas.beginMagnification();
    // 4 × 0.1 is 0.4, which is raised to 1; at 1× the offset must be zero again.
    c.canvas.updateMagnification(0.1);
    c.canvas.endMagnification();
    EXPECT_EQ(c.canvas.zoom(), 1);
    EXPECT_EQ(c.canvas.offset(), QPointF());

    // Ctrl+wheel drives the same path; a pause ends it.
    for (int i = 0; i < 8; ++i) {
        QWheelEvent wheel(QPointF(200, 200), c.canvas.mapToGlobal(QPointF(200, 200)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&c.canvas, &wheel);
    }
    EXPECT_EQ(c.label(), QStringLiteral("2.1×")) << "1.1 to the 8th";
    // Nothing calls endMagnification() here, so the zoom can only be committed by the pause after
    // the last wheel event.
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.canvas.zoom() > 2; }, 2000));
}

TEST(PDFPreviewCanvas, OnlyANewBitmapResetsTheZoom)
{
    Canvas c;
    c.canvas.toggleZoom();
    // page() builds a new image with equal pixels each time, so the number is all that differs
    // between these two calls.
    c.canvas.setImage(page(), 1); // the same bitmap shown again
    EXPECT_EQ(c.canvas.zoom(), 2);
    c.canvas.setImage(page(), 2); // a new rendering of the same page
    EXPECT_EQ(c.canvas.zoom(), 1);
    EXPECT_EQ(c.label(), QStringLiteral("1.0×"));
}

TEST(PDFTextHighlightLayer, DrawsBoxesGrownByAPointWithTheStrokeInside)
{
    PDFTextHighlightLayer layer;
    layer.resize(200, 300);
    // The rectangle is in fractions of the page, with y counted from the bottom. On 200 × 300 it
    // spans x 100 to 120 and rows 120 to 150, and one more point on each side gives the box below.
    layer.setHighlights({{{QRectF(0.5, 0.5, 0.1, 0.1)}, QColor(255, 0, 0)}});
    QImage image(200, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    layer.render(&image);

    // 22 × 32 centred at (110, 135): x 99 … 121, y 119 … 151.
    const auto red = [&](int x, int y) { return qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 80; };
    EXPECT_TRUE(red(99, 135)) << "the stroke starts at the box's edge";
    EXPECT_TRUE(red(120, 135));
    EXPECT_FALSE(red(98, 135)) << "nothing outside the box";
    // The box ends at 121, so column 120 is the last one it covers.
    EXPECT_FALSE(red(121, 135));
    EXPECT_TRUE(red(110, 119));
    EXPECT_FALSE(red(110, 118));
    const QRgb inside = image.pixel(110, 135);
    EXPECT_NEAR(qGreen(inside), 255 * (1 - 0.23), 4) << "the fill at 23 %";

    // Clicks pass through to whatever lies beneath, and assistive tools are told that the layer is
    // invisible.
    EXPECT_TRUE(layer.testAttribute(Qt::WA_TransparentForMouseEvents));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&layer);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->state().invisible);
}

TEST(PDFTextHighlightLayer, ZeroSizedBoxesStillShowAndEmptyListsDrawNothing)
{
    // Two highlights over the same text both show: the later fill adds over the earlier one.
    const auto fillAt = [](int strokes) {
        PDFTextHighlightLayer layer;
        layer.resize(200, 300);
        QList<PDFTextHighlight> list;
        for (int i = 0; i < strokes; ++i)
            list.append({{QRectF(0.2, 0.2, 0.5, 0.5)}, QColor(0, 0, 255)});
        layer.setHighlights(list);
        QImage image(200, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        layer.render(&image);
        // The pixel is the middle of the box, away from the stroke. Blue over white lowers red:
        // one fill at 23 % leaves about 196 and two leave about 151.
        return qRed(image.pixel(90, 165));
    };
    EXPECT_LT(fillAt(2), fillAt(1) - 20);

    // y = 1 is the top of the page. A point at (50, 0) grown by one on each side becomes 2 × 2
    // starting at (49, −1).
    const QRectF zero = PDFTextMarkers::markerRect(QRectF(0.25, 1, 0, 0), QSizeF(200, 300));
    EXPECT_EQ(zero, QRectF(49, -1, 2, 2)) << "at the top edge of the picture";
    PDFTextHighlightLayer layer;
    layer.resize(50, 50);
    // One highlight with a colour but no rectangles.
    layer.setHighlights({{{}, Qt::red}});
    QImage image(50, 50, QImage::Format_RGB32);
    image.fill(Qt::white);
    layer.render(&image);
    for (int y = 0; y < 50; y += 7)
        for (int x = 0; x < 50; x += 7)
            ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255));
}

} // namespace
