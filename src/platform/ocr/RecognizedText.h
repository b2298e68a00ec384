#pragma once

#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

// One line of recognised text with a box for every UTF-16 unit, in fractions of the recognised
// image with the origin at the bottom left (y upward). A value; safe to share between threads.
struct RecognizedText {
    QString string;
    std::vector<QRectF> unitBoxes; // one per unit of `string`; a null box where none is known

    // The union of the boxes of the units [start, start + length); absent when the range is empty,
    // leaves the text or none of its units has a box.
    std::optional<QRectF> boundingBox(qsizetype start, qsizetype length) const;
    // The box of the whole text.
    std::optional<QRectF> boundingBox() const { return boundingBox(0, string.size()); }

    bool operator==(const RecognizedText&) const = default;
};
