#pragma once

#include <QIcon>

// The application's icon (window, tray, About box): a page with a corner fold and a small code
// square, drawn with QPainter so that no image file ships. Main thread only (QPixmap).
namespace AppIcon {

QIcon icon();

} // namespace AppIcon
