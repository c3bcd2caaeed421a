#pragma once
// Where the simulated board takes its time from: wall time in the running
// program, a hand-advanced clock in tests so runs are fast and repeatable.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace qvio32::sim {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary, fixed start.
    virtual int64_t NowMs() const = 0;
    // Waits until NowMs() reaches `ms`: a clock that runs on its own (the
    // wall's) does, so a busy bus holds the host up as a real one does and the
    // board's clock stays the wall's. False for a clock that only moves by hand.
    virtual bool WaitUntilMs(int64_t ms) const {
        (void)ms;
        return false;
    }
};

namespace detail {
// Sleeps most of a wait and spins the last part: a bus transfer is a
// millisecond or less of the wall, shorter than the scheduler's slices.
template <typename Now>
void WaitUntil(const Now& now, int64_t ms, double wallMsPerMs) {
    for (;;) {
        const int64_t left = ms - now();
        if (left <= 0) return;
        const double wallUs = static_cast<double>(left) * wallMsPerMs * 1000.0;
        if (wallUs > 200.0)
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(wallUs - 100.0)));
        else
            std::this_thread::yield();
    }
}
}  // namespace detail

class SteadyClock final : public Clock {
public:
    SteadyClock() : start_(std::chrono::steady_clock::now()) {}
    int64_t NowMs() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }
    bool WaitUntilMs(int64_t ms) const override {
        detail::WaitUntil([this] { return NowMs(); }, ms, 1.0);
        return true;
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
    bool WaitUntilMs(int64_t ms) const override {
        detail::WaitUntil([this] { return NowMs(); }, ms, 1.0 / speed_);
        return true;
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
