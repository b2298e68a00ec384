#pragma once

#include <vector>

class QPDF;
class QPDFObjectHandle;

// qpdf's own page walks (QPDF::getAllPages, pushInheritedAttributesToPage, and every helper that
// calls them: QPDFPageDocumentHelper, form and annotation helpers) recurse once per level of the
// page tree and overflow the stack on a tree a few tens of thousands of levels deep. They only run
// on a tree checked here first.
namespace PdfPageTree {

// The deepest nesting of /Pages nodes below the root that is read: real documents stay far below
// it (a balanced tree of a million pages is 7 levels deep).
constexpr int kMaxDepth = 64;

// Goes through the page tree of `pdf` as qpdf's walk would (from the node it takes for the root,
// into every kid that has /Kids), without recursion. Throws PdfError naming the cause when a node
// lies deeper than kMaxDepth or is reached twice (qpdf refuses such a loop too). Once it returns,
// qpdf's page walks on `pdf` are bounded, as long as its page tree is not changed.
void check(QPDF& pdf);

// Puts what each page inherits (/MediaBox, /CropBox, /Resources, /Rotate: the nearest value up its
// /Parent chain, as far as kMaxDepth levels) on the page itself, so that a copy of the page needs
// nothing of its parents. A direct value that is not a number or name becomes an indirect object
// of its node first, so that the pages sharing it share one object.
void pushInheritedAttributes(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages);

} // namespace PdfPageTree
