#pragma once

#include <QColor>

class QFrame;
class QHBoxLayout;
class QPalette;
class QWidget;

// How a tab page is put together: its header accent, hairlines, the page column and the header's
// action row. Lengths are points (logical pixels). Main thread only.
namespace WorkbenchLayout {
// The accent of the header and its buttons (the theme accent of `palette`).
QColor headerAccent(const QPalette& palette);

// A 1-point hairline across a column, in the palette's mid colour, child of `parent`.
QFrame* divider(QWidget* parent);

// Lays `page` out as a tab page: `header` on top, a hairline, then `body` taking the rest, all edge
// to edge; the page paints its own background. `page` must have no layout yet.
void page(QWidget* page, QWidget* header, QWidget* body);

// An empty row for a header's actions (no margins, 10 between its widgets); add them to `layout`.
QWidget* headerActions(QHBoxLayout*& layout);
} // namespace WorkbenchLayout
