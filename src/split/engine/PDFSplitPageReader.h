#pragma once

#include "split/engine/PDFSplitModel.h"

#include "platform/pdf/PdfPageText.h"
#include "platform/pdf/PdfTextReader.h"
#include "platform/async/ThreadBudget.h"

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QStringList>

#include <any>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

class PdfDocument;

namespace PDFSplit {

// The number of helper threads a page loop may use to read ahead (at least 1: no helpers).
// Defaults to the thread budget (ThreadBudget::threads()), at most 8. Safe on any thread.
int analysisThreads();
void setAnalysisThreads(int threads);

// Reads the text layers of a document's pages ahead of a page loop, on helper threads that each
// load their own poppler instance of the document (poppler's word lists take most of the time of
// a text-layer analysis). With `recognizeAhead`, a page without any text is also recognised (within
// `region`) into the recognition cache, so the loop finds it there. The loop still reads, reports
// and checks cancellation page by page, in order; while no helper has started, the loop reads its
// pages itself, so it never waits long for a shared worker to become free. Helpers run on the shared
// workers (ThreadBudget) under the creating thread's cancellation token; the destructor stops them
// and waits for the running ones.
class PageReader {
public:
    struct Options {
        int threads = 1;
        std::optional<Region> region;
        const Input* recognizeAhead = nullptr; // the input whose pages are recognised ahead, or none
        // The visible page sizes measured at inspection (the file's revision was checked since):
        // with them helpers also place the text and split it into lines within `region`.
        const QList<QSizeF>* sizes = nullptr;
        // Pure work on a placed page's text and lines that the loop would otherwise do itself
        // (matching keywords, running shape patterns, locating values); runs on the helpers, its
        // result comes with the page.
        std::function<std::any(const std::shared_ptr<const PdfPageText>& text, const QStringList& lines)> prepare;
        // The document's page count as inspected (its revision was checked since).
        int pageCount = 0;
    };

    // What a helper read of one page.
    struct Page {
        std::shared_ptr<PdfPageText> text; // nothing when it could not be read
        bool placed = false;               // boxes in visible space, `lines` filled
        QStringList lines;                 // textLines within the region, when placed
        std::any prepared;                 // what Options::prepare gave for `lines`, when placed
    };

    // Reads `pages` (0-based indices within the document) in that order. On the thread that uses
    // `document`; the reader does not touch `document` afterwards.
    PageReader(PdfDocument& document, std::vector<int> pages, Options options);
    // All pages 0..pageCount−1.
    static std::vector<int> allPages(int pageCount);
    ~PageReader();
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    // Waits for the page at `position` of the page list (positions are taken in ascending order)
    // and returns its text, with boxes still in display space (PdfPageText::place); nothing when a
    // helper could not read it (the loop then reads it itself and sees the failure).
    Page take(int position);

private:
    void work(PdfTextReader& reader);

    QByteArray bytes_;
    std::vector<int> pages_;
    int count_ = 0;
    Options options_;
    int window_ = 0;

    std::mutex mutex_;
    std::condition_variable_any workAvailable_; // helpers wait for room in the window
    std::condition_variable pageDone_;          // the loop waits for the page it takes
    int awaited_ = -1;
    int next_ = 0;
    int consumed_ = 0;
    int helpersStarted_ = 0;
    bool gaveUp_ = false; // the loop waited once for a helper to start, in vain
    std::vector<std::unique_ptr<PdfTextReader>> readers_;
    std::vector<Page> texts_;
    std::vector<char> done_;
    std::stop_source stop_;
    ThreadBudget::TaskGroup helpers_; // last: stopped before anything they use goes
};

// The text layer of page `index` and its lines within `region`, from what a helper read (finished
// here when the helper could not place it) or read here when it has nothing. Throws as
// readPageText and textCrop do.
struct PageLayer {
    std::shared_ptr<const PdfPageText> text;
    QStringList lines;
    std::any prepared; // the helper's Options::prepare result, or empty
};
PageLayer pageLayer(PdfDocument& document, int index, const std::optional<Region>& region, const QString& name,
                    PageReader::Page ahead);

} // namespace PDFSplit
