/*
 * Keeps what the panels show in maps keyed by control, and answers the panels' own queries from
 * those same maps, so a test can click a box or pick a list entry and later ask what the logic
 * left there. PanelRig joins these doubles to the real panel logic around one ProgramState: Link
 * sends its traffic through the recording fake, and the board double supplies the register
 * contents. A test builds the rig, adjusts link flags or registers, calls Start, acts, and then
 * compares the trace, the view and the prompts. Members are declared in dependency order, because
 * later ones take references to earlier ones.
 */
#pragma once
// Test doubles for the panels: a window that records what the logic shows and
// a Monitor page stand-in; the board behind the recording fake is the shared
// register-file double, answering both arrangements.
#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/state.h"
#include "panels/main_window_panels.h"
#include "tests/support/board_double.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/fake_timer.h"
#include "tests/support/recording_fake.h"

namespace kelvaro::panels::testing {

class FakeView final : public MainWindowView {
public:
    // Adds the lamp to the map but not to lampLog, so the log holds just the later state changes.
    void ConfigureStatusLamp(ControlId lamp) override { lamps[lamp] = LampState::Grey; }
    void SetLampState(ControlId lamp, LampState state) override {
        lamps[lamp] = state;
        lampLog.emplace_back(lamp, state);
    }
    void SetStateColors(ControlId button, Rgb c0, Rgb c1) override { colors[button] = {c0, c1}; }
    void SetColorIndex(ControlId button, uint32_t index) override { colorIndex[button] = index; }
    void SetFirmwareLine(const std::string& text) override { firmwareLine = text; }
    void Enable(ControlId control, bool enabled) override { enabled_[control] = enabled; }
    void SetChecked(ControlId box, bool checked) override { checked_[box] = checked; }
    bool IsChecked(ControlId box) const override {
        auto it = checked_.find(box);
        return it != checked_.end() && it->second;
    }
    int Selection(ControlId list) const override {
        auto it = selection_.find(list);
        return it == selection_.end() ? -1 : it->second;
    }
    void Select(ControlId list, int index) override {
        // An index outside the list becomes -1, "nothing selected": Select(RateList, 4) stores -1,
        // while Select(MaxList, 4) stores 4.
        const int items = list == ControlId::RateList ? 4 : 6;
        selection_[list] = (index >= 0 && index < items) ? index : -1;
    }

    // Controls start enabled, as the window creates them.
    bool Enabled(ControlId id) const {
        auto it = enabled_.find(id);
        return it == enabled_.end() || it->second;
    }
    // Tells "never touched" from "enabled", which Enabled cannot, since it answers true for both.
    bool WasEnableCalled(ControlId id) const { return enabled_.count(id) != 0; }
    void ClearEnableCalls() { enabled_.clear(); }
    // A click on a check box flips its own mark before the handler runs.
    void Click(ControlId box) { checked_[box] = !IsChecked(box); }
    LampState Lamp(ControlId id) const {
        auto it = lamps.find(id);
        return it == lamps.end() ? LampState::Grey : it->second;
    }

    std::map<ControlId, LampState> lamps;
    std::vector<std::pair<ControlId, LampState>> lampLog;
    std::map<ControlId, std::pair<Rgb, Rgb>> colors;
    std::map<ControlId, uint32_t> colorIndex;
    std::string firmwareLine;

private:
    std::map<ControlId, bool> enabled_;
    std::map<ControlId, bool> checked_;
    std::map<ControlId, int> selection_;
};

class FakeMonitor final : public MonitorScan {
public:
    void SetPollInterval(unsigned seconds) override { intervals.push_back(seconds); }
    ScanResult FullScan() override {
        ++scans;
        // The hook runs before the result is returned, so it sees the traffic as it stood when the
        // scan began and may still change scanResult.
        if (onScan) onScan();
        return scanResult;
    }
    bool HasMonitorSelection() const override { return selected; }

    std::vector<unsigned> intervals;
    int scans = 0;
    ScanResult scanResult = ScanResult::RateShown;
    bool selected = false;
    std::function<void()> onScan;
};

// A program state, the recording fake with the board's register files, and all panels.
struct PanelRig {
    explicit PanelRig(bool relay = false, bool singleChip = true, bool companion = false) {
        state.LinkState.AdapterOpen = 1;
        state.LinkState.RelayMode = relay;
        state.LinkState.SingleChipPack = singleChip;
        state.LinkState.TwoChipPack = !singleChip;
        state.LinkState.CompanionPresent = companion;
        board.controller[ctrl::CurrentDirections] = {0, 0};
        // Shown as "5.03": the first byte is the major part, the second the two-digit minor part.
        board.controller[ctrl::FirmwareVersion] = {0x05, 0x03};
        board.controller[ctrl::CB_MAXCELLNUM] = {2};
    }
    // Runs the panels' start-up and forgets its traffic and messages.
    void Start() {
        // The view, the timer and the monitor keep what start-up left in them; a test that counts
        // those must allow for it.
        panels.Start({}, {});
        io.ClearCalls();
        prompts.Clear();
    }
    std::vector<std::string> Trace() const { return io.Trace(); }

    ProgramState state;
    qvio32::RecordingFake io;
    kelvaro::testing::BoardDouble board{io};
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::FakeSleeper sleeper;
    Link link{io, state.LinkState, prompts};
    Services services{state, link, prompts, sleeper};
    FakeView view;
    FakeMonitor monitor;
    kelvaro::testing::FakeTimer timer;
    int window = 0;
    Owner owner{&window};
    int patches = 0;
    // The callback captures this rig, and the members above refer to one another, so a copy would
    // still point into the original.
    MainWindowPanels panels{services, view, monitor, timer, owner, [this] { ++patches; }};
};

}  // namespace kelvaro::panels::testing
