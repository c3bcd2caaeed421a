/*
 * Repeats the panels' refreshes on a timer. A click on "Auto" stops the controller's scan,
 * refreshes once and starts the timer; each tick with a valid rate re-arms it, then runs status,
 * cell balance and the Monitor scan in that order. The running timer is itself the record that
 * polling is automatic. The shared PollFault links the steps: once it is set the later ones are
 * skipped, and the tick either ends polling or, with keepGoing_, clears the fault for the next
 * one.
 */
#include "panels/polling.h"

#include "core/state.h"
#include "panels/panel_messages.h"

namespace kelvaro::panels {

namespace {

constexpr int kStartRateItem = 0;  // "1s"

// Rejects -1 (nothing selected) and positions past the last item, so the item can index both
// interval tables, which have four entries each.
bool ValidRate(int item) {
    return item >= 0 && item < static_cast<int>(kLaterIntervalSeconds.size());
}

}  // namespace

Polling::Polling(Services& services, MainWindowView& view, PanelState& panels, StatusPanel& status,
                 BalanceFlagsPanel& cells, MonitorScan& monitor, PollTimer& timer, Owner owner)
    : s_(services),
      view_(view),
      panels_(panels),
      status_(status),
      cells_(cells),
      monitor_(monitor),
      timer_(timer),
      owner_(owner) {}

void Polling::Init() {
    const LinkState& link = s_.State.LinkState;
    if (!link.AdapterOpen || !link.ChipPresent()) {
        view_.Enable(ControlId::Manual, false);
        view_.Enable(ControlId::Auto, false);
    }
    view_.SetChecked(ControlId::Manual, true);
    view_.Select(ControlId::RateList, kStartRateItem);
    if (timer_.IsActive()) timer_.Stop();
    pollPeriodMs_ = -1;
}

void Polling::StartAutoPolling() {
    const int rate = view_.Selection(ControlId::RateList);
    if (!ValidRate(rate)) {
        s_.Prompt.Tell(owner_, kSelectRateText);
        // Exactly one of the pair stays checked, as polling is.
        view_.SetChecked(ControlId::Manual, !Automatic());
        view_.SetChecked(ControlId::Auto, Automatic());
        return;
    }
    // The window unchecks "Manual" with the click: the timer says whether polling is already automatic.
    if (Automatic()) {
        view_.SetChecked(ControlId::Auto, true);
        return;
    }
    view_.SetChecked(ControlId::Manual, false);
    view_.SetChecked(ControlId::Auto, true);
    // The first interval has its own table: item 2 ("5s") waits 10000 ms here, and 5000 ms from
    // the first tick on.
    pollPeriodMs_ = static_cast<int>(kFirstIntervalSeconds[static_cast<size_t>(rate)] * 1000);
    if (timer_.IsActive()) timer_.Stop();

    const uint8_t stop = ctrl::ScanControl_Stop;
    if (!s_.Board.WriteRegister(Controller, ctrl::ScanControl, 1, &stop)) s_.Prompt.Tell(owner_, kStopScanFailedText);
    // The first refresh runs at once, without the Monitor scan. A PollFault it sets is acted on
    // only at the first tick.
    status_.StatusRefresh();
    cells_.CellBalanceRefresh();
    timer_.Start(static_cast<unsigned>(pollPeriodMs_));
}

void Polling::StopAutoPolling() {
    if (timer_.IsActive()) timer_.Stop();
    view_.SetChecked(ControlId::Manual, true);
    view_.SetChecked(ControlId::Auto, false);
    // The controller scans again only if the Monitor page has a selection.
    const uint8_t scan = monitor_.HasMonitorSelection() ? ctrl::ScanControl_Run : ctrl::ScanControl_Stop;
    if (!s_.Board.WriteRegister(Controller, ctrl::ScanControl, 1, &scan)) s_.Prompt.Tell(owner_, kStopScanFailedText);
}

void Polling::PollTick() {
    const int rate = view_.Selection(ControlId::RateList);
    if (!ValidRate(rate)) {
        s_.Prompt.Tell(owner_, kBadRateText);
        return;
    }
    // Restarting picks up a new rate from the next interval on.
    pollPeriodMs_ = static_cast<int>(kLaterIntervalSeconds[static_cast<size_t>(rate)] * 1000);
    // Armed before the reads, so that StopAutoPolling below can still stop it when this tick
    // fails.
    timer_.Start(static_cast<unsigned>(pollPeriodMs_));

    status_.StatusRefresh();
    bool scanFailed = false;
    // StatusRefresh never clears PollFault, so a fault from an earlier manual refresh skips this
    // step too.
    if (!panels_.PollFault) cells_.CellBalanceRefresh();
    if (!panels_.PollFault) {
        monitor_.SetPollInterval(static_cast<unsigned>(pollPeriodMs_ / 1000));
        if (monitor_.FullScan() == ScanResult::Failed) panels_.PollFault = true;
        scanFailed = panels_.PollFault;  // the scan said what went wrong
    }
    if (!panels_.PollFault) return;
    if (!keepGoing_) {
        StopAutoPolling();
        return;
    }
    if (!scanFailed) s_.Prompt.Tell(owner_, kRegisterReadFailedText);
    panels_.PollFault = false;
    monitor_.ClearScanFailed();
}

}  // namespace kelvaro::panels
