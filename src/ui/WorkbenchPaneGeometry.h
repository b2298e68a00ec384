#pragma once

#include <QString>
#include <QVariant>

#include <optional>

// The widths of the resizable pane layouts as pure functions of the offered width, the remembered
// widths and the running drag. All lengths are points (logical pixels); a divider strip is 9 wide
// and takes 4 from the pane on each side of its centre line.
namespace WorkbenchPaneGeometry {

// The user defaults behind the remembered widths. The left key is shared by every tab's side pane,
// the right key by the three-pane layouts (and two-pane layouts with a narrow trailing side).
inline const QString leftWidthKey = QStringLiteral("workbench-left-sidebar-width");
inline const QString rightWidthKey = QStringLiteral("workbench-right-sidebar-width");

inline constexpr double defaultSidebarWidth = 362;
inline constexpr double defaultTrailingWidth = 286;
inline constexpr double dividerWidth = 9;

// A stored width as read back: a finite number, or 0 (the built-in width) for anything else: absent,
// not a number, a text that is not a plain number, NaN, ±infinity.
double rememberedWidth(const QVariant& stored);

struct ThreePane {
    double total = 0;        // T = max(W - 2, 0)
    double centerMinimum = 0;
    double leadingMinimum = 0;
    double trailingMinimum = 0;
    double leadingBase = 0;  // remembered left width, or 362
    double trailingBase = 0; // remembered right width, or 286
    double trailingCap = 0;
    double leading = 0;      // L, before the divider's share is taken off
    double trailing = 0;     // R, likewise
    // The five widths of the row, left to right: pane, strip, pane, strip, pane.
    double leadingPane = 0;
    double centerPane = 0;
    double trailingPane = 0;

    bool operator==(const ThreePane&) const = default;
};

// `savedLeading`/`savedTrailing` are the remembered widths (<= 0: built-in); `leadingOffset` and
// `trailingOffset` the horizontal translations of running divider drags (positive to the right).
ThreePane threePane(double width, double savedLeading, double savedTrailing, double leadingOffset = 0,
                    double trailingOffset = 0);

// The width to store when a drag of the left or right divider ends with translation `translation`,
// given the layout of the last pass before the end; nothing when the row has no room (T = 0).
std::optional<double> commitLeading(const ThreePane& layout, double translation);
std::optional<double> commitTrailing(const ThreePane& layout, double translation);

struct TwoPaneOptions {
    bool narrowTrailing = false; // true: the trailing side is the remembered side pane
    double minimumLeading = 0;
    double minimumTrailing = 0;

    bool operator==(const TwoPaneOptions&) const = default;
};

struct TwoPane {
    double width = 0;         // W
    double defaultLeading = 0; // D
    double lower = 0;         // Lo
    double upper = 0;         // Hi
    double base = 0;          // B
    double leading = 0;       // L
    double leadingPane = 0;
    double trailingPane = 0;

    bool operator==(const TwoPane&) const = default;
};

// `remembered` is the remembered width of the side pane: the left key's value unless
// `narrowTrailing`, then the right key's. `offset` is the running drag's translation.
TwoPane twoPane(double width, const TwoPaneOptions& options, double remembered, double offset = 0);

// The value to store under the side pane's key when a drag ends with `translation`; nothing when
// W <= 0. With `narrowTrailing` it is the trailing width W - v - 1.
std::optional<double> commitTwoPane(const TwoPane& layout, const TwoPaneOptions& options, double translation);

} // namespace WorkbenchPaneGeometry
