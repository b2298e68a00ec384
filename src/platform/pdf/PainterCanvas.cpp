/*
 * Brackets all drawing between a save at construction and a restore at destruction.
 */
#include "platform/pdf/PainterCanvas.h"

#include "platform/pdf/PdfDocument.h"

#include <QPainter>

PainterCanvas::PainterCanvas(QPainter& painter) : PainterBackedCanvas(painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
}

PainterCanvas::~PainterCanvas()
{
    // Open saves go first, or the final restore would pop one of them.
    restoreAll();
    painter().restore();
}

void PainterCanvas::drawPage(PdfDocument&, int, const QRectF&)
{
    throw PdfError("a painter canvas draws no pages");
}
