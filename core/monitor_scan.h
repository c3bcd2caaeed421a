#pragma once
// What the status panel's polling needs from the Monitor page, so the two can
// be built and tested apart.
namespace kelvaro {

// What one full scan came to.
enum class ScanResult {
    Failed,     // a reading failed; every later scan of the run fails too
    NoRate,     // no rate of change shown: page hidden, a scan already under way,
                // or no previous scan or poll period to take a rate from
    RateShown,  // scanned, and the rate of change shown
};

class MonitorScan {
public:
    virtual ~MonitorScan() = default;
    // Poll period in whole seconds, for the rate of change.
    virtual void SetPollInterval(unsigned seconds) = 0;
    virtual ScanResult FullScan() = 0;
    // Whether the page's "Monitor" list has an item selected.
    virtual bool HasMonitorSelection() const = 0;
    // A run that goes on after a failed reading (nobody at the window): the
    // next scan reads again instead of failing at once.
    virtual void ClearScanFailed() {}
};

}  // namespace kelvaro
