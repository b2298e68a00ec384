#pragma once

#include "pdfservices/PDFPageNumbering.h"
#include "watermark/engine/PDFWatermarkSettings.h"

#include <QPainterPath>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class Canvas;

// What identifies one laid-out watermark text: the text exactly as stored (so "a\r\nb" and "a\nb"
// are different keys), the font and the size in points.
struct GlyphKey {
    QString text;
    PDFPageNumbering::Font font = PDFPageNumbering::Font::liberationSans;
    double points = 12;

    bool operator==(const GlyphKey&) const = default;
    // Feeds the text, the font's raw value and the size (−0 as 0).
    size_t hash() const;
};

// One drawable watermark: a settings value with its laid-out glyph outlines. Marks are never written
// as text: every glyph is a filled outline, so no font is embedded and text extraction sees nothing.
struct WatermarkText {
    // One line, y-up, baseline at 0, pen starting at 0 (points, at the key's size).
    struct Line {
        double width = 0;    // max(advance width, outline's right edge) − minimumX
        double ascent = 0;
        double descent = 0;
        double leading = 0;
        double minimumX = 0; // the outline's left edge when it lies left of 0, else 0
        QPainterPath outline;
    };

    // The text block at 1:1, shared by every mark with the same key. Immutable once built.
    struct Geometry {
        std::vector<Line> lines; // top line first; an empty line is a line without outline
        QSizeF size;             // (max(1, widest line), lines × lineHeight − leading)
        double ascent = 0;
        double descent = 0;
        double leading = 0;
        double lineHeight = 0;   // ascent + descent + leading

        // Lays out `lines` in the key's font at the key's size. Throws
        // PDFDocumentFailure::numberFontUnavailable when the font cannot be loaded.
        static std::shared_ptr<const Geometry> make(const QStringList& lines, const GlyphKey& key);
    };

    // Where a mark lands on a page: the block's bottom-left corner and its scale (≤ 1).
    struct Placement {
        double x = 0;
        double bottom = 0;
        double scale = 1;
    };

    PDFWatermark::Settings settings;
    std::shared_ptr<const Geometry> geometry;

    // The placement on a page of `page` points: bottom inset min(0.65 H, bottom margin), side inset
    // min(0.4 W, side margin) (none for bottomCenter), shrunk to fit and never enlarged. Negative or
    // non-finite margins count as 0.
    Placement placement(QSizeF page) const;

    // Fills the mark's outlines in gray 0.12 at its opacity (clamped to 0…1, NaN as 0) onto
    // `canvas`, whose coordinates are the page's (points, origin bottom-left). Unclipped; leaves
    // the canvas's state as it found it. Each line is a shared path, so a PDF holds its outlines
    // once however many pages show it.
    void draw(QSizeF page, Canvas& canvas) const;

    // The size a stored font size is drawn at: non-finite or non-positive sizes count as 12 pt.
    static double drawnPoints(double fontPoints);
};

// The process's layouts by key, bounded by count and by total cost (the text's UTF-16 length, at
// least 1, per entry); the least recently used go first. Lookup and building happen under one
// lock, so two threads never build the same layout; the geometries are immutable and shared freely.
class GlyphCache {
public:
    static constexpr size_t defaultCountLimit = 2048;
    static constexpr size_t defaultCostLimit = 2'097'152;

    explicit GlyphCache(size_t countLimit = defaultCountLimit, size_t costLimit = defaultCostLimit)
        : countLimit_(countLimit), costLimit_(costLimit)
    {
    }

    // The geometry of `key`, built from `lines` on a miss. Throws the font error of
    // WatermarkText::Geometry::make (nothing is stored then). Any thread.
    std::shared_ptr<const WatermarkText::Geometry> geometry(const GlyphKey& key, const QStringList& lines);

    size_t countLimit() const { return countLimit_; }
    size_t costLimit() const { return costLimit_; }
    size_t count() const;
    size_t totalCost() const;
    // How many geometries this cache has built (a test probe of the one-build rule).
    size_t builds() const { return builds_.load(); }
    void removeAll();

    static size_t cost(const GlyphKey& key) { return std::max<size_t>(1, size_t(key.text.size())); }

private:
    struct Entry {
        GlyphKey key;
        std::shared_ptr<const WatermarkText::Geometry> geometry;
        size_t cost;
    };
    struct KeyHash {
        size_t operator()(const GlyphKey& key) const { return key.hash(); }
    };

    const size_t countLimit_;
    const size_t costLimit_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_; // most recently used first
    std::unordered_map<GlyphKey, std::list<Entry>::iterator, KeyHash> index_;
    size_t totalCost_ = 0;
    std::atomic<size_t> builds_{0};
};

namespace PDFWatermark {

// The one glyph cache of the process (2048 entries, 2,097,152 UTF-16 units).
GlyphCache& glyphCache();

// The lines of a watermark text: CRLF, then CR, become LF, and the text is split there. Empty
// lines (leading and trailing ones too) stay lines; nothing is trimmed.
QStringList lines(const QString& text);

// The drawable marks of `settings`, in order; texts that trim to nothing give no mark. Throws
// PDFDocumentFailure::numberFontUnavailable when a needed font cannot be loaded. Any thread.
std::vector<WatermarkText> marks(const std::vector<Settings>& settings);
// Whether marks(settings) gives any mark, known without laying one out.
bool hasMarks(const std::vector<Settings>& settings);

} // namespace PDFWatermark
