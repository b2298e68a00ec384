/*
 * Runs short pieces of PDF text through the scan, copy and parse functions and compares the
 * outcome with exact expected text, or with nothing where the text has to be left to qpdf. A scan
 * comes first and its result is handed to the copy, which asks a callback what to write for a
 * reference it meets. Two helpers fold these steps into an optional string, so that one table can
 * hold accepted and refused texts side by side. Values built directly are held against qpdf's own
 * parse.
 */
#include "platform/pdf/detail/PdfStoredValue.h"

#include <qpdf/QPDF.hh>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// `text` copied as a writer copies a stored value: object N is renumbered N + 100, object 9 is
// missing (an entry naming it goes, elsewhere it is null). Nothing when the text is not plain.
std::optional<std::string> copied(std::string_view text, std::optional<QPDFObjGen> own = std::nullopt)
{
    const std::optional<PdfStoredValue> value = scanStoredValue(text, 0, own);
    if (!value)
        return std::nullopt;
    std::string out;
    // The callback either appends what replaces the reference and returns true, or appends nothing
    // and returns false to have the whole entry dropped. `entry` tells a reference that is a
    // dictionary entry's value from one elsewhere: /B 9 0 R vanishes with its key, while [9 0 R
    // null] has to keep its length and becomes [null null].
    copyStoredValue(*value, out, [](QPDFObjGen og, bool entry, std::string& out) {
        if (og.getObj() == 9) {
            if (entry)
                return false;
            out += "null";
            return true;
        }
        // The generation is written as 0 whatever the source had, so 1 0 R becomes 101 0 R.
        out += std::to_string(og.getObj() + 100) + " 0 R";
        return true;
    });
    return out;
}

struct Case {
    const char* what;
    std::string_view text;
    // The exact output, blanks included; nullopt means that the scan must refuse the text, which
    // is not the same as an empty output.
    std::optional<std::string> copy;
};

// Outside references the bytes stay as they are, so blanks and comments between tokens survive,
// but those inside a reference go with it: "1\n0\r\nR" becomes "101 0 R". In "1 0 1 0 R" the first
// two integers are plain numbers, as the third token is no R. In (a\) 1 0 R) the escaped
// parenthesis keeps the string open, so the reference in it is only text; in (a\\) the backslash
// is the escaped one and the string ends. Dropped entries leave the blanks around them, hence the
// two spaces after "<<".
const Case kCases[] = {
    {"escaped parenthesis in a string", R"([(a\) 1 0 R) 2 0 R])", R"([(a\) 1 0 R) 102 0 R])"},
    {"escaped backslash before the close", R"([(a\\) 1 0 R])", R"([(a\\) 101 0 R])"},
    {"nested parentheses", "[(x (1 0 R) y) 3 0 R]", "[(x (1 0 R) y) 103 0 R]"},
    {"R as a name and in a comment", "<</R 1 0 R /A /R %1 0 R\n>>", "<</R 101 0 R /A /R %1 0 R\n>>"},
    {"reference over lines and comments", "[1\n0\r\nR 2 %c\n 0 %d\r R]", "[101 0 R 102 0 R]"},
    {"hex strings", "[<31 20 30 20 52> 4 0 R <>]", "[<31 20 30 20 52> 104 0 R <>]"},
    {"numbers, and integers that are no reference", "[+1 -0 .5 -.5 5. 1 0 1 0 R]", "[+1 -0 .5 -.5 5. 1 0 101 0 R]"},
    {"dictionaries in arrays", "[<</A 1 0 R>> <</B [2 0 R]>>]", "[<</A 101 0 R>> <</B [102 0 R]>>]"},
    {"entries meaning nothing go", "<</A null /B 9 0 R /C [9 0 R null] /D 1 0 R>>", "<<  /C [null null] /D 101 0 R>>"},
    {"a reference as the whole value", "5 0 R 6 0 R", "105 0 R"},
    {"the next object's text is not taken", "<</A 1>>7 0 R", "<</A 1>>"},
    {"keywords", "[true false null]", "[true false null]"},
    // What a parse reads otherwise than the bytes say is parsed.
    {"name with an escape", "<</A#20B 1 0 R>>", std::nullopt},
    {"key given twice", "<</A 1 /B 2 /A 3>>", std::nullopt},
    {"key without a value", "<</A 1 /B>>", std::nullopt},
    {"key that is no name", "<<(A) 1>>", std::nullopt},
    {"word that is no number", "[1.2.3]", std::nullopt},
    {"exponent", "[1e5]", std::nullopt},
    {"unknown keyword", "[abc]", std::nullopt},
    {"braces", "[{1}]", std::nullopt},
    {"reference to object 0", "[0 0 R]", std::nullopt},
    {"negative object number", "[-1 0 R]", std::nullopt},
    {"integer too long for qpdf", "[1234567890123456789]", std::nullopt},
    {"bad hex digit", "<4G>", std::nullopt},
    {"string left open", "(abc", std::nullopt},
    {"array left open", "[1 2", std::nullopt},
    {"dictionary left open", "<</A 1", std::nullopt},
    {"hex string left open", "<41", std::nullopt},
    {"nothing", "  %only a comment\n", std::nullopt},
};

} // namespace

TEST(PdfStoredValue, CopiesPlainTextWithReferencesRenumberedAndRefusesTheRest)
{
    for (const Case& c : kCases)
        EXPECT_EQ(copied(c.text), c.copy) << c.what << ": " << c.text;
}

TEST(PdfStoredValue, ObjectsOfTheirOwnAreCopiedWithoutTheirFrameAndStreamsAreLeftToQpdf)
{
    const QPDFObjGen seven(7, 0);
    // The line ends around the value belong to the frame and are not copied; the header of object
    // 8 after endobj does no harm.
    EXPECT_EQ(copied("7 0 obj\n<</A 1 0 R>>\nendobj\n8 0 obj", seven), "<</A 101 0 R>>");
    // The header has to match in generation as well as in number: 7 0 is not 7 1.
    EXPECT_EQ(copied("7 0 obj [1 2] endobj", QPDFObjGen(7, 1)), std::nullopt);
    EXPECT_EQ(copied("8 0 obj [1 2] endobj", seven), std::nullopt);
    EXPECT_EQ(copied("7 0 obj <</Length 3>> stream\nabc\nendstream endobj", seven), std::nullopt);
    // The array itself is complete, but an object's value only counts when endobj follows it.
    EXPECT_EQ(copied("7 0 obj [1 2] 8 0 obj", seven), std::nullopt);

    // Whether one is null is told from its first token, where that tells.
    EXPECT_EQ(storedObjectIsNull("7 0 obj null endobj", 0, seven), true);
    // The opening "<<" settles it, so a stream gets an answer here although its value cannot be
    // copied.
    EXPECT_EQ(storedObjectIsNull("7 0 obj\n<</Length 3>> stream", 0, seven), false);
    EXPECT_EQ(storedObjectIsNull("7 0 obj (null) endobj", 0, seven), false);
    // A reference may lead to a null, so the answer stays open, which is different from false.
    EXPECT_EQ(storedObjectIsNull("7 0 obj 8 0 R endobj", 0, seven), std::nullopt);
    EXPECT_EQ(storedObjectIsNull("7 0 obj endobj", 0, seven), std::nullopt);
    EXPECT_EQ(storedObjectIsNull("8 0 obj null endobj", 0, seven), std::nullopt);
}

// What the value costs against a page's bound is what a parse of it would make: each scalar,
// array and dictionary, but no reference, key or null entry.
TEST(PdfStoredValue, CountsTheValuesAParseWouldMake)
{
    const std::optional<PdfStoredValue> value = scanStoredValue("[1 (a) [3] <</A 4 0 R /B null /C /N>>]", 0);
    ASSERT_TRUE(value);
    // The outer array, 1, (a), the inner array, its 3, the dictionary and /N make seven.
    EXPECT_EQ(value->values, 7u);
    // The brackets balance, so the depth is the only reason left to refuse this text; the next one
    // shows that kMaxDepth itself is still allowed.
    const std::string deep =
        std::string(PdfStoredValue::kMaxDepth + 2, '[') + std::string(PdfStoredValue::kMaxDepth + 2, ']');
    EXPECT_FALSE(scanStoredValue(deep, 0));
    const std::string deepEnough =
        std::string(PdfStoredValue::kMaxDepth, '[') + std::string(PdfStoredValue::kMaxDepth, ']');
    EXPECT_TRUE(scanStoredValue(deepEnough, 0));
}

// A link written with its destination replaced keeps every other entry as stored, renumbered.
TEST(PdfStoredValue, EntriesAreCopiedWithoutTheReplacedKeys)
{
    const std::optional<PdfStoredValue> value =
        scanStoredValue("<</Type/Annot/P 3 0 R/Rect[1 2 3 4]/A<</S/GoTo/D(x)>>/F 9 0 R/Border [0 0 0]>>", 0);
    ASSERT_TRUE(value);
    // Copying entries needs a dictionary as the outermost value, so this is checked first.
    ASSERT_TRUE(value->dictionary);
    std::string out;
    copyStoredEntries(
        *value, out,
        [](QPDFObjGen og, bool entry, std::string& out) {
            if (og.getObj() == 9 && entry)
                return false;
            out += std::to_string(og.getObj() + 100) + " 0 R";
            return true;
        },
        [](std::string_view key) { return key == "/A" || key == "/P"; });
    // The enclosing "<<" and ">>" are not written, which lets a caller add entries of its own.
    // Each kept entry gets a blank before it; the skipped /P and /A leave nothing, while /F,
    // turned down by the callback, leaves its blank, hence two before /Border.
    EXPECT_EQ(out, " /Type/Annot /Rect[1 2 3 4]  /Border [0 0 0]");
    // Only the outermost value counts: an array that holds a dictionary is not one.
    EXPECT_FALSE(scanStoredValue("[<</A 1>>]", 0)->dictionary);
}

// Values made without qpdf's parser are what its parse makes of the same text; strings whose
// reading readers disagree on or translate (a backslash before a line end or an unknown letter, a
// code above 255, a carriage return) are left to qpdf.
TEST(PdfStoredValue, MadeValuesAreWhatQpdfsParseMakes)
{
    QPDF pdf;
    pdf.emptyPDF();
    for (const char* text : {"<</Type/Annot/Rect[1 2.5 -3 .5]/A<</S/GoTo/D(sec.1)>>/P 3 0 R/F null>>",
                             "[5 0 R /XYZ 72 720.0 null]", "[<48 65 6C6c 6f> <414> <> () (a (b) c) true false +7 -0 5.]",
                             "<</Kids[1 0 R 2 0 R]/Count 2>>", "/Name", "12", "(node\\040key>GP1)",
                             "(\\n\\r\\t\\b\\f\\(\\)\\\\ \\0\\12\\1234\\377)", "(a\\) b)",
                             "(line\nend)"}) {
        std::optional<QPDFObjectHandle> made = parseStoredValue(text, 0, pdf);
        ASSERT_TRUE(made) << text;
        QPDFObjectHandle parsed = QPDFObjectHandle::parse(&pdf, std::string("[") + text + "]").getArrayItem(0);
        // Comparing the written form makes key order and blanks in the source irrelevant. A string
        // on its own comes out as hex digits here, so it is compared byte by byte: \1234 is the
        // octal code 123 followed by the digit 4.
        EXPECT_EQ(made->unparseBinary(), parsed.unparseBinary()) << text;
    }
    // 8 is no octal digit, and octal 400 is 256, one more than a byte holds.
    for (const char* text : {"(line\r\nend)", "(a\rb)", "(a\\\nb)", "(\\q)", "(\\8)", "(\\400)", "<</A#20B 1>>"})
        EXPECT_FALSE(parseStoredValue(text, 0, pdf)) << text;

    // An object of its own is its value without the frame; a stream, another object's header or
    // a value not closed by "endobj" is qpdf's to read.
    const QPDFObjGen seven(7, 0);
    std::optional<QPDFObjectHandle> own = parseStoredValue("7 0 obj\n<</Subtype/Widget/P 1 0 R>>\nendobj\n8 0 obj", 0, pdf, seven);
    ASSERT_TRUE(own);
    // qpdf writes keys in sorted order, so /P comes before /Subtype although it was stored after
    // it.
    EXPECT_EQ(own->unparse(), "<< /P 1 0 R /Subtype /Widget >>");
    for (const char* text : {"7 0 obj <</Length 3>> stream\nabc\nendstream endobj", "8 0 obj [1] endobj", "7 0 obj [1] 8 0 obj",
                             "7 0 obj (a\\q) endobj"})
        EXPECT_FALSE(parseStoredValue(text, 0, pdf, seven)) << text;
}

namespace {

// A stream of its own as the stored writer takes it: its data, or nothing where qpdf reads it.
// Object 9 stores the length 3, object 10 no plain integer.
std::optional<std::string> streamData(std::string_view text)
{
    // The callback resolves an indirect /Length; when it returns nothing, the stream has to be
    // refused.
    const std::optional<PdfStoredStream> stream = scanStoredStream(text, 0, QPDFObjGen(7, 0), [](QPDFObjGen og) {
        return og.getObj() == 9 ? std::optional<long long>(3) : std::nullopt;
    });
    // An empty stream gives an empty string, which must stay distinct from a refusal.
    return stream ? std::optional(std::string(stream->bytes())) : std::nullopt;
}

struct StreamCase {
    const char* what;
    const char* text;
    std::optional<std::string> data;
};

// The data is taken by its length and then checked: at most one line end may stand before
// endstream. With "abc\n" stored, length 3 leaves that line end, length 4 takes it into the data,
// length 2 leaves a "c" in the way, and length 5 eats into the keyword. Searching for endstream
// would not do, as the 13 bytes "endstream abc" show. After the word stream only LF or CR LF is
// accepted.
const StreamCase kStreamCases[] = {
    {"line feed", "7 0 obj <</Length 3>> stream\nabc\nendstream endobj", "abc"},
    {"CR LF on both sides", "7 0 obj<</Length 3>>\r\nstream\r\nabc\r\nendstream\r\nendobj", "abc"},
    {"no line end before endstream", "7 0 obj <</Length 3>> stream\nabcendstream\nendobj", "abc"},
    {"CR before endstream", "7 0 obj <</Length 3>> stream\nabc\rendstream endobj", "abc"},
    {"data holding endstream", "7 0 obj <</Length 13>> stream\nendstream abc\nendstream endobj", "endstream abc"},
    {"empty", "7 0 obj <</Length 0>> stream\n\nendstream endobj", ""},
    {"indirect length", "7 0 obj <</Length 9 0 R /Filter /FlateDecode>> stream\nabc\nendstream endobj", "abc"},
    {"length not a plain integer", "7 0 obj <</Length 10 0 R>> stream\nabc\nendstream endobj", std::nullopt},
    {"length too short", "7 0 obj <</Length 2>> stream\nabc\nendstream endobj", std::nullopt},
    {"line end counted in the length", "7 0 obj <</Length 4>> stream\nabc\nendstream endobj", "abc\n"},
    {"length too long", "7 0 obj <</Length 5>> stream\nabc\nendstream endobj", std::nullopt},
    {"length past the file", "7 0 obj <</Length 400>> stream\nabc\nendstream endobj", std::nullopt},
    {"negative length", "7 0 obj <</Length -3>> stream\nabc\nendstream endobj", std::nullopt},
    {"real length", "7 0 obj <</Length 3.0>> stream\nabc\nendstream endobj", std::nullopt},
    {"null length", "7 0 obj <</Length null>> stream\nabc\nendstream endobj", std::nullopt},
    {"no length", "7 0 obj <</Filter /FlateDecode>> stream\nabc\nendstream endobj", std::nullopt},
    {"CR alone after stream", "7 0 obj <</Length 3>> stream\rabc\nendstream endobj", std::nullopt},
    {"blank before the line end", "7 0 obj <</Length 3>> stream \nabc\nendstream endobj", std::nullopt},
    {"blank line before endstream", "7 0 obj <</Length 3>> stream\nabc\n\nendstream endobj", std::nullopt},
    {"no endobj", "7 0 obj <</Length 3>> stream\nabc\nendstream 8 0 obj", std::nullopt},
    {"data in another file", "7 0 obj <</Length 3 /F (data.bin)>> stream\nabc\nendstream endobj", std::nullopt},
    {"not a dictionary", "7 0 obj [/Length 3] stream\nabc\nendstream endobj", std::nullopt},
    {"another object", "8 0 obj <</Length 3>> stream\nabc\nendstream endobj", std::nullopt},
    {"no stream", "7 0 obj <</Length 3>> endobj", std::nullopt},
};

} // namespace

TEST(PdfStoredValue, StreamsAreTakenAsStoredOnlyWhereTheirDataIsExactlyWhatALengthSays)
{
    for (const StreamCase& c : kStreamCases)
        EXPECT_EQ(streamData(c.text), c.data) << c.what;

    // The dictionary is scanned as any value: its entries are copied from it.
    const std::string text = "7 0 obj <</Length 9 0 R /Resources 4 0 R /DecodeParms <</Columns 4>> >> stream\nabc\nendstream endobj";
    const std::optional<PdfStoredStream> stream =
        scanStoredStream(text, 0, QPDFObjGen(7, 0), [](QPDFObjGen) { return std::optional<long long>(3); });
    ASSERT_TRUE(stream);
    // The length came through a reference, 9 0 R, not as a number in the dictionary.
    EXPECT_FALSE(stream->directLength);
    std::string out;
    // /Length is left out so that the entries can be written beside a new length.
    copyStoredEntries(
        stream->dictionary, out,
        [](QPDFObjGen og, bool, std::string& out) {
            out += std::to_string(og.getObj() + 100) + " 0 R";
            return true;
        },
        [](std::string_view key) { return key == "/Length"; });
    EXPECT_EQ(out, " /Resources 104 0 R /DecodeParms <</Columns 4>>");
}

TEST(PdfStoredValue, AnIndirectLengthIsAPlainIntegerOrNothing)
{
    const QPDFObjGen nine(9, 0);
    EXPECT_EQ(storedInteger("9 0 obj\n1234\nendobj", 0, nine), 1234);
    // Without an own object the integer stands alone, with no header or endobj asked for.
    EXPECT_EQ(storedInteger("1234 ", 0, std::nullopt), 1234);
    // In turn a reference, a real, an array, a string, a second value before endobj and a wrong
    // header.
    for (const char* text : {"9 0 obj 12 0 R endobj", "9 0 obj 12.0 endobj", "9 0 obj [12] endobj", "9 0 obj (12) endobj",
                             "9 0 obj 12 13 endobj", "8 0 obj 12 endobj"})
        EXPECT_EQ(storedInteger(text, 0, nine), std::nullopt) << text;
}
