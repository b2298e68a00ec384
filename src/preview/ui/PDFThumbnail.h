#pragma once

#include "preview/PDFTextHighlight.h"
#include "pdfservices/PDFThumbnailDecoration.h"
#include "preview/ThumbnailNamespace.h"
#include "preview/ui/PDFThumbnailGrid.h"

#include <QCoroTask>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

// Highlights drawn over a thumbnail: `key` names them (a new key loads them again), `load` fetches
// them and may throw (the cell then shows none).
struct PDFThumbnailOverlay {
    ThumbnailNamespace key;
    std::function<QCoro::Task<QList<PDFTextHighlight>>(std::stop_token)> load;
};

// One thumbnail cell on its own, for pages that lay out their cards themselves (the split groups
// preview): the picture area of a fixed height (the rendered page, its decoration or highlights
// over it, a spinner while it renders, a warning symbol when it failed) above the caption of the
// source name and "第 N 页". The owner tells it when it is on screen and whether the window is
// open; it loads only then, cancels on leaving or on a new render identity, and on leaving gives
// its picture back to the cache when it has a cache function. GUI thread only; `load` and the
// overlay's load run where they choose and resume here.
class PDFThumbnail : public QWidget {
    Q_OBJECT
public:
    using Load = std::function<QCoro::Task<QImage>(std::stop_token)>;
    using CachedImage = std::function<std::optional<QImage>()>;

    struct Content {
        explicit Content(ThumbnailNamespace render) : renderID(std::move(render)) {}

        PDFThumbnailGrid::Page page;
        bool enlarged = false;
        std::optional<double> height; // the picture area; 512 enlarged, else 256 when absent
        bool flatPaper = false;       // no sheet and shadow behind the picture
        ThumbnailNamespace renderID;  // the picture wanted (page and size)
        std::optional<PDFThumbnailOverlay> overlay;
        std::optional<ThumbnailNamespace> frameIdentity; // the page shown, whatever its size; renderID when absent
        std::optional<PDFThumbnailDecoration> decoration;
        CachedImage cachedImage;
        Load load;
    };

    enum class Shows { spinner, picture, warning };

    explicit PDFThumbnail(Content content, QWidget* parent = nullptr);
    ~PDFThumbnail() override;

    // A new content keeps the cell's state: the load restarts only when the render identity
    // changed, the highlights only when the overlay's key did.
    void setContent(Content content);
    const Content& content() const { return content_; }
    // The main window is open.
    void setActive(bool active);
    // The cell is on screen (appear and disappear).
    void setOnScreen(bool onScreen);
    bool isOnScreen() const { return onScreen_; }

    double pictureHeight() const;
    Shows shows() const;
    std::optional<QImage> shownPicture() const;
    const QImage& heldImage() const { return image_; }
    const QList<PDFTextHighlight>& textHighlights() const { return highlights_; }
    const QString& failure() const { return failure_; }
    bool loading() const { return load_ != nullptr; }
    int startedLoads() const { return started_; }
    QString accessibleValueText() const;
    QString toolTipText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    ThumbnailNamespace frame() const { return content_.frameIdentity.value_or(content_.renderID); }
    void refreshTasks();
    void startLoad();
    void startOverlay();
    void cancel(std::shared_ptr<std::stop_source>& task);
    void refreshAccessibility();

    Content content_;
    bool active_ = true;
    bool onScreen_ = false;
    QImage image_;
    std::optional<ThumbnailNamespace> loadedRenderID_;
    std::optional<ThumbnailNamespace> loadedFrameIdentity_;
    QList<PDFTextHighlight> highlights_;
    QString failure_;
    std::shared_ptr<std::stop_source> load_;
    std::optional<std::pair<bool, ThumbnailNamespace>> loadKey_; // (active, renderID) of the last load task
    std::shared_ptr<std::stop_source> overlayTask_;
    std::optional<std::optional<ThumbnailNamespace>> overlayKey_; // the key of the last highlight task
    int started_ = 0;
};
