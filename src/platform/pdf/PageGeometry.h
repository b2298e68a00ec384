#pragma once

#include <QRectF>
#include <QSizeF>
#include <QTransform>

// The boxes of one PDF page as stored in the file (inherited values resolved), in default user
// space (points, origin bottom-left). Reversed corners are normalised; /UserUnit is ignored.
struct PageGeometry {
    QRectF mediaBox;      // empty when the page has no usable /MediaBox
    QRectF cropBox;       // /CropBox as stored, or the media box when absent
    int rotation = 0;     // /Rotate mod 360; a value that is not a multiple of 90 counts as 0

    // crop box ∩ media box; empty when they do not overlap or there is no media box.
    QRectF visibleBox() const;

    // The visible box's size with the rotation applied (width and height swapped for 90 and 270).
    // May be empty or degenerate; callers that need a usable size check it (PDFDocumentSupport).
    QSizeF visibleSize() const;

    // Maps the page's default user space onto `frame` (canvas points, origin bottom-left): the
    // visible box is rotated by the page's rotation, moved to the origin, scaled keeping its aspect
    // ratio but never enlarged, and centred in `frame`.
    QTransform drawingTransform(const QRectF& frame) const;

    bool operator==(const PageGeometry&) const = default;
};
