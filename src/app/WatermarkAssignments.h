#pragma once

#include <QSet>
#include <QUuid>

#include <map>

// Which watermark presets are ticked for which watermark-tab file (file id → preset ids). Kept while
// the window is open; the shell starts and resets it empty.
struct WatermarkAssignments {
    std::map<QUuid, QSet<QUuid>> assigned;

    bool operator==(const WatermarkAssignments&) const = default;
};
