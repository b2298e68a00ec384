#pragma once

#include "platform/Error.h"
#include "platform/ocr/RecognizedText.h"

#include <QImage>

#include <memory>
#include <vector>

// The recogniser could not start: its language data is missing or unusable.
class TextRecognitionError : public UserError {
public:
    QString message() const override;
};

// Recognises the lines of text in a bitmap. Implementations may be called from several threads
// at once; each call is synchronous and runs on the calling thread.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // Reads `image` (any format; white background expected; a whole page or a region cut from
    // one) whose pixels stand for `pixelsPerPoint` pixels per PDF point. Returns its lines in the
    // engine's order, each with
    // per-unit boxes in fractions of `image` (origin bottom-left). Throws TextRecognitionError when
    // the engine cannot start; TaskCancelled is not checked here.
    virtual std::vector<RecognizedText> recognize(const QImage& image, double pixelsPerPoint) = 0;

    // Frees what was kept for parallel callers once a parallel run is over, keeping what one caller
    // needs. Safe on any thread.
    virtual void trim() {}
};

namespace TextRecognition {

// The process-wide recogniser: Tesseract with Simplified Chinese and English, one engine per
// calling thread, no dictionary correction. Tests install their own with setRecognizer.
std::shared_ptr<TextRecognizer> recognizer();
// Replaces the process-wide recogniser (nullptr restores Tesseract); for tests. Not to be called
// while a recognition runs.
void setRecognizer(std::shared_ptr<TextRecognizer> recognizer);

// Tesseract's own version text, part of the settings that identify a recognition.
QString engineVersion();

} // namespace TextRecognition
