#pragma once

#include "ui/WorkbenchTab.h"

#include <QCoroTask>

#include <atomic>
#include <cstdint>
#include <optional>

// The one thumbnail rendering service of the process. Until the thumbnail workers exist it holds
// no images or documents: it keeps the worker count and the epoch and counts the release and trim
// requests, which is all the shell relies on. Main thread only.
class PDFThumbnailRenderer {
public:
    // max(workerCount, 1) workers.
    explicit PDFThumbnailRenderer(int workerCount);

    // The renderer the application makes: max(4, processor count) workers.
    static int defaultWorkerCount();

    int workerCount() const { return workerCount_; }

    // Empties the image cache at once (the epoch advances) and lets the workers release the
    // documents they opened before, later. Never fails.
    void releasePreviews();

    // Trims the cached images of `owner` (of every tab when none), then empties every worker's
    // document cache. Resumes the caller in a later main-loop turn. Never fails.
    QCoro::Task<void> trimPreviews(std::optional<WorkbenchTab> owner);

    std::uint64_t epoch() const { return epoch_; }
    int releaseCount() const { return releaseCount_; }
    int trimCount() const { return trimCount_; }
    // The owner of the last finished trim; nothing for "every tab".
    std::optional<WorkbenchTab> lastTrimOwner() const { return lastTrimOwner_; }

private:
    int workerCount_;
    std::uint64_t epoch_ = 0;
    int releaseCount_ = 0;
    int trimCount_ = 0;
    std::optional<WorkbenchTab> lastTrimOwner_;
};
