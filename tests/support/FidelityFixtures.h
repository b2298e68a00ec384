#pragma once

#include <QByteArray>

// Small PDFs that show what a writer must keep of its source: names, form values, layer states,
// and structures that are sound but hostile (a deep chain) or damaged (a form field).
namespace FidelityFixtures {

// One 200 x 200 page whose resources lead through `levels` indirect arrays, each naming the next
// (4 0 R → [5 0 R] → … → null): valid, and `qpdf --check` finds no error in it. The page draws a
// red square at 0..100 × 0..100.
QByteArray deepChainPdf(int levels);

// One 200 x 200 page whose resources hold an array of `count` nulls.
QByteArray manyNullsPdf(int count);

// Two 200 x 100 pages whose /Contents arrays name more than streams: page 1 lists its stream (a
// blue box), a missing object and a dictionary; page 2 only a missing object. qpdf warns about
// the file and draws page 1's stream; `qpdf --check` refuses a copy that keeps the other entries.
QByteArray strayContentsPdf();

// A PDF 1.0 page (200 x 100) drawing two 1-pixel images, red at x 0..100 and blue at x 100..200,
// named by names with a stray '#' as pre-1.2 files wrote them ("/Im#1", "/Im#").
QByteArray strayPoundNamesPdf();
// The same images drawn by the glyphs of a Type 3 font whose resources name them so: a 200 x 100
// page showing "ab", 'a' the red image over x 0..100 and 'b' the blue one over x 100..200.
QByteArray strayPoundGlyphsPdf();

// A 200 x 200 page with a form that asks for appearances (/NeedAppearances true): a text field
// "name" holding "WWWWWW" over 20..180 × 120..180 with no appearance, and a check box "ok" that is
// on, over 20..80 × 20..80, whose "on" appearance fills its square black.
QByteArray needAppearancesPdf();

// A 200 x 100 page with a blue square at x 0..100 inside a layer that is off by default and a green
// one at x 100..200 inside a layer that is on.
QByteArray hiddenLayerPdf();

// A 200 x 100 page with two text fields: "good" (a widget of its own) and one whose widget names a
// stream as its parent field, which qpdf's field fix-up refuses; and a note with its pop-up, whose
// /Parent is the note (no field).
QByteArray damagedFieldPdf();

} // namespace FidelityFixtures
