#include "app/PDFSplitDocumentLoader.h"

#include "platform/async/BackgroundWorker.h"

PDFSplitDocumentLoader::PDFSplitDocumentLoader() : shared_(std::make_shared<Shared>()) {}

QCoro::Task<void> PDFSplitDocumentLoader::removeAllDocuments()
{
    co_await BackgroundWorker::runToCompletion(TaskPriority::utility, [shared = shared_] {
        std::lock_guard lock(shared->mutex);
        shared->documents.removeAll();
        ++shared->removeAllCount;
    });
}

int PDFSplitDocumentLoader::removeAllCount() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->removeAllCount;
}
