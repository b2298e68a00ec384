#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// A property-list value as our code sees it: only the types the system stores (no dates, no UIDs).
// Dictionary keys keep the order in which the file lists them.
struct PlistValue {
    enum class Type { boolean, integer, real, string, data, array, dictionary };

    Type type = Type::dictionary;
    bool boolean = false;
    std::uint64_t integer = 0;
    double real = 0;
    QString string;
    QByteArray data;
    std::vector<PlistValue> array;
    std::vector<std::pair<QString, PlistValue>> dictionary;

    static PlistValue fromReal(double value);
    static PlistValue fromString(const QString& value);
    static PlistValue fromData(const QByteArray& value);
    static PlistValue fromArray(std::vector<PlistValue> items);
    static PlistValue fromDictionary(std::vector<std::pair<QString, PlistValue>> entries);

    // The value stored under `key` of a dictionary; nothing for another type or a missing key.
    const PlistValue* find(const QString& key) const;

    bool operator==(const PlistValue&) const = default;
};

// Binary property lists ("bplist00") through libplist. Only the binary form is read: XML or any
// other text is refused. Stateless; safe on any thread.
namespace BinaryPlist {

// Parses binary property-list bytes. Nothing when the bytes do not parse, the root is missing, or
// any node has a type PlistValue cannot hold.
std::optional<PlistValue> parse(const QByteArray& bytes);

// Encodes `value` as a binary property list; nothing when libplist produces no bytes.
std::optional<QByteArray> encode(const PlistValue& value);

} // namespace BinaryPlist
