#pragma once
// The calibration input file (.civ): the applied voltages of the current
// layout, one "%4.3f" number per line with CR LF line ends, 6 lines for a
// single-chip pack, 12 otherwise (main CELL1 to CELL5, then companion CELL1 to CELL7).
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/link_state.h"
#include "core/prompts.h"
#include "pages/calibration/applied_input.h"

namespace kelvaro::calibration {

inline constexpr const char* kInputFileFilter = "Quorvane QV7731 Calibration Input Files (*.civ)|*.civ||";
inline constexpr const char* kOverwriteQuestion =
    "Quorvane QV7731 Calibration Input File %s already exist? \n Do you want to overwrite it?";
inline constexpr const char* kCannotCreateText = "Error: Cannot create Quorvane QV7731 Calibration Input File %s";
inline constexpr const char* kCannotOpenText = "Error: Cannot open Quorvane QV7731 Calibration Input File %s";
inline constexpr std::size_t kMaxLineLength = 3999;

// (chip, position) of every input the file holds, in file order.
std::vector<std::pair<int, int>> FileSlots(const LinkState& link);

// The file's text for the inputs, or the first input that holds no number.
struct FileText {
    std::string text;
    std::optional<std::pair<int, int>> notANumber;
};
FileText FormatInputFile(const LinkState& link, const AppliedInputs& inputs);

// A message template with its single %s replaced by `path`.
std::string WithPath(const char* text, const std::string& path);

// "Save Input Default": asks for a file (and before overwriting one) and
// writes the inputs. An input that is not a number is reported and nothing is written.
void SaveInputDefault(Prompts& prompts, Owner owner, const LinkState& link, const AppliedInputs& inputs);

// The first `upTo` lines of the file at `path`, as "Recall Input Default"
// reads them; nullopt when it cannot be opened or read.
std::optional<std::vector<std::string>> ReadInputLines(const std::string& path, std::size_t upTo);

// "Recall Input Default": asks for a file and replaces the inputs of the
// layout by its lines, unchanged. Returns true when the inputs were replaced
// (all of them, or those the file had lines for; the user is told when it was short).
// `moreLines`, when given, is set when the file has lines beyond the layout's.
bool RecallInputDefault(Prompts& prompts, Owner owner, const LinkState& link, AppliedInputs& inputs,
                        bool* moreLines = nullptr);

}  // namespace kelvaro::calibration
