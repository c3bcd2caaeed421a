#include "pages/pack/parameter_table.h"

#include <cmath>
#include <string_view>

#include "link/registers.h"
#include "pages/pack/field_number.h"
#include "pages/pack/pack_messages.h"

namespace kelvaro::pack {
namespace {

using Block = FirmwareParameterBlock;
using G = ParameterGroup;
using C = Conversion;

constexpr Slot U8(uint8_t Block::*m) {
    return {m, nullptr, nullptr};
}
constexpr Slot U16(uint16_t Block::*m) {
    return {nullptr, m, nullptr};
}
constexpr Slot S16(int16_t Block::*m) {
    return {nullptr, nullptr, m};
}
constexpr Slot kNotKept{};

constexpr int F(PackField f) {
    return static_cast<int>(f);
}

constexpr double kVoltageMax = 25.5;
constexpr const char* kVolt = "V";
constexpr const char* kSecond = "s";
constexpr const char* kMilliVolt = "mV";
constexpr const char* kCelsius = "\u00b0C";

// The parameter block's layout: E000H holds the twelve cell offsets (bytes 0 to
// 23) and then the parameters below; E020H (byte 32 on) starts with the two
// under-voltage recovery values, then CHARGESET, DISCHARGESET and FEATURESET of
// the main chip (bytes 34 to 36), then the rest in the firmware's own order.
constexpr int kE020 = 32;

// clang-format off
constexpr ParameterDescriptor kTable[] = {
    // name, caption, group, field, register, width, signed, unit, factor, decimals, display width, conversion,
    // min, min excluded, max, range message, failure message, slot, image offset
    {"CellScanDelay", "CellScanDelay", G::VoltageMonitor, F(PackField::CellScanDelay), ctrl::CellScanDelay, 1, false,
     kSecond, 20, 2, 4, C::Real, 0, false, 12.75, msg::WrongCellScanDelay, msg::WriteCellScanDelayFailed, kNotKept,
     kNotInImage},
    {"CellPartition", "CellPartition", G::None, kNoField, ctrl::CellPartition, 1, false, "", 1, 0, 0, C::Int, 0, false,
     255, "", msg::WriteCellPartitionFailed, U8(&Block::CellPartition), 24},
    {"xTempLowerLimit", "xTemp Lower Limit", G::TemperatureControl, F(PackField::xTempLowerLimit),
     ctrl::xTempLowerLimit, 2, true, kCelsius, 1, 0, 0, C::Int, -300, false, 300, msg::TemperatureRange,
     msg::WriteTempLowerFailed, S16(&Block::xTempLowerLimit), kE020 + 10},
    {"LoadMonitorOnTime", "Discharge/Short Circuit OnTime", G::LoadMonitor, F(PackField::LoadMonitorOnTime),
     ctrl::LoadMonitorOnTime, 1, false, kSecond, 1, 0, 0, C::Int, 0, false, 255, msg::OnTimeRange,
     msg::WriteDocsocOnTimeFailed, U8(&Block::LoadMonitorOnTime), kE020 + 5},
    {"LoadMonitorOffTime", "Discharge/Short Circuit OffTime", G::LoadMonitor, F(PackField::LoadMonitorOffTime),
     ctrl::LoadMonitorOffTime, 2, false, kSecond, 1, 0, 0, C::Int, 0, false, 255, msg::OffTimeRange,
     msg::WriteDocsocOffTimeFailed, U16(&Block::LoadMonitorOffTime), kE020 + 6},
    {"ChargeWaitTime", "WaitTime", G::Charge, F(PackField::ChargeWaitTime), ctrl::ChargeWaitTime, 1, false, kSecond, 1,
     0, 0, C::Int, 0, false, 255, msg::WaitTimeRange, msg::WriteCocWaitTimeFailed, U8(&Block::ChargeWaitTime),
     kE020 + 8},
    {"ChargeRetestTime", "RetestTime", G::Charge, F(PackField::ChargeRetestTime), ctrl::ChargeRetestTime, 1, false,
     kSecond, 1, 0, 0, C::Int, 0, false, 255, msg::RetestTimeRange, msg::WriteCocRetestTimeFailed,
     U8(&Block::ChargeRetestTime), kE020 + 9},
    {"OVTripLevel", "Over Voltage Voltage TripLevel", G::OverVoltage, F(PackField::OVTripLevel), ctrl::OVTripLevel, 2,
     false, kVolt, 100, 2, 3, C::Real, 0, false, kVoltageMax, msg::WrongOVTripLevel, msg::WriteOVTripLevelFailed,
     U16(&Block::OVTripLevel), 25},
    {"OVTripTime", "Over Voltage Voltage TripTime", G::OverVoltage, F(PackField::OVTripTime), ctrl::OVTripTime, 1,
     false, kSecond, 10, 1, 3, C::Real, 0, false, kVoltageMax, msg::WrongOVTripTime, msg::WriteOVTripTimeFailed,
     U8(&Block::OVTripTime), 27},
    {"OVRecoveryLevel", "Over Voltage Recovery Level", G::OverVoltage, F(PackField::OVRecoveryLevel),
     ctrl::OVRecoveryLevel, 1, false, kVolt, 10, 1, 3, C::Real, 0, false, kVoltageMax, msg::WrongOVRecoveryLevel,
     msg::WriteOVRecoveryLevelFailed, U8(&Block::OVRecoveryLevel), 28},
    {"OVRecoveryTime", "Over Voltage Recovery Time", G::OverVoltage, F(PackField::OVRecoveryTime),
     ctrl::OVRecoveryTime, 1, false, kSecond, 10, 1, 3, C::Real, 0, false, kVoltageMax, msg::WrongOVRecoveryTime,
     msg::WriteOVRecoveryTimeFailed, U8(&Block::OVRecoveryTime), 29},
    {"UVTripLevel", "Under Voltage Voltage TripLevel", G::UnderVoltage, F(PackField::UVTripLevel), ctrl::UVTripLevel, 1,
     false, kVolt, 10, 1, 3, C::Real, 0, false, kVoltageMax, msg::WrongUVTripLevel, msg::WriteUVTripLevelFailed,
     U8(&Block::UVTripLevel), 30},
    {"UVTripTime", "Under Voltage Voltage TripTime", G::UnderVoltage, F(PackField::UVTripTime), ctrl::UVTripTime, 1,
     false, kSecond, 10, 1, 3, C::Real, 0, false, kVoltageMax, msg::WrongUVTripTime, msg::WriteUVTripTimeFailed,
     U8(&Block::UVTripTime), 31},
    {"UVRecoveryLevel", "Under Voltage Recovery Level", G::UnderVoltage, F(PackField::UVRecoveryLevel),
     ctrl::UVRecoveryLevel, 1, false, kVolt, 10, 1, 3, C::Real, 0, false, kVoltageMax, msg::WrongUVRecoveryLevel,
     msg::WriteUVRecoveryLevelFailed, U8(&Block::UVRecoveryLevel), kE020 + 0},
    {"UVRecoveryTime", "Under Voltage Recovery Time", G::UnderVoltage, F(PackField::UVRecoveryTime),
     ctrl::UVRecoveryTime, 1, false, kSecond, 10, 1, 3, C::Real, 0, false, kVoltageMax, msg::WrongUVRecoveryTime,
     msg::WriteUVRecoveryTimeFailed, U8(&Block::UVRecoveryTime), kE020 + 1},
    {"CBOnTime", "CBOnTime", G::CellBalance, F(PackField::CBOnTime), ctrl::CBOnTime, 2, false, kSecond, 1, 0, 0,
     C::Real, 0, true, 65535, msg::CBTimeRange, msg::WriteCBOnTimeFailed, U16(&Block::CBOnTime), kE020 + 12},
    {"CBOffTime", "CBOffTime", G::CellBalance, F(PackField::CBOffTime), ctrl::CBOffTime, 2, false, kSecond, 1, 0, 0,
     C::Real, 0, true, 65535, msg::CBTimeRange, msg::WriteCBOffTimeFailed, U16(&Block::CBOffTime), kE020 + 14},
    {"CBCellMinDeltaV", "CBCellMinDeltaV", G::CellBalance, F(PackField::CBCellMinDeltaV), ctrl::CBCellMinDeltaV, 2,
     false, kMilliVolt, 1, 0, 0, C::Int, 1, false, 65535, msg::CBMinDeltaRange, msg::WriteCBMinDeltaFailed,
     U16(&Block::CBCellMinDeltaV), kE020 + 16},
    {"CBCellMaxDeltaV", "CBCellMaxDeltaV", G::CellBalance, F(PackField::CBCellMaxDeltaV), ctrl::CBCellMaxDeltaV, 2,
     false, kMilliVolt, 1, 0, 0, C::Int, 1, false, 65535, msg::CBMaxDeltaRange, msg::WriteCBMaxDeltaFailed,
     U16(&Block::CBCellMaxDeltaV), kE020 + 24},
    {"CBOverTemp", "CBOverTemp", G::CellBalance, F(PackField::CBOverTemp), ctrl::CBOverTemp, 2, true, kCelsius, 1, 0,
     0, C::Int, -32767, false, 32767, msg::CBTemperatureRange, msg::WriteCBOverTempFailed, S16(&Block::CBOverTemp),
     kE020 + 18},
    {"CBUnderTemp", "CBUnderTemp", G::CellBalance, F(PackField::CBUnderTemp), ctrl::CBUnderTemp, 2, true, kCelsius, 1,
     0, 0, C::Int, -32767, false, 32767, msg::CBTemperatureRange, msg::WriteCBUnderTempFailed,
     S16(&Block::CBUnderTemp), kE020 + 20},
    {"CB_ENABLE_CHARGE", "Enable CB Charge", G::None, kNoField, ctrl::CB_ENABLE_CHARGE, 1, false, "", 1, 0, 0, C::Int,
     0, false, 1, "", msg::WriteEnableChargeFailed, U8(&Block::CB_ENABLE_CHARGE), kE020 + 22},
    {"CB_ENABLE_DISCHARGE", "Enable CB Discharge", G::None, kNoField, ctrl::CB_ENABLE_DISCHARGE, 1, false, "", 1, 0,
     0, C::Int, 0, false, 1, "", msg::WriteEnableDischargeFailed, U8(&Block::CB_ENABLE_DISCHARGE), kE020 + 23},
    {"CB_MAXCELLNUM", "MAX #", G::None, kNoField, ctrl::CB_MAXCELLNUM, 1, false, "", 1, 0, 0, C::Int, 1, false, 6,
     "allowed value range is (1-6)", "CB_MAXCELLNUM value write failed!", U8(&Block::CB_MAXCELLNUM), kE020 + 26},
    {"PowerManagementOnTime", "Power Management OnTime", G::PowerManagement, F(PackField::PowerManagementOnTime),
     ctrl::PowerManagementOnTime, 1, false, "M", 1, 0, 0, C::Int, 0, false, 15, msg::PowerManagementRange,
     msg::WritePowerManagementFailed, kNotKept, kNotInImage},
};
// clang-format on

}  // namespace

std::span<const ParameterDescriptor> ParameterTable() {
    return kTable;
}

const ParameterDescriptor* FindParameter(std::string_view name) {
    for (const ParameterDescriptor& p : kTable)
        if (name == p.name) return &p;
    return nullptr;
}

const ParameterDescriptor& ParameterOf(PackField field) {
    for (const ParameterDescriptor& p : kTable)
        if (p.field == static_cast<int>(field)) return p;
    return kTable[0];  // every field has an entry; the table test checks it
}

int32_t KeptCount(const Block& b, const ParameterDescriptor& p) {
    if (p.slot.u8) return b.*p.slot.u8;
    if (p.slot.u16) return b.*p.slot.u16;
    if (p.slot.s16) return b.*p.slot.s16;
    return 0;
}

void StoreCount(Block& b, const ParameterDescriptor& p, int64_t v) {
    if (p.slot.u8)
        b.*p.slot.u8 = static_cast<uint8_t>(v);
    else if (p.slot.u16)
        b.*p.slot.u16 = static_cast<uint16_t>(v);
    else if (p.slot.s16)
        b.*p.slot.s16 = static_cast<int16_t>(v);
}

void CountToBytes(int64_t count, const ParameterDescriptor& p, uint8_t bytes[2]) {
    const auto v = static_cast<uint16_t>(count);
    if (p.width == 1) {
        bytes[0] = static_cast<uint8_t>(v);
    } else {
        bytes[0] = static_cast<uint8_t>(v >> 8);
        bytes[1] = static_cast<uint8_t>(v);
    }
}

int32_t CountFromBytes(const ParameterDescriptor& p, const uint8_t bytes[2]) {
    if (p.width == 1) return bytes[0];
    const auto raw = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    return p.isSigned ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw);
}

double CountToUnits(const ParameterDescriptor& p, int32_t count) {
    return count / p.factor;
}

std::string FormatCount(const ParameterDescriptor& p, int32_t count) {
    return p.decimals == 0 ? FormatInt(count) : FormatFixed(CountToUnits(p, count), p.displayWidth, p.decimals);
}

bool InRange(const ParameterDescriptor& p, double v) {
    return (p.minExcluded ? v > p.min : v >= p.min) && v <= p.max;
}

TakenCount TakeFieldText(const ParameterDescriptor& p, const std::string& text) {
    if (p.conversion == Conversion::Int) {
        const ScannedInt t = ScanInt(text);
        if (t.kind == Scanned::None) return {};
        if (t.kind == Scanned::Unfit || !InRange(p, t.value)) return {Outcome::OutOfRange};
        return {Outcome::Accepted, t.value};
    }
    const ScannedFloat t = ScanFloat(text);
    if (t.kind == Scanned::None) return {};
    if (t.kind == Scanned::Unfit || !InRange(p, t.value)) return {Outcome::OutOfRange};
    return {Outcome::Accepted, ToCount(t.value, p.factor)};
}

std::optional<int64_t> CountFromUnits(const ParameterDescriptor& p, double value) {
    // Far outside every range, and beyond what a float or a count holds.
    if (!(std::fabs(value) < 1e9)) return std::nullopt;
    if (p.conversion == Conversion::Int) {
        if (!InRange(p, value)) return std::nullopt;
        return static_cast<int64_t>(value);
    }
    const auto x = static_cast<float>(value);
    if (!InRange(p, x)) return std::nullopt;
    return ToCount(x, p.factor);
}

}  // namespace kelvaro::pack
