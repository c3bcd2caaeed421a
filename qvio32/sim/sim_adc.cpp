/*
 * Turns the simulated pack's readings into the bytes the converter sends. Write sets whether it
 * converts, and Read then follows the main chip's output channel through OutputVolts, possibly one
 * step on into the companion, and scales the volts to a signed 16-bit code. Reading a chip that is
 * still settling adds to the shared violations_ but still yields a value.
 */
#include "qvio32/sim/sim_adc.h"

#include <algorithm>
#include <cmath>

namespace qvio32::sim {

namespace {

constexpr int kCompanionRouteChannel = 6;
constexpr int kThermistorChannel = 8;
constexpr int kInternalChannel = 9;
constexpr double kFullScaleVolts = 3.3;  // volts at code 8192
constexpr double kCodesPerFullScale = 8192.0;

}  // namespace

AdcModel::AdcModel(ChipModel& main, const ChipModel* companion, bool companionAnswers, PackModel& pack,
                   Violations& violations)
    : main_(main), companion_(companion), companionAnswers_(companionAnswers), pack_(pack), violations_(violations) {}

void AdcModel::Write(uint8_t count, const uint8_t* data) {
    // Any other configuration byte leaves it converting nothing.
    if (count >= 1) configured_ = data[0] == kAdcConfiguration;
}

double AdcModel::OutputVolts(const ChipModel& chip, int64_t nowMs, int index) {
    const int channel = chip.OutputChannel(nowMs);
    if (index == 0 && channel == kCompanionRouteChannel && companion_) {
        if (!companionAnswers_) return 0.0;
        if (companion_->Settling(nowMs)) ++violations_.SettleTooShort;
        // Index 1 limits the recursion to one step, since the routing branch requires index 0.
        return OutputVolts(*companion_, nowMs, 1);
    }
    // Cell inputs are presented halved; the temperature inputs as they are.
    if (channel >= 1 && channel <= 7) return pack_.CellReading(index, channel, nowMs) / 2.0;
    if (channel == kThermistorChannel) return pack_.ThermistorReading();
    if (channel == kInternalChannel) return pack_.InternalReading();
    return 0.0;
}

void AdcModel::Read(uint8_t count, uint8_t* dest, int64_t nowMs) {
    uint8_t conversion[3] = {0, 0, 0};
    if (configured_) {
        if (main_.Settling(nowMs)) ++violations_.SettleTooShort;
        // A cell at 4.0 V is presented as 2.0 V, and 2.0 * 8192 / 3.3 = 4964.8 rounds to 4965,
        // sent as 13H 65H.
        const double code = OutputVolts(main_, nowMs, 0) * kCodesPerFullScale / kFullScaleVolts;
        const auto value = static_cast<uint16_t>(static_cast<int16_t>(std::clamp(std::lround(code), -32768L, 32767L)));
        conversion[0] = static_cast<uint8_t>(value >> 8);
        conversion[1] = static_cast<uint8_t>(value & 0xFF);
        conversion[2] = kAdcConfiguration;
    }
    for (uint8_t i = 0; i < count; ++i) dest[i] = i < 3 ? conversion[i] : 0xFF;
}

}  // namespace qvio32::sim
