/*
 * Tests single code points for CJK by script and then by block range, and takes the code point at
 * either end of a UTF-16 string in the form that test accepts.
 */
#include "platform/text/detail/CjkText.h"

#include <QChar>

bool isCjkCharacter(char32_t c)
{
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return true;
    default:
        break;
    }
    // CJK symbols and punctuation, CJK compatibility forms, half- and full-width forms.
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF);
}

char32_t firstCodePoint(const QString& text)
{
    if (text.isEmpty())
        return 0;
    // A surrogate pair becomes one code point, D842 DFB7 giving U+20BB7; a lone surrogate falls
    // through and is returned as it stands.
    if (text.size() >= 2 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(text.at(0), text.at(1));
    return text.at(0).unicode();
}

char32_t lastCodePoint(const QString& text)
{
    const qsizetype n = text.size();
    if (n == 0)
        return 0;
    if (n >= 2 && text.at(n - 1).isLowSurrogate() && text.at(n - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(n - 2), text.at(n - 1));
    return text.at(n - 1).unicode();
}
