/*
 * Asks ICU about one code point at a time and keeps no state; a character without a numeric value
 * is no whole number.
 */
#include "platform/text/UnicodeProperties.h"

#include <unicode/uchar.h>

#include <cmath>

namespace UnicodeProperties {

bool isAlphabetic(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool isWholeNumber(char32_t c)
{
    const double value = u_getNumericValue(static_cast<UChar32>(c));
    return value != U_NO_NUMERIC_VALUE && std::isfinite(value) && std::floor(value) == value;
}

} // namespace UnicodeProperties
