#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The CSV code-list reader. A code list is comma-separated text; only the first field of each record
// counts, and it is a code when, trimmed, it begins with "AZ:" and has at least 4 characters
// (grapheme clusters). Pure functions without shared state: callable from any thread at once.
namespace LabelWorkbook {

class ReadError : public UserError {
public:
    enum class Kind { invalidCode, invalidCSV, noCSVCodes };

    // `line` is the 1-based line on which the record holding the code begins.
    static ReadError invalidCode(qint64 line) { return {Kind::invalidCode, line}; }
    static ReadError invalidCSV() { return {Kind::invalidCSV, 0}; }
    static ReadError noCSVCodes() { return {Kind::noCSVCodes, 0}; }

    Kind kind() const { return kind_; }
    // Meaningful for invalidCode only; 0 otherwise.
    qint64 line() const { return line_; }
    QString message() const override;
    bool operator==(const ReadError& other) const { return kind_ == other.kind_ && line_ == other.line_; }

private:
    ReadError(Kind kind, qint64 line) : kind_(kind), line_(line) {}
    Kind kind_;
    qint64 line_;
};

// Turns the bytes of a CSV file into its codes, in file order, duplicates kept, never empty. Every
// code has been encoded once as a Data Matrix symbol, so an unprintable code shows up here and not
// during export. Throws ReadError (invalidCSV for undecodable bytes or broken quoting,
// invalidCode(line) at the first unencodable code, noCSVCodes when nothing was accepted) or
// TaskCancelled when the thread's cancellation token asks to stop; the token is checked at the end
// of every record that ends with a line break. Blocking; meant for a background worker.
QStringList readCSV(const QByteArray& bytes);

// Steps of readCSV, exposed so their rules can be checked on their own.

// Bytes to text, first success wins: UTF-16 in the order of a leading byte-order mark (final either
// way); else strict UTF-8 without NUL; else GB18030 without NUL; else UTF-16 little-endian. Invalid
// sequences fail a decoding, they are never dropped or replaced. Absent when nothing decodes.
std::optional<QString> decodeCSV(const QByteArray& bytes);

// One first-field value to a code: the value trimmed of white space and line breaks when it begins
// with "AZ:" and has at least 4 characters; absent otherwise. Does not check encodability.
std::optional<QString> labelCode(const QString& firstField);

} // namespace LabelWorkbook
