#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <string_view>

// The lexical rules of PDF text that the readers of stored text share (the page walk's reading of
// nodes and pages, the stored value scanner): what is white space, a delimiter, a number, where a
// comment or a literal string ends. Positions are offsets into the text.
namespace PdfStoredText {

constexpr bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
constexpr bool isDelimiter(char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/'
           || c == '%';
}
constexpr bool isRegular(char c) { return !isSpace(c) && !isDelimiter(c); }
constexpr bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the text of a literal string (between its parentheses) is printable ASCII without
// escapes: its bytes are then what it stands for, in any encoding a reader takes it in.
inline bool isPlainString(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c < 0x20 || c > 0x7e || c == '\\'; });
}

// Past the white space and comments at `p`.
inline size_t skipSpace(std::string_view s, size_t p)
{
    while (p < s.size()) {
        if (isSpace(s[p])) {
            ++p;
        } else if (s[p] == '%') {
            while (p < s.size() && s[p] != '\n' && s[p] != '\r')
                ++p;
        } else {
            break;
        }
    }
    return p;
}

// The end of the run of regular characters (a number, a keyword, a name's text) at `p`.
inline size_t regularEnd(std::string_view s, size_t p)
{
    while (p < s.size() && isRegular(s[p]))
        ++p;
    return p;
}

// Past the literal string whose '(' is at `p` (escapes and nested parentheses taken), or npos when
// the text ends first.
inline size_t literalStringEnd(std::string_view s, size_t p)
{
    int open = 0;
    for (; p < s.size(); ++p) {
        if (s[p] == '\\')
            ++p;
        else if (s[p] == '(')
            ++open;
        else if (s[p] == ')' && --open == 0)
            return p + 1;
    }
    return std::string_view::npos;
}

// An integer as qpdf reads one: an optional sign and at most 18 digits (longer ones qpdf reads with
// a warning).
inline bool integer(std::string_view text, long long& value)
{
    const size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const std::string_view digits = text.substr(sign);
    if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), isDigit))
        return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (sign && text[0] == '-')
        value = -value;
    return true;
}

// A real: an optional sign, digits with one point among them.
inline bool isReal(std::string_view text)
{
    const size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const std::string_view body = text.substr(sign);
    const size_t point = body.find('.');
    if (point == std::string_view::npos || body.size() < 2)
        return false;
    const auto digits = [](std::string_view part) { return std::all_of(part.begin(), part.end(), isDigit); };
    return digits(body.substr(0, point)) && digits(body.substr(point + 1));
}

} // namespace PdfStoredText
