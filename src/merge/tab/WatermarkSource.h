#pragma once

#include "pdfservices/PDFInput.h"
#include "watermark/engine/PDFWatermarkSettings.h"

#include <QUuid>

#include <vector>

// A watermark-tab file offered to the merge tab: the file as the watermark tab holds it (working
// copy, measurements, its numbering mode) and the settings of the presets ticked for it, in preset
// list order. Offered only when `settings` is not empty or the file's numbering is on. A value.
struct WatermarkSource {
    PDFInput file;
    std::vector<PDFWatermark::Settings> settings;

    const QUuid& id() const { return file.id; }
};
