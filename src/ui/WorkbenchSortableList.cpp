/*
 * Lays out rows by hand in a scroll area and lets the user reorder them with the mouse. Mouse
 * events from the rows and their children reach one event filter, which runs beginGesture and
 * updateDrag on the press, updateDrag on moves, then finishDrag and endGesture. press_ holds the
 * pressed row, drag_ the row in motion and landing_ the row settling after a drop; a landing
 * outlives its gesture. During a drag the real row stays in place, invisible, while a picture of
 * it moves over the viewport. The new order itself is left to the move callback.
 */
#include "ui/WorkbenchSortableList.h"

#include "ui/WorkbenchAccessibility.h"

#include <QSet>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QUuid>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int shiftMilliseconds = 100;
constexpr int landingMilliseconds = 90;
// Longer than the landing animation, so the copy reaches its place before the cleanup timer takes
// it away.
constexpr int landingCleanupMilliseconds = 110;

} // namespace

// The scrolled content: rows are placed by hand so that they can be drawn shifted while their
// layout frames stay put.
class WorkbenchSortableList::RowContainer : public QWidget {
public:
    RowContainer(WorkbenchSortableList* list, QWidget* parent) : QWidget(parent), list_(list) {}

protected:
    // Qt posts LayoutRequest to the parent when a child's geometry hints change; with no QLayout
    // installed here, the list has to answer it itself.
    bool event(QEvent* event) override
    {
        // A row's size hint changed.
        if (event->type() == QEvent::LayoutRequest)
            list_->layoutRows();
        return QWidget::event(event);
    }

private:
    WorkbenchSortableList* list_;
};

// Watches the whole application while a press exists: Escape is the one key the list handles,
// wherever the focus is, and a button-less move or a release delivered outside the list means the
// mouse was taken away (Qt hands button-less moves only to application filters).
class WorkbenchSortableList::EscapeFilter : public QObject {
public:
    explicit EscapeFilter(WorkbenchSortableList* list) : QObject(list), list_(list) {}

    void setActive(bool active)
    {
        // Keeps installing and removing paired, so callers may set the same state repeatedly.
        if (active == active_)
            return;
        active_ = active;
        if (active)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }

    ~EscapeFilter() override { setActive(false); }

protected:
    // Application filters run before the filters on the widget itself. Mouse events are passed on
    // with false, so the list's own filter still gets them; Escape is consumed.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A pointer event is seen twice: first on the window (a QWindow), then on the widget Qt
        // delivers it to. Only the second says where it went; the first would end every gesture.
        if (event->isPointerEvent() && !watched->isWidgetType())
            return false;
        if (event->type() == QEvent::MouseMove) {
            if (!(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton))
                list_->endGesture();
            return false;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* widget = qobject_cast<QWidget*>(watched);
            // A release inside the list is left to the list's event filter, which turns it into a
            // drop; ending the gesture here first would cancel that drop.
            if (!widget || !list_->isAncestorOf(widget))
                list_->endGesture();
            return false;
        }
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape)
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Keep page shortcuts from taking the key that ends the drag.
            event->accept();
            return true;
        }
        list_->escape();
        return true;
    }

private:
    WorkbenchSortableList* list_;
    bool active_ = false;
};

WorkbenchSortableList::WorkbenchSortableList(QWidget* parent) : QScrollArea(parent)
{
    installWorkbenchAccessibility(); // the list reads as a list of its rows
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    // Reordering is mouse tracking inside the list; the list takes no drops.
    setAcceptDrops(false);
    container_ = new RowContainer(this, nullptr);
    container_->setAcceptDrops(false);
    setWidget(container_);
    viewport()->setAutoFillBackground(false);
    container_->setAutoFillBackground(false);
    escapeFilter_ = new EscapeFilter(this);
    // The viewport is filtered for its resizes; presses on it are ignored in eventFilter.
    viewport()->installEventFilter(this);
    watch(container_);

    // A child of the viewport rather than of the container, so its coordinates are list
    // coordinates and it does not scroll with the rows.
    floating_ = new QLabel(viewport());
    // The copy lies under the pointer during a drag and must not catch mouse events meant for the
    // widgets below.
    floating_->setAttribute(Qt::WA_TransparentForMouseEvents);
    floating_->setAccessibleName(QString());
    auto* shadow = new QGraphicsDropShadowEffect(floating_);
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(std::lround(0.22 * 255))));
    shadow->setBlurRadius(7);
    shadow->setOffset(0, 3);
    floating_->setGraphicsEffect(shadow);
    floating_->hide();
}

// The animations are children of the list and are deleted after its members are gone. Their
// callbacks read rows_, so they are stopped while it still exists.
WorkbenchSortableList::~WorkbenchSortableList()
{
    escapeFilter_->setActive(false);
    for (auto it = rows_.begin(); it != rows_.end(); ++it)
        if (it->animation)
            it->animation->stop();
}

WorkbenchSortableList::RowID WorkbenchSortableList::rowID(const QUuid& id)
{
    // Rows are matched by exact string comparison, so ids handed to the list must use this same
    // upper-case form without braces.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Storing a builder does not rebuild anything; it is used by the next setItems or refreshRows.
void WorkbenchSortableList::setRowBuilder(RowBuilder builder) { builder_ = std::move(builder); }
void WorkbenchSortableList::setMove(Move move) { move_ = std::move(move); }
void WorkbenchSortableList::setSelectionWrite(SelectionWrite write) { selectionWrite_ = std::move(write); }
void WorkbenchSortableList::setCanMoveTogether(WorkbenchDragPlacement::CanMoveTogether predicate)
{
    canMoveTogether_ = std::move(predicate);
}

// Switching this off during a drag does not end it at once: updateDrag stops following the
// pointer, and the release is then handled as a cancel.
void WorkbenchSortableList::setEnabledForDrag(bool enabled) { enabled_ = enabled; }

void WorkbenchSortableList::setHorizontalPadding(double padding)
{
    horizontalPadding_ = padding;
    layoutRows();
}

// Moves the Row of each id that stays into a new map, so its widget, current shift and animation
// survive a reorder. What is left in rows_ afterwards belongs to ids that are gone. Safe to call
// during a drag, for instance from the move callback.
void WorkbenchSortableList::setItems(const QStringList& items)
{
    QHash<RowID, Row> rows;
    for (const RowID& id : items) {
        // The first occurrence has already taken the Row out of rows_; a repeat would start from
        // an empty Row and replace the finished entry.
        if (rows.contains(id))
            continue;
        Row row = rows_.take(id);
        // The builder receives the present widget, or null for a new id, and may return the same
        // one to reuse it. Without a builder the present widget stays.
        QWidget* built = builder_ ? builder_(id, row.widget.data()) : row.widget.data();
        if (row.widget && built != row.widget) {
            row.widget->hide();
            row.widget->deleteLater();
        }
        if (built && built->parentWidget() != container_) {
            built->setParent(container_);
            watch(built);
        }
        row.widget = built;
        // Changing a widget's parent hides it, so it has to be shown again.
        if (built)
            built->show();
        rows.insert(id, row);
    }
    // Vanished rows go later: one of them may be delivering the event that led here.
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        if (it->animation)
            it->animation->stop();
        if (it->widget) {
            it->widget->hide();
            it->widget->deleteLater();
        }
    }
    // Both must be replaced before layoutRows, which walks items_ and looks the widgets up in
    // rows_.
    rows_ = std::move(rows);
    items_ = items;
    layoutRows();
    // Without animation, because the rows have just been given new places and old slides no longer
    // fit them.
    applyShifts(false);
    refreshOpacity();
    // Only the copy is hidden; the drag goes on until release, where finishDrag repeats the
    // position test and moves nothing if it fails.
    if (drag_ && !floatingItemExists())
        hideFloatingCopy();
    if (!drag_ && landing_ && !floatingItemExists())
        hideFloatingCopy();
}

// Rebuilds the given rows without touching the order. Unknown and repeated ids are skipped. The
// whole list is laid out again only if a widget was replaced or removed or a height changed;
// otherwise the rows are just put back in their places.
void WorkbenchSortableList::refreshRows(const QStringList& ids)
{
    if (!builder_)
        return;
    bool heightsChanged = false;
    QSet<RowID> done;
    for (const RowID& id : ids) {
        auto it = rows_.find(id);
        if (it == rows_.end() || done.contains(id))
            continue;
        done.insert(id);
        QWidget* old = it->widget.data();
        QWidget* built = builder_(id, old);
        if (old && built != old) {
            old->hide();
            old->deleteLater();
        }
        if (built && built->parentWidget() != container_) {
            built->setParent(container_);
            watch(built);
        }
        it->widget = built;
        // A row without a widget takes no space, so the rows below it have to move up.
        if (!built) {
            heightsChanged = true;
            continue;
        }
        built->show();
        const double rowWidth = it->layout.width();
        const int height = built->hasHeightForWidth() ? built->heightForWidth(static_cast<int>(rowWidth))
                                                      : built->sizeHint().height();
        // Heights come as whole numbers, so 40 to 41 counts as a change while rounding noise in
        // the stored double does not. A replaced widget has no geometry yet and needs the layout
        // in either case.
        if (built != old || std::abs(height - it->layout.height()) > 0.5)
            heightsChanged = true;
    }
    if (heightsChanged)
        layoutRows();
    else
        for (const RowID& id : done)
            placeRow(id);
    // A new widget for the row being dragged or landing does not carry the opacity effect yet and
    // would show beside the copy.
    refreshOpacity();
}

// The first call only records the selection, without scrolling. Later changes scroll the row into
// view, except during a press, drag or landing, when scrolling would move the rows under the
// pointer. A value that writeSelection has already recorded compares equal and does nothing.
void WorkbenchSortableList::setSelection(const std::optional<RowID>& selection)
{
    if (!selectionSeen_) {
        selectionSeen_ = true;
        selection_ = selection;
        return;
    }
    if (selection == selection_)
        return;
    selection_ = selection;
    if (!selection || press_ || drag_ || landing_)
        return;
    if (QWidget* row = rowWidget(*selection))
        ensureWidgetVisible(row, 0, 0);
}

QWidget* WorkbenchSortableList::rowWidget(const RowID& id) const
{
    const auto it = rows_.constFind(id);
    return it == rows_.cend() ? nullptr : it->widget.data();
}

// Gives the resting frames in viewport coordinates. The container's position is the negative
// scroll offset: a row at y 120 with the list scrolled by 50 comes out at 70. Drag shifts are left
// out, so drop targets do not move while rows slide aside.
QHash<WorkbenchSortableList::RowID, QRectF> WorkbenchSortableList::rowFrames() const
{
    QHash<RowID, QRectF> frames;
    const QPointF origin = container_->pos();
    for (auto it = rows_.cbegin(); it != rows_.cend(); ++it)
        if (it->widget)
            frames.insert(it.key(), it->layout.translated(origin));
    return frames;
}

// Reports where the row is heading, not the animated value drawn at the moment.
double WorkbenchSortableList::rowShift(const RowID& id) const
{
    const auto it = rows_.constFind(id);
    return it == rows_.cend() ? 0 : it->target;
}

QWidget* WorkbenchSortableList::floatingCopy() const { return floating_->isVisible() ? floating_ : nullptr; }

QWidget* WorkbenchSortableList::listSpace() const { return viewport(); }

// Stacks the rows in the order of items_, with the spacing put before every row but the first.
// Rows of 40 and 30 therefore give a height of 70 plus one spacing and two insets. Ids without a
// widget are passed over and add no spacing.
void WorkbenchSortableList::layoutRows()
{
    const int width = viewport()->width();
    const double rowWidth = std::max(0.0, width - 2 * horizontalPadding_);
    double y = verticalInset;
    bool first = true;
    for (const RowID& id : items_) {
        auto it = rows_.find(id);
        if (it == rows_.end() || !it->widget)
            continue;
        if (!first)
            y += rowSpacing;
        first = false;
        QWidget* w = it->widget;
        const int height = w->hasHeightForWidth() ? w->heightForWidth(static_cast<int>(rowWidth))
                                                  : w->sizeHint().height();
        it->layout = QRectF(horizontalPadding_, y, rowWidth, std::max(0, height));
        y += it->layout.height();
        placeRow(id);
    }
    y += verticalInset;
    // If this makes the vertical scroll bar appear or vanish, the viewport changes width and its
    // Resize event leads back here with the new value.
    container_->resize(width, static_cast<int>(std::ceil(y)));
}

// Adds the current shift to the resting frame and leaves that frame unchanged: y 50 with a shift
// of -12.6 is drawn at 37.
void WorkbenchSortableList::placeRow(const RowID& id)
{
    const auto it = rows_.constFind(id);
    if (it == rows_.cend() || !it->widget)
        return;
    const QRectF r = it->layout.translated(0, it->shown);
    it->widget->setGeometry(QRect(static_cast<int>(std::lround(r.x())), static_cast<int>(std::lround(r.y())),
                                  static_cast<int>(std::lround(r.width())), static_cast<int>(std::lround(r.height()))));
}

// An event filter sees just the events of the object it is installed on, so the whole subtree is
// covered; children added later come in through ChildAdded. Repeating it is harmless, because Qt
// keeps one entry per filter object.
void WorkbenchSortableList::watch(QWidget* widget)
{
    widget->installEventFilter(this);
    widget->setAcceptDrops(false);
    for (QObject* child : widget->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            watch(w);
}

QPointF WorkbenchSortableList::toList(const QPointF& globalPosition) const
{
    return viewport()->mapFromGlobal(globalPosition);
}

QSizeF WorkbenchSortableList::listSize() const { return QSizeF(viewport()->size()); }

std::optional<WorkbenchDragPlacement::Destination>
WorkbenchSortableList::currentDestination(const QPointF& globalPosition) const
{
    if (!drag_)
        return std::nullopt;
    // The pointer travel is measured in global coordinates from the press, so scrolling the list
    // does not change it.
    return WorkbenchDragPlacement::destination(*drag_, toList(globalPosition), globalPosition.y() - gestureStart_.y(),
                                               listSize(), items_, rowFrames(), canMoveTogether_);
}

// Returning true keeps an event from the widget it was meant for. That happens for moves and the
// release of a drag, so a plain click still reaches the controls inside a row.
bool WorkbenchSortableList::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        auto* child = static_cast<QChildEvent*>(event)->child();
        // The viewport's direct children are excluded, which keeps the floating copy unwatched.
        // The child may still be under construction, so watch may use nothing beyond QWidget.
        if (watched != viewport() && child->isWidgetType())
            watch(static_cast<QWidget*>(child));
        break;
    }
    case QEvent::Resize:
        if (watched == viewport())
            layoutRows();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || watched == viewport())
            break;
        // A press reaches every watched widget it propagates through; the first one starts the
        // gesture and the rest are the same press.
        if (gestureActive_ && mouse->globalPosition() == gestureStart_)
            break;
        // A press at another point while a gesture is open means its release was missed; the old
        // gesture is cancelled before a new one starts.
        if (gestureActive_)
            endGesture();
        if (!enabled_)
            break;
        beginGesture(mouse->globalPosition(), qobject_cast<QWidget*>(watched));
        // Run on the press itself, so the row is selected on mouse down and not on release.
        updateDrag(mouse->globalPosition());
        break;
    }
    case QEvent::MouseMove: {
        if (!gestureActive_)
            break;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) {
            // The release went elsewhere (the grab was taken): the gesture ends without an end.
            endGesture();
            break;
        }
        updateDrag(mouse->globalPosition());
        if (drag_)
            return true;
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!gestureActive_ || mouse->button() != Qt::LeftButton)
            break;
        // Read before finishDrag, which clears drag_.
        const bool dragging = drag_.has_value();
        finishDrag(mouse->globalPosition());
        endGesture();
        if (dragging)
            return true;
        break;
    }
    case QEvent::UngrabMouse:
        // The mouse grab was lost without a release, so the gesture is cancelled and nothing is
        // dropped.
        if (gestureActive_)
            endGesture();
        break;
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

void WorkbenchSortableList::changeEvent(QEvent* event)
{
    // The same event arrives when the window becomes active, hence the test of the present state.
    if (event->type() == QEvent::ActivationChange && gestureActive_ && !isActiveWindow())
        endGesture();
    QScrollArea::changeEvent(event);
}

void WorkbenchSortableList::hideEvent(QHideEvent* event)
{
    if (gestureActive_)
        endGesture();
    QScrollArea::hideEvent(event);
}

void WorkbenchSortableList::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    layoutRows();
}

void WorkbenchSortableList::beginGesture(const QPointF& globalPosition, QWidget* target)
{
    // Records the press without deciding which row it hit; updateDrag works that out from
    // startLocation_.
    gestureActive_ = true;
    gestureStart_ = globalPosition;
    startLocation_ = toList(globalPosition);
    pressTarget_ = target;
}

// Runs in stages. The first call that finds a row under the press point records the press and
// selects the row; passing the vertical threshold creates the drag; from then on the copy follows
// the pointer and the other rows make room.
void WorkbenchSortableList::updateDrag(const QPointF& globalPosition)
{
    if (!enabled_ || cancelled_)
        return;
    if (!press_) {
        const QHash<RowID, QRectF> frames = rowFrames();
        std::optional<RowID> pressed;
        for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
            const QRectF& r = it.value();
            // Right and bottom edges are excluded, so touching rows cannot both match: with rows
            // at 40 to 80 and 80 to 120, a press at y 80 belongs to the second.
            if (startLocation_.x() >= r.left() && startLocation_.x() < r.right() && startLocation_.y() >= r.top() &&
                startLocation_.y() < r.bottom()) {
                pressed = it.key();
                break;
            }
        }
        if (!pressed)
            return;
        // A new press ends a running landing at once.
        clearLanding();
        // The old selection must be saved before writeSelection overwrites it, since cancelDrag
        // restores it from here.
        press_ = RowPress{*pressed, selection_, frames.value(*pressed)};
        escapeFilter_->setActive(true);
        if (selection_ != *pressed)
            writeSelection(*pressed);
    }
    const double dy = globalPosition.y() - gestureStart_.y();
    if (!drag_) {
        // Only vertical travel counts, and a list with a single item has nowhere to drag to; such
        // presses just select.
        if (!press_ || items_.size() < 2 || std::abs(dy) < dragThreshold)
            return;
        // A snapshot of the positions at the start of the drag, against which finishDrag checks
        // that the source has not moved. A row removed since the press starts no drag.
        QHash<RowID, int> indices = WorkbenchDragPlacement::indexMap(items_);
        if (!indices.contains(press_->source))
            return;
        SortDrag drag;
        drag.source = press_->source;
        drag.frame = press_->frame;
        drag.indices = std::move(indices);
        // The control pressed inside the row must not click when the row is dropped on it.
        if (auto* button = qobject_cast<QAbstractButton*>(pressTarget_.data()))
            button->setDown(false);
        drag_ = std::move(drag);
        showFloatingCopy();
        refreshOpacity();
    }
    if (drag_->translation->setY(dy))
        placeFloatingCopy();
    const auto destination = currentDestination(globalPosition);
    const std::optional<RowID> target = destination ? std::optional<RowID>(destination->id) : std::nullopt;
    // Shifts are recomputed only when the target changes, so moving within the same target does
    // not disturb running slides.
    if (target != drag_->target) {
        drag_->target = target;
        applyShifts(true);
    }
}

// Settles a release. Outside the viewport, or when disabled or cancelled, it restores the old
// selection; otherwise the selection stays and a running drag becomes a move and a landing.
void WorkbenchSortableList::finishDrag(const QPointF& globalPosition)
{
    const QPointF location = toList(globalPosition);
    const QSizeF size = listSize();
    const bool inside = location.x() >= 0 && location.x() < size.width() && location.y() >= 0 && location.y() < size.height();
    if (!enabled_ || cancelled_ || !inside) {
        cancelDrag();
        return;
    }
    // With press_ gone, the cancelDrag inside the following endGesture does nothing, so the new
    // selection is kept.
    clearPress();
    if (!drag_)
        return;
    if (drag_->translation->setY(globalPosition.y() - gestureStart_.y()))
        placeFloatingCopy();
    // Has to be worked out while drag_ is still set, because currentDestination returns nothing
    // without it.
    const auto destination = currentDestination(globalPosition);
    // Taken out of drag_ before the callback runs, so a setItems called from the move callback no
    // longer sees a drag and lays the rows out at rest.
    SortDrag finished = std::move(*drag_);
    drag_.reset();
    applyShifts(false);

    const auto source = finished.indices.constFind(finished.source);
    // The source must still stand at its recorded index. If it was at 2 and the list has shrunk to
    // two items, the range test fails and nothing is moved.
    const bool sourceHolds = source != finished.indices.cend() && *source >= 0 && *source < items_.size() &&
                             items_.at(*source) == finished.source;
    if (!sourceHolds) {
        hideFloatingCopy();
        refreshOpacity();
        return;
    }
    if (destination) {
        // A missing callback counts as a refused move: the copy disappears and the row shows again
        // where it was, without a landing.
        const bool moved = move_ && move_(finished.source, destination->id);
        if (!moved) {
            hideFloatingCopy();
            refreshOpacity();
            return;
        }
    }
    // Without a destination the offset is 0, so the copy glides back to the frame it was picked up
    // from.
    finished.landingOffset = destination ? destination->offset : 0.0;
    beginLanding(std::move(finished));
}

// The common end of a gesture, whether dropped or interrupted. A press still open here is
// cancelled. cancelled_ is reset only here, so after Escape the remaining moves of the same press
// have no effect.
void WorkbenchSortableList::endGesture()
{
    if (!gestureActive_)
        return;
    gestureActive_ = false;
    cancelDrag();
    cancelled_ = false;
    pressTarget_.clear();
}

// press_ and the application filter are switched together; clearing one alone would leave the
// filter watching the whole application without a press.
void WorkbenchSortableList::clearPress()
{
    press_.reset();
    escapeFilter_->setActive(false);
}

// Undoes a press or drag and writes the earlier selection back if the press changed it. Without a
// press it does nothing, so it may follow a finished drop.
void WorkbenchSortableList::cancelDrag()
{
    if (!press_)
        return;
    // Copied first, because clearPress destroys the value it comes from.
    const std::optional<RowID> previous = press_->previousSelection;
    clearPress();
    const bool dragging = drag_.has_value();
    drag_.reset();
    if (dragging) {
        hideFloatingCopy();
        applyShifts(false);
        refreshOpacity();
    }
    if (selection_ != previous)
        writeSelection(previous);
}

void WorkbenchSortableList::escape()
{
    if (!press_)
        return;
    cancelled_ = true;
    cancelDrag();
}

void WorkbenchSortableList::writeSelection(const std::optional<RowID>& selection)
{
    // Recorded before calling out, so an owner that answers with setSelection of the same value
    // causes no scrolling.
    selection_ = selection;
    selectionSeen_ = true;
    if (selectionWrite_)
        selectionWrite_(selection);
}

// Gives the rows their offsets for the present drag. With animation off or no drag they jump to
// them and running slides stop; otherwise rows whose target changed start to slide.
void WorkbenchSortableList::applyShifts(bool animated)
{
    const SortDrag* drag = drag_ ? &*drag_ : nullptr;
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        const double target = WorkbenchDragPlacement::verticalOffset(drag, it.key());
        Row& row = it.value();
        if (!animated || !drag) {
            if (row.animation)
                row.animation->stop();
            const bool moved = row.shown != target;
            row.shown = row.target = target;
            if (moved)
                placeRow(it.key());
            continue;
        }
        if (target == row.target)
            continue;
        row.target = target;
        if (!row.animation) {
            auto* animation = new QVariantAnimation(this);
            animation->setDuration(shiftMilliseconds);
            animation->setEasingCurve(QEasingCurve::OutCubic);
            // The callback keeps the id and looks the row up again, because setItems replaces the
            // map and would leave an iterator or reference dangling.
            const RowID id = it.key();
            connect(animation, &QVariantAnimation::valueChanged, this, [this, id](const QVariant& value) {
                auto found = rows_.find(id);
                if (found == rows_.end())
                    return;
                found->shown = value.toDouble();
                placeRow(id);
            });
            row.animation = animation;
        }
        row.animation->stop();
        // Starts from the drawn position, so a row that turns round midway does not jump: on its
        // way to -48 and now at -20, it returns to 0 from -20.
        row.animation->setStartValue(row.shown);
        row.animation->setEndValue(target);
        row.animation->start();
    }
}

// Hides the one row the floating copy stands for, the source of the drag or else of the landing,
// and shows the others again.
void WorkbenchSortableList::refreshOpacity()
{
    std::optional<RowID> hidden;
    if (drag_)
        hidden = drag_->source;
    else if (landing_)
        hidden = landing_->source;
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        QWidget* w = it->widget;
        if (!w)
            continue;
        // An invisible row keeps its place and its events (it may hold the mouse).
        if (hidden && it.key() == *hidden) {
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(w);
                w->setGraphicsEffect(effect);
            }
            effect->setOpacity(0);
        } else if (qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect())) {
            // Setting null also deletes the effect. Effects of another kind are not touched by
            // this branch.
            w->setGraphicsEffect(nullptr);
        }
    }
}

// A drag needs its source at the recorded index, while a landing accepts it anywhere in the list,
// since the move has usually just changed its place.
bool WorkbenchSortableList::floatingItemExists() const
{
    if (drag_) {
        const auto s = drag_->indices.constFind(drag_->source);
        return s != drag_->indices.cend() && *s >= 0 && *s < items_.size() && items_.at(*s) == drag_->source;
    }
    if (landing_)
        return items_.contains(landing_->source) && rowWidget(landing_->source);
    return false;
}

void WorkbenchSortableList::showFloatingCopy()
{
    if (!drag_)
        return;
    QWidget* row = rowWidget(drag_->source);
    if (!row || !floatingItemExists()) {
        hideFloatingCopy();
        return;
    }
    // Taken before the row turns invisible.
    floating_->setPixmap(row->grab());
    floating_->resize(QSize(static_cast<int>(std::lround(drag_->frame.width())),
                            static_cast<int>(std::lround(drag_->frame.height()))));
    floating_->setAlignment(Qt::AlignCenter);
    floatingY_ = drag_->frame.y() + drag_->translation->y();
    placeFloatingCopy();
    floating_->show();
    floating_->raise();
}

void WorkbenchSortableList::hideFloatingCopy()
{
    // Stopped first, so that no further animation step moves the hidden copy.
    if (floatingAnimation_)
        floatingAnimation_->stop();
    floating_->hide();
    floating_->clear();
}

void WorkbenchSortableList::placeFloatingCopy()
{
    const SortDrag* shown = drag_ ? &*drag_ : (landing_ ? &*landing_ : nullptr);
    if (!shown)
        return;
    // While dragging, the position follows the pointer; once a landing offset is set, even 0,
    // floatingY_ belongs to the landing animation and must not be overwritten.
    if (!shown->landingOffset)
        floatingY_ = shown->frame.y() + shown->translation->y();
    floating_->move(static_cast<int>(std::lround(shown->frame.x())), static_cast<int>(std::lround(floatingY_)));
}

void WorkbenchSortableList::beginLanding(SortDrag landing)
{
    // Set before refreshOpacity and floatingItemExists, which read it; the row thus stays
    // invisible until the landing ends.
    landing_ = std::move(landing);
    refreshOpacity();
    if (!floatingItemExists()) {
        hideFloatingCopy();
    } else if (floating_->isVisible()) {
        if (!floatingAnimation_) {
            floatingAnimation_ = new QVariantAnimation(this);
            floatingAnimation_->setDuration(landingMilliseconds);
            floatingAnimation_->setEasingCurve(QEasingCurve::OutCubic);
            connect(floatingAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                floatingY_ = value.toDouble();
                placeFloatingCopy();
            });
        }
        floatingAnimation_->stop();
        floatingAnimation_->setStartValue(floatingY_);
        // The offset counts from the frame at the press: with a frame at y 40, an offset of 96 and
        // the copy dropped at 130, it glides from 130 to 136.
        floatingAnimation_->setEndValue(landing_->frame.y() + *landing_->landingOffset);
        floatingAnimation_->start();
    }
    // A weak reference: a later landing can never be mistaken for this one.
    std::weak_ptr<WorkbenchDragPlacement::SortTranslation> key = landing_->translation;
    // Started even when no animation runs, because this timer is what ends the landing and makes
    // the row visible again.
    QTimer::singleShot(landingCleanupMilliseconds, this, [this, key] {
        if (const auto translation = key.lock())
            endLanding(translation.get());
    });
}

void WorkbenchSortableList::endLanding(const WorkbenchDragPlacement::SortTranslation* landing)
{
    // A timer from an earlier landing must not end the present one, so the translation object
    // serves as its identity.
    if (!landing_ || landing_->translation.get() != landing)
        return;
    clearLanding();
}

void WorkbenchSortableList::clearLanding()
{
    if (!landing_)
        return;
    // Reset before refreshOpacity, which would otherwise keep the landed row invisible.
    landing_.reset();
    hideFloatingCopy();
    refreshOpacity();
}
