#pragma once

#include "platform/Error.h"

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

// A square ECC 200 Data Matrix symbol (10×10 … 26×26 modules, ASCII encodation with digit pairs).
// Pure value: no quiet zone, no state; encode() may be called from any thread at once.
struct DataMatrix {
    // Modules per side including the finder and timing border: 10, 12, …, 26.
    int size = 0;
    // size × size entries, row by row; row 0 is the top row, column 0 the left column.
    // Entry y * size + x is the module at row y, column x; 1 = dark, 0 = light.
    std::vector<uint8_t> modules;

    class EncodingError : public UserError {
    public:
        enum Case { unsupportedPayload };
        explicit EncodingError(Case c = unsupportedPayload) : case_(c) {}
        Case kind() const { return case_; }
        QString message() const override;
        bool operator==(const EncodingError& other) const { return case_ == other.case_; }

    private:
        Case case_;
    };

    // Encodes the UTF-8 bytes of `text` into the smallest square symbol that holds them.
    // Throws EncodingError::unsupportedPayload for an empty text, any non-ASCII character or more
    // than 44 data codewords.
    static DataMatrix encode(const QString& text);
    static DataMatrix encode(std::string_view utf8);

    // The codewords encode() places: the data codewords with their pads, then the check codewords.
    // Throws like encode(). For diagnostics and tests; drawing needs only encode().
    static std::vector<uint8_t> codewords(std::string_view utf8);

    // Dark module at (row, column), row 0 at the top. Indexes must lie inside the symbol.
    bool module(int row, int column) const { return modules[std::size_t(row) * size + column] != 0; }

    bool operator==(const DataMatrix&) const = default;
};
