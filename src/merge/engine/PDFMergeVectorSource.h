#pragma once

#include "labels/engine/LabelArtwork.h"
#include "pdfservices/PDFInput.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

class Canvas;
class PDFPreviewDocuments;
class PdfDocument;

namespace PDFWatermark {
struct VectorPages;
}

namespace PDFMerge {

// One page of a merge source, ready to be drawn.
struct VectorPage {
    // A web link carried across the redraw.
    struct WebLink {
        QByteArray address; // as the source stores it (PdfDocument::UriLink)
        QRectF bounds;      // page points, origin bottom-left; never outside the page, maybe without width or height

        bool operator==(const WebLink&) const = default;
    };

    // The page's own size in points: the visible size of a file page, the template size of a label
    // page, the watermarked page's size.
    QSizeF size;
    // Draws the page into (0, 0)–size of the canvas's current coordinates; may throw.
    std::function<void(Canvas&)> draw;
    std::vector<WebLink> links;
};

// An opened merge source: the document of a file, the drawer and codes of a label batch, or the
// vector pages of a watermarked file. Keeps what it opened alive; one thread at a time, and the
// documents must outlive any PDF canvas the pages were drawn on until it has been written.
class VectorSource {
public:
    enum class Kind { file, labels, watermark };

    // Opens `input`: files and watermarked files through `documents` when given (its owning
    // thread), else directly. Throws: the document services' unreadable failure; Failure::changed
    // when the document's page count (or a batch's code count) is not the recorded one;
    // Failure::labels(name, message) when a label batch cannot be prepared; the number-font
    // failure of the watermark pages.
    VectorSource(const PDFInput& input, PDFPreviewDocuments* documents);
    ~VectorSource();
    VectorSource(VectorSource&&) noexcept;
    VectorSource& operator=(VectorSource&&) noexcept;

    Kind kind() const;
    // The opened document of a file or watermarked source; null for a label batch.
    const std::shared_ptr<PdfDocument>& document() const { return document_; }

    // Page `index` (0-based). Throws Failure::unreadable(name) for a file page that is missing or
    // unreadable, the document services' invalid-page-size failure, and the watermark pages' own
    // failures; a label page's draw throws Failure::labels(name, message).
    VectorPage page(int index, const QString& name, int piece = 0) const;

    // Prepares up to `count` more readers of a file or watermarked source (`input` is the one it
    // was opened from), so that as many more pieces of its pages can be drawn on other threads
    // side by side; each piece is used by one thread. A label batch stays one piece: its template
    // is one form for the whole batch. Call it on the source's thread, before the pieces are used.
    void addPieces(const PDFInput& input, int count);
    // 1 and the readers added.
    int pieces() const;

private:
    struct Labels {
        std::shared_ptr<const LabelArtwork::VectorPages> pages;
        QStringList codes;
    };

    Kind kind_ = Kind::file;
    std::shared_ptr<PdfDocument> document_;
    Labels labels_;
    std::shared_ptr<const PDFWatermark::VectorPages> watermark_;
    // The readers of pieces 1, 2, … of a file or watermarked source.
    std::vector<std::shared_ptr<PdfDocument>> pieceDocuments_;
    std::vector<std::shared_ptr<const PDFWatermark::VectorPages>> pieceWatermarks_;
};

// The web links of file page `index`: the URI links of the page mapped into its visible space
// (rotation applied, origin at the visible box's lower left), clipped to (0, 0)–`size`; those wholly
// outside it are left out, those without width or height (as some writers make them) kept. Throws PdfError.
std::vector<VectorPage::WebLink> webLinks(PdfDocument& document, int index, QSizeF size);

} // namespace PDFMerge
