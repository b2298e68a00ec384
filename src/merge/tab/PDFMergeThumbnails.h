#pragma once

#include "merge/engine/PDFMergeOrder.h"
#include "pdfservices/PDFInput.h"
#include "pdfservices/PDFPageNumbering.h"
#include "preview/ui/PDFThumbnailGrid.h"

#include <QList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class PDFPreviewDocuments;
class PDFThumbnailRenderer;

// The merge tab's preview: one thumbnail per page of the merged PDF, in the order the writer writes
// them. A page's base image depends only on its source and page (rendered once and cached under
// that identity, so reordering sources or switching the order renders nothing again); the common
// page size, merge numbers and a watermarked source's marks are decorations drawn over it.
// Main thread only; base images are drawn on the renderer's workers.
class PDFMergeThumbnails : public QWidget {
    Q_OBJECT
public:
    // Draws the bare page `index` of a source at `pixels` on a worker (PDFMerge::previewBase).
    using BaseImage = std::function<QImage(const PDFInput& input, int index, int pixels, PDFPreviewDocuments& documents)>;

    struct Fields {
        QList<PDFInput> inputs;
        bool uniformPageSize = true;
        PDFMerge::Mode mode = PDFMerge::Mode::interleave;
        PDFPageNumbering::Settings numberSettings;
        bool enlarged = false;
        std::optional<int> navigationTarget;
    };

    // One output page by itself, whatever its place in the output.
    struct PageIdentity {
        QUuid source;
        int page = 0;
        bool operator==(const PageIdentity&) const = default;
    };

    explicit PDFMergeThumbnails(PDFThumbnailRenderer& renderer, BaseImage baseImage = {}, QWidget* parent = nullptr);

    void setFields(Fields fields);
    void setActive(bool active);
    // Whether the last fields held any source (and so keep its working copy alive).
    bool holdsInputs() const { return !fields_.inputs.isEmpty(); }

    // The output order of the last fields (memoised while counts and mode stay).
    const std::vector<PDFMerge::Position>& positions() const { return order_.plan(); }
    // What the grid is handed for output page `index`.
    std::optional<PDFThumbnailGrid::Page> page(int index) const;
    std::optional<PDFThumbnailDecoration> decoration(int index) const;
    // The canvas every page uses with the uniform option, (0, 0) for an empty list.
    static QSizeF commonCanvas(const QList<PDFInput>& inputs);

    PDFThumbnailGrid* grid() const { return grid_; }

private:
    // Output page `index`'s place and its source file; none outside the plan or the list.
    std::optional<std::pair<PDFMerge::Position, const PDFInput&>> source(int index) const;

    PDFThumbnailGrid* grid_ = nullptr;
    BaseImage baseImage_;
    Fields fields_;
    PDFMerge::PreviewOrder order_;
};

size_t qHash(const PDFMergeThumbnails::PageIdentity& identity, size_t seed = 0);
