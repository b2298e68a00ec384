/*
 * Turns left presses on the page view into either a text selection or a new region, and draws the
 * region over the page. A press stores its choice in drag_, moves update it and the release
 * finishes it, unless the page has changed or editing has stopped in between. Hit tests run in
 * view points, and regionFrame turns the stored fractions into them for drawing, testing and
 * clamping alike. A finished region goes out through updateRegion_ only; region_ changes in
 * setRegion, so the receiver must hand the new value back for it to show.
 */
#include "split/preview/PDFSplitRegionOverlay.h"

#include "split/preview/PDFSplitSourcePDFView.h"
#include "ui/WorkbenchTheme.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

// Counted along the larger axis: a pointer moved by (3, 3) is still a click, one moved by (4, 0)
// is a drag. It is also the smallest width and height a new region may have.
constexpr double moveThreshold = 4;
constexpr double nearGlyph = 3;

// The probes tried around the pointer, in order (view points).
const QPointF hoverProbes[] = {{0, 0}, {-3, 0}, {3, 0}, {0, -3}, {0, 3}};
// A press also tries the diagonals, so it can find a character that the hover cursor did not
// announce.
const QPointF pressProbes[] = {{0, 0}, {-3, 0}, {3, 0}, {0, -3}, {0, 3}, {-2, -2}, {-2, 2}, {2, -2}, {2, 2}};

bool finite(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// Accepts the corners in either order: (50, 80) and (20, 30) give a rectangle at (20, 30), 30 wide
// and 50 high. Dragging up or left thus works like dragging down or right.
QRectF spanned(QPointF a, QPointF b)
{
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())), QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// Points on all four edges count as inside. Unlike QRectF::contains, a rectangle without width or
// height still holds the points on its line.
bool containsClosed(const QRectF& r, QPointF p)
{
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

} // namespace

PDFSplitRegionOverlay::PDFSplitRegionOverlay(QObject* parent) : QObject(parent) {}

// The view must not be null. The paint callback captures this overlay, so the overlay has to live
// as long as the view may call it.
void PDFSplitRegionOverlay::attach(PDFSplitSourcePDFView* pdf)
{
    pdf_ = pdf;
    filtered_ = pdf;
    pdf->installEventFilter(this);
    pdf->setMouseTracking(true);
    pdf->setOverlayPainter([this](QPainter& painter) { paint(painter); });
}

void PDFSplitRegionOverlay::setCanEdit(bool canEdit)
{
    canEdit_ = canEdit;
    if (!canEdit_) {
        drag_.reset();
        redraw();
    }
}

void PDFSplitRegionOverlay::setRegion(std::optional<PDFSplit::Region> region)
{
    if (region == region_)
        return;
    region_ = region;
    redraw();
}

void PDFSplitRegionOverlay::setStale(bool stale)
{
    stale_ = stale;
    // A drag begun on the old page must not end as a region or selection for the next file.
    if (stale_)
        drag_.reset();
    redraw();
}

void PDFSplitRegionOverlay::redraw()
{
    if (pdf_)
        pdf_->update();
}

// An empty rectangle stands for no page; callers test for it before they convert coordinates.
QRectF PDFSplitRegionOverlay::pageFrame() const
{
    if (!pdf_ || pdf_->currentPage() < 0)
        return {};
    return pdf_->pageRect();
}

std::optional<QRectF> PDFSplitRegionOverlay::regionFrame() const
{
    const QRectF p = pageFrame();
    if (!region_ || p.isEmpty())
        return std::nullopt;
    // On a page at (20, 10) sized 200 by 400, a region with x 0.25, y 0.125, width 0.5 and height
    // 0.25 becomes a rectangle at (70, 60), 100 by 100.
    const QRectF r(p.x() + region_->x * p.width(), p.y() + region_->y * p.height(), region_->width * p.width(),
                   region_->height * p.height());
    if (!finite(r))
        return std::nullopt;
    // A stored region beyond the page is shown, and used, as its part on the page.
    const QRectF clipped = r.normalized().intersected(p);
    if (clipped.isEmpty())
        return std::nullopt;
    return clipped;
}

std::optional<QPointF> PDFSplitRegionOverlay::textAnchor(QPointF point, Qt::KeyboardModifiers modifiers, bool press) const
{
    if (!pdf_ || (modifiers & Qt::ShiftModifier))
        return std::nullopt;
    const auto text = pdf_->pageText();
    if (!text || !text->hasCharacters())
        return std::nullopt;
    const std::optional<QRectF> area = regionFrame();
    // When a region is set but no part of it lies on the page, area is empty and no text can be
    // picked, just as for a point outside the region.
    if (region_ && !pageFrame().isEmpty()) {
        if (!area || !containsClosed(*area, point))
            return std::nullopt;
    }
    const auto probe = [&](QPointF offset) -> std::optional<QPointF> {
        const qsizetype index = text->characterAt(pdf_->viewToPage(point + offset));
        if (index < 0)
            return std::nullopt;
        const QRectF bounds = text->characterBounds(index);
        if (bounds.isEmpty())
            return std::nullopt;
        const QRectF c = pdf_->pageToView(bounds);
        const QPointF m = c.center();
        // A character cut by the region's edge counts only when its centre is inside, the same
        // test selectText uses for single characters.
        if (area && !containsClosed(*area, m))
            return std::nullopt;
        if (!containsClosed(c.adjusted(-nearGlyph, -nearGlyph, nearGlyph, nearGlyph), point))
            return std::nullopt;
        // A point beside the character is moved to its centre so that the selection starts on it.
        // With a character spanning x 10 to 16, a pointer at 18 on the same line is near enough
        // and gives 13.
        return containsClosed(c, point) ? point : m;
    };
    if (press) {
        for (QPointF offset : pressProbes)
            if (auto anchor = probe(offset))
                return anchor;
    } else {
        for (QPointF offset : hoverProbes)
            if (auto anchor = probe(offset))
                return anchor;
    }
    return std::nullopt;
}

void PDFSplitRegionOverlay::applyCursor(Cursor cursor)
{
    cursor_ = cursor;
    if (!pdf_)
        return;
    switch (cursor) {
    case Cursor::arrow:
        pdf_->setCursor(Qt::ArrowCursor);
        break;
    case Cursor::ibeam:
        pdf_->setCursor(Qt::IBeamCursor);
        break;
    case Cursor::crosshair:
        pdf_->setCursor(Qt::CrossCursor);
        break;
    }
}

void PDFSplitRegionOverlay::updateCursor(QPointF point, Qt::KeyboardModifiers modifiers, quint64 time, bool force)
{
    // The last point and time are stored only when a probe runs, so slow small moves add up
    // against the same point until one of the limits is passed.
    if (!force && lastProbePoint_) {
        const QPointF d = point - *lastProbePoint_;
        if (std::hypot(d.x(), d.y()) < 2.5 && time - lastProbeTime_ < 16)
            return;
    }
    lastProbePoint_ = point;
    lastProbeTime_ = time;
    const QRectF p = pageFrame();
    if (!canEdit_ || stale_ || p.isEmpty() || !containsClosed(p, point)) {
        applyCursor(Cursor::arrow);
        return;
    }
    applyCursor(textAnchor(point, modifiers, false) ? Cursor::ibeam : Cursor::crosshair);
}

bool PDFSplitRegionOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as plain addresses, before anything reads the typed view pointer.
    if (watched != filtered_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    // The second press of a quick pair arrives as a double click; handling it like a press lets it
    // start a drag too.
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::KeyboardModifiers blocked = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (!canEdit_ || mouse->button() != Qt::LeftButton || (mouse->modifiers() & blocked))
            return false;
        if (stale_)
            return true;
        return press(mouse);
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A drag in progress takes every move, so the view's own selection code does not see them.
        if (drag_) {
            move(mouse);
            return true;
        }
        if (pdf_->window()->isActiveWindow())
            updateCursor(mouse->position(), mouse->modifiers(), mouse->timestamp(), false);
        return false;
    }
    case QEvent::Enter: {
        auto* enter = static_cast<QEnterEvent*>(event);
        updateCursor(enter->position(), QApplication::keyboardModifiers(), 0, true);
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!drag_ || mouse->button() != Qt::LeftButton)
            return false;
        release(mouse);
        return true;
    }
    default:
        return false;
    }
}

bool PDFSplitRegionOverlay::press(QMouseEvent* event)
{
    if (!pdf_ || pdf_->currentPage() < 0)
        return false;
    const QRectF p = pageFrame();
    if (p.isEmpty())
        return false;
    const QPointF point = event->position();
    // A press on the margin around the page starts no drag, but it can clear the region.
    if (!containsClosed(p, point)) {
        clearIfOutside(point);
        return true;
    }
    Drag drag;
    drag.page = pdf_->currentPage();
    drag.start = point;
    drag.current = point;
    if (const std::optional<QPointF> anchor = textAnchor(point, event->modifiers(), true)) {
        drag.interaction = Interaction::text;
        drag.anchor = *anchor;
        // The region's frame is copied into the drag, so the limits of a text selection stay fixed
        // until the release.
        drag.area = regionFrame();
        pdf_->setFocus(Qt::MouseFocusReason);
    }
    pdf_->clearSelection();
    drag_ = drag;
    redraw();
    return true;
}

void PDFSplitRegionOverlay::move(QMouseEvent* event)
{
    // The stored points belong to the page where the press happened, so the drag is dropped once
    // another page is shown.
    if (!canEdit_ || !drag_ || !pdf_ || pdf_->currentPage() != drag_->page) {
        drag_.reset();
        redraw();
        return;
    }
    const QPointF current = event->position();
    drag_->current = current;
    // Once set, moved stays set: dragging out and back to the start is still a drag, not a click.
    if (!drag_->moved)
        drag_->moved = std::max(std::abs(current.x() - drag_->start.x()), std::abs(current.y() - drag_->start.y())) >= moveThreshold;
    redraw();
    if (drag_->interaction == Interaction::text && drag_->moved)
        selectText(*drag_, current);
}

void PDFSplitRegionOverlay::release(QMouseEvent* event)
{
    const QRectF p = pageFrame();
    if (!canEdit_ || !drag_ || !pdf_ || pdf_->currentPage() != drag_->page || p.isEmpty()) {
        drag_.reset();
        redraw();
        return;
    }
    const Drag drag = *drag_;
    // The drag ends before updateRegion_ is called, so code run by the callback already sees
    // dragging() as false.
    drag_.reset();
    redraw();
    const QPointF end = event->position();
    const bool moved =
        drag.moved || std::max(std::abs(end.x() - drag.start.x()), std::abs(end.y() - drag.start.y())) >= moveThreshold;
    // A plain click outside the region clears it, a click inside leaves it alone, and Shift keeps
    // it in both cases.
    if (!moved) {
        if (!(event->modifiers() & Qt::ShiftModifier))
            clearIfOutside(end);
        return;
    }
    if (drag.interaction == Interaction::region) {
        const QRectF rect = spanned(drag.start, end).translated(-p.x(), -p.y());
        // A band of 100 by 3 is too thin: nothing is reported and the present region stays.
        if (rect.width() >= moveThreshold && rect.height() >= moveThreshold) {
            if (const std::optional<PDFSplit::Region> region = PDFSplit::Region::fromRect(rect, p.size()))
                if (updateRegion_)
                    updateRegion_(region);
        }
        return;
    }
    selectText(drag, end);
}

void PDFSplitRegionOverlay::selectText(const Drag& drag, QPointF end)
{
    const auto text = pdf_->pageText();
    if (!text)
        return;
    // Pulling the pointer past the region's edge selects up to that edge instead of beyond it.
    if (drag.area)
        end = QPointF(std::clamp(end.x(), drag.area->left(), drag.area->right()),
                      std::clamp(end.y(), drag.area->top(), drag.area->bottom()));
    PDFSplit::PageTextLayout::Selection units = text->selection(pdf_->viewToPage(drag.anchor), pdf_->viewToPage(end));
    if (drag.area) {
        // Keep the selection inside the region: whole lines inside it, else the runs of characters
        // whose centres lie inside.
        PDFSplit::PageTextLayout::Selection kept;
        for (const auto& line : text->lines(units)) {
            const QRectF l = pdf_->pageToView(line.bounds);
            if (l.isEmpty() || !l.intersects(*drag.area))
                continue;
            const qsizetype endUnit = std::min(text->characterCount(), line.start + line.length);
            if (drag.area->contains(l)) {
                for (qsizetype i = line.start; i < endUnit; ++i)
                    kept.push_back(i);
                continue;
            }
            // Characters without bounds neither start nor end a run. If 13 to 16 are inside, 15
            // has no bounds and 17 is outside, then 13, 14, 15 and 16 are all kept, which leaves
            // no gap in the copied text.
            std::optional<qsizetype> run;
            for (qsizetype i = line.start; i < endUnit; ++i) {
                const QRectF bounds = text->characterBounds(i);
                if (bounds.isEmpty())
                    continue;
                const bool in = containsClosed(*drag.area, pdf_->pageToView(bounds).center());
                if (in && !run)
                    run = i;
                if (!in && run) {
                    for (qsizetype k = *run; k < i; ++k)
                        kept.push_back(k);
                    run.reset();
                }
            }
            // A run that reaches the end of the line meets no outside character to close it, so it
            // is stored here.
            if (run)
                for (qsizetype k = *run; k < endUnit; ++k)
                    kept.push_back(k);
        }
        units = std::move(kept);
    }
    if (units.empty())
        pdf_->clearSelection();
    else
        pdf_->setCurrentSelection(PDFSplitSourcePDFView::Selection{drag.page, std::move(units)});
}

void PDFSplitRegionOverlay::clearIfOutside(QPointF point)
{
    const std::optional<QRectF> frame = regionFrame();
    if (!region_ || !pdf_ || pdf_->currentPage() < 0 || pageFrame().isEmpty())
        return;
    // Half a point of slack keeps a click on the border from clearing the region. A region with no
    // visible part has no frame, so any click that gets here clears it.
    if (frame && containsClosed(frame->adjusted(-0.5, -0.5, 0.5, 0.5), point))
        return;
    if (updateRegion_)
        updateRegion_(std::nullopt);
}

std::optional<QRectF> PDFSplitRegionOverlay::drawnRect() const
{
    const QRectF p = pageFrame();
    if (!pdf_ || p.isEmpty())
        return std::nullopt;
    // Until the pointer has moved far enough the present region stays drawn; after that the band
    // replaces it, cut to the page. A band without width or height draws nothing.
    if (drag_ && drag_->interaction == Interaction::region && drag_->moved && pdf_->currentPage() == drag_->page) {
        const QRectF band = spanned(drag_->start, drag_->current).intersected(p);
        if (band.isEmpty())
            return std::nullopt;
        return band;
    }
    return regionFrame();
}

void PDFSplitRegionOverlay::paint(QPainter& painter) const
{
    const std::optional<QRectF> rect = drawnRect();
    if (!rect || rect->isEmpty() || !pdf_)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor accent = WorkbenchTheme::accent(pdf_->palette());
    QColor fill = accent;
    fill.setAlphaF(0.12f);
    painter.fillRect(*rect, fill);
    // Qt's dashes count in pen widths: 5 pt on, 3 pt off at width 2.
    QPen pen(accent, 2);
    pen.setDashPattern({2.5, 1.5});
    pen.setDashOffset(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Moving the outline in by half the pen width keeps the whole 2-point line inside the
    // rectangle.
    painter.drawRect(rect->adjusted(1, 1, -1, -1));
    painter.restore();
}
