#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The symbol images of the UI kit, keyed by the symbol names the interface uses ("trash",
// "pencil", "square", "checkmark.square.fill", "globe", "barcode.viewfinder", "doc.on.doc",
// "doc.viewfinder", "drop", ...). They are drawn with QPainter on first use in the requested colour
// and cached, so no image files ship and offscreen rendering looks like the screen.
// An unknown name gives a null icon. Main thread only (QPixmap).
namespace WorkbenchIcons {

bool contains(const QString& name);

// A square pixmap of `pixels` logical pixels at the given device pixel ratio.
QPixmap pixmap(const QString& name, const QColor& color, int pixels, double devicePixelRatio = 1.0);

// An icon whose pixmaps are drawn at the sizes asked for.
QIcon icon(const QString& name, const QColor& color);

} // namespace WorkbenchIcons
