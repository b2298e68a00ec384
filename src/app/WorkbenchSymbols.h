#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// The few symbols the shell shows (appearance modes, the check mark, the application icon), drawn
// with QPainter so that no image files are needed. Names are the symbol names the interface uses:
// "circle.lefthalf.filled", "sun.max", "moon", "checkmark"; "app" is the application icon. An
// unknown name gives an empty icon. Main thread only (QPixmap).
namespace WorkbenchSymbols {

QIcon icon(const QString& name, const QColor& color);

} // namespace WorkbenchSymbols
