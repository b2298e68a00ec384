#pragma once

#include <string>
#include <vector>

// Reference timing for the benchmark programs: encodes every code with libdmtx's own encoder
// (square symbols of automatic size, ASCII scheme, one pixel per module, no margin) and returns the
// wall-clock seconds spent. Throws std::runtime_error when libdmtx rejects a code.
double libdmtxEncodeSeconds(const std::vector<std::string>& codes);
