/*
 * Waits on a condition variable with interrupted_ as predicate, so spurious wakeups don't shorten
 * a wait and an earlier Interrupt still counts.
 */
#include "core/sleeper.h"

#include <chrono>

namespace kelvaro {

void ThreadSleeper::SleepMs(unsigned ms) {
    std::unique_lock<std::mutex> lock(m_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return interrupted_; });
}

void ThreadSleeper::Interrupt() {
    {
        std::lock_guard<std::mutex> lock(m_);
        interrupted_ = true;
    }
    wake_.notify_all();
}

}  // namespace kelvaro
