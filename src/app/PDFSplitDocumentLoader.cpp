#include "app/PDFSplitDocumentLoader.h"

#include "platform/async/BackgroundWorker.h"

PDFSplitDocumentLoader::PDFSplitDocumentLoader() : shared_(std::make_shared<Shared>()) {}

QCoro::Task<void> PDFSplitDocumentLoader::removeAllDocuments()
{
    auto empty = [shared = shared_] {
        std::lock_guard lock(shared->mutex);
        shared->documents.removeAll();
        ++shared->removeAllCount;
    };
    // The lambda is named and the task made outside the co_await expression: g++ 12 destroys a
    // capturing lambda temporary inside a co_await expression twice (a reference dropped too many).
    auto task = BackgroundWorker::runToCompletion(TaskPriority::utility, std::move(empty));
    co_await std::move(task);
}

int PDFSplitDocumentLoader::removeAllCount() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->removeAllCount;
}
