#include "platform/pdf/detail/PdfPageTree.h"

#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PdfErrors.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <charconv>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace {

// An irregularity: the stored walk gives up and qpdf's walk decides.
struct NotPlain {};

// Objects of one parse as the file stores them. An object kept on its own is read through qpdf,
// which parses that object alone; one kept in an object stream is parsed here from the stream's
// decoded bytes, which qpdf would otherwise parse whole into its cache as soon as one object of
// the stream is read.
class StoredObjects {
public:
    explicit StoredObjects(QPDF& pdf) : pdf_(pdf), xref_(pdf.getXRefTable()) {}

    // The object `og` as stored; a null object when the file has none by that number.
    QPDFObjectHandle read(QPDFObjGen og)
    {
        const auto entry = xref_.find(og);
        if (entry == xref_.end() || entry->second.getType() == 0)
            return QPDFObjectHandle::newNull();
        if (entry->second.getType() == 1)
            return pdf_.getObjectByObjGen(og);
        if (entry->second.getType() != 2)
            throw NotPlain{};
        Stream& stream = decoded(entry->second.getObjStreamNumber());
        const auto offset = stream.offsets.find(og.getObj());
        if (offset == stream.offsets.end())
            throw NotPlain{};
        stream.input->seek(offset->second, SEEK_SET);
        QPDFTokenizer tokenizer;
        bool empty = false;
        QPDFObjectHandle object =
            QPDFObjectHandle::parse(stream.input, "stored object " + og.unparse(' '), tokenizer, empty, nullptr, &pdf_);
        return empty ? QPDFObjectHandle::newNull() : object;
    }

    // `value` itself, or the object it refers to.
    QPDFObjectHandle value(QPDFObjectHandle value) { return value.isIndirect() ? read(value.getObjGen()) : value; }

    // False only when `og` is kept in an object stream and its text there holds neither `name`
    // nor a name spelled with # escapes: then the object cannot have `name` as a key, and need
    // not be parsed to know it (most of a manual's links, when looking for appearances).
    bool mayHoldName(QPDFObjGen og, std::string_view name)
    {
        const auto entry = xref_.find(og);
        if (entry == xref_.end() || entry->second.getType() != 2)
            return true;
        Stream& stream = decoded(entry->second.getObjStreamNumber());
        const auto offset = stream.offsets.find(og.getObj());
        if (offset == stream.offsets.end())
            return true;
        const std::string_view data(reinterpret_cast<const char*>(stream.data->getBuffer()), stream.data->getSize());
        const auto start = static_cast<size_t>(offset->second);
        if (start >= data.size())
            return true;
        // The object's text ends where the next one in the stream begins.
        const auto next = std::upper_bound(stream.starts.begin(), stream.starts.end(), offset->second);
        const size_t end = next == stream.starts.end() ? data.size() : std::min(data.size(), static_cast<size_t>(*next));
        const std::string_view text = data.substr(start, end - start);
        return text.find(name) != std::string_view::npos || text.find("/#") != std::string_view::npos;
    }

private:
    struct Stream {
        int number = 0;
        std::shared_ptr<Buffer> data;
        std::shared_ptr<InputSource> input;
        std::map<int, qpdf_offset_t> offsets; // object number to its place in `data`
        std::vector<qpdf_offset_t> starts;     // those places, in order
    };

    // A few recently decoded streams: a page tree's nodes and pages lie close together.
    Stream& decoded(int number)
    {
        for (auto it = streams_.begin(); it != streams_.end(); ++it) {
            if (it->number == number) {
                streams_.splice(streams_.begin(), streams_, it);
                return streams_.front();
            }
        }
        QPDFObjectHandle object = pdf_.getObjectByObjGen(QPDFObjGen(number, 0));
        if (!object.isStream())
            throw NotPlain{};
        QPDFObjectHandle dict = object.getDict();
        QPDFObjectHandle count = dict.getKey("/N");
        QPDFObjectHandle first = dict.getKey("/First");
        if (!dict.getKey("/Type").isNameAndEquals("/ObjStm") || !count.isInteger() || !first.isInteger()
            || count.getIntValue() < 0 || first.getIntValue() < 0)
            throw NotPlain{};
        Stream stream;
        stream.number = number;
        stream.data = object.getStreamData(qpdf_dl_specialized);
        stream.input = std::make_shared<BufferInputSource>("object stream " + std::to_string(number), stream.data.get());
        // The header: pairs of object number and offset from /First. As qpdf reads it, a number
        // listed twice takes its last offset.
        const auto integer = [&](const QPDFTokenizer::Token& token) {
            long long value = 0;
            const std::string& text = token.getValue();
            if (token.getType() != QPDFTokenizer::tt_integer
                || std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc())
                throw NotPlain{};
            return value;
        };
        QPDFTokenizer tokenizer;
        for (long long i = 0; i < count.getIntValue(); ++i) {
            const long long object = integer(tokenizer.readToken(stream.input, stream.input->getName()));
            const long long offset = integer(tokenizer.readToken(stream.input, stream.input->getName()));
            if (object <= 0 || object > std::numeric_limits<int>::max() || offset < 0 || object == number
                || offset > std::numeric_limits<long long>::max() - first.getIntValue())
                throw NotPlain{};
            stream.offsets[static_cast<int>(object)] = first.getIntValue() + offset;
        }
        for (const auto& [object, offset] : stream.offsets)
            stream.starts.push_back(offset);
        std::sort(stream.starts.begin(), stream.starts.end());
        streams_.push_front(std::move(stream));
        if (streams_.size() > kStreamsKept)
            streams_.pop_back();
        return streams_.front();
    }

    static constexpr size_t kStreamsKept = 4;
    QPDF& pdf_;
    std::map<QPDFObjGen, QPDFXRefEntry> xref_;
    std::list<Stream> streams_;
};

// What the nodes above give a page, replaced key by key by values of its own.
struct Inherited {
    QPDFObjectHandle mediaBox = QPDFObjectHandle::newNull();
    QPDFObjectHandle cropBox = QPDFObjectHandle::newNull();
    QPDFObjectHandle rotate = QPDFObjectHandle::newNull();
    QPDFObjectHandle resources = QPDFObjectHandle::newNull();

    // A null value, or a reference to nothing, counts as absent, as in qpdf.
    void take(QPDFObjectHandle dict, StoredObjects& objects)
    {
        const auto value = [&](const char* key, QPDFObjectHandle& into, bool keepReference) {
            QPDFObjectHandle stored = dict.getKey(key);
            QPDFObjectHandle read = objects.value(stored);
            if (!read.isNull())
                into = keepReference ? stored : read;
        };
        value("/MediaBox", mediaBox, false);
        value("/CropBox", cropBox, false);
        value("/Rotate", rotate, false);
        value("/Resources", resources, true);
    }
};

bool hasType(QPDFObjectHandle dict, const char* type, StoredObjects& objects)
{
    return objects.value(dict.getKey("/Type")).isNameAndEquals(type);
}

// A kid of a node: indirect, a dictionary, and naming its lister as /Parent, so that inheriting
// down the walk gives what qpdf finds climbing a page's /Parent chain.
QPDFObjectHandle kidOf(QPDFObjectHandle reference, QPDFObjGen lister, std::set<QPDFObjGen>& reached,
                       StoredObjects& objects)
{
    if (!reference.isIndirect() || !reached.insert(reference.getObjGen()).second)
        throw NotPlain{};
    QPDFObjectHandle kid = objects.read(reference.getObjGen());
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

std::optional<std::vector<Page>> readStoredPages(QPDF& pdf)
{
    try {
        // What qpdf warned about (a rebuilt cross-reference table, damaged objects) it may read
        // differently from the file as stored.
        if (pdf.anyWarnings())
            return std::nullopt;
        StoredObjects objects(pdf);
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
                             inherited.resources, annotations.isArray() && annotations.getArrayNItems() > 0});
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
        StoredObjects objects(pdf);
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

std::vector<Page> listPages(QPDF& pdf, bool* stored)
{
    if (stored)
        *stored = false;
    if (!pdf.everCalledGetAllPages()) {
        if (std::optional<std::vector<Page>> pages = readStoredPages(pdf)) {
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
                             page.getAttribute("/Rotate", false), page.getAttribute("/Resources", false),
                             annotations.isArray() && annotations.getArrayNItems() > 0});
        }
        return pages;
    });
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
