/*
 * Converts between libplist's node trees and PlistValue in both directions. For reading, parse has
 * libplist build a tree from the bytes and convert copies it depth-first into a PlistValue, after
 * which the tree is freed. For writing, build makes a fresh tree from a PlistValue and encode
 * turns it into bytes. A nested value that cannot be converted or built makes the whole call
 * answer nothing, so callers do not get a partial value.
 */
#include "platform/plist/BinaryPlist.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

// Fills just the member that `type` names and leaves the rest at their defaults. The defaulted
// operator== compares all members, so a stray value in an unused one would make equal values
// differ.
PlistValue PlistValue::fromReal(double value)
{
    PlistValue v;
    v.type = Type::real;
    v.real = value;
    return v;
}

PlistValue PlistValue::fromString(const QString& value)
{
    PlistValue v;
    v.type = Type::string;
    v.string = value;
    return v;
}

PlistValue PlistValue::fromData(const QByteArray& value)
{
    PlistValue v;
    v.type = Type::data;
    v.data = value;
    return v;
}

PlistValue PlistValue::fromArray(std::vector<PlistValue> items)
{
    PlistValue v;
    v.type = Type::array;
    v.array = std::move(items);
    return v;
}

PlistValue PlistValue::fromDictionary(std::vector<std::pair<QString, PlistValue>> entries)
{
    PlistValue v;
    v.type = Type::dictionary;
    v.dictionary = std::move(entries);
    return v;
}

// Scans in stored order, so the first of two equal keys wins. The pointer leads into this value's
// own vector: it dangles once the dictionary is changed or the value is destroyed.
const PlistValue* PlistValue::find(const QString& key) const
{
    if (type != Type::dictionary)
        return nullptr;
    for (const auto& [k, value] : dictionary)
        if (k == key)
            return &value;
    return nullptr;
}

namespace BinaryPlist {
namespace {

// plist_free frees a node together with its children, so a Node may own a root or a child not yet
// attached, but not a node that already has a parent.
struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

struct MallocDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Guards against hostile nesting: a real entry is three levels deep.
constexpr int maximumDepth = 64;

// The root has depth 0 and the test is `>`, so depths 0 to 64 pass. A leaf inside 64 nested arrays
// sits at depth 64 and is read; inside 65 it sits at 65, and the refusal travels up through the
// callers.
std::optional<PlistValue> convert(plist_t node, int depth)
{
    if (!node || depth > maximumDepth)
        return std::nullopt;
    PlistValue value;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        value.type = PlistValue::Type::boolean;
        value.boolean = b != 0;
        return value;
    }
    case PLIST_UINT:
        value.type = PlistValue::Type::integer;
        plist_get_uint_val(node, &value.integer);
        return value;
    case PLIST_REAL:
        value.type = PlistValue::Type::real;
        plist_get_real_val(node, &value.real);
        return value;
    case PLIST_STRING: {
        char* raw = nullptr;
        plist_get_string_val(node, &raw);
        // Takes over the malloc'ed copy at once, so the returns below free it.
        std::unique_ptr<char, MallocDeleter> text(raw);
        if (!text)
            return std::nullopt;
        value.type = PlistValue::Type::string;
        value.string = QString::fromUtf8(text.get());
        return value;
    }
    case PLIST_DATA: {
        char* raw = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        std::unique_ptr<char, MallocDeleter> bytes(raw);
        // The length is unsigned and QByteArray counts in signed qsizetype, so the range is
        // checked before the cast. A null pointer with length 0 is accepted as empty data.
        if (length > uint64_t(std::numeric_limits<qsizetype>::max()) || (!bytes && length > 0))
            return std::nullopt;
        value.type = PlistValue::Type::data;
        value.data = QByteArray(bytes.get(), qsizetype(length));
        return value;
    }
    case PLIST_ARRAY: {
        value.type = PlistValue::Type::array;
        const uint32_t count = plist_array_get_size(node);
        // Items still belong to the array node, so they are passed on as borrowed pointers and not
        // wrapped in a Node.
        for (uint32_t i = 0; i < count; ++i) {
            auto item = convert(plist_array_get_item(node, i), depth + 1);
            if (!item)
                return std::nullopt;
            value.array.push_back(std::move(*item));
        }
        return value;
    }
    case PLIST_DICT: {
        value.type = PlistValue::Type::dictionary;
        plist_dict_iter rawIter = nullptr;
        plist_dict_new_iter(node, &rawIter);
        std::unique_ptr<void, MallocDeleter> iter(rawIter);
        if (!iter)
            return std::nullopt;
        for (;;) {
            char* rawKey = nullptr;
            plist_t item = nullptr;
            // The key is a copy for us to free, while the item is lent by the dictionary. Past the
            // last entry `item` stays null, which ends the loop.
            plist_dict_next_item(node, rawIter, &rawKey, &item);
            std::unique_ptr<char, MallocDeleter> key(rawKey);
            if (!item)
                break;
            if (!key)
                return std::nullopt;
            auto converted = convert(item, depth + 1);
            if (!converted)
                return std::nullopt;
            value.dictionary.emplace_back(QString::fromUtf8(key.get()), std::move(*converted));
        }
        return value;
    }
    // One node of another type, such as a date, makes the whole parse answer nothing.
    default:
        return std::nullopt;
    }
}

Node build(const PlistValue& value)
{
    switch (value.type) {
    case PlistValue::Type::boolean:
        return Node(plist_new_bool(value.boolean ? 1 : 0));
    case PlistValue::Type::integer:
        return Node(plist_new_uint(value.integer));
    case PlistValue::Type::real:
        return Node(plist_new_real(value.real));
    case PlistValue::Type::string:
        return Node(plist_new_string(value.string.toUtf8().constData()));
    case PlistValue::Type::data:
        return Node(plist_new_data(value.data.constData(), uint64_t(value.data.size())));
    case PlistValue::Type::array: {
        Node array(plist_new_array());
        for (const PlistValue& item : value.array) {
            Node child = build(item);
            if (!child)
                return nullptr;
            // The array takes ownership, hence release(): keeping the child in its Node as well
            // would free it twice. When a later item fails, freeing the array frees the children
            // already attached.
            plist_array_append_item(static_cast<plist_t>(array.get()), static_cast<plist_t>(child.release()));
        }
        return array;
    }
    case PlistValue::Type::dictionary: {
        Node dict(plist_new_dict());
        for (const auto& [key, item] : value.dictionary) {
            Node child = build(item);
            if (!child)
                return nullptr;
            // Ownership of the child passes to the dictionary. A repeated key replaces the earlier
            // entry here, whereas find answers the first one.
            plist_dict_set_item(static_cast<plist_t>(dict.get()), key.toUtf8().constData(),
                                static_cast<plist_t>(child.release()));
        }
        return dict;
    }
    }
    // The switch handles the listed types in full, so this is reached just for a `type` outside
    // the enumeration.
    return nullptr;
}

} // namespace

// libplist takes the size as uint32_t, so longer input is refused before the cast could cut it:
// 4294967306 bytes would otherwise be read as 10.
std::optional<PlistValue> parse(const QByteArray& bytes)
{
    // plist_from_memory would also take XML; entries are binary only.
    if (bytes.isEmpty() || bytes.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        return std::nullopt;
    plist_t raw = nullptr;
    // Failure is recognised by `raw` staying null, not by a return code.
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &raw);
    Node root(raw);
    if (!root)
        return std::nullopt;
    return convert(static_cast<plist_t>(root.get()), 0);
}

std::optional<QByteArray> encode(const PlistValue& value)
{
    Node root = build(value);
    if (!root)
        return std::nullopt;
    char* raw = nullptr;
    uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(root.get()), &raw, &length);
    if (!raw || length == 0) {
        if (raw)
            plist_to_bin_free(raw);
        return std::nullopt;
    }
    // Copies the bytes, so libplist's buffer can be released right after with its own free
    // function.
    QByteArray bytes(raw, qsizetype(length));
    plist_to_bin_free(raw);
    return bytes;
}

} // namespace BinaryPlist
