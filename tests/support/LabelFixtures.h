#pragma once

#include "labels/engine/LabelArtwork.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>

#include <vector>

// Label templates built by code: a page with a frame, a title, ruled lines and text drawn as glyph
// outlines (as real templates carry), and placeholder symbols painted with the engine's own symbol
// routine, written by our PDF writer.
namespace LabelFixtures {

using Region = LabelArtwork::Region;

constexpr double pointsPerMillimetre = 72 / 25.4;
inline const QSizeF a4{210 * pointsPerMillimetre, 297 * pointsPerMillimetre};

struct Symbol {
    QString code;
    Region region; // fractions of the page as drawn, before /Rotate (origin bottom-left)
    // Empty: the engine's own (square) symbol fills the region. Otherwise a size for the dmtxwrite
    // tool, rows first ("16x48"), whose modules are stretched over the region.
    QString dmtxwriteSize = {};
    // With dmtxwriteSize: this many module rows from `firstMissingRow` (0 at the top) are left out,
    // as when a band of a drawn symbol's squares is lost from the file.
    int missingRows = 0;
    int firstMissingRow = 0;
};

struct Template {
    QSizeF size = a4;
    std::vector<Symbol> symbols;
    int rotate = 0;              // /Rotate written on page 1; the content itself is drawn upright
    bool annotations = false;    // on page 1: a link at (40, 100)–(200, 140), a red square at (40, 40)–(200, 80)
    int extraPages = 0;          // further pages with decorations only
    // Page 1's decorations: the title, ruled table and text described above; or, when false, those of
    // the benchmarks' demonstration label (a frame line, a title and two lines of text at the top, a
    // grey bar at the lower left), which leave the lower right corner free.
    bool table = true;
};

// The PDF bytes of `fixture`.
QByteArray templatePdf(const Template& fixture);

// An A4 template with `placeholders` (1 or 2) codes "AZ:00000001", "AZ:00000002" clear of the text
// band (lower right, then upper left) and `extraPages` pages after it.
QByteArray placeholderTemplate(int placeholders = 1, int extraPages = 0);

// An A4 template whose one placeholder is the rectangular symbol `symbolSize` (rows × columns, as
// dmtxwrite takes it) of "AZ:00000001" with 1 mm modules, its lower-left corner 140 mm from the left and
// 25 mm from the bottom; `region` receives where it is.
QByteArray rectangularPlaceholderTemplate(const QString& symbolSize = QStringLiteral("16x48"), Region* region = nullptr);

// The benchmarks' demonstration label (100 × 70 mm, its decorations, one 18 × 18 placeholder
// "AZ:PLACEHOLDER-0001" of 1 mm modules 9 mm from the lower right corner) with `missingRows` module
// rows of the symbol left out from row `firstMissingRow`; `region` receives where the symbol is.
QByteArray demoLabelTemplate(int missingRows = 0, int firstMissingRow = 8, Region* region = nullptr);

// A square of `side` points whose lower-left corner is at (`x`, `y`) points on a page of `page`.
Region square(QSizeF page, double x, double y, double side);

// Where `region` of the upright page shows on the displayed page when /Rotate is `rotate`
// (0, 90, 180 or 270; clockwise, as viewers apply it).
Region displayed(const Region& region, int rotate);

} // namespace LabelFixtures
