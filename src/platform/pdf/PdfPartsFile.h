#pragma once

#include <QString>

#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QPDF;
class PdfStoredObjects;

// Entries of an annotation replaced on the way out, in order: each key with its value, or null
// where the key is left out.
using PdfAnnotationChanges = std::vector<std::pair<std::string, QPDFObjectHandle>>;

// An annotation of a page written as stored (PdfPartsFile::writePages): the source's annotation
// (indirect or direct), what is changed in it as it is written and, when the caller read it
// already, its dictionary as read (written so rather than read again).
// `storedChanges` are more entries replaced, each value given as the stored text of a value of the
// source (references numbered as the source numbers them, written renumbered): where the value is
// made from what is stored, without building it from qpdf's values.
using PdfStoredChanges = std::vector<std::pair<std::string, std::string>>;
struct PdfWrittenAnnotation {
    QPDFObjectHandle annotation;
    PdfAnnotationChanges changes;
    QPDFObjectHandle dictionary;
    PdfStoredChanges storedChanges;
};

// What pages written as stored bring into the file's form (/AcroForm): `fields`, the source's
// fields the file's /Fields lists, in order; what is changed in objects of the source as they are
// written (a renamed field, kids left behind, an entry a field carries where the file's form gives
// another), each key with its new value or null where it goes; `form`, the source's form
// dictionary as read; and objects it read already. Of the parts in the file's order, the file's form takes the first such part's
// /DA and /Q, every part's /DR names (the earlier part's where two name the same) and
// /NeedAppearances where any part asks for it; nothing else of a source's form comes along.
struct PdfWrittenForm {
    std::vector<QPDFObjectHandle> fields;
    std::map<QPDFObjGen, PdfAnnotationChanges> changes;
    QPDFObjectHandle form;
    // Dictionaries of the source (fields, widgets) as the caller read them already: written so
    // rather than read again.
    std::map<QPDFObjGen, QPDFObjectHandle> read;
};

// How pages written as stored leave their source. `annotations` (when set) gives a page's
// annotations as written, in place of its /Annots, from the page's object and its dictionary as
// read; with `releaseWritten`, every object of the source is dropped from it once written, so that
// memory follows the writing instead of the document: the source is then spent and good for
// nothing else. With `storedObjects` (the source's, see PdfDocument::storedObjects) the objects are
// read as the file stores them, each freed once written, instead of through the source's parse.
struct PdfStoredPagesEdits {
    std::function<std::vector<PdfWrittenAnnotation>(QPDFObjectHandle page, QPDFObjectHandle dictionary)> annotations;
    bool releaseWritten = false;
    PdfStoredObjects* storedObjects = nullptr;
    // Whether an object of the source is one of its pages: references to pages not written become
    // null as met, rather than every other page of a long source being listed for each part.
    std::function<bool(QPDFObjGen)> isSourcePage;
    // The form the pages bring, when their source has one that needs no rewriting beyond
    // `form->changes`.
    const PdfWrittenForm* form = nullptr;
};

// One output page: page `pageIndex` (0-based) of part number `part`.
struct PdfPartPage {
    int part = 0;
    int pageIndex = 0;
    bool operator==(const PdfPartPage&) const = default;
};

// A PDF put together from parts that are built and written side by side: each part is an output
// document of its own (a PdfWriter or a PdfPageCopyDocument), written on whichever thread built it;
// finish() then lists their pages in any order under one page tree. Writing a long output this
// way takes as many threads as there are parts instead of one.
//
// Each part's pages take what they inherit onto themselves. The file's catalog holds every part's
// catalog entries, the first part's where two have the same key: parts whose catalogs must be
// merged (two forms) belong in one part, unless their pages are written as stored with their forms
// (PdfStoredPagesEdits::form), whose forms are joined. The file is `path`; the parts are kept next to it until
// finish() returns, or removed with this object.
class PdfPartsFile {
public:
    PdfPartsFile(const QString& path, int partCount);
    ~PdfPartsFile();
    PdfPartsFile(const PdfPartsFile&) = delete;
    PdfPartsFile& operator=(const PdfPartsFile&) = delete;

    int partCount() const;
    // Writes part `part` (0-based) of a document built from QPDF::emptyPDF(). Parts may be written
    // on different threads at once, each once. Throws PdfError when an object cannot be read or the
    // part cannot be written.
    void writePart(int part, QPDF& document);
    // Writes pages `pageIndexes` (0-based, in qpdf's page order, each once) of `source` as part
    // `part`, as they are stored: whatever they refer to comes along, references to the source's
    // other pages become null, the source's catalog stays behind. Nothing is changed in `source`.
    // For pages whose annotations and form need no rewriting (see writePdfPageCopiesPart).
    // `edits` rewrite annotations on the way out and may spend the source (see PdfStoredPagesEdits).
    // `sourcePages`, when given, are the source's pages in order as the caller listed them: a writer
    // of many parts from one source lists them once instead of walking the tree for every part.
    void writePages(int part, QPDF& source, const std::vector<int>& pageIndexes, const PdfStoredPagesEdits& edits = {},
                    const std::vector<QPDFObjectHandle>* sourcePages = nullptr);
    // Writes the file: output page i is order[i]. Every part must have been written. Throws PdfError
    // for a page that is not in its part and when the file cannot be written.
    void finish(const std::vector<PdfPartPage>& order);

private:
    void write(int part, QPDF& document, const std::vector<QPDFObjectHandle>& pages,
               const std::vector<QPDFObjectHandle>& elsewhere, bool withCatalog, const PdfStoredPagesEdits& edits = {});
    struct Private;
    std::unique_ptr<Private> d;
};
