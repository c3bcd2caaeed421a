#pragma once
// A sequence file for `run`: the steps of a line station, each one a command
// with its arguments. Loading checks every step's keys and types and builds
// the command line the step stands for; the command line itself is then
// checked as if typed, so a step takes exactly what its command takes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvaro::cli {

inline constexpr const char* kSequenceFormat = "kelvaro-sequence";
inline constexpr int kSequenceVersion = 1;

struct SequenceStep {
    std::string Kind;               // "verify", "config apply", ..., "pause", "prompt"
    std::string Name;               // the step's label; its kind when none was given
    bool Continue = false;          // a failure does not stop the sequence
    std::vector<std::string> Args;  // the command line of a command step; empty for pause and prompt
    double Seconds = 0;             // pause
    std::string Text;               // prompt
};

struct Sequence {
    std::string Path;
    std::string Name;
    std::string Board;       // the simulated board --dry-run uses; empty: from the configuration's identity
    std::string ConfigFile;  // the golden configuration (resolved), or empty
    std::vector<SequenceStep> Steps;
};

struct LoadedSequence {
    std::optional<Sequence> Value;
    std::string Error;  // "steps / 3 / cells: ..."
};

// Paths in the file are relative to the file's folder.
// A sequence of a line's steps is a few kilobytes of JSON; far larger is not one.
inline constexpr std::uintmax_t kMaxSequenceFileBytes = 1024 * 1024;
LoadedSequence LoadSequenceFile(const std::string& path);
LoadedSequence ParseSequence(const std::string& text, const std::string& folder);

// The simulated board a configuration's identity stands for ("sim:relay-two,quiet"); empty when it names none.
std::string SimulatedBoardFor(const std::string& arrangement, const std::string& pack);

}  // namespace kelvaro::cli
