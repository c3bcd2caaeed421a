#pragma once
// The simulated board as the referee of a test: when it goes, the test fails
// unless the host committed no protocol violation on it. Tests that provoke
// violations on purpose take them with TakeViolations().
#include <gtest/gtest.h>

#include <vector>

#include "core/sleeper.h"
#include "qvio32/sim/sim_board.h"

namespace kelvaro::testing {

class RefereedBoard final : public qvio32::sim::SimBoard {
public:
    using SimBoard::SimBoard;
    ~RefereedBoard() override { ExpectNoViolations(); }

    void ExpectNoViolations() {
        const qvio32::sim::Violations v = GetViolations();
        EXPECT_EQ(v.Total(), 0u) << "protocol violations on the simulated board:\n" << qvio32::sim::ViolationReport(v);
        ClearViolations();
    }
    qvio32::sim::Violations TakeViolations() {
        const qvio32::sim::Violations v = GetViolations();
        ClearViolations();
        return v;
    }
};

// Every wait the program makes passes on the board's clock too; the waits are recorded.
class BoardSleeper final : public Sleeper {
public:
    explicit BoardSleeper(qvio32::sim::SimBoard* board) : board_(board) {}
    explicit BoardSleeper(qvio32::sim::SimBoard& board) : board_(&board) {}
    void SleepMs(unsigned ms) override {
        waits.push_back(ms);
        total += ms;
        if (board_) board_->AdvanceMs(ms);
    }
    std::vector<unsigned> waits;
    unsigned total = 0;

private:
    qvio32::sim::SimBoard* board_;
};

}  // namespace kelvaro::testing
