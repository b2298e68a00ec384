#pragma once

#include <QIcon>
#include <QImage>

// The application's icon (window, tray, About box): a page with a corner fold and a small code
// square, drawn with QPainter so that no image file ships; the installed icon files are rendered from
// the same drawing at build time. icon() is main thread only (QPixmap).
namespace AppIcon {

QIcon icon();

// The mark drawn at SIDE × SIDE pixels on a transparent ground; any thread, no application needed.
QImage image(int side);

} // namespace AppIcon
