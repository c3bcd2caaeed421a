#pragma once
// The part of the simulated board that outlives a session (state=FILE): what
// a host writes and later reads back, as a board that stays powered between
// two runs keeps it. The pack's physics, the referee's counts, pending answers,
// scans and sleep start afresh each session. The format is in README.md.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qvio32/sim/sim_chip.h"
#include "qvio32/sim/sim_controller.h"
#include "qvio32/sim/sim_options.h"

namespace qvio32::sim {

inline constexpr int kStateFormatVersion = 1;
// A state file is a few kilobytes; anything much larger is not one.
inline constexpr size_t kMaxStateFileBytes = 64 * 1024;

struct BoardState {
    Arrangement Board = Arrangement::RelaySingle;
    // Main chip, companion: 01H-0FH as stored (01H its latched fault bits
    // only, 08H without its write-enable bits); 00H is not kept.
    std::array<std::array<uint8_t, kChipRegisterCount>, 2> Chips{};
    // 01H-26H but the read-only 20H, 24H and 25H, each its width, high first.
    std::array<std::array<uint8_t, 3>, kControllerRegisterCount> Controller{};
    std::array<int16_t, kOffsetSlots> Offsets{};
    bool CalibrationMode = false;
    bool AdcConfigured = false;
};

// The chip and controller registers a state file holds.
bool StateKeepsChipRegister(uint8_t reg);
bool StateKeepsControllerRegister(uint8_t reg);

std::string FormatBoardState(const BoardState& state);
// False and a one-line reason when the text is not a state of this format version.
bool ParseBoardState(std::string_view text, BoardState& state, std::string& reason);

// The state file of one session: checked and locked when the board starts,
// replaced atomically when it ends. A second session on the same file is
// refused while the first holds the lock (FILE.lock beside it).
class StateFile {
public:
    // nullptr and `error` ("state file FILE: REASON") for a file that is not a
    // regular file, cannot be read, is not a state of `arrangement`, or is
    // locked by another session. A missing file is a fresh board (Loaded() false).
    static std::unique_ptr<StateFile> Open(const std::string& path, Arrangement arrangement, std::string& error);
    ~StateFile();
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    const std::string& Path() const { return path_; }
    bool Loaded() const { return loaded_; }
    const BoardState& State() const { return state_; }
    // Writes a file beside the target, syncs it and renames it over the target;
    // on failure the target is as it was and `error` says why.
    bool Save(const BoardState& state, std::string& error);

private:
    StateFile() = default;

    std::string path_;    // as given, for messages
    std::string target_;  // a symbolic link's target
    int lockFd_ = -1;
    bool loaded_ = false;
    BoardState state_;
};

}  // namespace qvio32::sim
