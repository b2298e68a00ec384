#pragma once

#include "split/engine/PDFSplitModel.h"

#include <QDateTime>
#include <QLocale>
#include <QSizeF>

#include <memory>

class PdfDocument;
class PDFPreviewDocuments;

// Split sources: turning a pinned working copy into a PDFSplit::Input, and reopening it so that
// every later piece of work runs against exactly the inspected file. All operations are
// synchronous, keep no state and run on the calling thread (the split tab calls them from
// background workers). Messages name the picked file (`Input::name()`), never the working copy.
namespace PDFSplit {

// Reads the working copy's revision, measures every page (PDFInput::pageMetrics, no document
// given), reads the revision again and builds the input with a new id and the description line
// "N 页 · <first page size> · <date>" (the date only when the source has one; " · " is U+00B7
// with blanks; the size as PDFDocumentSupport::pdfMillimeterDescription formats it in `locale`).
// Throws: the revision and metrics failures (PDFDocumentFailure, SystemError, TaskCancelled);
// Failure::changed when the revision moved while measuring.
Input inspect(const PDFImportSource& source, const QLocale& locale = QLocale());

// The description line of inspection: "3 页 · 210 × 297 mm · 2025/03/07 14:05", or without the
// date part when there is no date.
QString fileInformation(int pageCount, QSizeF firstPageSize, const std::optional<QDateTime>& date,
                        const QLocale& locale = QLocale());

// Returns when the working copy still has `input.revision`. Throws the revision's failures (a
// vanished file: SystemError) and Failure::changed otherwise. Checks no cancellation.
void checkRevision(const Input& input);

// checkRevision, then opens the working copy: through `documents` (shared with that cache's other
// users, used on its owner's thread) when given, else freshly through PDFDocumentSupport::open
// (the caller's own). Throws the open failures (PDFDocumentFailure::unreadable for an unreadable,
// locked or empty file) and Failure::changed when the page count differs from `input.pageCount`.
std::shared_ptr<PdfDocument> open(const Input& input, PDFPreviewDocuments* documents = nullptr);

// For work that reads only the document's structure through qpdf (the page count it already
// knows, the outline): checkRevision, then qpdf reads the working copy; the rendering library does
// not, and the page tree is not walked to be counted again. Throws the revision's failures and
// PDFDocumentFailure::unreadable when qpdf cannot read the file.
std::shared_ptr<PdfDocument> openStructure(const Input& input);

} // namespace PDFSplit
