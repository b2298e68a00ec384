/*
 * Draws the normal appearance (/AP /N) of form widgets from their field values and stores it in
 * the QPDF document itself. makeFormAppearances walks the annotated pages and hands each widget to
 * makeAppearance, which settles box, border, font and colour, lets the layout functions append
 * operators to one string, and wraps that string in a form XObject. Text takes one of two routes:
 * the codes of the field's own font when FieldFont can encode the whole piece, else glyph outlines
 * of an installed font. Fonts are cached for one run in FieldFonts, and usesFont records whether a
 * finished stream has to name the font in its resources.
 */
#include "platform/pdf/detail/PdfFormAppearances.h"

#include "platform/pdf/detail/PdfContentText.h"
#include "platform/pdf/detail/PdfPageTree.h"
#include "platform/text/ShapedLine.h"
#include "platform/text/detail/CjkText.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFFormFieldObjectHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QPolygonF>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Field flags (/Ff) that change how a value is drawn.
constexpr int kMultiline = 1 << 12;
constexpr int kPassword = 1 << 13;
// With no caption string in /MK this gives a round frame and a dot; with one, the frame is square
// and a symbol is drawn.
constexpr int kRadio = 1 << 15;
// makeAppearance leaves push buttons as they are, whatever the form asks for.
constexpr int kPushButton = 1 << 16;
// A choice field without this flag is laid out as a list box.
constexpr int kCombo = 1 << 17;
// Takes effect only with a /MaxLen from 1 to 9999 and without kMultiline, which is tested first.
constexpr int kComb = 1 << 24;

// The first text of a /DA string: the font and size of its Tf and the colour operators as written.
struct DefaultAppearance {
    std::string font; // resource name without the slash; empty when there is no Tf
    double size = 0;  // 0: as large as fits
    // Black until a complete colour operator is found. Kept as content-stream text so that it can
    // be appended unchanged before the text it colours.
    std::string color = "0 g";
};

// Accepts an optional sign, digits and at most one point: "12", "-.5" and "3." pass, "1e3" and "."
// do not, because PDF numbers have no exponent form.
bool isNumber(const std::string& token)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    return pattern.match(QString::fromStdString(token)).hasMatch();
}

// Splits the string into tokens, then collects operands until an operator uses or discards them.
// "/Helv 12 Tf 0 0 1 rg" gives font "Helv", size 12 and colour "0 0 1 rg". A later Tf or colour
// operator replaces an earlier one; a malformed one changes nothing.
DefaultAppearance parseDefaultAppearance(const std::string& da)
{
    DefaultAppearance out;
    std::vector<std::string> tokens;
    std::string token;
    // The added blank flushes the last token, which would otherwise stay in `token`.
    for (char c : da + ' ') {
        const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
        // A slash ends the token before it as well, since names need no blank in front: "0 g/Helv
        // 12 Tf" still yields "g" and "/Helv".
        if ((space || c == '/') && !token.empty()) {
            tokens.push_back(token);
            token.clear();
        }
        // The slash itself is kept as the first character of the new token; the operand tests
        // below recognise names by it.
        if (!space)
            token += c;
    }
    std::vector<std::string> operands;
    for (const std::string& t : tokens) {
        if (t == "Tf" && operands.size() >= 2 && operands[operands.size() - 2].size() > 1
            && operands[operands.size() - 2][0] == '/' && isNumber(operands.back())) {
            out.font = operands[operands.size() - 2].substr(1);
            const std::string& number = operands.back();
            double size = 0;
            // from_chars takes a minus sign but no plus sign, so a leading plus is stepped over.
            // If the conversion fails, `size` keeps its 0 and the text is sized automatically.
            std::from_chars(number.data() + (number[0] == '+'), number.data() + number.size(), size);
            // A negative size becomes 0 and so means automatic sizing too.
            out.size = std::max(0.0, size);
        } else if ((t == "g" && operands.size() >= 1) || (t == "rg" && operands.size() >= 3)
                   || (t == "k" && operands.size() >= 4)) {
            // The operands are taken from the end of the list, so surplus ones before them do not
            // matter.
            const size_t n = t == "g" ? 1 : t == "rg" ? 3 : 4;
            std::string color;
            bool numbers = true;
            for (size_t i = operands.size() - n; i < operands.size(); ++i) {
                numbers = numbers && isNumber(operands[i]);
                color += operands[i] + ' ';
            }
            // One operand that is not a number voids the whole operator, and the colour found
            // before it stays.
            if (numbers)
                out.color = color + t;
        }
        // Operands are numbers, names, strings and arrays; anything else is an operator.
        if (isNumber(t) || t[0] == '/' || t[0] == '(' || t[0] == '<' || t[0] == '[' || t[0] == ']')
            operands.push_back(t);
        else
            operands.clear();
    }
    // Absurd sizes are treated as automatic instead of being passed on to the layout.
    if (!std::isfinite(out.size) || out.size > 10000)
        out.size = 0;
    return out;
}

// A colour array of /MK (/BC, /BG) as a fill ("g", "rg", "k") or stroke operator; empty for none.
std::string colorOperator(QPDFObjectHandle array, bool stroke, double adjust = 0)
{
    if (!array.isArray())
        return {};
    std::vector<double> values;
    for (QPDFObjectHandle& item : array.getArrayAsVector())
        if (item.isNumber())
            values.push_back(std::clamp(item.getNumericValue(), 0.0, 1.0));
    // Counted after items that are not numbers were dropped. One value is gray, three are RGB,
    // four are CMYK; an empty array means no colour.
    if (values.size() != 1 && values.size() != 3 && values.size() != 4)
        return {};
    std::string out;
    for (double& v : values) {
        // Beveled and inset borders draw lighter and darker shades of their colour; CMYK darkens
        // the other way round.
        const double d = values.size() == 4 ? -adjust : adjust;
        // Moves the value halfway towards 1 or towards 0: 0.4 becomes 0.7 for a positive `d` and
        // 0.2 for a negative one. With 0 the colour stays as stored.
        if (d > 0)
            v = 0.5 + 0.5 * v;
        else if (d < 0)
            v = 0.5 * v;
        appendContentNumber(out, v, 3);
        out += ' ';
    }
    const char* op = values.size() == 1 ? "g" : values.size() == 3 ? "rg" : "k";
    // The uppercase operators set the stroke colour in the same colour space.
    out += stroke ? std::string(op) == "g" ? "G" : std::string(op) == "rg" ? "RG" : "K" : op;
    out += '\n';
    return out;
}

// ----- fonts -----------------------------------------------------------------------------------

// WinAnsiEncoding's codes 0x80..0x9F (0 where it has none); the rest of its printable range is
// Latin-1.
constexpr std::array<char16_t, 32> kWinAnsiHigh = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// The code point a glyph name of a /Differences array stands for: the forms "uniXXXX" and "uXXXX",
// single letters and digits' names; 0 for others (that code is then left unused).
char32_t glyphNameCodePoint(const std::string& name)
{
    static const std::map<std::string, char32_t> names{
        {"space", ' '}, {"period", '.'}, {"comma", ','}, {"hyphen", '-'}, {"colon", ':'}, {"zero", '0'},
        {"one", '1'}, {"two", '2'}, {"three", '3'}, {"four", '4'}, {"five", '5'}, {"six", '6'},
        {"seven", '7'}, {"eight", '8'}, {"nine", '9'}, {"slash", '/'}, {"parenleft", '('}, {"parenright", ')'}};
    if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0])))
        return char32_t(name[0]);
    if (auto found = names.find(name); found != names.end())
        return found->second;
    // Takes 4 to 6 digits with uppercase letters only: "20AC" gives 0x20AC, "20ac" gives 0 and
    // leaves the code unused.
    auto hex = [](const std::string& digits) -> char32_t {
        if (digits.size() < 4 || digits.size() > 6)
            return 0;
        char32_t value = 0;
        for (char c : digits) {
            const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
            if (d < 0)
                return 0;
            value = value * 16 + char32_t(d);
        }
        return value <= 0x10FFFF ? value : 0;
    };
    // Tested before the plain "u" form, which would take "ni20AC" for the digits and fail on the
    // "n".
    if (name.size() == 7 && name.compare(0, 3, "uni") == 0)
        return hex(name.substr(3));
    if (name.size() >= 5 && name[0] == 'u')
        return hex(name.substr(1));
    return 0;
}

// The installed font readers put in place of a font the file does not embed: the metric-compatible
// Liberation families for the standard ones, else what fontconfig finds for the name.
QString substitutePattern(std::string baseFont)
{
    // Drops the tag of a subset font: in "ABCDEF+Arial" the plus sign is at index 6 and "Arial"
    // remains.
    if (baseFont.size() > 7 && baseFont[6] == '+')
        baseFont = baseFont.substr(7);
    const QString name = QString::fromLatin1(baseFont.c_str());
    const bool bold = name.contains(QLatin1String("Bold"), Qt::CaseInsensitive);
    const bool italic = name.contains(QLatin1String("Italic"), Qt::CaseInsensitive)
                        || name.contains(QLatin1String("Oblique"), Qt::CaseInsensitive);
    // Cuts the style off the family, as in "Arial,Bold" or "Helvetica-Oblique". Weight and slant
    // were read from the full name above, so nothing is lost.
    QString family = name.section(QRegularExpression(QStringLiteral("[-,]")), 0, 0);
    const QString lower = family.toLower();
    // An empty name lands here as well, so a field whose font cannot be found gets the sans-serif
    // family.
    if (lower.startsWith(QLatin1String("helv")) || lower.startsWith(QLatin1String("arial")) || lower.isEmpty())
        family = QStringLiteral("Liberation Sans");
    else if (lower.startsWith(QLatin1String("times")))
        family = QStringLiteral("Liberation Serif");
    else if (lower.startsWith(QLatin1String("cour")))
        family = QStringLiteral("Liberation Mono");
    else
        family.remove(QRegularExpression(QStringLiteral("(MT|PS)$")));
    // The result is a fontconfig pattern: "Times-BoldItalic" gives "Liberation Serif:bold:italic".
    return family + (bold ? QStringLiteral(":bold") : QString()) + (italic ? QStringLiteral(":italic") : QString());
}

// The font a field's /DA names: how to write text in it (for a simple font that has the
// characters) and the installed font its text is otherwise drawn with.
class FieldFont {
public:
    // A null `font` is allowed: the name is then empty, the sans-serif substitute is looked up,
    // and with no codes read all text is drawn as outlines. The encoding is read last because it
    // can measure glyphs with the substitute found here.
    FieldFont(QPDFObjectHandle font, std::string resourceName)
        : dictionary_(font), resourceName_(std::move(resourceName))
    {
        const std::string baseFont = font.isDictionary() && font.getKey("/BaseFont").isName()
                                         ? font.getKey("/BaseFont").getName().substr(1)
                                         : std::string();
        outlines_ = FontData::matching(substitutePattern(baseFont));
        if (!outlines_)
            outlines_ = FontData::fallback({U'A'});
        readEncoding();
    }

    // False when no installed font was found; outlines() must not be called then, as it
    // dereferences the empty optional.
    bool usable() const { return outlines_.has_value(); }
    const FontData& outlines() const { return *outlines_; }
    const std::string& resourceName() const { return resourceName_; }
    QPDFObjectHandle dictionary() const { return dictionary_; }

    // The codes of `text` in the font and their width at size 1 (points), when every character
    // has a code whose glyph the font draws.
    std::optional<std::pair<std::string, double>> encode(const QString& text) const
    {
        // Tested before the loop so that a font without a readable encoding refuses even an empty
        // text.
        if (codes_.empty())
            return std::nullopt;
        std::string out;
        double width = 0;
        for (char32_t c : text.toUcs4()) {
            auto found = codes_.find(c);
            if (found == codes_.end())
                return std::nullopt;
            out += char(found->second);
            // Widths are stored in thousandths of the font size: glyphs of 500 and 250 add up to
            // 0.75 points at size 1.
            width += widths_[found->second] / 1000.0;
        }
        return std::make_pair(out, width);
    }

private:
    // Builds a table from code to character (base encoding, then /Differences) and keeps the codes
    // whose glyph exists and whose width is known. Each early return leaves codes_ empty, which
    // makes encode() refuse and the text come out as outlines.
    void readEncoding()
    {
        if (!dictionary_.isDictionary())
            return;
        QPDFObjectHandle subtype = dictionary_.getKey("/Subtype");
        // Only simple fonts pass, since codes_ holds one byte for each character; a /Type0 font
        // ends here.
        if (!subtype.isNameAndEquals("/Type1") && !subtype.isNameAndEquals("/TrueType")
            && !subtype.isNameAndEquals("/MMType1"))
            return;
        QPDFObjectHandle descriptor = dictionary_.getKey("/FontDescriptor");
        const int flags = descriptor.isDictionary() && descriptor.getKey("/Flags").isInteger()
                              ? int(descriptor.getKey("/Flags").getIntValue())
                              : 0;
        if (flags & 4)
            return; // symbolic: its codes name glyphs, not characters
        // The font program the file embeds decides which glyphs exist; an unreadable one is
        // trusted only when it is whole (a subset, "ABCDEF+Name", may lack any glyph).
        std::optional<FontData> program;
        bool embedded = false;
        for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
            QPDFObjectHandle file = descriptor.isDictionary() ? descriptor.getKey(key) : QPDFObjectHandle::newNull();
            if (!file.isStream())
                continue;
            // Set before the data is read, so a font program that cannot be decoded still counts
            // as embedded in the subset test below.
            embedded = true;
            try {
                std::shared_ptr<Buffer> data = file.getStreamData(qpdf_dl_generalized);
                program = FontData::fromBytes(QByteArray(reinterpret_cast<const char*>(data->getBuffer()),
                                                         qsizetype(data->getSize())));
            } catch (const std::exception&) {
            }
        }
        const std::string baseFont =
            dictionary_.getKey("/BaseFont").isName() ? dictionary_.getKey("/BaseFont").getName() : std::string();
        // The name still has its slash here, so the plus sign of a subset tag is at index 7, not 6
        // as in substitutePattern.
        const bool subset = baseFont.size() > 8 && baseFont[7] == '+';
        if (embedded && !program && subset)
            return;
        const FontData& glyphs = program ? *program : *outlines_;

        // 0 marks a code without a character. Printable ASCII is the common ground of the
        // encodings accepted below; they differ in the two quotes and the upper half.
        std::array<char32_t, 256> table{};
        for (int code = 0x20; code < 0x7F; ++code)
            table[size_t(code)] = char32_t(code);
        QPDFObjectHandle encoding = dictionary_.getKey("/Encoding");
        // /Encoding is either a name or a dictionary with a /BaseEncoding. When it is absent the
        // base is null and is treated like the standard encoding.
        QPDFObjectHandle base = encoding.isDictionary() ? encoding.getKey("/BaseEncoding") : encoding;
        if (base.isNameAndEquals("/WinAnsiEncoding")) {
            for (int code = 0x80; code < 0xA0; ++code)
                table[size_t(code)] = kWinAnsiHigh[size_t(code - 0x80)];
            for (int code = 0xA0; code < 0x100; ++code)
                table[size_t(code)] = char32_t(code);
            table[0xAD] = 0; // the soft hyphen draws as a hyphen in some fonts, as nothing in others
        } else if (!base.isNull() && !base.isNameAndEquals("/StandardEncoding")) {
            return; // MacRoman and others: not worth a table of their own; drawn as outlines
        } else {
            table[0x27] = table[0x60] = 0; // the standard encoding's quotes are curly
        }
        QPDFObjectHandle differences = encoding.isDictionary() ? encoding.getKey("/Differences") : QPDFObjectHandle();
        if (differences.isArray()) {
            // A number sets the code of the name after it and further names count up from there:
            // [65 /one /two] puts "1" at 65 and "2" at 66. Names before the first number or beyond
            // code 255 are skipped. A name glyphNameCodePoint does not know clears its code, even
            // if the base encoding had filled it.
            long long code = -1;
            for (QPDFObjectHandle& item : differences.getArrayAsVector()) {
                if (item.isInteger()) {
                    code = item.getIntValue();
                } else if (item.isName() && code >= 0 && code < 256) {
                    table[size_t(code)] = glyphNameCodePoint(item.getName().substr(1));
                    ++code;
                }
            }
        }
        QPDFObjectHandle widths = dictionary_.getKey("/Widths");
        // /Widths begins at the code /FirstChar, so entry `code - first` belongs to `code`; a
        // missing /FirstChar counts as 0.
        const long long first = dictionary_.getKey("/FirstChar").isInteger() ? dictionary_.getKey("/FirstChar").getIntValue() : 0;
        for (int code = 0; code < 256; ++code) {
            const char32_t c = table[size_t(code)];
            // A space needs no glyph to draw, so it is accepted without asking the font. When
            // several codes stand for one character, the lowest one with a usable width is kept.
            if (c == 0 || (c != U' ' && !glyphs.covers(c)) || codes_.count(c))
                continue;
            // Stays negative when /Widths has no number for the code. The code is then left out,
            // because a text could not be aligned or wrapped without its width.
            double width = -1;
            if (widths.isArray()) {
                QPDFObjectHandle w = code >= first ? widths.getArrayItem(int(code - first)) : QPDFObjectHandle();
                if (w.isNumber())
                    width = w.getNumericValue();
            } else {
                // A font without /Widths is measured by shaping the character at size 1000, which
                // gives thousandths directly.
                width = ShapedLine(glyphs, QString::fromUcs4(&c, 1), 1000).width();
            }
            // Written as a negation so that NaN is rejected together with negative widths.
            if (!(width >= 0) || !std::isfinite(width))
                continue;
            codes_.emplace(c, static_cast<unsigned char>(code));
            widths_[size_t(code)] = width;
        }
    }

    QPDFObjectHandle dictionary_;
    std::string resourceName_;
    std::optional<FontData> outlines_;
    // From character to code. widths_ is indexed by that code and has meaning only for codes
    // listed here.
    std::map<char32_t, unsigned char> codes_;
    std::array<double, 256> widths_{};
};

// A piece of text ready to be placed: the font's codes when it has every character, else the
// shaped outlines.
struct Piece {
    // At most one of `codes` and `line` is set. Neither is for an empty text in a font without
    // codes, and appendText then writes nothing.
    std::optional<std::string> codes;
    std::shared_ptr<ShapedLine> line;
    double width = 0; // points at the piece's size
};

// The choice between codes and outlines is made for the piece as a whole: one character the font
// cannot encode turns all of it into outlines, so a piece never mixes two fonts.
Piece prepare(const FieldFont& font, const QString& text, double size)
{
    Piece piece;
    if (auto encoded = font.encode(text)) {
        piece.codes = encoded->first;
        // encode() measures at size 1, so its width is scaled here; the shaped line below is
        // already made at `size`.
        piece.width = encoded->second * size;
    } else if (!text.isEmpty()) {
        piece.line = std::make_shared<ShapedLine>(font.outlines(), text, size);
        piece.width = piece.line->width();
    }
    return piece;
}

// Callers multiply the result by the size they try, taking widths as proportional to it. Each call
// prepares the text afresh, which means shaping it when the font has no codes for it.
double widthAtOne(const FieldFont& font, const QString& text) { return prepare(font, text, 1).width; }

// Appends the drawing of `text` with its baseline starting at (x, y), in `color` (fill operators).
void appendText(std::string& out, const FieldFont& font, const QString& text, double size, double x, double y,
                const std::string& color, bool& usesFont)
{
    const Piece piece = prepare(font, text, size);
    if (piece.codes) {
        // Only ever set, not cleared: a single piece written with codes is enough for the stream
        // to need the font in its /Resources.
        usesFont = true;
        out += "BT\n/";
        out += font.resourceName();
        out += ' ';
        appendContentNumber(out, size, 2);
        out += " Tf\n" + color + '\n';
        appendContentNumber(out, x, 2);
        out += ' ';
        appendContentNumber(out, y, 2);
        out += " Td\n<";
        // Written as a hexadecimal string, so parentheses and backslashes need no escaping: the
        // codes 0x48 0x69 become <4869>.
        static const char* digits = "0123456789ABCDEF";
        for (unsigned char c : *piece.codes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        out += "> Tj\nET\n";
    } else if (piece.line) {
        // The q/Q pair keeps the shift of the origin from moving whatever is drawn next.
        out += "q\n" + color + "\n1 0 0 1 ";
        appendContentNumber(out, x, 2);
        out += ' ';
        appendContentNumber(out, y, 2);
        out += " cm\n";
        appendContentPath(out, piece.line->path());
        out += "f\nQ\n";
    }
}

// ----- layout ----------------------------------------------------------------------------------

// Breaks `text` into lines no wider than `maxWidth` points at `size`: at line breaks, and between
// words (a CJK character is a word of its own); a word wider than a line is broken between its
// characters.
QStringList wrapLines(const FieldFont& font, const QString& text, double size, double maxWidth)
{
    QStringList lines;
    // CR LF is replaced first; otherwise each such pair would count as two line breaks.
    const QStringList paragraphs = QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n"))
                                       .replace(u'\r', u'\n')
                                       .split(u'\n');
    for (const QString& paragraph : paragraphs) {
        // Words with the blanks after them.
        QStringList words;
        QString word;
        const QList<uint> points = paragraph.toUcs4();
        for (qsizetype i = 0; i < points.size(); ++i) {
            const char32_t c = points[i];
            const QString s = QString::fromUcs4(&c, 1);
            const bool blank = c == U' ';
            // Closes the word collected so far, so that a line can break in front of a CJK
            // character as well as after it.
            if (isCjkCharacter(c) && !word.isEmpty()) {
                words << word;
                word.clear();
            }
            word += s;
            const bool next = i + 1 < points.size();
            // Blanks stay with the word before them, and the word closes at the last one of a run:
            // "to be" splits into "to " and "be". Blanks ending the paragraph are picked up after
            // the loop.
            if (isCjkCharacter(c) || (blank && next && points[i + 1] != U' ')) {
                words << word;
                word.clear();
            }
        }
        if (!word.isEmpty())
            words << word;
        QString line;
        for (const QString& w : words) {
            const QString candidate = line + w;
            // Trimmed for measuring, so blanks at the end of a line do not push its last word
            // down. An empty line takes a word of any width, which the loop below then breaks up.
            if (line.isEmpty() || widthAtOne(font, candidate.trimmed()) * size <= maxWidth) {
                line = candidate;
            } else {
                lines << line;
                line = w;
            }
            // A single word too wide: character by character.
            while (widthAtOne(font, line.trimmed()) * size > maxWidth && line.size() > 1) {
                // Looks for the longest start of the line that fits, going down one unit at a time
                // but not below 1, so each round takes something off the line and the loop ends.
                qsizetype cut = line.size() - 1;
                while (cut > 1 && widthAtOne(font, line.left(cut)) * size > maxWidth)
                    --cut;
                // A cut before a low surrogate would split a character in two, so it moves in
                // front of the pair. If that pair opens the line, the cut reaches 0 and the line
                // is left too wide.
                if (cut > 0 && line.at(cut).isLowSurrogate())
                    --cut;
                if (cut <= 0)
                    break;
                lines << line.left(cut);
                line = line.mid(cut);
            }
        }
        // An empty paragraph gives an empty line, which keeps blank lines visible; the result
        // therefore has at least one line even for an empty text.
        lines << line;
    }
    return lines;
}

// The area one widget is laid out in, as if it stood upright: makeAppearance swaps the sides for a
// quarter turn, and formStream turns the result. The border is limited to half the shorter side,
// so the space inside it is never negative.
struct Box {
    double width = 0;  // of the appearance's box (after /MK /R)
    double height = 0;
    // The default holds when neither /BS nor /Border gives a width.
    double border = 1; // border width
};

// Start of a text `width` points wide: `quadding` 1 centres it, 2 sets it right, other values
// left, with 2 points between border and text. In a box 100 wide with border 1, a text of 40
// starts at 30, 57 and 3.
double alignedX(int quadding, double width, const Box& box)
{
    switch (quadding) {
    case 1:
        return (box.width - width) / 2;
    case 2:
        return box.width - box.border - 2 - width;
    default:
        return box.border + 2;
    }
}

// The text of a single-line field (and of a combo box): auto size, alignment, vertically centred.
void appendSingleLine(std::string& out, const FieldFont& font, const QString& text, const DefaultAppearance& da,
                      int quadding, const Box& box, bool& usesFont)
{
    double size = da.size;
    if (size <= 0) {
        // The largest whole size that fits both ways. In a box of 100 by 20 with border 1, a text
        // 10 points wide at size 1 could be 18 by height but only (100 - 4 - 2) / 10 = 9.4 by
        // width, so it gets 9.
        size = box.height - 2 * box.border;
        const double w = widthAtOne(font, text);
        if (w > 0)
            size = std::min(size, (box.width - 4 - 2 * box.border) / w);
        // The minimum of 1 also catches boxes so narrow that the computed size is zero or
        // negative.
        size = std::max(1.0, std::floor(size));
    }
    const double width = widthAtOne(font, text) * size;
    // The baseline lies 0.4 of the size below the middle, which centres capitals roughly: for
    // height 20 and size 10 it is at 6.
    appendText(out, font, text, size, alignedX(quadding, width, box), 0.5 * box.height - 0.4 * size, da.color, usesFont);
}

// Wraps the text to the width inside border and margins and sets the lines from the top down, one
// font size apart. Each line is aligned on its own.
void appendMultiline(std::string& out, const FieldFont& font, const QString& text, const DefaultAppearance& da,
                     int quadding, const Box& box, bool& usesFont)
{
    const double maxWidth = box.width - 2 * box.border - 4;
    double size = da.size;
    QStringList lines;
    if (size <= 0) {
        // Tries 20, 19 and so on, and keeps the first size whose lines leave a third of a line
        // free. At height 50 and size 20, two lines leave 10, more than the 6.6 needed; three
        // would not fit. If no size does, the loop ends at 1.
        for (size = 20; size > 1; --size) {
            lines = wrapLines(font, text, size, maxWidth);
            if (box.height - size * lines.size() >= 0.33 * size)
                break;
        }
    }
    // Needed again after the search: a size given by the /DA never went through it, and size 1 is
    // left untested there.
    lines = wrapLines(font, text, size, maxWidth);
    double y = box.height;
    for (const QString& line : lines) {
        y -= size;
        // The rest lies more than a line below the box, so a long value costs no further drawing.
        if (y < -size)
            break;
        const double width = widthAtOne(font, line) * size;
        appendText(out, font, line, size, alignedX(quadding, width, box), y, da.color, usesFont);
    }
}

// Gives each character a cell of equal width and centres it there. `cells` must be positive
// because the width is divided by it; the caller passes 1 to 9999.
void appendComb(std::string& out, const FieldFont& font, const QString& text, int cells, const DefaultAppearance& da,
                int quadding, const Box& box, bool& usesFont)
{
    const double cell = (box.width - 2 * box.border) / cells;
    double size = da.size;
    if (size <= 0)
        size = std::max(1.0, std::floor(std::min(box.height - 2 * box.border, cell)));
    QStringList characters;
    // Split by code points, so a character outside the basic plane takes one cell and not two.
    for (char32_t c : text.toUcs4())
        characters << QString::fromUcs4(&c, 1);
    // Characters beyond the last cell are dropped, not squeezed in.
    while (characters.size() > cells)
        characters.removeLast();
    // Counted in cells: 3 characters in 8 cells start after 5 free cells when set right and after
    // 2.5 when centred, so centred characters can sit across cell boundaries.
    const double offset = quadding == 1 ? (cells - characters.size()) / 2.0 : quadding == 2 ? cells - characters.size() : 0;
    const double y = 0.5 * box.height - 0.4 * size;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const double width = widthAtOne(font, characters[i]) * size;
        const double x = box.border + (double(i) + offset) * cell + (cell - width) / 2;
        appendText(out, font, characters[i], size, x, y, da.color, usesFont);
    }
}

// A field value or option as text: text strings decoded (PDFDocEncoding or UTF-16), names without
// their slash.
QString textOf(QPDFObjectHandle value)
{
    if (value.isString())
        return QString::fromStdString(value.getUTF8Value());
    if (value.isName())
        return QString::fromStdString(value.getName().substr(1));
    // Null and values of other types count as empty text.
    return {};
}

// One entry of /Opt: `exported` is compared with the field's /V, `shown` is what gets drawn. An
// entry that is a plain string fills both.
struct Option {
    QString exported;
    QString shown;
};

// Keeps the order and number of the /Opt items, because /I and /TI are indexes into them; an item
// of an unexpected type therefore still takes a place, with empty texts.
std::vector<Option> optionsOf(QPDFFormFieldObjectHelper& field)
{
    std::vector<Option> options;
    QPDFObjectHandle opt = field.getInheritableFieldValue("/Opt");
    if (!opt.isArray())
        return options;
    for (QPDFObjectHandle& item : opt.getArrayAsVector()) {
        if (item.isArray() && item.getArrayNItems() >= 2)
            options.push_back({textOf(item.getArrayItem(0)), textOf(item.getArrayItem(1))});
        else
            options.push_back({textOf(item), textOf(item)});
    }
    return options;
}

// Lists the options from /TI downwards, the selected ones as white text on a black bar. An /I
// array decides alone which are selected, even when it is empty; only without one is /V compared
// with the exported values.
void appendListBox(std::string& out, const FieldFont& font, QPDFFormFieldObjectHelper& field,
                   const DefaultAppearance& da, int quadding, const Box& box, bool& usesFont)
{
    const std::vector<Option> options = optionsOf(field);
    std::set<size_t> selected;
    QPDFObjectHandle indexes = field.getInheritableFieldValue("/I");
    if (indexes.isArray()) {
        for (QPDFObjectHandle& item : indexes.getArrayAsVector())
            if (item.isInteger() && item.getIntValue() >= 0)
                selected.insert(size_t(item.getIntValue()));
    } else {
        QPDFObjectHandle value = field.getInheritableFieldValue("/V");
        std::vector<QString> values;
        if (value.isArray())
            for (QPDFObjectHandle& item : value.getArrayAsVector())
                values.push_back(textOf(item));
        else if (!value.isNull())
            values.push_back(textOf(value));
        // Options that share an exported value are all marked.
        for (size_t i = 0; i < options.size(); ++i)
            if (std::find(values.begin(), values.end(), options[i].exported) != values.end())
                selected.insert(i);
    }
    QPDFObjectHandle top = field.getInheritableFieldValue("/TI");
    // A missing or negative /TI starts at the top; one past the last option leaves the list blank.
    const size_t first = top.isInteger() && top.getIntValue() > 0 ? size_t(top.getIntValue()) : 0;

    double size = da.size;
    if (size <= 0) {
        double widest = 0;
        for (const Option& option : options)
            widest = std::max(widest, widthAtOne(font, option.shown));
        // The widest option and the box height limit the automatic size. The number of options
        // plays no part, so a long list runs out at the bottom.
        size = box.height - 2 * box.border;
        if (widest > 0)
            size = std::min(size, (box.width - 4 - 2 * box.border) / widest);
        size = std::max(1.0, std::floor(size));
    }
    double y = box.height - 1.1 * size;
    // Stops once a baseline is more than one size below the box, where nothing of the row could
    // show.
    for (size_t i = first; i < options.size() && y > -size; ++i) {
        const bool marked = selected.count(i) > 0;
        if (marked) {
            out += "0 g\n";
            appendContentNumber(out, box.border, 2);
            out += ' ';
            // Rows are 1.1 sizes apart and the bar is as high, so bars of neighbouring rows touch
            // without a gap: at size 10 and baseline 50 it spans 48 to 59, the next one 37 to 48.
            appendContentNumber(out, y - 0.2 * size, 2);
            out += ' ';
            appendContentNumber(out, box.width - 2 * box.border, 2);
            out += ' ';
            appendContentNumber(out, 1.1 * size, 2);
            out += " re f\n";
        }
        const double width = widthAtOne(font, options[i].shown) * size;
        appendText(out, font, options[i].shown, size, alignedX(quadding, width, box), y, marked ? "1 g" : da.color,
                   usesFont);
        y -= 1.1 * size;
    }
}

// The background and border /MK asks for, and the clip to the inside of the border.
void appendFrame(std::string& out, QPDFObjectHandle mk, QPDFObjectHandle bs, const Box& box, bool round)
{
    // Without /MK no clip is written either; the form's /BBox is then the only limit.
    if (!mk.isDictionary())
        return;
    const std::string background = colorOperator(mk.getKey("/BG"), false);
    if (!background.empty()) {
        out += background;
        if (round) {
            // A radio button without caption is round.
            const double r = 0.5 * std::min(box.width, box.height);
            QPainterPath circle;
            circle.addEllipse(QPointF(box.width / 2, box.height / 2), r, r);
            appendContentPath(out, circle);
            out += "f\n";
        } else {
            out += "0 0 ";
            appendContentNumber(out, box.width, 2);
            out += ' ';
            appendContentNumber(out, box.height, 2);
            out += " re f\n";
        }
    }
    // Without a usable /BC the border takes the background's colour, so a filled widget still gets
    // a frame.
    QPDFObjectHandle colorArray = mk.getKey("/BC");
    if (colorOperator(colorArray, true).empty())
        colorArray = mk.getKey("/BG");
    const double w = box.border;
    // Returning here skips the clip at the end as well, since there is no border the text could
    // run over.
    if (colorOperator(colorArray, true).empty() || w <= 0)
        return;
    // A missing style means a solid line, which the last branch below draws.
    const std::string style = bs.isDictionary() && bs.getKey("/S").isName() ? bs.getKey("/S").getName() : "/S";
    const double dx = box.width, dy = box.height;
    auto n = [&](double v) { appendContentNumber(out, v, 2); out += ' '; };
    if (style == "/D") {
        QPDFObjectHandle dash = bs.getKey("/D");
        out += '[';
        if (dash.isArray())
            for (QPDFObjectHandle& item : dash.getArrayAsVector())
                if (item.isNumber())
                    n(item.getNumericValue());
        // Without a dash array the pattern is 3 on, 3 off. It stays in force until the Q that the
        // caller writes after the content.
        if (!dash.isArray())
            out += "3 ";
        out += "] 0 d\n";
    }
    if (round) {
        const double r = 0.5 * std::min(dx, dy);
        QPainterPath circle;
        // The stroke lies half inside and half outside its path, so the radius is reduced by half
        // the width: in a box of 20 with a border of 2, radius 9 makes the ring cover 8 to 10.
        circle.addEllipse(QPointF(dx / 2, dy / 2), r - 0.5 * w, r - 0.5 * w);
        n(w);
        out += "w\n" + colorOperator(colorArray, true);
        appendContentPath(out, circle);
        out += "s\n";
        return;
    }
    if (style == "/B" || style == "/I") {
        // A beveled border is lighter at the upper left and darker at the lower right; an inset
        // one swaps the two.
        const double light = style == "/B" ? 1 : -1;
        // The upper left in one shade, the lower right in the other.
        auto polygon = [&](std::initializer_list<QPointF> points) {
            QPainterPath path;
            path.addPolygon(QPolygonF(points));
            appendContentPath(out, path);
            out += "f\n";
        };
        out += colorOperator(colorArray, false, light);
        // An L-shaped area: along the left and top edges outside, back along the inside of the
        // border. It meets the second polygon in slanted joints at the lower left and upper right
        // corners.
        polygon({{0, 0}, {0, dy}, {dx, dy}, {dx - w, dy - w}, {w, dy - w}, {w, w}});
        out += colorOperator(colorArray, false, -light);
        polygon({{0, 0}, {dx, 0}, {dx, dy}, {dx - w, dy - w}, {dx - w, w}, {w, w}});
    } else if (style == "/U") {
        n(w);
        out += "w\n" + colorOperator(colorArray, true) + "0 0 m ";
        n(dx);
        out += "0 l S\n";
    } else {
        n(w);
        out += "w\n" + colorOperator(colorArray, true);
        // Inset by half the line width so that the whole stroke stays in the box: with width 100
        // and border 2 the rectangle starts at 1 and is 98 wide.
        n(0.5 * w), n(0.5 * w), n(dx - w), n(dy - w);
        out += "re S\n";
    }
    // "W n" sets the clip without painting the path. It lasts until the caller's Q and keeps the
    // text off the border.
    n(w), n(w), n(dx - 2 * w), n(dy - 2 * w);
    out += "re W n\n";
}

// The installed glyph for a ZapfDingbats caption character of a check box or radio button.
QString dingbat(const QString& caption, bool radio)
{
    // Only the first character of the caption counts. An unknown or empty caption falls back to a
    // disc for radio buttons and a check mark otherwise.
    static const std::map<QChar, QString> symbols{
        {u'4', QStringLiteral("\u2714")}, {u'3', QStringLiteral("\u2713")}, {u'8', QStringLiteral("\u2718")},
        {u'l', QStringLiteral("\u25CF")}, {u'n', QStringLiteral("\u25A0")}, {u'u', QStringLiteral("\u25C6")},
        {u'H', QStringLiteral("\u2605")}};
    if (!caption.isEmpty())
        if (auto found = symbols.find(caption.at(0)); found != symbols.end())
            return found->second;
    return radio ? QStringLiteral("\u25CF") : QStringLiteral("\u2714");
}

// Wraps finished operators as a form XObject with `box` as its /BBox. `rotation` must be 0, 90,
// 180 or 270, as makeAppearance ensures.
QPDFObjectHandle formStream(QPDF& pdf, const std::string& content, const Box& box, int rotation,
                            QPDFObjectHandle fonts)
{
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, content);
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, box.width, box.height)));
    if (rotation != 0) {
        // The matrix turns counterclockwise about the origin: for 90 it is [0 1 -1 0 0 0] and
        // takes (10, 0) to (0, 10). No shift is added, because a viewer fits the turned box into
        // the widget's /Rect.
        const double c = rotation == 180 ? -1 : 0;
        const double s = rotation == 90 ? 1 : rotation == 270 ? -1 : 0;
        dict.replaceKey("/Matrix", QPDFObjectHandle::newArray(QPDFObjectHandle::Matrix(c, s, -s, c, 0, 0)));
    }
    std::map<std::string, QPDFObjectHandle> resources;
    if (fonts.isDictionary() && !fonts.getKeys().empty())
        resources.emplace("/Font", fonts);
    dict.replaceKey("/Resources", QPDFObjectHandle::newDictionary(resources));
    return stream;
}

// The widget's font as its /DA names it: in the widget's own resources first, then the form's.
QPDFObjectHandle namedFont(const std::string& name, QPDFObjectHandle widget, QPDFObjectHandle form)
{
    if (name.empty())
        return QPDFObjectHandle::newNull();
    for (QPDFObjectHandle resources : {widget.getKey("/DR"), form.getKey("/DR")}) {
        QPDFObjectHandle fonts = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle();
        if (fonts.isDictionary() && fonts.getKey("/" + name).isDictionary())
            return fonts.getKey("/" + name);
    }
    // With a null font the text is still drawn, as outlines of the sans-serif substitute.
    return QPDFObjectHandle::newNull();
}

// A dictionary counts like a stream, since buttons keep one stream for each state there. The
// states themselves are not looked at.
bool hasNormalAppearance(QPDFObjectHandle widget)
{
    QPDFObjectHandle ap = widget.getKey("/AP");
    if (!ap.isDictionary())
        return false;
    QPDFObjectHandle normal = ap.getKey("/N");
    return normal.isStream() || normal.isDictionary();
}

// The fonts of one form, each read once however many widgets use it.
class FieldFonts {
public:
    const FieldFont& get(QPDFObjectHandle font, const std::string& resourceName)
    {
        // An indirect font is known by its object number. A direct one has none, so its written
        // form joins the key; otherwise two different direct fonts under one resource name would
        // be taken for the same.
        const auto key = std::make_pair(font.isIndirect() ? font.getObjGen() : QPDFObjGen(),
                                        resourceName + (font.isIndirect() ? std::string() : ' ' + font.unparse()));
        auto found = fonts_.find(key);
        if (found == fonts_.end())
            found = fonts_.emplace(key, std::make_unique<FieldFont>(font, resourceName)).first;
        return *found->second;
    }

private:
    // Held by pointer, so that a reference handed out by get() stays valid while more fonts are
    // added; makeAppearance uses two at a time.
    std::map<std::pair<QPDFObjGen, std::string>, std::unique_ptr<FieldFont>> fonts_;
};

// Draws one widget, or returns early when its type is not drawn, its appearance is to be kept, its
// /Rect is unusable or no font is found. `needed` is the form's /NeedAppearances: with it, text
// and choice fields are redrawn even if they have an appearance. Errors of damaged objects pass to
// the caller as exceptions.
void makeAppearance(QPDF& pdf, QPDFObjectHandle widget, QPDFObjectHandle form, bool needed, FieldFonts& fonts)
{
    QPDFFormFieldObjectHelper field(widget);
    const std::string type = field.getFieldType();
    const int flags = field.getFlags();
    const bool button = type == "/Btn";
    if (type != "/Tx" && type != "/Ch" && !button)
        return;
    if (button && needed && !(flags & kPushButton) && widget.getKey("/AP").getKey("/N").isDictionary()) {
        // The value decides which of its appearances a check box or radio button shows.
        QPDFObjectHandle value = field.getInheritableFieldValue("/V");
        if (value.isName()) {
            // A value that names none of this widget's states turns it off. In a radio group
            // sharing one /V, that leaves on only the widgets that have the chosen state.
            const bool on = widget.getKey("/AP").getKey("/N").hasKey(value.getName());
            widget.replaceKey("/AS", QPDFObjectHandle::newName(on ? value.getName() : "/Off"));
        }
    }
    // A button with an appearance keeps it even when `needed` is set, as its value only selects
    // among the states, which was settled above. Other fields keep theirs only when the form does
    // not ask for new ones.
    if ((button && (hasNormalAppearance(widget) || (flags & kPushButton))) || (!needed && hasNormalAppearance(widget)))
        return;
    QPDFObjectHandle rect = widget.getKey("/Rect");
    if (!rect.isRectangle())
        return;
    const QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
    QPDFObjectHandle mk = widget.getKey("/MK");
    int rotation = 0;
    // The second modulo brings negative angles into 0 to 359: -90 becomes 270.
    if (mk.isDictionary() && mk.getKey("/R").isInteger())
        rotation = int(((mk.getKey("/R").getIntValue() % 360) + 360) % 360);
    if (rotation % 90 != 0)
        rotation = 0;
    Box box;
    box.width = std::fabs(r.urx - r.llx);
    box.height = std::fabs(r.ury - r.lly);
    // The content is laid out upright and turned by the form's /Matrix, so for a quarter turn its
    // width is the height of the /Rect.
    if (rotation == 90 || rotation == 270)
        std::swap(box.width, box.height);
    // Written as negations so that NaN is refused along with empty boxes; the layout divides by
    // sizes derived from these.
    if (!(box.width > 0) || !(box.height > 0) || !std::isfinite(box.width) || !std::isfinite(box.height))
        return;
    QPDFObjectHandle bs = widget.getKey("/BS");
    QPDFObjectHandle border = widget.getKey("/Border");
    // /BS takes precedence over the older /Border, whose third number is the width. Negative
    // widths count as no border.
    if (bs.isDictionary() && bs.getKey("/W").isNumber())
        box.border = std::max(0.0, bs.getKey("/W").getNumericValue());
    else if (border.isArray() && border.getArrayNItems() >= 3 && border.getArrayItem(2).isNumber())
        box.border = std::max(0.0, border.getArrayItem(2).getNumericValue());
    box.border = std::min(box.border, std::min(box.width, box.height) / 2);

    std::string da = field.getDefaultAppearance();
    if (da.empty() && form.getKey("/DA").isString())
        da = form.getKey("/DA").getStringValue();
    const DefaultAppearance appearance = parseDefaultAppearance(da);
    const FieldFont& font = fonts.get(namedFont(appearance.font, widget, form), appearance.font);
    if (!font.usable())
        return;
    const int quadding = std::clamp(field.getQuadding(), 0, 2);
    const bool radio = button && (flags & kRadio);
    const bool round = radio && !(mk.isDictionary() && mk.getKey("/CA").isString());

    std::string frame;
    appendFrame(frame, mk, bs, box, round);
    bool usesFont = false;
    // Reads usesFont at the moment of the call, so it must be called after all text was appended;
    // earlier, the font could be missing from the stream's /Resources.
    auto finish = [&](const std::string& content) {
        QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
        if (usesFont)
            fonts.replaceKey("/" + font.resourceName(), font.dictionary());
        return formStream(pdf, content, box, rotation, fonts);
    };

    if (button) {
        // A check box or radio button with no appearance at all: its on state shows the caption's
        // symbol (a check mark by default), its off state the frame only.
        QString onState = QString::fromStdString(widget.getKey("/AS").isName() ? widget.getKey("/AS").getName().substr(1) : "");
        if (onState.isEmpty() || onState == QLatin1String("Off")) {
            const QString value = textOf(field.getInheritableFieldValue("/V"));
            onState = value.isEmpty() || value == QLatin1String("Off") ? QStringLiteral("Yes") : value;
        }
        std::string on = "q\n" + frame;
        if (round) {
            const double radius = 0.2 * std::min(box.width, box.height);
            QPainterPath dot;
            dot.addEllipse(QPointF(box.width / 2, box.height / 2), radius, radius);
            on += appearance.color + '\n';
            appendContentPath(on, dot);
            on += "f\n";
        } else {
            const QString symbol = dingbat(mk.isDictionary() ? textOf(mk.getKey("/CA")) : QString(), radio);
            DefaultAppearance sized = appearance;
            // A symbol gets 0.8 of the space inside the border: a box of 20 with border 1 gives
            // 0.8 * 18 = 14.4, so size 14.
            if (sized.size <= 0)
                sized.size = std::max(1.0, std::floor(0.8 * (std::min(box.width, box.height) - 2 * box.border)));
            // A null font has no codes, so the symbol comes out as outlines and needs no font
            // resource; `unused` stays false and is kept apart from usesFont for that reason.
            const FieldFont& symbols = fonts.get(QPDFObjectHandle::newNull(), std::string());
            bool unused = false;
            appendSingleLine(on, symbols, symbol, sized, 1, box, unused);
        }
        on += "Q\n";
        const std::string off = "q\n" + frame + "Q\n";
        QPDFObjectHandle normal = QPDFObjectHandle::newDictionary();
        normal.replaceKey("/" + onState.toStdString(), finish(on));
        normal.replaceKey("/Off", finish(off));
        QPDFObjectHandle ap = QPDFObjectHandle::newDictionary();
        ap.replaceKey("/N", normal);
        widget.replaceKey("/AP", ap);
        // An existing /AS is left alone. Without one the button is on only if /V equals the on
        // state; an empty or "Off" value gives "/Off".
        if (!widget.getKey("/AS").isName()) {
            const QString value = textOf(field.getInheritableFieldValue("/V"));
            widget.replaceKey("/AS", QPDFObjectHandle::newName(value == onState ? "/" + onState.toStdString() : "/Off"));
        }
        return;
    }

    // The marked section tells viewers which part of the stream is the variable text. The q inside
    // is closed by the Q at the end, which also lifts the frame's clip.
    std::string content = "/Tx BMC\nq\n" + frame;
    if (type == "/Tx") {
        QString value = textOf(field.getInheritableFieldValue("/V"));
        // One asterisk for each code point, so a character stored as a surrogate pair shows as one
        // and not two.
        if (flags & kPassword)
            value = QString(value.toUcs4().size(), u'*');
        QPDFObjectHandle maxLength = field.getInheritableFieldValue("/MaxLen");
        // /MaxLen matters only for the comb layout; in the others a longer value is drawn whole.
        const long long cells = maxLength.isInteger() ? maxLength.getIntValue() : 0;
        if (flags & kMultiline)
            appendMultiline(content, font, value, appearance, quadding, box, usesFont);
        else if ((flags & kComb) && cells > 0 && cells < 10000)
            appendComb(content, font, value, int(cells), appearance, quadding, box, usesFont);
        else if (!value.isEmpty())
            appendSingleLine(content, font, value, appearance, quadding, box, usesFont);
    } else if (flags & kCombo) {
        QPDFObjectHandle valueObject = field.getInheritableFieldValue("/V");
        // A combo box shows one value, so the first of an array is taken.
        if (valueObject.isArray() && valueObject.getArrayNItems() > 0)
            valueObject = valueObject.getArrayItem(0);
        QString value = textOf(valueObject);
        // /V holds the exported value while the widget shows the option's text. A value that
        // matches no option, such as one typed by hand, is drawn as it is.
        for (const Option& option : optionsOf(field))
            if (option.exported == value) {
                value = option.shown;
                break;
            }
        if (!value.isEmpty())
            appendSingleLine(content, font, value, appearance, quadding, box, usesFont);
    } else {
        appendListBox(content, font, field, appearance, quadding, box, usesFont);
    }
    content += "Q\nEMC\n";
    QPDFObjectHandle ap = widget.getKey("/AP");
    // An indirect /AP may be shared with other widgets, so it is replaced by a new dictionary and
    // not edited. A direct one is copied, which keeps entries other than /N and /D.
    if (!ap.isDictionary() || ap.isIndirect()) {
        ap = QPDFObjectHandle::newDictionary();
    } else {
        ap = ap.shallowCopy();
    }
    ap.replaceKey("/N", finish(content));
    ap.removeKey("/D"); // a down appearance of the old value would show it again
    widget.replaceKey("/AP", ap);
}

} // namespace

// Goes through the pages' widget annotations, not the field tree, so a field with several widgets
// is drawn once for each, in that widget's own box. A document without an /AcroForm is left
// unchanged.
void makeFormAppearances(QPDF& pdf)
{
    QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
    if (!form.isDictionary())
        return;
    const bool needed = form.getKey("/NeedAppearances").isBool() && form.getKey("/NeedAppearances").getBoolValue();
    // Lives for the whole walk, so a font used on many pages is read once.
    FieldFonts fonts;
    for (const PdfPageTree::Page& listed : PdfPageTree::listPages(pdf)) {
        if (!listed.annotated)
            continue;
        QPDFPageObjectHelper page(pdf.getObjectByObjGen(listed.object));
        for (QPDFAnnotationObjectHelper& annotation : page.getAnnotations("/Widget")) {
            try {
                makeAppearance(pdf, annotation.getObjectHandle(), form, needed, fonts);
            } catch (const std::exception&) {
                // A damaged widget keeps what it had.
            }
        }
    }
    // Removed only after the walk. Left in place, the flag would ask viewers to build the
    // appearances again in place of those made here.
    if (needed)
        form.removeKey("/NeedAppearances");
}
