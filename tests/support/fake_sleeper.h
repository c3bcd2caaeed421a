#pragma once
// Records every wait and returns at once.
#include <vector>

#include "core/sleeper.h"

namespace kelvaro::testing {

class FakeSleeper final : public Sleeper {
public:
    void SleepMs(unsigned ms) override { waits.push_back(ms); }
    std::vector<unsigned> waits;
};

}  // namespace kelvaro::testing
