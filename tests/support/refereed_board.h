#pragma once
// The simulated board as the referee of a test: when it goes, the test fails
// unless the host committed no protocol violation on it. Tests that provoke
// violations on purpose take them with TakeViolations().
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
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

// Every wait the program makes passes on the board's clock too; the waits are
// recorded. A test may hold the board thread inside a wait, to act while a
// sequence is under way.
class BoardSleeper final : public Sleeper {
public:
    explicit BoardSleeper(qvio32::sim::SimBoard* board) : board_(board) {}
    explicit BoardSleeper(qvio32::sim::SimBoard& board) : board_(&board) {}
    void SleepMs(unsigned ms) override {
        waits.push_back(ms);
        total += ms;
        if (board_) board_->AdvanceMs(ms);
        std::unique_lock<std::mutex> lock(m_);
        if (!hold_) return;
        held_ = true;
        changed_.wait(lock, [this] { return !hold_; });
    }
    // The next wait holds until Release(); Held() tells when it has begun.
    void Hold() {
        std::lock_guard<std::mutex> lock(m_);
        hold_ = true;
        held_ = false;
    }
    bool Held() {
        std::lock_guard<std::mutex> lock(m_);
        return held_;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        hold_ = false;
        changed_.notify_all();
    }
    // Read them only while the board thread is not running.
    std::vector<unsigned> waits;
    unsigned total = 0;

private:
    qvio32::sim::SimBoard* board_;
    std::mutex m_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool held_ = false;
};

}  // namespace kelvaro::testing
