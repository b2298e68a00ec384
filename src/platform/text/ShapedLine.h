#pragma once

#include "platform/text/FontData.h"

#include <QPainterPath>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

// One line of text shaped by HarfBuzz in one font at one size, with its metrics and its glyph
// outlines. All lengths are points; the coordinate space is y-up with the baseline at y = 0 and
// the pen starting at x = 0, so drawing the line at a baseline point is a plain translation.
// Outlines are unhinted design outlines (no bitmaps), so every value scales exactly with the size.
// Glyphs the font does not have are shaped as its .notdef glyph (a later fallback chain for CJK
// text would pick a covering font per run before shaping; this type then holds several runs).
// A value type, safe to copy and to use on any thread.
class ShapedLine {
public:
    // One glyph with an outline, as placed on the line.
    struct Glyph {
        unsigned id = 0;  // glyph index in the font
        QPointF origin;   // pen position plus offset, points, y-up
        QPainterPath units; // the outline in design units with its origin at (0, 0)
    };

    // Shapes `text` in `font` at `points` (> 0 and finite; callers guard stored sizes). Throws
    // std::bad_alloc when memory runs out.
    ShapedLine(const FontData& font, const QString& text, double points);

    const FontData& font() const { return font_; }
    const QString& text() const { return text_; }
    double points() const { return points_; }

    // Sum of the glyph advances, trailing blanks included.
    double width() const { return width_; }
    // Font-wide extents at this size: ascent above the baseline (positive), descent below it
    // (positive), and the line gap.
    double ascent() const { return ascent_; }
    double descent() const { return descent_; }
    double lineGap() const { return lineGap_; }
    // The union of each glyph's exact outline bounds (not its control box) at its pen position,
    // y-up: x() is the left edge, y() the lowest point, y() + height() the highest point. A null
    // rectangle when no glyph has an outline (blanks only, empty text).
    QRectF glyphPathBounds() const { return glyphBounds_; }
    // The outlines of all glyphs, non-zero winding, quadratic segments converted to cubics exactly.
    // Built on each call: writers that place glyphs by reference never need it.
    QPainterPath path() const;
    // The glyphs that have an outline, in line order; path() is their outlines at their origins.
    const std::vector<Glyph>& glyphs() const { return glyphs_; }
    // The outline of `glyph` at this size, points, with its origin at (0, 0): equal for equal glyph
    // ids of one font at one size, so a writer can store it once and place it for every use.
    QPainterPath outline(const Glyph& glyph) const;

    // Same font, text and size; everything else follows from them.
    bool operator==(const ShapedLine& other) const
    {
        return font_ == other.font_ && text_ == other.text_ && points_ == other.points_;
    }

private:
    FontData font_;
    QString text_;
    double points_ = 0;
    double width_ = 0;
    double ascent_ = 0;
    double descent_ = 0;
    double lineGap_ = 0;
    QRectF glyphBounds_;
    std::vector<Glyph> glyphs_;
    std::vector<QPoint> unitOrigins_; // each glyph's origin in design units (exact)
};
