#pragma once
// State the panels share, held once by the main window.
namespace kelvaro::panels {

struct PanelState {
    // A chip read failed during a refresh. Cleared only when the window is
    // created; once set, every automatic polling ends at its first tick.
    bool PollFault = false;
    // Mirrors "Enable Load Monitor"; follows only successful writes, and the
    // box itself on "WRITE TO FLASH".
    bool LoadMonitor = false;
    // Panel operations under way. A message box keeps dispatching timer
    // ticks, so a tick that finds one running is skipped: refreshes never nest.
    int Running = 0;
};

// Marks a panel operation as running for its scope.
class PanelOperation {
public:
    explicit PanelOperation(PanelState& state) : state_(state) { ++state_.Running; }
    ~PanelOperation() { --state_.Running; }
    PanelOperation(const PanelOperation&) = delete;
    PanelOperation& operator=(const PanelOperation&) = delete;

private:
    PanelState& state_;
};

}  // namespace kelvaro::panels
