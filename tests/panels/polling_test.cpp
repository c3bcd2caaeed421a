// Manual and automatic polling through the timer seam, the scan register and
// the order of a tick.
#include <gtest/gtest.h>

#include <algorithm>

#include "panels/panel_messages.h"
#include "tests/panels/panel_rig.h"

namespace kelvaro::panels {
namespace {

using testing::PanelRig;
using Id = ControlId;

// Matches whole trace lines, so a transfer with another register or length is not counted.
int Count(const std::vector<std::string>& trace, const std::string& line) {
    return static_cast<int>(std::count(trace.begin(), trace.end(), line));
}

// Does what a real click does, in the same order: the box flips first, then the handler runs and
// has to settle both marks.
void ClickAuto(PanelRig& rig) {
    rig.view.Click(Id::Auto);
    rig.panels.Poll.StartAutoPolling();
}
void ClickManual(PanelRig& rig) {
    rig.view.Click(Id::Manual);
    rig.panels.Poll.StopAutoPolling();
}

TEST(Polling, InitIsManualAtOneSecond) {
    PanelRig rig;
    rig.Start();
    EXPECT_TRUE(rig.view.IsChecked(Id::Manual));
    EXPECT_FALSE(rig.view.IsChecked(Id::Auto));
    EXPECT_EQ(rig.view.Selection(Id::RateList), 0);
    // -1 stands for "not polling automatically", whatever rate is selected.
    EXPECT_EQ(rig.panels.Poll.PollPeriodMs(), -1);
    EXPECT_FALSE(rig.timer.active);
}

TEST(Polling, FirstIntervalThenLaterIntervals) {
    const struct {
        int rate;
        // The wait before the first tick and the one after each later tick, in milliseconds. Entry
        // 1 starts with 5000 and goes on with 2000; entry 0 uses 1000 for both.
        unsigned first, later;
    } rates[] = {{0, 1000, 1000}, {1, 5000, 2000}, {2, 10000, 5000}, {3, 30000, 10000}};
    for (const auto& r : rates) {
        PanelRig rig(/*relay=*/true);
        rig.Start();
        rig.view.Select(Id::RateList, r.rate);
        ClickAuto(rig);
        // Stop the controller's scanning, refresh at once, then the timer.
        const auto trace = rig.Trace();
        // Guards the index below: an empty trace would otherwise be read out of range.
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[0], "IOWrite_Noaddr AA : E1 01 00");
        EXPECT_EQ(Count(trace, "IOWrite_Noaddr AA : 01 01"), 1) << "status refresh";
        EXPECT_EQ(Count(trace, "IOWrite_Noaddr AA : 02 01"), 1) << "cell-balance refresh";
        EXPECT_EQ(rig.timer.starts, std::vector<unsigned>{r.first});
        EXPECT_TRUE(rig.view.IsChecked(Id::Auto));
        EXPECT_FALSE(rig.view.IsChecked(Id::Manual));
        EXPECT_EQ(rig.monitor.scans, 0) << "no Monitor scan before the first tick";

        rig.panels.Poll.PollTick();
        rig.panels.Poll.PollTick();
        // Each tick starts the timer again, even when the period is unchanged, as with entry 0.
        EXPECT_EQ(rig.timer.starts, (std::vector<unsigned>{r.first, r.later, r.later}));
        // The Monitor page is told the interval in seconds, so 2000 ms arrives as 2.
        EXPECT_EQ(rig.monitor.intervals, (std::vector<unsigned>{r.later / 1000, r.later / 1000}));
        EXPECT_EQ(rig.monitor.scans, 2);
        EXPECT_TRUE(rig.timer.active);
    }
}

TEST(Polling, TickOrderStatusCellsMonitor) {
    PanelRig rig;
    rig.Start();
    ClickAuto(rig);
    rig.io.ClearCalls();
    size_t callsAtScan = 0;
    // Notes the transfer count at the moment of the scan. If it equals the final trace length, no
    // panel traffic came after it.
    rig.monitor.onScan = [&] { callsAtScan = rig.io.Calls().size(); };
    rig.panels.Poll.PollTick();
    const auto trace = rig.Trace();
    // Start-up also reads the user flags from registers 03 and 08; a tick does not repeat them.
    EXPECT_EQ(trace,
              (std::vector<std::string>{"IORead 50 00 n=1", "IORead 50 01 n=1", "IORead 50 04 n=1",
                                        "IOWrite_Noaddr AA : 65 02", "IORead_Noaddr AA n=2",
                                        "IOWrite_Noaddr AA : 60 02", "IORead_Noaddr AA n=2", "IORead 50 02 n=1"}));
    EXPECT_EQ(rig.monitor.scans, 1);
    EXPECT_EQ(callsAtScan, trace.size()) << "the Monitor scan comes last";
    EXPECT_EQ(rig.monitor.intervals, std::vector<unsigned>{1});
}

TEST(Polling, AutoWhileAutomaticSendsNothing) {
    PanelRig rig;
    rig.Start();
    ClickAuto(rig);
    rig.io.ClearCalls();
    ClickAuto(rig);  // unchecks its own box; the handler checks it again
    EXPECT_TRUE(rig.Trace().empty());
    EXPECT_TRUE(rig.view.IsChecked(Id::Auto));
    // The running timer is not started again, so a second click does not stretch the current wait.
    EXPECT_EQ(rig.timer.starts.size(), 1u);
    EXPECT_TRUE(rig.timer.active);
}

// The last byte written tells the controller whether to scan: 01 when the Monitor page has a
// selection, 00 when not. The relay cases use another command and fetch a one-byte answer.
TEST(Polling, ManualWritesTheScanRegisterByMonitorSelection) {
    const struct {
        bool relay, monitorSelected, automatic;
        std::vector<std::string> trace;
    } cases[] = {
        {false, false, false, {"IOWrite AA 21 : 00"}},  // already manual: written again
        {false, true, false, {"IOWrite AA 21 : 01"}},   // "ALL" (or any item) selected lets it scan
        {true, true, true, {"IOWrite_Noaddr AA : E1 01 01", "IORead_Noaddr AA n=1"}},
        {true, false, true, {"IOWrite_Noaddr AA : E1 01 00", "IORead_Noaddr AA n=1"}},
    };
    for (const auto& c : cases) {
        PanelRig rig(c.relay);
        rig.Start();
        if (c.automatic) ClickAuto(rig);
        rig.io.ClearCalls();
        // Set after "Auto" was started, so the expected byte shows that the selection is asked for
        // when polling stops.
        rig.monitor.selected = c.monitorSelected;
        ClickManual(rig);
        EXPECT_EQ(rig.Trace(), c.trace);
        EXPECT_TRUE(rig.view.IsChecked(Id::Manual));
        EXPECT_FALSE(rig.view.IsChecked(Id::Auto));
        EXPECT_FALSE(rig.timer.active);
    }
}

TEST(Polling, FailedScanWriteIsToldAndPollingGoesOn) {
    PanelRig rig;
    rig.Start();
    // The failure stays in place, so both the start and the stop report it, yet each still changes
    // the timer as requested.
    rig.board.failWrites.insert({Controller, ctrl::ScanControl});
    ClickAuto(rig);
    EXPECT_EQ(rig.prompts.Messages(), std::vector<std::string>{kStopScanFailedText});
    EXPECT_TRUE(rig.timer.active);
    ClickManual(rig);
    EXPECT_EQ(rig.prompts.Messages(), (std::vector<std::string>{kStopScanFailedText, kStopScanFailedText}));
    EXPECT_FALSE(rig.timer.active);
}

// A read failure is remembered beyond the refresh that met it. The chip answers again before
// "Auto" is clicked, and the refreshes after that succeed, but the first tick still ends polling
// after its status step.
TEST(Polling, ChipReadFailureInManualRefreshEndsNextAutoAfterFirstTick) {
    PanelRig rig;
    rig.Start();
    rig.board.failReads.insert({Main, chip::Status1});
    rig.panels.Status.StatusRefresh();  // "Status Refresh"
    EXPECT_TRUE(rig.prompts.Messages().empty());
    rig.board.failReads.clear();

    ClickAuto(rig);
    EXPECT_TRUE(rig.timer.active);
    rig.io.ClearCalls();
    rig.panels.Poll.PollTick();
    const auto trace = rig.Trace();
    EXPECT_EQ(Count(trace, "IORead 50 00 n=1"), 1) << "one more status refresh";
    EXPECT_EQ(Count(trace, "IORead 50 02 n=1"), 0) << "no cell-balance refresh";
    EXPECT_EQ(rig.monitor.scans, 0);
    // Ending polling writes the scan register the way "Manual" does; with nothing selected on the
    // Monitor page, that is 00.
    EXPECT_EQ(trace.back(), "IOWrite AA 21 : 00");
    EXPECT_FALSE(rig.timer.active);
    EXPECT_TRUE(rig.view.IsChecked(Id::Manual));
    EXPECT_FALSE(rig.view.IsChecked(Id::Auto));
}

TEST(Polling, FaultsDuringATickEndAutomaticPolling) {
    enum Fault { CellRead, MonitorScan };
    for (Fault f : {CellRead, MonitorScan}) {
        PanelRig rig;
        rig.Start();
        ClickAuto(rig);
        // Injected after the click, because "Auto" itself refreshes the cells at once and would
        // meet the fault before any tick.
        if (f == CellRead) rig.board.failReads.insert({Main, chip::CellBalance});
        if (f == MonitorScan) rig.monitor.scanResult = ScanResult::Failed;
        rig.panels.Poll.PollTick();
        EXPECT_TRUE(rig.panels.State.PollFault);
        EXPECT_FALSE(rig.timer.active);
        // A failed cell read ends the tick before the scan, giving 0; a failed scan has of course
        // been started, giving 1.
        EXPECT_EQ(rig.monitor.scans, f == MonitorScan ? 1 : 0);
        EXPECT_TRUE(rig.view.IsChecked(Id::Manual));
    }
}

// Without a rate there is no period to use, so the click is refused before anything is sent or
// started. During polling, the tick skips its work but does not stop the timer.
TEST(Polling, MissingRateSelection) {
    PanelRig rig;
    rig.Start();
    rig.view.Select(Id::RateList, -1);
    ClickAuto(rig);
    EXPECT_EQ(rig.prompts.Messages(), std::vector<std::string>{kSelectRateText});
    EXPECT_TRUE(rig.Trace().empty());
    EXPECT_FALSE(rig.timer.active);

    // A tick without a rate is told and leaves the timer as it was.
    PanelRig running;
    running.Start();
    ClickAuto(running);
    running.view.Select(Id::RateList, -1);
    running.io.ClearCalls();
    running.panels.Poll.PollTick();
    EXPECT_EQ(running.prompts.Messages(), std::vector<std::string>{kBadRateText});
    EXPECT_TRUE(running.Trace().empty());
    EXPECT_TRUE(running.timer.active);
    // Still the one start from the click: this tick did not restart the timer either.
    EXPECT_EQ(running.timer.starts.size(), 1u);
}

}  // namespace
}  // namespace kelvaro::panels
