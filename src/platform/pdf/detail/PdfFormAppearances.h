#pragma once

class QPDF;

// Gives the widgets of `pdf`'s form the normal appearances a reader makes for their fields, where
// the form asks for them (/NeedAppearances true: every text and choice widget, and buttons without
// any) or a widget has none, and then clears /NeedAppearances so that the widgets count as drawn.
// Text fields show their value (password fields as '*', comb fields one character per cell,
// multiline fields wrapped), combo boxes their value, list boxes their options from the top index
// with the selected ones marked; the /DA font size (0: as large as fits) and colour, /Q alignment,
// and the /MK border, background and rotation are followed. Text the field's own simple font can
// encode is written in that font, so it stays extractable; other text is filled as glyph outlines
// shaped by the text layer, with its fallback fonts, so any character an installed font has is
// drawn (one no font has as the missing-glyph box). Field values are never changed. Check boxes
// and radio buttons that have appearances keep them.
// For parses the caller owns alone (the writers' private flattened parses). Throws what qpdf throws
// for a form too damaged to read; widgets that cannot be drawn are left as they were.
void makeFormAppearances(QPDF& pdf);
