#pragma once

#include "preview/PDFPreviewDocuments.h"

#include <QCoroTask>

#include <memory>
#include <mutex>

// The split tab's cache of open source documents. Its operations run one at a time on a worker
// thread (the cache is never used by two threads at once). Until the split page is built the shell
// only empties it. Create and await on the main thread.
class PDFSplitDocumentLoader {
public:
    PDFSplitDocumentLoader();

    // Empties the document cache on a worker; resumes the caller in a later main-loop turn.
    QCoro::Task<void> removeAllDocuments();

    int removeAllCount() const;

private:
    struct Shared {
        mutable std::mutex mutex;
        PDFPreviewDocuments documents;
        int removeAllCount = 0;
    };
    std::shared_ptr<Shared> shared_;
};
