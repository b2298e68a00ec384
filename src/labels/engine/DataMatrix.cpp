#include "labels/engine/DataMatrix.h"

#include <array>
#include <cstring>

// Everything that depends only on the symbol size (generator polynomials, the placement of every
// codeword bit, the border) is worked out by the compiler with the same algorithms the encoder would
// run per call; encoding a code then only fills codewords, divides and copies bits.

namespace {

struct SymbolRow {
    int size;
    int dataCodewords;
    int checkCodewords;
};

// Searched in this order: the first row that holds the codewords is the smallest symbol.
constexpr std::array<SymbolRow, 9> kSymbols{{
    {10, 3, 5},
    {12, 5, 7},
    {14, 8, 10},
    {16, 12, 12},
    {18, 18, 14},
    {20, 22, 18},
    {22, 30, 20},
    {24, 36, 24},
    {26, 44, 28},
}};

constexpr int kMaxData = 44;
constexpr int kMaxCheck = 28;
constexpr int kMaxSize = 26;
constexpr int kMaxMapping = kMaxSize - 2;

// ---- GF(256), field polynomial x^8 + x^5 + x^3 + x^2 + 1 --------------------------------------

constexpr unsigned kFieldPolynomial = 0x12D;

constexpr uint8_t gfMultiply(uint8_t a, uint8_t b)
{
    unsigned product = 0;
    unsigned other = a;
    for (unsigned bits = b; bits != 0; bits >>= 1) {
        if (bits & 1)
            product ^= other;
        other <<= 1;
        if (other & 0x100)
            other ^= kFieldPolynomial;
    }
    return uint8_t(product);
}

// (x + α¹)(x + α²)…(x + αᵏ), highest degree first; entry 0 is always 1.
constexpr std::array<uint8_t, kMaxCheck + 1> generatorPolynomial(int k)
{
    std::array<uint8_t, kMaxCheck + 1> g{};
    g[0] = 1;
    int length = 1;
    unsigned alpha = 1;
    for (int i = 1; i <= k; ++i) {
        const bool overflow = alpha & 0x80;
        alpha = (alpha << 1) & 0xFF;
        if (overflow)
            alpha ^= kFieldPolynomial & 0xFF;
        // g · (x + α): shift up one degree and add α · g.
        g[length] = 0;
        for (int j = length; j >= 1; --j)
            g[j] = uint8_t(g[j] ^ gfMultiply(uint8_t(alpha), g[j - 1]));
        ++length;
    }
    return g;
}

// Row v of a size's table is v · g[1..k], padded with zeros to a fixed width so that one step of
// the long division is a fixed-width XOR. (v · g[0] = v cancels the leading byte and is not needed.)
constexpr int kRowWidth = 32;
static_assert(kRowWidth >= kMaxCheck);

struct ProductTable {
    std::array<std::array<uint8_t, kRowWidth>, 256> rows{};
};

constexpr ProductTable productTable(int k)
{
    ProductTable table;
    const auto g = generatorPolynomial(k);
    for (int v = 0; v < 256; ++v)
        for (int j = 1; j <= k; ++j)
            table.rows[v][j - 1] = gfMultiply(uint8_t(v), g[j]);
    return table;
}

constexpr std::array<ProductTable, kSymbols.size()> makeProductTables()
{
    std::array<ProductTable, kSymbols.size()> tables{};
    for (std::size_t i = 0; i < kSymbols.size(); ++i)
        tables[i] = productTable(kSymbols[i].checkCodewords);
    return tables;
}

constexpr auto kProductTables = makeProductTables();

// ---- Pads -------------------------------------------------------------------------------------

constexpr uint8_t randomisedPad(int position)
{
    const int r = (149 * position) % 253;
    return uint8_t(r <= 124 ? 130 + r : r - 124);
}

constexpr std::array<uint8_t, kMaxData + 1> makePads()
{
    std::array<uint8_t, kMaxData + 1> pads{};
    for (int p = 1; p <= kMaxData; ++p)
        pads[p] = randomisedPad(p);
    return pads;
}

constexpr auto kPads = makePads(); // indexed by the 1-based stream position

// ---- Placement --------------------------------------------------------------------------------

// Bits are addressed as codeword index × 8 + bit number, bit 0 being the most significant. Two
// extra sources stand for the fixed light and dark modules.
constexpr int kBitCount = (kMaxData + kMaxCheck) * 8;
constexpr int16_t kLight = kBitCount;
constexpr int16_t kDark = kBitCount + 1;
constexpr int16_t kUnplaced = -1;

struct Position {
    int row;
    int column;
};

// The ECC 200 symbol character placement on the n × n mapping matrix. Instead of bit values each
// cell records which codeword bit it receives; the bits are the only per-code input, so the
// placement is the same for every code of one size.
struct Placement {
    int n = 0;
    std::array<int16_t, kMaxMapping * kMaxMapping> matrix{};
    int placed = 0;
    bool overwritten = false;

    constexpr explicit Placement(int mappingSize) : n(mappingSize)
    {
        for (auto& cell : matrix)
            cell = kUnplaced;
    }

    constexpr int16_t& cell(int row, int column) { return matrix[std::size_t(row * n + column)]; }

    constexpr void put(int index, const std::array<Position, 8>& positions)
    {
        for (int bit = 0; bit < 8; ++bit) {
            int row = positions[bit].row;
            int column = positions[bit].column;
            if (row < 0) {
                row += n;
                column += 4 - ((n + 4) % 8);
            }
            if (column < 0) {
                column += n;
                row += 4 - ((n + 4) % 8);
            }
            int16_t& target = cell(row, column);
            if (target != kUnplaced)
                overwritten = true;
            target = int16_t(index * 8 + bit);
        }
        ++placed;
    }

    constexpr void standard(int index, int r, int c)
    {
        put(index, {{{r - 2, c - 2}, {r - 2, c - 1}, {r - 1, c - 2}, {r - 1, c - 1},
                     {r - 1, c}, {r, c - 2}, {r, c - 1}, {r, c}}});
    }

    constexpr void corner1(int index)
    {
        put(index, {{{n - 1, 0}, {n - 1, 1}, {n - 1, 2}, {0, n - 2},
                     {0, n - 1}, {1, n - 1}, {2, n - 1}, {3, n - 1}}});
    }

    constexpr void corner2(int index)
    {
        put(index, {{{n - 3, 0}, {n - 2, 0}, {n - 1, 0}, {0, n - 4},
                     {0, n - 3}, {0, n - 2}, {0, n - 1}, {1, n - 1}}});
    }

    constexpr void corner3(int index)
    {
        put(index, {{{n - 3, 0}, {n - 2, 0}, {n - 1, 0}, {0, n - 2},
                     {0, n - 1}, {1, n - 1}, {2, n - 1}, {3, n - 1}}});
    }

    constexpr void corner4(int index)
    {
        put(index, {{{n - 1, 0}, {n - 1, n - 1}, {0, n - 3}, {0, n - 2},
                     {0, n - 1}, {1, n - 3}, {1, n - 2}, {1, n - 1}}});
    }

    constexpr void place()
    {
        int index = 0;
        int row = 4;
        int column = 0;
        do {
            if (row == n && column == 0)
                corner1(index++);
            if (row == n - 2 && column == 0 && n % 4 != 0)
                corner2(index++);
            if (row == n - 2 && column == 0 && n % 8 == 4)
                corner3(index++);
            if (row == n + 4 && column == 2 && n % 8 == 0)
                corner4(index++);
            do {
                if (row < n && column >= 0 && cell(row, column) == kUnplaced)
                    standard(index++, row, column);
                row -= 2;
                column += 2;
            } while (row >= 0 && column < n);
            row += 1;
            column += 3;
            do {
                if (row >= 0 && column < n && cell(row, column) == kUnplaced)
                    standard(index++, row, column);
                row += 2;
                column -= 2;
            } while (row < n && column >= 0);
            row += 3;
            column += 1;
        } while (row < n || column < n);

        // Matrices with n² mod 8 = 4 leave a 2 × 2 corner: a fixed checker pattern fills it.
        if (cell(n - 1, n - 1) == kUnplaced) {
            cell(n - 1, n - 1) = kDark;
            cell(n - 2, n - 2) = kDark;
        }
    }
};

// Where each module of a symbol takes its value from, row by row, border included.
struct Layout {
    int size = 0;
    int placed = 0;
    bool overwritten = false;
    std::array<int16_t, kMaxSize * kMaxSize> source{};
};

constexpr Layout makeLayout(int size)
{
    Placement placement(size - 2);
    placement.place();
    Layout layout;
    layout.size = size;
    layout.placed = placement.placed;
    layout.overwritten = placement.overwritten;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            int16_t value;
            if (x == 0)
                value = kDark;
            else if (y == 0)
                value = x % 2 == 0 ? kDark : kLight;
            else if (y == size - 1)
                value = kDark;
            else if (x == size - 1)
                value = y % 2 == 1 ? kDark : kLight;
            else {
                const int16_t cell = placement.cell(y - 1, x - 1);
                value = cell == kUnplaced ? kLight : cell;
            }
            layout.source[std::size_t(y * size + x)] = value;
        }
    }
    return layout;
}

constexpr std::array<Layout, kSymbols.size()> makeLayouts()
{
    std::array<Layout, kSymbols.size()> layouts{};
    for (std::size_t i = 0; i < kSymbols.size(); ++i)
        layouts[i] = makeLayout(kSymbols[i].size);
    return layouts;
}

constexpr auto kLayouts = makeLayouts();

constexpr bool everySweepPlacesEachCodewordOnce()
{
    for (std::size_t i = 0; i < kSymbols.size(); ++i) {
        const int n = kSymbols[i].size - 2;
        if (kSymbols[i].dataCodewords + kSymbols[i].checkCodewords != n * n / 8)
            return false;
        if (kLayouts[i].placed != kSymbols[i].dataCodewords + kSymbols[i].checkCodewords)
            return false;
        if (kLayouts[i].overwritten)
            return false;
    }
    return true;
}
static_assert(everySweepPlacesEachCodewordOnce());

// The eight bits of a codeword, most significant first, one byte each.
constexpr std::array<std::array<uint8_t, 8>, 256> makeBitTable()
{
    std::array<std::array<uint8_t, 8>, 256> table{};
    for (int v = 0; v < 256; ++v)
        for (int bit = 0; bit < 8; ++bit)
            table[v][bit] = uint8_t((v >> (7 - bit)) & 1);
    return table;
}

constexpr auto kBits = makeBitTable();

// ---- Per-code steps ---------------------------------------------------------------------------

// Data codewords followed by check codewords.
struct Codewords {
    std::array<uint8_t, kMaxData + kMaxCheck> bytes;
    int symbol = 0; // index into kSymbols
    int total = 0;
};

[[noreturn]] void unsupported() { throw DataMatrix::EncodingError(DataMatrix::EncodingError::unsupportedPayload); }

// ASCII encodation with digit pairs, then size choice and pads.
void encodeData(std::string_view text, Codewords& out)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    int count = 0;
    std::size_t i = 0;
    while (i < length) {
        if (count == kMaxData)
            unsupported();
        const unsigned c = bytes[i];
        if (i + 1 < length && c - '0' < 10u && unsigned(bytes[i + 1]) - '0' < 10u) {
            out.bytes[count++] = uint8_t(130 + 10 * (c - '0') + (bytes[i + 1] - '0'));
            i += 2;
        } else if (c >= 128) {
            unsupported();
        } else {
            out.bytes[count++] = uint8_t(c + 1);
            ++i;
        }
    }
    if (count == 0)
        unsupported();

    int symbol = 0;
    while (kSymbols[symbol].dataCodewords < count)
        ++symbol;
    const int capacity = kSymbols[symbol].dataCodewords;
    if (count < capacity)
        out.bytes[count++] = 129;
    while (count < capacity) {
        out.bytes[count] = kPads[count + 1];
        ++count;
    }
    out.symbol = symbol;
    out.total = capacity + kSymbols[symbol].checkCodewords;
}

// Remainder of data · xᵏ divided by the generator, by long division on a copy of the data followed
// by k zeros: each position's current value times the generator is XORed in from that position on.
void appendCorrection(Codewords& cw)
{
    const SymbolRow& row = kSymbols[cw.symbol];
    const ProductTable& table = kProductTables[cw.symbol];
    // The trailing room lets each step XOR a full table row without a bounds check.
    std::array<uint8_t, kMaxData + kRowWidth + 1> work;
    std::memcpy(work.data(), cw.bytes.data(), std::size_t(row.dataCodewords));
    std::memset(work.data() + row.dataCodewords, 0, kRowWidth + 1);
    for (int i = 0; i < row.dataCodewords; ++i) {
        const uint8_t* product = table.rows[work[std::size_t(i)]].data();
        uint8_t* target = work.data() + i + 1;
        for (int j = 0; j < kRowWidth; ++j)
            target[j] ^= product[j];
    }
    std::memcpy(cw.bytes.data() + row.dataCodewords, work.data() + row.dataCodewords,
                std::size_t(row.checkCodewords));
}

void encodeCodewords(std::string_view text, Codewords& cw)
{
    encodeData(text, cw);
    appendCorrection(cw);
}

} // namespace

QString DataMatrix::EncodingError::message() const
{
    return QStringLiteral("码值过长或含有无法编码的字符。");
}

DataMatrix DataMatrix::encode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return encode(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

DataMatrix DataMatrix::encode(std::string_view utf8)
{
    Codewords cw;
    encodeCodewords(utf8, cw);

    alignas(8) std::array<uint8_t, kBitCount + 2> bits;
    for (int i = 0; i < cw.total; ++i)
        std::memcpy(bits.data() + i * 8, kBits[cw.bytes[i]].data(), 8);
    bits[kLight] = 0;
    bits[kDark] = 1;

    const Layout& layout = kLayouts[cw.symbol];
    DataMatrix result;
    result.size = layout.size;
    const int count = layout.size * layout.size;
    result.modules.resize(std::size_t(count));
    uint8_t* modules = result.modules.data();
    const int16_t* source = layout.source.data();
    for (int i = 0; i < count; ++i)
        modules[i] = bits[std::size_t(source[i])];
    return result;
}

std::vector<uint8_t> DataMatrix::codewords(std::string_view utf8)
{
    Codewords cw;
    encodeCodewords(utf8, cw);
    return {cw.bytes.begin(), cw.bytes.begin() + cw.total};
}
