/*
 * Works out where a dragged row would land and how the other rows make room for it. destination()
 * starts from the row staying put and lets the eligible frames compete on how close their offset
 * is to dy. verticalOffset() turns the target stored in the drag into a shift for one row. Both
 * use the positions saved in the drag.
 */
#include "ui/WorkbenchDragPlacement.h"

#include <cmath>

namespace WorkbenchDragPlacement {

namespace {

// The item at `position` if it still carries `id`.
bool holds(const QStringList& items, int position, const RowID& id)
{
    // The list may have shrunk since the position was saved, so the range test must come before
    // at().
    return position >= 0 && position < items.size() && items.at(position) == id;
}

} // namespace

QHash<RowID, int> indexMap(const QStringList& items)
{
    QHash<RowID, int> map;
    map.reserve(items.size());
    for (int i = 0; i < items.size(); ++i)
        map.insert(items.at(i), i);
    return map;
}

std::optional<Destination> destination(const SortDrag& drag, QPointF location, double dy, QSizeF viewport,
                                       const QStringList& items, const QHash<RowID, QRectF>& frames,
                                       const CanMoveTogether& canMoveTogether)
{
    // Minimum edges inside, maximum edges outside.
    if (!(location.x() >= 0 && location.x() < viewport.width() && location.y() >= 0 &&
          location.y() < viewport.height()))
        return std::nullopt;
    const auto sourceIt = drag.indices.constFind(drag.source);
    if (sourceIt == drag.indices.cend() || !holds(items, *sourceIt, drag.source))
        return std::nullopt;
    const int s = *sourceIt;

    int bestPosition = s;
    // Staying counts as offset 0, so a row must beat |dy|. With rows 40 high and 8 apart, the next
    // one down has offset 48: dy 30 gives 18 against 30 and moves, dy 20 gives 28 against 20 and
    // stays.
    double bestDistance = std::abs(dy);
    double bestOffset = 0;
    for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
        const auto found = drag.indices.constFind(it.key());
        if (found == drag.indices.cend())
            continue;
        const int i = *found;
        if (dy > 0 ? !(i > s) : !(i < s))
            continue;
        if (!holds(items, i, it.key()))
            continue;
        if (canMoveTogether && !canMoveTogether(items.at(s), items.at(i)))
            continue;
        const QRectF& r = it.value();
        // Aligns bottoms going down and tops going up, as heights may differ: a row at 0 to 40
        // passing one at 48 to 108 moves 68.
        const double offset = dy > 0 ? r.bottom() - drag.frame.bottom() : r.top() - drag.frame.top();
        const double distance = std::abs(dy - offset);
        // A tie goes to the longer move, so at dy 24 an offset of 48 beats staying.
        if (distance < bestDistance || (distance == bestDistance && std::abs(offset) > std::abs(bestOffset))) {
            bestPosition = i;
            bestDistance = distance;
            bestOffset = offset;
        }
    }
    if (bestPosition == s)
        return std::nullopt;
    return Destination{items.at(bestPosition), bestOffset};
}

double verticalOffset(const SortDrag* drag, const RowID& row)
{
    if (!drag || !drag->target)
        return 0;
    const auto s = drag->indices.constFind(drag->source);
    const auto t = drag->indices.constFind(*drag->target);
    const auto i = drag->indices.constFind(row);
    if (s == drag->indices.cend() || t == drag->indices.cend() || i == drag->indices.cend())
        return 0;
    const double shift = drag->frame.height() + rowSpacing;
    // With the source at 1 and the target at 3, rows 2 and 3 move up; the source itself fails both
    // tests and gets 0.
    if (*s < *i && *i <= *t)
        return -shift;
    if (*t <= *i && *i < *s)
        return shift;
    return 0;
}

} // namespace WorkbenchDragPlacement
