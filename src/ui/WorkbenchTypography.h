#pragma once

#include <QFont>

// The three fonts of the interface. Sizes are the logical-pixel sizes of the platform's text
// styles (title 15, body 13, caption 10), set with setPixelSize so that they do not grow with
// the screen's dots per inch; Chinese text is drawn with Noto Sans CJK. Each font is made once on
// first use. Main thread only.
namespace WorkbenchTypography {

// Titles of tab headers, panels, sheets, the preview header and the file list header (semibold).
const QFont& title();
// The window's default font: row names, input text.
const QFont& body();
// Information lines, hints, small labels.
const QFont& detail();

// The interface font family at `pixels` logical pixels and the given weight: for the few places
// that name a system font size of their own (the header tile symbol, the progress strip).
QFont system(int pixels, QFont::Weight weight = QFont::Normal);

// The interface font at `pixels` for numbers that change in place (page numbers, counts, percent
// values): Noto Sans CJK's default figures all have one advance, so digits line up and do not
// jiggle, without the code font's slashed zero (Qt 6.4 cannot switch on "tnum").
QFont digits(int pixels);

// `font` with the given weight (title at bold weight, body at semibold weight).
QFont weighted(QFont font, QFont::Weight weight);

} // namespace WorkbenchTypography
