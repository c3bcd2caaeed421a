#pragma once
// Scripts one-byte chip accesses on the recording fake in either arrangement:
// direct, one transfer per access; relayed, the frame and then the answer
// (data for a read, the status byte for a write).
#include <vector>

#include "tests/support/board_fixture.h"

namespace kelvaro::testing {

struct Access {
    bool read;
    bool ok;
    uint8_t value = 0;  // the byte a read answers
};

inline Access ReadOk(uint8_t v) {
    return {true, true, v};
}
inline Access ReadFails() {
    return {true, false};
}
inline Access WriteOk() {
    return {false, true};
}
inline Access WriteFails() {
    return {false, false};
}

inline void ScriptAccesses(FakeBoard& board, const std::vector<Access>& accesses) {
    const bool relay = board.state.LinkState.RelayMode != 0;
    for (const Access& a : accesses) {
        if (relay) board.io.Push({1, {}});
        if (a.read)
            board.io.Push(a.ok ? qvio32::Reply{1, {a.value}} : qvio32::Reply{0, {}});
        else if (relay)
            board.io.Push({1, {static_cast<uint8_t>(a.ok ? 0 : 2)}});
        else
            board.io.Push({a.ok ? 1 : 0, {}});
    }
}

}  // namespace kelvaro::testing
