/*
 * Carries out a list of register writes between setting and clearing the given enable bits, and
 * turns the outcome into a message and a 1 or 0 for the caller. The writes go out in list order,
 * and the first failed transfer ends the sequence.
 */
#include "pages/configure/write_enable.h"

namespace kelvaro::configure {

BracketResult WriteEnabled(Link& board, DeviceIndex device, uint8_t enableBits,
                           std::initializer_list<RegisterByte> writes) {
    uint8_t v = 0;
    if (!board.ReadByte(device, chip::WriteEnable, v)) return BracketResult::ReadFailed;
    if (!board.WriteByte(device, chip::WriteEnable, static_cast<uint8_t>(v | enableBits)))
        return BracketResult::WriteFailed;
    for (const RegisterByte& w : writes)
        if (!board.WriteByte(device, w.reg, w.value)) return BracketResult::WriteFailed;
    // Starts from the value first read, so the other bits keep their state. With v 01H and enable
    // bits 02H, the register gets 03H, then 01H.
    if (!board.WriteByte(device, chip::WriteEnable, static_cast<uint8_t>(v & ~enableBits)))
        return BracketResult::WriteFailed;
    return BracketResult::Done;
}

int WriteEnabledOrTell(Link& board, Prompts& prompts, Owner owner, DeviceIndex device, uint8_t enableBits,
                       std::initializer_list<RegisterByte> writes) {
    switch (WriteEnabled(board, device, enableBits, writes)) {
        case BracketResult::Done:
            return 1;
        case BracketResult::ReadFailed:
            prompts.Tell(owner, kWriteEnableReadFailed);
            return 0;
        case BracketResult::WriteFailed:
            prompts.Tell(owner, kWriteEnableWriteFailed);
            return 0;
    }
    return 0;
}

}  // namespace kelvaro::configure
