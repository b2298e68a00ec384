#pragma once

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The rules of a running row drag in the sortable list, as pure functions of the items, the row
// frames, the drag record and the pointer. Coordinates are the list's own space: origin at the
// top-left corner of the visible list area, y downwards, points. Rows are identified by their text
// identifiers (upper-case UUID text for UUID rows). Any thread; no state.
namespace WorkbenchDragPlacement {

using RowID = QString;

inline constexpr double rowSpacing = 8;

// The live vertical translation of one drag (pointer distance from the press point, positive
// downwards). The object's identity identifies the drag and the landing made from it.
class SortTranslation {
public:
    double y() const { return y_; }
    // Returns whether the value changed (assigning the same value notifies nobody).
    bool setY(double y)
    {
        if (y == y_)
            return false;
        y_ = y;
        return true;
    }

private:
    double y_ = 0;
};

// One running (or landing) drag.
struct SortDrag {
    RowID source;                         // the dragged row
    QRectF frame;                         // its frame when pressed
    std::optional<RowID> target;          // the row whose place it takes now
    std::optional<double> landingOffset;  // set once a drop is committed
    QHash<RowID, int> indices;            // item positions when the drag started
    std::shared_ptr<SortTranslation> translation = std::make_shared<SortTranslation>();
};

// Where a release now would put the dragged row: the row whose place it takes and how far the row
// moves vertically from its pressed frame to sit there.
struct Destination {
    RowID id;
    double offset = 0;
    bool operator==(const Destination&) const = default;
};

// (dragged item, candidate item) → whether the dragged item may take the candidate's place.
using CanMoveTogether = std::function<bool(const RowID& dragged, const RowID& candidate)>;

// Each identifier with its 0-based position; a repeated identifier keeps its last position.
QHash<RowID, int> indexMap(const QStringList& items);

// The destination for the pointer at `location` with vertical translation `dy`, or nothing while
// the row would stay (also for a pointer outside (0, 0, viewport) and for a source no longer at
// its recorded position). `frames` are the unshifted row frames; rows absent from it are never
// destinations. An empty `canMoveTogether` accepts every pair.
std::optional<Destination> destination(const SortDrag& drag, QPointF location, double dy, QSizeF viewport,
                                       const QStringList& items, const QHash<RowID, QRectF>& frames,
                                       const CanMoveTogether& canMoveTogether = {});

// The vertical shift at which `row` is drawn while `drag` runs: 0, +shift or −shift with
// shift = drag frame height + rowSpacing. No drag or no target: 0.
double verticalOffset(const SortDrag* drag, const RowID& row);

} // namespace WorkbenchDragPlacement
