// The patch input: the program state with a file's settings in place, which
// is what a firmware image patched from the file carries. Kept as the writes
// keep them, without the board.
#include "board_writes/chip_writes.h"
#include "board_writes/controller_writes.h"
#include "config/configuration.h"
#include "config/settings_internal.h"
#include "link/registers.h"

namespace kelvaro::config {
using namespace detail;

// Lays a configuration file's values over a copy of the base program state and hands the result to
// the image patcher. One loop walks the settings catalogue, whose positions match those of the
// file's values. Parameters, partitions, features and offsets go into the copy as they are met,
// while protection settings gather in a decoded form that is encoded back once the loop ends.
ProgramState WithConfiguration(const ProgramState& base, const Configuration& file) {
    ProgramState s = base;
    configure::ProtectionSettings protections =
        configure::DecodeProtectionSettings(base.SharedDischargeSet, base.SharedChargeSet);
    const auto& settings = Settings();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        // An entry without a value leaves the setting as the base has it.
        if (!file.Values[i]) continue;
        const int32_t v = *file.Values[i];
        const SettingInfo& info = settings[i];
        switch (info.kind) {
            case SettingKind::Parameter:
                pack::StoreCount(s.FirmwareParameters, ParameterOf(info), v);
                break;
            case SettingKind::Partition: {
                // Both chips' partitions share this byte, so each branch rebuilds it with the
                // other chip's part read from the byte as it stands now, including a change made
                // earlier in the loop.
                uint8_t& byte = s.FirmwareParameters.CellPartition;
                if (info.index == 0) {
                    byte = ctrl::CellPartitionByte(v, ctrl::CompanionPartitionOf(byte));
                    s.MainCellPartition = v;
                } else {
                    byte = ctrl::CellPartitionByte(ctrl::MainPartitionOf(byte), v);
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
                // The index is chip * 8 + bit, so only the first chip's features, 0 to 7, are
                // applied here: index 3 gives mask 0x08, and index 10 is passed over.
                if (info.index / 8 == 0) {
                    const auto mask = static_cast<uint8_t>(1u << (info.index % 8));
                    board_writes::KeepFeatureSet(
                        s, static_cast<uint8_t>(v ? (s.SharedFeatureSet | mask) : (s.SharedFeatureSet & ~mask)));
                }
                break;
            case SettingKind::Offset:
                board_writes::KeepOffset(s, info.index, static_cast<int16_t>(v));
                break;
        }
    }
    // Encoded after the loop because several settings share the two bytes; those the file leaves
    // out go back as decoded from the base.
    const configure::ProtectionBytes bytes = configure::EncodeProtectionSettings(protections);
    board_writes::KeepProtections(s, bytes.DischargeSet, bytes.ChargeSet);
    return s;
}

image_patch::PatchResult PatchImageFileFromConfiguration(const ProgramState& base, const Configuration& file,
                                                         const std::string& inputPath, const std::string& outputPath,
                                                         image_patch::ImageFault* fault) {
    return image_patch::PatchImageFile(WithConfiguration(base, file), inputPath, outputPath, fault);
}

}  // namespace kelvaro::config
