/*
 * Reads a float or an int from the start of a text and formats a double in fixed notation, using
 * std::from_chars and std::to_chars. Both scanners take the sign off with SkipToDigits, parse the
 * magnitude and put the sign back afterwards. The error code then helps to separate text without a
 * number from a number that does not fit.
 */
#include "core/number_text.h"

#include <charconv>
#include <climits>
#include <cmath>

namespace kelvaro {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips white space and one sign; false when a second sign follows.
bool SkipToDigits(std::string_view& text, bool& negative) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    text.remove_prefix(i);
    // std::from_chars takes a minus sign itself, so without this test "+-5" would be read as a
    // number. Empty text passes here; the callers test for it.
    return text.empty() || (text.front() != '+' && text.front() != '-');
}

// Wants a hexadecimal digit or a point after the "0x", so "0xg" stays decimal and scans as 0.
bool IsHexPrefix(std::string_view text) {
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    const char c = text[2];
    return c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a scanned number's exponent ("e-50", or "p-200" in hexadecimal) is negative.
bool HasNegativeExponent(std::string_view number) {
    const size_t mark = number.find_last_of("eEpP");
    return mark != std::string_view::npos && mark + 1 < number.size() && number[mark + 1] == '-';
}

}  // namespace

ScannedFloat ScanFloat(std::string_view text) {
    bool negative = false;
    if (!SkipToDigits(text, negative) || text.empty()) return {};
    auto format = std::chars_format::general;
    if (IsHexPrefix(text)) {
        text.remove_prefix(2);
        format = std::chars_format::hex;
    }
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (ec == std::errc::invalid_argument) return {};
    // Too small to hold is zero, as scanning gives; only too large does not fit.
    if (ec == std::errc::result_out_of_range && HasNegativeExponent(std::string_view(text.data(), end - text.data())))
        return {Scanned::Number, negative ? -0.0f : 0.0f};
    if (ec == std::errc::result_out_of_range || !std::isfinite(value)) return {Scanned::Unfit, 0};
    return {Scanned::Number, negative ? -value : value};
}

ScannedInt ScanInt(std::string_view text) {
    bool negative = false;
    if (!SkipToDigits(text, negative) || text.empty()) return {};
    // The wider type holds the magnitude before the sign is applied: "-2147483648" reads as
    // 2147483648 and negates to INT_MIN, while the same digits without the minus are Unfit.
    long long value = 0;
    const std::errc ec = std::from_chars(text.data(), text.data() + text.size(), value).ec;
    if (ec == std::errc::invalid_argument) return {};
    if (negative) value = -value;
    // When even long long overflows, value is still 0 and would pass the range test, so the error
    // code is checked first.
    if (ec == std::errc::result_out_of_range || value < INT_MIN || value > INT_MAX) return {Scanned::Unfit, 0};
    return {Scanned::Number, static_cast<int>(value)};
}

std::string FormatFixed(double value, int width, int precision) {
    if (!std::isfinite(value)) return value != value ? "nan" : (value < 0 ? "-inf" : "inf");
    // A double reaches 309 integer digits.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::string();
    // Pads on the left: 3.14159 with width 8 and precision 2 becomes "3.14" after four spaces.
    // Longer text is not cut.
    if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
    return text;
}

}  // namespace kelvaro
