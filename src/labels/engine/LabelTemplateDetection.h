#pragma once

#include "labels/engine/LabelArtwork.h"
#include "labels/engine/LabelTemplateDetectionResult.h"
#include "pdfservices/AppIdentity.h"
#include "pdfservices/PDFFileRevision.h"

#include <QImage>
#include <QString>

#include <functional>
#include <optional>

// Finding the placeholder Data Matrix of a template, remembered per template content.
//
// Every outcome except `unavailable` is remembered: in the template's "record.json" when the file
// is a library template (TemplateLibrary), and in a process-wide memory of up to 4096 results
// keyed by "<digest>:2". All resolutions of the process run one at a time on one serial detection
// queue (a dedicated thread labelled queueLabel); the memory is touched only there.
namespace LabelTemplateDetection {

// The serial detection queue's label: the bundle identifier followed by ".template-detection".
inline constexpr auto queueLabelText = AppIdentity::derivedLabel(".template-detection");
inline constexpr const char* queueLabel = queueLabelText.data();
inline constexpr int memoryCapacity = 4096;

// Searches a detection bitmap (the default is LabelArtwork::detect).
using Recogniser = std::function<LabelArtwork::Detection(const QImage& bitmap)>;

// The placeholder detection of page 1 of the PDF at `pdfPath`.
// `revision`: the content revision of the file (computed when absent). `bitmap`: page 1 already
// rendered as the detection bitmap (rendered here when absent). `fileStamp`: the stamp read before
// `revision` was computed; with it, the file check before remembering compares stamps, without it
// the digest is computed again.
// Throws LabelArtwork::ArtworkError::invalidPDF when the file has no content revision or page 1
// cannot be opened or rendered; TaskCancelled when the file changed between recognition and
// remembering (nothing is remembered then); the record-store errors of TemplateLibrary while
// storing. Blocks the calling thread while earlier resolutions run: call it from background
// threads only, never the main thread. The caller's cancellation token is seen by the work.
LabelArtwork::Detection resolve(const QString& pdfPath, const std::optional<LabelArtwork::FileRevision>& revision,
                                const std::optional<QImage>& bitmap,
                                const std::optional<PDFFileRevision>& fileStamp);

// Replaces the recogniser (nullptr restores LabelArtwork::detect). Takes effect for the
// resolutions queued after it; any thread.
void setRecogniser(Recogniser recogniser);

// The result the memory holds for content `revision` (the current algorithm version), if any. Any thread.
std::optional<Result> remembered(const LabelArtwork::FileRevision& revision);

} // namespace LabelTemplateDetection
