/*
 * Joins the boxes of a range of text units, passing over units without one.
 */
#include "platform/ocr/RecognizedText.h"

std::optional<QRectF> RecognizedText::boundingBox(qsizetype start, qsizetype length) const
{
    // Subtracting avoids an overflow of start + length: with 5 units and length 3, start may be at
    // most 2.
    if (start < 0 || length <= 0 || start > string.size() - length || static_cast<size_t>(start + length) > unitBoxes.size())
        return std::nullopt;
    QRectF united;
    for (qsizetype i = start; i < start + length; ++i) {
        const QRectF& box = unitBoxes[static_cast<size_t>(i)];
        if (!box.isNull())
            united = united.isNull() ? box : united.united(box);
    }
    if (united.isNull())
        return std::nullopt;
    return united;
}
