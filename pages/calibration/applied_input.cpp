/*
 * Turns the text of an applied input into a voltage, and that voltage with a measured one into an
 * offset and its millivolt code. Bad input comes back as an empty optional, so callers must test
 * before they use a value.
 */
#include "pages/calibration/applied_input.h"

#include <charconv>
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

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

AppliedVoltage ReadAppliedVoltage(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) return {std::nullopt, AppliedProblem::Empty};
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    // Decimal digits only: from_chars in general format takes no sign, no hex
    // prefix, and "inf" or "nan" only as words that are refused below.
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // Asking for a digit or a point here also stops a second sign: from_chars accepts a minus of
    // its own, so "--3.3" would otherwise come out as 3.3.
    if (first == last || !((*first >= '0' && *first <= '9') || *first == '.'))
        return {std::nullopt, AppliedProblem::NotANumber};
    float value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(value)) return {std::nullopt, AppliedProblem::NotANumber};
    std::string_view rest(end, static_cast<size_t>(last - end));
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() == 'V' || rest.front() == 'v')) rest.remove_prefix(1);
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    if (!rest.empty()) return {std::nullopt, AppliedProblem::NotANumber};
    return {negative ? -value : value, AppliedProblem::None};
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
    // Truncation drops the fraction on both sides of zero: 3.300 applied and 3.2875 measured give
    // about 12.5, so code 12, and the reverse gives -12.
    const double scaled = std::trunc(static_cast<double>(result.offset) * 1000.0);
    // Tested before the cast, because converting an out-of-range double to int16_t is undefined. A
    // NaN fails both comparisons and leaves the code empty too.
    if (scaled >= std::numeric_limits<int16_t>::min() && scaled <= std::numeric_limits<int16_t>::max())
        result.code = static_cast<int16_t>(scaled);
    return result;
}

}  // namespace kelvaro::calibration
