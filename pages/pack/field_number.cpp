/*
 * Turns a scaled user value into a whole count, and an integer into decimal text.
 */
#include "pages/pack/field_number.h"

#include <cmath>

namespace kelvaro::pack {

int64_t ToCount(float x, double factor) {
    return static_cast<int64_t>(std::trunc(static_cast<double>(x) * factor + 0.5));
}

std::string FormatInt(long value) {
    return std::to_string(value);
}

}  // namespace kelvaro::pack
