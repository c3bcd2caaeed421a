// The patch input: the program state with a file's settings in place, which
// is what a firmware image patched from the file carries.
#include "config/configuration.h"
#include "config/settings_internal.h"
#include "link/registers.h"

namespace kelvaro::config {
using namespace detail;

ProgramState WithConfiguration(const ProgramState& base, const Configuration& file) {
    ProgramState s = base;
    configure::ProtectionSettings protections =
        configure::DecodeProtectionSettings(base.SharedDischargeSet, base.SharedChargeSet);
    const auto& settings = Settings();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (!file.Values[i]) continue;
        const int32_t v = *file.Values[i];
        const SettingInfo& info = settings[i];
        switch (info.kind) {
            case SettingKind::Parameter:
                pack::StoreCount(s.FirmwareParameters, ParameterOf(info), v);
                break;
            case SettingKind::Partition: {
                uint8_t& byte = s.FirmwareParameters.CellPartition;
                if (info.index == 0) {
                    byte = static_cast<uint8_t>((byte & ~ctrl::CellPartition_MainMask) | v);
                    s.MainCellPartition = v;
                } else {
                    byte = static_cast<uint8_t>((byte & ctrl::CellPartition_MainMask) |
                                                (v << ctrl::CellPartition_CompanionShift));
                    s.CompanionCellPartition = v;
                }
                break;
            }
            case SettingKind::ProtectionList:
                SettingOf(protections, static_cast<configure::ProtectionList>(info.index)) = v;
                break;
            case SettingKind::ProtectionFlag:
                SettingOf(protections, static_cast<configure::ProtectionFlag>(info.index)) = v;
                break;
            case SettingKind::Feature:
                if (info.index / 8 == 0) {
                    const auto mask = static_cast<uint8_t>(1u << (info.index % 8));
                    s.SharedFeatureSet =
                        static_cast<uint8_t>(v ? (s.SharedFeatureSet | mask) : (s.SharedFeatureSet & ~mask));
                }
                break;
            case SettingKind::Offset:
                s.CellOffsetTable[static_cast<std::size_t>(info.index)] = static_cast<int16_t>(v);
                break;
        }
    }
    const configure::ProtectionBytes bytes = configure::EncodeProtectionSettings(protections);
    s.SharedDischargeSet = bytes.DischargeSet;
    s.SharedChargeSet = bytes.ChargeSet;
    return s;
}

image_patch::PatchResult PatchImageFileFromConfiguration(const ProgramState& base, const Configuration& file,
                                                         const std::string& inputPath, const std::string& outputPath) {
    return image_patch::PatchImageFile(WithConfiguration(base, file), inputPath, outputPath);
}

}  // namespace kelvaro::config
