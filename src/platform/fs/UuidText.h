#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

// The one text form of UUIDs in names and files: 36 characters, hyphens at positions 9, 14, 19
// and 24 (1-based), hexadecimal digits elsewhere. QUuid::fromString alone would also take "{…}".
namespace UuidText {

// The UUID written as `text`, read strictly (hex digits in either case); nothing otherwise.
std::optional<QUuid> parse(QStringView text);

// The upper-case hyphenated text of `uuid`, without braces.
QString write(const QUuid& uuid);

// The text of a freshly generated random UUID.
QString generate();

} // namespace UuidText
