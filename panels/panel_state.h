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
};

}  // namespace kelvaro::panels
