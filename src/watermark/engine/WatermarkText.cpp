/*
 * Turns watermark texts into filled glyph outlines and draws them near the bottom of a page.
 * marks() passes over blank texts, splits the others into lines and asks the process-wide cache
 * for a layout, which Geometry::make builds on a miss. Each mark holds a shared pointer to its
 * layout, and draw() works out a fresh placement for the page it is given, so one layout serves
 * pages of different sizes. Layouts are in points at 1:1 with y up; scaling happens in the canvas
 * transform. One mutex guards the cache's list, index and cost together.
 */
#include "watermark/engine/WatermarkText.h"

#include "platform/pdf/Canvas.h"
#include "platform/text/ShapedLine.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>

namespace {

// A point is 1/72 inch and an inch is 25.4 mm, so a margin of 8 mm becomes about 22.68 pt.
constexpr double pointsPerMillimeter = 72.0 / 25.4;
constexpr double markGray = 0.12;

double margin(double millimeters)
{
    return std::isfinite(millimeters) && millimeters > 0 ? millimeters * pointsPerMillimeter : 0;
}

WatermarkText::Line layoutLine(const FontData& font, const QString& text, double points)
{
    const ShapedLine shaped(font, text, points);
    WatermarkText::Line line;
    line.ascent = shaped.ascent();
    line.descent = shaped.descent();
    line.leading = shaped.lineGap();
    line.outline = shaped.path();
    const QRectF box = shaped.glyphPathBounds();
    // A line with no ink, such as one of spaces, has no outline box, so its advance width stands
    // in and it still counts towards the widest line.
    if (box.isNull()) {
        line.minimumX = 0;
        line.width = shaped.width();
    } else {
        // Ink may overhang the pen's start or its final advance. With ink from -2 to 51 and an
        // advance of 50, minimumX is -2 and the width is 53, so alignment works on what is
        // visible.
        line.minimumX = std::min(0.0, box.left());
        line.width = std::max(shaped.width(), box.right()) - line.minimumX;
    }
    return line;
}

} // namespace

size_t GlyphKey::hash() const
{
    QtPrivate::QHashCombine combine;
    size_t seed = 0;
    seed = combine(seed, text);
    seed = combine(seed, PDFPageNumbering::rawValue(font));
    // Equality treats -0 and 0 as the same size, so both must hash alike or equal keys could land
    // in different buckets.
    seed = combine(seed, points == 0 ? 0.0 : points);
    return seed;
}

double WatermarkText::drawnPoints(double fontPoints)
{
    return std::isfinite(fontPoints) && fontPoints > 0 ? fontPoints : 12;
}

std::shared_ptr<const WatermarkText::Geometry> WatermarkText::Geometry::make(const QStringList& lines, const GlyphKey& key)
{
    const FontData font = PDFPageNumbering::graphicsFont(key.font);
    const double points = drawnPoints(key.points);
    auto geometry = std::make_shared<Geometry>();
    // Starting from the font's own extents gives the block a height even when its lines are all
    // empty; taller lines can then raise it.
    const ShapedLine empty(font, QString(), points); // the font's own extents
    double ascent = empty.ascent();
    double descent = empty.descent();
    double leading = std::max(0.0, empty.lineGap());
    double widest = 0;
    geometry->lines.reserve(size_t(lines.size()));
    for (const QString& text : lines) {
        Line line = layoutLine(font, text, points);
        ascent = std::max(ascent, line.ascent);
        descent = std::max(descent, line.descent);
        leading = std::max(leading, line.leading);
        widest = std::max(widest, line.width);
        geometry->lines.push_back(std::move(line));
    }
    geometry->ascent = ascent;
    geometry->descent = descent;
    geometry->leading = leading;
    geometry->lineHeight = ascent + descent + leading;
    // Leading lies between lines, not below the last. Three lines with ascent 10, descent 3 and
    // leading 1 have a line height of 14 and a block height of 3 × 14 - 1 = 41. The width is at
    // least 1, so a block without ink still has a usable size.
    geometry->size = QSizeF(std::max(1.0, widest), double(lines.size()) * geometry->lineHeight - leading);
    return geometry;
}

WatermarkText::Placement WatermarkText::placement(QSizeF page) const
{
    const PDFPageNumbering::Settings& p = settings.placement;
    const double W = page.width();
    const double H = page.height();
    // The caps leave at least 0.2 W between the side insets and 0.35 H above the bottom inset, so
    // a huge margin shrinks the mark but cannot use up the page.
    const double s = p.position == PDFPageNumbering::Position::bottomCenter ? 0 : std::min(0.4 * W, margin(p.sideMillimeters));
    const double b = std::min(0.65 * H, margin(p.bottomMillimeters));
    const double tw = geometry->size.width();
    const double th = geometry->size.height();
    // Starting at 1 means the two fits can only shrink the block. With 400 pt free for a block 500
    // pt wide, k becomes 0.8 unless the height asks for less.
    double k = 1;
    if (th > 0)
        k = std::min(k, (H - b) / th);
    if (tw > 0)
        k = std::min(k, (W - 2 * s) / tw);
    if (!std::isfinite(k) || k < 0)
        k = 0;
    Placement placed;
    placed.scale = k;
    placed.bottom = b;
    switch (p.position) {
    case PDFPageNumbering::Position::bottomLeft: placed.x = s; break;
    // The block is placed by its scaled width, tw × k, because the canvas transform in draw()
    // scales about the block's bottom-left corner.
    case PDFPageNumbering::Position::bottomCenter: placed.x = (W - tw * k) / 2; break;
    case PDFPageNumbering::Position::bottomRight: placed.x = W - tw * k - s; break;
    }
    return placed;
}

void WatermarkText::draw(QSizeF page, Canvas& canvas) const
{
    if (!geometry)
        return;
    const Placement placed = placement(page);
    const double opacity = std::isnan(settings.opacity) ? 0.0 : std::clamp(settings.opacity, 0.0, 1.0);
    const RGBColor fill{markGray, markGray, markGray, opacity};
    const Geometry& g = *geometry;
    const double tw = g.size.width();
    const double th = g.size.height();

    canvas.save();
    // From here on, coordinates are those of the unscaled block, with its bottom-left corner at
    // the origin.
    canvas.concat(QTransform(placed.scale, 0, 0, placed.scale, placed.x, placed.bottom));
    for (size_t i = 0; i < g.lines.size(); ++i) {
        const Line& line = g.lines[i];
        // An empty line paints nothing, yet its index still counts, so the lines below keep their
        // distance.
        if (line.outline.isEmpty())
            continue;
        double offset = 0;
        switch (settings.alignment) {
        case PDFWatermark::Alignment::left: offset = 0; break;
        case PDFWatermark::Alignment::center: offset = (tw - line.width) / 2; break;
        case PDFWatermark::Alignment::right: offset = tw - line.width; break;
        }
        canvas.save();
        // Subtracting minimumX puts the leftmost ink, not the pen, at the offset. The baselines
        // step down from the top: the first is at th - ascent, and the last comes out at exactly
        // descent above the block's bottom.
        canvas.concat(QTransform::fromTranslate(offset - line.minimumX, th - g.ascent - double(i) * g.lineHeight));
        // The identity keeps the geometry alive wherever the canvas keeps the shared outline.
        canvas.fillSharedPath(line.outline, fill, std::shared_ptr<const void>(geometry, &line));
        canvas.restore();
    }
    canvas.restore();
}

std::shared_ptr<const WatermarkText::Geometry> GlyphCache::geometry(const GlyphKey& key, const QStringList& lines)
{
    std::lock_guard lock(mutex_);
    if (auto found = index_.find(key); found != index_.end()) {
        // Splicing moves the node to the front without copying it, so the iterator kept in the
        // index stays valid.
        entries_.splice(entries_.begin(), entries_, found->second);
        return found->second->geometry;
    }
    // If the font cannot be loaded this throws before the list, the index or the cost has changed.
    std::shared_ptr<const WatermarkText::Geometry> built = WatermarkText::Geometry::make(lines, key);
    builds_.fetch_add(1);
    const size_t entryCost = cost(key);
    entries_.push_front({key, built, entryCost});
    index_.emplace(key, entries_.begin());
    totalCost_ += entryCost;
    // The new entry is counted too. One that costs more than the whole limit pushes out the others
    // and then itself, but the caller still gets it through built.
    while (!entries_.empty() && (entries_.size() > countLimit_ || totalCost_ > costLimit_)) {
        const Entry& last = entries_.back();
        totalCost_ -= last.cost;
        // The index entry goes first, because last refers into the list node that pop_back()
        // destroys.
        index_.erase(last.key);
        entries_.pop_back();
    }
    return built;
}

size_t GlyphCache::count() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

size_t GlyphCache::totalCost() const
{
    std::lock_guard lock(mutex_);
    return totalCost_;
}

void GlyphCache::removeAll()
{
    // Layouts already handed out live on through their shared pointers, and the build count is not
    // reset.
    std::lock_guard lock(mutex_);
    entries_.clear();
    index_.clear();
    totalCost_ = 0;
}

namespace PDFWatermark {

GlyphCache& glyphCache()
{
    static GlyphCache cache;
    return cache;
}

QStringList lines(const QString& text)
{
    QString normalised = text;
    // CRLF must be handled before lone CR, or each CRLF would become two breaks. "a\r\nb\r" gives
    // "a", "b" and an empty last line.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return normalised.split(QLatin1Char('\n'));
}

namespace {

bool drawsMark(const Settings& s) { return !s.text.trimmed().isEmpty(); }

} // namespace

bool hasMarks(const std::vector<Settings>& settings)
{
    return std::any_of(settings.begin(), settings.end(), drawsMark);
}

std::vector<WatermarkText> marks(const std::vector<Settings>& settings)
{
    std::vector<WatermarkText> result;
    for (const Settings& s : settings) {
        if (!drawsMark(s))
            continue;
        // The size is normalised before it enters the key, so stored sizes of 0 and 12 share one
        // layout.
        const GlyphKey key{s.text, s.placement.font, WatermarkText::drawnPoints(s.placement.fontPoints)};
        result.push_back({s, glyphCache().geometry(key, lines(s.text))});
    }
    return result;
}

} // namespace PDFWatermark
