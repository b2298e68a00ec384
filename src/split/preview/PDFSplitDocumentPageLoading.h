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
        PDFSplitDocumentLoader::PageLoadResult result =
            co_await loader_.loadDocumentAndStatus(input, pageIndex, needsDocument, std::move(token));
        co_return PageLoadResult{std::move(result.document), std::move(result.status)};
    }

    QCoro::Task<PDFSplitPreview::TextStatus> inspectPageStatus(const PDFSplit::Input& input, int pageIndex) override
    {
        co_return co_await loader_.inspectPageStatus(input, pageIndex);
    }

private:
    PDFSplitDocumentLoader& loader_;
};
