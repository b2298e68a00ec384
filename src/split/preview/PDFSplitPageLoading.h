#pragma once

#include "split/engine/PDFSplitModel.h"
#include "split/preview/PDFSplitPreviewModel.h"

#include <QCoroTask>

#include <memory>
#include <stop_token>

class PdfDocument;

// What the source page view needs of the split tab's document loader: a page's text status,
// with a freshly opened document of the file when asked (never one the loader's cache holds, so
// the view and the loader never share a document), and a page's status alone through the cache.
// Awaited on the main thread; every outcome, a cancellation included, is a status, never a throw.
class PDFSplitPageLoading {
public:
    struct PageLoadResult {
        std::shared_ptr<PdfDocument> document; // only when asked for
        PDFSplitPreview::TextStatus status;
    };

    virtual ~PDFSplitPageLoading() = default;

    virtual QCoro::Task<PageLoadResult> loadDocumentAndStatus(const PDFSplit::Input& input, int pageIndex,
                                                              bool needsDocument, std::stop_token token) = 0;
    virtual QCoro::Task<PDFSplitPreview::TextStatus> inspectPageStatus(const PDFSplit::Input& input, int pageIndex) = 0;
};
