/*
 * Drives single thumbnail widgets with hand-controlled asynchronous loads and checks what they
 * show at each stage. A Loads object holds the switches and counters, and content() ties it to a
 * cell through callbacks that read those switches when they run. A test flips a switch and then
 * spins the event loop through QTest::qWait or qWaitFor, so that the load can advance. Loads has
 * to outlive the cells built on it, because the callbacks keep a pointer or reference to it.
 */
#include "preview/ui/PDFThumbnail.h"

#include "pdfservices/PDFDocumentFailure.h"
#include "platform/async/Cancellation.h"

#include <QCoroTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Shows = PDFThumbnail::Shows;

// A single flat colour lets one pixel tell which load a shown picture came from. The 70 × 100
// shape fixes the sheet's width: 116 high gives 81 wide.
QImage picture(QColor color)
{
    QImage image(70, 100, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Loads that wait for the test, then answer with a picture, a failure or a cancellation.
struct Loads {
    bool released = false;
    int started = 0;
    int cancelled = 0;
    std::optional<QImage> cache;
    QString failWith;

    PDFThumbnail::Load load(QColor color)
    {
        return [this, color](std::stop_token token) -> QCoro::Task<QImage> {
            ++started;
            // The stop request ends the wait too, so a cancelled load finishes without the test
            // releasing it. The sleep hands control back between two looks at the flags.
            while (!released && !token.stop_requested())
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            // Cancellation wins over release: a load that was released and cancelled at once
            // counts as cancelled and gives no picture.
            if (token.stop_requested()) {
                ++cancelled;
                throw TaskCancelled();
            }
            // Read after the wait, so a test may still set failWith while the load is held.
            if (!failWith.isEmpty())
                throw PDFDocumentFailure::unreadable(failWith);
            co_return picture(color);
        };
    }
};

// The render identity changes with the size (p3@145, p3@290), while the frame identity names the
// page alone (p3). Without a frame argument the cell gets no frame identity.
PDFThumbnail::Content content(Loads& loads, const QString& render, QColor color, std::optional<QString> frame = std::nullopt)
{
    PDFThumbnail::Content c{ThumbnailNamespace(render)};
    c.page = PDFThumbnailGrid::Page{QStringLiteral("组 A"), 3, std::nullopt, std::nullopt};
    c.height = 116;
    if (frame)
        c.frameIdentity = ThumbnailNamespace(*frame);
    // Looks at the cache at the time of the call, so a test can fill or empty it after the content
    // is built.
    c.cachedImage = [&loads] { return loads.cache; };
    c.load = loads.load(color);
    return c;
}

TEST(PDFThumbnail, LoadsWhileOnScreenAndKeepsTheOldPictureOfTheSamePageWhileANewSizeLoads)
{
    Loads loads;
    PDFThumbnail cell(content(loads, QStringLiteral("p3@145"), Qt::red, QStringLiteral("p3")));
    cell.resize(145, cell.sizeHint().height());
    EXPECT_GT(cell.sizeHint().height(), 116) << "the picture area and the caption";
    EXPECT_DOUBLE_EQ(cell.pictureHeight(), 116);
    // The wait gives a wrongly started load time to count itself before the check.
    QTest::qWait(20);
    EXPECT_EQ(loads.started, 0) << "nothing off screen";
    cell.setOnScreen(true);
    EXPECT_EQ(cell.shows(), Shows::spinner);
    EXPECT_EQ(cell.accessibleValueText(), QStringLiteral("正在渲染缩略图"));
    loads.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell.shows() == Shows::picture; }, 2000));
    EXPECT_EQ(cell.shownPicture()->pixelColor(1, 1), QColor(Qt::red));

    // Same page, new size: the red picture stays until the blue one arrives.
    loads.released = false;
    // The release was taken back first; otherwise the blue load could finish before the red
    // picture is seen standing in for it.
    cell.setContent(content(loads, QStringLiteral("p3@290"), Qt::blue, QStringLiteral("p3")));
    EXPECT_TRUE(cell.loading());
    EXPECT_EQ(cell.shownPicture()->pixelColor(1, 1), QColor(Qt::red));
    loads.released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cell.loading(); }, 2000));
    EXPECT_EQ(cell.shownPicture()->pixelColor(1, 1), QColor(Qt::blue));

    // Another page: never the previous page's picture.
    loads.released = false;
    cell.setContent(content(loads, QStringLiteral("p4@290"), Qt::green, QStringLiteral("p4")));
    EXPECT_EQ(cell.shows(), Shows::spinner);

    // Leaving the screen cancels the load and gives the picture back to the cache.
    cell.setOnScreen(false);
    QTest::qWait(20);
    // Only the green load was still waiting. The red and the blue one had ended with a picture, so
    // they do not count here.
    EXPECT_EQ(loads.cancelled, 1);
    EXPECT_FALSE(cell.loading());
    EXPECT_TRUE(cell.heldImage().isNull());
}

TEST(PDFThumbnail, ShowsTheCacheAtOnceAFailureOnceAndNothingWhileTheWindowIsClosed)
{
    Loads loads;
    // Yellow in the cache against red from the load: a load count of zero shows that the picture
    // came from the cache.
    loads.cache = picture(Qt::yellow);
    PDFThumbnail cached(content(loads, QStringLiteral("a"), Qt::red));
    cached.setOnScreen(true);
    EXPECT_EQ(cached.shows(), Shows::picture);
    EXPECT_EQ(loads.started, 0);

    loads.cache.reset();
    loads.failWith = QStringLiteral("a.pdf");
    loads.released = true;
    PDFThumbnail failing(content(loads, QStringLiteral("b"), Qt::red));
    failing.setOnScreen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing.shows() == Shows::warning; }, 2000));
    const QString message = PDFDocumentFailure::unreadable(QStringLiteral("a.pdf")).message();
    EXPECT_EQ(failing.failure(), message);
    EXPECT_EQ(failing.toolTipText(), QStringLiteral("组 A · 第 3 页 · ") + message);
    // Taken as the baseline for the two checks below, which both expect that no further load
    // starts.
    const int started = loads.started;
    failing.setContent(content(loads, QStringLiteral("b"), Qt::red));
    QTest::qWait(20);
    EXPECT_EQ(loads.started, started) << "not retried on screen with the same render identity";

    PDFThumbnail closed(content(loads, QStringLiteral("c"), Qt::red));
    // Made inactive before it comes on screen, so that at no moment are both conditions for a load
    // met.
    closed.setActive(false);
    closed.setOnScreen(true);
    QTest::qWait(20);
    EXPECT_EQ(loads.started, started) << "no load while the window is closed";
}

TEST(PDFThumbnail, HighlightsFollowTheOverlayKeyAndAFailedOverlayShowsNone)
{
    Loads loads;
    loads.released = true;
    int overlayLoads = 0;
    // fail is captured by value because the inner function is called after this helper has
    // returned; the counter is shared by reference across both keys.
    const auto overlay = [&](const QString& key, bool fail) {
        return PDFThumbnailOverlay{ThumbnailNamespace(key), [&overlayLoads, fail](std::stop_token) -> QCoro::Task<QList<PDFTextHighlight>> {
                                       ++overlayLoads;
                                       co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                                       if (fail)
                                           throw std::runtime_error("no");
                                       co_return QList<PDFTextHighlight>{{{QRectF(0.1, 0.1, 0.2, 0.1)}, Qt::green}};
                                   }};
    };
    auto c = content(loads, QStringLiteral("a"), Qt::white);
    c.overlay = overlay(QStringLiteral("k1"), false);
    PDFThumbnail cell(c);
    cell.setOnScreen(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell.textHighlights().size() == 1; }, 2000));
    cell.setContent(c);
    QTest::qWait(20);
    EXPECT_EQ(overlayLoads, 1) << "the same key loads nothing";
    // The failing load sleeps once before it throws, so the check right after setContent() sees
    // the k1 highlights removed by the key change and not by the failure.
    c.overlay = overlay(QStringLiteral("k2"), true);
    cell.setContent(c);
    EXPECT_TRUE(cell.textHighlights().isEmpty()) << "emptied at once";
    QTest::qWait(30);
    EXPECT_EQ(overlayLoads, 2);
    EXPECT_TRUE(cell.textHighlights().isEmpty());
    c.overlay.reset();
    cell.setContent(c);
    EXPECT_TRUE(cell.textHighlights().isEmpty());
}

TEST(PDFThumbnail, FlatPaperDrawsNoShadow)
{
    Loads loads;
    // With the picture already cached, the cell can be painted straight after setOnScreen(), with
    // no wait for a load.
    loads.cache = picture(Qt::white);
    int lightness[2] = {0, 0};
    for (bool flat : {false, true}) {
        auto c = content(loads, QStringLiteral("a"), Qt::white);
        c.flatPaper = flat;
        PDFThumbnail cell(c);
        cell.resize(145, cell.sizeHint().height());
        cell.setOnScreen(true);
        QImage out(cell.size(), QImage::Format_RGB32);
        out.fill(Qt::white);
        cell.render(&out);
        // Just below the sheet (116 high, centred: 81 × 116 at x 32): the shadow or plain white.
        lightness[flat] = out.pixelColor(72, 117).lightness();
    }
    // Index 0 is the run with the shadow and index 1 the flat one. The margin of 3 keeps a
    // rounding difference from passing as a shadow.
    EXPECT_LT(lightness[0] + 3, lightness[1]) << "the shadow darkens what lies just below the sheet";
}

} // namespace
