#pragma once

#include "ui/PDFTextPlacementDraft.h"
#include "watermark/engine/WatermarkPreset.h"

#include <QObject>

// The open edit of one watermark preset: a working copy of the preset (its name, text, alignment and
// opacity are edited in place; its placement keeps the value it was opened with) and the placement
// being typed. Nothing is stored from here. The tab's store and the editor view hold the same
// instance. Each setter emits changed() on a real change. Main thread only.
class WatermarkPresetEditor : public QObject {
    Q_OBJECT
public:
    explicit WatermarkPresetEditor(WatermarkPreset preset, QObject* parent = nullptr)
        : QObject(parent), preset_(std::move(preset)), placement_(preset_.settings.placement)
    {
    }

    const WatermarkPreset& preset() const { return preset_; }
    void setPreset(const WatermarkPreset& preset)
    {
        if (preset == preset_)
            return;
        preset_ = preset;
        emit changed();
    }

    const PDFTextPlacementDraft& placement() const { return placement_; }
    void setPlacement(const PDFTextPlacementDraft& placement)
    {
        if (placement == placement_)
            return;
        placement_ = placement;
        emit changed();
    }

signals:
    void changed();

private:
    WatermarkPreset preset_;
    PDFTextPlacementDraft placement_;
};
