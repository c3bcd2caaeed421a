#pragma once
// The main window's panels together, with their start-up order. The window
// creates this once its pages exist (polling reaches the Monitor page).
#include <functional>

#include "panels/balance_flags_panel.h"
#include "panels/main_window_view.h"
#include "panels/panel_state.h"
#include "panels/polling.h"
#include "panels/status_panel.h"

namespace kelvaro::panels {

class MainWindowPanels {
public:
    MainWindowPanels(Services& services, MainWindowView& view, MonitorScan& monitor, PollTimer& timer, Owner owner,
                     std::function<void()> patchImage = {})
        : Status(services, view, State, owner),
          BalanceFlags(services, view, State, owner, std::move(patchImage)),
          Poll(services, view, State, Status, BalanceFlags, monitor, timer, owner) {}

    // The panels' start-up, in the window's order: FET buttons, register
    // access (the window's own, run in between), status lamps with the first
    // refresh, cell balance, polling, user flags.
    void Start(const DetectedStatus& detected, const std::function<void()>& initRegisterAccess) {
        Status.TakeDetectedStatus(detected);
        Status.InitFetButtons();
        if (initRegisterAccess) initRegisterAccess();
        Status.InitStatusLamps();
        BalanceFlags.InitCellBalance();
        Poll.Init();
        BalanceFlags.InitUserFlags();
    }

    PanelState State;
    StatusPanel Status;
    BalanceFlagsPanel BalanceFlags;
    Polling Poll;
};

}  // namespace kelvaro::panels
