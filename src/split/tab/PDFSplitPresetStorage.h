#pragma once

#include "split/engine/PDFSplitModel.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class WorkbenchDefaults;

// The split tab's saved rule presets in the user default "pdf-split-presets-v1": compact JSON in
// the engine's stored form. A stored value that does not decode reads as an empty list; before the
// first write over it, its bytes are kept once under the same key plus ".unreadable-backup" (an
// existing backup is never replaced), so one damaged or newer element cannot wipe every preset.
// Main thread only.
class PDFSplitPresetStorage {
public:
    static QString backupKey();

    explicit PDFSplitPresetStorage(WorkbenchDefaults& defaults) : defaults_(defaults) {}

    // The stored list; empty when the key is absent or the value does not decode.
    QList<PDFSplit::Preset> read();
    // Writes `presets`; on an encoding failure stores nothing and returns the failure's message.
    std::optional<QString> write(const QList<PDFSplit::Preset>& presets);

private:
    WorkbenchDefaults& defaults_;
    std::optional<QByteArray> unreadable_;
};
