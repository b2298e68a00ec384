#pragma once

#include <QString>
#include <QStringList>

#include <variant>

// A plain second reading of CSV code-list text, written straight from the rules with no shortcut:
// the whole text split into extended grapheme clusters by ICU, then one cluster at a time. Slow
// and memory-hungry, so only for comparing the real reader against it on small inputs.
namespace CsvReference {

enum class Failure { invalidCSV, noCSVCodes };
struct InvalidCode {
    qint64 line;
    bool operator==(const InvalidCode&) const = default;
};
using Outcome = std::variant<QStringList, Failure, InvalidCode>;

// Reads already decoded text (a leading U+FEFF is dropped here).
Outcome read(QString text);

} // namespace CsvReference
