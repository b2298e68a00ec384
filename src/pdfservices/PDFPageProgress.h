#pragma once

#include <chrono>
#include <functional>
#include <optional>

// Thins the page loops' progress reports to at most one per 100 ms: the first report and a report
// of the last page always pass. A value owned by its page loop; `report` runs on the loop's thread
// and calls `onUpdate` there.
struct PDFPageProgress {
    using Clock = std::chrono::steady_clock;
    using OnUpdate = std::function<void(int done, int total)>;

    int total = 0;
    OnUpdate onUpdate;                      // empty: reports are dropped
    std::optional<Clock::time_point> lastUpdate;
    std::function<Clock::time_point()> now; // empty: Clock::now (tests pass their own)

    PDFPageProgress(int total, OnUpdate onUpdate, std::function<Clock::time_point()> now = {})
        : total(total), onUpdate(std::move(onUpdate)), now(std::move(now))
    {
    }

    // `done` is the number of finished pages.
    void report(int done);
};
