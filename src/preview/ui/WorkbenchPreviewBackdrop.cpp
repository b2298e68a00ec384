/*
 * Fills the whole widget, looking the colour up anew at every paint.
 */
#include "preview/ui/WorkbenchPreviewBackdrop.h"

#include "preview/ui/PDFPreviewStyle.h"

#include <QPainter>

void WorkbenchPreviewBackdrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), PDFPreviewStyle::background(palette()));
}
