#pragma once
// A timer that never fires by itself: tests read its period and tick by hand.
#include <vector>

#include "core/poll_timer.h"

namespace kelvaro::testing {

class FakeTimer final : public PollTimer {
public:
    void Start(unsigned periodMs) override {
        active = true;
        period = periodMs;
        starts.push_back(periodMs);
    }
    void Stop() override { active = false; }
    bool IsActive() const override { return active; }

    bool active = false;
    unsigned period = 0;
    std::vector<unsigned> starts;
};

}  // namespace kelvaro::testing
