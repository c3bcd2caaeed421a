#pragma once
// The sleep seam: the blocking waits the board needs (64 ms, 100 ms).
#include <condition_variable>
#include <mutex>

namespace kelvaro {

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void SleepMs(unsigned ms) = 0;
};

// Blocks the calling thread for real, until Interrupt(): from then on every
// wait returns at once (the program is closing).
class ThreadSleeper final : public Sleeper {
public:
    void SleepMs(unsigned ms) override;
    void Interrupt();

private:
    std::mutex m_;
    std::condition_variable wake_;
    bool interrupted_ = false;
};

}  // namespace kelvaro
