#pragma once
// The board's waits in the program: what the sequence under way has shown so
// far is sent to the window before the board waits, so a long sequence (a
// direct scan waits 64 ms per reading) fills the window as it goes.
#include "controls/ui_thread.h"
#include "core/sleeper.h"

namespace kelvaro {

class ShowingSleeper final : public Sleeper {
public:
    explicit ShowingSleeper(Sleeper& inner) : inner_(inner) {}
    void SleepMs(unsigned ms) override {
        FlushUiPosts();
        inner_.SleepMs(ms);
    }

private:
    Sleeper& inner_;
};

}  // namespace kelvaro
