#pragma once

#include "platform/async/BackgroundWorker.h"
#include "platform/pdf/PdfDocument.h"
#include "split/engine/PDFSplitSources.h"
#include "split/preview/PDFSplitPageLoading.h"
#include "split/engine/SplitTestSupport.h"
#include "support/BackgroundWork.h"
#include "support/TextPdfFixtures.h"

#include <QApplication>
#include <QCoroTimer>
#include <QTest>

#include <chrono>
#include <deque>
#include <memory>

namespace PreviewTest {

// Views render on the background pools: each view test waits for them.
using TestSupport::finishBackgroundWork;

// A loader whose answers wait until the test releases them, in the order asked. Documents are
// opened fresh from the input's working copy, as the real loader does for the view.
class ScriptedLoader : public PDFSplitPageLoading {
public:
    struct Request {
        QUuid file;
        int page = 0;
        bool needsDocument = false;
        bool statusOnly = false;
        bool released = false;
        bool answered = false;
    };

    QCoro::Task<PageLoadResult> loadDocumentAndStatus(const PDFSplit::Input& input, int pageIndex, bool needsDocument,
                                                      std::stop_token token) override
    {
        auto request = std::make_shared<Request>(Request{input.id, pageIndex, needsDocument, false});
        requests.push_back(request);
        while (!request->released && !immediate)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        request->answered = true;
        PageLoadResult result;
        if (token.stop_requested()) {
            result.status = PDFSplitPreview::TextStatus::unavailable({});
            co_return result;
        }
        result.status = statusFor(input, pageIndex);
        if (needsDocument)
            result.document = PDFSplit::open(input);
        co_return result;
    }

    QCoro::Task<PDFSplitPreview::TextStatus> inspectPageStatus(const PDFSplit::Input& input, int pageIndex) override
    {
        auto request = std::make_shared<Request>(Request{input.id, pageIndex, false, true});
        requests.push_back(request);
        while (!request->released && !immediate)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        request->answered = true;
        co_return statusFor(input, pageIndex);
    }

    static PDFSplitPreview::TextStatus statusFor(const PDFSplit::Input& input, int pageIndex)
    {
        if (pageIndex < 0 || pageIndex >= input.metrics.sizes.size())
            return PDFSplitPreview::TextStatus::unavailable(QStringLiteral("no page"));
        return PDFSplitPreview::TextStatus::available(input.metrics.sizes.at(pageIndex));
    }

    // Releases every waiting request and lets the answers arrive.
    void releaseAll()
    {
        // Answers may ask again (a page turn reports the page, then asks its status).
        for (int round = 0; round < 3; ++round) {
            for (auto& r : requests)
                r->released = true;
            settle();
        }
    }

    static void settle(int ms = 40)
    {
        QTest::qWait(ms);
        QApplication::processEvents();
    }

    std::vector<std::shared_ptr<Request>> requests;
    bool immediate = false;
};

} // namespace PreviewTest
