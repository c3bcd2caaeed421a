#pragma once
// Polling: "Manual" and "Auto" kept exclusive, the "Rate" list and the timer
// that repeats the status refresh, the cell-balance refresh and the Monitor
// page's full scan.
#include <array>

#include "core/monitor_scan.h"
#include "core/poll_timer.h"
#include "link/services.h"
#include "panels/balance_flags_panel.h"
#include "panels/main_window_view.h"
#include "panels/panel_state.h"
#include "panels/status_panel.h"

namespace kelvaro::panels {

// Seconds by "Rate" item ("1s", "2s", "5s", "10s").
inline constexpr std::array<unsigned, 4> kFirstIntervalSeconds = {1, 5, 10, 30};
inline constexpr std::array<unsigned, 4> kLaterIntervalSeconds = {1, 2, 5, 10};

class Polling {
public:
    Polling(Services& services, MainWindowView& view, PanelState& panels, StatusPanel& status, BalanceFlagsPanel& cells,
            MonitorScan& monitor, PollTimer& timer, Owner owner);

    // Start-up step, fifth.
    void Init();
    // "Auto" clicked (its own check mark already flipped).
    void StartAutoPolling();
    // "Manual" clicked; also the end of a failed tick.
    void StopAutoPolling();
    // The timer fired.
    void PollTick();

    // A run nobody watches (--record): a failed tick does not end polling; the
    // next tick reads everything again. The silent chip-read failures are said.
    void SetKeepGoing(bool on) { keepGoing_ = on; }

    // -1 until polling first starts.
    int PollPeriodMs() const { return pollPeriodMs_; }
    bool Automatic() const { return timer_.IsActive(); }

private:
    Services& s_;
    MainWindowView& view_;
    PanelState& panels_;
    StatusPanel& status_;
    BalanceFlagsPanel& cells_;
    MonitorScan& monitor_;
    PollTimer& timer_;
    Owner owner_;
    int pollPeriodMs_ = -1;
    bool keepGoing_ = false;
};

}  // namespace kelvaro::panels
