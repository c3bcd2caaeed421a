#include "pages/calibration/applied_input.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kelvaro::calibration {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<float> ParseAppliedInput(std::string_view text) {
    if (text.empty()) return 0.0f;
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only plain decimals: from_chars would also take "inf" and "nan".
    const bool digitFirst = i < text.size() && IsDigit(text[i]);
    const bool pointFirst = i + 1 < text.size() && text[i] == '.' && IsDigit(text[i + 1]);
    if (!digitFirst && !pointFirst) return std::nullopt;
    float value = 0.0f;
    const char* first = text.data() + i;
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc{}) return std::nullopt;
    return negative ? -value : value;
}

std::string FormatVolts(double value) {
    // Floats reach at most 39 integer digits; the buffer leaves room for doubles too.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    std::string text = ec == std::errc{} ? std::string(buffer, end) : std::string("nan");
    if (text.size() < 4) text.insert(0, 4 - text.size(), ' ');
    return text;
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
