#pragma once
// The sleep seam: the blocking waits the board needs (64 ms, 100 ms).
namespace kelvaro {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void SleepMs(unsigned ms) = 0;
};

// Blocks the calling thread for real.
class ThreadSleeper final : public Sleeper {
public:
    void SleepMs(unsigned ms) override;
};

}  // namespace kelvaro
