#pragma once

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

class QPDF;
class PdfStoredObjects;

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

// A page as the walk finds it, with what it takes for each of its geometry's keys a page inherits:
// its own value, else the nearest node's above it, else a null object. Boxes and /Rotate are values
// (one stored as an indirect object is read). Resources are not looked at: writers read them from
// the page where they copy it (see inheritedResources).
struct Page {
    QPDFObjGen object;
    QPDFObjectHandle mediaBox = QPDFObjectHandle::newNull();
    QPDFObjectHandle cropBox = QPDFObjectHandle::newNull();
    QPDFObjectHandle rotate = QPDFObjectHandle::newNull();
    bool annotated = false; // its /Annots is an array with something in it
};

// The pages of `pdf` in order, read from the file as stored: only the catalog, the page tree's
// nodes and the pages' dictionaries (and the indirect /Kids, boxes, /Rotate and /Annots they name)
// are parsed. An object kept in an object stream is read from that stream's decoded bytes, so qpdf
// never resolves (and keeps for the parse's life) every object of the streams the pages lie in.
// Null, having changed nothing, where qpdf's walk could list other pages or repair something: a
// tree that is not plain (a node reached twice, a kid that is direct or names another /Parent, a
// wrong /Type, deeper than kMaxDepth), a page without a media box, a parse that warned (a damaged
// file, a rebuilt cross-reference table), or anything that fails to read. The parse's page tree
// must be as the file stores it. `file`, when given, is the bytes `pdf` parsed, with nothing in the
// parse changed since: nodes and pages kept on their own in the file are then read from them too,
// several times faster than qpdf parses them. `objects`, when given, is the reader to read
// through (of `pdf`): what it decodes then serves whoever reads through it next. Checks
// Cancellation::check() between nodes (TaskCancelled).
std::optional<std::vector<Page>> readStoredPages(QPDF& pdf, std::string_view file = {},
                                                 PdfStoredObjects* objects = nullptr);

// Object `og`, kept on its own at `offset` of `file` (the bytes `pdf` parsed, with nothing in the
// parse changed since), read straight from the bytes with only the keys a walk that measures pages
// reads (/Type, /Parent, /Kids, /MediaBox, /CropBox, /Rotate, /Annots, whose items are not kept);
// nothing where it is not plainly written (qpdf's parser reads it then).
std::optional<QPDFObjectHandle> readStoredNode(QPDF& pdf, std::string_view file, long long offset, QPDFObjGen og);

// Whether an annotation of one of `pages` has an appearance dictionary (/AP), read as
// readStoredPages reads (a document with thousands of links keeps them in object streams qpdf
// would otherwise parse whole and keep). Null where the objects are not plainly stored.
// Checks Cancellation::check() between pages (TaskCancelled).
std::optional<bool> storedAnnotationsAppear(QPDF& pdf, const std::vector<QPDFObjGen>& pages);

// The pages of `pdf` in the order of qpdf's getAllPages, with what they inherit: readStoredPages
// where it answers, else qpdf's own walk once check() accepted the tree (also when qpdf has walked
// it already). `stored`, when given, tells which of the two answered. Throws PdfError as check()
// does or when qpdf cannot walk the tree, TaskCancelled. `file` and `objects` as for
// readStoredPages.
std::vector<Page> listPages(QPDF& pdf, bool* stored = nullptr, std::string_view file = {},
                            PdfStoredObjects* objects = nullptr);

// What page `page` (its dictionary) takes for /Resources, as stored (an indirect reference stays
// one): its own, else the nearest node's above it, as far as kMaxDepth levels, each read with
// `read` (a value itself, or the object it refers to); null when none has any.
QPDFObjectHandle inheritedResources(QPDFObjectHandle page, const std::function<QPDFObjectHandle(QPDFObjectHandle)>& read);

// The page objects of listPages, in order; none of them is resolved by this.
std::vector<QPDFObjectHandle> pageObjects(QPDF& pdf);

// Puts what each page inherits (/MediaBox, /CropBox, /Resources, /Rotate: the nearest value up its
// /Parent chain, as far as kMaxDepth levels) on the page itself, so that a copy of the page needs
// nothing of its parents. A direct value that is not a number or name becomes an indirect object
// of its node first, so that the pages sharing it share one object.
void pushInheritedAttributes(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages);

} // namespace PdfPageTree
