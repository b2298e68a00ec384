/*
 * Computes pane widths by clamping a remembered width plus the drag offset between a minimum and
 * what the other panes leave over. The layout functions return their bounds along with the widths,
 * and the commit functions apply the final translation to those same bounds, so the stored width
 * obeys the clamp used while dragging.
 */
#include "ui/WorkbenchPaneGeometry.h"

#include "ui/WorkbenchNumberText.h"

#include <algorithm>
#include <cmath>

namespace WorkbenchPaneGeometry {

double rememberedWidth(const QVariant& stored)
{
    double value = 0;
    switch (stored.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        value = stored.toDouble();
        break;
    case QMetaType::QString:
        // INI files give every value back as text.
        value = WorkbenchNumberText::parsePlain(stored.toString()).value_or(0);
        break;
    default:
        return 0;
    }
    return std::isfinite(value) ? value : 0;
}

ThreePane threePane(double width, double savedLeading, double savedTrailing, double leadingOffset,
                    double trailingOffset)
{
    ThreePane p;
    // The 2 comes back through the strips, which are 9 wide but take 8 from their neighbours: the
    // five row widths add up to `width` unless a pane is cut off at 0.
    const double t = std::max(width - 2, 0.0);
    p.total = t;
    // The three fractions add up to 1, so the minimums together fit into t at any width and the
    // clamps below do not cross.
    p.centerMinimum = std::min(0.534 * t, 390.0);
    p.leadingMinimum = std::min(0.273 * t, 290.0);
    p.trailingMinimum = std::min(0.193 * t, 260.0);
    p.leadingBase = savedLeading > 0 ? savedLeading : defaultSidebarWidth;
    p.trailingBase = savedTrailing > 0 ? savedTrailing : defaultTrailingWidth;
    // Order matters: the trailing side reserves its share first, the leading side takes what that
    // leaves, then the trailing side is fitted to the result. With width 1002 and nothing saved, t
    // is 1000, the cap 286, leading min(324, 362) = 324 and trailing 286, giving panes of 320, 382
    // and 282.
    p.trailingCap = std::min(t - p.leadingMinimum - p.centerMinimum, std::max(p.trailingBase, p.trailingMinimum));
    p.leading = std::min(t - p.trailingCap - p.centerMinimum, std::max(p.leadingBase + leadingOffset, p.leadingMinimum));
    p.trailing = std::min(t - p.leading - p.centerMinimum, std::max(p.trailingBase - trailingOffset, p.trailingMinimum));
    p.leadingPane = std::max(p.leading - 4, 0.0);
    p.centerPane = std::max(t - p.leading - p.trailing - 8, 0.0);
    p.trailingPane = std::max(p.trailing - 4, 0.0);
    return p;
}

std::optional<double> commitLeading(const ThreePane& p, double translation)
{
    if (!(p.total > 0))
        return std::nullopt;
    return std::min(p.total - p.trailingCap - p.centerMinimum, std::max(p.leadingBase + translation, p.leadingMinimum));
}

std::optional<double> commitTrailing(const ThreePane& p, double translation)
{
    if (!(p.total > 0))
        return std::nullopt;
    return std::min(p.total - p.leading - p.centerMinimum, std::max(p.trailingBase - translation, p.trailingMinimum));
}

TwoPane twoPane(double width, const TwoPaneOptions& options, double remembered, double offset)
{
    TwoPane p;
    p.width = width;
    p.defaultLeading = options.narrowTrailing ? std::max(width - defaultSidebarWidth - 1, 0.0) : defaultSidebarWidth;
    // A default below the minimum lowers the minimum, and `upper` is never below `lower`, so the
    // range cannot invert in a narrow row.
    p.lower = std::min(p.defaultLeading, options.minimumLeading);
    p.upper = std::max(p.lower, width - options.minimumTrailing - 1);
    if (remembered > 0)
        p.base = options.narrowTrailing ? width - remembered - 1 : remembered;
    else
        p.base = p.defaultLeading;
    p.leading = std::min(p.upper, std::max(p.base + offset, p.lower));
    p.leadingPane = std::max(p.leading - 4, 0.0);
    p.trailingPane = std::max(width - p.leading - 5, 0.0);
    return p;
}

std::optional<double> commitTwoPane(const TwoPane& p, const TwoPaneOptions& options, double translation)
{
    if (!(p.width > 0))
        return std::nullopt;
    const double v = std::min(p.upper, std::max(p.base + translation, p.lower));
    // Undoes the conversion made for `base`: at width 1000 a remembered 300 becomes 699, a drag of
    // +20 makes it 719 if the bounds allow, and 280 is stored.
    return options.narrowTrailing ? p.width - v - 1 : v;
}

} // namespace WorkbenchPaneGeometry
