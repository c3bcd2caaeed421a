#pragma once
// One front-end chip (main QV7731 or companion QV5533): sixteen registers,
// the write-enable bracket, the FET switches with their latched faults, and
// the analog output's channel select with its settle time.
#include <array>
#include <cstdint>

#include "qvio32/sim/sim_options.h"
#include "qvio32/sim/sim_pack.h"
#include "qvio32/sim/sim_violations.h"

namespace qvio32::sim {

inline constexpr int kChipRegisterCount = 16;
// How long the analog output takes to follow a channel change.
inline constexpr int64_t kChannelSettleMs = 64;

class ChipModel {
public:
    // index 0 = main (carries the FETs and the external sensors), 1 = companion.
    ChipModel(int index, const PackModel& pack, Violations& violations);

    // As the bus reads it: 01H with its live bits; 10H and up read 0.
    uint8_t Read(uint8_t reg, int64_t nowMs) const;
    // A bus write; false (not acknowledged) for 10H and up.
    bool Write(uint8_t reg, uint8_t value, int64_t nowMs);
    // Past the bracket and the FET logic (test hooks, start values).
    void Store(uint8_t reg, uint8_t value);
    uint8_t Stored(uint8_t reg) const { return regs_.at(reg); }

    // Referee of the write-enable bracket. Every device operation the host
    // makes passes here before it runs: `writtenReg` is this chip's register
    // it writes, -1 for any other operation on any device. While the host's
    // bracket is open only writes of 05H-08H belong to it.
    void NoteHostAccess(int writtenReg);
    // The host's bracket went wrong on the bus (a failed transfer, a refused
    // write): it may stop with the bracket open, as the chips' protocol says.
    void ExcuseBracket() { bracketSettled_ = true; }
    // Still open, and not yet counted or excused (the end of the session counts it).
    bool BracketPending() const;
    // A write of `value` to 08H would close the bracket open now, other bits kept.
    bool ClosesBracket(uint8_t value) const;

    // The channel the analog output presents at `nowMs` (the previous one
    // until the settle time after a change has passed) and whether it is
    // still settling.
    int OutputChannel(int64_t nowMs) const;
    bool Settling(int64_t nowMs) const { return changedAtMs_ >= 0 && nowMs - changedAtMs_ < kChannelSettleMs; }

    // Main chip only: a fault that makes the chip switch a FET off.
    void Fire(Event event);
    // Main chip only: the levels that hold FETs off.
    void ApplyProtections(int64_t nowMs);
    bool DfetOn() const;
    bool CfetOn() const;

private:
    int index_;
    const PackModel& pack_;
    Violations& violations_;
    std::array<uint8_t, kChipRegisterCount> regs_{};
    int previousChannel_ = 0;
    int64_t changedAtMs_ = -1;
    // The open bracket was counted, excused, or is not the host's (Store).
    bool bracketSettled_ = true;
};

}  // namespace qvio32::sim
