#pragma once

#include "split/engine/PDFSplitModel.h"
#include "split/preview/PDFSplitPreviewModel.h"

#include <QCoroTask>

#include <memory>
#include <mutex>
#include <stop_token>

class PdfDocument;
class PDFPreviewDocuments;

// The split tab's opener of source documents and reader of page text status, with a cache of open
// documents of its own. Its operations run one at a time on a worker thread (the cache and its
// documents are never used by two threads at once); create and await it on the main thread. A
// document it hands out is always freshly opened, never one the cache holds, so its caller (the
// source page view) may use it on the main thread.
class PDFSplitDocumentLoader {
public:
    using TextStatus = PDFSplitPreview::TextStatus;

    struct PageLoadResult {
        std::shared_ptr<PdfDocument> document; // only when asked for
        TextStatus status;
    };

    PDFSplitDocumentLoader();
    ~PDFSplitDocumentLoader();
    PDFSplitDocumentLoader(const PDFSplitDocumentLoader&) = delete;
    PDFSplitDocumentLoader& operator=(const PDFSplitDocumentLoader&) = delete;

    // Empties the document cache on the worker; resumes the caller in a later main-loop turn.
    QCoro::Task<void> releaseDocuments();

    // The status of page `pageIndex` (0-based) of `input`, and with `needsDocument` a freshly
    // opened document of it. Never fails: a caller already cancelled gets unavailable("") and
    // nothing is opened; a cancellation while loading gives unavailable(""); a page past the end the
    // engine's unreadable text; any other failure (a changed or vanished working copy) its message.
    QCoro::Task<PageLoadResult> loadDocumentAndStatus(PDFSplit::Input input, int pageIndex, bool needsDocument,
                                                      std::stop_token token = {});

    // The status of one page through the cache; every failure, a cancellation included, gives
    // unavailable with the failure's message (a cancellation's is empty).
    QCoro::Task<TextStatus> inspectPageStatus(PDFSplit::Input input, int pageIndex);

    // available or missing with the visible size (points) when the page has a positive size, by
    // whether its text is blank after trimming; unavailable("无法读取页面尺寸") when it cannot be
    // measured. Keeps no state; on the document's thread.
    static TextStatus pageStatus(PdfDocument& document, int pageIndex);

    // How many times the cache was emptied, and how many documents it holds (for the shell's checks).
    int releaseCount() const;
    int cachedDocumentCount() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};
