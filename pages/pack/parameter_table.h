#pragma once
// One description per firmware controller parameter: its register, width,
// signedness, unit and scale, accepted range with its message, the Pack page
// field and caption, and its place in the firmware image's parameter block.
// The Pack page's READ/WRITE, the image's parameter records and the
// configuration files all work from this table. Standard C++ only.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/state.h"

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

// Every text field of the page.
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
};
inline constexpr int kPackFieldCount = static_cast<int>(PackField::PowerManagementOnTime) + 1;

// How a field's text is taken: as "%d" or as "%f".
enum class Conversion { Int, Real };

// Where a parameter is kept in FirmwareParameters; its type gives the register
// width. All null: the parameter is not kept (written from the field only).
struct Slot {
    uint8_t FirmwareParameterBlock::*u8 = nullptr;
    uint16_t FirmwareParameterBlock::*u16 = nullptr;
    int16_t FirmwareParameterBlock::*s16 = nullptr;

    bool Kept() const { return u8 || u16 || s16; }
};

inline constexpr int kNotInImage = -1;
inline constexpr int kNoField = -1;

struct ParameterDescriptor {
    const char* name;     // as the firmware names it: key in configuration files, member of FirmwareParameters
    const char* caption;  // the Pack page's caption, with its group where the caption alone is not unique
    ParameterGroup group;
    int field;  // PackField, or kNoField
    uint16_t reg;
    uint8_t width;  // register bytes, high byte first
    bool isSigned;
    const char* unit;  // as the page shows it; "" for a plain number
    // Register counts per unit: the write factor, and the display divisor.
    double factor;
    // Decimals the field shows: 0 is "%d"; otherwise "%<displayWidth>.<decimals>f".
    int decimals;
    int displayWidth;
    Conversion conversion;
    double min;
    bool minExcluded;
    double max;
    const char* rangeMessage;
    const char* failMessage;
    Slot slot;
    int imageOffset;  // byte in the parameter block (0 = E000H), or kNotInImage
};

// In the page's order within each group, groups in page order.
std::span<const ParameterDescriptor> ParameterTable();
// nullptr for an unknown name.
const ParameterDescriptor* FindParameter(std::string_view name);
const ParameterDescriptor& ParameterOf(PackField field);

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
