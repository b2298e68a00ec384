#pragma once

#include "pdfservices/PDFPageNumbering.h"
#include "split/engine/PDFSplitModel.h"
#include "split/engine/PDFSplitOutputLayout.h"

#include <QImage>

class PdfDocument;

// A source page as its numbered output file shows it, for the groups preview's cards and the page
// inspector: the page-number layout of the page on its own visible size, drawn through the
// engine's output layout, and the evidence moved to where the page lands on that canvas. Runs on
// the calling thread (a worker); `document` is that thread's. `name` names the file in failures.
namespace PDFSplitPageRendering {

// Throws PDFSplit::Failure::unreadable(name) when the page does not exist, the measuring and
// number-font failures of the document services.
PDFSplit::OutputLayout outputLayout(PdfDocument& document, int index, int pageNumber,
                                    const PDFPageNumbering::Style& style, const QString& name);

// The page at `pixels` on its longer side with every displayed annotation: with numbering off the
// engine's page image, else the page drawn through its output layout (white paper, shrunk page and
// plate in fit mode; plate over the page in overlay mode). Throws as outputLayout and
// PDFDocumentSupport::renderPreview do (TaskCancelled after drawing).
QImage render(PdfDocument& document, int index, int pageNumber, const PDFPageNumbering::Style& style,
              const QString& name, int pixels);

// The page drawn through `layout` (every mode), as the inspector shows it.
QImage render(PdfDocument& document, int index, const PDFSplit::OutputLayout& layout, int pixels);

// The evidence placed on the output page of `layout` (values kept).
PDFSplit::EvidenceLocations place(const PDFSplit::OutputLayout& layout, const PDFSplit::EvidenceLocations& evidence);

} // namespace PDFSplitPageRendering
