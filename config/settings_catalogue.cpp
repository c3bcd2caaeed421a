// The settings catalogue: every setting a configuration holds, in file order,
// and how each value is shown.
#include <string>

#include "config/configuration.h"
#include "config/settings_internal.h"
#include "link/registers.h"
#include "pages/configure/feature_set_logic.h"

namespace kelvaro::config {
using pack::ParameterDescriptor;

namespace detail {

// Builds the ordered list of settings once, then finds entries in it and formats their values for
// display. An entry's index means something different for each kind: a row of the parameter table,
// a chip, an enumerator, a chip and bit together, or a cell offset. A position in the list is a
// separate number, which the lookup gets from a kind and index.
bool IsPartitionByte(const ParameterDescriptor& p) {
    return p.reg == ctrl::CellPartition;
}

std::string Path(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) {
        if (!out.empty()) out += " / ";
        out += p;
    }
    return out;
}

std::string Join(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : separator) + s;
    return out;
}

// The separator carries the next key's opening quote, so keys a and b give "a", "b"; an empty list
// gives an empty string.
std::string JoinKeys(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& k : keys) out += (out.empty() ? "\"" : ", \"") + k + "\"";
    return out;
}

// Kind and index are compared together, since the same index occurs under several kinds.
std::optional<std::size_t> SettingIndex(SettingKind kind, int index) {
    const auto& all = Settings();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].kind == kind && all[i].index == index) return i;
    return std::nullopt;
}

// Call only for SettingKind::Parameter: another kind's index could pick an unrelated row or run
// past the table, as nothing is checked here.
const ParameterDescriptor& ParameterOf(const SettingInfo& s) {
    return pack::ParameterTable()[static_cast<std::size_t>(s.index)];
}

}  // namespace detail

using namespace detail;
namespace {

std::vector<SettingInfo> BuildSettings() {
    std::vector<SettingInfo> s;
    const auto table = pack::ParameterTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The skipped row still counts in i, so later entries keep their true table index although
        // their position in the list is one lower.
        if (IsPartitionByte(table[i])) continue;
        s.push_back(
            {SettingKind::Parameter, static_cast<int>(i), Path({kParametersKey, table[i].name}), table[i].caption});
    }
    for (int chip = 0; chip < 2; ++chip)
        s.push_back({SettingKind::Partition, chip, Path({kPartitionsKey, kChipNames[chip]}),
                     std::string("CellPartition ") + kChipNames[chip]});
    for (const ProtectionRow& row : kRows) {
        s.push_back({SettingKind::ProtectionList, static_cast<int>(row.threshold),
                     Path({kProtectionsKey, row.caption, kThresholdKey}), std::string(row.caption) + " Threshold"});
        s.push_back({SettingKind::ProtectionList, static_cast<int>(row.timeout),
                     Path({kProtectionsKey, row.caption, kTimeoutKey}), std::string(row.caption) + " Time_out"});
        s.push_back({SettingKind::ProtectionFlag, static_cast<int>(row.noAuto),
                     Path({kProtectionsKey, row.caption, kNoAutoKey}), std::string(row.caption) + " No Auto Control"});
    }
    // Chip and bit fold into one index, so bit 2 of the second chip is 1 * 8 + 2 = 10; dividing by
    // 8 gives the chip back and the remainder the bit.
    for (int chip = 0; chip < 2; ++chip)
        for (const configure::FeatureInfo& f : configure::kFeatures)
            s.push_back({SettingKind::Feature, chip * 8 + f.bit, Path({kFeaturesKey, kChipNames[chip], f.caption}),
                         std::string(kChipNames[chip]) + " " + std::string(f.caption)});
    // The index counts from 0 but the key and caption from 1: index 0 is shown as "Calibration
    // offset 1".
    for (int i = 0; i < kCellOffsetCount; ++i)
        s.push_back({SettingKind::Offset, i, Path({kOffsetsKey, std::to_string(i + 1)}),
                     "Calibration offset " + std::to_string(i + 1)});
    return s;
}

}  // namespace

const std::vector<SettingInfo>& Settings() {
    // Built on the first call and unchanged afterwards, so references and positions taken from it
    // stay valid while the program runs.
    static const std::vector<SettingInfo> settings = BuildSettings();
    return settings;
}

bool IsCompanionSetting(const SettingInfo& s) {
    return (s.kind == SettingKind::Partition && s.index == 1) || (s.kind == SettingKind::Feature && s.index / 8 == 1);
}

std::string FormatSetting(const SettingInfo& s, int32_t value) {
    switch (s.kind) {
        case SettingKind::Parameter: {
            const ParameterDescriptor& p = ParameterOf(s);
            std::string text = pack::FormatCount(p, value);
            // A parameter with an empty unit gets no trailing space.
            if (*p.unit) text += std::string(" ") + p.unit;
            return text;
        }
        case SettingKind::ProtectionList: {
            const configure::ProtectionListInfo& info = InfoOf(static_cast<configure::ProtectionList>(s.index));
            // A value outside the list's items is shown as its plain number instead of being used
            // as an index.
            if (value >= 0 && value < info.count) return std::string(info.items[static_cast<std::size_t>(value)]);
            return std::to_string(value);
        }
        case SettingKind::ProtectionFlag:
        case SettingKind::Feature:
            return value ? "on" : "off";
        case SettingKind::Offset:
            return std::to_string(value) + " mV";
        // Partitions leave the switch for the plain number below.
        case SettingKind::Partition:
            break;
    }
    return std::to_string(value);
}

}  // namespace kelvaro::config
