#include "split/engine/PDFSplitPageReader.h"

#include "split/engine/PDFSplitPageText.h"
#include "split/engine/PDFSplitRecognition.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/ocr/TextRecognizer.h"
#include "platform/pdf/PdfDocument.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <atomic>

namespace PDFSplit {

namespace {

std::atomic<int>& threadSetting()
{
    static std::atomic<int> threads(std::clamp(ThreadBudget::threads(), 1, 8));
    return threads;
}

} // namespace

int analysisThreads()
{
    return threadSetting().load();
}

void setAnalysisThreads(int threads)
{
    threadSetting().store(std::max(1, threads));
}

std::vector<int> PageReader::allPages(int pageCount)
{
    std::vector<int> pages(static_cast<size_t>(std::max(0, pageCount)));
    for (size_t i = 0; i < pages.size(); ++i)
        pages[i] = static_cast<int>(i);
    return pages;
}

PageReader::PageReader(PdfDocument& document, std::vector<int> pages, Options options)
    : bytes_(document.bytes()), pages_(std::move(pages)), count_(static_cast<int>(pages_.size())), options_(std::move(options))
{
    texts_.resize(static_cast<size_t>(count_));
    done_.assign(static_cast<size_t>(count_), 0);
    const int helpers = std::min(options_.threads, count_);
    // Enough pages ahead to keep every helper busy, few enough to bound the memory held.
    window_ = std::max(256, 16 * helpers);
    if (helpers > 0)
        readers_.push_back(std::make_unique<PdfTextReader>(document, options_.pageCount));
    for (int i = 1; i < helpers; ++i)
        readers_.push_back(readers_.front()->sibling());
    for (int i = 0; i < helpers; ++i)
        helpers_.run([this, i] { work(*readers_[size_t(i)]); });
}

PageReader::~PageReader()
{
    stop_.request_stop();
    workAvailable_.notify_all();
    helpers_.finishStarted();
    // The helpers' recognition engines are not needed until the next parallel run.
    if (options_.recognizeAhead)
        TextRecognition::recognizer()->trim();
}

void PageReader::work(PdfTextReader& reader)
{
    const std::stop_token stop = stop_.get_token();
    {
        std::lock_guard lock(mutex_);
        ++helpersStarted_;
    }
    pageDone_.notify_all();
    // A document of its own for rendering, parsed only when a page needs recognition.
    std::shared_ptr<PdfDocument> document;
    bool openFailed = false;
    for (;;) {
        int position = 0;
        {
            std::unique_lock lock(mutex_);
            if (!workAvailable_.wait(lock, stop, [&] { return next_ >= count_ || next_ < consumed_ + window_; }) || next_ >= count_) {
                lock.unlock();
                // Freed here, in parallel with the other helpers, rather than by the loop's thread.
                reader.release();
                document.reset();
                return;
            }
            position = next_++;
        }
        const int index = pages_[static_cast<size_t>(position)];
        Page page;
        if (!Cancellation::isCancelled()) {
            try {
                std::shared_ptr<PdfPageText> text = std::make_shared<PdfPageText>(reader.read(index));
                page.text = text;
                if (options_.sizes && index < options_.sizes->size()) {
                    const QSizeF size = options_.sizes->at(index);
                    if (size.width() > 0 && size.height() > 0 && std::isfinite(size.width()) && std::isfinite(size.height())) {
                        text->place(size);
                        page.lines = textLines(*text, options_.region);
                        if (options_.prepare)
                            page.prepared = options_.prepare(text, page.lines);
                        page.placed = true;
                    }
                }
                if (options_.recognizeAhead && text->text().trimmed().isEmpty() && !openFailed) {
                    if (!document) {
                        try {
                            document = PdfDocument::openBytes(bytes_);
                        } catch (...) {
                            openFailed = true;
                            throw;
                        }
                    }
                    recognizeText(*document, index, options_.region, *options_.recognizeAhead);
                }
            } catch (...) {
                // The loop meets the same failure itself when it reads or recognises the page.
            }
        }
        bool awaited = false;
        {
            std::lock_guard lock(mutex_);
            texts_[static_cast<size_t>(position)] = std::move(page);
            done_[static_cast<size_t>(position)] = 1;
            awaited = awaited_ == position;
        }
        if (awaited)
            pageDone_.notify_one();
    }
}

PageReader::Page PageReader::take(int position)
{
    if (position < 0 || position >= count_ || readers_.empty())
        return {};
    std::unique_lock lock(mutex_);
    // While no helper has started (the shared workers are busy with other work), the loop reads its
    // pages itself, after a short wait for the helpers' start the first time: a page read here
    // costs the loop's own document its text layer, which the helpers' readers already have.
    bool unclaimed = false;
    if (!done_[static_cast<size_t>(position)] && position >= next_ && helpersStarted_ == 0) {
        if (!gaveUp_) {
            awaited_ = position;
            gaveUp_ = !pageDone_.wait_for(lock, std::chrono::milliseconds(20), [&] {
                return helpersStarted_ > 0 || done_[static_cast<size_t>(position)] != 0;
            });
            awaited_ = -1;
        }
        unclaimed = helpersStarted_ == 0 && !done_[static_cast<size_t>(position)] && position >= next_;
    }
    if (unclaimed)
        next_ = position + 1;
    else if (!done_[static_cast<size_t>(position)]) {
        awaited_ = position;
        pageDone_.wait(lock, [&] { return done_[static_cast<size_t>(position)] != 0; });
        awaited_ = -1;
    }
    // Helpers blocked by the read-ahead window may go on once this page is taken; waking them on
    // every page would cost a context switch each. Decided under the lock, after the wait.
    const bool windowWasFull = next_ >= consumed_ + window_;
    consumed_ = position + 1;
    Page text = unclaimed ? Page{} : std::move(texts_[static_cast<size_t>(position)]);
    lock.unlock();
    if (windowWasFull)
        workAvailable_.notify_all();
    return text;
}

PageLayer pageLayer(PdfDocument& document, int index, const std::optional<Region>& region, const QString& name,
                    PageReader::Page ahead)
{
    if (ahead.text && ahead.placed)
        return {std::move(ahead.text), std::move(ahead.lines), std::move(ahead.prepared)};
    std::shared_ptr<const PdfPageText> text;
    if (ahead.text) {
        ahead.text->place(PDFDocumentSupport::visibleSize(document, index, name));
        text = std::move(ahead.text);
    } else {
        text = readPageText(document, index, name);
    }
    QStringList lines = textLines(*text, region);
    return {std::move(text), std::move(lines), {}};
}

} // namespace PDFSplit
