#pragma once

#include <QString>

// Whether a character belongs to the scripts that are written without blanks between characters
// (Han, kana, Hangul, Bopomofo) or is CJK or full-width punctuation. Text rebuilt from words or
// recognised symbols puts no blank between two such characters.
bool isCjkCharacter(char32_t c);

// The first and last code point of `text` (0 for an empty text).
char32_t firstCodePoint(const QString& text);
char32_t lastCodePoint(const QString& text);
