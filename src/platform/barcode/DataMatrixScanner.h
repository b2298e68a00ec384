#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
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

struct ScanResult {
    // Every distinct symbol found, ordered top to bottom, then left to right.
    std::vector<ScannedSymbol> symbols;
    // False when the decoder reached its step limit on some candidate area, so a symbol there may
    // have been missed; `symbols` still lists what was found.
    bool complete = true;

    bool operator==(const ScanResult&) const = default;
};

// Finds every ECC 200 Data Matrix symbol, square or rectangular, anywhere in `image` (any format;
// converted to 8-bit grey, dark modules on a light background). Symbols may sit anywhere, be rotated
// by any angle and have modules from about 3 pixels upwards. Candidate areas are located first and
// only they are handed to the decoder, each with a fixed number of decoder steps, so a label page of
// 2200 pixels takes some tens of milliseconds and the same image always gives the same answer,
// whatever the machine's load. Never throws; a null image gives no symbols, complete. Thread-safe:
// no shared state.
ScanResult scanDataMatrix(const QImage& image);

// As above with the decoder's step limit per candidate area (pixel locations examined) given
// explicitly.
ScanResult scanDataMatrix(const QImage& image, int candidateSteps);
