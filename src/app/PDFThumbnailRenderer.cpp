#include "app/PDFThumbnailRenderer.h"

#include "platform/async/BackgroundWorker.h"

#include <QThread>

#include <algorithm>

PDFThumbnailRenderer::PDFThumbnailRenderer(int workerCount) : workerCount_(std::max(workerCount, 1)) {}

int PDFThumbnailRenderer::defaultWorkerCount()
{
    return std::max(4, QThread::idealThreadCount());
}

void PDFThumbnailRenderer::releasePreviews()
{
    ++epoch_;
    ++releaseCount_;
}

QCoro::Task<void> PDFThumbnailRenderer::trimPreviews(std::optional<WorkbenchTab> owner)
{
    // The workers' caches are emptied on their own threads; the caller resumes afterwards.
    co_await BackgroundWorker::runToCompletion(TaskPriority::utility, [] {});
    ++trimCount_;
    lastTrimOwner_ = owner;
}
