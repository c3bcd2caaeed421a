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

// Why an applied input gives no voltage to calibrate against.
enum class AppliedProblem {
    None,
    Empty,       // nothing but blanks
    NotANumber,  // no number, or something after it that is not the unit
};

struct AppliedVoltage {
    std::optional<float> volts;
    AppliedProblem problem = AppliedProblem::None;
};

// The applied voltage an offset is computed from. Stricter than
// ParseAppliedInput, which keeps the reading a saved file has always had: here
// a blank text is no voltage (not 0 V), and after the number only blanks and
// the unit V may follow, so "3,700" (a decimal comma) or "3.7x" is refused
// rather than read as 3 V or 3.7 V. Leading blanks, a sign and "3.6V" or
// "3.6 V" are accepted as the page always accepted them.
AppliedVoltage ReadAppliedVoltage(std::string_view text);

// Bound on an offset's size, in millivolts. A calibration corrects a
// measurement error of some tens of millivolts, so 500 mV never refuses a real
// one; an input that carries no cell or is wired to another cell (a whole cell
// voltage or a difference of cells), or an applied voltage typed with a wrong
// integer digit, gives more, and sending it would make the cell read wrong
// from then on. kelvaro-cli calibrate --max-offset changes it.
inline constexpr int kDefaultMaxOffsetMv = 500;
// The largest bound that can be set: the offset register's 16-bit range.
inline constexpr int kMaxOffsetLimitMv = 32767;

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
