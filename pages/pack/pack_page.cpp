/*
 * Carries controller parameters between the page's fields, the parameter block in the program
 * state and the board's registers. Six groups are driven by tables: a read goes from register
 * bytes through the block to formatted text, and a write goes from scanned text through a range
 * check and a count into the block and then to the register. The voltage monitor and power
 * management groups have their own methods, and the scan delay and power management time bypass
 * the block. Overvoltage and undervoltage check their whole group before the first register write,
 * while the other table groups write field by field. The partition numbers and the Enable CB flags
 * are also kept in the shared state.
 */
#include "pages/pack/pack_page.h"

#include <cstdint>
#include <span>

#include "link/registers.h"
#include "pages/pack/field_number.h"
#include "pages/pack/pack_messages.h"

namespace kelvaro::pack {
namespace {

using Block = FirmwareParameterBlock;

// Where a parameter is kept in the block; its type gives the register width.
struct Slot {
    // Exactly one of the three pointers is set, which the helpers below ensure. They are pointers
    // to members rather than addresses, so the tables can be constexpr and be applied to whichever
    // block the caller passes.
    uint8_t Block::*u8 = nullptr;
    uint16_t Block::*u16 = nullptr;
    int16_t Block::*s16 = nullptr;
};
constexpr Slot U8(uint8_t Block::*m) {
    return {m, nullptr, nullptr};
}
constexpr Slot U16(uint16_t Block::*m) {
    return {nullptr, m, nullptr};
}
constexpr Slot S16(int16_t Block::*m) {
    return {nullptr, nullptr, m};
}

// Both 16-bit kinds take two bytes, signed or not.
uint8_t Width(const Slot& s) {
    return s.u8 ? 1 : 2;
}

// The signed member is the fallback, so a slot with no pointer set must never get here: it would
// dereference a null member pointer. int32_t holds the full range of all three types.
int32_t Get(const Block& b, const Slot& s) {
    if (s.u8) return b.*s.u8;
    if (s.u16) return b.*s.u16;
    return b.*s.s16;
}

// The caller has checked the range, so the value fits the field.
void Set(Block& b, const Slot& s, int64_t v) {
    if (s.u8)
        b.*s.u8 = static_cast<uint8_t>(v);
    else if (s.u16)
        b.*s.u16 = static_cast<uint16_t>(v);
    else
        b.*s.s16 = static_cast<int16_t>(v);
}

// Register bytes, high byte first.
void ToBytes(const Block& b, const Slot& s, uint8_t bytes[2]) {
    // The cast keeps the two's complement bits of a negative value: -300 becomes 0xFED4 and goes
    // out as 0xFE, 0xD4.
    const auto v = static_cast<uint16_t>(Get(b, s));
    if (Width(s) == 1) {
        // A one-byte parameter uses only the first element; bytes[1] is left as the caller had it.
        bytes[0] = static_cast<uint8_t>(v);
    } else {
        bytes[0] = static_cast<uint8_t>(v >> 8);
        bytes[1] = static_cast<uint8_t>(v);
    }
}

// Inverse of ToBytes. For a one-byte slot bytes[1] is ignored.
void FromBytes(Block& b, const Slot& s, const uint8_t bytes[2]) {
    if (Width(s) == 1) {
        Set(b, s, bytes[0]);
        return;
    }
    const auto raw = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    // A signed slot needs the sign restored before Set, which expects a value that fits the field:
    // 0xFE, 0xD4 is 65236 unsigned and -300 as int16_t.
    Set(b, s, s.s16 ? static_cast<int16_t>(raw) : static_cast<int32_t>(raw));
}

// How a field shows its count: "%d", or count x scale with "%<width>.<precision>f".
struct Display {
    // The scale is the inverse of the write table's factor, so a value that is read and written
    // back unchanged means the same count. A negative precision marks a plain whole number.
    double scale = 1;
    int width = 0;
    int precision = -1;
};
constexpr Display kInt{};
constexpr Display kTenths{0.1, 3, 1};
constexpr Display kHundredths{0.01, 3, 2};

// A count of 425 shows as 4.25 with kHundredths, and a count of 42 as 4.2 with kTenths. With kInt
// the scale is not applied.
std::string Show(int32_t count, const Display& d) {
    return d.precision < 0 ? FormatInt(count) : FormatFixed(count * d.scale, d.width, d.precision);
}

// One row per field: the register to read, the member that keeps the count and the way it is
// shown. Rows are processed in table order.
struct ReadItem {
    PackField field;
    uint16_t reg;
    Slot slot;
    Display display;
};

// Slot and register must agree with the row for the same field in the write table, since both
// directions share the same member of the block.
constexpr ReadItem kReadTemperature[] = {
    {PackField::xTempLowerLimit, ctrl::xTempLowerLimit, S16(&Block::xTempLowerLimit), kInt},
};
constexpr ReadItem kReadLoadMonitor[] = {
    {PackField::LoadMonitorOnTime, ctrl::LoadMonitorOnTime, U8(&Block::LoadMonitorOnTime), kInt},
    {PackField::LoadMonitorOffTime, ctrl::LoadMonitorOffTime, U16(&Block::LoadMonitorOffTime), kInt},
};
constexpr ReadItem kReadCharge[] = {
    {PackField::ChargeWaitTime, ctrl::ChargeWaitTime, U8(&Block::ChargeWaitTime), kInt},
    {PackField::ChargeRetestTime, ctrl::ChargeRetestTime, U8(&Block::ChargeRetestTime), kInt},
};
// The trip level is the only voltage value kept in hundredths, so it needs 16 bits; the other rows
// are tenths in one byte. Its scale here has to match the factor 100 in kWriteOverVoltage.
constexpr ReadItem kReadOverVoltage[] = {
    {PackField::OVTripLevel, ctrl::OVTripLevel, U16(&Block::OVTripLevel), kHundredths},
    {PackField::OVTripTime, ctrl::OVTripTime, U8(&Block::OVTripTime), kTenths},
    {PackField::OVRecoveryLevel, ctrl::OVRecoveryLevel, U8(&Block::OVRecoveryLevel), kTenths},
    {PackField::OVRecoveryTime, ctrl::OVRecoveryTime, U8(&Block::OVRecoveryTime), kTenths},
};
constexpr ReadItem kReadUnderVoltage[] = {
    {PackField::UVTripLevel, ctrl::UVTripLevel, U8(&Block::UVTripLevel), kTenths},
    {PackField::UVTripTime, ctrl::UVTripTime, U8(&Block::UVTripTime), kTenths},
    {PackField::UVRecoveryLevel, ctrl::UVRecoveryLevel, U8(&Block::UVRecoveryLevel), kTenths},
    {PackField::UVRecoveryTime, ctrl::UVRecoveryTime, U8(&Block::UVRecoveryTime), kTenths},
};
constexpr ReadItem kReadCellBalance[] = {
    {PackField::CBOnTime, ctrl::CBOnTime, U16(&Block::CBOnTime), kInt},
    {PackField::CBOffTime, ctrl::CBOffTime, U16(&Block::CBOffTime), kInt},
    {PackField::CBCellMinDeltaV, ctrl::CBCellMinDeltaV, U16(&Block::CBCellMinDeltaV), kInt},
    {PackField::CBCellMaxDeltaV, ctrl::CBCellMaxDeltaV, U16(&Block::CBCellMaxDeltaV), kInt},
    {PackField::CBOverTemp, ctrl::CBOverTemp, S16(&Block::CBOverTemp), kInt},
    {PackField::CBUnderTemp, ctrl::CBUnderTemp, S16(&Block::CBUnderTemp), kInt},
};

// The voltage monitor and power management groups have no rows and give an empty span, so a loop
// over it does nothing. ReadGroup sends those two to their own methods first.
std::span<const ReadItem> ReadItems(ParameterGroup group) {
    switch (group) {
        case ParameterGroup::TemperatureControl:
            return kReadTemperature;
        case ParameterGroup::LoadMonitor:
            return kReadLoadMonitor;
        case ParameterGroup::Charge:
            return kReadCharge;
        case ParameterGroup::OverVoltage:
            return kReadOverVoltage;
        case ParameterGroup::UnderVoltage:
            return kReadUnderVoltage;
        case ParameterGroup::CellBalance:
            return kReadCellBalance;
        default:
            return {};
    }
}

enum class Conversion { Int, Real };  // "%d", "%f"

// min and max apply to the number as typed, before the factor: with factor 10 and max 25.5 the
// largest count is 255. The limits must keep the count within the slot's type, because Set casts
// without checking.
struct WriteItem {
    PackField field;
    Conversion conversion;
    double factor;  // Real only
    double min;
    bool minExcluded;
    double max;
    Slot slot;
    uint16_t reg;
    const char* rangeMessage;
    const char* failMessage;
};

// 25.5 x 10 = 255, the largest count a one-byte slot can hold. The overvoltage trip level shares
// the limit at 100 counts per unit, which gives 2550 and fits its 16-bit slot. Raising the limit
// would make the one-byte rows wrap.
constexpr double kVoltageMax = 25.5;

constexpr WriteItem kWriteTemperature[] = {
    {PackField::xTempLowerLimit, Conversion::Int, 1, -300, false, 300, S16(&Block::xTempLowerLimit),
     ctrl::xTempLowerLimit, msg::TemperatureRange, msg::WriteTempLowerFailed},
};
// The off time has a two-byte register although its limit is 255, so an accepted value is sent
// with a high byte of 0. A read is not limited this way and can show a larger number.
constexpr WriteItem kWriteLoadMonitor[] = {
    {PackField::LoadMonitorOnTime, Conversion::Int, 1, 0, false, 255, U8(&Block::LoadMonitorOnTime),
     ctrl::LoadMonitorOnTime, msg::OnTimeRange, msg::WriteDocsocOnTimeFailed},
    {PackField::LoadMonitorOffTime, Conversion::Int, 1, 0, false, 255, U16(&Block::LoadMonitorOffTime),
     ctrl::LoadMonitorOffTime, msg::OffTimeRange, msg::WriteDocsocOffTimeFailed},
};
constexpr WriteItem kWriteCharge[] = {
    {PackField::ChargeWaitTime, Conversion::Int, 1, 0, false, 255, U8(&Block::ChargeWaitTime), ctrl::ChargeWaitTime,
     msg::WaitTimeRange, msg::WriteCocWaitTimeFailed},
    {PackField::ChargeRetestTime, Conversion::Int, 1, 0, false, 255, U8(&Block::ChargeRetestTime),
     ctrl::ChargeRetestTime, msg::RetestTimeRange, msg::WriteCocRetestTimeFailed},
};
constexpr WriteItem kWriteOverVoltage[] = {
    {PackField::OVTripLevel, Conversion::Real, 100, 0, false, kVoltageMax, U16(&Block::OVTripLevel), ctrl::OVTripLevel,
     msg::WrongOVTripLevel, msg::WriteOVTripLevelFailed},
    {PackField::OVTripTime, Conversion::Real, 10, 0, false, kVoltageMax, U8(&Block::OVTripTime), ctrl::OVTripTime,
     msg::WrongOVTripTime, msg::WriteOVTripTimeFailed},
    {PackField::OVRecoveryLevel, Conversion::Real, 10, 0, false, kVoltageMax, U8(&Block::OVRecoveryLevel),
     ctrl::OVRecoveryLevel, msg::WrongOVRecoveryLevel, msg::WriteOVRecoveryLevelFailed},
    {PackField::OVRecoveryTime, Conversion::Real, 10, 0, false, kVoltageMax, U8(&Block::OVRecoveryTime),
     ctrl::OVRecoveryTime, msg::WrongOVRecoveryTime, msg::WriteOVRecoveryTimeFailed},
};
constexpr WriteItem kWriteUnderVoltage[] = {
    {PackField::UVTripLevel, Conversion::Real, 10, 0, false, kVoltageMax, U8(&Block::UVTripLevel), ctrl::UVTripLevel,
     msg::WrongUVTripLevel, msg::WriteUVTripLevelFailed},
    {PackField::UVTripTime, Conversion::Real, 10, 0, false, kVoltageMax, U8(&Block::UVTripTime), ctrl::UVTripTime,
     msg::WrongUVTripTime, msg::WriteUVTripTimeFailed},
    {PackField::UVRecoveryLevel, Conversion::Real, 10, 0, false, kVoltageMax, U8(&Block::UVRecoveryLevel),
     ctrl::UVRecoveryLevel, msg::WrongUVRecoveryLevel, msg::WriteUVRecoveryLevelFailed},
    {PackField::UVRecoveryTime, Conversion::Real, 10, 0, false, kVoltageMax, U8(&Block::UVRecoveryTime),
     ctrl::UVRecoveryTime, msg::WrongUVRecoveryTime, msg::WriteUVRecoveryTimeFailed},
};
// The two times are scanned as real numbers with 0 itself excluded, while the voltage deltas are
// whole numbers starting at 1. The upper limit 65535 is the most a 16-bit slot holds.
constexpr WriteItem kWriteCellBalance[] = {
    {PackField::CBOnTime, Conversion::Real, 1, 0, true, 65535, U16(&Block::CBOnTime), ctrl::CBOnTime, msg::CBTimeRange,
     msg::WriteCBOnTimeFailed},
    {PackField::CBOffTime, Conversion::Real, 1, 0, true, 65535, U16(&Block::CBOffTime), ctrl::CBOffTime,
     msg::CBTimeRange, msg::WriteCBOffTimeFailed},
    {PackField::CBCellMinDeltaV, Conversion::Int, 1, 1, false, 65535, U16(&Block::CBCellMinDeltaV),
     ctrl::CBCellMinDeltaV, msg::CBMinDeltaRange, msg::WriteCBMinDeltaFailed},
    {PackField::CBCellMaxDeltaV, Conversion::Int, 1, 1, false, 65535, U16(&Block::CBCellMaxDeltaV),
     ctrl::CBCellMaxDeltaV, msg::CBMaxDeltaRange, msg::WriteCBMaxDeltaFailed},
    {PackField::CBOverTemp, Conversion::Int, 1, -32767, false, 32767, S16(&Block::CBOverTemp), ctrl::CBOverTemp,
     msg::CBTemperatureRange, msg::WriteCBOverTempFailed},
    {PackField::CBUnderTemp, Conversion::Int, 1, -32767, false, 32767, S16(&Block::CBUnderTemp), ctrl::CBUnderTemp,
     msg::CBTemperatureRange, msg::WriteCBUnderTempFailed},
};

// Must cover the same groups as ReadItems. The order of the rows is the order in which fields are
// checked, messages appear and registers are written.
std::span<const WriteItem> WriteItems(ParameterGroup group) {
    switch (group) {
        case ParameterGroup::TemperatureControl:
            return kWriteTemperature;
        case ParameterGroup::LoadMonitor:
            return kWriteLoadMonitor;
        case ParameterGroup::Charge:
            return kWriteCharge;
        case ParameterGroup::OverVoltage:
            return kWriteOverVoltage;
        case ParameterGroup::UnderVoltage:
            return kWriteUnderVoltage;
        case ParameterGroup::CellBalance:
            return kWriteCellBalance;
        default:
            return {};
    }
}

// Skipped means that the scan found no number, which is not an error: the field is passed over
// without a message.
enum class Outcome { Skipped, OutOfRange, Accepted };

struct TakenCount {
    Outcome outcome = Outcome::Skipped;
    int64_t count = 0;
};

// The upper end is always included. A NaN fails the comparisons and counts as out of range.
bool InRange(double v, double min, bool minExcluded, double max) {
    return (minExcluded ? v > min : v >= min) && v <= max;
}

// Turns field text into a count without touching the block or the board, so WriteVoltageGroup can
// check a whole group before writing. A number that does not fit the scan is treated like one
// outside the limits, and the caller shows the row's range message for both.
TakenCount TakeCount(const std::string& text, const WriteItem& item) {
    if (item.conversion == Conversion::Int) {
        const ScannedInt t = ScanInt(text);
        if (t.kind == Scanned::None) return {};
        if (t.kind == Scanned::Unfit || !InRange(t.value, item.min, item.minExcluded, item.max))
            return {Outcome::OutOfRange};
        return {Outcome::Accepted, t.value};
    }
    const ScannedFloat t = ScanFloat(text);
    if (t.kind == Scanned::None) return {};
    if (t.kind == Scanned::Unfit || !InRange(t.value, item.min, item.minExcluded, item.max)) return {Outcome::OutOfRange};
    // The range is checked on the typed value and the factor applied afterwards: "4.25" for the
    // overvoltage trip level passes the limit 25.5 and becomes 4.25 x 100 = 425.
    return {Outcome::Accepted, ToCount(t.value, item.factor)};
}

// 12.75 s at 50 ms per count is 255 counts, the most one byte can hold. The two constants have to
// change together.
constexpr double kScanDelayMax = 12.75;
constexpr double kScanDelayMsPerCount = 50;
constexpr int kPowerManagementMax = 15;

// The partition byte's halves.
constexpr int MainNibble(uint8_t partition) {
    return partition & ctrl::CellPartition_MainMask;
}
constexpr int CompanionNibble(uint8_t partition) {
    return partition >> ctrl::CellPartition_CompanionShift;
}

}  // namespace

// The services and the view are kept by reference, so both must outlive this object.
PackPage::PackPage(Services& services, PackView& view, Owner owner) : services_(services), view_(view), owner_(owner) {}

void PackPage::Tell(const char* text) {
    services_.Prompt.Tell(owner_, text);
}

// Table groups are read one register at a time, and a failed read shows no message: the field gets
// the kept value again and the loop goes on.
void PackPage::ReadGroup(ParameterGroup group) {
    if (group == ParameterGroup::VoltageMonitor) return ReadVoltageMonitor();
    if (group == ParameterGroup::PowerManagement) return ReadPowerManagement();
    Block& block = services_.State.FirmwareParameters;
    for (const ReadItem& item : ReadItems(group)) {
        // Starts as the kept value, so a failed read keeps and shows it.
        uint8_t bytes[2] = {};
        ToBytes(block, item.slot, bytes);
        if (services_.Board.ReadRegister(Controller, item.reg, Width(item.slot), bytes))
            FromBytes(block, item.slot, bytes);
        view_.SetFieldText(item.field, Show(Get(block, item.slot), item.display));
    }
}

// A failed read of the delay leaves its field as it was. The two partition lists are set in either
// case, from what the kept byte then holds.
void PackPage::ReadVoltageMonitor() {
    uint8_t delay = 0;
    // A count of 20 is 20 x 50 / 1000 = 1, shown as "1.00". The delay is not kept in the block.
    if (services_.Board.ReadByte(Controller, ctrl::CellScanDelay, delay))
        view_.SetFieldText(PackField::CellScanDelay, FormatFixed(delay * kScanDelayMsPerCount / 1000, 4, 2));
    ProgramState& state = services_.State;
    // A reference, so the read goes straight into the kept block.
    uint8_t& partition = state.FirmwareParameters.CellPartition;
    services_.Board.ReadByte(Controller, ctrl::CellPartition, partition);
    // The state takes the raw half of the byte even when the list has no such entry. A main value
    // of 9 is stored as 9 while the list ends up without a selection, and a later write then asks
    // the user to pick one.
    state.MainCellPartition = MainNibble(partition);
    view_.SelectItem(PartitionList::Main, state.MainCellPartition);
    state.CompanionCellPartition = CompanionNibble(partition);
    view_.SelectItem(PartitionList::Companion, state.CompanionCellPartition);
}

// The value goes only to the field, not into the block, so a failed read leaves the old text
// standing.
void PackPage::ReadPowerManagement() {
    uint8_t onTime = 0;
    if (services_.Board.ReadByte(Controller, ctrl::PowerManagementOnTime, onTime))
        view_.SetFieldText(PackField::PowerManagementOnTime, FormatInt(onTime));
}

void PackPage::WriteGroup(ParameterGroup group) {
    switch (group) {
        case ParameterGroup::VoltageMonitor:
            return WriteVoltageMonitor();
        case ParameterGroup::OverVoltage:
        case ParameterGroup::UnderVoltage:
            // These two groups are checked as a whole before anything is sent; the default branch
            // writes each field as soon as it has been accepted.
            return WriteVoltageGroup(group);
        case ParameterGroup::PowerManagement:
            return WritePowerManagement();
        default:
            return WriteImmediateGroup(group);
    }
}

// Works in two steps, the delay and then the partition. A refused delay ends both, while an empty
// delay field or a failed delay write still lets the partition be written.
void PackPage::WriteVoltageMonitor() {
    const ScannedFloat delay = ScanFloat(view_.FieldText(PackField::CellScanDelay));
    if (delay.kind != Scanned::None) {
        if (delay.kind == Scanned::Unfit || !InRange(delay.value, 0, false, kScanDelayMax)) {
            Tell(msg::WrongCellScanDelay);
            return;
        }
        // The cast cannot overflow, since the limit checked above gives 12.75 x 20 = 255. A delay
        // of 1.5 becomes 30 counts.
        const auto count = static_cast<uint8_t>(ToCount(delay.value, 1000 / kScanDelayMsPerCount));
        if (!services_.Board.WriteByte(Controller, ctrl::CellScanDelay, count)) Tell(msg::WriteCellScanDelayFailed);
    }
    ProgramState& state = services_.State;
    // Taken from the list itself, not from what SelectPartition stored. With no selection the
    // state is left at a negative number, so the check must come before the byte is built.
    state.MainCellPartition = view_.SelectedItem(PartitionList::Main);
    if (state.MainCellPartition < 0) {
        Tell(msg::PickMainPartition);
        return;
    }
    state.CompanionCellPartition = view_.SelectedItem(PartitionList::Companion);
    if (state.CompanionCellPartition < 0) {
        Tell(msg::PickCompanionPartition);
        return;
    }
    // With "0" picked in both lists the method ends here: the kept byte and the register stay as
    // they are, though the two numbers in the state are already updated.
    if (state.MainCellPartition == 0 && state.CompanionCellPartition == 0) return;
    // The two numbers can be added because each stays within its own half of the byte; the lists
    // end at 6 and 7. MainNibble and CompanionNibble take the sum apart again.
    const auto byte = static_cast<uint8_t>((state.CompanionCellPartition << ctrl::CellPartition_CompanionShift) +
                                           state.MainCellPartition);
    state.FirmwareParameters.CellPartition = byte;
    if (!services_.Board.WriteByte(Controller, ctrl::CellPartition, byte)) Tell(msg::WriteCellPartitionFailed);
}

// Checks, stores and sends one field before looking at the next. A value out of range stops the
// loop, but the fields before it have already reached the board; a failed write only shows its
// message and the loop continues.
void PackPage::WriteImmediateGroup(ParameterGroup group) {
    Block& block = services_.State.FirmwareParameters;
    for (const WriteItem& item : WriteItems(group)) {
        const TakenCount taken = TakeCount(view_.FieldText(item.field), item);
        // An empty field is neither stored nor sent, so its register keeps its value.
        if (taken.outcome == Outcome::Skipped) continue;
        if (taken.outcome == Outcome::OutOfRange) {
            Tell(item.rangeMessage);
            return;
        }
        Set(block, item.slot, taken.count);
        uint8_t bytes[2] = {};
        ToBytes(block, item.slot, bytes);
        if (!services_.Board.WriteRegister(Controller, item.reg, Width(item.slot), bytes)) Tell(item.failMessage);
    }
}

// The first pass only fills the block and the second sends it. Merging the passes would let the
// early registers of a group change before a bad later value is found, leaving trip and recovery
// settings that do not belong together.
void PackPage::WriteVoltageGroup(ParameterGroup group) {
    Block& block = services_.State.FirmwareParameters;
    const auto items = WriteItems(group);
    // All fields first: one bad value writes nothing, though the ones before it stay stored.
    for (const WriteItem& item : items) {
        const TakenCount taken = TakeCount(view_.FieldText(item.field), item);
        if (taken.outcome == Outcome::OutOfRange) {
            Tell(item.rangeMessage);
            return;
        }
        if (taken.outcome == Outcome::Accepted) Set(block, item.slot, taken.count);
    }
    // Sends each row of the group, including fields that were skipped: those go out with the value
    // the block already holds, normally from an earlier read.
    for (const WriteItem& item : items) {
        uint8_t bytes[2] = {};
        ToBytes(block, item.slot, bytes);
        if (!services_.Board.WriteRegister(Controller, item.reg, Width(item.slot), bytes)) Tell(item.failMessage);
    }
}

// An empty field writes nothing and shows nothing. The limit of 15 is checked before the cast to
// one byte, which therefore loses nothing.
void PackPage::WritePowerManagement() {
    const ScannedInt onTime = ScanInt(view_.FieldText(PackField::PowerManagementOnTime));
    if (onTime.kind == Scanned::None) return;
    if (onTime.kind == Scanned::Unfit || onTime.value < 0 || onTime.value > kPowerManagementMax) {
        Tell(msg::PowerManagementRange);
        return;
    }
    if (!services_.Board.WriteByte(Controller, ctrl::PowerManagementOnTime, static_cast<uint8_t>(onTime.value)))
        Tell(msg::WritePowerManagementFailed);
}

// The group methods return no result, so a failure in the first group cannot hold back the second.
void PackPage::Read(ButtonPair pair) {
    switch (pair) {
        case ButtonPair::VoltageAndTemperature:
            ReadGroup(ParameterGroup::VoltageMonitor);
            ReadGroup(ParameterGroup::TemperatureControl);
            break;
        case ButtonPair::OverCurrent:
            ReadGroup(ParameterGroup::LoadMonitor);
            ReadGroup(ParameterGroup::Charge);
            break;
        case ButtonPair::VoltageControl:
            ReadGroup(ParameterGroup::OverVoltage);
            ReadGroup(ParameterGroup::UnderVoltage);
            break;
        case ButtonPair::CellBalance:
            ReadGroup(ParameterGroup::CellBalance);
            break;
        case ButtonPair::PowerManagement:
            ReadGroup(ParameterGroup::PowerManagement);
            break;
    }
}

// The check before writing in WriteVoltageGroup covers one group, not the button: a bad
// overvoltage value leaves those registers alone, yet the undervoltage group is still checked and
// written. One press can therefore show messages from both groups.
void PackPage::Write(ButtonPair pair) {
    switch (pair) {
        case ButtonPair::VoltageAndTemperature:
            WriteGroup(ParameterGroup::VoltageMonitor);
            WriteGroup(ParameterGroup::TemperatureControl);
            break;
        case ButtonPair::OverCurrent:
            WriteGroup(ParameterGroup::LoadMonitor);
            WriteGroup(ParameterGroup::Charge);
            break;
        case ButtonPair::VoltageControl:
            WriteGroup(ParameterGroup::OverVoltage);
            WriteGroup(ParameterGroup::UnderVoltage);
            break;
        case ButtonPair::CellBalance:
            WriteGroup(ParameterGroup::CellBalance);
            break;
        case ButtonPair::PowerManagement:
            WriteGroup(ParameterGroup::PowerManagement);
            break;
    }
}

// Only the program state changes. WriteVoltageMonitor asks the view again for both selections
// before it builds the partition byte.
void PackPage::SelectPartition(PartitionList list, int index) {
    (list == PartitionList::Main ? services_.State.MainCellPartition : services_.State.CompanionCellPartition) = index;
}

// Works from the kept flag, not from the tick the user sees, so the flag has to be current;
// UpdateForArrangement refreshes it when the page is shown.
void PackPage::ToggleEnable(EnableBox box) {
    const bool charge = box == EnableBox::Charge;
    Block& block = services_.State.FirmwareParameters;
    uint8_t& kept = charge ? block.CB_ENABLE_CHARGE : block.CB_ENABLE_DISCHARGE;
    // Any nonzero value counts as on and turns to 0, so the register is only ever given 0 or 1
    // from here.
    kept = kept == 0 ? 1 : 0;
    if (!services_.Board.WriteByte(Controller, charge ? ctrl::CB_ENABLE_CHARGE : ctrl::CB_ENABLE_DISCHARGE, kept))
        Tell(charge ? msg::WriteEnableChargeFailed : msg::WriteEnableDischargeFailed);
}

void PackPage::ShowOrHide() {
    if (!services_.State.LinkState.RelayMode) {
        // The power management pair is left out and keeps its state.
        for (ButtonPair pair : {ButtonPair::VoltageAndTemperature, ButtonPair::VoltageControl, ButtonPair::OverCurrent,
                                ButtonPair::CellBalance})
            view_.EnableButtons(pair, false);
        return;
    }
    RefreshEnableBoxes();
}

// Reads straight into the kept flags that ToggleEnable inverts. The charge flag comes first, and
// if it cannot be read the discharge flag is not tried.
void PackPage::RefreshEnableBoxes() {
    Block& block = services_.State.FirmwareParameters;
    if (!services_.Board.ReadByte(Controller, ctrl::CB_ENABLE_CHARGE, block.CB_ENABLE_CHARGE)) {
        Tell(msg::ReadEnableChargeFailed);
        return;
    }
    // A value other than 0 or 1 is kept, but the box stays as it was, since neither tick would
    // stand for it.
    if (block.CB_ENABLE_CHARGE <= 1) view_.SetBoxChecked(EnableBox::Charge, block.CB_ENABLE_CHARGE == 1);
    if (!services_.Board.ReadByte(Controller, ctrl::CB_ENABLE_DISCHARGE, block.CB_ENABLE_DISCHARGE)) {
        Tell(msg::ReadEnableDischargeFailed);
        return;
    }
    if (block.CB_ENABLE_DISCHARGE <= 1) view_.SetBoxChecked(EnableBox::Discharge, block.CB_ENABLE_DISCHARGE == 1);
}

}  // namespace kelvaro::pack
