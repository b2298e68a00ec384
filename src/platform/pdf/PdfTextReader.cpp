#include "platform/pdf/PdfTextReader.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PopplerProcess.h"

#include <Catalog.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <XRef.h>
#include <poppler-qt6.h>

#include <optional>
#include <set>
#include <vector>

namespace {

void ignorePopplerError(ErrorCategory, Goffset, const char*) {}

// A page tree read once, so that each page can be drawn from a page object of its own that goes
// with the read. Poppler's catalog keeps every page it has made up to the last one asked for, with
// its resources and annotations, for the life of the document: on a 2 400-page manual with many
// links about 11 MB per reader, and every helper holds a reader.
struct PlainPages {
    // What a page inherits, as the nearest node writes it (null where no node does).
    struct Inherited {
        Object mediaBox;
        Object cropBox;
        Object rotate;
        Object resources;
    };
    struct Leaf {
        Ref ref;
        size_t parent; // index into `inherited`
    };
    Ref root;
    std::vector<Inherited> inherited;
    std::vector<Leaf> pages;
};

// A rectangle as poppler takes one: four numbers, not all zero.
bool isBox(const Object& value)
{
    if (!value.isArray() || value.arrayGetLength() != 4)
        return false;
    bool zero = true;
    for (int i = 0; i < 4; ++i) {
        const Object number = value.arrayGet(i);
        if (!number.isNum())
            return false;
        zero = zero && number.getNum() == 0;
    }
    return !zero;
}

// The pages of a tree every node of which is plain: kids are references to a /Pages node with a
// /Kids array or to a /Page without one, no node is reached twice, inherited attributes are well
// formed and no node crops, and the pages number as the catalog counts them. Anything else (and a
// document with a form, whose widgets the catalog's pages own) is read through the catalog.
std::optional<PlainPages> plainPages(PDFDoc& doc)
{
    Catalog* catalog = doc.getCatalog();
    if (!catalog || catalog->getFormType() != Catalog::NoForm)
        return std::nullopt;
    XRef* xref = doc.getXRef();
    const Object root = xref->getCatalog();
    if (!root.isDict())
        return std::nullopt;
    const Object& rootRef = root.dictLookupNF("Pages");
    if (!rootRef.isRef() || rootRef.getRef().num < 0 || rootRef.getRef().num >= xref->getNumObjects())
        return std::nullopt;
    PlainPages plain;
    plain.root = rootRef.getRef();
    std::set<Ref> seen;
    const int expected = catalog->getNumPages();

    struct Step {
        Object kids;
        int next;
        size_t inherited;
    };
    std::vector<Step> path;
    // Adds the node's own attributes over its parent's; false where a node is not plain.
    const auto enter = [&](Ref ref, Dict* node, const PlainPages::Inherited* parent) {
        if (!seen.insert(ref).second || path.size() > 64 || node->hasKey("CropBox"))
            return false;
        Object kids = node->lookup("Kids");
        if (!kids.isArray())
            return false;
        PlainPages::Inherited own;
        if (parent) {
            own.mediaBox = parent->mediaBox.copy();
            own.rotate = parent->rotate.copy();
            own.resources = parent->resources.copy();
        }
        if (node->hasKey("MediaBox")) {
            Object box = node->lookup("MediaBox");
            if (!isBox(box))
                return false;
            own.mediaBox = std::move(box);
        }
        if (node->hasKey("Rotate")) {
            Object rotate = node->lookup("Rotate");
            if (!rotate.isInt())
                return false;
            own.rotate = std::move(rotate);
        }
        if (node->hasKey("Resources")) {
            if (!node->lookup("Resources").isDict())
                return false;
            own.resources = node->lookupNF("Resources").copy();
        }
        plain.inherited.push_back(std::move(own));
        path.push_back({std::move(kids), 0, plain.inherited.size() - 1});
        return true;
    };
    const Object rootNode = xref->fetch(plain.root);
    if (!rootNode.isDict("Pages") || !enter(plain.root, rootNode.getDict(), nullptr))
        return std::nullopt;
    while (!path.empty()) {
        Step& step = path.back();
        if (step.next >= step.kids.arrayGetLength()) {
            path.pop_back();
            continue;
        }
        const Object& kidRef = step.kids.arrayGetNF(step.next++);
        if (!kidRef.isRef())
            return std::nullopt;
        const Object kid = xref->fetch(kidRef.getRef());
        if (kid.isDict("Page") && !kid.getDict()->hasKey("Kids")) {
            if (int(plain.pages.size()) >= expected)
                return std::nullopt;
            plain.pages.push_back({kidRef.getRef(), step.inherited});
        } else if (kid.isDict("Pages")) {
            const size_t parent = step.inherited;
            if (!enter(kidRef.getRef(), kid.getDict(), &plain.inherited[parent]))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (int(plain.pages.size()) != expected)
        return std::nullopt;
    return plain;
}

} // namespace

struct PdfTextReader::Instance {
    GlobalParamsIniter params{&ignorePopplerError};
    std::unique_ptr<PDFDoc> doc;
    std::optional<PlainPages> pages;

    // Draws page `pageIndex` through a catalog of its own whose one page is that page, with what it
    // inherits written into its one node; the page object goes with the catalog once drawn.
    bool drawAlone(int pageIndex, OutputDev& device)
    {
        XRef* xref = doc->getXRef();
        const PlainPages::Leaf& leaf = pages->pages[size_t(pageIndex)];
        const PlainPages::Inherited& inherited = pages->inherited[leaf.parent];
        auto* node = new Dict(xref);
        node->add("Type", Object(objName, "Pages"));
        auto* kids = new Array(xref);
        kids->add(Object(leaf.ref));
        node->add("Kids", Object(kids));
        node->add("Count", Object(1));
        if (!inherited.mediaBox.isNull())
            node->add("MediaBox", inherited.mediaBox.copy());
        if (!inherited.rotate.isNull())
            node->add("Rotate", inherited.rotate.copy());
        if (!inherited.resources.isNull())
            node->add("Resources", inherited.resources.copy());
        // Stands in for the tree's root in this instance's table while the catalog makes the page,
        // and is taken out before drawing. Written into the entry rather than through
        // setModifiedObject, which would mark the table changed for good: poppler then refuses to
        // rebuild a damaged table, and a page would read otherwise than in the document.
        const int root = pages->root.num;
        Object stored = std::move(xref->getEntry(root)->obj);
        xref->getEntry(root)->obj = Object(node);
        Catalog alone(doc.get());
        Page* page = alone.getNumPages() == 1 ? alone.getPage(1) : nullptr;
        // The entry is looked up again: a rebuild of the table while the page was made moved it.
        xref->getEntry(root)->obj = std::move(stored);
        if (!page)
            return false;
        page->displaySlice(&device, 72, 72, 0, false, false, -1, -1, -1, -1, false);
        return true;
    }
};

PdfTextReader::PdfTextReader(PdfDocument& document, int pageCount) : pageCount_(pageCount)
{
    if (std::optional<PdfDocument::PopplerSource> stored = document.storedPopplerSource()) {
        bytes_ = std::move(stored->bytes);
        password_ = std::move(stored->password);
        try {
            load();
            // Poppler's catalog counts the pages of a tree it cannot walk to the end (kids written
            // in place, say) as the tree declares them; the document's own source then reads them.
            if (instance_->pages || pageCount_ == 0 || instance_->doc->getPage(pageCount_))
                return;
        } catch (const PdfError&) {
            // read through the document's own source below
        }
    }
    // The document's poppler gives up on such a tree at its first page it cannot reach and reads
    // qpdf's rewrite from then on: asking for the last page settles which source that is.
    if (pageCount_ > 0) {
        try {
            document.popplerPage(pageCount_ - 1);
        } catch (const PdfError&) {
            // the reads fail as the document's own do
        }
    }
    PdfDocument::PopplerSource source = document.popplerSource();
    bytes_ = std::move(source.bytes);
    password_ = std::move(source.password);
    instance_.reset();
}

PdfTextReader::~PdfTextReader() = default;

std::unique_ptr<PdfTextReader> PdfTextReader::sibling() const
{
    std::unique_ptr<PdfTextReader> other(new PdfTextReader());
    other->bytes_ = bytes_;
    other->password_ = password_;
    other->pageCount_ = pageCount_;
    return other;
}

void PdfTextReader::load()
{
    preparePopplerProcess();
    auto instance = std::make_unique<Instance>();
    // The stream reads the bytes in place; they outlive it as a member of this reader.
    auto* stream = new MemStream(bytes_.constData(), 0, bytes_.size(), Object(objNull));
    std::optional<GooString> secret;
    if (!password_.isEmpty())
        secret.emplace(password_.constData(), password_.size());
    instance->doc = std::make_unique<PDFDoc>(stream, secret, secret);
    if (!instance->doc->isOk() || instance->doc->getNumPages() != pageCount_)
        throw PdfError("poppler cannot open the document");
    instance->pages = plainPages(*instance->doc);
    instance_ = std::move(instance);
}

PdfPageText PdfTextReader::read(int pageIndex)
{
    if (!instance_)
        load();
    if (pageIndex < 0 || pageIndex >= pageCount_)
        throw PdfError("poppler has no such page");
    // What poppler-qt's word list of a page reads: 72 dpi, no rotation, the crop box.
    TextOutputDev device(nullptr, false, 0, false, false);
    if (!device.isOk())
        throw PdfError("poppler cannot read the page text");
    // A page the plain tree does not give (the table was rebuilt on the way) is read through the
    // document's catalog.
    if (!instance_->pages || !instance_->drawAlone(pageIndex, device)) {
        if (!instance_->doc->getPage(pageIndex + 1))
            throw PdfError("poppler has no such page");
        instance_->doc->displayPageSlice(&device, pageIndex + 1, 72, 72, 0, false, false, false, -1, -1, -1, -1);
    }
    const std::unique_ptr<TextWordList> words = device.makeWordList();
    if (!words)
        return PdfPageText();
    return PdfPageText::readDisplaySpace(*words);
}

void PdfTextReader::release()
{
    instance_.reset();
}
