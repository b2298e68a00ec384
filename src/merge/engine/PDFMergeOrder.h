#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

// The order in which the pages of the merge sources follow one another in the merged PDF. The
// writer, the list's preview position and the preview grid all use it, so the preview shows
// exactly the pages that will be written, in that order. Pure computation over page counts.
namespace PDFMerge {

// "interleave": page 1 of every source, then page 2 of every source, …; "append": source after
// source.
enum class Mode { interleave, append };

inline constexpr std::array<Mode, 2> allModes{Mode::interleave, Mode::append};

// "interleave" or "append".
QString rawValue(Mode mode);
// Exactly one of the two raw values, case included; nothing for any other text.
std::optional<Mode> modeFromRawValue(const QString& raw);

// One page of the merged output: source index in list order and page index within that source,
// both 0-based.
struct Position {
    int file = 0;
    int page = 0;

    bool operator==(const Position&) const = default;
};

// The output order for the page counts of the sources in list order. Sources with a count of 0 or
// less contribute nothing; the length is the sum of the positive counts. Any thread.
std::vector<Position> positions(const std::vector<int>& pageCounts, Mode mode);

// The output index of the first page of source `fileIndex`, or nothing when the index is outside
// the list or the source has no pages. Equals the index of that source's first position in
// positions(pageCounts, mode). Any thread.
std::optional<int> firstPreviewIndex(int fileIndex, const std::vector<int>& pageCounts, Mode mode);

// The last order computed for one preview grid, rebuilt only when the counts or the mode change.
// Main thread; one owner.
class PreviewOrder {
public:
    // positions(pageCounts, mode); the remembered plan itself when both equal the last call's.
    // The reference stays valid until the next call with other counts or mode.
    const std::vector<Position>& positions(const std::vector<int>& pageCounts, Mode mode);

    const std::vector<int>& counts() const { return counts_; }
    Mode mode() const { return mode_; }
    const std::vector<Position>& plan() const { return plan_; }

private:
    std::vector<int> counts_;
    Mode mode_ = Mode::interleave;
    std::vector<Position> plan_;
};

} // namespace PDFMerge
