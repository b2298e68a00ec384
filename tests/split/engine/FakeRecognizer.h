#pragma once

#include "platform/ocr/TextRecognizer.h"
#include "split/engine/PDFSplitPageReader.h"

#include <QSize>

#include <atomic>
#include <functional>
#include <mutex>

namespace SplitTest {

// A line whose units share `box` (image fractions, origin bottom-left) split evenly left to right.
inline RecognizedText recognizedLine(const QString& text, const QRectF& box)
{
    RecognizedText line{text, {}};
    const double unit = box.width() / std::max<qsizetype>(1, text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
        line.unitBoxes.push_back(QRectF(box.x() + i * unit, box.y(), unit, box.height()));
    return line;
}

// Stands in for the recogniser while it lives: answers each call with `answer(call number, image
// size)` and counts the calls. Safe for parallel calls.
class FakeRecognizer : public TextRecognizer {
public:
    using Answer = std::function<std::vector<RecognizedText>(int call, QSize image)>;

    explicit FakeRecognizer(Answer answer) : answer_(std::move(answer)) {}

    std::vector<RecognizedText> recognize(const QImage& image, double) override
    {
        std::lock_guard lock(mutex_);
        const int call = calls_++;
        sizes_.push_back(image.size());
        return answer_(call, image.size());
    }

    int calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<QSize> sizes() const
    {
        std::lock_guard lock(mutex_);
        return sizes_;
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    int calls_ = 0;
    std::vector<QSize> sizes_;
};

// Installs a fake recogniser (and a thread count for read-ahead) for the scope's lifetime.
class RecognizerScope {
public:
    explicit RecognizerScope(FakeRecognizer::Answer answer, int threads = 1)
        : fake(std::make_shared<FakeRecognizer>(std::move(answer))), previousThreads_(PDFSplit::analysisThreads())
    {
        TextRecognition::setRecognizer(fake);
        PDFSplit::setAnalysisThreads(threads);
    }
    ~RecognizerScope()
    {
        TextRecognition::setRecognizer(nullptr);
        PDFSplit::setAnalysisThreads(previousThreads_);
    }
    RecognizerScope(const RecognizerScope&) = delete;
    RecognizerScope& operator=(const RecognizerScope&) = delete;

    std::shared_ptr<FakeRecognizer> fake;

private:
    int previousThreads_;
};

} // namespace SplitTest
