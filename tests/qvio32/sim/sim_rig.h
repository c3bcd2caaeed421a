#pragma once
// A simulated board with the real link in front of it, as the program wires them.
#include "core/state.h"
#include "link/link.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/refereed_board.h"

namespace kelvaro::testing {

struct SimRig {
    explicit SimRig(qvio32::sim::Arrangement arrangement, const qvio32::sim::SimConditions& conditions = QuietBoard())
        : board(arrangement, conditions) {}

    static qvio32::sim::SimConditions QuietBoard() {
        qvio32::sim::SimConditions conditions;
        conditions.Quiet = true;
        return conditions;
    }

    uint8_t Read(DeviceIndex device, uint16_t reg) {
        uint8_t value = 0xA5;
        EXPECT_TRUE(link.ReadByte(device, reg, value)) << "read " << int(device) << "/" << reg;
        return value;
    }

    RefereedBoard board;
    LinkState state;
    FakePrompts prompts;
    Link link{board, state, prompts};
};

}  // namespace kelvaro::testing
