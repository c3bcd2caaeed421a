#pragma once
// The three current protections of the main chip as the user edits them, and
// their encoding into DISCHARGESET (05H) and CHARGESET (06H).
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "link/registers.h"

namespace kelvaro::configure {

// Nine values: six list indexes (position in the drop-down list) and three flags.
struct ProtectionSettings {
    int DischargeOcThreshold = 0;  // 0..3
    int DischargeOcTimeout = 0;    // 0..7
    int DischargeOcNoAuto = 0;     // 0 or 1
    int DischargeScThreshold = 0;  // 0..3
    int DischargeScTimeout = 0;    // 0..1
    int DischargeScNoAuto = 0;
    int ChargeOcThreshold = 0;  // 0..3
    int ChargeOcTimeout = 0;    // 0..7
    int ChargeOcNoAuto = 0;

    bool operator==(const ProtectionSettings&) const = default;
};

struct ProtectionBytes {
    uint8_t DischargeSet = 0;  // 05H
    uint8_t ChargeSet = 0;     // 06H

    bool operator==(const ProtectionBytes&) const = default;
};

ProtectionBytes EncodeProtectionSettings(const ProtectionSettings& settings);
ProtectionSettings DecodeProtectionSettings(uint8_t dischargeSet, uint8_t chargeSet);

// The six drop-down lists, in the order the page lays them out.
enum class ProtectionList {
    DischargeOcThreshold,
    DischargeOcTimeout,
    DischargeScThreshold,
    DischargeScTimeout,
    ChargeOcThreshold,
    ChargeOcTimeout
};
inline constexpr int kProtectionListCount = 6;

// The three "No Auto Control" check boxes.
enum class ProtectionFlag { DischargeOc, DischargeSc, ChargeOc };
inline constexpr int kProtectionFlagCount = 3;

struct ProtectionListInfo {
    ProtectionList list;
    std::string_view name;  // row caption and column, as the user is told to pick it
    int count;
    std::array<std::string_view, 8> items;  // unsorted: the index is the position
};

inline constexpr std::array<ProtectionListInfo, kProtectionListCount> kProtectionLists = {{
    {ProtectionList::DischargeOcThreshold, "Discharge Over Current Threshold", 4, {"0.10V", "0.12V", "0.14V", "0.16V"}},
    {ProtectionList::DischargeOcTimeout,
     "Discharge Over Current Time_out",
     8,
     {"2.5ms", "5ms", "10ms", "20ms", "160ms", "320ms", "640ms", "1280ms"}},
    {ProtectionList::DischargeScThreshold,
     "Discharge Short Circuit Threshold",
     4,
     {"0.20V", "0.35V", "0.65V", "1.20V"}},
    {ProtectionList::DischargeScTimeout, "Discharge Short Circuit Time_out", 2, {"190us", "10ms"}},
    {ProtectionList::ChargeOcThreshold, "Charge Over Current Threshold", 4, {"0.10V", "0.12V", "0.14V", "0.16V"}},
    {ProtectionList::ChargeOcTimeout,
     "Charge Over Current Time_out",
     8,
     {"2.5ms", "5ms", "10ms", "20ms", "80ms", "160ms", "320ms", "640ms"}},
}};

const ProtectionListInfo& InfoOf(ProtectionList list);

// Index or flag of one list / check box inside the settings record.
int& SettingOf(ProtectionSettings& settings, ProtectionList list);
int SettingOf(const ProtectionSettings& settings, ProtectionList list);
int& SettingOf(ProtectionSettings& settings, ProtectionFlag flag);
int SettingOf(const ProtectionSettings& settings, ProtectionFlag flag);

// The sixteen cells of the "Device settings" panel, one per register bit.
struct BitCellInfo {
    int row;     // 0..2
    int column;  // 0..5
    std::string_view heading;
    std::string_view caption;  // register number, colon, bit number
    uint16_t reg;              // chip::DischargeSet or chip::ChargeSet
    int bit;
};

inline constexpr int kBitCellCount = 16;
inline constexpr std::array<BitCellInfo, kBitCellCount> kBitCells = {{
    {0, 0, "AC", "5:7", chip::DischargeSet, 7},
    {0, 1, "V1", "5:6", chip::DischargeSet, 6},
    {0, 2, "V0", "5:5", chip::DischargeSet, 5},
    {0, 3, "DIV", "6:2", chip::ChargeSet, 2},
    {0, 4, "T1", "5:1", chip::DischargeSet, 1},
    {0, 5, "T0", "5:0", chip::DischargeSet, 0},
    {1, 2, "L/S", "6:4", chip::ChargeSet, 4},
    {1, 3, "AC", "5:4", chip::DischargeSet, 4},
    {1, 4, "V1", "5:3", chip::DischargeSet, 3},
    {1, 5, "V0", "5:2", chip::DischargeSet, 2},
    {2, 0, "AC", "6:7", chip::ChargeSet, 7},
    {2, 1, "V1", "6:6", chip::ChargeSet, 6},
    {2, 2, "V0", "6:5", chip::ChargeSet, 5},
    {2, 3, "DIV", "6:3", chip::ChargeSet, 3},
    {2, 4, "T1", "6:1", chip::ChargeSet, 1},
    {2, 5, "T0", "6:0", chip::ChargeSet, 0},
}};

// Cell colours as 0xRRGGBB.
inline constexpr uint32_t kBitSetColor = 0x0000FF;    // blue
inline constexpr uint32_t kBitClearColor = 0xFFFFFF;  // white

}  // namespace kelvaro::configure
