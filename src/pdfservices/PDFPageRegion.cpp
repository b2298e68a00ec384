#include "pdfservices/PDFPageRegion.h"

bool PDFPageRegion::isUsable() const
{
    // NaN fails every comparison, so a non-finite region is never usable.
    return width > 0 && height > 0 && x >= 0 && y >= 0 && x + width <= 1 && y + height <= 1;
}

QRectF PDFPageRegion::in(const QRectF& pageRect) const
{
    return QRectF(pageRect.x() + x * pageRect.width(), pageRect.y() + y * pageRect.height(), width * pageRect.width(),
                  height * pageRect.height());
}
