#pragma once
// Numbers in the page's text fields: taking them the way "%f" and "%d" scanning
// does, turning user values into register counts, and the display formats.
// Independent of the C locale: the decimal point is always '.'.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvaro::pack {

enum class Taken {
    None,    // empty, or does not start with a number: the field is skipped
    Number,  // a usable value
    Unfit,   // a number that is not finite or does not fit the type: out of range
};

struct RealTaken {
    Taken kind = Taken::None;
    float value = 0;
};

struct IntTaken {
    Taken kind = Taken::None;
    int value = 0;
};

// Leading white space and a sign are accepted as scanning does; trailing text is ignored.
RealTaken TakeReal(std::string_view text);
IntTaken TakeInt(std::string_view text);

// Truncation of (x * factor + 0.5). The product is formed in double so that
// the single-precision value of the text decides: 2.55 * 10 gives 25.
int64_t ToCount(float x, double factor);

// printf-style "%<width>.<precision>f" and "%d".
std::string FormatFixed(double value, int width, int precision);
std::string FormatInt(long value);

}  // namespace kelvaro::pack
