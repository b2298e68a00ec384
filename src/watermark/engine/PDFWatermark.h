#pragma once

#include "pdfservices/PDFInput.h"
#include "pdfservices/PDFPageNumbering.h"
#include "pdfservices/PDFPageProgress.h"
#include "platform/Error.h"
#include "pdfservices/PDFThumbnailDecoration.h"
#include "watermark/engine/PDFWatermarkSettings.h"
#include "watermark/engine/WatermarkText.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Canvas;
class PdfDocument;
class PDFPreviewDocuments;

// The watermark engine's entry points: the writer and its export, the vector pages other writers
// redraw, and the bare page image of previews. Every page is redrawn as vectors: the source page
// (its visible box, rotation applied, annotations as their appearances), then the marks over the
// whole page, then the number plate. Output keeps no annotation objects, links, outline or document
// information of the source.
namespace PDFWatermark {

// The engine's one error.
class Failure : public UserError {
public:
    enum class Kind { noEdits };

    // "请选择水印或为文件开启添加页码。": the file would get neither a watermark nor page numbers.
    static Failure noEdits() { return Failure(Kind::noEdits); }

    Kind kind() const { return kind_; }
    QString message() const override;
    bool operator==(const Failure& other) const { return kind_ == other.kind_; }

private:
    explicit Failure(Kind kind) : kind_(kind) {}
    Kind kind_;
};

// Draws page `pageIndex` of `document` (visible size `size`) in page coordinates (points, origin
// bottom-left): white paper when the layout has one, the page clipped to the content frame, every
// mark for the full page size, then the number plate. The canvas's output must draw annotations
// (PdfWriter::Options::drawAnnotations, RasterCanvas::Options::drawAnnotations) for them to show.
// Throws PdfError when the page cannot be read.
void drawPage(PdfDocument& document, int pageIndex, QSizeF size, const PDFPageNumbering::Layout& layout,
              const std::vector<WatermarkText>& marks, Canvas& canvas);

// A watermarked file ready to be redrawn page by page inside another writer's output.
struct VectorPages {
    std::shared_ptr<PdfDocument> document; // opened by the caller, kept open while the value lives
    QString name;                          // display name for messages
    PDFPageNumbering::Style numbering;     // numbers count within this file
    std::vector<WatermarkText> marks;      // built once from the settings

    // One page: its visible size (points) and a callback that draws it onto a canvas whose
    // coordinates are the page's (origin bottom-left; the caller places and scales it). The
    // callback throws the numbering layout's font error and PdfError for an unreadable page; the
    // canvas should draw annotations (see drawPage). No links come with a page.
    struct Page {
        QSizeF size;
        std::function<void(Canvas&)> draw;
    };

    // Builds the marks of `settings`; throws only PDFDocumentFailure::numberFontUnavailable.
    VectorPages(std::shared_ptr<PdfDocument> document, QString name, const std::vector<Settings>& settings,
                PDFPageNumbering::Style numbering);

    // Page `index` (0-based). Throws PDFDocumentFailure::unreadable(name) for a page that does not
    // exist, PDFDocumentFailure::invalidPageSize(name) for one without a usable size. The callback
    // keeps the document alive and numbers the page index + 1. Used by one thread at a time, as the
    // document is.
    Page page(int index) const;
};

using ProgressCallback = std::function<void(int done, int total)>;
using ProgressClock = std::function<PDFPageProgress::Clock::time_point()>;

// Writes `input` (a plain file) with the marks of `settings` (ticked presets in list order) and,
// unless the input's numbering is off, page numbers by `numberSettings`, to `destination`. One
// output page per source page, of its visible size. Progress (done, total) after pages at least
// 0.1 s apart by `clock` (default: the steady clock), the first and last always; on the calling
// thread. Cancellation (Cancellation::check) before every page.
// Throws: Failure::noEdits when there is no mark and numbering is off (nothing opened);
// PDFDocumentFailure::numberFontUnavailable; unreadable(input name) for a non-file input, an
// unopenable file or a missing page; changed(input name) when the page count differs from the
// import's; invalidPageSize(input name); write() when the file cannot be written; TaskCancelled.
// A partly written file may be left at `destination`. Blocking; any thread.
void writePDF(const PDFInput& input, const std::vector<Settings>& settings,
              const PDFPageNumbering::Settings& numberSettings, const QString& destination,
              const ProgressCallback& onProgress = {}, const ProgressClock& clock = {});

// Checks `destination` (never a source file, its working copy or anything inside
// `protectedDirectory`: PDFDocumentFailure::invalidDestination) and publishes the writer's output
// there atomically through FilePublisher::publishPDF, verified against the input's page count.
// Throws what writePDF and publishPDF throw; on any failure the destination is as it was.
void exportPDF(const PDFInput& input, const QString& destination, const QString& protectedDirectory,
               const std::vector<Settings>& settings, const PDFPageNumbering::Settings& numberSettings,
               const ProgressCallback& onProgress = {}, const ProgressClock& clock = {});

// The bare page `index` of `input` (a plain or watermarked file) as an image whose longer side is
// `maximumPixelDimension` pixels: annotations drawn, no marks, no number. Documents come through
// `documents` (the calling thumbnail worker's cache). Throws unreadable(input name) for a label
// batch or a missing page, changed(input name) when the page count differs from the import's,
// the opening and size errors, TaskCancelled.
QImage previewBase(const PDFInput& input, int index, int maximumPixelDimension, PDFPreviewDocuments& documents);

// What a thumbnail of a page of `size` points, numbered `pageNumber`, shows over its bare image:
// the marks of `settings` (painted for the canvas size the decoration hands over, before its number
// plate) and the number of `style`. Absent, never an error, when a font cannot be loaded or the
// number cannot be laid out. Pure; any thread.
std::optional<PDFThumbnailDecoration> previewDecoration(QSizeF size, int pageNumber, const std::vector<Settings>& settings,
                                                        const PDFPageNumbering::Style& style);

} // namespace PDFWatermark
