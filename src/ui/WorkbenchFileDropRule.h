#pragma once

class QWidget;

// The window is the only target of file drops. Every other widget refuses them, except the text
// editors, which keep taking text drags (never file drags). The window's drop handling and any view
// that builds widgets of its own apply this one rule. Main thread only.
namespace WorkbenchFileDropRule {

// Line edits, text edits and their viewports: widgets that would insert dragged text.
bool isTextDropEditor(const QWidget* widget);

// Makes `widget` and all its current descendants that are not text editors refuse drops.
void refuseFileDrops(QWidget* widget);

} // namespace WorkbenchFileDropRule
