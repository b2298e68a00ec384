#include "split/engine/PDFSplitKeywordAnalysis.h"

#include <stdexcept>

namespace PDFSplit {

// Stands in until the page-text analysis is built, so that the keywords mode fails loudly instead
// of returning an empty plan.
Plan analyzeText(PdfDocument&, const Input&, const Rule&, const Progress&)
{
    throw std::logic_error("the keyword analysis is not built into this version");
}

} // namespace PDFSplit
