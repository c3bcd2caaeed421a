#pragma once
// One description per firmware controller parameter: its register, width,
// signedness, unit and scale, accepted range with its message, the Pack page
// field and caption, its slot in FirmwareParameters and its place in the
// firmware image's parameter block. The Pack page's READ/WRITE and layout,
// the image's parameter records, the configuration files and kelvaro-cli all
// work from this table. Standard C++ only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/state.h"
#include "link/registers.h"
#include "pages/pack/pack_messages.h"

namespace kelvaro::pack {

enum class ParameterGroup {
    VoltageMonitor,
    TemperatureControl,
    LoadMonitor,
    Charge,
    OverVoltage,
    UnderVoltage,
    CellBalance,
    PowerManagement,
    None,  // kept for the firmware image, set elsewhere (partition lists, Enable CB boxes, cell-balance panel)
};

// Every text field of the page. A new field goes before Count; the table below
// must then give it exactly one row, or the build stops.
enum class PackField {
    CellScanDelay,
    xTempLowerLimit,
    LoadMonitorOnTime,
    LoadMonitorOffTime,
    ChargeWaitTime,
    ChargeRetestTime,
    OVTripLevel,
    OVTripTime,
    OVRecoveryLevel,
    OVRecoveryTime,
    UVTripLevel,
    UVTripTime,
    UVRecoveryLevel,
    UVRecoveryTime,
    CBOnTime,
    CBOffTime,
    CBCellMinDeltaV,
    CBCellMaxDeltaV,
    CBOverTemp,
    CBUnderTemp,
    PowerManagementOnTime,
    Count,  // not a field: how many there are
};
inline constexpr int kPackFieldCount = static_cast<int>(PackField::Count);

// How a field's text is taken: as "%d" or as "%f".
enum class Conversion { Int, Real };

// Where a parameter is kept in FirmwareParameters; its type gives the register
// width. All null: the parameter is not kept (written from the field only).
struct Slot {
    uint8_t FirmwareParameterBlock::*u8 = nullptr;
    uint16_t FirmwareParameterBlock::*u16 = nullptr;
    int16_t FirmwareParameterBlock::*s16 = nullptr;

    constexpr bool Kept() const { return u8 || u16 || s16; }
};

constexpr Slot U8(uint8_t FirmwareParameterBlock::*m) {
    return {m, nullptr, nullptr};
}
constexpr Slot U16(uint16_t FirmwareParameterBlock::*m) {
    return {nullptr, m, nullptr};
}
constexpr Slot S16(int16_t FirmwareParameterBlock::*m) {
    return {nullptr, nullptr, m};
}

inline constexpr int kNotInImage = -1;
inline constexpr int kNoField = -1;

// One row per parameter, written with designated initialisers; what a row
// leaves out takes the default here. The build checks every row (see
// parameter_table.cpp) and the tests check it against the registers, the
// simulated controller, the page and the image.
struct ParameterDescriptor {
    const char* name = nullptr;  // as the firmware names it: key in configuration files, member of FirmwareParameters
    const char* caption = nullptr;  // the Pack page's caption, with its group where the caption alone is not unique
    ParameterGroup group = ParameterGroup::None;
    int field = kNoField;  // PackField, or kNoField (then group None)
    uint16_t reg = 0;
    uint8_t width = 0;  // register bytes, high byte first: 1 or 2, always given
    bool isSigned = false;
    const char* unit = "";  // as the page shows it; "" for a plain number
    // Register counts per unit: the write factor, and the display divisor.
    double factor = 1;
    // Decimals the field shows: 0 is "%d"; otherwise "%<displayWidth>.<decimals>f".
    int decimals = 0;
    int displayWidth = 0;
    Conversion conversion = Conversion::Int;
    double min = 0;
    bool minExcluded = false;
    double max = 0;
    const char* rangeMessage = "";
    const char* failMessage = "";
    Slot slot = {};
    int imageOffset = kNotInImage;  // byte in the parameter block (0 = E000H)
};

namespace rows {

constexpr int F(PackField f) {
    return static_cast<int>(f);
}

using G = ParameterGroup;
using C = Conversion;
using Block = FirmwareParameterBlock;

inline constexpr double kVoltageMax = 25.5;
inline constexpr const char* kVolt = "V";
inline constexpr const char* kSecond = "s";
inline constexpr const char* kMilliVolt = "mV";
inline constexpr const char* kCelsius = "\u00b0C";

// The parameter block's layout: E000H holds the twelve cell offsets (bytes 0 to
// 23) and then the parameters below; E020H (byte 32 on) starts with the two
// under-voltage recovery values, then CHARGESET, DISCHARGESET and FEATURESET of
// the main chip (bytes 34 to 36), then the rest in the firmware's own order.
inline constexpr int kE020 = 32;

// One row per parameter, in the page's order within each group, groups in page order.
// clang-format off
inline constexpr ParameterDescriptor kTable[] = {
    {.name = "CellScanDelay", .caption = "CellScanDelay", .group = G::VoltageMonitor,
     .field = F(PackField::CellScanDelay), .reg = ctrl::CellScanDelay, .width = 1, .unit = kSecond, .factor = 20,
     .decimals = 2, .displayWidth = 4, .conversion = C::Real, .max = 12.75, .rangeMessage = msg::WrongCellScanDelay,
     .failMessage = msg::WriteCellScanDelayFailed},
    {.name = "CellPartition", .caption = "CellPartition", .reg = ctrl::CellPartition, .width = 1, .max = 255,
     .failMessage = msg::WriteCellPartitionFailed, .slot = U8(&Block::CellPartition), .imageOffset = 24},
    {.name = "xTempLowerLimit", .caption = "xTemp Lower Limit", .group = G::TemperatureControl,
     .field = F(PackField::xTempLowerLimit), .reg = ctrl::xTempLowerLimit, .width = 2, .isSigned = true,
     .unit = kCelsius, .min = -300, .max = 300, .rangeMessage = msg::TemperatureRange,
     .failMessage = msg::WriteTempLowerFailed, .slot = S16(&Block::xTempLowerLimit), .imageOffset = kE020 + 10},
    {.name = "LoadMonitorOnTime", .caption = "Discharge/Short Circuit OnTime", .group = G::LoadMonitor,
     .field = F(PackField::LoadMonitorOnTime), .reg = ctrl::LoadMonitorOnTime, .width = 1, .unit = kSecond,
     .max = 255, .rangeMessage = msg::OnTimeRange, .failMessage = msg::WriteDocsocOnTimeFailed,
     .slot = U8(&Block::LoadMonitorOnTime), .imageOffset = kE020 + 5},
    {.name = "LoadMonitorOffTime", .caption = "Discharge/Short Circuit OffTime", .group = G::LoadMonitor,
     .field = F(PackField::LoadMonitorOffTime), .reg = ctrl::LoadMonitorOffTime, .width = 2, .unit = kSecond,
     .max = 255, .rangeMessage = msg::OffTimeRange, .failMessage = msg::WriteDocsocOffTimeFailed,
     .slot = U16(&Block::LoadMonitorOffTime), .imageOffset = kE020 + 6},
    {.name = "ChargeWaitTime", .caption = "WaitTime", .group = G::Charge, .field = F(PackField::ChargeWaitTime),
     .reg = ctrl::ChargeWaitTime, .width = 1, .unit = kSecond, .max = 255, .rangeMessage = msg::WaitTimeRange,
     .failMessage = msg::WriteCocWaitTimeFailed, .slot = U8(&Block::ChargeWaitTime), .imageOffset = kE020 + 8},
    {.name = "ChargeRetestTime", .caption = "RetestTime", .group = G::Charge,
     .field = F(PackField::ChargeRetestTime), .reg = ctrl::ChargeRetestTime, .width = 1, .unit = kSecond, .max = 255,
     .rangeMessage = msg::RetestTimeRange, .failMessage = msg::WriteCocRetestTimeFailed,
     .slot = U8(&Block::ChargeRetestTime), .imageOffset = kE020 + 9},
    {.name = "OVTripLevel", .caption = "Over Voltage Voltage TripLevel", .group = G::OverVoltage,
     .field = F(PackField::OVTripLevel), .reg = ctrl::OVTripLevel, .width = 2, .unit = kVolt, .factor = 100,
     .decimals = 2, .displayWidth = 3, .conversion = C::Real, .max = kVoltageMax,
     .rangeMessage = msg::WrongOVTripLevel, .failMessage = msg::WriteOVTripLevelFailed,
     .slot = U16(&Block::OVTripLevel), .imageOffset = 25},
    {.name = "OVTripTime", .caption = "Over Voltage Voltage TripTime", .group = G::OverVoltage,
     .field = F(PackField::OVTripTime), .reg = ctrl::OVTripTime, .width = 1, .unit = kSecond, .factor = 10,
     .decimals = 1, .displayWidth = 3, .conversion = C::Real, .max = kVoltageMax,
     .rangeMessage = msg::WrongOVTripTime, .failMessage = msg::WriteOVTripTimeFailed, .slot = U8(&Block::OVTripTime),
     .imageOffset = 27},
    {.name = "OVRecoveryLevel", .caption = "Over Voltage Recovery Level", .group = G::OverVoltage,
     .field = F(PackField::OVRecoveryLevel), .reg = ctrl::OVRecoveryLevel, .width = 1, .unit = kVolt, .factor = 10,
     .decimals = 1, .displayWidth = 3, .conversion = C::Real, .max = kVoltageMax,
     .rangeMessage = msg::WrongOVRecoveryLevel, .failMessage = msg::WriteOVRecoveryLevelFailed,
     .slot = U8(&Block::OVRecoveryLevel), .imageOffset = 28},
    {.name = "OVRecoveryTime", .caption = "Over Voltage Recovery Time", .group = G::OverVoltage,
     .field = F(PackField::OVRecoveryTime), .reg = ctrl::OVRecoveryTime, .width = 1, .unit = kSecond, .factor = 10,
     .decimals = 1, .displayWidth = 3, .conversion = C::Real, .max = kVoltageMax,
     .rangeMessage = msg::WrongOVRecoveryTime, .failMessage = msg::WriteOVRecoveryTimeFailed,
     .slot = U8(&Block::OVRecoveryTime), .imageOffset = 29},
    {.name = "UVTripLevel", .caption = "Under Voltage Voltage TripLevel", .group = G::UnderVoltage,
     .field = F(PackField::UVTripLevel), .reg = ctrl::UVTripLevel, .width = 1, .unit = kVolt, .factor = 10,
     .decimals = 1, .displayWidth = 3, .conversion = C::Real, .max = kVoltageMax,
     .rangeMessage = msg::WrongUVTripLevel, .failMessage = msg::WriteUVTripLevelFailed,
     .slot = U8(&Block::UVTripLevel), .imageOffset = 30},
    {.name = "UVTripTime", .caption = "Under Voltage Voltage TripTime", .group = G::UnderVoltage,
     .field = F(PackField::UVTripTime), .reg = ctrl::UVTripTime, .width = 1, .unit = kSecond, .factor = 10,
     .decimals = 1, .displayWidth = 3, .conversion = C::Real, .max = kVoltageMax,
     .rangeMessage = msg::WrongUVTripTime, .failMessage = msg::WriteUVTripTimeFailed, .slot = U8(&Block::UVTripTime),
     .imageOffset = 31},
    {.name = "UVRecoveryLevel", .caption = "Under Voltage Recovery Level", .group = G::UnderVoltage,
     .field = F(PackField::UVRecoveryLevel), .reg = ctrl::UVRecoveryLevel, .width = 1, .unit = kVolt, .factor = 10,
     .decimals = 1, .displayWidth = 3, .conversion = C::Real, .max = kVoltageMax,
     .rangeMessage = msg::WrongUVRecoveryLevel, .failMessage = msg::WriteUVRecoveryLevelFailed,
     .slot = U8(&Block::UVRecoveryLevel), .imageOffset = kE020 + 0},
    {.name = "UVRecoveryTime", .caption = "Under Voltage Recovery Time", .group = G::UnderVoltage,
     .field = F(PackField::UVRecoveryTime), .reg = ctrl::UVRecoveryTime, .width = 1, .unit = kSecond, .factor = 10,
     .decimals = 1, .displayWidth = 3, .conversion = C::Real, .max = kVoltageMax,
     .rangeMessage = msg::WrongUVRecoveryTime, .failMessage = msg::WriteUVRecoveryTimeFailed,
     .slot = U8(&Block::UVRecoveryTime), .imageOffset = kE020 + 1},
    {.name = "CBOnTime", .caption = "CBOnTime", .group = G::CellBalance, .field = F(PackField::CBOnTime),
     .reg = ctrl::CBOnTime, .width = 2, .unit = kSecond, .conversion = C::Real, .minExcluded = true, .max = 65535,
     .rangeMessage = msg::CBTimeRange, .failMessage = msg::WriteCBOnTimeFailed, .slot = U16(&Block::CBOnTime),
     .imageOffset = kE020 + 12},
    {.name = "CBOffTime", .caption = "CBOffTime", .group = G::CellBalance, .field = F(PackField::CBOffTime),
     .reg = ctrl::CBOffTime, .width = 2, .unit = kSecond, .conversion = C::Real, .minExcluded = true, .max = 65535,
     .rangeMessage = msg::CBTimeRange, .failMessage = msg::WriteCBOffTimeFailed, .slot = U16(&Block::CBOffTime),
     .imageOffset = kE020 + 14},
    {.name = "CBCellMinDeltaV", .caption = "CBCellMinDeltaV", .group = G::CellBalance,
     .field = F(PackField::CBCellMinDeltaV), .reg = ctrl::CBCellMinDeltaV, .width = 2, .unit = kMilliVolt, .min = 1,
     .max = 65535, .rangeMessage = msg::CBMinDeltaRange, .failMessage = msg::WriteCBMinDeltaFailed,
     .slot = U16(&Block::CBCellMinDeltaV), .imageOffset = kE020 + 16},
    {.name = "CBCellMaxDeltaV", .caption = "CBCellMaxDeltaV", .group = G::CellBalance,
     .field = F(PackField::CBCellMaxDeltaV), .reg = ctrl::CBCellMaxDeltaV, .width = 2, .unit = kMilliVolt, .min = 1,
     .max = 65535, .rangeMessage = msg::CBMaxDeltaRange, .failMessage = msg::WriteCBMaxDeltaFailed,
     .slot = U16(&Block::CBCellMaxDeltaV), .imageOffset = kE020 + 24},
    {.name = "CBOverTemp", .caption = "CBOverTemp", .group = G::CellBalance, .field = F(PackField::CBOverTemp),
     .reg = ctrl::CBOverTemp, .width = 2, .isSigned = true, .unit = kCelsius, .min = -32767, .max = 32767,
     .rangeMessage = msg::CBTemperatureRange, .failMessage = msg::WriteCBOverTempFailed,
     .slot = S16(&Block::CBOverTemp), .imageOffset = kE020 + 18},
    {.name = "CBUnderTemp", .caption = "CBUnderTemp", .group = G::CellBalance, .field = F(PackField::CBUnderTemp),
     .reg = ctrl::CBUnderTemp, .width = 2, .isSigned = true, .unit = kCelsius, .min = -32767, .max = 32767,
     .rangeMessage = msg::CBTemperatureRange, .failMessage = msg::WriteCBUnderTempFailed,
     .slot = S16(&Block::CBUnderTemp), .imageOffset = kE020 + 20},
    {.name = "CB_ENABLE_CHARGE", .caption = "Enable CB Charge", .reg = ctrl::CB_ENABLE_CHARGE, .width = 1, .max = 1,
     .failMessage = msg::WriteEnableChargeFailed, .slot = U8(&Block::CB_ENABLE_CHARGE), .imageOffset = kE020 + 22},
    {.name = "CB_ENABLE_DISCHARGE", .caption = "Enable CB Discharge", .reg = ctrl::CB_ENABLE_DISCHARGE, .width = 1,
     .max = 1, .failMessage = msg::WriteEnableDischargeFailed, .slot = U8(&Block::CB_ENABLE_DISCHARGE),
     .imageOffset = kE020 + 23},
    {.name = "CB_MAXCELLNUM", .caption = "MAX #", .reg = ctrl::CB_MAXCELLNUM, .width = 1, .min = 1, .max = 6,
     .rangeMessage = "allowed value range is (1-6)", .failMessage = "CB_MAXCELLNUM value write failed!",
     .slot = U8(&Block::CB_MAXCELLNUM), .imageOffset = kE020 + 26},
    {.name = "PowerManagementOnTime", .caption = "Power Management OnTime", .group = G::PowerManagement,
     .field = F(PackField::PowerManagementOnTime), .reg = ctrl::PowerManagementOnTime, .width = 1, .unit = "M",
     .max = 15, .rangeMessage = msg::PowerManagementRange, .failMessage = msg::WritePowerManagementFailed},
};
// clang-format on

}  // namespace rows

inline constexpr std::span<const ParameterDescriptor> kParameters{rows::kTable};

// kParameters as a function, for the callers that take the table so.
std::span<const ParameterDescriptor> ParameterTable();

// nullptr for an unknown name.
constexpr const ParameterDescriptor* FindParameter(std::string_view name) {
    for (const ParameterDescriptor& p : kParameters)
        if (name == p.name) return &p;
    return nullptr;
}

// Every field has exactly one row (the build checks it).
constexpr const ParameterDescriptor& ParameterOf(PackField field) {
    for (const ParameterDescriptor& p : kParameters)
        if (p.field == static_cast<int>(field)) return p;
    return kParameters[0];
}

// One past the last byte of the image's parameter block that a row fills.
constexpr int ImageParametersEnd() {
    int end = 0;
    for (const ParameterDescriptor& p : kParameters)
        if (p.imageOffset != kNotInImage && p.imageOffset + p.width > end) end = p.imageOffset + p.width;
    return end;
}

// The kept count (sign-extended for signed parameters). Only for kept parameters.
int32_t KeptCount(const FirmwareParameterBlock& block, const ParameterDescriptor& p);
// The caller has checked the range, so the count fits.
void StoreCount(FirmwareParameterBlock& block, const ParameterDescriptor& p, int64_t count);

// Register bytes of a count, high byte first; `bytes` has room for two.
void CountToBytes(int64_t count, const ParameterDescriptor& p, uint8_t bytes[2]);
int32_t CountFromBytes(const ParameterDescriptor& p, const uint8_t bytes[2]);

// The count as the page's field shows it.
std::string FormatCount(const ParameterDescriptor& p, int32_t count);
// The count in the page's unit (count / factor).
double CountToUnits(const ParameterDescriptor& p, int32_t count);

enum class Outcome { Skipped, OutOfRange, Accepted };
struct TakenCount {
    Outcome outcome = Outcome::Skipped;
    int64_t count = 0;
};
// A field's text as the page takes it: nothing to take, out of range, or a count.
TakenCount TakeFieldText(const ParameterDescriptor& p, const std::string& text);
// A value in the page's unit, taken as the page takes a typed number (as a
// single-precision value for "%f" fields); nullopt when it is out of range.
std::optional<int64_t> CountFromUnits(const ParameterDescriptor& p, double value);
bool InRange(const ParameterDescriptor& p, double value);

}  // namespace kelvaro::pack
