#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

// Label-like bitmaps with Data Matrix symbols at known places. Symbols come from the `dmtxwrite`
// tool (dmtx-utils), an encoder independent of ours.
namespace BarcodeFixtures {

// Modules of one symbol, row by row from the top; true = dark.
struct ModuleMatrix {
    int width = 0;  // modules per row
    int height = 0; // rows
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[std::size_t(y) * width + x]; }
    void set(int x, int y, bool value) { dark[std::size_t(y) * width + x] = value; }
};

// Encodes `text` (ASCII) with dmtxwrite. `symbolSize` such as "10x10" forces a size, rows first
// ("16x48" is a rectangle of 16 rows and 48 columns); empty picks the smallest square. Fails the
// current test (and returns an empty matrix) when the tool fails.
ModuleMatrix encode(const QString& text, const QString& symbolSize = {});

// A white page of A4 proportions, `height` pixels high (Format_RGB32): a thin frame line inset by
// 2 % of the height, a title, a table of ruled lines and a paragraph of Latin and Chinese text in
// the middle band (y between 35 % and 75 % of the height).
QImage labelPage(int height = 2200);

// Paints `symbol` black with its outer rectangle centred on `centre` (pixels), `modulePx` pixels per
// module, rotated clockwise by `degrees`, over a white quiet zone of `quietModules` modules.
// Returns the axis-aligned box of the symbol's outer rectangle (pixels, origin top left).
QRectF paintSymbol(QImage& page, const ModuleMatrix& symbol, QPointF centre, double modulePx,
                   double degrees = 0, double quietModules = 2);

// A square of pseudo-random dark cells (seeded, about half dark) without finder pattern: looks
// like a symbol at a coarse scale but decodes as nothing.
void paintNoiseSquare(QImage& page, QPointF centre, int cells, double cellPx, unsigned seed);

} // namespace BarcodeFixtures
