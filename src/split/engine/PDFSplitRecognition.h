#pragma once

#include "split/engine/PDFSplitModel.h"

#include "platform/ocr/RecognizedText.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class PdfDocument;

// Text recognition of pages without a text layer, through one process-wide cache of results.
// Safe on any thread; a document is used by the calling thread only.
namespace PDFSplit {

// The settings that identify a recognition; part of every cache key.
struct OCRConfiguration {
    int revision = 0;            // the recogniser's own revision number
    QString recognitionLevel;    // "accurate"
    double pixels = 2000;        // the longer side of the rendered image
    QStringList languages;       // "zh-Hans", "en-US"
    bool usesLanguageCorrection = false;

    bool operator==(const OCRConfiguration&) const = default;
};

// The one configuration in use, made on first use.
const OCRConfiguration& ocrConfig();

// The recognised lines of page `index` of `input` (or of `region` on it), in reading order (higher
// lines first; lines whose centres lie within a hundredth of the image height of each other count
// as one row and are read left to right). Served from the cache when the same working copy,
// inspected revision, page, region and settings were recognised before: then nothing is rendered
// or checked. Otherwise renders the page (pageImage), recognises it, checks that the working copy
// still has the inspected revision and stores the result (also an empty one).
// Throws TaskCancelled (before the lookup, after recognition, after the revision check),
// Failure::unreadable, Failure::field for a region without area on the page, the measuring and
// rendering failures, TextRecognitionError, and Failure::changed (nothing is stored then).
std::vector<RecognizedText> recognizeText(PdfDocument& document, int index, const std::optional<Region>& region,
                                          const Input& input);

// The image recognised for page `index`: the region clipped to the visible page (or the whole
// page) rendered white-backed with its longer side `pixels` long, annotations that are not hidden
// included. Throws Failure::unreadable(name), PDFDocumentFailure::invalidPageSize(name),
// Failure::field when the clipped region has no area, PDFDocumentFailure::write, TaskCancelled.
QImage pageImage(PdfDocument& document, int index, const std::optional<Region>& region, const QString& name, double pixels);

// Orders recognised lines as recognizeText returns them (stable).
void sortInReadingOrder(std::vector<RecognizedText>& lines);

} // namespace PDFSplit
