/*
 * Drives PDFPageProgress mostly with a hand-moved clock, so its 100 ms limit is tested without
 * waiting. Each test sends page counts and compares those that reach the receiver.
 */
#include "pdfservices/PDFPageProgress.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The callbacks capture this object's address, so it must stay in place and outlive the progress
// it creates. Time stands still until a test moves now.
struct Recorder {
    std::vector<std::pair<int, int>> calls;
    PDFPageProgress::Clock::time_point now{};

    PDFPageProgress progress(int total)
    {
        return PDFPageProgress(total, [this](int done, int total) { calls.emplace_back(done, total); }, [this] { return now; });
    }
};

TEST(PDFPageProgress, PassesTheFirstAndLastReportsAndAtMostOnePer100ms)
{
    // Reports 1 and 2 come 20 and 40 ms after the first and are dropped; 3 comes after 41 ms but
    // equals the total.
    Recorder r;
    PDFPageProgress progress = r.progress(3);
    progress.report(0);
    r.now += 20ms;
    progress.report(1);
    r.now += 20ms;
    progress.report(2);
    EXPECT_EQ(r.calls, (std::vector<std::pair<int, int>>{{0, 3}}));
    r.now += 1ms;
    progress.report(3);
    EXPECT_EQ(r.calls, (std::vector<std::pair<int, int>>{{0, 3}, {3, 3}}));
}

TEST(PDFPageProgress, MeasuresTheIntervalFromTheLastPassedReport)
{
    Recorder r;
    PDFPageProgress progress = r.progress(10);
    progress.report(1);  // passes at 0
    r.now += 99ms;
    progress.report(2);  // dropped: 99 ms
    r.now += 1ms;
    progress.report(3);  // passes at 100 ms
    r.now += 60ms;
    progress.report(4);  // dropped: 60 ms since 3
    r.now += 60ms;
    progress.report(5);  // passes: 120 ms since 3
    progress.report(12); // beyond the total still passes at once
    EXPECT_EQ(r.calls, (std::vector<std::pair<int, int>>{{1, 10}, {3, 10}, {5, 10}, {12, 10}}));
}

TEST(PDFPageProgress, RealClockAndNoReceiver)
{
    int calls = 0;
    PDFPageProgress progress(3, [&](int, int) { ++calls; });
    progress.report(0);
    progress.report(1);
    progress.report(2);
    EXPECT_EQ(calls, 1);
    progress.report(3);
    EXPECT_EQ(calls, 2);

    // With an empty receiver, a report must neither call it nor record a time.
    PDFPageProgress silent(3, {});
    silent.report(0);
    EXPECT_FALSE(silent.lastUpdate);
}

} // namespace
