/*
 * Runs a chip write as read, enable, write, disable, and turns the outcome into a message or a
 * status. WriteEnabled reports a BracketResult, which BracketFailure maps to text and TellFailure
 * shows to the user.
 */
#include "board_writes/write_enable.h"

namespace kelvaro::board_writes {

BracketResult WriteEnabled(Link& board, DeviceIndex device, uint8_t enableBits,
                           std::initializer_list<RegisterByte> writes) {
    uint8_t v = 0;
    if (!board.ReadByte(device, chip::WriteEnable, v)) return BracketResult::ReadFailed;
    if (!board.WriteByte(device, chip::WriteEnable, static_cast<uint8_t>(v | enableBits)))
        return BracketResult::WriteFailed;
    for (const RegisterByte& w : writes)
        if (!board.WriteByte(device, w.reg, w.value)) return BracketResult::WriteFailed;
    // Built from the value read at the start, so enable bits that were already set then are
    // cleared too: 0x83 read with enableBits 0x03 is written as 0x83, then as 0x80.
    if (!board.WriteByte(device, chip::WriteEnable, static_cast<uint8_t>(v & ~enableBits)))
        return BracketResult::WriteFailed;
    return BracketResult::Done;
}

const char* BracketFailure(BracketResult result) {
    switch (result) {
        case BracketResult::Done:
            return nullptr;
        case BracketResult::ReadFailed:
            return kWriteEnableReadFailed;
        case BracketResult::WriteFailed:
            break;
    }
    return kWriteEnableWriteFailed;
}

int TellFailure(Prompts& prompts, Owner owner, BracketResult result) {
    const char* failure = BracketFailure(result);
    if (!failure) return 1;
    prompts.Tell(owner, failure);
    return 0;
}

}  // namespace kelvaro::board_writes
