#pragma once

#include <memory>

class PdfDocument;
class QPDF;

// Makes the appearance of every annotation that is shown (not hidden, invisible or no-view) part of
// its page's contents and removes the annotations, in `document`'s own qpdf parse (its renders,
// which poppler makes from the bytes, are not affected). Drawing its pages on a PdfWriter without
// the drawAnnotations option then gives what drawing the original with it gives, while the
// flattening is paid once for any number of writers. For documents the caller owns alone.
// Throws PdfError when the document cannot be parsed or flattened.
void flattenVisibleAnnotations(PdfDocument& document);
// The same on a parse of the caller's (the writer's private flattened parses). Appearances are
// made first where the form asks for them or a widget has none (PdfFormAppearances.h), so field
// values are drawn.
void flattenShownAnnotations(QPDF& pdf);

// Whether flattening `document` could change a page: some page's annotation has an appearance
// (/AP), or the document has a form, whose widgets may be given appearances. Links as most
// manuals make them have none: their pages are then drawn as they stand, and a writer needs no
// private parse beside the caller's. Throws PdfError when the pages cannot be read, TaskCancelled
// (checked between pages).
bool hasAnnotationsToFlatten(PdfDocument& document);

// The same on a private parse of `document`'s bytes; `document` is only read. Throws PdfError also
// when the bytes cannot be parsed without a password.
std::shared_ptr<PdfDocument> flattenedAnnotationsCopy(PdfDocument& document);

// Makes every later copy of `document`'s objects into another document (PdfPageCopyDocument,
// pages placed on a PdfWriter) take the stream data along at once instead of reading it while
// writing. The output then no longer depends on `document`: it may be written on another thread
// while `document` serves the next output. Call before anything is copied from it; costs memory
// for the copied streams until each output is written. Throws PdfError when it cannot be parsed.
void copyStreamDataAtOnce(PdfDocument& document);
