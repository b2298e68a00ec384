#pragma once

#include <QRectF>

// A region of a page: x, y, width and height as fractions of the displayed page (visible box,
// rotation applied), origin at its lower-left corner, y up. The label placeholder is one
// (LabelArtwork::Region); its own type so that it never mixes with point rectangles or the split
// tab's top-left-origin fractions. A value.
struct PDFPageRegion {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // Not empty (positive width and height) and inside the unit square, edges included.
    bool isUsable() const;
    // The region placed on a page that occupies `pageRect` (points, origin bottom-left).
    QRectF in(const QRectF& pageRect) const;

    bool operator==(const PDFPageRegion&) const = default;
};
