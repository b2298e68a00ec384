/*
 * Shows one page cell as a picture, a warning or a spinner above a caption, and loads the picture
 * and its highlights through coroutines. Changes of content, activity or visibility lead to
 * refreshTasks, which compares keys and restarts only the work whose key changed. Each run owns a
 * stop source, and load_ or overlayTask_ points to the current one; a finished run applies its
 * result only if it is still current. Loads start only while the cell is both active and on
 * screen.
 */
#include "preview/ui/PDFThumbnail.h"

#include "platform/Error.h"
#include "platform/async/Cancellation.h"
#include "preview/ui/PDFThumbnailCellPainting.h"
#include "ui/WorkbenchToolTip.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace {

// One clock turns every standalone cell's spinner.
class SpinnerClock : public QObject {
public:
    static SpinnerClock& shared()
    {
        // Created on first use and never deleted, so cells can use it for as long as the process
        // runs.
        static SpinnerClock* clock = new SpinnerClock;
        return *clock;
    }
    int phase() const { return phase_; }
    QTimer timer;

private:
    SpinnerClock()
    {
        timer.setInterval(80);
        // Twelve phases of 80 ms: the phase returns to 0 after 960 ms.
        connect(&timer, &QTimer::timeout, this, [this] { phase_ = (phase_ + 1) % 12; });
        timer.start();
    }
    int phase_ = 0;
};

} // namespace

PDFThumbnail::PDFThumbnail(Content content, QWidget* parent) : QWidget(parent), content_(std::move(content))
{
    setAttribute(Qt::WA_Hover);
    connect(&SpinnerClock::shared().timer, &QTimer::timeout, this, [this] {
        // Other cells ignore the tick, so pictures and off-screen cells are not repainted every 80
        // ms.
        if (onScreen_ && shows() == Shows::spinner)
            update();
    });
    refreshAccessibility();
}

PDFThumbnail::~PDFThumbnail()
{
    cancel(load_);
    cancel(overlayTask_);
}

void PDFThumbnail::cancel(std::shared_ptr<std::stop_source>& task)
{
    if (task) {
        // This only asks the run to stop. The coroutine holds its own reference to the stop
        // source, so dropping this one is fine, and it discards its result when it resumes.
        task->request_stop();
        task.reset();
    }
}

void PDFThumbnail::setContent(Content content)
{
    content_ = std::move(content);
    updateGeometry();
    // A running load goes on if the new content has the same renderID.
    refreshTasks();
    update();
}

void PDFThumbnail::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    refreshTasks();
}

void PDFThumbnail::setOnScreen(bool onScreen)
{
    if (onScreen_ == onScreen)
        return;
    onScreen_ = onScreen;
    if (!onScreen_) {
        // Leaving the screen: cancel, and give the picture back to the cache that can serve it again.
        cancel(load_);
        cancel(overlayTask_);
        // Cleared keys make refreshTasks start afresh when the cell comes back.
        loadKey_.reset();
        overlayKey_.reset();
        // Without a cache the picture is kept, as it would have to be loaded again.
        if (content_.cachedImage)
            image_ = QImage();
        return;
    }
    refreshTasks();
}

double PDFThumbnail::pictureHeight() const
{
    return content_.height.value_or(content_.enlarged ? 512 : 256);
}

QSize PDFThumbnail::sizeHint() const
{
    // Rounded up so that a fractional height does not cut the caption.
    return QSize(145, static_cast<int>(std::ceil(pictureHeight() + PDFThumbnailCellPainting::captionHeight())));
}

std::optional<QImage> PDFThumbnail::shownPicture() const
{
    return PDFThumbnailCellPainting::shownPicture(image_, loadedRenderID_, loadedFrameIdentity_, content_.renderID, frame(),
                                                  content_.cachedImage);
}

PDFThumbnail::Shows PDFThumbnail::shows() const
{
    if (shownPicture())
        return Shows::picture;
    return failure_.isEmpty() ? Shows::spinner : Shows::warning;
}

QString PDFThumbnail::accessibleValueText() const
{
    if (!failure_.isEmpty())
        return failure_;
    return shownPicture() ? QString() : PDFThumbnailCellPainting::renderingText;
}

QString PDFThumbnail::toolTipText() const
{
    const QString description = content_.page.description();
    return failure_.isEmpty() ? description : description + QStringLiteral(" · ") + failure_;
}

void PDFThumbnail::refreshAccessibility()
{
    setAccessibleName(content_.page.description());
    setAccessibleDescription(accessibleValueText());
}

void PDFThumbnail::refreshTasks()
{
    if (!onScreen_)
        return;
    // Activity is part of the key: deactivating cancels the load, and activating again gives
    // startLoad another chance.
    const std::pair<bool, ThumbnailNamespace> key{active_, content_.renderID};
    if (!loadKey_ || *loadKey_ != key) {
        cancel(load_);
        loadKey_ = key;
        startLoad();
    }
    std::optional<ThumbnailNamespace> overlayKey;
    // An inactive cell wants no overlay, so its key stays empty.
    if (active_ && content_.overlay)
        overlayKey = content_.overlay->key;
    if (!overlayKey_ || *overlayKey_ != overlayKey) {
        cancel(overlayTask_);
        overlayKey_ = overlayKey;
        startOverlay();
    }
    refreshAccessibility();
}

void PDFThumbnail::startLoad()
{
    if (!active_)
        return;
    // The null check matters because leaving the screen can drop image_ while loadedRenderID_
    // stays set.
    if (loadedRenderID_ == content_.renderID && !image_.isNull())
        return;
    if (content_.cachedImage) {
        // A cached picture is taken at once, with no task and no spinner in between.
        if (std::optional<QImage> cached = content_.cachedImage()) {
            image_ = *cached;
            loadedRenderID_ = content_.renderID;
            loadedFrameIdentity_ = frame();
            failure_.clear();
            update();
            return;
        }
    }
    // Clearing an earlier failure lets the spinner replace the warning while the new load runs.
    failure_.clear();
    if (!content_.load)
        return;
    auto stop = std::make_shared<std::stop_source>();
    // Set before the coroutine starts, because it may finish without suspending and then compares
    // load_ with its own source.
    load_ = stop;
    ++started_;
    // The lambda captures nothing: the closure is gone after this statement, while parameters live
    // on in the coroutine frame. render and frame are the identities at the start, so the picture
    // is recorded under what was requested even if content_ changes meanwhile.
    [](QPointer<PDFThumbnail> self, QCoro::Task<QImage> running, std::shared_ptr<std::stop_source> stop,
       ThumbnailNamespace render, ThumbnailNamespace frame) -> QCoro::Task<> {
        QImage image;
        QString failure;
        bool cancelled = false;
        try {
            image = co_await std::move(running);
        } catch (...) {
            const PDFThumbnailCellPainting::LoadEnd end = PDFThumbnailCellPainting::loadEnd(std::current_exception());
            cancelled = end.cancelled;
            failure = end.failure;
        }
        // After the wait the widget may be gone, the run stopped or a newer one started. self is
        // tested first because the last test dereferences it.
        if (!self || stop->stop_requested() || self->load_ != stop)
            co_return;
        self->load_.reset();
        // A cancelled load changes neither picture nor failure text.
        if (cancelled)
            co_return;
        if (failure.isEmpty()) {
            self->image_ = std::move(image);
            self->loadedRenderID_ = render;
            self->loadedFrameIdentity_ = frame;
        } else {
            self->failure_ = failure;
        }
        self->refreshAccessibility();
        self->update();
    }(QPointer<PDFThumbnail>(this), content_.load(stop->get_token()), stop, content_.renderID, frame());
}

void PDFThumbnail::startOverlay()
{
    if (!active_)
        return;
    // Old marks go before the new ones arrive, so they are not drawn over a different state; if
    // the load fails, the cell just stays without marks.
    highlights_.clear();
    update();
    if (!content_.overlay || !content_.overlay->load)
        return;
    auto stop = std::make_shared<std::stop_source>();
    overlayTask_ = stop;
    [](QPointer<PDFThumbnail> self, QCoro::Task<QList<PDFTextHighlight>> running,
       std::shared_ptr<std::stop_source> stop) -> QCoro::Task<> {
        QList<PDFTextHighlight> highlights;
        bool ok = true;
        try {
            highlights = co_await std::move(running);
        } catch (...) {
            ok = false;
        }
        if (!self || stop->stop_requested() || self->overlayTask_ != stop)
            co_return;
        self->overlayTask_.reset();
        if (ok) {
            self->highlights_ = std::move(highlights);
            self->update();
        }
    }(QPointer<PDFThumbnail>(this), content_.overlay->load(stop->get_token()), stop);
}

bool PDFThumbnail::event(QEvent* event)
{
    // The text is built when the tooltip is requested, before the base class shows it, so it
    // includes the latest failure.
    if (event->type() == QEvent::ToolTip)
        setToolTip(workbenchPlainToolTip(toolTipText()));
    return QWidget::event(event);
}

void PDFThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF area(0, 0, width(), pictureHeight());
    const QPalette& pal = palette();
    if (const std::optional<QImage> picture = shownPicture())
        PDFThumbnailCellPainting::paintPicture(painter, area, *picture, content_.decoration, content_.flatPaper, highlights_);
    else if (!failure_.isEmpty())
        PDFThumbnailCellPainting::paintWarning(painter, area, pal, devicePixelRatioF());
    else
        PDFThumbnailCellPainting::paintSpinner(painter, area, pal, SpinnerClock::shared().phase());
    // 7 points of space above and below the text: with a 256-point picture the caption starts at
    // 263, and the total matches sizeHint.
    const QRectF caption(0, area.bottom() + 7, width(), PDFThumbnailCellPainting::captionHeight() - 14);
    PDFThumbnailCellPainting::paintCaption(painter, caption, content_.page.source, content_.page.number, pal);
}
