#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>

#include <optional>

// Numbers typed into or shown by the interface. The process locale may be "C", so every function
// takes the locale to use.
namespace WorkbenchNumberText {

// `text`, as a whole, as one number in the plain notation with a point: an optional sign, ASCII
// digits with an optional point and fraction, an optional exponent ("-0", "2.5", "1e1", "+.5").
// Anything else (empty text, blanks, "nan", "inf", hexadecimal, full-width digits, a comma) gives
// nothing. A value too large for a double reads as ±infinity, one too small as ±0.
std::optional<double> parsePlain(QStringView text);

// A number as the user typed it: leading and trailing white space and line breaks are removed,
// every occurrence of `locale`'s decimal separator becomes a point, then parsePlain applies.
std::optional<double> parseTyped(const QString& text, const QLocale& locale);

// `value` in `locale`'s notation with the fewest digits that read back the same, without group
// separators; whole numbers have no fraction part ("3", "2,5" in German).
QString format(double value, const QLocale& locale);

} // namespace WorkbenchNumberText
