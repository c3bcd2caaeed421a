// Reads arbitrary text as a simulated board's state file. A state that parses
// formats and parses again to the same state; a refusal is one line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qvio32/sim/sim_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qvio32::sim;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    BoardState state;
    std::string reason;
    if (!ParseBoardState(text, state, reason)) {
        if (reason.empty() || reason.find('\n') != std::string::npos) std::abort();
        return 0;
    }
    BoardState again;
    if (!ParseBoardState(FormatBoardState(state), again, reason)) std::abort();
    if (again.Board != state.Board || again.Chips != state.Chips || again.Controller != state.Controller ||
        again.Offsets != state.Offsets || again.CalibrationMode != state.CalibrationMode ||
        again.AdcConfigured != state.AdcConfigured)
        std::abort();
    return 0;
}
