/*
 * Lays page thumbnails out in rows that scroll, and loads pictures only for the rows on screen.
 * Changes of content, owner, activity, size or scroll position all lead to refreshCells, which
 * cancels cells that left, starts loads for those that need one and runs the shared spinner timer.
 * A finished load stores its result in cells_, keyed by page position, and calls refreshCells
 * again. Painting, tooltips and the accessibility classes read the same cellView. geometry_ has to
 * be current before cellRect or visibleRange is used, so relayout sets it first.
 */
#include "preview/ui/PDFThumbnailGrid.h"

#include "platform/Error.h"
#include "platform/async/Cancellation.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "preview/ui/PDFThumbnailCellPainting.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>
#include <QWindow>

#include <cmath>

namespace {

using PDFThumbnailCellPainting::renderingText;

// One visible cell as assistive technology sees it.
class CellAccessible : public QAccessibleInterface {
public:
    // `position` is the page's index in the content, not its place among the visible cells, so the
    // interface still means the same position after a scroll.
    CellAccessible(PDFThumbnailGrid* grid, int position) : grid_(grid), position_(position) {}

    bool isValid() const override { return grid_ != nullptr; }
    // No QObject stands behind a cell, so Qt cannot look its interface up from an object;
    // GridAccessible::child registers it by hand and keeps the id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return grid_ ? QAccessible::queryAccessibleInterface(grid_) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!grid_)
            return {};
        const auto view = grid_->cellView(position_);
        if (t == QAccessible::Name)
            return view.accessibleName;
        if (t == QAccessible::Value)
            return view.accessibleValue;
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!grid_)
            return {};
        // cellRect has the scroll offset already taken off, so the rectangle is mapped through the
        // viewport, and toAlignedRect rounds outwards to cover the whole cell.
        const QRect local = grid_->cellRect(position_).toAlignedRect();
        return QRect(grid_->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.selected = grid_ && grid_->cellView(position_).selected;
        return s;
    }
    int position() const { return position_; }

private:
    QPointer<PDFThumbnailGrid> grid_;
    int position_;
};

// The grid with its visible cells as children.
class GridAccessible : public QAccessibleWidget {
public:
    explicit GridAccessible(PDFThumbnailGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}
    ~GridAccessible() override
    {
        // Registered interfaces are owned by Qt's accessibility cache, so they are deleted through
        // their ids and not with delete.
        for (auto& [position, id] : cells_)
            QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override
    {
        const auto [first, last] = grid()->visibleRange();
        return std::max(0, last - first);
    }
    // Indices count from the first visible cell: with positions 6 to 11 on screen, child(2) is
    // position 8 and child(6) is null. An interface is made on first request and reused when its
    // position scrolls back into view.
    QAccessibleInterface* child(int index) const override
    {
        const auto [first, last] = grid()->visibleRange();
        if (index < 0 || first + index >= last)
            return nullptr;
        const int position = first + index;
        auto found = cells_.find(position);
        if (found == cells_.end()) {
            auto* cell = new CellAccessible(grid(), position);
            found = cells_.emplace(position, QAccessible::registerAccessibleInterface(cell)).first;
        }
        return QAccessible::accessibleInterface(found->second);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* cell = dynamic_cast<const CellAccessible*>(child);
        if (!cell)
            return -1;
        const auto [first, last] = grid()->visibleRange();
        return cell->position() >= first && cell->position() < last ? cell->position() - first : -1;
    }

private:
    PDFThumbnailGrid* grid() const { return static_cast<PDFThumbnailGrid*>(widget()); }
    // Mutable because the const child() fills it on demand.
    mutable std::unordered_map<int, QAccessible::Id> cells_;
};

// Qt asks the factories for an object's class name and then for its base classes; returning null
// lets the search go on.
QAccessibleInterface* gridFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("PDFThumbnailGrid") && object && object->isWidgetType())
        return new GridAccessible(static_cast<PDFThumbnailGrid*>(object));
    return nullptr;
}

} // namespace

QString PDFThumbnailGrid::Page::description() const
{
    return source + QStringLiteral(" · 第 ") + QString::number(number) + QStringLiteral(" 页");
}

PDFThumbnailGrid::Geometry PDFThumbnailGrid::geometry(double width, bool enlarged, double scale)
{
    Geometry g;
    // Kept at 1 or more, so a viewport narrower than its padding still gives a cell a positive
    // width.
    g.available = std::max(width - 2 * padding, 1.0);
    const double largest = enlarged ? 448 : 224;
    g.minimumWidth = std::min(g.available, largest);
    // n cells need n widths and n - 1 gaps, so one gap is added to both sides of the division. If
    // the spacing were 16, 1000 available would give floor(1016 / 240) = 4 columns of 1016 / 4 -
    // 16 = 238 each.
    g.columns = static_cast<int>(std::floor((g.available + columnSpacing) / (g.minimumWidth + columnSpacing)));
    g.cellWidth = g.columns < 1 ? g.available : (g.available + columnSpacing) / g.columns - columnSpacing;
    // cellRect, relayout and scrollToTarget divide by this count, so it must not be zero.
    g.columns = std::max(g.columns, 1);
    const double base = enlarged ? 512 : 256;
    const double s = std::isfinite(scale) && scale > 0 ? scale : 1;
    // Rounding up to a multiple of 32 keeps small width changes from altering the render identity
    // and restarting loads: at scale 2, cell widths above 288 and up to 304 all give 608.
    g.pixels = std::ceil(s * std::max(base, g.cellWidth) / 32) * 32;
    return g;
}

PDFThumbnailGrid::PDFThumbnailGrid(PDFThumbnailRenderer& renderer, QWidget* parent)
    : QAbstractScrollArea(parent), renderer_(renderer)
{
    // The static makes the factory go in once per process, however many grids are built.
    static const bool installed = [] {
        QAccessible::installFactory(&gridFactory);
        return true;
    }();
    (void)installed;
    setAccessibleName(QStringLiteral("页面缩略图"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    // One timer turns every spinner of the grid.
    spinner_.setInterval(80);
    connect(&spinner_, &QTimer::timeout, this, [this] {
        spinnerPhase_ = (spinnerPhase_ + 1) % 12;
        viewport()->update();
    });
    refreshScale();
}

PDFThumbnailGrid::~PDFThumbnailGrid()
{
    // A coroutine still waiting holds its own share of the stop source, so it sees the stop after
    // the grid is gone and returns without touching it.
    for (auto& [position, cell] : cells_)
        cancelLoad(cell);
}

// Cells survive new content, and refreshCells restarts only those whose render identity changed. A
// `draw` that paints something different therefore needs a new renderKey or page identity to show.
void PDFThumbnailGrid::setContent(Content content)
{
    content_ = std::move(content);
    relayout();
}

void PDFThumbnailGrid::setOwner(std::optional<WorkbenchTab> owner)
{
    // Loads already running keep the owner they were started with; the new one counts for later
    // cache lookups and loads.
    owner_ = owner;
    refreshCells();
}

void PDFThumbnailGrid::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    refreshCells();
}

// An empty target removes the tint without scrolling. A target beyond the present pages stays
// pending, and a later relayout scrolls to it once the content reaches that far.
void PDFThumbnailGrid::setNavigationTarget(std::optional<int> position)
{
    target_ = position;
    if (target_) {
        scrollPending_ = true;
        scrollToTarget();
    }
    viewport()->update();
}

double PDFThumbnailGrid::pictureHeight() const { return content_.enlarged ? 512 : 256; }

double PDFThumbnailGrid::captionHeight() const { return PDFThumbnailCellPainting::captionHeight(); }

double PDFThumbnailGrid::cellHeight() const { return pictureHeight() + captionHeight(); }

QRectF PDFThumbnailGrid::cellRect(int position) const
{
    const int row = position / geometry_.columns;
    const int column = position % geometry_.columns;
    const double x = padding + column * (geometry_.cellWidth + columnSpacing);
    const double y = padding + row * (cellHeight() + rowSpacing) - verticalScrollBar()->value();
    return QRectF(x, y, geometry_.cellWidth, cellHeight());
}

void PDFThumbnailGrid::refreshScale()
{
    const double scale = devicePixelRatioF();
    if (scale != scale_) {
        scale_ = scale;
        relayout();
    }
}

void PDFThumbnailGrid::relayout()
{
    geometry_ = geometry(viewport()->width(), content_.enlarged, scale_);
    // Rounds up so a part-filled last row counts: 10 pages in 4 columns give 13 / 4 = 3 rows.
    const int rows = (content_.pageCount + geometry_.columns - 1) / geometry_.columns;
    const double total = rows > 0 ? 2 * padding + rows * cellHeight() + (rows - 1) * rowSpacing : 0;
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(24);
    // Shrinking the range can move the scroll value and call scrollContentsBy at once, which is
    // why geometry_ was replaced above.
    verticalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(total)) - viewport()->height()));
    // Only a pending scroll is carried out, so an ordinary resize does not pull the user back to
    // the target.
    if (scrollPending_)
        scrollToTarget();
    refreshCells();
}

void PDFThumbnailGrid::scrollToTarget()
{
    if (!target_ || *target_ < 0 || *target_ >= content_.pageCount || viewport()->height() <= 0)
        return;
    // Before the grid is shown its size may not be final, so the scroll stays pending and is
    // repeated by a later relayout.
    scrollPending_ = !isVisible();
    const int row = *target_ / geometry_.columns;
    const double centre = padding + row * (cellHeight() + rowSpacing) + cellHeight() / 2;
    // The scroll bar bounds the value to its range, so targets near either end come as close to
    // the centre as they can.
    verticalScrollBar()->setValue(static_cast<int>(std::lround(centre - viewport()->height() / 2.0)));
}

// Gives a half-open range of positions in whole rows, empty as {0, 0} when there are no pages or
// no height.
std::pair<int, int> PDFThumbnailGrid::visibleRange() const
{
    if (content_.pageCount <= 0 || viewport()->height() <= 0)
        return {0, 0};
    const double top = verticalScrollBar()->value() - padding;
    const double bottom = top + viewport()->height();
    const double pitch = cellHeight() + rowSpacing;
    // Adding the spacing skips a row once its cells have gone and only the gap below is left. With
    // cells 280 high, a gap of 20 and top at 290, floor(310 / 300) gives row 1; at 270 row 0 still
    // counts.
    const int firstRow = std::max(0, static_cast<int>(std::floor((top + rowSpacing) / pitch)));
    const int lastRow = std::max(0, static_cast<int>(std::floor(bottom / pitch)));
    const int first = std::min(content_.pageCount, firstRow * geometry_.columns);
    const int last = std::min(content_.pageCount, (lastRow + 1) * geometry_.columns);
    return {first, std::max(first, last)};
}

// Empty when the content has no page function, the position is out of range or the function
// returns nothing; callers then treat the cell as absent.
std::optional<PDFThumbnailGrid::Resolved> PDFThumbnailGrid::resolve(int position) const
{
    if (!content_.page || position < 0 || position >= content_.pageCount)
        return std::nullopt;
    std::optional<Page> page = content_.page(position);
    if (!page)
        return std::nullopt;
    const ThumbnailNamespace ns = page->identity.value_or(content_.renderKey);
    // A page with its own identity uses index 0, so what the renderer is asked for does not depend
    // on where the page sits; without one, the position tells pages under the shared renderKey
    // apart.
    return Resolved{*page, ns, page->identity ? 0 : position, RenderID{ns, geometry_.pixels}};
}

std::optional<QImage> PDFThumbnailGrid::cachedImage(const Resolved& r) const
{
    return renderer_.cachedImage(r.index, geometry_.pixels, 0, r.ns, owner());
}

std::optional<QImage> PDFThumbnailGrid::shownPicture(int position, const Resolved& r) const
{
    const auto found = cells_.find(position);
    const std::function<std::optional<QImage>()> cached = [&] { return cachedImage(r); };
    if (found == cells_.end())
        return cached();
    return PDFThumbnailCellPainting::shownPicture(found->second.image, found->second.loadedRenderID,
                                                  found->second.loadedFrameIdentity, r.renderID, r.ns, cached);
}

// Dropping `load` makes the coroutine's pointer comparison fail, and clearing loadKey lets
// refreshCells start the cell again when it comes back.
void PDFThumbnailGrid::cancelLoad(Cell& cell)
{
    if (cell.load) {
        cell.load->request_stop();
        cell.load.reset();
    }
    cell.loadKey.reset();
    cell.loading = false;
}

void PDFThumbnailGrid::refreshCells()
{
    const std::pair<int, int> range = visibleRange();
    // Cells that left the screen cancel their load and give their picture back to the cache.
    for (auto& [position, cell] : cells_) {
        if (position >= range.first && position < range.second)
            continue;
        cancelLoad(cell);
        // The entry and its loadedRenderID stay behind, so startLoad also checks that the image is
        // not null before it relies on them.
        cell.image = QImage();
    }
    visible_ = range;
    for (int position = range.first; position < range.second; ++position) {
        const std::optional<Resolved> r = resolve(position);
        if (!r) {
            // The content no longer has this page: nothing is drawn for it any more.
            if (const auto found = cells_.find(position); found != cells_.end()) {
                cancelLoad(found->second);
                cells_.erase(found);
            }
            continue;
        }
        Cell& cell = cells_[position];
        if (cell.load && cell.loadKey == r->renderID && cell.loadActive == active_)
            continue;
        // This also holds for a failed load. Without it, the refreshCells call at the end of a
        // failure would start the same load again, over and over.
        if (!cell.load && cell.loadKey == r->renderID && cell.loadActive == active_)
            continue; // this key's task already ran while the cell stayed on screen
        startLoad(position, *r);
    }
    // Worked out after the loop above, because startLoad may have filled a cell from the cache and
    // left nothing to wait for.
    bool spinning = false;
    for (int position = range.first; position < range.second && !spinning; ++position)
        spinning = cellView(position).shows == CellShows::spinner;
    if (spinning && !spinner_.isActive())
        spinner_.start();
    else if (!spinning)
        spinner_.stop();
    viewport()->update();
}

int PDFThumbnailGrid::runningLoads() const
{
    int running = 0;
    for (const auto& [position, cell] : cells_)
        running += cell.loading;
    return running;
}

void PDFThumbnailGrid::startLoad(int position, const Resolved& r)
{
    Cell& cell = cells_[position];
    cancelLoad(cell);
    // Recorded before the early returns, so refreshCells counts an inactive, already loaded or
    // cached cell as dealt with for this key.
    cell.loadKey = r.renderID;
    cell.loadActive = active_;
    if (!active_)
        return;
    if (cell.loadedRenderID == r.renderID && !cell.image.isNull())
        return;
    if (std::optional<QImage> cached = cachedImage(r)) {
        cell.image = *cached;
        cell.loadedRenderID = r.renderID;
        cell.loadedFrameIdentity = r.ns;
        cell.failure.clear();
        return;
    }
    cell.failure.clear();
    // The shared pointer carries the stop request and also identifies this load: a later load of
    // the same cell has a different one.
    auto stop = std::make_shared<std::stop_source>();
    cell.load = stop;
    cell.loading = true;
    ++started_;

    const Draw draw = content_.draw;
    // The index the renderer hands over is ignored, since it is 0 for pages with their own
    // identity; `draw` expects the position. Both are captured by value, so a later setContent
    // does not change a running load.
    PDFThumbnailRenderer::Draw step = [draw, position](int, double pixels, PDFPreviewDocuments& documents) {
        return draw(position, pixels, documents);
    };
    auto task = renderer_.image(r.index, r.renderID.pixels, 0, r.ns, r.page.affinity, owner(), std::move(step), stop->get_token());
    // The lambda captures nothing on purpose: it is destroyed when this statement ends, while its
    // parameters are kept in the coroutine's frame across the wait.
    [](QPointer<PDFThumbnailGrid> grid, QCoro::Task<QImage> running, std::shared_ptr<std::stop_source> stop, int position,
       RenderID id) -> QCoro::Task<> {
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
        if (!grid || stop->stop_requested())
            co_return;
        const auto found = grid->cells_.find(position);
        // The cell may have been erased or given a newer load during the wait; a late result must
        // not overwrite that.
        if (found == grid->cells_.end() || found->second.load != stop)
            co_return;
        Cell& cell = found->second;
        // loadKey is left set, which marks this key's load as having run.
        cell.load.reset();
        cell.loading = false;
        if (!cancelled && failure.isEmpty()) {
            cell.image = std::move(image);
            cell.loadedRenderID = id;
            cell.loadedFrameIdentity = id.ns;
        } else if (!cancelled) {
            // The earlier image is kept, so a failed render at a new size can leave the old
            // picture of the same page showing.
            cell.failure = failure;
        }
        grid->refreshCells();
    }(QPointer<PDFThumbnailGrid>(this), std::move(task), stop, position, r.renderID);
}

// A picture wins over a failure: the cell then shows the picture, while the tooltip and the
// accessible value still give the failure text. A position without a page returns the default
// view.
PDFThumbnailGrid::CellView PDFThumbnailGrid::cellView(int position) const
{
    CellView view;
    const std::optional<Resolved> r = resolve(position);
    if (!r)
        return view;
    const auto found = cells_.find(position);
    const QString failure = found != cells_.end() ? found->second.failure : QString();
    const bool picture = shownPicture(position, *r).has_value();
    view.shows = picture ? CellShows::picture : !failure.isEmpty() ? CellShows::warning : CellShows::spinner;
    view.accessibleName = r->page.description();
    view.accessibleValue = !failure.isEmpty() ? failure : !picture ? renderingText : QString();
    view.toolTip = failure.isEmpty() ? r->page.description() : r->page.description() + QStringLiteral(" · ") + failure;
    view.selected = target_ == position;
    return view;
}

void PDFThumbnailGrid::paintCell(QPainter& painter, int position)
{
    const std::optional<Resolved> r = resolve(position);
    if (!r)
        return;
    const QRectF cell = cellRect(position);
    const QPalette& pal = palette();
    if (target_ == position) {
        QColor tint = WorkbenchTheme::accent(pal);
        tint.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(cell, 8, 8);
    }
    const QRectF area(cell.x(), cell.y(), cell.width(), pictureHeight());
    const CellView view = cellView(position);
    if (const std::optional<QImage> picture = shownPicture(position, *r)) {
        std::optional<PDFThumbnailDecoration> decoration;
        if (content_.decoration)
            decoration = content_.decoration(position);
        PDFThumbnailCellPainting::paintPicture(painter, area, *picture, decoration, false, {});
    } else if (view.shows == CellShows::warning) {
        PDFThumbnailCellPainting::paintWarning(painter, area, pal, devicePixelRatioF());
    } else {
        PDFThumbnailCellPainting::paintSpinner(painter, area, pal, spinnerPhase_);
    }
    // Leaves out the 7 above and 7 below that captionHeight includes, so the caption's rectangle
    // is just the text line.
    const QRectF caption(cell.x(), area.bottom() + 7, cell.width(), captionHeight() - 14);
    PDFThumbnailCellPainting::paintCaption(painter, caption, r->page.source, r->page.number, pal);
}

void PDFThumbnailGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), PDFPreviewStyle::background(palette()));
    const auto [first, last] = visibleRange();
    for (int position = first; position < last; ++position)
        paintCell(painter, position);
}

void PDFThumbnailGrid::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The scale may have changed with the screen; Qt tells no change of its own.
    const double scale = devicePixelRatioF();
    // Only stores the scale instead of calling refreshScale, because relayout follows in either
    // case.
    if (scale != scale_)
        scale_ = scale;
    relayout();
}

void PDFThumbnailGrid::scrollContentsBy(int, int)
{
    // Cells are painted from the scroll value, so no pixels are shifted; refreshCells loads the
    // rows that came in and repaints the viewport.
    refreshCells();
}

void PDFThumbnailGrid::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    // The native window may not exist before the first show, so it is looked up here; remembering
    // it avoids a second connection each time the grid is shown again.
    if (handle && handle != watchedWindow_) {
        watchedWindow_ = handle;
        connect(handle, &QWindow::screenChanged, this, [this] { refreshScale(); });
    }
    refreshScale();
    if (target_)
        scrollPending_ = true;
    // Needed even after refreshScale, which lays out only when the scale changed; this call
    // carries out the pending scroll now that the grid is visible.
    relayout();
}

bool PDFThumbnailGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto [first, last] = visibleRange();
        for (int position = first; position < last; ++position) {
            // The event's position is in viewport coordinates, as cellRect is, so the two compare
            // directly; a point in a gap falls through and hides the old tooltip.
            if (cellRect(position).contains(help->pos()) && resolve(position)) {
                QToolTip::showText(help->globalPos(), cellView(position).toolTip, viewport());
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}
