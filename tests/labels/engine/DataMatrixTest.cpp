/*
 * Checks the Data Matrix encoder at two levels: the codeword list (ASCII data, pads, check
 * codewords) and the finished module grid with its border. Expected values come from fixed tables,
 * and the texts in kSizeTexts cover the nine sizes from 10 to 26, sharing their index with kSizes.
 * The same texts are then drawn to a PNG and handed to the external dmtxread program, whose
 * decoded text and codewords must agree with the encoder's; that part is skipped where the program
 * is not installed.
 */
#include "labels/engine/DataMatrix.h"

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// data holds the expected codewords up to and including the pads, in stream order; check holds the
// ones at the very end of the stream.
struct GoldenCase {
    const char* text;
    int size;
    Bytes data;
    Bytes check; // empty: not pinned
};

// count must not exceed all.size(), since the iterator is advanced without a check.
Bytes dataPart(const Bytes& all, std::size_t count) { return {all.begin(), all.begin() + count}; }

TEST(DataMatrixTest, EncodesKnownCodewords)
{
    // A character becomes its ASCII value plus 1 ('A' = 65 gives 66) and a pair of digits becomes
    // 130 plus its value (12 gives 142). Pairs form from left to right: "123" is the pair 12 and
    // then a lone '3' (51 + 1 = 52), while in "1a23" the first digit has no partner and gives 50.
    // Free places start with the pad 129.
    const std::vector<GoldenCase> cases = {
        {"A", 10, {66, 129, 70}, {}},
        {"123456", 10, {142, 164, 186}, {114, 25, 5, 88, 102}},
        {"AZ:12", 12, {66, 91, 59, 142, 129}, {}},
        {"AZ:0123", 12, {66, 91, 59, 131, 153}, {}},
        {"123", 10, {142, 52, 129}, {}},
        {"1a23", 10, {50, 98, 153}, {}},
        {"ABC", 10, {66, 67, 68}, {}},                // three codewords fill 10 × 10 without a pad
        {"ABCD", 12, {66, 67, 68, 69, 129}, {}},      // four choose 12 × 12 and get the single pad
        {"A\tB", 10, {66, 10, 67}, {}},               // control characters are plain ASCII
        {"\x7f", 10, {128, 129, 70}, {}},             // DEL too
        {"AB", 10, {66, 67, 129}, {}},
        {"A1", 10, {66, 50, 129}, {}},                // a lone digit at the end stays alone
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.text);
        const DataMatrix symbol = DataMatrix::encode(std::string_view(c.text));
        EXPECT_EQ(symbol.size, c.size);
        const Bytes all = DataMatrix::codewords(c.text);
        // Fatal on purpose: with fewer codewords than expected, dataPart would read past the end.
        ASSERT_GE(all.size(), c.data.size());
        EXPECT_EQ(dataPart(all, c.data.size()), c.data);
        if (!c.check.empty()) {
            EXPECT_EQ(Bytes(all.end() - c.check.size(), all.end()), c.check);
        }
        // Total codewords fill the mapping matrix exactly.
        const int n = c.size - 2;
        // The division drops modules that make no full codeword: size 10 gives 8 · 8 / 8 = 8 (3
        // data and 5 check), size 12 gives 100 / 8 = 12 with four modules left over.
        EXPECT_EQ(int(all.size()), n * n / 8);
    }
}

TEST(DataMatrixTest, PadsAreRandomisedByStreamPosition)
{
    // "A" in 22 × 22: 129 at position 2, then 130 + R or R − 124 with R = 149·P mod 253.
    const Bytes all = DataMatrix::codewords(std::string(25, 'A'));
    // 25 letters are too many for the 22 data codewords of 20 × 20, so 22 × 22 is chosen: 30 data
    // codewords, five of them pads, and 20 check codewords. Fatal, as the lines below index into
    // the list.
    ASSERT_EQ(all.size(), 50u);
    // Positions count from 1, so all[25] is P = 26. The first pad stays a plain 129; the ones
    // after it are randomised.
    EXPECT_EQ(all[25], 129);
    // P = 27: 149·27 mod 253 = 4023 mod 253 = 228 → 228 − 124 = 104.
    EXPECT_EQ(all[26], 104);
    // P = 28: 4172 mod 253 = 124 → 254.
    EXPECT_EQ(all[27], 254);
    // P = 29: 4321 mod 253 = 20 → 150.
    EXPECT_EQ(all[28], 150);
}

TEST(DataMatrixTest, ChoosesSmallestSymbolThatHoldsTheCodewords)
{
    // capacity counts data codewords, not characters. 'Q' is no digit, so here each character
    // takes exactly one codeword.
    struct Row {
        int size;
        int capacity;
    };
    const Row rows[] = {{10, 3}, {12, 5}, {14, 8}, {16, 12}, {18, 18}, {20, 22}, {22, 30}, {24, 36}, {26, 44}};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].size);
        const std::string full(std::size_t(rows[i].capacity), 'Q');
        EXPECT_EQ(DataMatrix::encode(full).size, rows[i].size);
        const Bytes all = DataMatrix::codewords(full);
        EXPECT_EQ(dataPart(all, std::size_t(rows[i].capacity)), Bytes(std::size_t(rows[i].capacity), 'Q' + 1))
            << "no pad when the capacity is filled exactly";
        // One more letter must move to the next size. The largest row has no successor here; the
        // rejection test covers the overflow of 26 × 26 with 45 letters.
        if (i + 1 < std::size(rows)) {
            EXPECT_EQ(DataMatrix::encode(full + "Q").size, rows[i + 1].size);
        }
    }
    // 88 digits make 44 pairs and fill 26 × 26 exactly. The last codeword, at index 43, is the
    // pair 77: 130 + 77 = 207.
    EXPECT_EQ(DataMatrix::encode(std::string(88, '7')).size, 26);
    EXPECT_EQ(DataMatrix::codewords(std::string(88, '7'))[43], 130 + 77);
}

TEST(DataMatrixTest, RejectsEmptyNonAsciiAndOverlongTexts)
{
    // The length limit is 44 codewords: 45 letters are one too many, and 89 digits give 44 pairs
    // plus a lone digit, also 45. In the last text, 43 letters and the pair 12 would just fit, so
    // the é after them is what must cause the rejection.
    const std::vector<QString> rejected = {
        QString(),
        QStringLiteral("café"),
        QStringLiteral("标签"),
        QString(45, QLatin1Char('A')),
        QString(89, QLatin1Char('1')),
        QString(43, QLatin1Char('A')) + QStringLiteral("12é"),
    };
    for (const QString& text : rejected) {
        SCOPED_TRACE(text.toStdString());
        // Caught by hand instead of with EXPECT_THROW, because the kind and the message of the
        // error are checked too.
        try {
            DataMatrix::encode(text);
            ADD_FAILURE() << "accepted";
        } catch (const DataMatrix::EncodingError& error) {
            EXPECT_EQ(error.kind(), DataMatrix::EncodingError::unsupportedPayload);
            EXPECT_EQ(error.message(), QStringLiteral("码值过长或含有无法编码的字符。"));
        }
    }
    // 0x80 is the first value beyond 7-bit ASCII; 0x7f, just below it, is accepted in the codeword
    // table above.
    EXPECT_THROW(DataMatrix::encode(std::string_view("A\x80")), DataMatrix::EncodingError);
    EXPECT_THROW(DataMatrix::codewords(""), DataMatrix::EncodingError);
    EXPECT_EQ(DataMatrix::encode(QString(44, QLatin1Char('A'))).size, 26);
    EXPECT_EQ(DataMatrix::encode(QStringLiteral("AZ:12")), DataMatrix::encode(std::string_view("AZ:12")));
}

// One text per symbol size, mixing digit pairs, odd digits and punctuation.
const char* const kSizeTexts[] = {
    "A1",                                                                 // 10
    "AZ:12",                                                              // 12
    "AZ:1a23b",                                                           // 14
    "AZ:12 XY-7.z",                                                       // 16
    "AZ:0123456789 Label/Q",                                              // 18
    "Quillmark AZ:7 test+%",                                              // 20
    "AZ:1234567890ABCDEFGHIJKLMNOPQR",                                    // 22
    "AZ:Lot 42, Box 7 / Shelf 19; Row#3",                                 // 24
    "AZ:98765432101234567890 the quick brown fox jumps!",                 // 26
};
// Entry i is the size that kSizeTexts[i] must produce. Both arrays and the range of the
// parameterised test must keep the same length.
const int kSizes[] = {10, 12, 14, 16, 18, 20, 22, 24, 26};

TEST(DataMatrixTest, BorderHasFinderLeftAndBottomAndTimingTopAndRight)
{
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        const DataMatrix symbol = DataMatrix::encode(std::string_view(kSizeTexts[i]));
        ASSERT_EQ(symbol.size, kSizes[i]) << kSizeTexts[i];
        const int s = symbol.size;
        ASSERT_EQ(symbol.modules.size(), std::size_t(s * s));
        // Modules are addressed as (row, column) with row 0 at the top. The skipped corners, top
        // left and bottom right, belong to the solid finder, and the loop checks them there.
        for (int k = 0; k < s; ++k) {
            EXPECT_TRUE(symbol.module(k, 0)) << "left finder, size " << s << " row " << k;
            EXPECT_TRUE(symbol.module(s - 1, k)) << "bottom finder, size " << s << " column " << k;
            if (k > 0) {
                EXPECT_EQ(symbol.module(0, k), k % 2 == 0) << "top timing, size " << s << " column " << k;
            }
            if (k < s - 1) {
                EXPECT_EQ(symbol.module(k, s - 1), k % 2 == 1) << "right timing, size " << s << " row " << k;
            }
        }
        EXPECT_FALSE(symbol.module(0, s - 1));
        EXPECT_TRUE(symbol.module(s - 1, s - 1));
        // In these sizes the mapping matrix leaves four modules over: 12 × 12 maps 10 · 10 = 100
        // modules, 12 codewords use 96. The border takes one module, so the corner lies at rows
        // and columns s − 3 and s − 2.
        if (s == 12 || s == 16 || s == 20 || s == 24) {
            // The unused 2 × 2 corner of the mapping matrix carries a fixed pattern.
            EXPECT_TRUE(symbol.module(s - 2, s - 2)) << s;
            EXPECT_TRUE(symbol.module(s - 3, s - 3)) << s;
            EXPECT_FALSE(symbol.module(s - 2, s - 3)) << s;
            EXPECT_FALSE(symbol.module(s - 3, s - 2)) << s;
        }
    }
}

// ---- Read back by an independent decoder ---------------------------------------------------------

constexpr int kModulePixels = 6;
// Blank margin on each side, which a reader needs to find the symbol's edge.
constexpr int kQuietModules = 3;

// Draws dark modules black on white. A 10 × 10 symbol gives (10 + 2 · 3) · 6 = 96 pixels a side,
// and its first module starts at pixel 18.
QImage draw(const DataMatrix& symbol)
{
    const int side = (symbol.size + 2 * kQuietModules) * kModulePixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < symbol.size; ++y)
        for (int x = 0; x < symbol.size; ++x)
            if (symbol.module(y, x))
                for (int py = 0; py < kModulePixels; ++py) {
                    // The row is fetched through scanLine because QImage pads its rows to 32 bits.
                    // With one byte per pixel, the pixel column is also the byte offset.
                    uchar* line = image.scanLine((y + kQuietModules) * kModulePixels + py);
                    std::fill_n(line + (x + kQuietModules) * kModulePixels, kModulePixels, uchar(0));
                }
    return image;
}

// The parameter is an index into kSizeTexts and kSizes, not a symbol size.
class DataMatrixReadBack : public ::testing::TestWithParam<int> {};

TEST_P(DataMatrixReadBack, DmtxreadDecodesTheText)
{
    const QString reader = QStandardPaths::findExecutable(QStringLiteral("dmtxread"));
    if (reader.isEmpty())
        GTEST_SKIP() << "dmtxread is not installed";
    const std::string text = kSizeTexts[GetParam()];
    const DataMatrix symbol = DataMatrix::encode(text);
    ASSERT_EQ(symbol.size, kSizes[GetParam()]);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("symbol.png"));
    ASSERT_TRUE(draw(symbol).save(path, "PNG"));

    QProcess process;
    // Stop after one symbol and give up searching after 5000 ms, well within the 20 seconds the
    // test waits for the process.
    process.start(reader, {QStringLiteral("-N1"), QStringLiteral("-m5000"), path});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // The comparison is exact, so it relies on dmtxread adding no newline to the text by default.
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), text)
        << process.readAllStandardError().toStdString();

    // The reader's own view of the codewords must match ours, check codewords included.
    QProcess codewords;
    codewords.start(reader, {QStringLiteral("-c"), QStringLiteral("-N1"), QStringLiteral("-m5000"), path});
    ASSERT_TRUE(codewords.waitForFinished(20000));
    const QList<QByteArray> lines = codewords.readAllStandardOutput().split('\n');
    // Kept as int, so that a value too large for a byte shows up as a difference instead of
    // wrapping.
    std::vector<int> read;
    for (const QByteArray& line : lines) {
        // "d:066" data, "p:028" pad, "e:234" check codeword.
        const QList<QByteArray> parts = line.trimmed().split(':');
        // Skips other output, including the empty piece that split leaves after a final newline.
        if (parts.size() != 2 || (parts[0] != "d" && parts[0] != "p" && parts[0] != "e"))
            continue;
        bool ok = false;
        const int value = parts[1].toInt(&ok);
        ASSERT_TRUE(ok) << line.toStdString();
        read.push_back(value);
    }
    const Bytes ours = DataMatrix::codewords(text);
    EXPECT_EQ(read, std::vector<int>(ours.begin(), ours.end()));
}

// The end of Range is exclusive: 0 to 8, one index for each of the nine texts.
INSTANTIATE_TEST_SUITE_P(EverySize, DataMatrixReadBack, ::testing::Range(0, 9),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Size" + std::to_string(kSizes[info.param]);
                         });

} // namespace
