#pragma once

#include "preview/PDFTextHighlight.h"
#include "pdfservices/PDFThumbnailDecoration.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QRectF>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QPainter;

// The drawing of one thumbnail cell, shared by the grid's cells and the standalone cell: the
// picture on its sheet (or decorated), the warning symbol, the spinner, and the caption of the
// source name and "第 N 页". GUI thread only.
namespace PDFThumbnailCellPainting {

extern const QString renderingText; // "正在渲染缩略图"

// How a picture load that threw ended: cancelled (shows nothing), or the text of the warning the
// cell shows. Whatever was thrown ends the spinner, not only our own errors.
struct LoadEnd {
    bool cancelled = false;
    QString failure;
};
LoadEnd loadEnd(const std::exception_ptr& error);

QFont captionFont();
QFont digitsFont();
// "第 N 页"
QString pageText(int number);
// 7 points above and below the caption line.
double captionHeight();

// The picture fitted into `area`: through the decoration when there is one; else the image on a
// white sheet with the cell's shadow unless `flatPaper`, with `highlights` drawn over the image.
void paintPicture(QPainter& painter, const QRectF& area, const QImage& image,
                  const std::optional<PDFThumbnailDecoration>& decoration, bool flatPaper,
                  const QList<PDFTextHighlight>& highlights);
void paintWarning(QPainter& painter, const QRectF& area, const QPalette& palette, double devicePixelRatio);
// Twelve spokes, the bright one at `phase` (0…11).
void paintSpinner(QPainter& painter, const QRectF& area, const QPalette& palette, int phase);
// The caption row under the picture area of `cell`, centred: the source elided in the middle, then
// the page text in fixed-width digits, 4 points apart.
void paintCaption(QPainter& painter, const QRectF& caption, const QString& source, int number, const QPalette& palette);

// The picture a cell shows: its own image while it belongs to the frame shown, else the cache's.
// When the loaded render identity is the current one the cell's image wins, otherwise the cache's.
template <typename Render, typename Frame>
std::optional<QImage> shownPicture(const QImage& image, const std::optional<Render>& loadedRender,
                                   const std::optional<Frame>& loadedFrame, const Render& render, const Frame& frame,
                                   const std::function<std::optional<QImage>()>& cached)
{
    std::optional<QImage> current;
    if (!image.isNull() && loadedFrame && *loadedFrame == frame)
        current = image;
    const auto fromCache = [&]() -> std::optional<QImage> { return cached ? cached() : std::nullopt; };
    if (loadedRender && *loadedRender == render)
        return current ? current : fromCache();
    if (auto hit = fromCache())
        return hit;
    return current;
}

} // namespace PDFThumbnailCellPainting
