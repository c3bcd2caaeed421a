#pragma once
// Numbers in text fields, independent of the C locale (the decimal point is
// always '.'): scanning them the way "%f" and "%d" do, and "%W.Pf" formatting.
#include <string>
#include <string_view>

namespace kelvaro {

enum class Scanned {
    None,    // empty, or does not start with a number
    Number,  // a usable value
    Unfit,   // a number that is not finite or does not fit the type
};

struct ScannedFloat {
    Scanned kind = Scanned::None;
    float value = 0;
};

struct ScannedInt {
    Scanned kind = Scanned::None;
    int value = 0;
};

// Leading white space and one sign are accepted as scanning does; trailing text is ignored.
ScannedFloat ScanFloat(std::string_view text);
ScannedInt ScanInt(std::string_view text);

// printf-style "%<width>.<precision>f"; width is a minimum.
std::string FormatFixed(double value, int width, int precision);

}  // namespace kelvaro
