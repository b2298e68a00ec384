#pragma once

#include "pdfservices/PDFThumbnailDecoration.h"
#include "preview/PDFThumbnailRenderer.h"
#include "preview/ThumbnailNamespace.h"
#include "pdfservices/WorkbenchTab.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>

class QWindow;

// The pages of a document (or of a planned output) as a scrolling grid of thumbnails whose column
// count and picture resolution follow the width and the screen's scale. Each cell shows the
// rendered page (with its decoration when there is one), a spinner while it renders or a warning
// symbol when it failed, above a caption of the source name and the page number.
//
// Cells exist only while they are on screen: a cell that scrolls into view while the grid is
// active starts its load through the renderer, one that leaves cancels it and drops its picture
// (the renderer's cache keeps it). Pictures are cached under the enclosing tab (`owner`, merge
// when none). GUI thread only; the drawing step runs on the renderer's workers.
class PDFThumbnailGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    // One page to show.
    struct Page {
        QString source; // the document the page comes from (shown in the caption)
        int number = 1; // the page number shown, from 1
        // Identifies the rendering of this page by itself; without it the grid's render key and
        // the page's position do.
        std::optional<ThumbnailNamespace> identity;
        std::optional<QString> affinity; // the source document, to keep its pages on one worker
        // source + " · 第 " + number + " 页"
        QString description() const;
    };
    using PageAt = std::function<std::optional<Page>(int position)>;
    // Draws the bare page of `position` at `pixels` on a worker thread; may throw.
    using Draw = std::function<QImage(int position, double pixels, PDFPreviewDocuments& documents)>;
    using DecorationAt = std::function<std::optional<PDFThumbnailDecoration>(int position)>;

    // The layout for a width of `width` points at `scale` pixels per point.
    struct Geometry {
        double available = 1; // the width inside the 20-point padding
        double minimumWidth = 1;
        int columns = 1;
        double cellWidth = 1;
        double pixels = 256; // the picture size asked of the renderer
        bool operator==(const Geometry&) const = default;
    };
    static Geometry geometry(double width, bool enlarged, double scale);

    struct Content {
        int pageCount = 0;
        bool enlarged = false;
        ThumbnailNamespace renderKey{0};
        PageAt page;
        Draw draw;
        DecorationAt decoration; // may be empty
    };

    explicit PDFThumbnailGrid(PDFThumbnailRenderer& renderer, QWidget* parent = nullptr);
    ~PDFThumbnailGrid() override;

    void setContent(Content content);
    const Content& content() const { return content_; }
    // The tab page the grid is on: the owner of its cached pictures (merge when absent).
    void setOwner(std::optional<WorkbenchTab> owner);
    // While false (the main window is closed) every load is cancelled and none starts.
    void setActive(bool active);
    bool isActive() const { return active_; }
    // Scrolls `position` to the centre and marks it selected; absent marks none and does not scroll.
    void setNavigationTarget(std::optional<int> position);
    std::optional<int> navigationTarget() const { return target_; }

    // What one cell shows now.
    enum class CellShows { nothing, spinner, picture, warning };
    struct CellView {
        CellShows shows = CellShows::nothing;
        QString accessibleName;
        QString accessibleValue;
        QString toolTip;
        bool selected = false;
    };
    CellView cellView(int position) const;
    // The positions whose cells are on screen, first and one past the last.
    std::pair<int, int> visibleRange() const;
    // Cell and picture area of `position`, viewport coordinates.
    QRectF cellRect(int position) const;
    const Geometry& currentGeometry() const { return geometry_; }
    double displayScale() const { return scale_; }
    // Loads running now, and loads started in all.
    int runningLoads() const;
    int startedLoads() const { return started_; }
    bool spinnerRunning() const { return spinner_.isActive(); }

    static constexpr double padding = 20;
    static constexpr double columnSpacing = 14;
    static constexpr double rowSpacing = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct RenderID {
        ThumbnailNamespace ns;
        double pixels = 0;
        bool operator==(const RenderID&) const = default;
    };
    struct Cell {
        QImage image;
        std::optional<RenderID> loadedRenderID;
        std::optional<ThumbnailNamespace> loadedFrameIdentity;
        QString failure;
        // The running load and the key it was started for.
        std::shared_ptr<std::stop_source> load;
        std::optional<RenderID> loadKey;
        bool loadActive = false;
        bool loading = false;
    };
    struct Resolved {
        Page page;
        ThumbnailNamespace ns;
        int index = 0;
        RenderID renderID;
    };

    std::optional<Resolved> resolve(int position) const;
    WorkbenchTab owner() const { return owner_.value_or(WorkbenchTab::merge); }
    std::optional<QImage> cachedImage(const Resolved& r) const;
    std::optional<QImage> shownPicture(int position, const Resolved& r) const;
    double cellHeight() const;
    double pictureHeight() const;
    double captionHeight() const;
    void relayout();
    void refreshScale();
    void refreshCells();
    void startLoad(int position, const Resolved& r);
    void cancelLoad(Cell& cell);
    void scrollToTarget();
    void paintCell(QPainter& painter, int position);

    PDFThumbnailRenderer& renderer_;
    Content content_;
    std::optional<WorkbenchTab> owner_;
    bool active_ = true;
    std::optional<int> target_;
    bool scrollPending_ = false;
    double scale_ = 1;
    Geometry geometry_;
    std::unordered_map<int, Cell> cells_;
    std::pair<int, int> visible_{0, 0};
    QTimer spinner_;
    int spinnerPhase_ = 0;
    int started_ = 0;
    QPointer<QWindow> watchedWindow_;
};
