#pragma once
// The applied-input texts of the Calibration page and the numbers in them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaro::calibration {

inline constexpr int kChipCount = 2;      // row 0 main chip, row 1 companion chip
inline constexpr int kPositionCount = 7;  // cell positions 0 to 6 per chip
inline constexpr int kVisibleCells = 6;   // the main chip's CELL1 to CELL6
inline constexpr const char* kDefaultAppliedInput = "3.300";

using AppliedInputs = std::array<std::array<std::string, kPositionCount>, kChipCount>;

// The decimal number at the start of an applied input: leading blanks skipped,
// anything after the number ignored, the empty text 0.0. A text that does not
// start with a number, or one too large for a float, gives no value: the
// caller must not invent one for it.
std::optional<float> ParseAppliedInput(std::string_view text);

// "%4.3f" without the process locale (Qt sets LC_NUMERIC from the desktop).
std::string FormatVolts(double value);

// "QV7731 CELL3" / "QV5533 CELL1": how messages name an input.
std::string CellName(int chip, int position);

struct CellOffset {
    float offset = 0.0f;          // applied - measured, single precision
    std::optional<int16_t> code;  // millivolts, truncated; empty when it overflows 16 bits
};

// The difference and its millivolt code as the controller takes it: the
// single-precision offset times 1000 in double precision, truncated toward zero.
CellOffset ComputeOffset(float applied, float measured);

}  // namespace kelvaro::calibration
