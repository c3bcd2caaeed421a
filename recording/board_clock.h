#pragma once
// A recorder clock for a simulated board that runs `speed` times faster than
// the wall: the log's times are the board's, so a two-hour charge recorded in
// two minutes says two hours. It reads only the system's clocks (scaled from
// its start), so any thread may call it while the board thread works.
#include <chrono>
#include <functional>

#include "recording/recorder.h"

namespace kelvaro::recording {

class BoardClock final : public RecorderClock {
public:
    // `base` gives the wall and steady times the board's are scaled from.
    explicit BoardClock(double speed, const RecorderClock& base = SystemClock())
        : speed_(speed), base_(base), wallStart_(base.Wall()), steadyStart_(base.Steady()) {}

    std::chrono::system_clock::time_point Wall() const override {
        return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(Scaled());
    }
    std::chrono::steady_clock::time_point Steady() const override {
        return steadyStart_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Scaled());
    }

private:
    std::chrono::duration<double> Scaled() const { return (base_.Steady() - steadyStart_) * speed_; }

    double speed_;
    const RecorderClock& base_;
    std::chrono::system_clock::time_point wallStart_;
    std::chrono::steady_clock::time_point steadyStart_;
};

}  // namespace kelvaro::recording
