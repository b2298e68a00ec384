#include "platform/pdf/detail/PdfSerializer.h"
#include "platform/pdf/PdfPartsFile.h"

#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/CompressionPool.h"
#include "platform/pdf/detail/PdfObjectCopier.h"
#include "platform/pdf/detail/PdfPageTree.h"
#include "platform/pdf/detail/PdfStoredObjects.h"
#include "platform/pdf/detail/PdfStoredValue.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QFile>
#include <QCryptographicHash>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Objects per object stream, as qpdf's own writer groups them.
constexpr size_t kObjectsPerStream = 100;
// Compressed pieces waiting to be written, at most: bounds the memory of a long output.
constexpr size_t kPendingPieces = 256;
constexpr size_t kPendingBytes = 64u << 20;

void appendInteger(std::string& out, long long value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// Bytes a name cannot hold as they are: '#', delimiters and bytes outside 33..126.
constexpr std::array<bool, 256> kEscapedInNames = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = c < 33 || c > 126;
    for (const char* p = "#()<>[]{}/%"; *p; ++p)
        table[static_cast<unsigned char>(*p)] = true;
    return table;
}();

// A name as written: qpdf keeps names decoded; the bytes above are written as #xx. qpdf keeps a
// stray '#' of a pre-1.2 name ("/Im#1") as a NUL byte: it was a '#' to the file that wrote it.
void appendName(std::string& out, const std::string& name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '/';
    for (size_t i = 1; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == 0) {
            out += "#23";
        } else if (kEscapedInNames[c]) {
            out += '#';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// A piece of the output written as one object: a stream of the document or an object stream. Its
// data is compressed on the shared pool when `compress` is set.
struct Piece : CompressionJob {
    int number = 0;
    std::string dictionary; // the entries, without /Length (and /Filter when compressed here)
    bool compress = false;
    std::shared_ptr<Buffer> stored; // the data as qpdf holds it, when written unchanged
    std::string_view file;          // or as the document's bytes hold it
    size_t counted = 0;             // its share of the serializer's pending bytes
    std::vector<std::pair<int, size_t>> members; // object stream: object numbers and their offsets

    std::string_view bytes() const
    {
        if (stored)
            return {reinterpret_cast<const char*>(stored->getBuffer()), stored->getSize()};
        if (!file.empty())
            return file;
        return data;
    }
};

struct Entry {
    unsigned char type = 0; // 1: at an offset, 2: in an object stream
    unsigned long long field2 = 0;
    unsigned field3 = 0;
};

// The cross-reference stream `number` at `start`, closing the file: `entries` by object number
// (the stream's own entry included), /ID from `hash`, and the trailer after it.
std::string xrefStream(const std::vector<Entry>& entries, int number, unsigned long long start, int rootNumber,
                       int infoNumber, const QByteArray& hash)
{
    unsigned long long largest = 0;
    for (const Entry& e : entries)
        largest = std::max(largest, e.field2);
    int width2 = 1;
    while (width2 < 8 && (largest >> (8 * width2)) != 0)
        ++width2;
    std::string table;
    table.reserve(entries.size() * static_cast<size_t>(width2 + 3));
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry e = entries[i];
        if (e.type == 0)
            e = {0, 0, i == 0 ? 65535u : 0u};
        table += static_cast<char>(e.type);
        for (int b = width2 - 1; b >= 0; --b)
            table += static_cast<char>((e.field2 >> (8 * b)) & 0xff);
        table += static_cast<char>((e.field3 >> 8) & 0xff);
        table += static_cast<char>(e.field3 & 0xff);
    }
    uLongf size = compressBound(static_cast<uLong>(table.size()));
    std::string compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(table.data()),
                  static_cast<uLong>(table.size()), Z_BEST_SPEED)
        != Z_OK)
        throw PdfError("cannot compress the cross-reference stream");
    compressed.resize(size);

    // The same objects give the same identifier (equal outputs stay byte-equal).
    const std::string idText = "<" + hash.toHex().toStdString() + ">";
    std::string out;
    appendInteger(out, number);
    out += " 0 obj\n<< /Type /XRef /Size ";
    appendInteger(out, static_cast<long long>(entries.size()));
    out += " /W [1 ";
    appendInteger(out, width2);
    out += " 2] /Root ";
    appendInteger(out, rootNumber);
    out += " 0 R";
    if (infoNumber > 0) {
        out += " /Info ";
        appendInteger(out, infoNumber);
        out += " 0 R";
    }
    out += " /ID [" + idText + idText + "] /Filter /FlateDecode /Length ";
    appendInteger(out, static_cast<long long>(compressed.size()));
    out += " >>\nstream\n";
    out += compressed;
    out += "\nendstream\nendobj\nstartxref\n";
    appendInteger(out, static_cast<long long>(start));
    out += "\n%%EOF\n";
    return out;
}

constexpr std::string_view kHeader = "%PDF-1.7\n%\xbf\xf7\xa2\xfe\n";


// Which output numbers a document's objects get: the n-th object numbered is n * stride + lane.
// A whole file is lane 0 of stride 1; a file put together from parts gives each part a lane of
// its own, so parts can be numbered side by side without knowing each other's sizes (the numbers
// left out are free entries of the cross-reference stream).
struct Numbering {
    int lane = 0;
    int stride = 1;
    int number(int nth) const { return nth * stride + lane; }
    int nth(int number) const { return (number - lane) / stride; }
};

// What writing a part yields for the file it goes into.
struct PartResult {
    std::vector<int> pages;                              // output numbers of its pages, in order
    std::vector<std::pair<int, Entry>> entries;          // offsets from the start of its bytes
    std::vector<std::pair<std::string, std::string>> catalog; // its catalog's other entries, as written
    int info = 0;                                        // its /Info, when it has one
    // Its optional-content groups (output numbers), those its default configuration hides, and
    // the items of its /Order as written: for joining the layers of several parts.
    struct Layers {
        bool present = false;
        std::vector<int> groups, hidden;
        std::string order;
    } layers;
    // The form its pages bring (PdfStoredPagesEdits::form), as written: its fields' references, its
    // /DA and /Q, whether it asks for appearances, and its /DR by category (a category's names with
    // their values, or the category's value where that is no dictionary).
    struct Form {
        bool present = false;
        std::string fields, da, q;
        bool needAppearances = false;
        struct Category {
            std::string key;
            bool dictionary = false;
            std::string value;
            std::vector<std::pair<std::string, std::string>> names;
        };
        std::vector<Category> resources;
    } form;
    QByteArray hash;
    unsigned long long size = 0;
};

// Objects written between two looks at the caller's cancellation: a few milliseconds of work.
constexpr size_t kObjectsPerCancellationCheck = 256;

// Object numbers below this are kept in a table by number, others in a map.
constexpr int kDenseNumbers = 1 << 24;

// The slot of an object whose references are written as null.
constexpr int kWrittenAsNull = -1;

// The inheritable page attributes: a part's pages leave their page tree behind.
constexpr const char* kInheritedKeys[] = {"/MediaBox", "/CropBox", "/Resources", "/Rotate"};

// What is changed in an object of the source as it is written.
struct Changed {
    PdfAnnotationChanges changes;
    PdfStoredChanges stored;
    QPDFObjectHandle dictionary; // as the caller read it, when it did
};

class Serializer {
public:
    Serializer(QPDF& pdf, std::function<void(std::string_view)> sink, Numbering numbering = {},
               const PdfStoredPagesEdits* edits = nullptr)
        : pdf_(pdf), sink_(std::move(sink)), numbering_(numbering), edits_(edits),
          stored_(edits ? edits->storedObjects : nullptr)
    {
        // An encrypted file stores its strings encrypted: they are written as qpdf decrypts them.
        copiesStoredText_ = stored_ && !pdf_.isEncrypted();
        // Grown as numbers show up: qpdf's getObjectCount() would first read every object of the file.
    }
    // Pieces still queued belong to this serializer: the workers must be done with them.
    ~Serializer()
    {
        for (const std::shared_ptr<Piece>& piece : pending_)
            if (piece->compress)
                pool_.wait(piece.get());
    }
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    void run()
    {
        send(kHeader);
        QPDFObjectHandle trailer = pdf_.getTrailer();
        QPDFObjectHandle root = trailer.getKey("/Root");
        if (!root.isIndirect() || !root.isDictionary())
            throw PdfError("the document has no catalog");
        const int rootNumber = numberOf(root);
        int infoNumber = 0;
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (info.isIndirect() && info.isDictionary())
            infoNumber = numberOf(info);

        writeQueue();
        const int xrefNumber = numbering_.number(++lastNumber_);
        entry(xrefNumber) = {1, offset_, 0};
        send(xrefStream(entries_, xrefNumber, offset_, rootNumber, infoNumber, hash_.result()));
    }

    // Writes the objects `pages` need (pages of `pdf_`, each once), as part of a file put together
    // elsewhere: pages get `pageTree` as their parent and what they inherited on themselves;
    // references to the document's page tree and catalog become references to the file's
    // (`pageTree`, `catalog`), references to pages in `elsewhere` become null. With `withCatalog`
    // the part brings its catalog's other entries and its /Info. No header and no cross-reference
    // stream: offsets are from the start of the part's bytes.
    PartResult runPart(const std::vector<QPDFObjectHandle>& pages, int pageTree, int catalog, bool withCatalog,
                       const std::vector<QPDFObjectHandle>& elsewhere = {})
    {
        QPDFObjectHandle root = pdf_.getTrailer().getKey("/Root");
        if (!root.isIndirect() || !root.isDictionary())
            throw PdfError("the document has no catalog");
        QPDFObjectHandle tree = root.getKey("/Pages");
        *slotOf(root.getObjGen()) = catalog;
        if (tree.isIndirect())
            *slotOf(tree.getObjGen()) = pageTree;
        for (const QPDFObjectHandle& page : elsewhere)
            *slotOf(page.getObjGen()) = kWrittenAsNull;
        pageTree_ = pageTree;

        PartResult result;
        for (QPDFObjectHandle page : pages) {
            // Read as stored, a page is checked where it is written.
            if (!page.isIndirect() || (!stored_ && !page.isDictionary()))
                throw PdfError("a page is not a page object");
            if (*slotOf(page.getObjGen()) != 0)
                throw PdfError("a page is listed twice");
            result.pages.push_back(numberOf(page));
        }
        partPages_ = queue_.size();
        if (withCatalog) {
            std::string text;
            for (auto& [key, value] : root.getDictAsMap()) {
                const qpdf_object_type_e type = value.getTypeCode();
                if (key == "/Type" || key == "/Pages" || type == ot_null)
                    continue;
                text.clear();
                child(value, text);
                result.catalog.emplace_back(key, text);
            }
            QPDFObjectHandle info = pdf_.getTrailer().getKey("/Info");
            if (info.isIndirect() && info.isDictionary())
                result.info = numberOf(info);
        } else if (QPDFObjectHandle layers = root.getKey("/OCProperties"); layers.isDictionary()) {
            // Pages written as stored keep the layer states their source shows them with.
            std::string text;
            child(layers, text);
            result.catalog.emplace_back("/OCProperties", text);
        }
        describeLayers(root.getKey("/OCProperties"), result.layers);
        if (edits_ && edits_->form)
            describeForm(*edits_->form, result.form);

        writeQueue();
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].type != 0)
                result.entries.emplace_back(numbering_.number(static_cast<int>(i)), entries_[i]);
        result.hash = hash_.result();
        result.size = offset_;
        return result;
    }

private:
    void describeLayers(QPDFObjectHandle properties, PartResult::Layers& layers)
    {
        if (!properties.isDictionary() || !properties.getKey("/OCGs").isArray())
            return;
        layers.present = true;
        QPDFObjectHandle defaults = properties.getKey("/D");
        for (DefaultLayer& layer : defaultLayers(properties)) {
            const int number = numberOf(layer.group);
            layers.groups.push_back(number);
            if (layer.hidden)
                layers.hidden.push_back(number);
        }
        QPDFObjectHandle order = defaults.isDictionary() ? defaults.getKey("/Order") : QPDFObjectHandle::newNull();
        if (order.isArray()) {
            for (int i = 0; i < order.getArrayNItems(); ++i) {
                QPDFObjectHandle item = order.getArrayItem(i);
                layers.order += ' ';
                child(item, layers.order);
            }
        }
    }

    // Numbers the form's fields and its resources, and sets up the changes made to its objects:
    // all before anything is written, since a field's widgets are written where the fields are.
    void describeForm(const PdfWrittenForm& form, PartResult::Form& out)
    {
        out.present = true;
        for (const auto& [object, changes] : form.changes)
            changes_[object].changes = changes;
        for (const auto& [object, dictionary] : form.read)
            changes_[object].dictionary = dictionary;
        for (QPDFObjectHandle field : form.fields) {
            out.fields += ' ';
            child(field, out.fields);
        }
        QPDFObjectHandle dictionary = valueOf(form.form);
        if (!dictionary.isDictionary())
            return;
        for (auto [key, text] : {std::pair{"/DA", &out.da}, std::pair{"/Q", &out.q}})
            if (QPDFObjectHandle value = dictionary.getKey(key); !absent(value))
                child(value, *text);
        QPDFObjectHandle asks = valueOf(dictionary.getKey("/NeedAppearances"));
        out.needAppearances = asks.isBool() && asks.getBoolValue();
        QPDFObjectHandle resources = valueOf(dictionary.getKey("/DR"));
        if (!resources.isDictionary())
            return;
        for (auto& [key, value] : resources.getDictAsMap()) {
            if (absent(value))
                continue;
            PartResult::Form::Category category;
            category.key = key;
            QPDFObjectHandle named = valueOf(value);
            category.dictionary = named.isDictionary();
            if (!category.dictionary) {
                child(value, category.value);
            } else {
                for (auto& [name, item] : named.getDictAsMap()) {
                    if (absent(item))
                        continue;
                    std::string text;
                    child(item, text);
                    category.names.emplace_back(name, std::move(text));
                }
            }
            out.resources.push_back(std::move(category));
        }
    }

    void writeQueue()
    {
        std::string text;
        const bool release = edits_ && edits_->releaseWritten;
        // A part's pages are numbered first; each is written with what it names first, before the
        // next page, so that what is read of the source for one page is written (and released) at once.
        size_t rest = partPages_;
        // What the catalog names (a form's fields, the outline) serves every page of the part: it
        // is written first, bounded as that many pages are, so that no page is charged for it (the
        // fields of a 573-page manual's animations reach 156 000 values). A whole document (no
        // part pages) is written as one, unbounded.
        if (partPages_ > 0 && rest < queue_.size()) {
            reachedFromPage_ = 0;
            budget_ = PdfObjectCopier::kMaxReached * std::max<size_t>(1, partPages_);
            boundingPage_ = true;
            while (rest < queue_.size())
                writeObject(rest++, text, release);
        }
        budget_ = PdfObjectCopier::kMaxReached;
        for (size_t page = 0; page < partPages_; ++page) {
            // What one page reaches is bounded as the copier bounds it, so a page stored as it is
            // is refused where its copy would be.
            reachedFromPage_ = 0;
            boundingPage_ = true;
            writeObject(page, text, release);
            while (rest < queue_.size())
                writeObject(rest++, text, release);
        }
        boundingPage_ = false;
        while (rest < queue_.size())
            writeObject(rest++, text, release);
        closeObjectStream();
        writeFinished(true);
    }

    void writeObject(size_t next, std::string& text, bool release)
    {
        // A long output stops within a batch of objects when its export is cancelled.
        if (++written_ % kObjectsPerCancellationCheck == 0)
            Cancellation::check();
        Queued queued = std::move(queue_[next]);
        const int number = *slotOf(queued.og);
        auto found = changes_.find(queued.og);
        if (next >= partPages_
            && copyAsStored(queued.og, number, found != changes_.end() ? &found->second : nullptr, text, release)) {
            if (found != changes_.end())
                changes_.erase(found);
            writeFinished(false);
            return;
        }
        QPDFObjectHandle reference = queued.handle.isInitialized() ? std::move(queued.handle) : pdf_.getObjectByObjGen(queued.og);
        QPDFObjectHandle object =
            found != changes_.end() && found->second.dictionary.isInitialized() ? found->second.dictionary : valueOf(reference);
        if (object.isStream()) {
            addStream(number, object);
        } else {
            text.clear();
            if (next < partPages_) {
                if (!object.isDictionary())
                    throw PdfError("a page is not a page object");
                unparsePage(reference, object, text);
            } else if (found != changes_.end()) {
                changed(object, found->second.changes, text, &found->second.stored);
                changes_.erase(found);
            } else {
                unparse(object, text);
            }
            addMember(number, text);
        }
        // Written objects are only ever named again by number: their values can go. One read as
        // stored is the caller's value, gone with `object`; qpdf holds only what it read itself.
        if (release && (!stored_ || object.isIndirect()))
            pdf_.replaceObject(queued.og, QPDFObjectHandle::newNull());
        writeFinished(false);
    }

    // Writes object `og` (numbered `number`) as its stored text with references renumbered, where
    // the file stores it plainly and it is not a stream: nothing of it is parsed, and what it
    // refers to is queued by number alone. With `changes`, a dictionary's entries they replace are
    // left out and the changes written after the rest. False where it must be read and written as
    // a value.
    bool copyAsStored(QPDFObjGen og, int number, Changed* changed, std::string& text, bool release)
    {
        if (!copiesStoredText_)
            return false;
        std::optional<PdfStoredObjects::Text> stored;
        try {
            stored = stored_->storedText(og);
        } catch (const PdfStoredObjects::Irregular&) {
            return false;
        }
        if (!stored)
            return false;
        const std::optional<PdfStoredValue> value =
            scanStoredValue(stored->bytes, stored->offset, stored->own ? std::optional(og) : std::nullopt);
        PdfAnnotationChanges* changes = changed ? &changed->changes : nullptr;
        if (!value)
            return !changed && stored->own && copyStreamAsStored(og, number, *stored, release);
        if (changed && !value->dictionary)
            return false;
        count(value->values);
        text.clear();
        const PdfStoredReference renumbered = storedReferences();
        if (changed) {
            text += "<<";
            copyStoredEntries(*value, text, renumbered, [&](std::string_view key) {
                return replaced(*changes, key) || replaced(changed->stored, key);
            });
            for (auto& [key, value] : *changes)
                entry(key, value, text);
            storedEntries(changed->stored, text);
            text += " >>";
        } else {
            copyStoredValue(*value, text, renumbered);
        }
        addMember(number, text);
        // qpdf may hold an object of its own that something read through it before.
        if (release && stored->own)
            pdf_.replaceObject(og, QPDFObjectHandle::newNull());
        return true;
    }

    // Stream `og` (numbered `number`, stored as `stored`) written with its dictionary's entries
    // copied as stored and its data straight from the file's bytes, where both are exactly what
    // qpdf would read (scanStoredStream) and nothing of its filter is to be rewritten. The data is
    // not copied: the document's bytes outlive the serializer, which has written every piece by the
    // time it returns. False where qpdf reads it (addStream).
    bool copyStreamAsStored(QPDFObjGen og, int number, const PdfStoredObjects::Text& stored, bool release)
    {
        const std::optional<PdfStoredStream> stream =
            scanStoredStream(stored.bytes, stored.offset, og, [&](QPDFObjGen length) { return stored_->storedLength(length); });
        if (!stream)
            return false;
        const PdfStoredValue& dictionary = stream->dictionary;
        // A filter or its parameters given by reference (or as null) are qpdf's to resolve.
        bool filtered = false;
        for (const PdfStoredValue::Entry& entry : dictionary.entries) {
            const std::string_view key = entry.name(dictionary.bytes);
            if (key != "/Filter" && key != "/DecodeParms")
                continue;
            if (std::any_of(dictionary.places.begin(), dictionary.places.end(),
                            [&](const PdfStoredValue::Place& p) { return p.start >= entry.key && p.start < entry.end; }))
                return false;
            filtered = filtered || key == "/Filter";
        }
        // Counted as its dictionary's entries are when qpdf reads them: the dictionary itself and
        // /Length are not.
        count(dictionary.values - 1 - (stream->directLength ? 1 : 0));
        auto piece = std::make_unique<Piece>();
        piece->number = number;
        // Data with no filter is compressed here, as addStream does; parameters without a filter
        // mean nothing, and with ours they would be misread.
        piece->compress = !filtered && stream->size > 0;
        copyStoredEntries(dictionary, piece->dictionary, storedReferences(), [&](std::string_view key) {
            return key == "/Length" || (piece->compress && key == "/DecodeParms");
        });
        if (piece->compress) {
            piece->data.assign(stream->bytes());
            piece->dictionary += " /Filter /FlateDecode";
        } else {
            piece->file = stream->bytes();
        }
        enqueue(std::move(piece));
        // qpdf may hold the stream already, if something read it through qpdf before.
        if (release)
            pdf_.replaceObject(og, QPDFObjectHandle::newNull());
        return true;
    }

    // References in a stored value as written (storedReference).
    PdfStoredReference storedReferences()
    {
        return [this](QPDFObjGen referred, bool entry, std::string& out) { return storedReference(referred, entry, out); };
    }

    // `values` more against the bound on what the page being written reaches.
    void count(size_t values)
    {
        if (boundingPage_ && (reachedFromPage_ += values) > budget_)
            throw PdfObjectLimitError();
    }

    // A part's page (`page` its dictionary): the file's page tree as its parent, inherited
    // attributes on the page.
    void unparsePage(const QPDFObjectHandle& reference, QPDFObjectHandle page, std::string& out)
    {
        out += "<<";
        entries(page, out, false, pageTree_);
        if (edits_ && edits_->annotations && holds(page, "/Annots")) {
            out += " /Annots [";
            for (PdfWrittenAnnotation& annotation : edits_->annotations(reference, page)) {
                out += ' ';
                if (!annotation.annotation.isIndirect()) {
                    changed(annotation.annotation, annotation.changes, out);
                    continue;
                }
                const bool first = *slotOf(annotation.annotation.getObjGen()) == 0;
                child(annotation.annotation, out);
                if (first && (!annotation.changes.empty() || !annotation.storedChanges.empty())) {
                    // A widget that is its field's dictionary may be changed as a field too.
                    Changed& changed = changes_[annotation.annotation.getObjGen()];
                    for (auto& change : annotation.changes)
                        if (!replaced(changed.changes, change.first))
                            changed.changes.push_back(std::move(change));
                    for (auto& change : annotation.storedChanges)
                        if (!replaced(changed.stored, change.first))
                            changed.stored.push_back(std::move(change));
                    // A link read for its rewritten keys only brings no dictionary: one read
                    // already (a field's) stays.
                    if (annotation.dictionary.isInitialized())
                        changed.dictionary = annotation.dictionary;
                }
            }
            out += " ]";
        }
        // What the page lacks, from the nearest node above that has it, climbing once.
        constexpr size_t keyCount = std::size(kInheritedKeys);
        std::array<std::string, keyCount> inherited;
        std::array<bool, keyCount> wanted{};
        for (size_t i = 0; i < keyCount; ++i)
            wanted[i] = !holds(page, kInheritedKeys[i]);
        size_t missing = static_cast<size_t>(std::count(wanted.begin(), wanted.end(), true));
        QPDFObjectHandle node = page.getKey("/Parent");
        for (int depth = 0; missing > 0 && depth <= PdfPageTree::kMaxDepth; ++depth) {
            node = pageTreeNode(node);
            if (!node.isDictionary())
                break;
            for (size_t i = 0; i < keyCount; ++i) {
                if (!wanted[i])
                    continue;
                QPDFObjectHandle value = node.getKey(kInheritedKeys[i]);
                if (absent(value))
                    continue;
                wanted[i] = false;
                --missing;
                child(value, inherited[i]);
            }
            node = node.getKey("/Parent");
        }
        for (size_t i = 0; i < keyCount; ++i) {
            if (inherited[i].empty())
                continue;
            out += ' ';
            out += kInheritedKeys[i];
            out += ' ';
            out += inherited[i];
        }
        out += " >>";
    }

    // An object as this serializer reads it: as stored where it reads so, else through qpdf.
    QPDFObjectHandle valueOf(const QPDFObjectHandle& object)
    {
        return stored_ ? stored_->valueOrResolved(object) : object;
    }

    // A node of the source's page tree: the few nodes above the pages are read once each.
    QPDFObjectHandle pageTreeNode(const QPDFObjectHandle& node)
    {
        if (!stored_ || !node.isIndirect())
            return node;
        auto [found, added] = nodes_.try_emplace(node.getObjGen());
        if (added)
            found->second = stored_->valueOrResolved(node);
        return found->second;
    }

    // Whether `dictionary` has a value for `key` (qpdf's hasKey, which would read a reference
    // through qpdf). A value written already holds, though released since (a page's resources
    // that a form field's appearance shares are written with the fields, before the page).
    bool holds(QPDFObjectHandle& dictionary, const char* key)
    {
        QPDFObjectHandle value = dictionary.getKey(key);
        return !absent(value);
    }

    // Whether indirect `value`, not numbered yet, names nothing to write (qpdf reads it as null).
    bool namesNothing(QPDFObjectHandle value)
    {
        if (stored_)
            return stored_->isNull(value.getObjGen());
        const qpdf_object_type_e type = value.getTypeCode();
        return type == ot_null || type == ot_reserved || type == ot_uninitialized || type == ot_destroyed;
    }

    // Whether a dictionary value means no entry: null, unless it is an object written (and
    // perhaps released) already.
    bool absent(QPDFObjectHandle& value)
    {
        if (!value.isIndirect())
            return value.isNull();
        const int number = *slotOf(value.getObjGen());
        return number <= 0 && (stored_ ? stored_->isNull(value.getObjGen()) : value.isNull());
    }
    // The same for a reference read as stored text.
    bool absent(QPDFObjGen og) { return *slotOf(og) <= 0 && stored_->isNull(og); }

    // Dictionary `dictionary` as written with `changes` (and `stored`) made to its entries.
    void changed(QPDFObjectHandle dictionary, PdfAnnotationChanges& changes, std::string& out,
                 const PdfStoredChanges* stored = nullptr)
    {
        out += "<<";
        for (auto& [key, value] : dictionary.getDictAsMap())
            if (!replaced(changes, key) && !(stored && replaced(*stored, key)))
                entry(key, value, out);
        for (auto& [key, value] : changes)
            entry(key, value, out);
        if (stored)
            storedEntries(*stored, out);
        out += " >>";
    }

    template <typename Changes>
    static bool replaced(const Changes& changes, std::string_view key)
    {
        return std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == key; });
    }

    // Entries given as stored text of the source (arrays and dictionaries), each as " /Key value"
    // with its references renumbered.
    void storedEntries(const PdfStoredChanges& stored, std::string& out)
    {
        for (const auto& [key, text] : stored) {
            const std::optional<PdfStoredValue> value = scanStoredValue(text, 0);
            if (!value)
                throw PdfError("a rewritten annotation entry is not plain text");
            out += ' ';
            appendName(out, key);
            out += ' ';
            copyStoredValue(*value, out, storedReferences());
        }
    }

    // A reference in stored text as written (PdfStoredReference): false for an entry's value that
    // means no entry.
    bool storedReference(QPDFObjGen referred, bool entry, std::string& out)
    {
        if (entry && absent(referred))
            return false;
        reference(referred, nullptr, out);
        return true;
    }

    // One dictionary entry as " /Key value"; a value that means no entry writes nothing.
    void entry(const std::string& key, QPDFObjectHandle& value, std::string& out)
    {
        if (absent(value))
            return;
        out += ' ';
        appendName(out, key);
        out += ' ';
        child(value, out);
    }

    // The output number of an indirect object, given on first sight (the object is queued).
    int numberOf(QPDFObjectHandle& object) { return numberOf(object.getObjGen(), &object); }

    // The same for `og`, read when written (through `handle` when given).
    int numberOf(QPDFObjGen og, const QPDFObjectHandle* handle)
    {
        int* slot = slotOf(og);
        if (*slot == 0) {
            *slot = numbering_.number(++lastNumber_);
            queue_.push_back({og, handle ? *handle : QPDFObjectHandle()});
        }
        return *slot;
    }

    int* slotOf(const QPDFObjGen& og)
    {
        const int id = og.getObj();
        if (og.getGen() == 0 && id > 0 && id < kDenseNumbers) {
            if (static_cast<size_t>(id) >= renumbered_.size())
                renumbered_.resize(std::max(renumbered_.size() * 2, static_cast<size_t>(id) + 1), 0);
            return &renumbered_[static_cast<size_t>(id)];
        }
        return &others_[(static_cast<unsigned long long>(static_cast<unsigned>(id)) << 32) | static_cast<unsigned>(og.getGen())];
    }

    // The value as written, references renumbered.
    void unparse(QPDFObjectHandle object, std::string& out) { unparse(object, object.getTypeCode(), out); }

    void unparse(QPDFObjectHandle& object, qpdf_object_type_e type, std::string& out)
    {
        if (boundingPage_ && ++reachedFromPage_ > budget_)
            throw PdfObjectLimitError();
        switch (type) {
        case ot_boolean:
            out += object.getBoolValue() ? "true" : "false";
            break;
        case ot_integer:
            appendInteger(out, object.getIntValue());
            break;
        case ot_real:
            out += object.getRealValue();
            break;
        case ot_name:
            appendName(out, object.getName());
            break;
        case ot_string:
            out += object.unparse();
            break;
        case ot_array: {
            out += '[';
            const int count = object.getArrayNItems();
            for (int i = 0; i < count; ++i) {
                if (i > 0)
                    out += ' ';
                QPDFObjectHandle item = object.getArrayItem(i);
                child(item, out);
            }
            out += ']';
            break;
        }
        case ot_dictionary:
            out += "<<";
            entries(object, out, false);
            out += " >>";
            break;
        default:
            out += "null";
            break;
        }
    }

    void child(QPDFObjectHandle& value, std::string& out)
    {
        if (value.isIndirect())
            reference(value.getObjGen(), &value, out);
        else
            unparse(value, value.getTypeCode(), out);
    }

    // A reference to `og` as written (`handle` its object, when there is one already).
    void reference(QPDFObjGen og, const QPDFObjectHandle* handle, std::string& out)
    {
        // Numbered before (and perhaps released since): named by its number whatever it holds now.
        int number = *slotOf(og);
        if (number == 0) {
            if (handle ? namesNothing(*handle) : stored_->isNull(og)) {
                out += "null";
                return;
            }
            if (edits_ && edits_->isSourcePage && edits_->isSourcePage(og)) {
                *slotOf(og) = kWrittenAsNull; // a page left out
                out += "null";
                return;
            }
            number = numberOf(og, handle);
        }
        if (number == kWrittenAsNull) {
            out += "null";
            return;
        }
        appendInteger(out, number);
        out += " 0 R";
    }

    // A dictionary's entries, each as " /Key value"; null values mean no entry. A page's /Parent
    // becomes `parent` when one is given.
    void entries(QPDFObjectHandle dictionary, std::string& out, bool streamDictionary, int parent = 0)
    {
        for (auto& [key, value] : dictionary.getDictAsMap()) {
            if (streamDictionary && key == "/Length")
                continue;
            if (parent > 0 && key == "/Annots" && edits_ && edits_->annotations)
                continue; // written by unparsePage as the edits give them
            if (parent > 0 && key == "/Parent" && !absent(value)) {
                out += " /Parent ";
                appendInteger(out, parent);
                out += " 0 R";
            } else {
                entry(key, value, out);
            }
        }
    }

    void addStream(int number, QPDFObjectHandle& stream)
    {
        QPDFObjectHandle dictionary = stream.getDict();
        auto piece = std::make_unique<Piece>();
        piece->number = number;
        entries(dictionary, piece->dictionary, true);
        std::shared_ptr<Buffer> data = stream.getRawStreamData();
        piece->compress = !dictionary.hasKey("/Filter") && stream.getFilterOnWrite() && data->getSize() > 0;
        if (!piece->compress) {
            // Written as stored, straight from qpdf's buffer: a scanned page's image is not copied again.
            piece->stored = std::move(data);
        } else {
            piece->data.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            data.reset();
            // Parameters without a filter mean nothing; with ours they would be misread.
            if (dictionary.hasKey("/DecodeParms")) {
                piece->dictionary.clear();
                QPDFObjectHandle copy = dictionary.shallowCopy();
                copy.removeKey("/DecodeParms");
                entries(copy, piece->dictionary, true);
            }
            piece->dictionary += " /Filter /FlateDecode";
        }
        enqueue(std::move(piece));
    }

    void addMember(int number, const std::string& text)
    {
        if (!objects_) {
            objects_ = std::make_unique<Piece>();
            objects_->compress = true;
        }
        objects_->members.emplace_back(number, objects_->data.size());
        objects_->data += text;
        objects_->data += '\n';
        if (objects_->members.size() >= kObjectsPerStream)
            closeObjectStream();
    }

    void closeObjectStream()
    {
        if (!objects_)
            return;
        std::unique_ptr<Piece> piece = std::move(objects_);
        piece->number = numbering_.number(++lastNumber_);
        std::string header;
        for (const auto& [number, offset] : piece->members) {
            appendInteger(header, number);
            header += ' ';
            appendInteger(header, static_cast<long long>(offset));
            header += ' ';
        }
        header += '\n';
        piece->dictionary = " /Type /ObjStm /N ";
        appendInteger(piece->dictionary, static_cast<long long>(piece->members.size()));
        piece->dictionary += " /First ";
        appendInteger(piece->dictionary, static_cast<long long>(header.size()));
        piece->dictionary += " /Filter /FlateDecode";
        piece->data.insert(0, header);
        enqueue(std::move(piece));
    }

    void enqueue(std::shared_ptr<Piece> piece)
    {
        piece->counted = piece->bytes().size();
        pendingBytes_ += piece->counted;
        if (piece->compress)
            pool_.submit(piece);
        else
            piece->done.store(true, std::memory_order_relaxed);
        pending_.push_back(std::move(piece));
    }

    // Writes the pieces at the front whose data is ready; waits for them when too many are
    // pending, or for all of them when `all`.
    void writeFinished(bool all)
    {
        while (!pending_.empty()) {
            Piece* piece = pending_.front().get();
            const bool mustWait = all || pending_.size() > kPendingPieces || pendingBytes_ > kPendingBytes;
            if (piece->compress) {
                if (mustWait)
                    pool_.wait(piece);
                else if (!pool_.isDone(piece))
                    return;
            }
            if (piece->failed)
                throw PdfError("cannot compress the output");
            writePiece(*piece);
            pendingBytes_ -= piece->counted;
            pending_.pop_front();
        }
    }

    void writePiece(const Piece& piece)
    {
        entry(piece.number) = {1, offset_, 0};
        for (size_t i = 0; i < piece.members.size(); ++i)
            entry(piece.members[i].first) = {2, static_cast<unsigned long long>(piece.number), static_cast<unsigned>(i)};
        std::string head;
        appendInteger(head, piece.number);
        head += " 0 obj\n<<";
        head += piece.dictionary;
        const std::string_view data = piece.bytes();
        head += " /Length ";
        appendInteger(head, static_cast<long long>(data.size()));
        head += " >>\nstream\n";
        send(head);
        send(data);
        send("\nendstream\nendobj\n");
    }

    // The entry of one of this serializer's numbers, kept by its place in the lane (a whole file's
    // entries are then by object number, as the cross-reference stream lists them).
    Entry& entry(int number)
    {
        const size_t index = static_cast<size_t>(numbering_.nth(number));
        if (entries_.size() <= index)
            entries_.resize(index + 1);
        return entries_[index];
    }

    void send(std::string_view bytes)
    {
        sink_(bytes);
        hash_.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        offset_ += bytes.size();
    }

    QPDF& pdf_;
    std::function<void(std::string_view)> sink_;
    Numbering numbering_;
    const PdfStoredPagesEdits* edits_ = nullptr;
    PdfStoredObjects* stored_ = nullptr; // reads the source's objects as stored
    std::map<QPDFObjGen, QPDFObjectHandle> nodes_; // page tree nodes read as stored
    std::map<QPDFObjGen, Changed> changes_; // indirect annotations and form fields written with changes
    size_t partPages_ = 0; // a part's pages come first in the queue
    size_t written_ = 0;   // objects written so far, for the cancellation checks
    size_t reachedFromPage_ = 0; // values written for the current part page
    bool boundingPage_ = false;
    size_t budget_ = PdfObjectCopier::kMaxReached; // of reachedFromPage_
    int pageTree_ = 0;
    std::vector<int> renumbered_; // by the object number in `pdf_` (generation 0)
    std::unordered_map<unsigned long long, int> others_;
    // Indirect objects in the order they were numbered, with their object where one was at hand.
    struct Queued {
        QPDFObjGen og;
        QPDFObjectHandle handle;
    };
    std::vector<Queued> queue_;
    bool copiesStoredText_ = false; // objects are written as their stored text where they can be
    int lastNumber_ = 0;
    std::unique_ptr<Piece> objects_; // the object stream being filled
    std::deque<std::shared_ptr<Piece>> pending_;
    size_t pendingBytes_ = 0;
    std::vector<Entry> entries_;
    unsigned long long offset_ = 0;
    QCryptographicHash hash_{QCryptographicHash::Md5};
    CompressionPool& pool_ = CompressionPool::shared();
};

// Collects output and writes it to `fd` in large blocks.
class FileSink {
public:
    explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kBlock); }
    void add(std::string_view bytes)
    {
        if (buffer_.size() + bytes.size() > kBlock) {
            flush();
            if (bytes.size() >= kBlock) {
                put(bytes.data(), bytes.size());
                return;
            }
        }
        buffer_ += bytes;
    }
    void flush()
    {
        put(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

private:
    static constexpr size_t kBlock = 1u << 20;
    void put(const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw PdfError(std::string("cannot write the file: ") + std::strerror(errno));
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
    }
    int fd_;
    std::string buffer_;
};

} // namespace

void appendPdfName(std::string& out, const std::string& name) { appendName(out, name); }

void serializePdf(QPDF& pdf, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw PdfError(std::string("cannot open the file for writing: ") + std::strerror(errno));
    try {
        FileSink sink(fd);
        mappedQpdfErrors([&] {
            Serializer serializer(pdf, [&](std::string_view bytes) { sink.add(bytes); });
            serializer.run();
        });
        sink.flush();
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        throw PdfError(std::string("cannot write the file: ") + std::strerror(errno));
}

QByteArray serializePdfToBytes(QPDF& pdf)
{
    QByteArray out;
    mappedQpdfErrors([&] {
        Serializer serializer(pdf, [&](std::string_view bytes) {
            out.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
        });
        serializer.run();
    });
    return out;
}

namespace {

// The file's own objects sit in lane 0: its page tree, its catalog, the object stream holding them
// and the cross-reference stream.
constexpr int kShellPageTree = 1;
constexpr int kShellCatalog = 2;
constexpr int kShellObjects = 3;
constexpr int kShellXref = 4;

int openForWriting(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw PdfError(std::string("cannot open the file for writing: ") + std::strerror(errno));
    return fd;
}

// The file the first part was written into in place, opened to add the rest after its first
// `length` bytes (what a finish that failed part-way added goes). Not O_APPEND: copy_file_range
// refuses a file opened so.
int openAfter(const QString& path, unsigned long long length)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw PdfError(std::string("cannot open the file for writing: ") + std::strerror(errno));
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::lseek(fd, static_cast<off_t>(length), SEEK_SET) < 0) {
        const int error = errno;
        ::close(fd);
        throw PdfError(std::string("cannot write the file: ") + std::strerror(error));
    }
    return fd;
}

void closeWritten(int fd)
{
    if (::close(fd) != 0)
        throw PdfError(std::string("cannot write the file: ") + std::strerror(errno));
}

// Appends the whole file `from` to `fd` (in the kernel where the file system allows it).
void appendFile(int fd, const QString& from, unsigned long long size)
{
    const QByteArray name = QFile::encodeName(from);
    const int in = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw PdfError(std::string("cannot read a part of the output: ") + std::strerror(errno));
    unsigned long long left = size;
    bool kernelCopy = true;
    std::string buffer;
    while (left > 0) {
        ssize_t moved = -1;
        if (kernelCopy) {
            moved = ::copy_file_range(in, nullptr, fd, nullptr, static_cast<size_t>(std::min<unsigned long long>(left, 1u << 30)), 0);
            if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
        } else {
            buffer.resize(1u << 20);
            moved = ::read(in, buffer.data(), buffer.size());
            if (moved > 0) {
                for (size_t done = 0; done < static_cast<size_t>(moved);) {
                    const ssize_t written = ::write(fd, buffer.data() + done, static_cast<size_t>(moved) - done);
                    if (written < 0 && errno == EINTR)
                        continue;
                    if (written < 0) {
                        ::close(in);
                        throw PdfError(std::string("cannot write the file: ") + std::strerror(errno));
                    }
                    done += static_cast<size_t>(written);
                }
            }
        }
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0) {
            const int error = moved < 0 ? errno : EIO;
            ::close(in);
            throw PdfError(std::string("cannot write the file: ") + std::strerror(error));
        }
        left -= static_cast<unsigned long long>(moved);
    }
    ::close(in);
}

} // namespace

// " /AcroForm << … >>": the forms the parts bring, joined (see PdfWrittenForm).
std::string joinedForm(const std::vector<std::optional<PartResult>>& parts)
{
    std::string fields, da, q;
    bool first = true, needAppearances = false;
    std::vector<PartResult::Form::Category> resources;
    for (const std::optional<PartResult>& part : parts) {
        const PartResult::Form& form = part->form;
        if (!form.present)
            continue;
        fields += form.fields;
        if (first) {
            da = form.da;
            q = form.q;
            first = false;
        }
        needAppearances = needAppearances || form.needAppearances;
        for (const PartResult::Form::Category& category : form.resources) {
            auto existing = std::find_if(resources.begin(), resources.end(),
                                         [&](const PartResult::Form::Category& c) { return c.key == category.key; });
            if (existing == resources.end()) {
                resources.push_back(category);
                continue;
            }
            if (!existing->dictionary || !category.dictionary)
                continue;
            for (const auto& named : category.names)
                if (std::none_of(existing->names.begin(), existing->names.end(),
                                 [&](const auto& n) { return n.first == named.first; }))
                    existing->names.push_back(named);
        }
    }
    std::string out = " /AcroForm << /Fields [" + fields + " ]";
    for (auto [key, value] : {std::pair{"/DA", &da}, std::pair{"/Q", &q}}) {
        if (value->empty())
            continue;
        out += ' ';
        out += key;
        out += ' ';
        out += *value;
    }
    if (!resources.empty()) {
        out += " /DR <<";
        for (const PartResult::Form::Category& category : resources) {
            out += ' ';
            appendName(out, category.key);
            if (!category.dictionary) {
                out += ' ';
                out += category.value;
                continue;
            }
            out += " <<";
            for (const auto& [name, value] : category.names) {
                out += ' ';
                appendName(out, name);
                out += ' ';
                out += value;
            }
            out += " >>";
        }
        out += " >>";
    }
    if (needAppearances)
        out += " /NeedAppearances true";
    out += " >>";
    return out;
}

struct PdfPartsFile::Private {
    QString path;
    Numbering shell;
    std::vector<std::optional<PartResult>> parts;
    bool finished = false;

    // The first part is written in place, after the header, and the others are appended to it:
    // creating, copying and removing a part file of its own is most of what a short file costs (a
    // split writes thousands), and copying the first part would be the output's first half again.
    static bool inPlace(int part) { return part == 0; }
    QString partPath(int part) const { return inPlace(part) ? path : path + QStringLiteral(".part%1").arg(part + 1); }
    int number(int nth) const { return shell.number(nth); }
};

PdfPartsFile::PdfPartsFile(const QString& path, int partCount) : d(std::make_unique<Private>())
{
    if (partCount < 1)
        throw PdfError("a file needs a part");
    d->path = path;
    d->shell = Numbering{0, partCount + 1};
    d->parts.resize(static_cast<size_t>(partCount));
}

PdfPartsFile::~PdfPartsFile()
{
    for (int part = 0; part < partCount(); ++part)
        if (!Private::inPlace(part) || !d->finished)
            QFile::remove(d->partPath(part));
}

int PdfPartsFile::partCount() const { return static_cast<int>(d->parts.size()); }

void PdfPartsFile::writePart(int part, QPDF& document)
{
    if (part < 0 || part >= partCount())
        throw PdfError("part index out of range");
    std::vector<QPDFObjectHandle> pages;
    mappedQpdfErrors([&] { pages = document.getAllPages(); });
    write(part, document, pages, {}, true);
}

void PdfPartsFile::write(int part, QPDF& document, const std::vector<QPDFObjectHandle>& pages,
                         const std::vector<QPDFObjectHandle>& elsewhere, bool withCatalog,
                         const PdfStoredPagesEdits& edits)
{
    const int fd = openForWriting(d->partPath(part));
    try {
        FileSink sink(fd);
        if (Private::inPlace(part))
            sink.add(kHeader);
        mappedQpdfErrors([&] {
            Serializer serializer(document, [&](std::string_view bytes) { sink.add(bytes); },
                                  Numbering{part + 1, d->shell.stride}, &edits);
            d->parts[static_cast<size_t>(part)] = serializer.runPart(
                pages, d->number(kShellPageTree), d->number(kShellCatalog), withCatalog, elsewhere);
        });
        sink.flush();
    } catch (...) {
        ::close(fd);
        throw;
    }
    closeWritten(fd);
}

void PdfPartsFile::writePages(int part, QPDF& source, const std::vector<int>& pageIndexes,
                              const PdfStoredPagesEdits& edits, const std::vector<QPDFObjectHandle>* sourcePages)
{
    if (part < 0 || part >= partCount())
        throw PdfError("part index out of range");
    std::vector<QPDFObjectHandle> pages, elsewhere;
    mappedQpdfErrors([&] {
        std::vector<QPDFObjectHandle> walked;
        if (!sourcePages)
            walked = PdfPageTree::pageObjects(source);
        const std::vector<QPDFObjectHandle>& all = sourcePages ? *sourcePages : walked;
        pages.reserve(pageIndexes.size());
        for (int index : pageIndexes) {
            if (index < 0 || static_cast<size_t>(index) >= all.size())
                throw PdfError("page index out of range");
            pages.push_back(all[static_cast<size_t>(index)]);
        }
        if (!edits.isSourcePage) {
            std::vector<bool> listed(all.size(), false);
            for (int index : pageIndexes)
                listed[static_cast<size_t>(index)] = true;
            for (size_t i = 0; i < all.size(); ++i)
                if (!listed[i])
                    elsewhere.push_back(all[i]);
        }
    });
    write(part, source, pages, elsewhere, false, edits);
}

void PdfPartsFile::finish(const std::vector<PdfPartPage>& order)
{
    for (const std::optional<PartResult>& part : d->parts)
        if (!part)
            throw PdfError("a part of the file was not written");

    std::vector<Entry> entries;
    auto entry = [&](int number) -> Entry& {
        if (entries.size() <= static_cast<size_t>(number))
            entries.resize(static_cast<size_t>(number) + 1);
        return entries[static_cast<size_t>(number)];
    };
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(QByteArrayView(kHeader.data(), static_cast<qsizetype>(kHeader.size())));
    unsigned long long offset = kHeader.size();
    for (const std::optional<PartResult>& part : d->parts) {
        for (const auto& [number, e] : part->entries)
            entry(number) = e.type == 1 ? Entry{1, e.field2 + offset, 0} : e;
        hash.addData(part->hash);
        offset += part->size;
    }

    // The page tree and the catalog, in an object stream of their own.
    std::string tree = "<< /Type /Pages /Count ";
    appendInteger(tree, static_cast<long long>(order.size()));
    tree += " /Kids [";
    std::vector<std::vector<bool>> listed(d->parts.size());
    for (size_t part = 0; part < d->parts.size(); ++part)
        listed[part].assign(d->parts[part]->pages.size(), false);
    for (const PdfPartPage& page : order) {
        if (page.part < 0 || page.part >= partCount())
            throw PdfError("part index out of range");
        const std::vector<int>& pages = d->parts[static_cast<size_t>(page.part)]->pages;
        if (page.pageIndex < 0 || static_cast<size_t>(page.pageIndex) >= pages.size())
            throw PdfError("page index out of range");
        auto seen = listed[static_cast<size_t>(page.part)][static_cast<size_t>(page.pageIndex)];
        if (seen)
            throw PdfError("a page is listed twice");
        seen = true;
        appendInteger(tree, pages[static_cast<size_t>(page.pageIndex)]);
        tree += " 0 R ";
    }
    tree += "] >>\n";
    std::string catalog = "<< /Type /Catalog /Pages ";
    appendInteger(catalog, d->number(kShellPageTree));
    catalog += " 0 R";
    std::set<std::string> keys;
    int info = 0;
    // Layers of several parts are joined: each group keeps the state its own source gives it.
    const auto layered = std::count_if(d->parts.begin(), d->parts.end(),
                                       [](const std::optional<PartResult>& part) { return part->layers.present; });
    if (layered > 1) {
        keys.insert("/OCProperties");
        std::string groups, hidden, order;
        for (const std::optional<PartResult>& part : d->parts) {
            for (int number : part->layers.groups) {
                appendInteger(groups, number);
                groups += " 0 R ";
            }
            for (int number : part->layers.hidden) {
                appendInteger(hidden, number);
                hidden += " 0 R ";
            }
            order += part->layers.order;
        }
        catalog += " /OCProperties << /OCGs [" + groups + "] /D << /BaseState /ON /OFF [" + hidden + "]";
        if (!order.empty())
            catalog += " /Order [" + order + " ]";
        catalog += " >> >>";
    }
    if (std::any_of(d->parts.begin(), d->parts.end(), [](const std::optional<PartResult>& part) { return part->form.present; })) {
        keys.insert("/AcroForm");
        for (const std::optional<PartResult>& part : d->parts)
            for (const auto& [key, value] : part->catalog)
                if (key == "/AcroForm")
                    throw PdfError("a copied form cannot join forms written as stored");
        catalog += joinedForm(d->parts);
    }
    for (const std::optional<PartResult>& part : d->parts) {
        for (const auto& [key, value] : part->catalog) {
            if (!keys.insert(key).second)
                continue;
            catalog += ' ';
            appendName(catalog, key);
            catalog += ' ';
            catalog += value;
        }
        if (info == 0)
            info = part->info;
    }
    catalog += " >>\n";

    std::string members;
    appendInteger(members, d->number(kShellPageTree));
    members += " 0 ";
    appendInteger(members, d->number(kShellCatalog));
    members += ' ';
    appendInteger(members, static_cast<long long>(tree.size()));
    members += '\n';
    const std::string data = tree + catalog;
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                  reinterpret_cast<const Bytef*>((members + data).data()), static_cast<uLong>(members.size() + data.size()),
                  Z_DEFAULT_COMPRESSION)
        != Z_OK)
        throw PdfError("cannot compress the page tree");
    compressed.resize(size);
    std::string shell;
    appendInteger(shell, d->number(kShellObjects));
    shell += " 0 obj\n<< /Type /ObjStm /N 2 /First ";
    appendInteger(shell, static_cast<long long>(members.size()));
    shell += " /Filter /FlateDecode /Length ";
    appendInteger(shell, static_cast<long long>(compressed.size()));
    shell += " >>\nstream\n";
    shell += compressed;
    shell += "\nendstream\nendobj\n";
    entry(d->number(kShellObjects)) = {1, offset, 0};
    entry(d->number(kShellPageTree)) = {2, static_cast<unsigned long long>(d->number(kShellObjects)), 0};
    entry(d->number(kShellCatalog)) = {2, static_cast<unsigned long long>(d->number(kShellObjects)), 1};
    hash.addData(QByteArrayView(shell.data(), static_cast<qsizetype>(shell.size())));
    const unsigned long long xrefStart = offset + shell.size();
    entry(d->number(kShellXref)) = {1, xrefStart, 0};
    const std::string xref =
        xrefStream(entries, d->number(kShellXref), xrefStart, d->number(kShellCatalog), info, hash.result());

    const int fd = openAfter(d->path, kHeader.size() + d->parts.front()->size);
    try {
        for (int part = 1; part < partCount(); ++part)
            appendFile(fd, d->partPath(part), d->parts[static_cast<size_t>(part)]->size);
        FileSink sink(fd);
        sink.add(shell);
        sink.add(xref);
        sink.flush();
    } catch (...) {
        ::close(fd);
        throw;
    }
    closeWritten(fd);
    d->finished = true;
    for (int part = 1; part < partCount(); ++part)
        QFile::remove(d->partPath(part));
}
