#pragma once

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QPDF;

// One object's value as the file stores it, scanned without being parsed: where it lies, the
// references in it and the dictionary entries that are null. A writer copies such a value as its
// bytes with the references renumbered (copyStoredValue), instead of parsing it into qpdf's values
// and writing those again: most objects of a long document leave it unchanged. Only plainly written
// text is scanned; anything a parse would read otherwise than the bytes say (a name with # escapes,
// a key given twice, a word that is no number or keyword, a string or dictionary left open, nesting
// deeper than kMaxDepth) gives nothing, and the object is parsed.
struct PdfStoredValue {
    static constexpr int kMaxDepth = 100;

    // A place in the value's bytes the copy writes otherwise: the reference "N G R" at [start, end)
    // (`null` false), or a dictionary entry whose value is null (`null` true, `reference` unused).
    // `entry` is where the entry's key begins when the place is a dictionary's value, else npos:
    // an entry meaning nothing is left out whole.
    struct Place {
        size_t start = 0;
        size_t end = 0;
        size_t entry = std::string_view::npos;
        QPDFObjGen reference;
        bool null = false;
    };

    std::string_view bytes; // the whole text the value lies in
    size_t begin = 0;
    size_t end = 0;
    std::vector<Place> places;
    // For a dictionary, its entries: where each key begins, and where its value begins and ends.
    struct Entry {
        size_t key = 0;
        size_t value = 0;
        size_t end = 0;
        std::string_view name(std::string_view bytes) const { return bytes.substr(key, value - key); }
    };
    bool dictionary = false;
    std::vector<Entry> entries;
    // The values a parse would make of it (scalars, arrays and dictionaries; references and keys
    // not counted): what the value costs against a bound on what a page reaches.
    size_t values = 0;
};

// The value at `offset` of `bytes`: the object's value in an object stream's decoded bytes, or,
// with `own`, the object `*own` kept on its own ("N G obj value endobj"). Nothing when the text is
// not plainly written (see above) or the object is a stream.
std::optional<PdfStoredValue> scanStoredValue(std::string_view bytes, size_t offset,
                                              std::optional<QPDFObjGen> own = std::nullopt);

// A stream kept on its own as the file stores it: its dictionary, scanned as above, and where
// its data lies in the dictionary's `bytes`.
struct PdfStoredStream {
    PdfStoredValue dictionary;
    size_t data = 0;
    size_t size = 0;
    // Whether the dictionary's /Length is an integer of its own (a value the copy leaves out).
    bool directLength = false;
    std::string_view bytes() const { return dictionary.bytes.substr(data, size); }
};

// The stream `own` at `offset` of the file's `bytes`, where its data is exactly what a reader
// takes: the dictionary plainly written, "stream" and a line feed (or CR LF), /Length bytes of
// data (a direct integer, or the integer `length` tells for the object it refers to), an optional
// line end, "endstream" and "endobj". Nothing otherwise: a wrong length qpdf recovers from, a
// "stream" followed by a lone carriage return, data kept in an external file (/F).
using PdfStoredLength = std::function<std::optional<long long>(QPDFObjGen)>;
std::optional<PdfStoredStream> scanStoredStream(std::string_view bytes, size_t offset, QPDFObjGen own,
                                                const PdfStoredLength& length);

// The integer object `own` (or the value at `offset` of an object stream, without `own`) stores,
// where it is nothing but one plainly written integer.
std::optional<long long> storedInteger(std::string_view bytes, size_t offset, std::optional<QPDFObjGen> own);

// Whether object `own`, kept on its own at `offset` of the file's `bytes`, is null ("N G obj
// null"), told from its first token; nothing where that does not tell (a number, which may begin a
// reference; no value; another header).
std::optional<bool> storedObjectIsNull(std::string_view bytes, size_t offset, QPDFObjGen own);

// The value at `offset` of an object stream's decoded `bytes` (or, with `own`, of the object
// `*own` kept on its own there in the file's bytes), made as qpdf's parse in `pdf` would make it
// (references are `pdf`'s, unresolved), without qpdf's parser: several times faster for the small
// dictionaries and arrays most objects are. Nothing where the text is not plain (see above), is a
// stream, or holds a literal string readers may read otherwise (a carriage return, a backslash
// before a line end or an unknown letter, a code above 255): qpdf parses those.
std::optional<QPDFObjectHandle> parseStoredValue(std::string_view bytes, size_t offset, QPDF& pdf,
                                                 std::optional<QPDFObjGen> own = std::nullopt);

// Appends `value` to `out` as written: its bytes, each reference replaced by what `reference`
// writes for it. Called with `entry` true for a dictionary's value, `reference` may instead return
// false, having written nothing, when the reference means no entry; that entry, and each entry
// whose value is null, is left out.
using PdfStoredReference = std::function<bool(QPDFObjGen reference, bool entry, std::string& out)>;
void copyStoredValue(const PdfStoredValue& value, std::string& out, const PdfStoredReference& reference);

// Appends the entries of dictionary `value` as copyStoredValue writes them, each after a blank,
// without the dictionary's brackets and without those whose key (as stored, slash included)
// `leaveOut` names: for a dictionary written with some entries replaced.
void copyStoredEntries(const PdfStoredValue& value, std::string& out, const PdfStoredReference& reference,
                       const std::function<bool(std::string_view key)>& leaveOut);
