/*
 * Paints Data Matrix symbols onto synthetic label pages and checks what scanDataMatrix reports:
 * text, bounds, corners, and whether the scan ran to completion. For the table of pages,
 * composePage draws a case and records where the symbols landed, timedScan runs the scanner under
 * a time limit, and expectSymbols compares the two. The later tests build deliberately broken
 * symbols to drive the decoder into its step limits. The last one interrupts the scanning thread
 * with signals, to show that the outcome depends on counted steps and not on the clock.
 */
#include "platform/barcode/DataMatrixScanner.h"
#include "support/BarcodeFixtures.h"

#include <QElapsedTimer>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>
#include <time.h>

using namespace BarcodeFixtures;

namespace {

// 1 mm modules on a page of 2200 pixels per 297 mm.
constexpr double kMillimetre = 2200.0 / 297.0;
// In pixels, applied to each side of the bounds. At 1 mm modules of about 7.4 pixels this is
// roughly 0.4 of a module, so bounds that are off by a whole module fail.
constexpr double kBoundsTolerance = 3.0;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kSlowdown = 4; // sanitizer builds scan about four times slower
#else
// Multiplies the page limit below: 1500 ms in a plain build, 6000 ms under a sanitizer.
constexpr qint64 kSlowdown = 1;
#endif
// Generous: the suite runs in parallel with everything else on CI.
constexpr qint64 kPageLimitMs = 1500 * kSlowdown;

// A symbol to paint. The tables fill it by position, so the order of the fields matters: text,
// size, centre, module size, angle.
struct Placed {
    QString text;
    QString symbolSize; // empty: smallest square
    QPointF centre;
    double modulePx;
    double degrees;
};

// One page of the table. The two flags default to false, so a trailing `true` in a row means
// noise, and `false, true` means captions without noise.
struct PageCase {
    const char* name;
    std::vector<Placed> symbols;
    bool noiseSquare = false;
    bool captions = false; // a text line three modules below each symbol
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter.
// Without it a failure would dump the raw bytes of the struct.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

struct Expected {
    QString text;
    QRectF bounds;
};

// Appends to `expected` without clearing it, so the caller passes an empty vector. The bounds come
// from paintSymbol and not from the table, which makes them right for turned symbols too.
QImage composePage(const PageCase& pageCase, std::vector<Expected>& expected)
{
    QImage page = labelPage();
    if (pageCase.noiseSquare)
        paintNoiseSquare(page, {1250, 1950}, 24, 7, 42);
    for (const Placed& s : pageCase.symbols) {
        const ModuleMatrix matrix = encode(s.text, s.symbolSize);
        const QRectF bounds = paintSymbol(page, matrix, s.centre, s.modulePx, s.degrees);
        expected.push_back({s.text, bounds});
        if (pageCase.captions) {
            // This painter lives just for the block. It has to end before the next symbol is
            // painted and before the page is returned, as an image takes one active painter at a
            // time.
            QPainter p(&page);
            QFont font;
            font.setPixelSize(28);
            p.setFont(font);
            // The text box starts three modules under the symbol, about 22 pixels at 1 mm modules,
            // and is 100 pixels wider on either side, so that the centred caption fits under a
            // narrow symbol.
            p.drawText(QRectF(bounds.left() - 100, bounds.bottom() + 3 * s.modulePx, bounds.width() + 200, 40),
                       Qt::AlignTop | Qt::AlignHCenter, "批次 LOT " + s.text);
        }
    }
    return page;
}

// Times the scan alone, not the composing of the page. The limit is checked with EXPECT, so a slow
// scan is reported and its result is still returned and compared.
ScanResult timedScan(const QImage& page, const char* name)
{
    QElapsedTimer timer;
    timer.start();
    ScanResult result = scanDataMatrix(page);
    const qint64 ms = timer.elapsed();
    std::printf("[ timing ] %s: %lld ms for a %dx%d page\n", name, static_cast<long long>(ms), page.width(),
                page.height());
    EXPECT_LT(ms, kPageLimitMs) << name;
    return result;
}

// Order on the page is not compared here: symbols are looked up by text. Two symbols with the same
// text would both match the first hit, so the texts on one page must differ. The function returns
// void because the ASSERT macros need that, and a failed ASSERT leaves this function, not the
// calling test.
void expectSymbols(const ScanResult& result, const std::vector<Expected>& expected)
{
    EXPECT_TRUE(result.complete);
    // The count comes first, so a false find in text, lines or noise fails even when the placed
    // symbols were all found.
    ASSERT_EQ(result.symbols.size(), expected.size());
    for (const Expected& e : expected) {
        const auto match = std::find_if(result.symbols.begin(), result.symbols.end(),
                                        [&](const ScannedSymbol& s) { return s.text == e.text; });
        ASSERT_NE(match, result.symbols.end()) << e.text.toStdString();
        const QRectF got = match->bounds();
        EXPECT_NEAR(got.left(), e.bounds.left(), kBoundsTolerance) << e.text.toStdString();
        EXPECT_NEAR(got.top(), e.bounds.top(), kBoundsTolerance) << e.text.toStdString();
        EXPECT_NEAR(got.right(), e.bounds.right(), kBoundsTolerance) << e.text.toStdString();
        EXPECT_NEAR(got.bottom(), e.bounds.bottom(), kBoundsTolerance) << e.text.toStdString();
    }
}

class DataMatrixScannerPage : public ::testing::TestWithParam<PageCase> {};

// An empty symbol list is a real case: expectSymbols then demands zero finds and a complete scan.
TEST_P(DataMatrixScannerPage, FindsExactlyThePlacedSymbols)
{
    std::vector<Expected> expected;
    const QImage page = composePage(GetParam(), expected);
    expectSymbols(timedScan(page, GetParam().name), expected);
}

const double mm = kMillimetre;

// The rows vary position, size, angle and surroundings. For example, a 10x10 symbol with 6-pixel
// modules is 60 pixels wide, so centred at x = 50 it spans about 20 to 80. The lambda at the end
// turns `name` into the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    LabelPages, DataMatrixScannerPage,
    ::testing::Values(
        PageCase{"NoSymbolTextAndLinesOnly", {}},
        PageCase{"NoSymbolButSymbolLikeNoise", {}, true},
        PageCase{"OneNearTopLeftCorner", {{"LBL-0001", {}, {150, 150}, mm, 0}}},
        PageCase{"SmallTenByTenNearBottomRight", {{"1234", "10x10", {1400, 2085}, mm, 0}}},
        PageCase{"AcrossTheFrameAtTheBitmapEdge", {{"E12", "10x10", {50, 1100}, 6, 0}}},
        PageCase{"RotatedNinetyDegrees", {{"ROT90-A", {}, {1380, 170}, mm, 90}}},
        PageCase{"RotatedThirtyDegrees", {{"ROT30-B", {}, {220, 1950}, mm, 30}}},
        PageCase{"TwoSymbols", {{"FIRST-1", {}, {1350, 1980}, mm, 0}, {"SECOND-2", {}, {200, 300}, 10, 0}}},
        PageCase{"ThreeSymbolsOfMixedSizesAndAngles",
                 {{"BIG-SYMBOL-0003", {}, {780, 1930}, 14, 0},
                  {"A", {}, {150, 150}, mm, 0},
                  {"C-3", {}, {1380, 300}, 9, 45}}},
        PageCase{"NextToTextWithNoise", {{"NEAR-TEXT", {}, {1300, 600}, mm, 0}}, true},
        PageCase{"CaptionsThreeModulesBelow",
                 {{"CAPTION-1", {}, {300, 1900}, mm, 0}, {"CAPTION-2", {}, {1200, 1850}, mm, 90}},
                 false,
                 true},
        PageCase{"Rectangle16x48", {{"AZ:00000001", "16x48", {900, 1950}, mm, 0}}},
        PageCase{"Rectangle12x36RotatedNinetyDegrees", {{"AZ:12", "12x36", {1400, 500}, mm, 90}}},
        PageCase{"Rectangle8x32RotatedTwentyDegrees", {{"RECT-8", "8x32", {400, 1950}, 9, 20}}},
        PageCase{"RectangleAndSquare",
                 {{"AZ:00000002", "16x48", {1100, 1980}, mm, 0}, {"SQUARE-2", {}, {250, 250}, mm, 0}}}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// Bounds alone can't tell a square symbol from the same one turned by a quarter, since both fill
// the same box. The corners can: they start at the finder's angle and go round from there, so
// their order carries the orientation.
TEST(DataMatrixScanner, CornersAreInTopLeftPixelCoordinatesStartingAtTheFinderCorner)
{
    QImage page = labelPage();
    const ModuleMatrix matrix = encode("CORNER-0");
    const QRectF upright = paintSymbol(page, matrix, {300, 1900}, 8, 0);
    const QRectF turned = paintSymbol(page, matrix, {1250, 1900}, 8, 90);
    const ScanResult result = scanDataMatrix(page);
    // ASSERT, because the indexing below would run past the end with fewer symbols.
    ASSERT_EQ(result.symbols.size(), 2u);
    // Ordered top to bottom, then left to right: the same top, so the upright one first.
    const ScannedSymbol& a = result.symbols[0];
    const ScannedSymbol& b = result.symbols[1];
    EXPECT_NEAR(a.bounds().left(), upright.left(), kBoundsTolerance);
    EXPECT_NEAR(b.bounds().left(), turned.left(), kBoundsTolerance);
    // Upright: the L finder's angle is the bottom left corner, the next corner the bottom right.
    EXPECT_NEAR(a.corners[0].x(), upright.left(), kBoundsTolerance);
    EXPECT_NEAR(a.corners[0].y(), upright.bottom(), kBoundsTolerance);
    EXPECT_NEAR(a.corners[1].x(), upright.right(), kBoundsTolerance);
    EXPECT_NEAR(a.corners[1].y(), upright.bottom(), kBoundsTolerance);
    // The third corner completes the round for the upright symbol: bottom left, bottom right, then
    // the top.
    EXPECT_NEAR(a.corners[2].y(), upright.top(), kBoundsTolerance);
    // Turned a quarter clockwise: the finder's angle moves to the top left.
    EXPECT_NEAR(b.corners[0].x(), turned.left(), kBoundsTolerance);
    EXPECT_NEAR(b.corners[0].y(), turned.top(), kBoundsTolerance);
}

TEST(DataMatrixScanner, AcceptsAnyImageFormat)
{
    QImage page = labelPage();
    const ModuleMatrix matrix = encode("FORMAT-7");
    const QRectF placed = paintSymbol(page, matrix, {1300, 2000}, mm, 0);
    // Covers 8, 32, 24 and 1 bit per pixel, so a scanner that assumed one pixel layout would fail
    // here. The painted bounds hold for each of them, as converting the format leaves the size
    // alone.
    for (QImage::Format format : {QImage::Format_Grayscale8, QImage::Format_ARGB32_Premultiplied,
                                  QImage::Format_RGB888, QImage::Format_Mono}) {
        SCOPED_TRACE(int(format));
        expectSymbols(scanDataMatrix(page.convertToFormat(format)), {{"FORMAT-7", placed}});
    }
}

TEST(DataMatrixScanner, DecodesNonAsciiTextAsUtf8)
{
    // The two Chinese characters take three bytes each in UTF-8, so the symbol's text is 9 bytes
    // for 5 characters. Reading the bytes as Latin-1 would give 9 characters and fail the
    // comparison.
    QImage page = labelPage();
    const ModuleMatrix matrix = encode("编号-12");
    const QRectF placed = paintSymbol(page, matrix, {300, 2000}, mm, 0);
    expectSymbols(scanDataMatrix(page), {{"编号-12", placed}});
}

TEST(DataMatrixScanner, NullOrTinyImageGivesNothingComplete)
{
    // An image with no room for a symbol counts as fully searched: `complete` is true because
    // nothing was cut short, not because something was found.
    for (const QImage& image : {QImage(), QImage(5, 5, QImage::Format_RGB32)}) {
        const ScanResult result = scanDataMatrix(image);
        EXPECT_TRUE(result.symbols.empty());
        EXPECT_TRUE(result.complete);
    }
}

// Finder and timing edges intact, data scrambled: a candidate the decoder must search in vain.
ModuleMatrix damagedSymbol()
{
    // Both loops skip the outermost ring, which holds the finder and timing edges. Inside, the
    // formula sets two modules in five in a fixed pattern: (1, 1) gives 20 % 5 = 0 and is set, (2,
    // 1) gives 27 % 5 = 2 and is cleared. Without randomness the search takes the same course on
    // each run.
    ModuleMatrix damaged = encode("DAMAGED-DATA-01");
    for (int y = 1; y < damaged.height - 1; ++y)
        for (int x = 1; x < damaged.width - 1; ++x)
            damaged.set(x, y, ((x * 7 + y * 13) % 5) < 2);
    return damaged;
}

// Under the standard limits the search of the damaged symbol ends by itself. The empty result is
// therefore a definite "no symbol", which is what `complete` reports.
TEST(DataMatrixScanner, CandidateSearchedToTheEndIsComplete)
{
    QImage page = labelPage();
    paintSymbol(page, damagedSymbol(), {1250, 1950}, mm, 0);
    const ScanResult result = scanDataMatrix(page);
    EXPECT_TRUE(result.symbols.empty());
    EXPECT_TRUE(result.complete);
}

TEST(DataMatrixScanner, CandidateOutOfStepsMakesTheScanIncomplete)
{
    QImage page = labelPage();
    paintSymbol(page, damagedSymbol(), {1250, 1950}, mm, 0);
    // The same page as in the test before, with 50 steps per candidate. The page limit stays at
    // its standard value, so the changed outcome comes from the candidate limit alone.
    const ScanResult result = scanDataMatrix(page, {.candidateSteps = 50, .pageSteps = ScanLimits::standard().pageSteps});
    EXPECT_TRUE(result.symbols.empty());
    EXPECT_FALSE(result.complete);
}

// The symbol here is sound, yet nothing is reported, because no steps may be spent on it. An empty
// list therefore means "no symbol" only together with `complete`.
TEST(DataMatrixScanner, SpentPageLimitLeavesCandidatesUnsearched)
{
    QImage page = labelPage();
    paintSymbol(page, encode("AZ:00000001"), {1250, 1950}, mm, 0);
    const ScanResult result = scanDataMatrix(page, {.candidateSteps = ScanLimits::standard().candidateSteps, .pageSteps = 0});
    EXPECT_TRUE(result.symbols.empty());
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.steps, 0);
}

// The last location examined may add one followed edge and one sampled region to the count.
constexpr std::int64_t kLastLocationSteps = 100'000;

// A symbol with a band of module rows gone, as when a cut through a template file removes some of
// its squares: every finder edge is there, so the decoder follows edge after edge, and none leads to
// a symbol. On the benchmarks' label page (22-pixel modules) a search of this took 20 s.
ModuleMatrix missingBand(int firstRow, int rows)
{
    // Whole rows are cleared, including their modules in the finder and timing columns. A band
    // that reaches past the last row is clipped to the symbol's height: rows 8 to 10 go for (8,
    // 3).
    ModuleMatrix symbol = encode("AZ:PLACEHOLDER-0001");
    for (int y = firstRow; y < std::min(symbol.height, firstRow + rows); ++y)
        for (int x = 0; x < symbol.width; ++x)
            symbol.set(x, y, false);
    return symbol;
}

TEST(DataMatrixScanner, SymbolMissingABandIsDecidedWithinThePageLimit)
{
    struct Case {
        int firstRow;
        int rows;
        double modulePx;
        double degrees;
    };
    // Different bands, module sizes and one turned symbol, since the steps spent depend on the
    // edges the decoder finds to follow.
    const Case cases[] = {{8, 3, 22, 0}, {2, 1, 22, 0}, {9, 2, 11, 30}, {6, 2, 36, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.firstRow << "+" << c.rows << ", " << c.modulePx << " px, "
                                        << c.degrees << "°");
        QImage page = labelPage();
        paintSymbol(page, missingBand(c.firstRow, c.rows), {1100, 1800}, c.modulePx, c.degrees);
        const ScanResult result = scanDataMatrix(page);
        EXPECT_TRUE(result.symbols.empty());
        // Cut short, so never remembered as "no symbol".
        EXPECT_FALSE(result.complete);
        // The bound is on counted steps, not milliseconds, so it holds on a slow or busy machine
        // as well.
        EXPECT_LE(result.steps, ScanLimits::standard().pageSteps + kLastLocationSteps);
    }
}

// The broken symbol runs into its limit while the sound one is still found. A result can thus hold
// valid symbols and be incomplete at once, and callers must not discard the symbols because
// `complete` is false.
TEST(DataMatrixScanner, SymbolMissingABandLeavesStepsForASymbolBeside)
{
    QImage page = labelPage();
    paintSymbol(page, missingBand(8, 3), {1100, 1800}, 22);
    const QRectF placed = paintSymbol(page, encode("AZ:00000001"), {250, 250}, mm);
    const ScanResult result = scanDataMatrix(page);
    ASSERT_EQ(result.symbols.size(), 1u);
    EXPECT_EQ(result.symbols[0].text, "AZ:00000001");
    EXPECT_NEAR(result.symbols[0].bounds().left(), placed.left(), kBoundsTolerance);
    EXPECT_FALSE(result.complete);
}

// Stands for a loaded machine: each signal stops the scanning thread for longer than any time budget
// a decoder search could have.
std::atomic<int> pausesTaken{0};
// Runs on the thread the signal was sent to. The count goes up after the sleep, so the sender sees
// it once the pause is over.
void pauseThread(int)
{
    // A quarter of a second.
    const timespec pause{0, 250'000'000};
    nanosleep(&pause, nullptr);
    pausesTaken.fetch_add(1);
}

TEST(DataMatrixScanner, AnswerDoesNotDependOnPausesOfTheScanningThread)
{
    // A small image, so that the scan is mostly decoding and the pauses land inside it: a symbol and a
    // candidate whose search runs to its step limit.
    QImage image(700, 360, QImage::Format_RGB32);
    // A new QImage has undefined contents, so it must be filled before painting.
    image.fill(Qt::white);
    const QRectF placed = paintSymbol(image, encode("AZ:PAUSED-1"), {180, 180}, 8, 90);
    paintSymbol(image, missingBand(8, 3), {520, 180}, 8, 0);
    const auto idleStart = std::chrono::steady_clock::now();
    const ScanResult idle = scanDataMatrix(image);
    // About eight pauses whatever the build's speed.
    const auto slice = std::max<std::chrono::steady_clock::duration>(std::chrono::microseconds(200),
                                                                    (std::chrono::steady_clock::now() - idleStart) / 8);
    // The undisturbed scan is checked first, as it is the reference for the paused one: two equal
    // but wrong results would otherwise pass.
    ASSERT_EQ(idle.symbols.size(), 1u);
    EXPECT_EQ(idle.symbols[0].text, "AZ:PAUSED-1");
    EXPECT_NEAR(idle.symbols[0].bounds().left(), placed.left(), kBoundsTolerance);
    EXPECT_FALSE(idle.complete);

    struct sigaction action {}, previous {};
    action.sa_handler = pauseThread;
    // System calls that the signal interrupts are restarted where possible instead of failing with
    // EINTR, so the scan sees just the delay.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    // The counter is global and keeps its value when the test is repeated in one process, while
    // the loop below counts from 1.
    pausesTaken = 0;
    std::atomic<bool> done{false};
    ScanResult paused;
    std::thread scanner([&] {
        // The result is stored before `done` is set, and the main thread reads it after the join,
        // so the two threads never touch it at the same time.
        paused = scanDataMatrix(image);
        done = true;
    });
    const pthread_t handle = scanner.native_handle();
    // Let the thread run a slice between pauses.
    for (int sent = 1; !done; ++sent) {
        pthread_kill(handle, SIGUSR1);
        // Waits for this pause to end before another signal is sent. Signals of one kind that are
        // already pending merge into one, so sending faster would leave the count behind `sent`.
        // Checking `done` as well ends the wait if the thread finishes without handling the last
        // signal.
        while (!done && pausesTaken.load() < sent)
            std::this_thread::yield();
        // One eighth of the undisturbed scan, but at least 200 microseconds. A reference scan of
        // 80 ms gives slices of 10 ms and so about eight pauses.
        std::this_thread::sleep_for(slice);
    }
    scanner.join();
    // After the join, so that no signal can arrive once the old action is back. The default action
    // of SIGUSR1 ends the process.
    sigaction(SIGUSR1, &previous, nullptr);
    // Proves that the scan really was interrupted. Without it the comparison below could pass on a
    // scan that no pause had hit.
    EXPECT_GE(pausesTaken.load(), 2);
    EXPECT_EQ(paused, idle);
}

} // namespace
