// Reads arbitrary text as a virtual pack profile; what parses then drives the
// simulated board for a minute of board time with the main chip's trips at
// whatever the text's first byte selects. It must never crash, hang, or give
// a reading that is not a number.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "qvio32/sim/sim_board.h"
#include "qvio32/sim/sim_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qvio32::sim::SimConditions conditions;
    conditions.Quiet = true;
    conditions.Profile.emplace();
    std::string error;
    if (!qvio32::sim::ParseProfileText(text, "fuzz", *conditions.Profile, error)) {
        if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
        return 0;
    }
    qvio32::sim::SimBoard board(qvio32::sim::Arrangement::RelayTwo, conditions);
    const uint8_t settings = size > 0 ? data[0] : 0;
    board.SetChipRegister(0, 0x05, settings);
    board.SetChipRegister(0, 0x06, static_cast<uint8_t>(settings * 37));
    for (int second = 0; second < 60; ++second) {
        board.AdvanceMs(1000);
        for (int chip = 0; chip < 2; ++chip)
            for (int cell = 1; cell <= 7; ++cell)
                if (!std::isfinite(board.CellVoltage(chip, cell))) __builtin_trap();
        if (!std::isfinite(board.ExternalTemperature())) __builtin_trap();
    }
    return 0;
}
