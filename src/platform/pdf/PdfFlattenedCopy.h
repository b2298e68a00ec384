#pragma once

#include <memory>

class PdfDocument;

// A private parse of `document`'s bytes in which the appearance of every annotation that is shown
// (not hidden, invisible or no-view) is part of its page's contents, and the annotations are gone.
// Drawing its pages on a PdfWriter without the drawAnnotations option gives what drawing the
// original with it gives, but the flattening is paid once for any number of writers. `document`
// is only read. Throws PdfError when the bytes cannot be parsed without a password.
std::shared_ptr<PdfDocument> flattenedAnnotationsCopy(PdfDocument& document);
