#pragma once
// Writes to the firmware controller: parameter frames, the cell-partition byte
// and calibration offsets. The Pack and Calibration pages, the cell-balance
// panel and the configuration files' Apply all write through these, so a
// frame's layout and what the program keeps of it are decided here once.
#include <cstdint>

#include "link/link.h"

namespace kelvaro {
struct ProgramState;
}  // namespace kelvaro

namespace kelvaro::board_writes {

// ---- parameter frames

// A parameter's register bytes, high byte first; `width` is 1 or 2 and
// `bytes` has room for two. The count is taken as its low 16 bits, so a
// negative count goes as its two's complement.
void CountToBytes(int64_t count, uint8_t width, uint8_t bytes[2]);

// One parameter to the controller's register, at the register's width.
// Non-zero on success; the caller tells the parameter's own message.
int WriteParameter(Link& board, uint16_t reg, uint8_t width, int64_t count);

// ---- the cell-partition byte (ctrl::CellPartition)

enum class PartitionWrite {
    Written,
    Failed,    // kept, but the write failed
    ZeroPair,  // 0 and 0: a pack has cells, so the pair is neither kept nor written
};

// Keeps both partitions and their byte in the program state (the byte also as
// the firmware image's parameter), then writes the byte.
PartitionWrite WritePartition(Link& board, ProgramState& state, int main, int companion);

// ---- calibration offsets

// Keeps a main-chip cell's offset (millivolts) in CellOffsetTable, which the
// firmware image carries.
void KeepOffset(ProgramState& state, int position, int16_t code);

// Sends an offset to the controller for the cell at `slot` (1 for the first
// cell the partition measures): slot - 1, then the code high byte first.
int SendOffset(Link& board, int slot, int16_t code);

}  // namespace kelvaro::board_writes
