#pragma once

#include "platform/pdf/Canvas.h"

class QPainter;

// The Canvas over a painter someone else owns (a widget's paint event, a test image), for vector
// drawing over pictures already rendered: page-number plates and watermark marks. The painter's
// world transform at construction must map canvas points (origin bottom-left) to its device.
// Pages are never drawn here (drawPage throws PdfError): decorating must not touch a PDF.
// Restores every state it saved when destroyed. One thread at a time, the painter's.
class PainterCanvas final : public Canvas {
public:
    explicit PainterCanvas(QPainter& painter);
    ~PainterCanvas() override;
    PainterCanvas(const PainterCanvas&) = delete;
    PainterCanvas& operator=(const PainterCanvas&) = delete;

    void save() override;
    void restore() override;
    void concat(const QTransform& transform) override;
    void clip(const QRectF& rect) override;
    void clip(const QPainterPath& path) override;
    void fillRect(const QRectF& rect, const RGBColor& color) override;
    void fillPath(const QPainterPath& path, const RGBColor& color) override;
    void drawPage(PdfDocument& document, int pageIndex, const QRectF& frame) override;
    void setAntialiasing(bool on) override;

private:
    QPainter& painter_;
    int depth_ = 0;
};
