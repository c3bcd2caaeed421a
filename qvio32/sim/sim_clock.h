#pragma once
// Where the simulated board takes its time from: wall time in the running
// program, a hand-advanced clock in tests so runs are fast and repeatable.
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

class ManualClock final : public Clock {
public:
    int64_t NowMs() const override { return now_; }
    void AdvanceMs(int64_t ms) { now_ += ms; }

private:
    int64_t now_ = 0;
};

}  // namespace qvio32::sim
