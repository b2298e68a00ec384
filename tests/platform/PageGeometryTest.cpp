/*
 * Checks how a page's boxes and rotation determine its displayed size, and how the page is fitted
 * into a frame. The helper builds a geometry from two boxes and an angle, and the tests compare
 * sizes and mapped points with values worked out by hand.
 */
#include "platform/pdf/PageGeometry.h"

#include <gtest/gtest.h>

namespace {

PageGeometry page(QRectF media, QRectF crop, int rotation)
{
    PageGeometry g;
    g.mediaBox = media;
    g.cropBox = crop;
    g.rotation = rotation;
    return g;
}

TEST(PageGeometry, VisibleSizeIsCropWithinMediaWithRotation)
{
    struct Case {
        QRectF media, crop;
        int rotation;
        QSizeF expected;
    } cases[] = {
        {{0, 0, 600, 800}, {0, 0, 600, 800}, 0, {600, 800}},
        {{0, 0, 600, 800}, {0, 0, 600, 800}, 90, {800, 600}},
        {{0, 0, 600, 800}, {0, 0, 600, 800}, 180, {600, 800}},
        {{0, 0, 600, 800}, {0, 0, 600, 800}, 270, {800, 600}},
        {{0, 0, 600, 800}, {500, 700, 300, 300}, 0, {100, 100}},  // partly outside
        {{0, 0, 600, 800}, {700, 900, 100, 100}, 0, {0, 0}},      // wholly outside
    };
    // In the partly outside case the crop box spans 500 to 800 by 700 to 1000, and the media box
    // ends at 600 by 800, which leaves 100 x 100. With no overlap the size is zero, not negative.
    // A quarter turn swaps width and height.
    for (const Case& c : cases) {
        const QSizeF size = page(c.media, c.crop, c.rotation).visibleSize();
        EXPECT_DOUBLE_EQ(size.width(), c.expected.width());
        EXPECT_DOUBLE_EQ(size.height(), c.expected.height());
    }
}

TEST(PageGeometry, DrawingTransformPutsCornersWhereTheRotationSays)
{
    // A 200 x 100 visible box at (50, 20), drawn into a frame of its displayed size.
    const QRectF box(50, 20, 200, 100);
    // Coordinates have y pointing up. Turned 90 degrees clockwise, the box is shown 100 wide and
    // 200 high, and its lower-left corner becomes the upper-left one at (0, 200).
    struct Case {
        int rotation;
        QPointF lowerLeftLandsAt; // where the box's lower-left corner goes
    } cases[] = {{0, {0, 0}}, {90, {0, 200}}, {180, {200, 100}}, {270, {100, 0}}};
    for (const Case& c : cases) {
        const PageGeometry g = page({0, 0, 400, 400}, box, c.rotation);
        const QSizeF s = g.visibleSize();
        // The frame has the displayed size, so no scaling takes part and only the turn and the
        // shift are tested.
        const QTransform t = g.drawingTransform(QRectF(QPointF(0, 0), s));
        const QPointF ll = t.map(QPointF(box.x(), box.y()));
        EXPECT_NEAR(ll.x(), c.lowerLeftLandsAt.x(), 1e-9) << c.rotation;
        EXPECT_NEAR(ll.y(), c.lowerLeftLandsAt.y(), 1e-9) << c.rotation;
        // One corner doesn't settle the whole transform, so the box must also fill the frame.
        // Rounding to whole numbers absorbs floating-point error.
        EXPECT_TRUE(t.mapRect(box).toRect() == QRectF(QPointF(0, 0), s).toRect()) << c.rotation;
    }
}

TEST(PageGeometry, DrawingTransformKeepsAspectCentresAndNeverEnlarges)
{
    const PageGeometry g = page({0, 0, 100, 50}, {0, 0, 100, 50}, 0);
    // The width limits the scale to 0.5. The page becomes 50 x 25 and is centred in height at (50
    // - 25) / 2 = 12.5.
    const QRectF small = g.drawingTransform(QRectF(0, 0, 50, 50)).mapRect(QRectF(0, 0, 100, 50));
    EXPECT_NEAR(small.x(), 0, 1e-9);
    EXPECT_NEAR(small.y(), 12.5, 1e-9);
    EXPECT_NEAR(small.width(), 50, 1e-9);
    // The frame would allow a factor of 4, but the scale stops at 1. The page keeps 100 x 50 and
    // is centred at (400 - 100) / 2 = 150 and (400 - 50) / 2 = 175.
    const QRectF large = g.drawingTransform(QRectF(0, 0, 400, 400)).mapRect(QRectF(0, 0, 100, 50));
    EXPECT_NEAR(large.width(), 100, 1e-9);
    EXPECT_NEAR(large.x(), 150, 1e-9);
    EXPECT_NEAR(large.y(), 175, 1e-9);
}

} // namespace
