// Encodes a fixed list of "AZ:" label codes with our Data Matrix encoder and with libdmtx's and
// prints one line with our throughput and the time ratio against libdmtx (lower is better).

#include "labels/engine/DataMatrix.h"
#include "platform/barcode/DmtxEncoderBench.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSymbols = 100000;
constexpr int kRounds = 3; // best of: the first round also warms caches and the allocator

// Deterministic codes of 26 to 32 characters: "AZ:" and a mix of digits and capitals, as
// production labels carry.
std::vector<std::string> makeCodes()
{
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<std::string> codes;
    codes.reserve(kSymbols);
    for (int i = 0; i < kSymbols; ++i) {
        const int length = 26 + int(next() % 7);
        std::string code = "AZ:";
        while (int(code.size()) < length)
            code.push_back(kAlphabet[next() % (sizeof kAlphabet - 1)]);
        codes.push_back(std::move(code));
    }
    return codes;
}

} // namespace

int main()
{
    const std::vector<std::string> codes = makeCodes();

    double ours = 1e30;
    unsigned checksum = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& code : codes) {
            const DataMatrix symbol = DataMatrix::encode(code);
            checksum += unsigned(symbol.size) + symbol.modules[std::size_t(symbol.size) + 1];
        }
        ours = std::min(ours, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    // libdmtx takes seconds per round; one round is steady enough.
    const double theirs = libdmtxEncodeSeconds(codes);

    if (checksum == 0)
        std::fprintf(stderr, "unexpected checksum\n");
    std::printf("datamatrix: symbols=%d seconds=%.6f symbols_per_second=%.0f ratio_vs_libdmtx=%.4f\n", kSymbols,
                ours, kSymbols / ours, ours / theirs);
    return 0;
}
