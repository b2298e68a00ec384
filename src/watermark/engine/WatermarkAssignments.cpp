/*
 * Keeps the ticks as sets per file and turns them into an ordered list of settings only on
 * request. Every removal of a tick drops a set that becomes empty, because the defaulted
 * comparison would tell an empty set from no entry.
 */
#include "watermark/engine/WatermarkAssignments.h"

std::vector<PDFWatermark::Settings> WatermarkAssignments::settings(const QUuid& file, const QList<WatermarkPreset>& presets) const
{
    std::vector<PDFWatermark::Settings> result;
    const auto found = assigned.find(file);
    if (found == assigned.end())
        return result;
    for (const WatermarkPreset& preset : presets)
        if (found->second.contains(preset.id))
            result.push_back(preset.settings);
    return result;
}

void WatermarkAssignments::set(bool ticked, const QUuid& preset, const QUuid& file)
{
    if (ticked) {
        assigned[file].insert(preset);
        return;
    }
    // Looked up with `find`, since `operator[]` would create an entry for a file that has none.
    const auto found = assigned.find(file);
    if (found == assigned.end())
        return;
    found->second.remove(preset);
    if (found->second.isEmpty())
        assigned.erase(found);
}

void WatermarkAssignments::forgetFile(const QUuid& file)
{
    assigned.erase(file);
}

void WatermarkAssignments::forgetPreset(const QUuid& preset)
{
    for (auto it = assigned.begin(); it != assigned.end();) {
        it->second.remove(preset);
        // `erase` invalidates `it` and returns the next entry, so the loop advances in only one
        // branch.
        if (it->second.isEmpty())
            it = assigned.erase(it);
        else
            ++it;
    }
}
