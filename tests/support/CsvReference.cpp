/*
 * Reads the first column of CSV text with a four-state machine over grapheme clusters, and keeps
 * the values that start with AZ: and that the Data Matrix encoder accepts. The text is split once
 * up front, and each record's trimmed first field is split again to test its prefix. endRecord
 * shares the field, the state and the line counters with the main loop, which returns at the first
 * failure.
 */
#include "CsvReference.h"

#include "labels/engine/DataMatrix.h"

#include <unicode/ubrk.h>

#include <memory>

#include <stdexcept>
#include <vector>

namespace CsvReference {
namespace {

// Extended grapheme clusters as ICU's character break iterator finds them (the Unicode rules
// without any script tailoring).
std::vector<QString> graphemes(const QString& text)
{
    std::vector<QString> clusters;
    if (text.isEmpty())
        return clusters;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status),
        &ubrk_close);
    if (U_FAILURE(status))
        throw std::runtime_error("no ICU break iterator");
    for (int32_t start = ubrk_first(iterator.get()), end = ubrk_next(iterator.get()); end != UBRK_DONE;
         start = end, end = ubrk_next(iterator.get()))
        clusters.push_back(text.mid(start, end - start));
    return clusters;
}

} // namespace

Outcome read(QString text)
{
    // A mark left in place would be a cluster of its own before the first field, hiding its AZ:
    // prefix or making an opening quote look misplaced.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const std::vector<QString> clusters = graphemes(text);

    enum { fieldStart, unquoted, quoted, quoteSeen } state = fieldStart;
    bool first = true;
    QString field;
    qint64 line = 1;
    qint64 recordLine = 1;
    QStringList codes;
    std::optional<InvalidCode> invalid;
    auto endRecord = [&] {
        const QString value = field.trimmed();
        const std::vector<QString> characters = graphemes(value);
        // Demands at least one cluster after the prefix. Other values are skipped without an
        // error, including one whose colon carries a combining mark, since that cluster isn't a
        // bare colon.
        if (characters.size() >= 4 && characters[0] == u"A" && characters[1] == u"Z" && characters[2] == u":") {
            try {
                DataMatrix::encode(value);
                codes.append(value);
            } catch (const DataMatrix::EncodingError&) {
                invalid = InvalidCode{recordLine};
            }
        }
        field.clear();
        first = true;
        state = fieldStart;
        recordLine = line;
    };
    for (const QString& c : clusters) {
        const bool lineBreak = c == u"\n" || c == u"\r" || c == u"\r\n";
        if (lineBreak)
            ++line;
        if (state == quoted) {
            if (c == u"\"")
                state = quoteSeen;
            else if (first)
                field += c;
            continue;
        }
        if (c == u"\"") {
            if (state == unquoted)
                return Failure::invalidCSV;
            // A quote right after a closing quote is an escaped one, so "a""b" reads as a"b and
            // the field stays open.
            if (state == quoteSeen && first)
                field += c;
            state = quoted;
            continue;
        }
        if (state == quoteSeen && c != u"," && !lineBreak)
            return Failure::invalidCSV;
        if (c == u",") {
            first = false;
            state = fieldStart;
        } else if (lineBreak) {
            endRecord();
            if (invalid)
                return *invalid;
        } else {
            if (first)
                field += c;
            state = unquoted;
        }
    }
    if (state == quoted)
        return Failure::invalidCSV;
    // Closes a last record that has no line break. After a final break the field is empty, so this
    // adds nothing.
    if (!text.isEmpty()) {
        endRecord();
        if (invalid)
            return *invalid;
    }
    if (codes.isEmpty())
        return Failure::noCSVCodes;
    return codes;
}

} // namespace CsvReference
