#pragma once

#include "platform/ocr/TextRecognizer.h"

#include <memory>

// Tesseract 5 with "chi_sim+eng" (LSTM engine, system and frequency dictionaries off). Each call
// borrows an engine of its own from this recogniser's pool (so parallel callers never share one,
// and engines survive the helper threads that used them); OpenMP is limited to the calling
// thread, so that parallel callers do not each start a team. When the language data cannot be
// loaded every call fails with TextRecognitionError, without trying again.
// Large images (more than 300 pixels per inch of the page) are reduced to about 200 before
// recognition, where Tesseract reads small print best, and padded with white; the boxes are mapped
// back to the image as given. Pages and regions alike go through Tesseract's automatic page
// segmentation: on scans, single-block reading loses a line with a rule under it or a slight turn.
// Words the engine itself doubts (speckle read as letters) are left out.
class TesseractRecognizer final : public TextRecognizer {
public:
    TesseractRecognizer();
    ~TesseractRecognizer() override;

    std::vector<RecognizedText> recognize(const QImage& image, double pixelsPerPoint) override;
    // Keeps one idle engine (about 90 MB each with both languages loaded).
    void trim() override;

    static QString version();

    class EnginePool;

private:
    std::unique_ptr<EnginePool> pool_;
};
