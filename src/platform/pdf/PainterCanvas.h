#pragma once

#include "platform/pdf/PainterBackedCanvas.h"

// The Canvas over a painter someone else owns (a widget's paint event, a test image), for vector
// drawing over pictures already rendered: page-number plates and watermark marks. The painter's
// world transform at construction must map canvas points (origin bottom-left) to its device.
// Pages are never drawn here (drawPage throws PdfError): decorating must not touch a PDF.
// Restores every state it saved when destroyed. One thread at a time, the painter's.
class PainterCanvas final : public PainterBackedCanvas {
public:
    explicit PainterCanvas(QPainter& painter);
    ~PainterCanvas() override;

    void drawPage(PdfDocument& document, int pageIndex, const QRectF& frame) override;
};
