/*
 * Answers point, caret and selection queries on one page's text. The constructor sorts character
 * boxes into a uniform grid and works out each line's direction; the queries only read these
 * tables. characterAt looks into a single grid cell, caretAt builds on it and falls back to a scan
 * of all boxes, and the selection between two points is the range between two carets. The grid,
 * the line table and the boxes share one index, the UTF-16 unit, and must stay in step.
 */
#include "split/engine/PDFSplitPageTextLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace PDFSplit {

namespace {

// Zero for a point in the box, else the distance to its closest edge or corner. For a box spanning
// 10 to 20 both ways, the point (23, 24) gives dx 3, dy 4 and distance 5.
double distanceTo(const QRectF& box, QPointF p)
{
    const double dx = std::max({box.left() - p.x(), 0.0, p.x() - box.right()});
    const double dy = std::max({box.top() - p.y(), 0.0, p.y() - box.bottom()});
    return std::hypot(dx, dy);
}

// Edges count as inside, so a box without width or height can still hold a point lying on it.
bool inside(const QRectF& box, QPointF p)
{
    return p.x() >= box.left() && p.x() <= box.right() && p.y() >= box.top() && p.y() <= box.bottom();
}

} // namespace

PageTextLayout::PageTextLayout(std::shared_ptr<const PdfPageText> text) : text_(std::move(text))
{
    // The accessors dereference text_ without a test, so a null argument is replaced by an empty
    // page text.
    if (!text_)
        text_ = std::make_shared<const PdfPageText>();
    const std::vector<QRectF>& boxes = text_->boxes();
    QRectF bounds;
    for (const QRectF& box : boxes) {
        if (box.isNull())
            continue;
        ++boxed_;
        bounds = bounds.isNull() ? box.normalized() : bounds.united(box.normalized());
    }
    const QSizeF size = text_->visibleSize();
    // The area takes in boxes that reach past the page, or characterAt would reject points on
    // them. Without a page size, the boxes alone define it.
    area_ = size.isEmpty() ? bounds : QRectF(QPointF(0, 0), size).united(bounds);
    // About two characters per cell on a full page; cells stay at most 128 across.
    const int side = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(boxed_) / 2.0)), 1, 128);
    columns_ = side;
    rows_ = side;
    cells_.assign(static_cast<size_t>(columns_ * rows_), {});
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].isNull())
            continue;
        const QRectF box = boxes[i].normalized();
        const int c0 = cellOf(box.left(), area_.left(), area_.width(), columns_);
        const int c1 = cellOf(box.right(), area_.left(), area_.width(), columns_);
        const int r0 = cellOf(box.top(), area_.top(), area_.height(), rows_);
        const int r1 = cellOf(box.bottom(), area_.top(), area_.height(), rows_);
        // A box is entered in each cell it touches, so a probe needs to look at one cell only.
        // Units are added in rising order, which makes the lowest index win where boxes overlap.
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                cells_[static_cast<size_t>(r * columns_ + c)].push_back(static_cast<qsizetype>(i));
    }

    const std::vector<PdfPageText::Line>& lines = text_->lines();
    // Units that belong to no line keep -1.
    lineOfUnit_.assign(boxes.size(), -1);
    directions_.reserve(lines.size());
    for (size_t l = 0; l < lines.size(); ++l) {
        const PdfPageText::Line& line = lines[l];
        QPointF first;
        QPointF last;
        bool found = false;
        for (qsizetype u = line.start; u < line.start + line.length && u < static_cast<qsizetype>(boxes.size()); ++u) {
            lineOfUnit_[static_cast<size_t>(u)] = static_cast<int>(l);
            if (boxes[static_cast<size_t>(u)].isNull())
                continue;
            last = boxes[static_cast<size_t>(u)].center();
            if (!found)
                first = last;
            found = true;
        }
        const QPointF d = last - first;
        const double length = std::hypot(d.x(), d.y());
        // With one box or none, or with both centres at the same spot, there is no direction to
        // measure, so left to right is assumed. This also avoids dividing by zero.
        directions_.push_back(length > 1e-6 ? d / length : QPointF(1, 0));
    }
}

int PageTextLayout::cellOf(double value, double origin, double extent, int cells) const
{
    if (!(extent > 0))
        return 0;
    const double position = std::floor((value - origin) / extent * cells);
    // Must come before the cast, since converting a non-finite double to int is undefined.
    if (!std::isfinite(position))
        return 0;
    // The far edge belongs to the last cell: with origin 0, extent 600 and 50 cells, 150 falls
    // into cell 12, while 600 gives 50 and is clamped to 49.
    return std::clamp(static_cast<int>(position), 0, cells - 1);
}

int PageTextLayout::lineOf(qsizetype index) const
{
    if (index < 0 || index >= static_cast<qsizetype>(lineOfUnit_.size()))
        return -1;
    return lineOfUnit_[static_cast<size_t>(index)];
}

qsizetype PageTextLayout::characterAt(QPointF point) const
{
    if (!boxed_ || !std::isfinite(point.x()) || !std::isfinite(point.y()) || !inside(area_, point))
        return -1;
    const int c = cellOf(point.x(), area_.left(), area_.width(), columns_);
    const int r = cellOf(point.y(), area_.top(), area_.height(), rows_);
    const std::vector<QRectF>& boxes = text_->boxes();
    for (qsizetype i : cells_[static_cast<size_t>(r * columns_ + c)])
        if (inside(boxes[static_cast<size_t>(i)].normalized(), point))
            return i;
    return -1;
}

QRectF PageTextLayout::characterBounds(qsizetype index) const
{
    if (index < 0 || index >= static_cast<qsizetype>(text_->boxes().size()))
        return {};
    return text_->boxes()[static_cast<size_t>(index)].normalized();
}

qsizetype PageTextLayout::caretAt(QPointF point) const
{
    if (!boxed_)
        return -1;
    qsizetype nearest = characterAt(point);
    if (nearest < 0) {
        // Off any character, each box is measured; on a tie the lower index stays. A non-finite
        // point never beats infinity, so it ends in -1.
        double best = std::numeric_limits<double>::infinity();
        const std::vector<QRectF>& boxes = text_->boxes();
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].isNull())
                continue;
            const double d = distanceTo(boxes[i].normalized(), point);
            if (d < best) {
                best = d;
                nearest = static_cast<qsizetype>(i);
            }
        }
    }
    if (nearest < 0)
        return -1;
    const int line = lineOf(nearest);
    const QPointF direction = line >= 0 ? directions_[static_cast<size_t>(line)] : QPointF(1, 0);
    const QPointF offset = point - characterBounds(nearest).center();
    // Projects the offset from the box centre onto the line's direction; a negative result means
    // the first half. A point 2 to the left of the centre goes before the character on a line
    // running right, but after it on one running left.
    const double along = offset.x() * direction.x() + offset.y() * direction.y();
    qsizetype caret = along < 0 ? nearest : nearest + 1;
    // Both halves of a surrogate pair share one box: the caret never splits them.
    if (caret > 0 && caret < characterCount() && text().at(caret).isLowSurrogate())
        caret += along < 0 ? -1 : 1;
    return caret;
}

PageTextLayout::Selection PageTextLayout::selection(QPointF from, QPointF to) const
{
    const qsizetype a = caretAt(from);
    const qsizetype b = caretAt(to);
    if (a < 0 || b < 0 || a == b)
        return {};
    // Dragging backwards selects the same units as dragging forwards.
    return text_->select(std::min(a, b), std::abs(b - a));
}

std::vector<PageTextLayout::LineSelection> PageTextLayout::lines(const Selection& selection) const
{
    std::vector<LineSelection> out;
    const std::vector<QRectF>& boxes = text_->boxes();
    qsizetype previous = -2;
    int previousLine = -2;
    for (qsizetype i : selection) {
        if (i < 0 || i >= characterCount() || text().at(i) == QLatin1Char('\n'))
            continue;
        const int line = lineOf(i);
        // A new part starts at a change of line or a gap: units 3, 4, 5, 8, 9 of one line give a
        // part at 3 with length 3 and one at 8 with length 2. The length below relies on indices
        // coming in rising order.
        if (out.empty() || line != previousLine || i != previous + 1)
            out.push_back({i, 0, {}});
        LineSelection& part = out.back();
        part.length = i - part.start + 1;
        const QRectF& box = boxes[static_cast<size_t>(i)];
        // Units without a box count in the length but leave the bounds alone.
        if (!box.isNull())
            part.bounds = part.bounds.isNull() ? box.normalized() : part.bounds.united(box.normalized());
        previous = i;
        previousLine = line;
    }
    return out;
}

} // namespace PDFSplit
