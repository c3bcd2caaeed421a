#include "core/sleeper.h"

#include <chrono>
#include <thread>

namespace kelvaro {

void ThreadSleeper::SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace kelvaro
