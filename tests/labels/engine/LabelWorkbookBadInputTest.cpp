#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/LabelWorkbook.h"
#include "support/CsvFixtures.h"
#include "support/CsvReference.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sys/resource.h>
#include <variant>

// Files users may drop by mistake or on purpose: huge, binary, truncated. Each must end with one of
// the reader's own messages or a clean list, quickly, and without holding more memory than a small
// multiple of the file.

using LabelWorkbook::ReadError;

namespace {

using CsvFixtures::Outcome;
constexpr auto readBytes = CsvFixtures::readOutcome;

constexpr qint64 MiB = 1024 * 1024;

// Time limits are for an optimised build; sanitizer builds run several times slower. The limit
// catches a reader gone quadratic (minutes), not the machine's load: a 50 MiB list takes about
// 3 s alone and up to 8 s while every core runs other suites.
constexpr qint64 kTimeLimitMilliseconds = 15000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 kSlowdown = 5;
#else
constexpr qint64 kSlowdown = 1;
#endif
// ThreadSanitizer keeps shadow state for every heap byte in the process's resident memory.
#if defined(__SANITIZE_THREAD__)
constexpr qint64 kMemoryFactor = 3;
#else
constexpr qint64 kMemoryFactor = 1;
#endif

qint64 peakResidentBytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// Writes the file piece by piece, so the test itself never holds the whole image and the memory
// measured afterwards belongs to the reader.
class GeneratedFile {
public:
    explicit GeneratedFile(const QString& name) : path_(dir_.filePath(name)), file_(path_)
    {
        EXPECT_TRUE(dir_.isValid());
        EXPECT_TRUE(file_.open(QIODevice::WriteOnly));
    }
    void write(const QByteArray& bytes)
    {
        ASSERT_EQ(file_.write(bytes), bytes.size());
        written_ += bytes.size();
    }
    // Closes the file and returns its path.
    QString finish()
    {
        file_.close();
        return path_;
    }
    qint64 size() const { return written_; }

private:
    QTemporaryDir dir_;
    QString path_;
    QFile file_;
    qint64 written_ = 0;
};

struct Measured {
    Outcome outcome;
    qint64 milliseconds;
    qint64 extraPeakBytes;
};

// Reads the file the way the label tab does (whole file, then the parser) and measures it.
Measured readFile(const QString& path)
{
    LabelCSVSession::Association::File file;
    file.path = path;
    const qint64 before = peakResidentBytes();
    QElapsedTimer timer;
    timer.start();
    Outcome outcome;
    try {
        outcome = LabelCSVSession::Association::read(file, false).codes;
    } catch (const ReadError& error) {
        outcome = error;
    }
    return {std::move(outcome), timer.elapsed(), peakResidentBytes() - before};
}

std::string describe(const Outcome& outcome)
{
    if (const auto* codes = std::get_if<QStringList>(&outcome))
        return std::to_string(codes->size()) + " codes";
    return "error " + std::get<ReadError>(outcome).message().toStdString();
}

// The text of a 1 MiB run of `c`.
QByteArray megabyteOf(char c) { return QByteArray(MiB, c); }

// Bound on the reader's extra peak memory: bytes, decoded UTF-16 text, grapheme attributes and the
// first-field text come to about five times an ASCII file; a fixed allowance covers allocator slack.
qint64 proportionalLimit(qint64 fileBytes) { return kMemoryFactor * (6 * fileBytes + 64 * MiB); }

} // namespace

TEST(LabelWorkbookBadInputTest, FiftyMegabyteListReadsInFullWithMemoryProportionalToTheFile)
{
    GeneratedFile generated(QStringLiteral("big.csv"));
    generated.write(QByteArrayLiteral("编号,名称,备注\r\n"));
    // Rows of about 200 bytes with a wide last column, as exported from a product table.
    const QByteArray remark = QByteArray(150, 'r');
    qint64 rows = 0;
    QByteArray chunk;
    while (generated.size() + chunk.size() < 50 * MiB) {
        chunk += "AZ:" + QByteArray::number(100000000 + rows) + ",\"产品, 第 " + QByteArray::number(rows) + " 号\","
                 + remark + "\r\n";
        ++rows;
        if (chunk.size() > MiB) {
            generated.write(chunk);
            chunk.clear();
        }
    }
    generated.write(chunk);
    const qint64 size = generated.size();
    const Measured measured = readFile(generated.finish());

    const auto* codes = std::get_if<QStringList>(&measured.outcome);
    ASSERT_NE(codes, nullptr) << describe(measured.outcome);
    ASSERT_EQ(codes->size(), rows);
    EXPECT_EQ(codes->front(), QStringLiteral("AZ:100000000"));
    EXPECT_EQ(codes->back(), QStringLiteral("AZ:") + QString::number(100000000 + rows - 1));
    EXPECT_LT(measured.milliseconds, kTimeLimitMilliseconds * kSlowdown);
    EXPECT_LT(measured.extraPeakBytes, proportionalLimit(size));
    std::cout << size / MiB << " MiB, " << rows << " codes: " << measured.milliseconds << " ms, peak +"
              << measured.extraPeakBytes / MiB << " MiB\n";
}

TEST(LabelWorkbookBadInputTest, FiftyMegabyteFileWithoutCodesOrWithAnOpenQuoteEndsWithAMessage)
{
    struct Case {
        const char* name;
        QByteArray head;
        char filler;
        QByteArray tail;
        ReadError expected;
    };
    const Case cases[] = {
        // One line of 50 MiB: nothing but a first field that is no code.
        {"one huge line", "x", 'y', "\n", ReadError::noCSVCodes()},
        // An opening quote never closed swallows the rest of the file into the first field.
        {"open quote", "\"AZ:1\n", 'z', "\nAZ:2\n", ReadError::invalidCSV()},
        // A code of 50 MiB cannot be encoded; it is reported on the line where it starts.
        {"huge code", "code\nAZ:", '7', "\n", ReadError::invalidCode(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratedFile generated(QStringLiteral("big.csv"));
        generated.write(c.head);
        for (int i = 0; i < 50; ++i)
            generated.write(megabyteOf(c.filler));
        generated.write(c.tail);
        const qint64 size = generated.size();
        const Measured measured = readFile(generated.finish());
        EXPECT_EQ(measured.outcome, Outcome(c.expected)) << describe(measured.outcome);
        EXPECT_LT(measured.milliseconds, kTimeLimitMilliseconds * kSlowdown);
        EXPECT_LT(measured.extraPeakBytes, proportionalLimit(size));
        std::cout << c.name << ": " << measured.milliseconds << " ms, peak +" << measured.extraPeakBytes / MiB
                  << " MiB\n";
    }
}

TEST(LabelWorkbookBadInputTest, BinaryNoiseEndsWithAReadErrorQuickly)
{
    // Noise decodes nowhere (UTF-8 and GB18030 reject it, and its UTF-16 reading holds unpaired
    // surrogates) or, behind a byte-order mark, decodes into text without a single code.
    std::mt19937 random(20240611);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        QByteArray noise(4 * MiB, Qt::Uninitialized);
        for (char& byte : noise)
            byte = char(random() & 0xFF);
        if (round % 2 == 1)
            noise.prepend(round % 4 == 1 ? "\xFF\xFE" : "\xFE\xFF");
        QElapsedTimer timer;
        timer.start();
        const Outcome outcome = readBytes(noise);
        EXPECT_TRUE(std::holds_alternative<ReadError>(outcome)) << describe(outcome);
        EXPECT_LT(timer.elapsed(), 3000 * kSlowdown);
    }
}

TEST(LabelWorkbookBadInputTest, NULBytesNeverEndTheTextOrCrash)
{
    using namespace std::string_literals;
    const auto b = [](const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); };
    struct Case {
        const char* name;
        QByteArray bytes;
        Outcome expected;
    };
    const Case cases[] = {
        // Neither UTF-8 nor GB18030 is taken with a NUL; an odd length cannot be UTF-16 either.
        {"NUL in a later line, odd length", b("AZ:1\n\0AZ:2\n"s), ReadError::invalidCSV()},
        // An even length reads as UTF-16 little-endian: CJK-looking text without a code.
        {"NUL in a later column, even length", b("AZ:1,\0\r\n"s), ReadError::noCSVCodes()},
        {"only NUL bytes", QByteArray(1024, '\0'), ReadError::noCSVCodes()},
        // Inside UTF-16 with a byte-order mark a NUL is an ordinary, encodable ASCII character.
        {"NUL inside a UTF-16 code", b("\xFF\xFE" "A\0Z\0:\0" "1\0\0\0" "2\0\n\0"s), QStringList{QStringLiteral("AZ:1") + QChar(0) + "2"}},
        {"NUL as the whole UTF-16 text", b("\xFE\xFF\0\0"s), ReadError::noCSVCodes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = readBytes(c.bytes);
        EXPECT_EQ(outcome, c.expected) << describe(outcome);
    }
}

TEST(LabelWorkbookBadInputTest, MegabyteLinesAreReadInLinearTime)
{
    // Twenty lines of 1 MiB each, in every place a long value can sit.
    struct Case {
        const char* name;
        std::function<QByteArray(int)> line;
        Outcome expected;
    };
    const QByteArray mb = megabyteOf('a');
    const Case cases[] = {
        {"long later column", [&](int i) { return "AZ:" + QByteArray::number(i) + "," + mb; },
         QStringList{"AZ:0", "AZ:1", "AZ:2"}},
        {"long quoted later column with commas and line breaks",
         [&](int i) { return "AZ:" + QByteArray::number(i) + ",\"" + QByteArray(mb).replace(4096, 1, ",\n") + "\""; },
         QStringList{"AZ:0", "AZ:1", "AZ:2"}},
        {"long first field that is no code", [&](int) { return "x" + mb; }, ReadError::noCSVCodes()},
        {"long blank padding around a code", [&](int i) {
             return QByteArray(MiB / 2, ' ') + "AZ:" + QByteArray::number(i) + QByteArray(MiB / 2, ' ');
         }, QStringList{"AZ:0", "AZ:1", "AZ:2"}},
        // A code too long for a symbol stops the read at its line.
        {"long code on the third line", [&](int i) { return i < 2 ? "AZ:" + QByteArray::number(i) : "AZ:" + mb; },
         ReadError::invalidCode(3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        bytes.reserve(21 * MiB);
        for (int i = 0; i < 20; ++i)
            bytes += c.line(i) + "\n";
        QElapsedTimer timer;
        timer.start();
        Outcome outcome = readBytes(bytes);
        if (auto* codes = std::get_if<QStringList>(&outcome); codes && codes->size() == 20)
            *codes = codes->mid(0, 3);
        EXPECT_EQ(outcome, c.expected) << describe(outcome);
        EXPECT_LT(timer.elapsed(), 4000 * kSlowdown);
    }
}

TEST(LabelWorkbookBadInputTest, UnbalancedQuotesFailTheWholeFile)
{
    const QByteArray cases[] = {
        "\"AZ:1\nAZ:2\n",          // never closed
        "AZ:1\nAZ:2\n\"",          // an opening quote as the last character
        "AZ:1\"\n",                // a quote inside an unquoted field
        "\"AZ:1\"x\n",             // a character after the closing quote
        "\"AZ:1\"\"\n",            // a doubled quote leaves the field open
        "AZ:1,\"x\ny\nAZ:2\n",    // a later column opened and never closed
        "AZ:1,x\"\"y\n",           // quotes inside an unquoted later column
        QByteArray(100000, '"') + "\n" + "AZ:1\n" + "\"",
    };
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.left(40).toStdString());
        EXPECT_EQ(readBytes(bytes), Outcome(ReadError::invalidCSV()));
    }
    // Balanced runs of quotes are fine: 2n quotes in a quoted field stand for n quote characters.
    EXPECT_EQ(readBytes("\"AZ:" + QByteArray(200000, '"') + "\"\n"), Outcome(ReadError::invalidCode(1)));
    EXPECT_EQ(readBytes("\"AZ:1\"\"\"\"\"\n"), Outcome(QStringList{QStringLiteral("AZ:1\"\"")}));
}

TEST(LabelWorkbookBadInputTest, AgreesWithAPlainReadingOnTextsFullOfClusterTraps)
{
    // Pieces that join into or split clusters: combining marks after quotes, commas and colons,
    // a prepended mark before a quote, CR LF split by a mark, flags, emoji joiners, Hangul, lone
    // marks at line starts, and runs of marks longer than the reader's look-ahead. Indic letters
    // are left out: Qt tailors their clusters by syllable, which the plain Unicode rules do not.
    const QString pieces[] = {
        QStringLiteral("\""), QStringLiteral(","), QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\r\n"),
        QStringLiteral("AZ:"), QStringLiteral("1"), QStringLiteral(" "), QStringLiteral("\u0301"),
        QStringLiteral("\u200D"), QStringLiteral("\u0600"), QStringLiteral("\u3000"),
        QStringLiteral("\U0001F1E8"), QStringLiteral("\U0001F469"), QStringLiteral("\u1100\u1161"),
        QStringLiteral("中"), QStringLiteral("\U000E0100"), QString(5000, QChar(0x0301)),
    };
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        const int count = int(random() % 40);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % std::size(pieces)];
        const CsvReference::Outcome expected = CsvReference::read(text);
        CsvReference::Outcome actual;
        try {
            actual = LabelWorkbook::readCSV(text.toUtf8());
        } catch (const ReadError& error) {
            if (error.kind() == ReadError::Kind::invalidCode)
                actual = CsvReference::InvalidCode{error.line()};
            else
                actual = error.kind() == ReadError::Kind::invalidCSV ? CsvReference::Failure::invalidCSV
                                                                     : CsvReference::Failure::noCSVCodes;
        }
        ASSERT_EQ(actual, expected) << "round " << round << ": " << text.left(80).toStdString();
    }
}
