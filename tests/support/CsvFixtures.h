#pragma once

#include "labels/engine/LabelWorkbook.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <variant>

// Byte images of CSV files in the encodings users save them in, built from text so that each test
// shows the content it reads.
namespace CsvFixtures {

enum class ByteOrder { little, big };

QByteArray utf8(const QString& text, bool withBOM = false);
QByteArray utf16(const QString& text, ByteOrder order, bool withBOM);

// Joins lines with `lineBreak` ("\n", "\r\n" or "\r") and ends the last line with it too.
QString lines(const QStringList& rows, const QString& lineBreak = QStringLiteral("\n"));

// The reader's result as a value: the codes, or the read error it threw.
using Outcome = std::variant<QStringList, LabelWorkbook::ReadError>;
Outcome readOutcome(const QByteArray& bytes);

} // namespace CsvFixtures
