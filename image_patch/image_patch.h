#pragma once
// The firmware image patch behind "WRITE TO FLASH": a copy of an S-record
// firmware image whose parameter block (its second and third lines) carries the
// values the program holds now. Nothing is sent to the board.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/prompts.h"
#include "pages/pack/parameter_table.h"

namespace kelvaro {
struct ProgramState;
}  // namespace kelvaro

namespace kelvaro::image_patch {

inline constexpr char kOriginalImageFilter[] = "Original Quorvane QV7731 Files (*.s19)|*.s19||";
inline constexpr char kModifiedImageFilter[] = "Modified Quorvane QV7731 Files (*.s19)|*.s19||";

inline constexpr uint16_t kParameterBlockAddress = 0xE000;
inline constexpr uint16_t kParameterBlockSecondAddress = 0xE020;
inline constexpr std::size_t kParameterBlockFirstSize = 32;
// The second record ends with the last parameter the table places in the image.
inline constexpr std::size_t kParameterBlockSecondSize =
    static_cast<std::size_t>(pack::ImageParametersEnd()) - kParameterBlockFirstSize;
// The main chip's protection registers in the block (bytes from E000H); the
// firmware parameters' places are in pages/pack/parameter_table.h.
inline constexpr std::size_t kImageChargeSetOffset = 34;
inline constexpr std::size_t kImageDischargeSetOffset = 35;
inline constexpr std::size_t kImageFeatureSetOffset = 36;

// One S1 record line (no line end): byte count, address, data, checksum, upper-case hex.
std::string FormatS1Record(uint16_t address, std::span<const uint8_t> data);

// The E000 and E020 records, in that order, built from the current values. No line ends.
std::array<std::string, 2> BuildParameterRecords(const ProgramState& state);

enum class PatchResult {
    Done,
    CannotOpenInput,     // the input could not be opened or read
    CannotCreateOutput,  // the output could not be created, written or moved into place
    NotAnImage,          // the input is no S-record image with the parameter records: see ImageFault
};

// An image larger than this is refused before it is read: the firmware's own
// image is a few hundred kilobytes, and an endless or sparse file must not
// keep the window busy.
inline constexpr std::uint64_t kMaxImageBytes = 512ull * 1024 * 1024;
// "S", the type, a byte count of FFH and its 255 bytes.
inline constexpr std::size_t kMaxRecordLength = 4 + 2 * 255;

// Why an input is no image the patch takes: its first bad line and what is wrong.
struct ImageFault {
    int Line = 0;  // from 1; 0 when it concerns the whole file (its size)
    std::string Reason;
};

// Only an image whose every line is an S-record with its checksum, whose
// second and third lines are the S1 records of the parameter block (E000H,
// 32 bytes; E020H) and whose last line is an end record (S7, S8 or S9) is
// patched; line ends may be LF or CR LF, and the last line may have none.

// Writes outputPath: the input's first line, the two parameter records, then the
// input from its fourth line on, every line ending in CR LF. The output goes to a
// temporary file beside outputPath that replaces it only once complete, so a
// failure (a bad line included) keeps any existing file and inputPath ==
// outputPath is safe. The input is streamed through fixed buffers. `fault`, if
// given, says why on NotAnImage.
PatchResult PatchImageFile(const ProgramState& state, const std::string& inputPath, const std::string& outputPath,
                           ImageFault* fault = nullptr);

// Reads the input as PatchImageFile would, writing nothing: Done when it would be patched.
PatchResult CheckImageFile(const std::string& inputPath, ImageFault* fault = nullptr);

// The patch from memory into memory; `output` is complete only when Done.
PatchResult PatchImage(const ProgramState& state, std::string_view input, std::string& output,
                       ImageFault* fault = nullptr);

// "Error: Cannot patch original Quorvane QV7731 file IN: line N: REASON"
std::string NotAnImageMessage(const std::string& inputPath, const ImageFault& fault);

// The whole user interaction: choose input and output, confirm an overwrite,
// patch, and report a failure. No message box on success: the status line
// says "Wrote FILE".
void PatchFirmwareImage(const ProgramState& state, Prompts& prompts, Owner owner);

}  // namespace kelvaro::image_patch
