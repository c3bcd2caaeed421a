#pragma once
// What the status panel's polling needs from the Monitor page, so the two can
// be built and tested apart.
namespace kelvaro {

class MonitorScan {
public:
    virtual ~MonitorScan() = default;
    // Poll period in whole seconds, for the rate of change.
    virtual void SetPollInterval(unsigned seconds) = 0;
    // -1 failed (and every later scan fails), 0 nothing to do (page hidden), 1 done.
    virtual int FullScan() = 0;
    // Whether the page's "Monitor" list has an item selected.
    virtual bool HasMonitorSelection() const = 0;
};

}  // namespace kelvaro
