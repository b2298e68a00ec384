#pragma once

#include "split/engine/PDFSplitModel.h"

class PdfDocument;

namespace PDFSplit {

// The keywords mode's analysis: `document` is a freshly opened document of `input`'s working copy
// (used on this thread only), `rule` a rule of the keywords mode. Returns the complete plan (new
// id, groups in first-occurrence order, per-page evidence). Reports progress as (pages done,
// page count); checks cancellation per page.
Plan analyzeText(PdfDocument& document, const Input& input, const Rule& rule, const Progress& progress);

} // namespace PDFSplit
