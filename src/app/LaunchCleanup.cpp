#include "app/LaunchCleanup.h"

#include "labels/engine/LabelTemplateDiskCache.h"
#include "pdfservices/TemporaryPDFFile.h"
#include "pdfservices/UnlockedPDFCopy.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/fs/PrivateBaseFolder.h"

void LaunchCleanup::run(const QString& baseFolder, LabelTemplateDiskCache* previews)
{
    if (!baseFolder.isEmpty()) {
        UnlockedPDFCopy::cleanAbandonedCopies(baseFolder);
        TemporaryPDFFile::cleanAbandonedFiles(baseFolder, TemporaryPDFFile::snapshotDirectoryPrefix);
    }
    if (previews)
        previews->cleanLegacyPreviews();
}

void LaunchCleanup::start()
{
    // Detached: the task frame lives on until the worker is done.
    [[maybe_unused]] auto task = BackgroundWorker::runToCompletion(TaskPriority::utility, [] {
        // Only our own private folder is cleaned, never the shared temporary directory itself.
        const auto base = PrivateBaseFolder::path();
        run(base.value_or(QString()), &LabelTemplateDiskCache::shared());
    });
}
