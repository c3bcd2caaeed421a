// Reads arbitrary text as a `check` limits file: it loads with at least one
// limit, every window ordered and every number finite, or it says why.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/check.h"

namespace {

void CheckWindow(const std::optional<kelvaro::cli::Window>& w) {
    if (w && !(std::isfinite(w->Low) && std::isfinite(w->High) && w->Low <= w->High)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kelvaro::cli::LimitsFile file = kelvaro::cli::ParseLimitsJson(text);
    if (!file.Error.empty()) return 0;
    const kelvaro::cli::CheckLimits& l = file.Limits;
    if (l.Empty()) std::abort();
    CheckWindow(l.Cell);
    CheckWindow(l.Temp);
    for (const auto& v : {l.SpreadMax, l.SumTolerance})
        if (v && !(std::isfinite(*v) && *v >= 0)) std::abort();
    return 0;
}
