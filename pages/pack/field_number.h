#pragma once
// Turning user values into register counts, and the page's integer format.
// Scanning and fixed-point formatting are core/number_text.h.
#include <cstdint>
#include <string>

#include "core/number_text.h"

namespace kelvaro::pack {

// Truncation of (x * factor + 0.5). The product is formed in double so that
// the single-precision value of the text decides: 2.55 * 10 gives 25.
int64_t ToCount(float x, double factor);

// printf-style "%d".
std::string FormatInt(long value);

}  // namespace kelvaro::pack
