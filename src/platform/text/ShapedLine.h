#pragma once

#include "platform/text/FontData.h"

#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <vector>

// One line of text shaped by HarfBuzz in one font at one size, with its metrics and its glyph
// outlines. All lengths are points; the coordinate space is y-up with the baseline at y = 0 and
// the pen starting at x = 0, so drawing the line at a baseline point is a plain translation.
// Outlines are unhinted design outlines (no bitmaps), so every value scales exactly with the size.
// Characters the font lacks take a system fallback font (FontData::fallback), one grapheme cluster
// at a time, so the line is a sequence of runs, each shaped in its own font; only what no installed
// font covers is shaped as the main font's .notdef glyph. Glyphs that have no outline (colour
// bitmaps) draw nothing but keep their advance. HarfBuzz does no bidi reordering: right-to-left
// text stays in logical order. A value type, safe to copy and to use on any thread.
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
    // Extents at this size, the largest over the main font and every run's font: ascent above the
    // baseline (positive), descent below it (positive), and the line gap.
    double ascent() const { return ascent_; }
    double descent() const { return descent_; }
    double lineGap() const { return lineGap_; }
    // The union of each glyph's exact outline bounds (not its control box) at its pen position,
    // y-up: x() is the left edge, y() the lowest point, y() + height() the highest point. A null
    // rectangle when no glyph has an outline (blanks only, empty text).
    QRectF glyphPathBounds() const { return glyphBounds_; }
    // The outlines of all glyphs, non-zero winding, quadratic segments converted to cubics exactly.
    const QPainterPath& path() const { return path_; }

    // A stretch of the text shaped in one font: UTF-16 offsets into text() and the pen position
    // (points) where it starts.
    struct Run {
        FontData font;
        int start = 0;
        int length = 0;
        double x = 0;
    };
    // The runs in text order; none for an empty text.
    const std::vector<Run>& runs() const { return runs_; }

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
    std::vector<Run> runs_;
};
