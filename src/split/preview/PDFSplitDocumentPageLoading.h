/*
 * Passes each request of the page-loading interface to the tab's shared document loader and
 * repacks the loader's result into the interface's own result type, keeping no state besides a
 * reference to that loader.
 */
#pragma once

#include "split/preview/PDFSplitDocumentLoader.h"
#include "split/preview/PDFSplitPageLoading.h"

// The source page view's loading through the tab's document loader, one call for one.
class PDFSplitDocumentPageLoading : public PDFSplitPageLoading {
public:
    explicit PDFSplitDocumentPageLoading(PDFSplitDocumentLoader& loader) : loader_(loader) {}

    QCoro::Task<PageLoadResult> loadDocumentAndStatus(const PDFSplit::Input& input, int pageIndex, bool needsDocument,
                                                      std::stop_token token) override
    {
        // The loader takes its input by value, so the caller's reference is read here, before the
        // suspension, and not after it.
        auto loading = loader_.loadDocumentAndStatus(input, pageIndex, needsDocument, std::move(token));
        PDFSplitDocumentLoader::PageLoadResult result = co_await std::move(loading);
        co_return PageLoadResult{std::move(result.document), std::move(result.status)};
    }

    QCoro::Task<PDFSplitPreview::TextStatus> inspectPageStatus(const PDFSplit::Input& input, int pageIndex) override
    {
        auto inspecting = loader_.inspectPageStatus(input, pageIndex);
        co_return co_await std::move(inspecting);
    }

private:
    // Borrowed, not owned: the loader must outlive this object and every task started through it.
    PDFSplitDocumentLoader& loader_;
};
