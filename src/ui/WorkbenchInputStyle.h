#pragma once

class QLineEdit;
class QPlainTextEdit;
class QTextEdit;

// The one look of every text input: a rounded field (radius 6) filled with the text background,
// with a 1-pt border, or a 2-pt accent border while the input is enabled and has keyboard focus.
// A disabled input draws its fill at 60 % and its border at 50 % opacity. The style is attached to
// the widget (an event filter it owns) and follows palette, focus and enabled changes by itself.
// Main thread only.
//
// Single-line field: horizontal padding 6 (compact) or 9, no vertical padding, minimum height 25
// (compact) or 32, text vertically centred.
void workbenchTextField(QLineEdit* field, bool compact = false);

// Multi-line editor: 4 horizontal and 5 vertical padding, minimum height 32; the editor's own
// frame and scrolling background are hidden.
void workbenchTextEditor(QPlainTextEdit* editor);
void workbenchTextEditor(QTextEdit* editor);
