#pragma once

#include "platform/text/FontData.h"

#include <QPainterPath>
#include <QRectF>
#include <QString>

// One line of text shaped by HarfBuzz in one font at one size, with its metrics and its glyph
// outlines. All lengths are points; the coordinate space is y-up with the baseline at y = 0 and
// the pen starting at x = 0, so drawing the line at a baseline point is a plain translation.
// Outlines are unhinted design outlines (no bitmaps), so every value scales exactly with the size.
// Glyphs the font does not have are shaped as its .notdef glyph (a later fallback chain for CJK
// text would pick a covering font per run before shaping; this type then holds several runs).
// A value type, safe to copy and to use on any thread.
class ShapedLine {
public:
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
    const QPainterPath& path() const { return path_; }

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
    QPainterPath path_;
};
