#include "platform/pdf/detail/PdfPageTree.h"

#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PdfErrors.h"
#include "platform/pdf/detail/PdfStoredObjects.h"
#include "platform/pdf/detail/PdfStoredText.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// An irregularity: the stored walk gives up and qpdf's walk decides.
struct NotPlain {};

// The keys of a node or page the walk reads.
constexpr std::string_view kWalkedKeys[] = {"/Type", "/Parent", "/Kids", "/MediaBox", "/CropBox", "/Rotate", "/Annots"};

// A page tree's node or page read straight from its stored bytes, with only the keys the walk reads
// (kWalkedKeys): qpdf's parser takes about 10 µs for a page's dictionary, most of the import of a
// long document. Each of those keys must hold a value of the plain kind the walk expects (a
// reference; a name for /Type; references for /Kids; numbers for the boxes; an integer for /Rotate;
// any items for /Annots, which the walk only counts); the other keys' values (resources among them)
// are skipped. Anything
// else (another kind of value there, an escaped name, a key given twice, a stream, bytes that end
// early) gives nothing, and qpdf parses the object.
class StoredDictionary {
public:
    StoredDictionary(std::string_view bytes, size_t offset, QPDF& pdf) : s_(bytes), p_(std::min(offset, bytes.size())), pdf_(pdf)
    {
    }

    // The object at the offset, kept on its own in the file as `og` ("N G obj ... endobj").
    std::optional<QPDFObjectHandle> object(QPDFObjGen og)
    {
        long long number = 0;
        long long generation = 0;
        if (!integer(number) || !integer(generation) || number != og.getObj() || generation != og.getGen() || !keyword("obj"))
            return std::nullopt;
        std::optional<QPDFObjectHandle> read = dictionary();
        if (!read || !keyword("endobj"))
            return std::nullopt;
        return read;
    }

    // The object at the offset of an object stream's decoded bytes.
    std::optional<QPDFObjectHandle> dictionary()
    {
        skipSpace();
        if (!take("<<"))
            return std::nullopt;
        std::map<std::string, QPDFObjectHandle> kept;
        for (;;) {
            skipSpace();
            if (take(">>"))
                return QPDFObjectHandle::newDictionary(kept);
            std::string_view key;
            if (!name(key))
                return std::nullopt;
            if (std::find(std::begin(kWalkedKeys), std::end(kWalkedKeys), key) == std::end(kWalkedKeys)) {
                if (!skipValue(0))
                    return std::nullopt;
                continue;
            }
            std::optional<QPDFObjectHandle> value = walkedValue(key);
            if (!value || !kept.emplace(std::string(key), std::move(*value)).second)
                return std::nullopt;
        }
    }

private:
    void skipSpace() { p_ = PdfStoredText::skipSpace(s_, p_); }
    bool take(std::string_view text)
    {
        if (s_.compare(p_, text.size(), text) != 0)
            return false;
        p_ += text.size();
        return true;
    }
    // A run of regular characters (a number or a keyword).
    std::string_view token()
    {
        skipSpace();
        const size_t start = p_;
        p_ = PdfStoredText::regularEnd(s_, p_);
        return s_.substr(start, p_ - start);
    }
    bool keyword(std::string_view word) { return token() == word; }
    bool integer(long long& value) { return PdfStoredText::integer(token(), value); }
    // A name without escapes, slash included.
    bool name(std::string_view& text)
    {
        skipSpace();
        if (p_ >= s_.size() || s_[p_] != '/')
            return false;
        const size_t start = p_;
        p_ = PdfStoredText::regularEnd(s_, p_ + 1);
        text = s_.substr(start, p_ - start);
        return text.find('#') == std::string_view::npos;
    }
    // "N G R", with N positive; the position stays where it was when it is not one.
    std::optional<QPDFObjGen> reference()
    {
        const size_t start = p_;
        long long number = 0;
        long long generation = 0;
        if (integer(number) && integer(generation) && keyword("R") && number > 0 && number <= std::numeric_limits<int>::max()
            && generation >= 0 && generation <= std::numeric_limits<int>::max())
            return QPDFObjGen(int(number), int(generation));
        p_ = start;
        return std::nullopt;
    }
    // A number as qpdf keeps it: an integer, or a real as written (digits, a point, digits).
    std::optional<QPDFObjectHandle> number()
    {
        const std::string_view text = token();
        long long value = 0;
        if (PdfStoredText::integer(text, value))
            return QPDFObjectHandle::newInteger(value);
        if (!PdfStoredText::isReal(text))
            return std::nullopt;
        return QPDFObjectHandle::newReal(std::string(text));
    }

    std::optional<QPDFObjectHandle> walkedValue(std::string_view key)
    {
        skipSpace();
        if (std::optional<QPDFObjGen> og = reference())
            return pdf_.getObjectByObjGen(*og);
        if (key == "/Type") {
            std::string_view type;
            if (!name(type))
                return std::nullopt;
            return QPDFObjectHandle::newName(std::string(type));
        }
        if (key == "/Rotate") {
            long long value = 0;
            if (!integer(value))
                return std::nullopt;
            return QPDFObjectHandle::newInteger(value);
        }
        const bool kids = key == "/Kids";
        const bool box = key == "/MediaBox" || key == "/CropBox";
        if ((!kids && !box && key != "/Annots") || !take("["))
            return std::nullopt;
        std::vector<QPDFObjectHandle> items;
        for (;;) {
            skipSpace();
            if (take("]"))
                return QPDFObjectHandle::newArray(items);
            std::optional<QPDFObjectHandle> item;
            if (kids) {
                if (std::optional<QPDFObjGen> og = reference())
                    item = pdf_.getObjectByObjGen(*og);
            } else if (box) {
                item = number();
            } else if (reference() || skipValue(0)) {
                // The annotations are counted, never read.
                item = QPDFObjectHandle::newNull();
            }
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        }
    }

    // Goes past any one value (a reference counts as three).
    bool skipValue(int depth)
    {
        skipSpace();
        if (p_ >= s_.size() || depth > 32)
            return false;
        if (take("<<")) {
            for (;;) {
                skipSpace();
                if (take(">>"))
                    return true;
                std::string_view key;
                if (!name(key) || !skipValue(depth + 1))
                    return false;
            }
        }
        const char c = s_[p_];
        if (c == '[') {
            ++p_;
            for (;;) {
                skipSpace();
                if (take("]"))
                    return true;
                if (!skipValue(depth + 1))
                    return false;
            }
        }
        if (c == '<') {
            while (++p_ < s_.size() && s_[p_] != '>')
                if (!PdfStoredText::isSpace(s_[p_]) && !PdfStoredText::isHex(s_[p_]))
                    return false;
            return take(">");
        }
        if (c == '(') {
            p_ = PdfStoredText::literalStringEnd(s_, p_);
            if (p_ == std::string_view::npos) {
                p_ = s_.size();
                return false;
            }
            return true;
        }
        if (c == '/') {
            std::string_view skipped;
            name(skipped);
            return true;
        }
        return reference() || !token().empty();
    }

    std::string_view s_;
    size_t p_;
    QPDF& pdf_;
};

// The stored objects as the walk reads them: nodes and pages scanned from their bytes with only
// the keys the walk reads (StoredDictionary) where they are plainly written, anything else as
// PdfStoredObjects reads it.
class WalkedObjects {
public:
    // Reads through `shared` when given, else through a reader of its own. Objects kept on their
    // own are read from the file's bytes only with `file`: else qpdf parses them, and keeps them
    // for the readers after the walk.
    WalkedObjects(QPDF& pdf, std::string_view file, PdfStoredObjects* shared)
        : pdf_(pdf), own_(shared ? nullptr : std::make_unique<PdfStoredObjects>(pdf, file)),
          objects_(shared ? *shared : *own_), fromFile_(!file.empty())
    {
    }

    // A node or page of the tree, or any object the walk only needs to know is there.
    QPDFObjectHandle node(QPDFObjGen og)
    {
        std::optional<QPDFObjectHandle> scanned;
        if (std::optional<PdfStoredObjects::Text> text = objects_.storedText(og); text && (fromFile_ || !text->own)) {
            StoredDictionary dictionary(text->bytes, text->offset, pdf_);
            scanned = text->own ? dictionary.object(og) : dictionary.dictionary();
        }
        return scanned ? std::move(*scanned) : objects_.read(og);
    }
    QPDFObjectHandle value(QPDFObjectHandle value) { return objects_.value(value); }

private:
    QPDF& pdf_;
    std::unique_ptr<PdfStoredObjects> own_;
    PdfStoredObjects& objects_;
    bool fromFile_;
};

// What the nodes above give a page, replaced key by key by values of its own.
struct Inherited {
    QPDFObjectHandle mediaBox = QPDFObjectHandle::newNull();
    QPDFObjectHandle cropBox = QPDFObjectHandle::newNull();
    QPDFObjectHandle rotate = QPDFObjectHandle::newNull();

    // A null value, or a reference to nothing, counts as absent, as in qpdf.
    void take(QPDFObjectHandle dict, WalkedObjects& objects)
    {
        const auto value = [&](const char* key, QPDFObjectHandle& into) {
            QPDFObjectHandle read = objects.value(dict.getKey(key));
            if (!read.isNull())
                into = read;
        };
        value("/MediaBox", mediaBox);
        value("/CropBox", cropBox);
        value("/Rotate", rotate);
    }
};

bool hasType(QPDFObjectHandle dict, const char* type, WalkedObjects& objects)
{
    return objects.value(dict.getKey("/Type")).isNameAndEquals(type);
}

// A kid of a node: indirect, a dictionary, and naming its lister as /Parent, so that inheriting
// down the walk gives what qpdf finds climbing a page's /Parent chain.
QPDFObjectHandle kidOf(QPDFObjectHandle reference, QPDFObjGen lister, std::set<QPDFObjGen>& reached,
                       WalkedObjects& objects)
{
    if (!reference.isIndirect() || !reached.insert(reference.getObjGen()).second)
        throw NotPlain{};
    QPDFObjectHandle kid = objects.node(reference.getObjGen());
    if (!kid.isDictionary())
        throw NotPlain{};
    QPDFObjectHandle parent = kid.getKey("/Parent");
    if (!parent.isIndirect() || parent.getObjGen() != lister)
        throw NotPlain{};
    return kid;
}

} // namespace

namespace PdfPageTree {

void check(QPDF& pdf)
{
    try {
        // qpdf starts from the top of the catalog's node's /Parent chain (some writers point the
        // catalog at a page).
        QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
        std::set<QPDFObjGen> climbed;
        while (root.isDictionary() && root.hasKey("/Parent") && climbed.insert(root.getObjGen()).second)
            root = root.getKey("/Parent");
        if (!root.isDictionary())
            return;

        struct Level {
            QPDFObjectHandle kids;
            int next = 0;
        };
        std::vector<Level> path{{root.getKey("/Kids")}};
        std::set<QPDFObjGen> reached;
        if (root.isIndirect())
            reached.insert(root.getObjGen());
        while (!path.empty()) {
            Level& level = path.back();
            if (!level.kids.isArray() || level.next >= level.kids.getArrayNItems()) {
                path.pop_back();
                continue;
            }
            QPDFObjectHandle kid = level.kids.getArrayItem(level.next++);
            if (!kid.isDictionary() || !kid.hasKey("/Kids"))
                continue; // a page, or what qpdf repairs or drops without going further
            if (kid.isIndirect() && !reached.insert(kid.getObjGen()).second)
                throw PdfError("the page tree reaches one of its nodes twice");
            if (static_cast<int>(path.size()) > kMaxDepth)
                throw PdfError("the page tree nests more than " + std::to_string(kMaxDepth) + " levels deep");
            path.push_back({kid.getKey("/Kids")});
        }
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}

std::optional<QPDFObjectHandle> readStoredNode(QPDF& pdf, std::string_view file, long long offset, QPDFObjGen og)
{
    if (offset < 0 || file.empty())
        return std::nullopt;
    return StoredDictionary(file, size_t(offset), pdf).object(og);
}

std::optional<std::vector<Page>> readStoredPages(QPDF& pdf, std::string_view file, PdfStoredObjects* reader)
{
    try {
        // What qpdf warned about (a rebuilt cross-reference table, damaged objects) it may read
        // differently from the file as stored.
        if (pdf.anyWarnings())
            return std::nullopt;
        WalkedObjects objects(pdf, file, reader);
        // The catalog and the root node as this parse holds them (qpdf reads those two): a
        // document built in memory hangs new pages there, which the walk then finds missing from
        // the file and leaves to qpdf.
        QPDFObjectHandle rootReference = pdf.getRoot().getKey("/Pages");
        if (!rootReference.isIndirect())
            return std::nullopt;
        QPDFObjectHandle root = rootReference;
        if (!root.isDictionary() || !hasType(root, "/Pages", objects) || !root.getKey("/Parent").isNull())
            return std::nullopt;

        struct Level {
            QPDFObjGen node;
            QPDFObjectHandle kids;
            int count = 0;
            int next = 0;
            Inherited inherited;
        };
        std::set<QPDFObjGen> reached{rootReference.getObjGen()};
        std::vector<Page> pages;
        Inherited rootGives;
        rootGives.take(root, objects);
        QPDFObjectHandle rootKids = objects.value(root.getKey("/Kids"));
        if (!rootKids.isArray())
            return std::nullopt;
        std::vector<Level> path{{rootReference.getObjGen(), rootKids, rootKids.getArrayNItems(), 0, rootGives}};
        while (!path.empty()) {
            Cancellation::check();
            Level& level = path.back();
            if (level.next >= level.count) {
                path.pop_back();
                continue;
            }
            QPDFObjectHandle reference = level.kids.getArrayItem(level.next++);
            QPDFObjectHandle kid = kidOf(reference, level.node, reached, objects);
            Inherited inherited = level.inherited;
            inherited.take(kid, objects);
            QPDFObjectHandle kids = objects.value(kid.getKey("/Kids"));
            if (!kids.isNull()) {
                if (!hasType(kid, "/Pages", objects) || !kids.isArray() || static_cast<int>(path.size()) > kMaxDepth)
                    return std::nullopt;
                path.push_back({reference.getObjGen(), kids, kids.getArrayNItems(), 0, inherited});
                continue;
            }
            // qpdf gives a page without a media box one of its own.
            if (!hasType(kid, "/Page", objects) || !inherited.mediaBox.isRectangle())
                return std::nullopt;
            QPDFObjectHandle annotations = objects.value(kid.getKey("/Annots"));
            pages.push_back({reference.getObjGen(), inherited.mediaBox, inherited.cropBox, inherited.rotate,
                             annotations.isArray() && annotations.getArrayNItems() > 0});
        }
        return pages;
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<bool> storedAnnotationsAppear(QPDF& pdf, const std::vector<QPDFObjGen>& pages)
{
    try {
        if (pdf.anyWarnings())
            return std::nullopt;
        PdfStoredObjects objects(pdf);
        for (QPDFObjGen page : pages) {
            Cancellation::check();
            QPDFObjectHandle dict = objects.read(page);
            if (!dict.isDictionary())
                return std::nullopt;
            QPDFObjectHandle annotations = objects.value(dict.getKey("/Annots"));
            if (!annotations.isArray())
                continue;
            for (int i = 0, count = annotations.getArrayNItems(); i < count; ++i) {
                QPDFObjectHandle item = annotations.getArrayItem(i);
                if (item.isIndirect() && !objects.mayHoldName(item.getObjGen(), "/AP"))
                    continue;
                QPDFObjectHandle annotation = objects.value(item);
                if (annotation.isDictionary() && annotation.hasKey("/AP"))
                    return true;
            }
        }
        return false;
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<Page> listPages(QPDF& pdf, bool* stored, std::string_view file, PdfStoredObjects* objects)
{
    if (stored)
        *stored = false;
    if (!pdf.everCalledGetAllPages()) {
        if (std::optional<std::vector<Page>> pages = readStoredPages(pdf, file, objects)) {
            if (stored)
                *stored = true;
            return std::move(*pages);
        }
    }
    check(pdf);
    return asPdfErrors([&] {
        std::vector<Page> pages;
        for (QPDFObjectHandle object : pdf.getAllPages()) {
            Cancellation::check();
            QPDFPageObjectHelper page(object);
            QPDFObjectHandle annotations = object.getKey("/Annots");
            pages.push_back({object.getObjGen(), page.getAttribute("/MediaBox", false), page.getAttribute("/CropBox", false),
                             page.getAttribute("/Rotate", false),
                             annotations.isArray() && annotations.getArrayNItems() > 0});
        }
        return pages;
    });
}

QPDFObjectHandle inheritedResources(QPDFObjectHandle page, const std::function<QPDFObjectHandle(QPDFObjectHandle)>& read)
{
    QPDFObjectHandle node = page;
    std::set<QPDFObjGen> climbed;
    for (int depth = 0; depth <= kMaxDepth && node.isDictionary(); ++depth) {
        QPDFObjectHandle resources = node.getKey("/Resources");
        if (!read(resources).isNull())
            return resources;
        QPDFObjectHandle parent = node.getKey("/Parent");
        if (!parent.isIndirect() || !climbed.insert(parent.getObjGen()).second)
            break;
        node = read(parent);
    }
    return QPDFObjectHandle::newNull();
}

std::vector<QPDFObjectHandle> pageObjects(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> objects;
    for (const Page& page : listPages(pdf))
        objects.push_back(pdf.getObjectByObjGen(page.object));
    return objects;
}

void pushInheritedAttributes(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages)
{
    static const char* const keys[] = {"/MediaBox", "/CropBox", "/Resources", "/Rotate"};
    try {
        for (QPDFObjectHandle page : pages) {
            for (const char* key : keys) {
                if (!page.getKey(key).isNull())
                    continue;
                QPDFObjectHandle node = page.getKey("/Parent");
                std::set<QPDFObjGen> climbed;
                for (int depth = 0; depth <= kMaxDepth && node.isDictionary(); ++depth) {
                    if (node.isIndirect() && !climbed.insert(node.getObjGen()).second)
                        break;
                    QPDFObjectHandle value = node.getKey(key);
                    if (!value.isNull()) {
                        if (!value.isIndirect() && !value.isScalar()) {
                            value = pdf.makeIndirectObject(value);
                            node.replaceKey(key, value);
                        }
                        page.replaceKey(key, value);
                        break;
                    }
                    node = node.getKey("/Parent");
                }
            }
        }
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}

} // namespace PdfPageTree
