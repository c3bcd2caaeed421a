#pragma once
// The recorder's clock for a board with a clock of its own (the simulated
// board, at any speed): the log's elapsed seconds are the board's since it
// started, so a trip the board makes at 1676.5 s is logged at 1676.5 s however
// fast the board runs or however much bus time the scans took; `Time (UTC)`
// stays the wall's. `Steady()` is the board's time too, so whatever paces
// itself by it (the status line, the syncs) counts board seconds.
// `boardSeconds` must be safe to call from any thread (the back end's
// BoardClockMs is).
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "recording/recorder.h"

namespace kelvaro::recording {

class BoardClock final : public RecorderClock {
public:
    explicit BoardClock(std::function<double()> boardSeconds, const RecorderClock& base = SystemClock())
        : boardSeconds_(std::move(boardSeconds)), base_(base), steadyStart_(base.Steady()) {}

    std::chrono::system_clock::time_point Wall() const override { return base_.Wall(); }
    std::chrono::steady_clock::time_point Steady() const override {
        return steadyStart_ +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(Now()));
    }
    std::optional<double> BoardSeconds() const override { return Now(); }

private:
    double Now() const { return boardSeconds_(); }

    std::function<double()> boardSeconds_;
    const RecorderClock& base_;
    std::chrono::steady_clock::time_point steadyStart_;
};

}  // namespace kelvaro::recording

namespace kelvaro::recording {

// A clock whose board time is the one stamped on the measurement: the thread
// that measured reads the board's clock, and the thread that writes the row
// later (the window's) logs that time, not the time it got round to it. Without
// a stamp it is its base.
class StampedClock final : public RecorderClock {
public:
    explicit StampedClock(const RecorderClock& base) : base_(base) {}
    void Stamp(std::optional<double> boardSeconds) { stamp_ = boardSeconds; }

    std::chrono::system_clock::time_point Wall() const override { return base_.Wall(); }
    std::chrono::steady_clock::time_point Steady() const override { return base_.Steady(); }
    std::optional<double> BoardSeconds() const override { return stamp_ ? stamp_ : base_.BoardSeconds(); }

private:
    const RecorderClock& base_;
    std::optional<double> stamp_;
};

}  // namespace kelvaro::recording
