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
inline constexpr int kFormatVersion = 2;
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
    // What it was read from; "" (or empty) unknown, as in a version 1 file.
    std::string Firmware;           // the firmware line
    std::string Arrangement;        // "relay" or "direct"
    std::string Pack;               // "single-chip" or "two-chip"
    std::optional<bool> Companion;  // the QV5533 answered
    std::string Program;            // the program that saved it, "kelvaro 2.10.0"
    std::string Saved;              // when, ISO 8601 in UTC ("2026-12-18T21:58:51Z")
    // Key paths of what the board did not give ("firmware" for the firmware
    // line): in a reading of the board, and in a file saved with them missing.
    std::vector<std::string> NotRead;
    // A board reading's CellPartition byte: on a pack without a companion its
    // high nibble is written back as it was. Not saved.
    std::optional<uint8_t> PartitionByte;
    // By Settings() index: the parameter's register count, a list index, 0/1
    // for a flag or feature bit, millivolts for an offset. Empty: left out.
    std::vector<std::optional<int32_t>> Values = std::vector<std::optional<int32_t>>(Settings().size());
};

// The companion's settings: its cell partition and its feature set.
bool IsCompanionSetting(const SettingInfo& setting);

// Whether a file was read from a board of this board's kind. Compares the
// arrangement, the pack type, the companion's presence and the firmware line;
// what the file does not record is not compared (loading it warned). The
// program version and the save time are only shown.
struct IdentityCheck {
    std::vector<std::string> Mismatches;  // one line each: "pack: the file's is two-chip, this board's single-chip"
    bool Matches() const { return Mismatches.empty(); }
};
IdentityCheck CompareIdentity(const Configuration& board, const Configuration& file);
// The identity in a few words: "relay, two-chip pack with QV5533, QV7731 Firmware v. 5.03".
std::string DescribeIdentity(const Configuration& config);

// A value as the compare table shows it, in the pages' units ("4.20 V", "0.12V", "on").
std::string FormatSetting(const SettingInfo& setting, int32_t value);

// The JSON text: stable key order, one key per line.
std::string SerializeConfiguration(const Configuration& config);

struct LoadResult {
    bool Ok = false;
    std::string Error;                  // one line naming the key and the reason
    std::vector<std::string> Warnings;  // unknown keys (ignored), identity not recorded, settings missing
    Configuration Config;
};
LoadResult ParseConfiguration(std::string_view text);
LoadResult LoadConfigurationFile(const std::string& path);

struct BoardReading {
    Configuration Config;            // Config.NotRead: what failed to read
    std::vector<std::string> Notes;  // what this board or arrangement does not offer
    bool Complete() const { return Config.NotRead.empty(); }
};
// Reads every setting the arrangement reaches, and the board's identity.
// Changes no program state.
BoardReading ReadBoardConfiguration(Services& services);
// The captions of what a reading (or a partial file) lacks, in file order.
std::vector<std::string> NotReadCaptions(const Configuration& config);

struct SaveResult {
    bool Ok = false;
    std::string Error;
    std::vector<std::string> Notes;
    std::vector<std::string> NotRead;  // captions of what could not be read
    std::string Program, Saved;        // as the file records them
};
// Reads the board, then replaces the file at once (never half written). An
// incomplete reading writes nothing unless `partial`; then the file lists
// what is missing.
SaveResult SaveConfigurationFile(Services& services, const std::string& path, bool partial = false);
// Saves a reading already made (stamped with this program and the time now).
SaveResult SaveBoardReading(const BoardReading& reading, const std::string& path, bool partial);

struct ComparedSetting {
    std::size_t Setting;    // Settings() index
    std::string BoardText;  // "" when the board value was not read
    std::string FileText;   // "" when the file leaves it out
    bool Differs = false;   // both known and unequal: Apply would write it
    bool NotRead = false;   // the file holds it, the board's could not be read
};
// Every setting either side holds, in Settings() order.
std::vector<ComparedSetting> CompareConfigurations(const Configuration& board, const Configuration& file);

struct ApplyReport {
    bool Ok = false;  // identity matched (or forced), every setting of the file read, written and read back
    IdentityCheck Identity;
    bool Refused = false;              // the identity did not match and it was not forced: nothing written
    std::vector<std::string> Written;  // captions, in writing order
    std::vector<std::string> NotWritten;
    std::string Failure;                // the failed step's message; "" when none
    std::vector<std::string> NotTaken;  // written, but read back otherwise
    std::vector<std::string> NotRead;   // in the file, but the board's value could not be read: left alone
    std::vector<std::string> Skipped;   // in the file, but this board or arrangement does not have it
};
// Checks the identity (a mismatch writes nothing unless `force`), then writes
// only the settings that differ, through the pages' paths (controller frames,
// the write-enable bracket), keeps what the pages keep in the program state,
// and reads every written setting back. Stops at the first failure. Never
// writes a companion setting to a pack without a companion.
ApplyReport ApplyConfiguration(Services& services, const Configuration& board, const Configuration& file,
                               bool force = false);
// The report as one message for the user.
std::string DescribeApply(const ApplyReport& report);

// The program state with the file's settings in place of its own: what a
// firmware image patched from the file carries. Settings the file leaves out
// keep `base`'s values.
ProgramState WithConfiguration(const ProgramState& base, const Configuration& file);
image_patch::PatchResult PatchImageFileFromConfiguration(const ProgramState& base, const Configuration& file,
                                                         const std::string& inputPath, const std::string& outputPath,
                                                         image_patch::ImageFault* fault = nullptr);

// The window's "Save Configuration...": file dialog, overwrite question, the
// reading, a question before a partial file (naming what could not be read),
// save, and a message for anything left out or failed, all through the prompts.
void SaveConfigurationInteractive(Services& services, Owner owner);

}  // namespace kelvaro::config
