#pragma once

#include "labels/engine/LabelCSVSession.h"
#include "merge/engine/PDFMergeFailure.h"
#include "merge/engine/PDFMergeOrder.h"
#include "pdfservices/PDFInput.h"
#include "pdfservices/PDFPageNumbering.h"
#include "pdfservices/PDFPageProgress.h"

#include <QImage>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>
#include <optional>

class PDFPreviewDocuments;

// The merge engine: the page order (PDFMergeOrder.h), the writer, label sources, preview images
// and the output size line. Stateless; every operation opens what it reads and lets go of it when
// it returns.
namespace PDFMerge {

using ProgressCallback = std::function<void(int done, int total)>;
using ProgressClock = std::function<PDFPageProgress::Clock::time_point()>;

// Writes the merged PDF of `inputs` (list order) to `destination`, in the order of `mode`.
// Pages are copied as they are when `uniformPageSize` is off and every source is a plain file with
// numbering off; otherwise every page is redrawn: on one canvas of the largest width and height
// over all sources when `uniformPageSize` is on, with web links kept and, for sources whose
// numbering is on, the page's number within its source drawn with `numberSettings`.
// The file is written in a temporary folder beside the destination and moved into place only after
// it reopens with every planned page. `onProgress` (pages done, total) is called on this thread:
// the first and the last report always, others at most every 0.1 s by `clock` (default: the
// steady clock).
// Throws: Failure::tooFewFiles (fewer than two inputs, before anything is opened); the document
// services' invalidDestination (the destination is the protected folder, lies in it, or is a
// source's picked file or working copy); the VectorSource failures; Failure::write when the
// document cannot be made or written; the document services' write failure when the written file
// does not reopen with the planned page count (also when there are no pages); the publisher's
// SystemError; TaskCancelled, checked before each source, before every page and around writing.
// On any failure the destination is as it was and no temporary folder remains. Blocking; a
// background worker calls it.
void exportPDF(const QList<PDFInput>& inputs, const QString& destination, const QString& protectedDirectory,
               bool uniformPageSize, Mode mode, const PDFPageNumbering::Settings& numberSettings,
               const ProgressCallback& onProgress = {}, const ProgressClock& clock = {});

// For tests: the most parts an export writes side by side, long file sources being drawn in
// pieces up to that many (absent: one per two cores, from 2 to 6). Any thread; not during an export.
void setMostParts(std::optional<int> parts);

// A label batch source of the template PDF at `templatePath` (in the template library) with the
// codes of `association`: one page per code, drawn later from the template bytes read now, not
// from the library file. Throws TaskCancelled (also when the template changes while its
// placeholder is being recognised); any other failure as Failure::labels(name, its message):
// no content revision (unreadable), no single placeholder found (its detection status), the file
// changed while it was read (changed), no page 1 or no usable page size. Blocks on the label
// engine's detection queue: background threads only.
PDFInput inspectLabels(const QString& name, const QString& templatePath, const LabelCSVSession::Association& association,
                       const PDFPageNumbering::Style& numberStyle);
// For tests: called by inspectLabels once the template's placeholder is found, before its bytes
// are read (empty: nothing). Not while an inspection runs.
void setBeforeTemplateRead(std::function<void()> hook);

// The base image of page `index` of `input` for a thumbnail, `maximumPixelDimension` pixels on its
// longer side: a file page with its annotations, a label page with its symbol and its batch's own
// number, a watermarked file's bare page (marks and numbers are thumbnail decorations). The merge
// number is never part of it. Uses `documents` (the calling worker's cache). Throws what opening
// and drawing the page throws.
QImage previewBase(const PDFInput& input, int index, int maximumPixelDimension, PDFPreviewDocuments& documents);

// The size line of the merged output: the common canvas ("297 × 297 mm") when `uniform`, else the
// first source's first page size, followed by "（多种尺寸）" when any page size differs. Nothing
// for an empty list.
std::optional<QString> outputSizeDescription(const QList<PDFInput>& inputs, bool uniform,
                                             const QLocale& locale = QLocale());

} // namespace PDFMerge
