/*
 * Turns test text into the exact bytes of a CSV file, and folds the reader's two ways of
 * finishing, a return or a ReadError, into one value that tests can compare.
 */
#include "CsvFixtures.h"

#include <QStringList>

namespace CsvFixtures {

QByteArray utf8(const QString& text, bool withBOM)
{
    QByteArray bytes = withBOM ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    return bytes + text.toUtf8();
}

QByteArray utf16(const QString& text, ByteOrder order, bool withBOM)
{
    QByteArray bytes;
    // Shifts split the unit, so the result doesn't depend on the machine's byte order: U+4E2D
    // gives 2D 4E in little and 4E 2D in big.
    auto put = [&](char16_t unit) {
        const char high = char(unit >> 8);
        const char low = char(unit & 0xFF);
        if (order == ByteOrder::little) {
            bytes.append(low);
            bytes.append(high);
        } else {
            bytes.append(high);
            bytes.append(low);
        }
    };
    if (withBOM)
        put(0xFEFF);
    for (const QChar c : text)
        put(c.unicode());
    return bytes;
}

QString lines(const QStringList& rows, const QString& lineBreak)
{
    QString text;
    for (const QString& row : rows)
        text += row + lineBreak;
    return text;
}

Outcome readOutcome(const QByteArray& bytes)
{
    try {
        return LabelWorkbook::readCSV(bytes);
    } catch (const LabelWorkbook::ReadError& error) {
        return error;
    }
}

} // namespace CsvFixtures
