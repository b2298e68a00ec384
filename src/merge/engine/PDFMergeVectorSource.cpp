/*
 * Opens a merge source and turns its pages into sizes, drawing closures and web links. The
 * constructor checks the opened content against the recorded page count; page then builds a
 * VectorPage whose closure shares ownership of what it draws from. For parallel drawing, addPieces
 * must first open sibling readers, and page picks one by piece number, with piece 0 being the
 * document the constructor opened. A PdfError met while reading links or drawing a file page
 * becomes a failure naming the source.
 */
#include "merge/engine/PDFMergeVectorSource.h"

#include "merge/engine/PDFMergeFailure.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfSourcePreparation.h"
#include "pdfservices/PDFPreviewDocuments.h"
#include "watermark/engine/PDFWatermark.h"

#include <QUuid>

#include <algorithm>

namespace PDFMerge {

namespace {

std::shared_ptr<PdfDocument> openWorkingCopy(const QString& path, PDFPreviewDocuments* documents)
{
    return documents ? documents->open(path) : PDFDocumentSupport::openForDrawing(path);
}

// A label batch's drawer, from its captured template bytes.
std::shared_ptr<const LabelArtwork::VectorPages> labelPages(const PDFInput& input, const PDFInput::Source::Labels& labels,
                                                            PDFPreviewDocuments* documents)
{
    // Preparation errors are wrapped with the input's name, while TaskCancelled passes through
    // unchanged so that callers still recognize a cancellation.
    try {
        if (documents) {
            // Without a recorded template revision the input's own id stands in, so two such
            // batches do not present the same revision string.
            const QString revision = input.labelTemplateRevision
                                         ? *input.labelTemplateRevision
                                         : input.id.toString(QUuid::WithoutBraces).toUpper();
            std::shared_ptr<PdfDocument> page = documents->templatePage(labels.templateBytes, revision);
            return std::make_shared<const LabelArtwork::VectorPages>(std::move(page), 0, labels.region,
                                                                     labels.numberStyle);
        }
        return std::make_shared<const LabelArtwork::VectorPages>(labels.templateBytes, labels.region,
                                                                 labels.numberStyle);
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        throw Failure::labels(input.name, messageOf(std::current_exception()));
    }
}

std::shared_ptr<const PDFWatermark::VectorPages> watermarkPages(const PDFInput& input,
                                                                std::shared_ptr<PdfDocument> document)
{
    // Static, so that an input without marks can pass an empty list by reference without building
    // a temporary each time.
    static const std::vector<PDFWatermark::Settings> none;
    const PDFInput::Source::Watermarked& watermarked = *input.source.watermarked();
    return std::make_shared<const PDFWatermark::VectorPages>(std::move(document), input.name,
                                                             watermarked.marks ? *watermarked.marks : none,
                                                             watermarked.numbering);
}

} // namespace

VectorSource::VectorSource(const PDFInput& input, PDFPreviewDocuments* documents)
{
    switch (input.source.kind()) {
    case PDFInput::Source::Kind::file: {
        kind_ = Kind::file;
        document_ = openWorkingCopy(input.source.file()->path(), documents);
        // A file whose page count differs from the recorded one is rejected here, before page
        // indexes taken from the recorded state are used on it.
        if (document_->pageCount() != input.pageCount)
            throw Failure::changed(input.name);
        break;
    }
    case PDFInput::Source::Kind::labels: {
        kind_ = Kind::labels;
        const PDFInput::Source::Labels& labels = *input.source.labels();
        if (labels.codes.size() != input.pageCount)
            throw Failure::changed(input.name);
        labels_ = Labels{labelPages(input, labels, documents), labels.codes};
        break;
    }
    case PDFInput::Source::Kind::watermarked: {
        kind_ = Kind::watermark;
        const PDFInput::Source::Watermarked& watermarked = *input.source.watermarked();
        document_ = openWorkingCopy(watermarked.file.path(), documents);
        if (document_->pageCount() != input.pageCount)
            throw Failure::changed(input.name);
        // The watermark pages share document_, so document() and the drawing of piece 0 use the
        // same reader.
        watermark_ = watermarkPages(input, document_);
        break;
    }
    }
}

// A source is move-only, because declaring the move operations suppresses the copying ones.
VectorSource::~VectorSource() = default;
VectorSource::VectorSource(VectorSource&&) noexcept = default;
VectorSource& VectorSource::operator=(VectorSource&&) noexcept = default;

VectorSource::Kind VectorSource::kind() const { return kind_; }

void VectorSource::addPieces(const PDFInput& input, int count)
{
    if (kind_ == Kind::labels || !document_)
        return;
    try {
        // Pages with annotations to flatten are drawn from a flattened parse of the whole file,
        // one per reader.
        if (hasAnnotationsToFlatten(*document_))
            return;
    } catch (const PdfError&) {
        return; // one piece, whose drawing reports it
    }
    // Stopping early keeps the readers already added: if the third of four siblings comes back
    // null, pieces() is 3. Callers must go by pieces() and not by the count they asked for.
    for (int i = 0; i < count; ++i) {
        std::shared_ptr<PdfDocument> reader;
        try {
            reader = document_->openSibling();
        } catch (const PdfError&) {
            throw Failure::unreadable(input.name);
        }
        if (!reader)
            return; // the pages cannot be found again: one piece
        // Shares the reader before it is moved away below. For a watermarked source both lists
        // grow in step, so one index finds a piece's reader and its watermark pages.
        if (kind_ == Kind::watermark)
            pieceWatermarks_.push_back(watermarkPages(input, reader));
        pieceDocuments_.push_back(std::move(reader));
    }
}

int VectorSource::pieces() const { return 1 + int(pieceDocuments_.size()); }

VectorPage VectorSource::page(int index, const QString& name, int piece) const
{
    if (piece < 0 || piece >= pieces())
        throw Failure::unreadable(name);
    switch (kind_) {
    case Kind::file: {
        // Added readers are numbered from 1, so piece 2 is pieceDocuments_[1].
        std::shared_ptr<PdfDocument> document = piece == 0 ? document_ : pieceDocuments_[std::size_t(piece - 1)];
        if (index < 0 || index >= document->pageCount())
            throw Failure::unreadable(name);
        const QSizeF size = PDFDocumentSupport::visibleSize(*document, index, name);
        std::vector<VectorPage::WebLink> links;
        try {
            links = webLinks(*document, index, size);
        } catch (const PdfError&) {
            throw Failure::unreadable(name);
        }
        // Captures by value, so the closure can run after page has returned and keeps its reader
        // alive itself. The clip stops content outside the visible size from being painted, and
        // the canvas state is restored before a PdfError leaves as a failure.
        auto draw = [document, index, size, name](Canvas& canvas) {
            canvas.save();
            canvas.clip(QRectF(QPointF(0, 0), size));
            try {
                canvas.drawPage(*document, index, QRectF(QPointF(0, 0), size));
            } catch (const PdfError&) {
                canvas.restore();
                throw Failure::unreadable(name);
            }
            canvas.restore();
        };
        return VectorPage{size, std::move(draw), std::move(links)};
    }
    case Kind::labels: {
        std::shared_ptr<const LabelArtwork::VectorPages> pages = labels_.pages;
        if (index < 0 || index >= labels_.codes.size())
            throw Failure::unreadable(name);
        QString code = labels_.codes.at(index);
        auto draw = [pages, code = std::move(code), index, name](Canvas& canvas) {
            try {
                // The drawer gets a one-based position: the code at index 0 is drawn with position
                // 1.
                pages->draw(code, index + 1, canvas);
            } catch (const TaskCancelled&) {
                throw;
            } catch (...) {
                throw Failure::labels(name, messageOf(std::current_exception()));
            }
        };
        return VectorPage{pages->size, std::move(draw), {}};
    }
    case Kind::watermark: {
        const auto& watermark = piece == 0 ? watermark_ : pieceWatermarks_[std::size_t(piece - 1)];
        // There is no index check here: a bad index is left to the watermark pages. Links stay
        // empty for this kind.
        PDFWatermark::VectorPages::Page page = watermark->page(index);
        return VectorPage{page.size, std::move(page.draw), {}};
    }
    }
    throw Failure::unreadable(name);
}

std::vector<VectorPage::WebLink> webLinks(PdfDocument& document, int index, QSizeF size)
{
    const QTransform toVisible = document.pageGeometry(index).drawingTransform(QRectF(QPointF(0, 0), size));
    std::vector<VectorPage::WebLink> links;
    for (PdfDocument::UriLink& link : document.uriLinks(index)) {
        // A rotated page turns the rectangle; its axis-aligned box is the link area. Clipped by
        // hand: QRectF's intersection drops rectangles without width or height.
        const QRectF mapped = toVisible.mapRect(link.rect);
        const QPointF low(std::max(mapped.left(), 0.0), std::max(mapped.top(), 0.0));
        const QPointF high(std::min(mapped.right(), size.width()), std::min(mapped.bottom(), size.height()));
        // On a page 600 wide, a link from 650 to 700 gives low 650 and high 600 and is dropped,
        // while a line at 100 with no width gives 100 twice and stays.
        if (low.x() <= high.x() && low.y() <= high.y())
            links.push_back({std::move(link.address), QRectF(low, high)});
    }
    return links;
}

} // namespace PDFMerge
