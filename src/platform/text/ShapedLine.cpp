#include "platform/text/ShapedLine.h"

#include "platform/text/FontFaces.h"

#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include <memory>
#include <new>

namespace {

struct BufferDeleter {
    void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

// Builds the outline of one glyph into a path in design units, y-up, shifted by the pen position.
struct OutlineSink {
    QPainterPath* path;
    double dx;
    double dy;
    QPointF current;

    QPointF point(const FT_Vector* v) const { return {double(v->x) + dx, double(v->y) + dy}; }

    static int moveTo(const FT_Vector* to, void* user)
    {
        auto* self = static_cast<OutlineSink*>(user);
        if (self->path->elementCount() > 0)
            self->path->closeSubpath();
        self->current = self->point(to);
        self->path->moveTo(self->current);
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

} // namespace

ShapedLine::ShapedLine(const FontData& font, const QString& text, double points)
    : font_(font), text_(text), points_(points)
{
    const FontData::Impl& impl = *font_.impl();
    const double scale = points_ / impl.unitsPerEm;

    hb_font_extents_t extents{};
    hb_font_get_h_extents(impl.font, &extents);
    ascent_ = extents.ascender * scale;
    descent_ = -extents.descender * scale;
    lineGap_ = extents.line_gap * scale;

    std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
    if (!hb_buffer_allocation_successful(buffer.get()))
        throw std::bad_alloc();
    hb_buffer_add_utf16(buffer.get(), reinterpret_cast<const uint16_t*>(text_.utf16()), int(text_.size()), 0, int(text_.size()));
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(impl.font, buffer.get(), nullptr, 0);
    if (!hb_buffer_allocation_successful(buffer.get()))
        throw std::bad_alloc();

    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);

    FT_Face face = FontFaces::threadFace(font_);
    FT_Outline_Funcs funcs{};
    funcs.move_to = &OutlineSink::moveTo;
    funcs.line_to = &OutlineSink::lineTo;
    funcs.conic_to = &OutlineSink::conicTo;
    funcs.cubic_to = &OutlineSink::cubicTo;

    // Everything is gathered in design units (exact integers) and scaled once at the end.
    QPainterPath units;
    units.setFillRule(Qt::WindingFill);
    long long penX = 0;
    long long penY = 0;
    bool haveBounds = false;
    long long minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (unsigned i = 0; i < count; ++i) {
        const long long x = penX + positions[i].x_offset;
        const long long y = penY + positions[i].y_offset;
        penX += positions[i].x_advance;
        penY += positions[i].y_advance;
        if (FT_Load_Glyph(face, infos[i].codepoint, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
            continue;
        if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            continue;
        FT_Outline& outline = face->glyph->outline;
        if (outline.n_points == 0)
            continue;
        FT_BBox box{};
        FT_Outline_Get_BBox(&outline, &box);
        if (!haveBounds) {
            minX = x + box.xMin, minY = y + box.yMin, maxX = x + box.xMax, maxY = y + box.yMax;
            haveBounds = true;
        } else {
            minX = std::min(minX, x + box.xMin);
            minY = std::min(minY, y + box.yMin);
            maxX = std::max(maxX, x + box.xMax);
            maxY = std::max(maxY, y + box.yMax);
        }
        OutlineSink sink{&units, double(x), double(y), {}};
        FT_Outline_Decompose(&outline, &funcs, &sink);
        units.closeSubpath();
    }
    width_ = double(penX) * scale;
    if (haveBounds)
        glyphBounds_ = QRectF(minX * scale, minY * scale, (maxX - minX) * scale, (maxY - minY) * scale);
    path_ = QTransform::fromScale(scale, scale).map(units);
    path_.setFillRule(Qt::WindingFill);
}
