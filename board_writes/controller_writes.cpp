/*
 * Builds the byte frames for the Controller device, high byte first, and sends them. Only
 * WritePartition both keeps and sends; an offset is kept by KeepOffset and sent by SendOffset, two
 * independent calls.
 */
#include "board_writes/controller_writes.h"

#include "core/state.h"
#include "link/registers.h"

namespace kelvaro::board_writes {

void CountToBytes(int64_t count, uint8_t width, uint8_t bytes[2]) {
    // For example, -2 becomes 0xFFFE: FE alone at width 1, FF FE at width 2.
    const auto v = static_cast<uint16_t>(count);
    if (width == 1) {
        bytes[0] = static_cast<uint8_t>(v);
    } else {
        bytes[0] = static_cast<uint8_t>(v >> 8);
        bytes[1] = static_cast<uint8_t>(v);
    }
}

int WriteParameter(Link& board, uint16_t reg, uint8_t width, int64_t count) {
    uint8_t bytes[2] = {};
    CountToBytes(count, width, bytes);
    return board.WriteRegister(Controller, reg, width, bytes);
}

PartitionWrite WritePartition(Link& board, ProgramState& state, int main, int companion) {
    // Tested before any state changes. One zero is allowed, so 6 and 0 is kept and written.
    if (main == 0 && companion == 0) return PartitionWrite::ZeroPair;
    state.MainCellPartition = main;
    state.CompanionCellPartition = companion;
    const uint8_t byte = ctrl::CellPartitionByte(main, companion);
    state.FirmwareParameters.CellPartition = byte;
    return board.WriteByte(Controller, ctrl::CellPartition, byte) ? PartitionWrite::Written : PartitionWrite::Failed;
}

void KeepOffset(ProgramState& state, int position, int16_t code) {
    state.CellOffsetTable[static_cast<std::size_t>(position)] = code;
}

int SendOffset(Link& board, int slot, int16_t code) {
    const auto raw = static_cast<uint16_t>(code);
    // Slot 1 with code -5 goes out as 00 FF FB.
    const uint8_t bytes[3] = {static_cast<uint8_t>(slot - 1), static_cast<uint8_t>(raw >> 8),
                              static_cast<uint8_t>(raw & 0xFF)};
    return board.WriteRegister(Controller, ctrl::OffsetVoltage, 3, bytes);
}

}  // namespace kelvaro::board_writes
