#pragma once

#include "ui/WorkbenchDragPlacement.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QUuid;
class QVariantAnimation;

// The scrolling list of rows inside the file sidebar. A press selects a row at mouse-down; a
// vertical drag of 8 pt or more (with at least two rows) lifts it: the passed rows slide aside, a
// floating copy follows the pointer, and the release asks the owner to move the row. Escape, a
// release outside the list, losing the mouse or the window's activation cancel and restore the
// selection from before the press.
//
// Reordering runs on plain mouse tracking, never Qt drag and drop, so the window stays the only
// file-drop target. The list owns no data: rows are identified by text (upper-case UUID text for
// UUID rows, see rowID()), the owner builds the row widgets and decides moves. Coordinates are the
// list's own space: origin at the top-left corner of the visible list area, points. Main thread
// only.
class WorkbenchSortableList : public QScrollArea {
    Q_OBJECT
public:
    using RowID = WorkbenchDragPlacement::RowID;
    using SortDrag = WorkbenchDragPlacement::SortDrag;

    // Builds or updates the widget of a row. `existing` is the row's current widget (null for a
    // new row); return it (updated) or a new widget, which the list then owns.
    using RowBuilder = std::function<QWidget*(const RowID& id, QWidget* existing)>;
    // Commits a move of `source` to the place of `destination`; true when the owner reordered
    // its items (and calls setItems with the new order), false when nothing changed.
    using Move = std::function<bool(const RowID& source, const RowID& destination)>;
    // The list's writes to the selection (a press, a cancel restoring the earlier one).
    using SelectionWrite = std::function<void(const std::optional<RowID>& selection)>;

    static constexpr double rowSpacing = WorkbenchDragPlacement::rowSpacing;
    static constexpr double verticalInset = 6;
    static constexpr double dragThreshold = 8;

    explicit WorkbenchSortableList(QWidget* parent = nullptr);
    ~WorkbenchSortableList() override;

    // The canonical row identifier of a UUID: 36 characters, upper case, without braces.
    static RowID rowID(const QUuid& id);

    void setRowBuilder(RowBuilder builder);
    void setMove(Move move);
    void setSelectionWrite(SelectionWrite write);
    void setCanMoveTogether(WorkbenchDragPlacement::CanMoveTogether predicate);

    // The rows, top to bottom. Rows whose identifier stays keep their widget (passed to the row
    // builder as `existing`); widgets of vanished rows are deleted.
    void setItems(const QStringList& items);
    const QStringList& items() const { return items_; }
    // Asks the row builder again for these rows only (their look changed, their order did not);
    // rows are laid out again only when a height changed. Unknown identifiers are skipped.
    void refreshRows(const QStringList& ids);

    void setEnabledForDrag(bool enabled);
    bool isEnabledForDrag() const { return enabled_; }

    void setHorizontalPadding(double padding);

    // The owner's selection. A change (other than the first) scrolls the row into view with the
    // smallest scroll, but only while no press, drag or landing exists.
    void setSelection(const std::optional<RowID>& selection);
    const std::optional<RowID>& selection() const { return selection_; }

    // Inspection, for the sidebar and tests.
    QWidget* rowWidget(const RowID& id) const;
    // The unshifted frame of every laid-out row, in the list's coordinate space.
    QHash<RowID, QRectF> rowFrames() const;
    // The shift at which a row is drawn now (its target while a drag runs).
    double rowShift(const RowID& id) const;
    const std::optional<SortDrag>& drag() const { return drag_; }
    const std::optional<SortDrag>& landing() const { return landing_; }
    bool isPressed() const { return press_.has_value(); }
    // The floating copy, present while a drag or landing shows one.
    QWidget* floatingCopy() const;
    // The list's coordinate space: the visible list area.
    QWidget* listSpace() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class RowContainer;
    class EscapeFilter;
    struct RowPress {
        RowID source;
        std::optional<RowID> previousSelection;
        QRectF frame;
    };
    struct Row {
        QPointer<QWidget> widget;
        QRectF layout;      // unshifted frame in the content widget
        double shown = 0;   // the shift drawn now
        double target = 0;  // where the shift heads
        QPointer<QVariantAnimation> animation;
    };

    void layoutRows();
    void placeRow(const RowID& id);
    void watch(QWidget* widget);
    QPointF toList(const QPointF& globalPosition) const;
    QSizeF listSize() const;
    std::optional<WorkbenchDragPlacement::Destination> currentDestination(const QPointF& globalPosition) const;

    void beginGesture(const QPointF& globalPosition, QWidget* target);
    void updateDrag(const QPointF& globalPosition);
    void finishDrag(const QPointF& globalPosition);
    void endGesture();
    void cancelDrag();
    void escape();
    void clearPress();

    void writeSelection(const std::optional<RowID>& selection);
    void applyShifts(bool animated);
    void refreshOpacity();
    void showFloatingCopy();
    void hideFloatingCopy();
    void placeFloatingCopy();
    bool floatingItemExists() const;
    void beginLanding(SortDrag landing);
    void endLanding(const WorkbenchDragPlacement::SortTranslation* landing);
    void clearLanding();

    RowContainer* container_ = nullptr;
    EscapeFilter* escapeFilter_ = nullptr;
    QStringList items_;
    QHash<RowID, Row> rows_;
    RowBuilder builder_;
    Move move_;
    SelectionWrite selectionWrite_;
    WorkbenchDragPlacement::CanMoveTogether canMoveTogether_;
    bool enabled_ = true;
    double horizontalPadding_ = 16;
    std::optional<RowID> selection_;
    bool selectionSeen_ = false;

    bool gestureActive_ = false;
    QPointF gestureStart_;   // global position of the mouse-down
    QPointF startLocation_;  // the same in the list's space, at the mouse-down
    QPointer<QWidget> pressTarget_;
    std::optional<RowPress> press_;
    std::optional<SortDrag> drag_;
    std::optional<SortDrag> landing_;
    bool cancelled_ = false;

    QLabel* floating_ = nullptr;
    QPointer<QVariantAnimation> floatingAnimation_;
    double floatingY_ = 0;
};
