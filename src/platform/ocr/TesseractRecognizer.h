#pragma once

#include "platform/ocr/TextRecognizer.h"

// Tesseract 5 with "chi_sim+eng" (LSTM engine, system and frequency dictionaries off). Each call
// borrows an engine of its own from a process-wide pool (so parallel callers never share one, and
// engines survive the helper threads that used them); OpenMP is limited to the calling thread, so
// that parallel callers do not each start a team.
// Large images (more than 300 pixels per inch of the page) are reduced to about 200 before
// recognition, where Tesseract reads small print best, and padded with white; the boxes are mapped
// back to the image as given.
class TesseractRecognizer final : public TextRecognizer {
public:
    std::vector<RecognizedText> recognize(const QImage& image, double pixelsPerPoint) override;

    static QString version();
};
