#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>

class QPainter;

// One coloured stroke of text boxes over a page: each rectangle in fractions of the page (0 to 1),
// origin at the page's bottom-left corner, y up.
struct PDFTextHighlight {
    QList<QRectF> rectangles;
    QColor color;

    bool operator==(const PDFTextHighlight&) const = default;
};

// The drawing of highlights over a page picture, shared by the thumbnail cells, the preview canvas
// and the highlight layer widget. GUI thread (QPainter on the screen), or any thread on an image.
namespace PDFTextMarkers {

// The box drawn for `r` over a page picture of `page` points placed at the origin (y down): the
// text's rectangle grown by 1 point on every side, centred on it.
QRectF markerRect(const QRectF& r, QSizeF page);

// Each rectangle as a box of corner radius 2 filled with `fill` at 23 % opacity and outlined
// inside its edge by a 1.5-point line of `stroke`, over the picture in `frame` (painter
// coordinates). Later boxes are drawn above earlier ones. An empty frame draws nothing.
void paint(QPainter& painter, const QRectF& frame, const QList<QRectF>& rectangles, const QColor& fill, const QColor& stroke);

// Every highlight in list order, fill and stroke in its colour.
void paint(QPainter& painter, const QRectF& frame, const QList<PDFTextHighlight>& highlights);

} // namespace PDFTextMarkers
