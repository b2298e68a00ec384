#pragma once

#include "platform/text/ShapedLine.h"

#include <QPainterPath>
#include <QRectF>
#include <QTransform>

class PdfDocument;

struct RGBColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static RGBColor white() { return {1, 1, 1, 1}; }
    static RGBColor black() { return {0, 0, 0, 1}; }
    bool operator==(const RGBColor&) const = default;
};

// One drawing interface over the PDF writer and the raster bitmap, so that previews and exports
// run the same drawing code. Coordinates are canvas points with the origin at the bottom left.
// A canvas is used by one thread at a time.
class Canvas {
public:
    virtual ~Canvas() = default;

    virtual void save() = 0;
    virtual void restore() = 0;
    // Concatenates `transform` to the current transformation (applied before the current one).
    virtual void concat(const QTransform& transform) = 0;
    // Intersects the clip with `rect` / `path` (in current coordinates).
    virtual void clip(const QRectF& rect) = 0;
    virtual void clip(const QPainterPath& path) = 0;
    // Fills with `color`; alpha below 1 blends. Paths use their own fill rule.
    virtual void fillRect(const QRectF& rect, const RGBColor& color) = 0;
    virtual void fillPath(const QPainterPath& path, const RGBColor& color) = 0;
    // Fills the glyph outlines of `line` with its pen start at (0, 0) of the current coordinates:
    // the same picture as fillPath(line.path(), color). A PDF canvas stores each glyph's outline
    // once per file and places it by reference, so numbers on thousands of pages stay small.
    virtual void fillText(const ShapedLine& line, const RGBColor& color) { fillPath(line.path(), color); }
    // Draws page `pageIndex` (0-based) of `document` so that its visible box lands in `frame`
    // (see PageGeometry::drawingTransform), clipped to the visible box. The document must outlive
    // the canvas's output (a PDF canvas copies the page lazily when its document is written).
    // Throws PdfError when the page cannot be read.
    virtual void drawPage(PdfDocument& document, int pageIndex, const QRectF& frame) = 0;
    // Turns edge smoothing of later fills on or off until the matching restore(). Only bitmaps
    // smooth edges; on a PDF canvas that is the viewer's business, so the default does nothing.
    virtual void setAntialiasing(bool on) { (void)on; }
};
