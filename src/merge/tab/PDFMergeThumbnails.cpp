/*
 * Shows the pages of the planned merge as a grid of thumbnails, in output order. setFields() turns
 * the inputs and the mode into a plan that maps each grid position to a file and a page in it. The
 * grid then asks by position: page() and decoration() look it up through source() in the current
 * fields, while drawing uses copies of the plan and inputs. The plan and the fields must therefore
 * change together, which setFields() ensures.
 */
#include "merge/tab/PDFMergeThumbnails.h"

#include "merge/engine/PDFMerge.h"
#include "preview/PDFThumbnailRenderer.h"
#include "watermark/engine/PDFWatermark.h"

#include <QHashFunctions>
#include <QVBoxLayout>

#include <algorithm>

size_t qHash(const PDFMergeThumbnails::PageIdentity& identity, size_t seed)
{
    return qHashMulti(seed, identity.source, identity.page);
}

PDFMergeThumbnails::PDFMergeThumbnails(PDFThumbnailRenderer& renderer, BaseImage baseImage, QWidget* parent)
    : QWidget(parent), baseImage_(baseImage ? std::move(baseImage) : BaseImage(&PDFMerge::previewBase))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    grid_ = new PDFThumbnailGrid(renderer, this);
    grid_->setOwner(WorkbenchTab::merge);
    layout->addWidget(grid_);
}

// Width and height are maximised separately, so the result may match no input: 210 × 297 and 297 ×
// 210 give 297 × 297. An empty list gives 0 × 0.
QSizeF PDFMergeThumbnails::commonCanvas(const QList<PDFInput>& inputs)
{
    QSizeF canvas(0, 0);
    for (const PDFInput& input : inputs)
        canvas = QSizeF(std::max(canvas.width(), input.largestPageSize.width()),
                        std::max(canvas.height(), input.largestPageSize.height()));
    return canvas;
}

void PDFMergeThumbnails::setActive(bool active) { grid_->setActive(active); }

void PDFMergeThumbnails::setFields(Fields fields)
{
    fields_ = std::move(fields);
    std::vector<int> counts;
    QList<QUuid> ids;
    for (const PDFInput& input : fields_.inputs) {
        counts.push_back(input.pageCount);
        ids << input.id;
    }
    const std::vector<PDFMerge::Position>& plan = order_.positions(counts, fields_.mode);

    PDFThumbnailGrid::Content content;
    content.pageCount = int(plan.size());
    content.enlarged = fields_.enlarged;
    // Built from the input ids in their order alone, so a change of mode or numbering leaves this
    // key as it is.
    content.renderKey = ThumbnailNamespace(ids);
    // The callbacks hold copies taken now: the worker never reads the widget.
    const std::vector<PDFMerge::Position> positions = plan;
    const QList<PDFInput> inputs = fields_.inputs;
    QPointer<PDFMergeThumbnails> self(this);
    // Once the widget is gone, this callback and the next answer with nothing instead of reaching
    // into it.
    content.page = [self](int position) { return self ? self->page(position) : std::nullopt; };
    content.decoration = [self](int position) { return self ? self->decoration(position) : std::nullopt; };
    content.draw = [positions, inputs, base = baseImage_](int position, double pixels, PDFPreviewDocuments& documents) {
        // The position must lie below pageCount, which is the size of this same plan; at() throws
        // beyond it.
        const PDFMerge::Position& at = positions.at(size_t(position));
        return base(inputs.at(at.file), at.page, int(pixels), documents);
    };
    grid_->setContent(std::move(content));
    grid_->setNavigationTarget(fields_.navigationTarget);
}

// The pair refers to the input inside fields_ and does not copy it, so it is valid only until the
// next setFields(). An index outside the plan, or a plan entry without a matching input, gives
// nothing.
std::optional<std::pair<PDFMerge::Position, const PDFInput&>> PDFMergeThumbnails::source(int index) const
{
    const auto& plan = order_.plan();
    if (index < 0 || size_t(index) >= plan.size())
        return std::nullopt;
    const PDFMerge::Position at = plan[size_t(index)];
    if (at.file < 0 || at.file >= fields_.inputs.size())
        return std::nullopt;
    return std::pair<PDFMerge::Position, const PDFInput&>(at, fields_.inputs.at(at.file));
}

std::optional<PDFThumbnailGrid::Page> PDFMergeThumbnails::page(int index) const
{
    const auto found = source(index);
    if (!found)
        return std::nullopt;
    const auto& [at, input] = *found;
    PDFThumbnailGrid::Page page;
    page.source = input.name;
    // Counts within the source file, not the merged result: page index 1 is shown as 2 wherever it
    // lands.
    page.number = at.page + 1;
    // Made from the file and its page, not the position, so a page keeps its identity when the
    // order changes.
    page.identity = ThumbnailNamespace(PageIdentity{input.id, at.page});
    page.affinity = input.previewAffinity();
    return page;
}

std::optional<PDFThumbnailDecoration> PDFMergeThumbnails::decoration(int index) const
{
    const auto found = source(index);
    if (!found)
        return std::nullopt;
    const auto& [at, input] = *found;
    const int p = at.page;
    // The first page's size serves when no size is known for this page. With three sizes listed,
    // index 4 falls back to it.
    QSizeF size = input.firstPageSize;
    if (input.previewPageSizes && p < input.previewPageSizes->size())
        size = input.previewPageSizes->at(p);
    const QSizeF canvas = fields_.uniformPageSize ? commonCanvas(fields_.inputs) : size;

    std::optional<PDFThumbnailDecoration> nested;
    if (const auto* watermarked = input.source.watermarked()) {
        // Must outlive marks, which refers to it when the source has no marks of its own.
        const std::vector<PDFWatermark::Settings> none;
        const auto& marks = watermarked->marks ? *watermarked->marks : none;
        // Describes what the watermarked source adds itself, at the page's own size. The merge's
        // numbering is passed separately below, with a style from the input and settings shared by
        // the whole merge.
        nested = PDFWatermark::previewDecoration(size, p + 1, marks, watermarked->numbering);
    }
    const PDFPageNumbering::Style style{input.numbering, fields_.numberSettings};
    return PDFThumbnailDecoration::make(size, canvas, p + 1, style, nested, {});
}
