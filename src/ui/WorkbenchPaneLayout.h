#pragma once

#include <QWidget>

#include <cmath>
#include <initializer_list>
#include <utility>

// Places widgets left to right in a row of fractional widths: edges are rounded, not widths, so
// the row never drifts from the container's width by more than half a pixel. Each widget spans the
// full height. Null widgets still take their width.
inline void placeRow(std::initializer_list<std::pair<QWidget*, double>> row, int height)
{
    double x = 0;
    for (const auto& [widget, width] : row) {
        const int left = static_cast<int>(std::lround(x));
        x += width;
        const int right = static_cast<int>(std::lround(x));
        if (widget)
            widget->setGeometry(left, 0, std::max(right - left, 0), height);
    }
}
