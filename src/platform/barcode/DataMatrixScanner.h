#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

// One decoded Data Matrix symbol.
struct ScannedSymbol {
    // The decoded bytes: UTF-8 when they form valid UTF-8, otherwise ISO 8859-1 (the symbology's
    // default character set).
    QString text;
    // The symbol's four outer corners in pixels of the scanned image, origin at the top left, y down;
    // in libdmtx's order: the corner of the L finder's angle, then along the bottom finder edge, the
    // opposite corner, and the end of the left finder edge.
    std::array<QPointF, 4> corners;

    // Axis-aligned box of the corners (pixels, origin top left).
    QRectF bounds() const;

    bool operator==(const ScannedSymbol&) const = default;
};

// How much decoder work a scan may spend, in steps: one per pixel location the decoder examines, and
// for every edge it follows from a location (tracing it and fitting lines to it, by far its costliest
// work) and every symbol region it samples a number in proportion to the size of the area searched.
// Steps, not time, so that the answer does not depend on the machine's load.
struct ScanLimits {
    std::int64_t candidateSteps = 0; // per candidate area
    std::int64_t pageSteps = 0;      // for all candidate areas of the image together

    // About 20 ms per candidate and 50 ms per image on a current desktop processor; a symbol that
    // decodes needs a few ten thousand steps.
    static ScanLimits standard();

    bool operator==(const ScanLimits&) const = default;
};

struct ScanResult {
    // Every distinct symbol found, ordered top to bottom, then left to right.
    std::vector<ScannedSymbol> symbols;
    // False when the decoder reached a step limit on some candidate area, or areas were left
    // unsearched once the image's limit was spent, so a symbol there may have been missed;
    // `symbols` still lists what was found.
    bool complete = true;
    // Decoder steps spent: at most the image's limit plus what the last location examined cost (one
    // followed edge and one sampled region, under 100 000 steps).
    std::int64_t steps = 0;

    bool operator==(const ScanResult&) const = default;
};

// Finds every ECC 200 Data Matrix symbol, square or rectangular, anywhere in `image` (any format;
// converted to 8-bit grey, dark modules on a light background). Symbols may sit anywhere, be rotated
// by any angle and have modules from about 3 pixels upwards. Candidate areas are located first and
// only they are handed to the decoder, within ScanLimits::standard(), so a label page of 2200 pixels
// takes some tens of milliseconds and at most about a tenth of a second whatever it holds (damaged
// symbols included), and the same image always gives the same answer, whatever the machine's load.
// Never throws; a null image gives no symbols, complete. Thread-safe: no shared state.
ScanResult scanDataMatrix(const QImage& image);

// As above within the given limits.
ScanResult scanDataMatrix(const QImage& image, const ScanLimits& limits);
