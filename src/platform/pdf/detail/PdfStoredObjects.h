#pragma once

#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class QPDF;

// Objects of one parse as the file stores them. One kept in an object stream is parsed here from
// the stream's decoded bytes, which qpdf would otherwise parse whole into its cache, and keep for
// the parse's life, as soon as one object of the stream is read. One kept on its own is parsed here
// from the file's bytes where they were given, else (where it is a stream, or the file is
// encrypted) through qpdf, which parses that object alone. What is read here is a value of the
// caller's: dropping it frees it. References inside it are qpdf's (unresolved until something reads them).
// Only for a parse that qpdf opened without warnings and whose objects nothing changed since: the
// answers are the file's, not the parse's. Once qpdf warns about something it read later, read()
// throws Irregular and the other calls read through qpdf. Used by one thread at a time, with the
// parse.
class PdfStoredObjects {
public:
    // Hashes string keys as views, so that maps by text are searched with views of stored text.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Something the file stores otherwise than a plain reading expects (an object stream that is
    // none, an object missing from the stream the table names): qpdf's own reading decides.
    struct Irregular {};

    // `file`: the bytes `pdf` parsed, when nothing in the parse has changed since (else empty):
    // then storedText() also finds objects kept on their own.
    explicit PdfStoredObjects(QPDF& pdf, std::string_view file = {});

    // Where the stored text of `og` begins: in the file (`own`, "N G obj …") or in its object
    // stream's decoded bytes (the object's value). Null for an object stored otherwise, one kept on
    // its own when no file was given, or once qpdf has warned. Throws Irregular.
    struct Text {
        std::string_view bytes;
        size_t offset = 0;
        bool own = false;
    };
    std::optional<Text> storedText(QPDFObjGen og);

    // The object `og` as stored; a null object when the file has none by that number. Throws
    // Irregular, and what qpdf throws for an object it cannot read.
    QPDFObjectHandle read(QPDFObjGen og);
    // `value` itself, or the object it refers to (read()).
    QPDFObjectHandle value(QPDFObjectHandle value) { return value.isIndirect() ? read(value.getObjGen()) : value; }
    // The same, reading through qpdf where the file is irregular (never throws Irregular).
    QPDFObjectHandle valueOrResolved(QPDFObjectHandle value);
    // The integer object `og` stores plainly as its whole value (a stream's /Length given by
    // reference); nothing where it stores anything else or the file is irregular.
    std::optional<long long> storedLength(QPDFObjGen og);
    // Whether the object `og` is null as read: the file stores none by that number, or stores
    // null as an object of its own (told from its stored text where the file was given, else read
    // through qpdf as read() would). A null kept in an object
    // stream is not looked for: a reference to it stays a reference, which means the same.
    bool isNull(QPDFObjGen og);
    // False only when the stored text of `og` (in an object stream, or of its own where the file
    // was given) holds neither `name` nor a name spelled with # escapes: then the object cannot
    // have `name` as a key, and need not be parsed to know it (most of a manual's links, when
    // looking for appearances). Throws what read() throws.
    bool mayHoldName(QPDFObjGen og, std::string_view name);
    // What the catalog's /Names /Dests tree gives `name` (UTF-8), read (a destination array or
    // dictionary as stored); null when the tree has no such name. The tree is read once, node by
    // node, and each value once it is asked for: a long manual's links name thousands of
    // destinations all over the file, many of them often. Of a name listed twice the first
    // stays; nodes that are no dictionaries, reached twice or nested deeper than 64 levels are
    // skipped. Where the file is irregular (qpdf warned while the tree was read), qpdf reads it: a
    // damaged file's links still lead where qpdf says.
    QPDFObjectHandle namedDestination(const std::string& name);
    // Where the tree keeps what `name` stands for, without reading it: `object` is the object
    // holding it, or 0 0 where the tree holds it in place (or namedDestination read it already).
    struct NamedPlace {
        bool found = false;
        QPDFObjGen object;
    };
    NamedPlace namedDestinationPlace(std::string_view name);

private:
    struct Stream {
        int number = 0;
        std::shared_ptr<Buffer> data;
        std::shared_ptr<InputSource> input;
        std::vector<std::pair<int, qpdf_offset_t>> offsets; // object numbers and their places in `data`, sorted
    };
    Stream& decoded(int number);
    // The decoded data of object stream `number` (dictionary `dict`) inflated straight from the
    // file's bytes, where it is stored plainly (see the definition); null where qpdf decodes it.
    std::shared_ptr<Buffer> inflatedAsStored(int number, QPDFObjectHandle dict);
    void readDestinationNames();

    // Recently decoded streams, most recent first, up to a budget of decoded bytes: what a page
    // names (fonts, destinations of its links) lies anywhere in the file, and the object streams
    // of a long manual decode to a few megabytes in all.
    static constexpr size_t kBytesKept = 16u << 20;
    // Objects of their own whose text runs longer than this are read through qpdf (see read()).
    static constexpr size_t kLongObject = 4096;
    QPDF& pdf_;
    // Where each object is stored, as the cross-reference table says: kept compact, as a long
    // document lists tens of thousands of objects. kOwn for an object of its own at an offset,
    // the object stream's number for one inside a stream, 0 for none; by number for generation 0.
    static constexpr int kOwn = -1;
    static constexpr int kIrregular = -2;
    std::vector<int> places_;
    std::string_view file_;
    std::vector<qpdf_offset_t> ownOffsets_;            // by number, for objects of their own (with file_)
    std::map<QPDFObjGen, qpdf_offset_t> otherOffsets_; // the same for objects of another generation
    std::map<QPDFObjGen, int> otherPlaces_; // objects of another generation
    int placeOf(QPDFObjGen og) const;
    std::list<Stream> streams_;
    std::unordered_map<int, std::list<Stream>::iterator> byNumber_;
    size_t keptBytes_ = 0;
    struct Named {
        QPDFObjectHandle value; // as stored until read; unset where `object` holds it
        QPDFObjGen object;
        bool read = false;
    };
    using DestinationNames = std::unordered_map<std::string, Named, TextHash, std::equal_to<>>;
    std::optional<DestinationNames> destinationNames_;
    // Reads node `og` of the tree from its stored text: its names (each to the object holding its
    // value) into `names`, the first of a name staying, and its kids into `kids`. False, adding
    // nothing, where the node is not stored plainly so: keys other than plain literal strings,
    // values or kids other than references, or a file that stores its strings encrypted.
    bool readStoredNamesNode(QPDFObjGen og, DestinationNames& names, std::vector<QPDFObjGen>& kids);
};
