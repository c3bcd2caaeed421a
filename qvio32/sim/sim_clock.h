#pragma once
// Where the simulated board takes its time from: wall time in the running
// program, a hand-advanced clock in tests so runs are fast and repeatable.
#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qvio32::sim {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary, fixed start.
    virtual int64_t NowMs() const = 0;
};

class SteadyClock final : public Clock {
public:
    SteadyClock() : start_(std::chrono::steady_clock::now()) {}
    int64_t NowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Wall time run `speed` times faster: a board that lives hours in minutes.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double speed) : speed_(speed), start_(std::chrono::steady_clock::now()) {}
    int64_t NowMs() const override {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count() * speed_;
        return static_cast<int64_t>(std::clamp(ms, 0.0, 9e15));
    }

private:
    double speed_;
    std::chrono::steady_clock::time_point start_;
};

class ManualClock final : public Clock {
public:
    int64_t NowMs() const override { return now_; }
    void AdvanceMs(int64_t ms) { now_ += ms; }

private:
    int64_t now_ = 0;
};

}  // namespace qvio32::sim
