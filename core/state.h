#pragma once
// Program-wide state: one plain struct owned by the application object and
// passed by reference. Tests build a fresh one each.
#include <array>
#include <cstdint>

#include "core/link_state.h"

namespace kelvaro {

// The firmware controller's parameters with their start values. Registers,
// units, ranges and places in the firmware image are described once, in
// pages/pack/parameter_table.h.
struct FirmwareParameterBlock {
    uint8_t CellPartition = 0x75;
    uint16_t OVTripLevel = 420;
    uint8_t OVTripTime = 10;
    uint8_t OVRecoveryLevel = 41;
    uint8_t OVRecoveryTime = 10;
    uint8_t UVTripLevel = 30;
    uint8_t UVTripTime = 10;
    uint8_t UVRecoveryLevel = 31;
    uint8_t UVRecoveryTime = 10;
    uint8_t LoadMonitorOnTime = 1;
    uint16_t LoadMonitorOffTime = 1;
    uint8_t ChargeWaitTime = 10;
    uint8_t ChargeRetestTime = 10;
    int16_t xTempLowerLimit = -10;
    uint16_t CBOnTime = 10;
    uint16_t CBOffTime = 2;
    uint16_t CBCellMinDeltaV = 30;
    int16_t CBOverTemp = 40;
    uint8_t CB_ENABLE_CHARGE = 1;
    uint16_t CBCellMaxDeltaV = 400;
    uint8_t CB_MAXCELLNUM = 2;
    int16_t CBUnderTemp = 0;
    uint8_t CB_ENABLE_DISCHARGE = 0;
};

inline constexpr int kCellOffsetCount = 12;
inline constexpr int kPartitionNotConfigured = -1;

struct ProgramState {
    kelvaro::LinkState LinkState;
    FirmwareParameterBlock FirmwareParameters;
    int MainCellPartition = kPartitionNotConfigured;
    int CompanionCellPartition = kPartitionNotConfigured;
    std::array<int16_t, kCellOffsetCount> CellOffsetTable{};
    uint8_t SharedDischargeSet = 0;
    uint8_t SharedChargeSet = 0;
    uint8_t SharedFeatureSet = 0;
};

}  // namespace kelvaro
