#pragma once

#include <QColor>
#include <QPalette>

// The named colours every page of the window shares. Each colour is resolved from a palette at
// the moment it is asked for, so that a switch between light and dark changes every colour at
// once: call these while painting (or when the palette changes), never cache the result.
//
// Roles follow the platform colours they stand for: label → WindowText, secondary label →
// PlaceholderText, control and text backgrounds → Base, window background → Window, separator →
// Mid, accent → Highlight. The few named system colours without a palette role (red, orange, the
// under-page background, the faint track of segmented controls) come from a fixed light/dark
// table chosen by the palette's window lightness.
//
// Main thread only (the overloads without a palette read QGuiApplication::palette()).
namespace WorkbenchTheme {

QColor accent(const QPalette& palette);
QColor ink(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor cardBackground(const QPalette& palette);
QColor cardBorder(const QPalette& palette);
// The background behind previewed pages.
QColor previewCanvas(const QPalette& palette);
QColor previewHeaderBackground(const QPalette& palette);
QColor previewHeaderDivider(const QPalette& palette);
QColor textBackground(const QPalette& palette);
QColor border(const QPalette& palette);
QColor unavailableRed(const QPalette& palette);
QColor warningAmber(const QPalette& palette);
// Text on an accent-filled control (selected segment).
QColor alternateSelectedControlText(const QPalette& palette);
// The faint fill behind the segments of a segmented picker.
QColor quaternaryLabel(const QPalette& palette);

QColor accent();
QColor ink();
QColor secondary();
QColor cardBackground();
QColor cardBorder();
QColor previewCanvas();
QColor previewHeaderBackground();
QColor previewHeaderDivider();
QColor textBackground();
QColor border();
QColor unavailableRed();
QColor warningAmber();

// True when the palette is a dark one (its window colour is dark).
bool isDark(const QPalette& palette);

// The palettes the "light" and "dark" appearance modes install (with the Fusion style).
QPalette lightPalette();
QPalette darkPalette();

} // namespace WorkbenchTheme
