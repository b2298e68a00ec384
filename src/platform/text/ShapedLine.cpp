/*
 * Lays out one line of text and keeps its glyphs, metrics and bounds. The constructor splits the
 * text into segments by font, shapes each with HarfBuzz and fetches glyph outlines from a
 * per-thread cache that FreeType fills through OutlineSink. Within a run, positions and outlines
 * stay in whole design units with y upwards; points / unitsPerEm turns them into points. path and
 * outline later build drawable shapes from the stored glyphs without shaping again.
 */
#include "platform/text/ShapedLine.h"

#include "platform/text/detail/FontFaces.h"

#include FT_OUTLINE_H
#include FT_BBOX_H

#include <QTextBoundaryFinder>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace {

struct BufferDeleter {
    void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

// Builds the outline of one glyph into a path in design units, y-up, shifted by the pen position.
struct OutlineSink {
    QPainterPath* path;
    double dx;
    double dy;
    // FreeType passes a segment's control and end points but not its start, which conicTo needs.
    QPointF current;

    QPointF point(const FT_Vector* v) const { return {double(v->x) + dx, double(v->y) + dy}; }

    static int moveTo(const FT_Vector* to, void* user)
    {
        auto* self = static_cast<OutlineSink*>(user);
        // FreeType announces the start of a contour but not its end, so the previous contour is
        // closed here. The last one is closed by cachedOutline.
        if (self->path->elementCount() > 0)
            self->path->closeSubpath();
        self->current = self->point(to);
        self->path->moveTo(self->current);
        // Zero tells FreeType to go on; another value would stop the decomposition.
        return 0;
    }
    static int lineTo(const FT_Vector* to, void* user)
    {
        auto* self = static_cast<OutlineSink*>(user);
        self->current = self->point(to);
        self->path->lineTo(self->current);
        return 0;
    }
    // A quadratic segment p0-q-p2 is exactly the cubic with controls p0 + 2/3 (q - p0) and
    // p2 + 2/3 (q - p2).
    static int conicTo(const FT_Vector* control, const FT_Vector* to, void* user)
    {
        auto* self = static_cast<OutlineSink*>(user);
        const QPointF p0 = self->current;
        const QPointF q = self->point(control);
        const QPointF p2 = self->point(to);
        // For p0 = (0, 0), q = (30, 60) and p2 = (60, 0) the cubic's controls are (20, 40) and
        // (40, 40).
        self->path->cubicTo(p0 + 2.0 / 3.0 * (q - p0), p2 + 2.0 / 3.0 * (q - p2), p2);
        self->current = p2;
        return 0;
    }
    static int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
    {
        auto* self = static_cast<OutlineSink*>(user);
        self->current = self->point(to);
        self->path->cubicTo(self->point(c1), self->point(c2), self->current);
        return 0;
    }
};

// A glyph's outline in design units at the origin, with its exact bounds.
struct GlyphOutline {
    std::weak_ptr<const FontData::Impl> font; // tells a glyph of a font that died from one of a new font at its address
    bool hasOutline = false;
    // In design units, before the pen position is added.
    FT_BBox box{};
    QPainterPath units;
};

// The calling thread's outlines, so that lines repeating the same glyphs (page numbers on
// thousands of pages) load and decompose each glyph once. Bounded: emptied when it grows large.
GlyphOutline& cachedOutline(const FontData& font, unsigned glyph, FT_Face face, const FT_Outline_Funcs& funcs)
{
    thread_local std::map<std::pair<const void*, unsigned>, GlyphOutline> cache;
    constexpr std::size_t limit = 8192;
    const std::pair<const void*, unsigned> key(font.impl().get(), glyph);
    auto found = cache.find(key);
    // lock() gives null once the old font has died, so a stale entry fails this test and is
    // rebuilt below.
    if (found != cache.end() && found->second.font.lock() == font.impl())
        return found->second;
    // Replacing a stale entry does not grow the map, so just a new key can trigger the clearing.
    // Clearing invalidates references returned earlier: a caller must copy what it needs before
    // asking for the next glyph.
    if (found == cache.end() && cache.size() >= limit)
        cache.clear();
    GlyphOutline entry;
    entry.font = font.impl();
    entry.units.setFillRule(Qt::WindingFill);
    // FT_LOAD_NO_SCALE yields coordinates in design units, which makes the entry usable at any
    // point size. A glyph that fails to load or has no points, such as a space, is cached as well,
    // with hasOutline false.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_points > 0) {
        FT_Outline& outline = face->glyph->outline;
        FT_Outline_Get_BBox(&outline, &entry.box);
        // No shift is applied, so the same outline serves wherever the glyph appears; path moves
        // it into place.
        OutlineSink sink{&entry.units, 0, 0, {}};
        FT_Outline_Decompose(&outline, &funcs, &sink);
        entry.units.closeSubpath();
        entry.hasOutline = true;
    }
    GlyphOutline& stored = cache[key];
    stored = std::move(entry);
    return stored;
}

} // namespace

namespace {

// Code points that need no glyph of their own: joiners, variation selectors and other format or
// control characters ride along with the cluster they belong to.
bool needsGlyph(char32_t c)
{
    // Combining accents are left out as well: for "e" followed by U+0301 the "e" alone decides
    // which font is picked.
    const QChar::Category category = QChar::category(c);
    return category != QChar::Other_Format && category != QChar::Other_Control && category != QChar::Mark_NonSpacing
        && !(c >= 0xFE00 && c <= 0xFE0F) && !(c >= 0xE0100 && c <= 0xE01EF);
}

bool coversAll(const FontData& font, const std::vector<char32_t>& codePoints)
{
    // An empty list counts as covered, so a cluster made up of format characters stays with the
    // main font.
    for (char32_t c : codePoints)
        if (!font.covers(c))
            return false;
    return true;
}

// `start` and `length` count UTF-16 units of the whole text, as hb_buffer_add_utf16 expects.
struct Segment {
    FontData font;
    int start;
    int length;
};

// Splits `text` into runs of whole grapheme clusters: the main font wherever it has the cluster's
// characters, else the previous fallback when it has them (so a Chinese phrase stays one run), else
// the fallback fontconfig names; the main font again when nothing covers the cluster.
std::vector<Segment> segments(const FontData& main, const QString& text)
{
    std::vector<Segment> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int start = 0;
    std::optional<FontData> lastFallback;
    while (start < text.size()) {
        finder.setPosition(start);
        int end = int(finder.toNextBoundary());
        // toNextBoundary answers -1 when it finds no further boundary. Taking the rest of the text
        // then keeps the loop moving forward.
        if (end <= start)
            end = int(text.size());
        std::vector<char32_t> all;
        // Joins surrogate pairs, so coverage is asked for whole code points.
        for (char32_t c : QStringView(text).mid(start, end - start).toUcs4())
            all.push_back(c);
        std::vector<char32_t> needed;
        for (char32_t c : all)
            if (needsGlyph(c))
                needed.push_back(c);
        FontData font = main;
        if (!coversAll(main, needed)) {
            // lastFallback survives clusters the main font covers, so Chinese text after a Latin
            // word goes back to the same fallback without another search.
            if (lastFallback && coversAll(*lastFallback, needed)) {
                font = *lastFallback;
            } else if (std::optional<FontData> fallback = FontData::fallback(needed)) {
                font = *fallback;
                lastFallback = fallback;
            }
        }
        // Neighbouring clusters with the same font become one segment. If the main font lacks the
        // Chinese characters in "ab中文c" and one fallback has both, the segments (start, length)
        // are (0, 2), (2, 2) and (4, 1).
        if (!out.empty() && out.back().font == font)
            out.back().length += end - start;
        else
            out.push_back({font, start, end - start});
        start = end;
    }
    return out;
}

} // namespace

QPainterPath ShapedLine::path() const
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // Each run's glyphs are gathered in its font's design units (exact integers) and scaled once.
    std::size_t i = 0;
    while (i < glyphs_.size()) {
        // The constructor appends glyphs run by run, so those of one run are adjacent. The inner
        // loop takes at least one glyph, so the outer loop ends.
        const std::size_t run = glyphs_[i].run;
        QPainterPath units;
        units.setFillRule(Qt::WindingFill);
        for (; i < glyphs_.size() && glyphs_[i].run == run; ++i)
            units.addPath(glyphs_[i].units.translated(glyphs_[i].unitOrigin));
        const double scale = points_ / runs_[run].font.impl()->unitsPerEm;
        // QTransform applies the left factor first: scale to points, then move by the run's start,
        // which is already in points. With 2048 units per em, 12 points and a start of 20, design
        // x 1024 becomes 6 and then 26.
        path.addPath((QTransform::fromScale(scale, scale) * QTransform::fromTranslate(runs_[run].x, 0)).map(units));
    }
    path.setFillRule(Qt::WindingFill);
    return path;
}

// Gives the outline at the glyph's own origin, in points; placing it on the line is left to the
// caller.
QPainterPath ShapedLine::outline(const Glyph& glyph) const
{
    const double scale = points_ / font(glyph).impl()->unitsPerEm;
    QPainterPath path = QTransform::fromScale(scale, scale).map(glyph.units);
    path.setFillRule(Qt::WindingFill);
    return path;
}

ShapedLine::ShapedLine(const FontData& font, const QString& text, double points)
    : font_(font), text_(text), points_(points)
{
    // Lets a fallback font raise the line's metrics but not lower them. HarfBuzz gives the
    // descender as a negative number below the baseline, so its sign is turned: -434 units of 2048
    // at 12 points give a descent of about 2.54.
    auto extentsOf = [&](const FontData& f) {
        const FontData::Impl& impl = *f.impl();
        const double scale = points_ / impl.unitsPerEm;
        hb_font_extents_t extents{};
        hb_font_get_h_extents(impl.font, &extents);
        ascent_ = std::max(ascent_, extents.ascender * scale);
        descent_ = std::max(descent_, -extents.descender * scale);
        lineGap_ = std::max(lineGap_, extents.line_gap * scale);
    };
    {
        // The main font sets the starting values directly, even if the text is empty, and must do
        // so before extentsOf compares against them.
        const FontData::Impl& impl = *font_.impl();
        const double scale = points_ / impl.unitsPerEm;
        hb_font_extents_t extents{};
        hb_font_get_h_extents(impl.font, &extents);
        ascent_ = extents.ascender * scale;
        descent_ = -extents.descender * scale;
        lineGap_ = extents.line_gap * scale;
    }

    // Zeroed shift and delta make FreeType pass the coordinates on unchanged.
    FT_Outline_Funcs funcs{};
    funcs.move_to = &OutlineSink::moveTo;
    funcs.line_to = &OutlineSink::lineTo;
    funcs.conic_to = &OutlineSink::conicTo;
    funcs.cubic_to = &OutlineSink::cubicTo;

    bool haveBounds = false;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    double pen = 0; // points
    for (const Segment& segment : segments(font_, text_)) {
        if (!(segment.font == font_))
            extentsOf(segment.font);
        const FontData::Impl& impl = *segment.font.impl();
        const double scale = points_ / impl.unitsPerEm;

        std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
        if (!hb_buffer_allocation_successful(buffer.get()))
            throw std::bad_alloc();
        // The whole text goes in with the segment marked inside it, so HarfBuzz sees the
        // neighbouring characters as context, which matters for scripts whose letters join.
        hb_buffer_add_utf16(buffer.get(), reinterpret_cast<const uint16_t*>(text_.utf16()), int(text_.size()),
                            unsigned(segment.start), segment.length);
        // Sets script, direction and language from the segment's content; hb_shape needs a
        // direction.
        hb_buffer_guess_segment_properties(buffer.get());
        hb_shape(impl.font, buffer.get(), nullptr, 0);
        // A HarfBuzz buffer that runs out of memory reports no error on its own, so it is asked
        // again after the text was added and shaped.
        if (!hb_buffer_allocation_successful(buffer.get()))
            throw std::bad_alloc();

        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
        FT_Face face = FontFaces::threadFace(segment.font);

        // The pen within the run adds up in integers, so rounding enters just once, when a
        // position is multiplied by `scale`.
        long long penX = 0;
        long long penY = 0;
        bool runBounds = false;
        long long rMinX = 0, rMinY = 0, rMaxX = 0, rMaxY = 0;
        // The index this run will get when it is appended at the end of the loop body; nothing may
        // be added to runs_ before that.
        const std::size_t runIndex = runs_.size();
        for (unsigned i = 0; i < count; ++i) {
            // Offsets move this glyph alone, while advances move the pen for the glyphs after it.
            const long long x = penX + positions[i].x_offset;
            const long long y = penY + positions[i].y_offset;
            penX += positions[i].x_advance;
            penY += positions[i].y_advance;
            // After shaping, `codepoint` holds a glyph index and no longer a character. The
            // reference is good until the next cachedOutline call, so the outline is copied into
            // the Glyph below.
            const GlyphOutline& glyph = cachedOutline(segment.font, infos[i].codepoint, face, funcs);
            // Skipped after the pen has moved, so a space still takes up its width.
            if (!glyph.hasOutline)
                continue;
            const FT_BBox& box = glyph.box;
            // The first box sets the bounds outright. Comparing with the initial zeros would pull
            // the origin in: a box from 50 to 500 would start at 0.
            if (!runBounds) {
                rMinX = x + box.xMin, rMinY = y + box.yMin, rMaxX = x + box.xMax, rMaxY = y + box.yMax;
                runBounds = true;
            } else {
                rMinX = std::min(rMinX, x + box.xMin);
                rMinY = std::min(rMinY, y + box.yMin);
                rMaxX = std::max(rMaxX, x + box.xMax);
                rMaxY = std::max(rMaxY, y + box.yMax);
            }
            // Keeps the position twice: in points from the line's start, and in whole design units
            // from the run's start, which path uses.
            glyphs_.push_back(Glyph{infos[i].codepoint, runIndex, QPointF(pen + x * scale, y * scale), glyph.units,
                                    QPoint(int(x), int(y))});
        }
        if (runBounds) {
            const double l = pen + rMinX * scale, b = rMinY * scale, r = pen + rMaxX * scale, t = rMaxY * scale;
            if (!haveBounds) {
                minX = l, minY = b, maxX = r, maxY = t;
                haveBounds = true;
            } else {
                minX = std::min(minX, l), minY = std::min(minY, b), maxX = std::max(maxX, r), maxY = std::max(maxY, t);
            }
        }
        // A run without outlines, such as one of spaces, is recorded too. It must be stored before
        // the pen moves on, since `pen` is still the run's start here.
        runs_.push_back({segment.font, segment.start, segment.length, pen});
        pen += double(penX) * scale;
    }
    // The width is the sum of the advances and not the extent of the ink, so trailing spaces
    // count.
    width_ = pen;
    // y grows upwards here, so the rectangle's top() is the lowest edge of the ink. Without
    // outlines glyphBounds_ is left untouched.
    if (haveBounds)
        glyphBounds_ = QRectF(minX, minY, maxX - minX, maxY - minY);
}
