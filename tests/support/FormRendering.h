#pragma once

#include <QImage>
#include <QStringList>
#include <QPoint>
#include <QSize>
#include <QRect>
#include <QString>

#include <vector>

// What the comparisons of redrawn forms need to know about a form file.
namespace FormRendering {

// Whether `pdf` has a form whose widgets a reader must draw itself: /NeedAppearances true, or a
// widget of a text, choice or button field without a normal appearance.
bool asksForAppearances(const QString& pdf);

// A white picture of `size` with the border of every widget of page `pageIndex` (0-based) of
// `pdf` drawn black, widened by two pixels to either side, as RenderComparison::render shows the
// page (72 dpi, crop box, rotation applied) and shifted by `offset` pixels: the `ignored` picture
// for RenderComparison::differingShare when borders are left out of a comparison.
// With `whole`, the widgets' whole areas are black.
QImage widgetBorders(const QString& pdf, int pageIndex, QSize size, QPoint offset = {}, bool whole = false);

// The rectangles of the widgets of page `pageIndex` in picture pixels, as widgetBorders places them.
std::vector<QRect> widgetRects(const QString& pdf, int pageIndex);

// "full name = value" of every terminal field as qpdf reports it (`qpdf --json`), sorted.
QStringList fieldValues(const QString& pdf);

} // namespace FormRendering
