#include "pages/calibration/applied_input.h"

#include <cmath>
#include <limits>

#include "core/number_text.h"

namespace kelvaro::calibration {

std::optional<float> ParseAppliedInput(std::string_view text) {
    if (text.empty()) return 0.0f;
    const ScannedFloat scanned = ScanFloat(text);
    if (scanned.kind != Scanned::Number) return std::nullopt;
    return scanned.value;
}

std::string FormatVolts(double value) {
    return FormatFixed(value, 4, 3);
}

std::string CellName(int chip, int position) {
    return std::string(chip == 0 ? "QV7731" : "QV5533") + " CELL" + std::to_string(position + 1);
}

CellOffset ComputeOffset(float applied, float measured) {
    CellOffset result;
    result.offset = applied - measured;
    const double scaled = std::trunc(static_cast<double>(result.offset) * 1000.0);
    if (scaled >= std::numeric_limits<int16_t>::min() && scaled <= std::numeric_limits<int16_t>::max())
        result.code = static_cast<int16_t>(scaled);
    return result;
}

}  // namespace kelvaro::calibration
