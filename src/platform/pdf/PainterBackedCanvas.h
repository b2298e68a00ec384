#pragma once

#include "platform/pdf/Canvas.h"

class QPainter;

// The vector half of a Canvas on a QPainter: saved states, transform, clips and fills, antialiased
// as the subclass sets it up. A subclass hands in the painter (it must outlive this object) and
// draws the pages.
class PainterBackedCanvas : public Canvas {
public:
    PainterBackedCanvas(const PainterBackedCanvas&) = delete;
    PainterBackedCanvas& operator=(const PainterBackedCanvas&) = delete;

    void save() final;
    void restore() final;
    void concat(const QTransform& transform) final;
    void clip(const QRectF& rect) final;
    void clip(const QPainterPath& path) final;
    void fillRect(const QRectF& rect, const RGBColor& color) final;
    void fillPath(const QPainterPath& path, const RGBColor& color) final;
    void setAntialiasing(bool on) final;

protected:
    // Only binds `painter`: a subclass may pass a member it constructs later.
    explicit PainterBackedCanvas(QPainter& painter) : painter_(painter) {}
    QPainter& painter() const { return painter_; }
    // Pops every state save() pushed that restore() has not popped yet.
    void restoreAll();

private:
    QPainter& painter_;
    int depth_ = 0;
};
