#include "labels/engine/LabelWorkbook.h"

#include "support/CsvFixtures.h"
#include "platform/async/Cancellation.h"

#include <gtest/gtest.h>

#include <variant>

using LabelWorkbook::ReadError;
using namespace CsvFixtures;

namespace {

using CsvFixtures::Outcome;
constexpr auto read = CsvFixtures::readOutcome;

std::string describe(const Outcome& outcome)
{
    if (const auto* codes = std::get_if<QStringList>(&outcome))
        return "codes [" + codes->join(QStringLiteral(" | ")).toStdString() + "]";
    return "error " + std::get<ReadError>(outcome).message().toStdString();
}

void expectOutcome(const QByteArray& bytes, const Outcome& expected)
{
    const Outcome actual = read(bytes);
    EXPECT_EQ(actual, expected) << "got " << describe(actual) << ", expected " << describe(expected);
}

QByteArray bytes(std::initializer_list<unsigned char> list)
{
    QByteArray result;
    for (unsigned char b : list)
        result.append(char(b));
    return result;
}

// "中文编号" in GB18030, checked against Python's and glibc's tables; not valid UTF-8.
const QByteArray gbHeader = bytes({0xD6, 0xD0, 0xCE, 0xC4, 0xB1, 0xE0, 0xBA, 0xC5});
// "€" (two bytes) and "😀" (a four-byte sequence) in GB18030.
const QByteArray gbEuro = bytes({0xA2, 0xE3});
const QByteArray gbEmoji = bytes({0x94, 0x39, 0xFC, 0x36});

} // namespace

TEST(LabelWorkbookTest, ErrorMessagesNameTheLine)
{
    EXPECT_EQ(ReadError::invalidCode(3).message(), QStringLiteral("CSV 第 3 行的码值过长或含有无法编码的字符。"));
    EXPECT_EQ(ReadError::invalidCode(120000).message(), QStringLiteral("CSV 第 120000 行的码值过长或含有无法编码的字符。"));
    EXPECT_EQ(ReadError::invalidCSV().message(), QStringLiteral("无法读取 CSV，请检查文件格式和 UTF-8、GB18030 或 UTF-16 编码。"));
    EXPECT_EQ(ReadError::noCSVCodes().message(), QStringLiteral("CSV 第一列没有有效的 AZ: 码。"));
}

TEST(LabelWorkbookTest, ScannerRulesOnUTF8Text)
{
    const QString tooLong = QStringLiteral("AZ:") + QString(42, u'Q'); // 45 codewords, over 26×26's 44
    const QString longest = QStringLiteral("AZ:") + QString(41, u'Q'); // exactly 44 codewords
    struct Case {
        const char* name;
        QString text;
        Outcome expected;
    };
    const Case cases[] = {
        {"header and two codes", "code\nAZ:1\nAZ:2\n", QStringList{"AZ:1", "AZ:2"}},
        {"last record without line break", "AZ:1\nAZ:2", QStringList{"AZ:1", "AZ:2"}},
        {"duplicates kept in file order", "AZ:2\nAZ:1\nAZ:2\n", QStringList{"AZ:2", "AZ:1", "AZ:2"}},
        {"other values skipped silently", "\n,AZ:9\naz:1\nAZ:\n  AZ:  \nBZ:1\nAZ:3\n\n", QStringList{"AZ:3"}},
        {"only the first column counts", "AZ:1,AZ:2\nx,AZ:3\n", QStringList{"AZ:1"}},
        {"blanks around an unquoted first field are trimmed",
         QStringLiteral("  AZ:7  ,x\n\tAZ:8\n\u3000AZ:9\u3000,y\n"), QStringList{"AZ:7", "AZ:8", "AZ:9"}},
        {"quoted field with embedded comma", "\"AZ:a,b\",x\n", QStringList{"AZ:a,b"}},
        {"doubled quote stands for one quote", "\"AZ:\"\"q\"\"\",\"x\"\"\"\n", QStringList{"AZ:\"q\""}},
        {"quoted later columns may hold anything", "AZ:1,\"a,\nb\"\"c\"\n", QStringList{"AZ:1"}},
        {"quoted first field over two lines", "\"AZ:5\n\"\nAZ:6\n", QStringList{"AZ:5", "AZ:6"}},
        {"empty quoted first field skipped", "\"\",AZ:1\nAZ:2\n", QStringList{"AZ:2"}},
        {"a colon with a combining mark is no prefix", QStringLiteral("AZ:\u0301X\nAZ:1\n"), QStringList{"AZ:1"}},
        {"three characters are not enough", QStringLiteral("AZ:\u0301\n"), ReadError::noCSVCodes()},
        {"longest code that fits", "code\n" + longest + "\n", QStringList{longest}},
        {"blank before an opening quote", "AZ:1, \"x\"\n", ReadError::invalidCSV()},
        {"quote inside an unquoted field", "AZ:1\nAZ\"2\n", ReadError::invalidCSV()},
        {"character after a closing quote", "\"AZ:1\" ,x\n", ReadError::invalidCSV()},
        {"unterminated quoted field", "AZ:1\n\"AZ:2\n", ReadError::invalidCSV()},
        {"opening quote as the last character", "AZ:1\n\"", ReadError::invalidCSV()},
        {"non-ASCII code on line 3 fails the file", "code\nAZ:1\nAZ:中\nAZ:2\n", ReadError::invalidCode(3)},
        {"code too long for a 26×26 symbol", "code\nAZ:1\n" + tooLong + ",x\n", ReadError::invalidCode(3)},
        {"empty file", "", ReadError::noCSVCodes()},
        {"header only", "code,name\n", ReadError::noCSVCodes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(utf8(c.text), c.expected);
    }
}

TEST(LabelWorkbookTest, EveryLineBreakCountsOneLineAndRecordsReportTheirFirstLine)
{
    // Lines: 1 "h" CRLF, 2–3 a quoted field spanning a CRLF, ended by a lone CR, 4 LF, 5 the bad code.
    const QString text = QStringLiteral("h\r\n\"x\r\ny\",AZ:1\rAZ:2\nAZ:é\nAZ:3\n");
    expectOutcome(utf8(text), ReadError::invalidCode(5));
    // The bad code inside a record that starts on line 2 and spans to line 3.
    expectOutcome(utf8(QStringLiteral("h\n\"AZ:é\n\"\n")), ReadError::invalidCode(2));
    // Line breaks inside a later quoted column count too.
    expectOutcome(utf8(QStringLiteral("AZ:1,\"a\r\nb\rc\nd\"\nAZ:é\n")), ReadError::invalidCode(5));
}

TEST(LabelWorkbookTest, SameListReadsAlikeInEveryEncodingAndLineEnding)
{
    const QStringList expected{"AZ:0001", "AZ:\"Q\",2", "AZ:0003"};
    for (const QString& lineBreak : {QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r")}) {
        const QString text = lines({QStringLiteral("码值,备注"), QStringLiteral("AZ:0001,第一"),
                                    QStringLiteral("\"AZ:\"\"Q\"\",2\",\"多\n行\""), QStringLiteral(" AZ:0003 ,😀")},
                                   lineBreak);
        const std::pair<const char*, QByteArray> files[] = {
            {"UTF-8", utf8(text)},
            {"UTF-8 with BOM", utf8(text, true)},
            {"UTF-16 LE with BOM", utf16(text, ByteOrder::little, true)},
            {"UTF-16 BE with BOM", utf16(text, ByteOrder::big, true)},
            {"UTF-16 LE without BOM", utf16(text, ByteOrder::little, false)},
        };
        for (const auto& [name, file] : files) {
            SCOPED_TRACE(name + QString(lineBreak).replace('\r', " CR").replace('\n', " LF").toStdString());
            expectOutcome(file, expected);
        }
    }
}

TEST(LabelWorkbookTest, GB18030FileWithChineseHeaderReadsAsGB18030)
{
    const QByteArray file = gbHeader + ",x\r\nAZ:1," + gbEuro + "\r\nAZ:2," + gbEmoji + "\r\n";
    expectOutcome(file, QStringList{"AZ:1", "AZ:2"});
    EXPECT_EQ(LabelWorkbook::decodeCSV(file),
              QStringLiteral("中文编号,x\r\nAZ:1,€\r\nAZ:2,😀\r\n"));
    // A Chinese code decoded from GB18030 is still no encodable code.
    expectOutcome(gbHeader + "\nAZ:" + gbHeader + "\n", ReadError::invalidCode(2));
}

TEST(LabelWorkbookTest, DecodingIsStrictAndKeepsItsOrder)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        // An overlong "/" is not UTF-8; the same bytes are one GB18030 character.
        {"overlong UTF-8 falls to GB18030", bytes({0xC0, 0xAF}), QStringLiteral("蜡")},
        // An encoded surrogate fails UTF-8, its last byte fails GB18030 and three bytes are no UTF-16.
        {"invalid in every encoding", bytes({0xED, 0xA0, 0x80}), std::nullopt},
        {"NUL rules out UTF-8 and GB18030", utf16("AZ:1", ByteOrder::little, false), QStringLiteral("AZ:1")},
        {"BOM decides the byte order", utf16("AZ:1", ByteOrder::big, true), QStringLiteral("AZ:1")},
        {"UTF-16 after a BOM must be whole units", utf16("AZ:1", ByteOrder::big, true) + 'x', std::nullopt},
        {"UTF-16 after a BOM with an unpaired surrogate", bytes({0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}), std::nullopt},
        {"UTF-16 without BOM with an unpaired surrogate", bytes({0x00, 0xDC, 0x00, 0x00}), std::nullopt},
        {"empty", QByteArray(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LabelWorkbook::decodeCSV(c.bytes), c.expected);
    }
}

TEST(LabelWorkbookTest, InvalidBytesAreNeverDropped)
{
    // With the stray byte dropped the list would read as AZ:1; instead GB18030 fails too and the
    // bytes are read as UTF-16, which yields no code.
    expectOutcome(QByteArray("AZ:1\n\x81", 6), ReadError::noCSVCodes());
    // An odd number of bytes is no UTF-16 either: nothing decodes.
    expectOutcome(QByteArray("AZ:12\n\x81", 7), ReadError::invalidCSV());
    // After a UTF-16 mark a failure is final: these bytes hold an unpaired surrogate in big-endian
    // order but would decode as little-endian UTF-16.
    expectOutcome(bytes({0xFE, 0xFF, 0xD8, 0x00, 0x00, 0x41}), ReadError::invalidCSV());
    expectOutcome(bytes({0xFE, 0xFF}) + "AZ:1\n", ReadError::invalidCSV());
    // A byte-order mark alone is an empty list.
    expectOutcome(utf8("", true), ReadError::noCSVCodes());
    expectOutcome(utf16("", ByteOrder::big, true), ReadError::noCSVCodes());
}

TEST(LabelWorkbookTest, CancellationStopsAtTheEndOfARecordWithALineBreak)
{
    std::stop_source stop;
    stop.request_stop();
    Cancellation::Scope scope(stop.get_token());
    EXPECT_THROW(LabelWorkbook::readCSV("AZ:1\nAZ:2"), TaskCancelled);
    // The last record, ended by the end of the text, is handled without the check.
    EXPECT_EQ(LabelWorkbook::readCSV("AZ:1"), QStringList{"AZ:1"});
    // Empty text has no record to end.
    EXPECT_THROW(LabelWorkbook::readCSV(""), ReadError);
}

TEST(LabelWorkbookTest, LabelCodeTrimsAndChecksTheShapeOnly)
{
    EXPECT_EQ(LabelWorkbook::labelCode(QStringLiteral(" \r\n AZ:中 \t")), QStringLiteral("AZ:中"));
    EXPECT_EQ(LabelWorkbook::labelCode(QStringLiteral("AZ:\u3000")), std::nullopt);
    EXPECT_EQ(LabelWorkbook::labelCode(QStringLiteral("AZ:x")), QStringLiteral("AZ:x"));
    EXPECT_EQ(LabelWorkbook::labelCode(QStringLiteral("AZx1")), std::nullopt);
}
