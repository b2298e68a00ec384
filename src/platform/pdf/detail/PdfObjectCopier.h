#pragma once

#include "platform/Error.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QPDF;
class PdfStoredObjects;

// Thrown when one copy reaches more objects than any real page needs (a chain of hundreds of
// thousands of references, an array of as many nulls): copying them would cost time and memory
// out of all proportion to the page. Its message says so to the user, whichever writer copies.
class PdfObjectLimitError : public UserError {
public:
    QString message() const override;
};

// Copies objects of other documents (sources) into `output`, each indirect object once per
// copier however often it is named. The walk keeps its own list of objects still to copy instead
// of recursing once per indirect object, so a chain of references of any length is copied with a
// flat stack (direct containers nest only as deep as qpdf's parser lets them). Stream data is lent
// (piped from the source when the output is written), or taken now (`atOnce`) from a source whose
// outputs are written on other threads. References to pages and page tree nodes become null unless
// they were mapped with map(): resources have no business naming pages.
//
// Names that qpdf read from a stray '#' (pre-1.2 files: "/Im#1") are written by the serializer as
// the legal name of the bytes the file meant ("/Im#231"); copied content streams whose resources
// name objects so are rewritten with the same legal names, so readers find what the stream draws;
// so are the glyph procedures of Type 3 fonts whose resources do.
// Used by one thread at a time; the sources must stay alive and unused by other threads until the
// output is written. Throws what qpdf throws for objects it cannot read, and PdfObjectLimitError.
class PdfObjectCopier {
public:
    // The most objects and values one call of copy(), copyContents() or takeStreamData() reaches
    // (each reference to an object copied before counts once); beyond it the call throws
    // PdfObjectLimitError. The pages of real documents reach a few thousand.
    static constexpr size_t kMaxReached = 100000;

    explicit PdfObjectCopier(QPDF& output);
    ~PdfObjectCopier();
    PdfObjectCopier(const PdfObjectCopier&) = delete;
    PdfObjectCopier& operator=(const PdfObjectCopier&) = delete;

    // `foreign` as an object of the output: indirect objects become their copies, direct ones are
    // rebuilt around copies.
    QPDFObjectHandle copy(QPDFObjectHandle foreign, bool atOnce = false);
    // From now on the objects of `source` are read through `stored` (as the file stores them, see
    // PdfStoredObjects.h; through qpdf where the file is irregular): a long document's fonts and
    // resources lie in object streams that qpdf would otherwise parse whole, links, outline and
    // all, and keep. `stored` belongs to `source`'s document and must outlive the copier's use.
    void readThrough(const QPDF& source, PdfStoredObjects* stored);
    // `value` itself, or the object it refers to, read as the copier reads its source.
    QPDFObjectHandle read(QPDFObjectHandle value);
    // From now on `foreign` (an indirect object of a source) is `copy` wherever it is named; a null
    // `copy` leaves it out.
    void map(QPDFObjectHandle foreign, QPDFObjectHandle copy);
    // A copy of stream `foreign` whose content-stream names are rewritten when `resources` name
    // objects by stray-'#' names; a plain copy otherwise.
    QPDFObjectHandle copyContents(QPDFObjectHandle foreign, QPDFObjectHandle resources, bool atOnce = false);
    // Gives `stream` (new in the output) the data of source stream `foreign` as stored, with its
    // filters: lent, or taken now when `atOnce`.
    void takeStreamData(QPDFObjectHandle& stream, QPDFObjectHandle foreign, bool atOnce);

    // True when a resource dictionary names an object by a stray-'#' name (see above), itself or
    // in the resources of one of its Type 3 fonts: content drawn with it must be rewritten with
    // writtenWithLegalNames.
    // With `stored`, objects are read as the file stores them (see PdfStoredObjects.h); fonts in
    // `fontsSeen` were found free of such names before, and those found free here are added.
    static bool hasStrayNames(QPDFObjectHandle resources, PdfStoredObjects* stored = nullptr,
                              std::set<QPDFObjGen>* fontsSeen = nullptr);
    // The same for resources of a source, read as the copier reads that source; the answer for an
    // indirect resource dictionary is kept (the pages of a long document share a few).
    bool hasStrayNamesAsRead(QPDFObjectHandle resources);
    // `contents` (decoded content-stream bytes) with every name written as the serializer writes it.
    static std::string writtenWithLegalNames(const std::string& contents);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The optional-content configuration (/OCProperties) of `source` copied with `copier` (stream data
// taken at once when `atOnce`), so its
// groups are the objects the copied pages name; null when the source has none. Copy it while the
// source is alive, when its first page is copied.
QPDFObjectHandle copyOptionalContent(PdfObjectCopier& copier, QPDF& source, bool atOnce = false);
// Gives `output` the copied configurations (in order; null entries are skipped): one is kept as it
// is, several are joined so that every group keeps the state its own default configuration gives
// it. Nothing is set when none is left.
void setOptionalContent(QPDF& output, const std::vector<QPDFObjectHandle>& configurations);

// The groups an optional-content configuration (/OCProperties) lists, in order, each with whether
// its default configuration hides it (/BaseState with the /ON and /OFF exceptions).
struct DefaultLayer {
    QPDFObjectHandle group;
    bool hidden = false;
};
std::vector<DefaultLayer> defaultLayers(QPDFObjectHandle properties);
