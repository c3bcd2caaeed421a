#pragma once
// The external A/D converter: configured by one byte, it converts the main
// chip's analog output (which, on two-chip boards, can carry the companion's).
#include <array>
#include <cstdint>

#include "qvio32/sim/sim_chip.h"
#include "qvio32/sim/sim_pack.h"
#include "qvio32/sim/sim_violations.h"

namespace qvio32::sim {

inline constexpr uint8_t kAdcConfiguration = 0x84;

class AdcModel {
public:
    // companion: nullptr when the board has no companion wired to the main
    // chip's routing channel; companionAnswers false when it is wired but silent.
    AdcModel(ChipModel& main, const ChipModel* companion, bool companionAnswers, PackModel& pack,
             Violations& violations);

    void Write(uint8_t count, const uint8_t* data);
    // Fills `count` bytes: code high, code low, the configuration, then 0xFF.
    void Read(uint8_t count, uint8_t* dest, int64_t nowMs);
    bool Configured() const { return configured_; }
    void SetConfigured(bool on) { configured_ = on; }

private:
    double OutputVolts(const ChipModel& chip, int64_t nowMs, int index);

    ChipModel& main_;
    const ChipModel* companion_;
    bool companionAnswers_;
    PackModel& pack_;
    Violations& violations_;
    bool configured_ = false;
};

}  // namespace qvio32::sim
