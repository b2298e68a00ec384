#pragma once

#include "watermark/engine/PDFWatermarkSettings.h"
#include "watermark/engine/WatermarkPreset.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <map>
#include <vector>

// Which watermark presets are ticked for which watermark-tab file (file id → preset ids). No file
// maps to an empty set: a file without ticks has no entry. Kept while the window is open; the shell
// starts and resets it empty.
struct WatermarkAssignments {
    std::map<QUuid, QSet<QUuid>> assigned;

    bool operator==(const WatermarkAssignments&) const = default;

    // The settings of the presets ticked for `file`, in the order of `presets` (not of ticking);
    // ticks of presets no longer in the list are ignored.
    std::vector<PDFWatermark::Settings> settings(const QUuid& file, const QList<WatermarkPreset>& presets) const;
    // Ticks or unticks `preset` for `file`; unticking the last one removes the file's entry.
    void set(bool ticked, const QUuid& preset, const QUuid& file);
    void forgetFile(const QUuid& file);
    // Unticks `preset` everywhere, removing entries that become empty.
    void forgetPreset(const QUuid& preset);
};
