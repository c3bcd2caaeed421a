#pragma once
// The chip's write-enable protocol: DISCHARGESET, CHARGESET and FEATURESET are
// written only between two writes of WriteEnable (08H) that set and then clear
// the target's enable bits, every other bit kept as read.
#include <cstdint>
#include <initializer_list>

#include "core/prompts.h"
#include "link/link.h"

namespace kelvaro::board_writes {

struct RegisterByte {
    uint16_t reg;
    uint8_t value;
};

enum class BracketResult { Done, ReadFailed, WriteFailed };

// Stops at the first failed access; after a failed target write the enable
// bits stay set on the chip.
BracketResult WriteEnabled(Link& board, DeviceIndex device, uint8_t enableBits,
                           std::initializer_list<RegisterByte> writes);

inline constexpr const char* kWriteEnableReadFailed = "Register WriteEnable(08H) read failed!";
inline constexpr const char* kWriteEnableWriteFailed = "Register WriteEnable(08H) write failed!";

// The message for a failed bracket; nullptr when it was done.
const char* BracketFailure(BracketResult result);

// Tells the user about a failed bracket. Non-zero when it was done.
int TellFailure(Prompts& prompts, Owner owner, BracketResult result);

}  // namespace kelvaro::board_writes
