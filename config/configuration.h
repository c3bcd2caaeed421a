#pragma once
// Configuration files: a board's whole setup (firmware parameters, cell
// partitions, current protections, feature sets, calibration offsets) saved as
// JSON, compared with a board, applied to it, or patched into a firmware
// image. Standard C++ only: the window and kelvaro-cli both call this.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/prompts.h"
#include "core/state.h"
#include "image_patch/image_patch.h"
#include "link/services.h"

namespace kelvaro::config {

inline constexpr const char* kFormatName = "Kelvaro configuration";
inline constexpr int kFormatVersion = 1;
inline constexpr char kConfigurationFilter[] = "Kelvaro Configuration Files (*.json)|*.json||";

enum class SettingKind {
    Parameter,       // index: position in pack::ParameterTable()
    Partition,       // index: 0 main chip, 1 companion chip
    ProtectionList,  // index: ProtectionList
    ProtectionFlag,  // index: ProtectionFlag
    Feature,         // index: chip (0 main, 1 companion) * 8 + bit
    Offset,          // index: CellOffsetTable entry
};

struct SettingInfo {
    SettingKind kind;
    int index;
    std::string key;      // where it is in the file, e.g. "firmware parameters / OVTripLevel"
    std::string caption;  // how the compare table names it
};

// Every setting a configuration can hold, in file (and table) order.
const std::vector<SettingInfo>& Settings();

struct Configuration {
    std::string Firmware;     // the firmware line it was read from; "" unknown
    std::string Arrangement;  // "relay" or "direct"; "" unknown
    // By Settings() index: the parameter's register count, a list index, 0/1
    // for a flag or feature bit, millivolts for an offset. Empty: left out.
    std::vector<std::optional<int32_t>> Values = std::vector<std::optional<int32_t>>(Settings().size());
};

// A value as the compare table shows it, in the pages' units ("4.20 V", "0.12V", "on").
std::string FormatSetting(const SettingInfo& setting, int32_t value);

// The JSON text: stable key order, one key per line.
std::string SerializeConfiguration(const Configuration& config);

struct LoadResult {
    bool Ok = false;
    std::string Error;                  // one line naming the key and the reason
    std::vector<std::string> Warnings;  // unknown keys, which are ignored
    Configuration Config;
};
LoadResult ParseConfiguration(std::string_view text);
LoadResult LoadConfigurationFile(const std::string& path);

struct BoardReading {
    Configuration Config;
    std::vector<std::string> Notes;  // what was left out and why
};
// Reads every setting the arrangement reaches. Changes no program state.
BoardReading ReadBoardConfiguration(Services& services);

struct SaveResult {
    bool Ok = false;
    std::string Error;
    std::vector<std::string> Notes;
};
// Reads the board, then replaces the file at once (never half written).
SaveResult SaveConfigurationFile(Services& services, const std::string& path);

struct ComparedSetting {
    std::size_t Setting;    // Settings() index
    std::string BoardText;  // "" when the board value was not read
    std::string FileText;   // "" when the file leaves it out
    bool Differs = false;   // both known and unequal: Apply would write it
};
// Every setting either side holds, in Settings() order.
std::vector<ComparedSetting> CompareConfigurations(const Configuration& board, const Configuration& file);

struct ApplyReport {
    bool Ok = false;                   // everything written and read back as written
    std::vector<std::string> Written;  // captions, in writing order
    std::vector<std::string> NotWritten;
    std::string Failure;                // the failed step's message; "" when none
    std::vector<std::string> NotTaken;  // written, but read back otherwise
    std::vector<std::string> Skipped;   // in the file, but not reachable in this arrangement
};
// Writes only the settings that differ, through the pages' paths (controller
// frames, the write-enable bracket), keeps what the pages keep in the program
// state, then reads every written setting back. Stops at the first failure.
ApplyReport ApplyConfiguration(Services& services, const Configuration& board, const Configuration& file);
// The report as one message for the user.
std::string DescribeApply(const ApplyReport& report);

// The program state with the file's settings in place of its own: what a
// firmware image patched from the file carries. Settings the file leaves out
// keep `base`'s values.
ProgramState WithConfiguration(const ProgramState& base, const Configuration& file);
image_patch::PatchResult PatchImageFileFromConfiguration(const ProgramState& base, const Configuration& file,
                                                         const std::string& inputPath, const std::string& outputPath);

// The window's "Save Configuration...": file dialog, overwrite question, save,
// and a message for anything left out or failed, all through the prompts.
void SaveConfigurationInteractive(Services& services, Owner owner);

}  // namespace kelvaro::config
