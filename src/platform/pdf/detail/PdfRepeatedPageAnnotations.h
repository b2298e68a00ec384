#pragma once

#include <qpdf/QPDFObjectHandle.hh>

class QPDF;

// Gives `page` (a page of `output` whose /Annots, a fresh array of its own, still names the
// annotation objects of an earlier copy of the same source page) annotation objects of its own, so
// that the two copies can be edited apart and no widget sits on two pages. Pop-ups and the
// annotations they belong to name each other's new objects. The widgets of a field become widgets
// of a new top-level field holding what the field inherits (type, flags, value, appearance), added
// to the output's form under a new name where the name is taken, as fields of two files are.
// Throws what qpdf throws.
void giveOwnAnnotations(QPDF& output, QPDFObjectHandle page);
