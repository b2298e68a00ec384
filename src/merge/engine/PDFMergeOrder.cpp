/*
 * Lays out merged pages from page counts alone, either in rounds that take one page per source or
 * source by source. positions builds the whole order, firstPreviewIndex works out one source's
 * start by arithmetic and must agree with it, and PreviewOrder keeps the last plan so that equal
 * arguments cost only a comparison.
 */
#include "merge/engine/PDFMergeOrder.h"

#include <cstddef>

namespace PDFMerge {

QString rawValue(Mode mode)
{
    return mode == Mode::append ? QStringLiteral("append") : QStringLiteral("interleave");
}

std::optional<Mode> modeFromRawValue(const QString& raw)
{
    if (raw == u"interleave")
        return Mode::interleave;
    if (raw == u"append")
        return Mode::append;
    return std::nullopt;
}

std::vector<Position> positions(const std::vector<int>& pageCounts, Mode mode)
{
    std::size_t total = 0;
    for (int count : pageCounts)
        total += count > 0 ? std::size_t(count) : 0;
    std::vector<Position> order;
    order.reserve(total);

    if (mode == Mode::append) {
        for (std::size_t file = 0; file < pageCounts.size(); ++file) {
            for (int page = 0; page < pageCounts[file]; ++page)
                order.push_back({int(file), page});
        }
        return order;
    }

    std::vector<int> active;
    for (std::size_t file = 0; file < pageCounts.size(); ++file) {
        if (pageCounts[file] > 0)
            active.push_back(int(file));
    }
    // Counts {3, 1, 2} give sources 0, 1, 2, then 0, 2, then 0. A source leaves after its last
    // page, which is also what ends the loop.
    for (int pass = 0; !active.empty(); ++pass) {
        for (int file : active)
            order.push_back({file, pass});
        std::erase_if(active, [&](int file) { return pageCounts[std::size_t(file)] == pass + 1; });
    }
    return order;
}

std::optional<int> firstPreviewIndex(int fileIndex, const std::vector<int>& pageCounts, Mode mode)
{
    if (fileIndex < 0 || std::size_t(fileIndex) >= pageCounts.size() || pageCounts[std::size_t(fileIndex)] < 1)
        return std::nullopt;
    long long index = 0;
    for (int file = 0; file < fileIndex; ++file) {
        const int count = pageCounts[std::size_t(file)];
        // An earlier source puts all its pages ahead when appending but only its first when
        // interleaving: with counts {3, 0, 2}, source 2 starts at 3 or at 1.
        if (count > 0)
            index += mode == Mode::append ? count : 1;
    }
    return int(index);
}

const std::vector<Position>& PreviewOrder::positions(const std::vector<int>& pageCounts, Mode mode)
{
    if (pageCounts == counts_ && mode == mode_)
        return plan_;
    counts_ = pageCounts;
    mode_ = mode;
    plan_ = PDFMerge::positions(counts_, mode_);
    return plan_;
}

} // namespace PDFMerge
