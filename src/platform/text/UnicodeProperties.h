#pragma once

// Unicode properties Qt does not offer.
namespace UnicodeProperties {

// The Alphabetic property (letters, ideographs and letter-like marks).
bool isAlphabetic(char32_t c);

// Whether the character has a numeric value that is a whole number (decimal digits of any script,
// "Ⅻ", "十", but not "½").
bool isWholeNumber(char32_t c);

} // namespace UnicodeProperties
