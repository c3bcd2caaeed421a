#pragma once
// What the configuration files' parts share: the file's key names, the
// protection rows as the Configure page lays them out, and the lookups from a
// setting to its place in the catalogue. Internal to kelvaro_config.
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "pages/configure/protection_settings.h"
#include "pages/pack/parameter_table.h"

namespace kelvaro::config::detail {

// Section and key names of the file.
inline constexpr const char* kFormatKey = "format";
inline constexpr const char* kVersionKey = "version";
inline constexpr const char* kFirmwareKey = "firmware";
inline constexpr const char* kArrangementKey = "arrangement";
inline constexpr const char* kPackKey = "pack";
inline constexpr const char* kCompanionKey = "companion";
inline constexpr const char* kProgramKey = "program";
inline constexpr const char* kSavedKey = "saved";
inline constexpr const char* kNotReadKey = "not read";
inline constexpr const char* kParametersKey = "firmware parameters";
inline constexpr const char* kPartitionsKey = "cell partitions";
inline constexpr const char* kProtectionsKey = "current protections";
inline constexpr const char* kFeaturesKey = "feature sets";
inline constexpr const char* kOffsetsKey = "calibration offsets";
inline constexpr const char* kValueKey = "value";
inline constexpr const char* kUnitKey = "unit";
inline constexpr const char* kThresholdKey = "threshold";
inline constexpr const char* kTimeoutKey = "time-out";
inline constexpr const char* kNoAutoKey = "no auto control";
inline constexpr const char* kRelay = "relay";
inline constexpr const char* kDirect = "direct";
inline constexpr const char* kSingleChip = "single-chip";
inline constexpr const char* kTwoChip = "two-chip";
inline constexpr std::array<const char*, 2> kChipNames = {"QV7731", "QV5533"};

// The partition byte is kept as the two lists the page shows, not as a parameter.
bool IsPartitionByte(const pack::ParameterDescriptor& p);

struct ProtectionRow {
    const char* caption;  // as the Configure page labels the row
    configure::ProtectionList threshold, timeout;
    configure::ProtectionFlag noAuto;
};
inline constexpr ProtectionRow kRows[] = {
    {"Discharge Over Current", configure::ProtectionList::DischargeOcThreshold,
     configure::ProtectionList::DischargeOcTimeout, configure::ProtectionFlag::DischargeOc},
    {"Discharge Short Circuit", configure::ProtectionList::DischargeScThreshold,
     configure::ProtectionList::DischargeScTimeout, configure::ProtectionFlag::DischargeSc},
    {"Charge Over Current", configure::ProtectionList::ChargeOcThreshold, configure::ProtectionList::ChargeOcTimeout,
     configure::ProtectionFlag::ChargeOc},
};

// "a / b / c": a setting's key path.
std::string Path(std::initializer_list<std::string_view> parts);
std::string Join(const std::vector<std::string>& items, const char* separator = ", ");
// Each key in quotes, separated by commas.
std::string JoinKeys(const std::vector<std::string>& keys);

// The Settings() index of a setting; nullopt when there is none of that kind and index.
std::optional<std::size_t> SettingIndex(SettingKind kind, int index);
const pack::ParameterDescriptor& ParameterOf(const SettingInfo& s);

}  // namespace kelvaro::config::detail
