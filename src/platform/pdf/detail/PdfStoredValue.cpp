/*
 * Reads PDF objects straight from their bytes by recursive descent and gives nothing for text it
 * can't take at face value. One scanner moves a single position forward through the text and fills
 * in a `PdfStoredValue`: where the value lies, its references and null entries, the entries of its
 * outermost dictionary. Given a `QPDF`, the same walk also makes the object handles. The copy
 * functions then use the recorded offsets to reproduce the bytes with references rewritten and
 * entries dropped. Those offsets and views point into the caller's text, which must outlive the
 * results.
 */
#include "platform/pdf/detail/PdfStoredValue.h"

#include "platform/pdf/detail/PdfStoredText.h"

#include <qpdf/QPDF.hh>

#include <algorithm>
#include <limits>
#include <map>

namespace {

// Thrown at the first text the scanner won't vouch for, from any depth of nesting. The functions
// that run a scanner catch it and return nothing, so a half-filled value never reaches a caller.
struct NotPlain {};

// Holds one position, `p_`, that each method picks up where the previous one left it, so the calls
// must follow the order of the text: header, value, then the stream or object keyword. Without
// `build` the handles returned are empty and carry no meaning; the result is then what was
// recorded in `value_`.
class Scanner {
public:
    // With `build`, each value is also made as qpdf's parse of it in `build` would make it.
    Scanner(std::string_view bytes, size_t offset, PdfStoredValue& value, QPDF* build = nullptr)
        : s_(bytes), p_(offset), value_(value), build_(build)
    {
    }

    QPDFObjectHandle object(QPDFObjGen own)
    {
        // The header is checked against the expected object, so an offset that leads to another
        // object or generation gives nothing rather than the wrong value.
        header(own);
        QPDFObjectHandle made = valueAt(0, std::string_view::npos);
        // A stream's dictionary goes with its data, which qpdf reads.
        if (word() != "endobj")
            throw NotPlain{};
        return made;
    }

    // "N G obj" of object `own`.
    void header(QPDFObjGen own)
    {
        long long number = 0, generation = 0;
        if (!integer(word(), number) || !integer(word(), generation) || number != own.getObj()
            || generation != own.getGen() || word() != "obj")
            throw NotPlain{};
    }

    // After a stream's dictionary: the keyword and its line end. Where the data begins.
    size_t streamData()
    {
        // `word()` stops at the first character that isn't regular, so the position is now
        // directly behind the keyword, on its line end. Skipping white space here would eat into
        // the data.
        if (word() != "stream")
            throw NotPlain{};
        if (p_ < s_.size() && s_[p_] == '\n')
            return p_ + 1;
        // A lone CR: qpdf takes it as the line end only after a warning.
        if (s_.compare(p_, 2, "\r\n") == 0)
            return p_ + 2;
        throw NotPlain{};
    }

    // The data ends at `end`: then an optional line end, "endstream" and "endobj". Anything else
    // there makes a reader look for the data's end itself.
    void streamEnd(size_t end)
    {
        // `end` must not lie beyond the text, since `compare` throws `std::out_of_range` for such
        // a position; `scanStoredStream` checks the size before it calls.
        p_ = end;
        if (s_.compare(p_, 2, "\r\n") == 0)
            p_ += 2;
        else if (p_ < s_.size() && (s_[p_] == '\n' || s_[p_] == '\r'))
            ++p_;
        // The direct comparison comes first because `word()` skips white space and comments: with
        // it alone, data followed by two line feeds would pass although the length is one short.
        // `word()` then makes sure that the keyword ends there.
        if (s_.compare(p_, 9, "endstream") != 0 || word() != "endstream" || word() != "endobj")
            throw NotPlain{};
    }

    // Whether the value after the header is null, where its first token tells.
    std::optional<bool> startsWithNull()
    {
        skipSpace();
        if (p_ < s_.size() && (s_[p_] == '<' || s_[p_] == '[' || s_[p_] == '(' || s_[p_] == '/'))
            return false;
        // The opening characters of strings, names, arrays and dictionaries were handled above
        // because `word()` would return an empty text at any of them.
        const std::string_view first = word();
        if (first == "null")
            return true;
        if (first == "true" || first == "false")
            return false;
        return std::nullopt; // a number may begin a reference; an empty object is qpdf's to judge
    }

    // Scans one value and leaves the position behind it. `depth` is 0 for the outermost value;
    // `entry` is the offset of the key the value belongs to, or npos for an array item or the
    // outermost value.
    QPDFObjectHandle valueAt(int depth, size_t entry)
    {
        skipSpace();
        // Only the outermost value finds npos here, so nested values leave the beginning alone.
        // Callers that need `begin` must set it to npos before the scan.
        if (value_.begin == std::string_view::npos)
            value_.begin = p_;
        // The depth limit also bounds the recursion, so deeply nested brackets can't exhaust the
        // stack.
        if (p_ >= s_.size() || depth > PdfStoredValue::kMaxDepth)
            throw NotPlain{};
        QPDFObjectHandle made;
        const char c = s_[p_];
        const size_t start = p_;
        // Must be tested before the single '<' of a hexadecimal string, which it would otherwise
        // be taken for.
        if (c == '<' && p_ + 1 < s_.size() && s_[p_ + 1] == '<') {
            p_ += 2;
            value_.dictionary = value_.dictionary || depth == 0;
            made = dictionary(depth);
        } else if (c == '[') {
            ++p_;
            std::vector<QPDFObjectHandle> items;
            for (;;) {
                skipSpace();
                if (p_ < s_.size() && s_[p_] == ']') {
                    ++p_;
                    break;
                }
                // Items get no entry, so a null in an array is counted and kept: dropping it would
                // shift the items after it. An array left open ends here too, as `valueAt` throws
                // at the end of the text.
                QPDFObjectHandle item = valueAt(depth + 1, std::string_view::npos);
                if (build_)
                    items.push_back(std::move(item));
            }
            if (build_)
                made = QPDFObjectHandle::newArray(items);
        } else if (c == '<') {
            while (++p_ < s_.size() && s_[p_] != '>')
                if (!isSpace(s_[p_]) && !isHex(s_[p_]))
                    throw NotPlain{};
            if (p_ >= s_.size())
                throw NotPlain{};
            ++p_;
            // The position is behind the '>', so the length drops both brackets: `<41>` at 10 ends
            // at 14, and the text taken is the 2 characters from 11.
            if (build_)
                made = QPDFObjectHandle::newString(hexString(s_.substr(start + 1, p_ - start - 2)));
        } else if (c == '(') {
            literalString();
            if (build_)
                made = QPDFObjectHandle::newString(literalStringValue(s_.substr(start + 1, p_ - start - 2)));
        } else if (c == '/') {
            name();
            if (build_)
                made = QPDFObjectHandle::newName(std::string(s_.substr(start, p_ - start)));
        } else {
            const std::string_view text = word();
            long long number = 0;
            if (integer(text, number)) {
                // An integer is first tried as the start of a reference. A reference returns
                // before the count below, and `reference()` has already set the end of the value.
                if (std::optional<QPDFObjGen> og = reference(start, number, entry))
                    return build_ ? build_->getObjectByObjGen(*og) : QPDFObjectHandle(); // no value of its own
                if (build_)
                    made = QPDFObjectHandle::newInteger(number);
            } else if (text == "null") {
                if (entry != std::string_view::npos) {
                    // The end isn't set on this path; the dictionary around the entry sets it once
                    // its own brackets are closed.
                    value_.places.push_back({start, p_, entry, QPDFObjGen(), true});
                    return build_ ? QPDFObjectHandle::newNull() : QPDFObjectHandle(); // an entry meaning nothing costs nothing
                }
                if (build_)
                    made = QPDFObjectHandle::newNull();
            } else if (text == "true" || text == "false") {
                if (build_)
                    made = QPDFObjectHandle::newBool(text == "true");
            } else if (isReal(text)) {
                if (build_)
                    made = QPDFObjectHandle::newReal(std::string(text));
            } else {
                throw NotPlain{};
            }
        }
        // Reached after the nested values, so the outermost one sets the final end. `[1 2 0 R
        // (a)]` counts 3: the integer, the string and the array, but not the reference.
        ++value_.values;
        value_.end = p_;
        return made;
    }

private:
    static bool isSpace(char c) { return PdfStoredText::isSpace(c); }
    static bool isHex(char c) { return PdfStoredText::isHex(c); }
    static bool integer(std::string_view text, long long& value) { return PdfStoredText::integer(text, value); }
    static bool isReal(std::string_view text) { return PdfStoredText::isReal(text); }
    void skipSpace() { p_ = PdfStoredText::skipSpace(s_, p_); }

    // A run of regular characters, after white space and comments.
    std::string_view word()
    {
        skipSpace();
        const size_t start = p_;
        p_ = PdfStoredText::regularEnd(s_, p_);
        return s_.substr(start, p_ - start);
    }

    // Past integer `number` at `start`: "G R" completes a reference; else the position stays.
    std::optional<QPDFObjGen> reference(size_t start, long long number, size_t entry)
    {
        // Kept for stepping back when the lookahead fails. In `1 2 0 R` the try at 1 reads 2 and
        // then 0, which isn't R, so the position returns to just behind the 1 and the next item is
        // read as the reference 2 0 R.
        const size_t after = p_;
        long long generation = 0;
        if (number > 0 && number <= std::numeric_limits<int>::max() && integer(word(), generation) && generation >= 0
            && generation <= std::numeric_limits<int>::max() && word() == "R") {
            // The casts can't overflow, as both numbers were held against the largest `int` above.
            // Object number 0 isn't accepted as a reference.
            const QPDFObjGen og{static_cast<int>(number), static_cast<int>(generation)};
            value_.places.push_back({start, p_, entry, og, false});
            value_.end = p_;
            return og;
        }
        p_ = after;
        return std::nullopt;
    }

    void name()
    {
        const size_t start = p_;
        p_ = PdfStoredText::regularEnd(s_, p_ + 1);
        // qpdf decodes escapes and keeps a stray '#' its own way: such names are parsed.
        if (s_.substr(start, p_ - start).find('#') != std::string_view::npos)
            throw NotPlain{};
    }

    // Checks just that the string is closed. Its escapes are looked at only when a value is built,
    // so a string with an unknown escape can be scanned and copied as bytes while
    // `parseStoredValue` gives nothing for it.
    void literalString()
    {
        p_ = PdfStoredText::literalStringEnd(s_, p_);
        if (p_ == std::string_view::npos)
            throw NotPlain{};
    }

    // The bytes a literal string's text stands for. Only the escapes every reader decodes alike are
    // decoded here: a backslash before a line end or another character, a code above 255 and a
    // line end a reader translates (a carriage return) are left to qpdf's parse.
    static std::string literalStringValue(std::string_view text)
    {
        std::string bytes;
        bytes.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r')
                throw NotPlain{};
            if (c != '\\') {
                bytes += c;
                continue;
            }
            if (++i >= text.size())
                throw NotPlain{};
            const char e = text[i];
            if (e >= '0' && e <= '7') {
                int code = 0;
                size_t digits = 0;
                // Takes one to three octal digits: `\101` gives 1·64 + 0·8 + 1 = 65, and in
                // `\0053` the code is 5 and the 3 stays an ordinary character.
                for (; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits, ++i)
                    code = code * 8 + (text[i] - '0');
                // The loop stopped behind the last digit and the outer loop advances once more;
                // without this step the character after the code would be lost.
                --i;
                if (code > 255)
                    throw NotPlain{};
                bytes += static_cast<char>(code);
                continue;
            }
            switch (e) {
            case 'n': bytes += '\n'; break;
            case 'r': bytes += '\r'; break;
            case 't': bytes += '\t'; break;
            case 'b': bytes += '\b'; break;
            case 'f': bytes += '\f'; break;
            case '(':
            case ')':
            case '\\': bytes += e; break;
            default: throw NotPlain{};
            }
        }
        return bytes;
    }

    // Pairs digits across white space, with `high` at -1 while no first digit is waiting: `4A 5`
    // gives the bytes 0x4A and 0x50.
    static std::string hexString(std::string_view text)
    {
        std::string bytes;
        int high = -1;
        for (const char c : text) {
            if (isSpace(c))
                continue;
            // Relies on `valueAt` having let through nothing but hexadecimal digits and white
            // space. Setting bit 0x20 turns capitals into small letters, so both `A` and `a` give
            // 10.
            const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
            if (high < 0) {
                high = digit;
            } else {
                bytes += static_cast<char>(high * 16 + digit);
                high = -1;
            }
        }
        if (high >= 0)
            bytes += static_cast<char>(high * 16); // an odd last digit is followed by 0
        return bytes;
    }

    // Starts behind the `<<` and ends behind the `>>`. Keys of nested dictionaries are checked for
    // duplicates too, but just the outermost dictionary records its entries.
    QPDFObjectHandle dictionary(int depth)
    {
        std::vector<std::string_view> keys;
        std::map<std::string, QPDFObjectHandle> made;
        for (;;) {
            skipSpace();
            if (s_.compare(p_, 2, ">>") == 0) {
                p_ += 2;
                break;
            }
            if (p_ >= s_.size() || s_[p_] != '/')
                throw NotPlain{};
            const size_t key = p_;
            name();
            keys.push_back(s_.substr(key, p_ - key));
            // Taken directly behind the key, before any white space, because `Entry::name`
            // measures the key up to here. `/Length 42` at 0 gives key 0, value 7 and end 10.
            const size_t value = p_;
            QPDFObjectHandle item = valueAt(depth + 1, key);
            if (depth == 0)
                value_.entries.push_back({key, value, p_});
            // `emplace` would keep the first of two equal keys, but the check below rejects such a
            // dictionary before the map is used.
            if (build_)
                made.emplace(keys.back(), std::move(item));
        }
        // qpdf keeps one value of a key given twice; the bytes would keep both.
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
            throw NotPlain{};
        return build_ ? QPDFObjectHandle::newDictionary(made) : QPDFObjectHandle();
    }

    std::string_view s_;
    size_t p_;
    // Belongs to the caller and must outlive the scanner; after a throw it may be partly filled.
    PdfStoredValue& value_;
    QPDF* build_;
};

} // namespace

// With `own`, the object must be closed by `endobj`; without it, whatever follows the value is not
// looked at, as another object's value may come next.
std::optional<PdfStoredValue> scanStoredValue(std::string_view bytes, size_t offset, std::optional<QPDFObjGen> own)
{
    // Positions beyond the text would make `string_view` throw `std::out_of_range`, which the
    // handler below doesn't catch. An offset exactly at the end is let through and fails as
    // `NotPlain`.
    if (offset > bytes.size())
        return std::nullopt;
    PdfStoredValue value;
    value.bytes = bytes;
    value.begin = std::string_view::npos;
    Scanner scanner(bytes, offset, value);
    try {
        if (own)
            scanner.object(*own);
        else
            scanner.valueAt(0, std::string_view::npos);
    } catch (const NotPlain&) {
        return std::nullopt;
    }
    return value;
}

// The data's position is known once the dictionary and keyword are read, but its size comes from
// the entries, so the end can be checked only after the loop over them.
std::optional<PdfStoredStream> scanStoredStream(std::string_view bytes, size_t offset, QPDFObjGen own,
                                                const PdfStoredLength& length)
{
    if (offset > bytes.size())
        return std::nullopt;
    PdfStoredStream stream;
    PdfStoredValue& value = stream.dictionary;
    value.bytes = bytes;
    value.begin = std::string_view::npos;
    Scanner scanner(bytes, offset, value);
    try {
        scanner.header(own);
        scanner.valueAt(0, std::string_view::npos);
        if (!value.dictionary)
            return std::nullopt;
        stream.data = scanner.streamData();
        std::optional<long long> size;
        for (const PdfStoredValue::Entry& entry : value.entries) {
            const std::string_view key = entry.name(bytes);
            // Data in another file: a reader may take that file's bytes instead.
            if (key == "/F" || key == "/FFilter" || key == "/FDecodeParms")
                return std::nullopt;
            if (key != "/Length")
                continue;
            // A reference or null recorded under this very key. Places inside nested dictionaries
            // carry their own key's offset and array items carry npos, so neither can match; a
            // direct integer has no place at all.
            const auto place = std::find_if(value.places.begin(), value.places.end(),
                                            [&](const PdfStoredValue::Place& p) { return p.entry == entry.key; });
            if (place != value.places.end()) {
                if (place->null || !(size = length(place->reference)))
                    return std::nullopt;
            } else {
                // The entry's value offset may still lie on white space or a comment. The whole
                // rest up to the entry's end must be one integer, so a real or an array fails
                // here.
                const size_t start = PdfStoredText::skipSpace(bytes, entry.value);
                long long number = 0;
                if (!PdfStoredText::integer(bytes.substr(start, entry.end - start), number))
                    return std::nullopt;
                size = number;
                stream.directLength = true;
            }
        }
        // Compared with the bytes left rather than by adding, which could overflow. With 400 bytes
        // and data at 380, a length of 20 passes and 21 doesn't.
        if (!size || *size < 0 || static_cast<unsigned long long>(*size) > bytes.size() - stream.data)
            return std::nullopt;
        stream.size = static_cast<size_t>(*size);
        scanner.streamEnd(stream.data + stream.size);
    } catch (const NotPlain&) {
        return std::nullopt;
    }
    return stream;
}

std::optional<long long> storedInteger(std::string_view bytes, size_t offset, std::optional<QPDFObjGen> own)
{
    // References aren't counted as values, so the places must be empty as well. An empty array or
    // a string also counts as one value; the integer test on the text itself turns those away.
    const std::optional<PdfStoredValue> value = scanStoredValue(bytes, offset, own);
    long long number = 0;
    if (!value || value->dictionary || !value->places.empty() || value->values != 1
        || !PdfStoredText::integer(bytes.substr(value->begin, value->end - value->begin), number))
        return std::nullopt;
    return number;
}

namespace {

// Bytes [from, to) of `value` as copied: `place` is the first of its places at or after `from`.
void copyRange(const PdfStoredValue& value, size_t from, size_t to,
               std::vector<PdfStoredValue::Place>::const_iterator place, std::string& out,
               const PdfStoredReference& reference)
{
    // The first byte not yet copied or dropped. With 5 rewritten to 12, `<</A 5 0 R/B null>>` is
    // copied as `<</A ` and `12 0 R`, then `/B null` is skipped and `>>` follows: `<</A 12 0 R>>`.
    size_t at = from;
    for (; place != value.places.end() && place->start < to; ++place) {
        const bool entry = place->entry != std::string_view::npos;
        if (!place->null) {
            // The bytes before the reference, its key included, are written before `reference` is
            // asked. If it declines the entry, this size takes them back so that the copy can stop
            // before the key.
            const size_t kept = out.size();
            out.append(value.bytes.substr(at, place->start - at));
            // For a reference outside a dictionary entry the answer is ignored: an array item
            // can't be left out.
            if (reference(place->reference, entry, out) || !entry) {
                at = place->end;
                continue;
            }
            out.resize(kept);
        }
        // The entry is left out from its key on (the key lies after the place before it).
        out.append(value.bytes.substr(at, place->entry - at));
        at = place->end;
    }
    out.append(value.bytes.substr(at, to - at));
}

} // namespace

std::optional<bool> storedObjectIsNull(std::string_view bytes, size_t offset, QPDFObjGen own)
{
    if (offset > bytes.size())
        return std::nullopt;
    // Needed just to construct the scanner; the header and the first token record nothing in it.
    PdfStoredValue value;
    Scanner scanner(bytes, offset, value);
    try {
        scanner.header(own);
        return scanner.startsWithNull();
    } catch (const NotPlain&) {
        return std::nullopt;
    }
}

std::optional<QPDFObjectHandle> parseStoredValue(std::string_view bytes, size_t offset, QPDF& pdf,
                                                 std::optional<QPDFObjGen> own)
{
    if (offset > bytes.size())
        return std::nullopt;
    // Filled by the walk and then dropped, as the handle is the result here. Its `bytes` stay
    // unset, so it couldn't be copied from.
    PdfStoredValue value;
    value.begin = std::string_view::npos;
    Scanner scanner(bytes, offset, value, &pdf);
    try {
        return own ? scanner.object(*own) : scanner.valueAt(0, std::string_view::npos);
    } catch (const NotPlain&) {
        return std::nullopt;
    }
}

void copyStoredValue(const PdfStoredValue& value, std::string& out, const PdfStoredReference& reference)
{
    // The scanner only moves forward, so the places are in ascending order, as `copyRange` needs
    // to take them in one pass.
    copyRange(value, value.begin, value.end, value.places.begin(), out, reference);
}

void copyStoredEntries(const PdfStoredValue& value, std::string& out, const PdfStoredReference& reference,
                       const std::function<bool(std::string_view key)>& leaveOut)
{
    // Entries and places both ascend, so one iterator serves the whole loop. `copyRange` advances
    // its own copy of it; the inner loop then catches up, also past the places of entries left
    // out.
    auto place = value.places.begin();
    for (const PdfStoredValue::Entry& entry : value.entries) {
        while (place != value.places.end() && place->start < entry.key)
            ++place;
        if (leaveOut(entry.name(value.bytes)))
            continue;
        // Written before the entry is copied, so an entry that `copyRange` drops, a null for
        // example, still leaves its blank.
        out += ' ';
        copyRange(value, entry.key, entry.end, place, out, reference);
    }
}
