#pragma once
// Test doubles for the panels: a window that records what the logic shows, a
// Monitor page stand-in, and a small register model behind the recording fake
// that answers both arrangements (direct transfers and relay frames).
#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/panels/main_window_panels.h"
#include "qvio32/recording_fake.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/fake_timer.h"

namespace kelvaro::panels::testing {

class FakeView final : public MainWindowView {
public:
    // Greys the lamp without a log entry, so lampLog holds only the SetLampState calls, in order
    // and with repeats.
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
        // An index outside the list clears the selection instead of being kept: with 4 items in
        // RateList, Select(RateList, 4) stores -1, while index 4 is valid in the other lists,
        // which have 6.
        const int items = list == ControlId::RateList ? 4 : 6;
        selection_[list] = (index >= 0 && index < items) ? index : -1;
    }

    // Controls start enabled, as the window creates them.
    bool Enabled(ControlId id) const {
        auto it = enabled_.find(id);
        return it == enabled_.end() || it->second;
    }
    bool WasEnableCalled(ControlId id) const { return enabled_.count(id) != 0; }
    // Enabled() reads this same map, so clearing it also makes every control count as enabled
    // again, even one that was disabled before.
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
    int FullScan() override {
        ++scans;
        // The counter has already moved when onScan runs, and scanResult is read only afterwards,
        // so a callback can tell which scan it is in and choose what that scan returns.
        if (onScan) onScan();
        return scanResult;
    }
    bool HasMonitorSelection() const override { return selected; }

    std::vector<unsigned> intervals;
    int scans = 0;
    int scanResult = 1;
    bool selected = false;
    std::function<void()> onScan;
};

// Registers of the main chip, the companion and the controller, answering
// through the recording fake in either arrangement. Failures by device and register.
class RegisterModel {
public:
    explicit RegisterModel(qvio32::RecordingFake& io) {
        // The responder keeps a pointer to this object, so the model has to stay at one address
        // and outlive the last call made through io. A copy would not be the one that answers.
        io.SetResponder([this](const qvio32::Call& c) { return Answer(c); });
    }

    std::array<std::array<uint8_t, 16>, 2> chip{};
    std::map<uint16_t, std::vector<uint8_t>> controller;
    // Both sets match only the register a transfer starts at. With {Main, 5} in failReads, a read
    // of 4 registers from 5 fails, but one from 4 that runs across 5 succeeds.
    std::set<std::pair<DeviceIndex, uint16_t>> failReads;
    std::set<std::pair<DeviceIndex, uint16_t>> failWrites;

private:
    qvio32::Reply Answer(const qvio32::Call& c);
    std::vector<uint8_t> Bytes(DeviceIndex device, uint16_t reg, uint8_t count) const;
    bool Store(DeviceIndex device, uint16_t reg, const std::vector<uint8_t>& data);

    // The reply to the last relay frame, held until the read that fetches it. It starts out
    // failed, so a read with no frame before it fails too.
    qvio32::Reply pending_{0, {}};
};

inline qvio32::Reply RegisterModel::Answer(const qvio32::Call& c) {
    using qvio32::Op;
    const auto deviceAt = [](uint8_t address) -> DeviceIndex {
        for (DeviceIndex d = 0; d < 4; ++d)
            if (kDeviceAddress[d] == address) return d;
        return 0xFF;
    };
    if (c.op == Op::IORead) {
        const DeviceIndex d = deviceAt(c.address);
        if (failReads.count({d, c.reg})) return {0, {}};
        return {1, Bytes(d, c.reg, c.count)};
    }
    if (c.op == Op::IOWrite) return {Store(deviceAt(c.address), c.reg, c.data) ? 1 : 0, {}};
    if (c.op == Op::IOWrite_Noaddr && c.address == kDeviceAddress[Controller] && c.data.size() >= 2) {
        const uint8_t command = c.data[0];
        const uint8_t length = c.data[1];
        const std::vector<uint8_t> data(c.data.begin() + 2, c.data.end());
        // The top two bits of the command pick the kind of frame and the low bits hold the
        // register: six bits for the controller, four for a chip, whose device number sits at
        // DeviceShift.
        switch (command & 0xC0) {
            case relay::ChipWrite: {
                const DeviceIndex d = (command >> relay::DeviceShift) & 1;
                // A failed chip write still lets the fetching read succeed; the failure is in its
                // one data byte, 1 for failed and 0 for stored. A failed controller write below
                // makes the fetching read itself fail.
                pending_ = {1, {static_cast<uint8_t>(Store(d, command & 0x0F, data) ? 0 : 1)}};
                break;
            }
            case relay::ControllerWrite:
                pending_ = {Store(Controller, command & 0x3F, data) ? 1 : 0, {0}};
                break;
            case relay::ControllerRead:
                pending_ = failReads.count({Controller, command & 0x3F})
                               ? qvio32::Reply{0, {}}
                               : qvio32::Reply{1, Bytes(Controller, command & 0x3F, length)};
                break;
            default: {
                const DeviceIndex d = (command >> relay::DeviceShift) & 1;
                pending_ = failReads.count({d, command & 0x0F}) ? qvio32::Reply{0, {}}
                                                                : qvio32::Reply{1, Bytes(d, command & 0x0F, length)};
            }
        }
        // Sending the frame succeeds even when the register access failed, so callers learn of the
        // failure only from the read that follows.
        return {1, {}};
    }
    if (c.op == Op::IORead_Noaddr && c.address == kDeviceAddress[Controller]) {
        qvio32::Reply r = pending_;
        // Each reply can be fetched once; a second read without a new frame gets a failure.
        pending_ = {0, {}};
        return r;
    }
    return {1, {}};
}

inline std::vector<uint8_t> RegisterModel::Bytes(DeviceIndex device, uint16_t reg, uint8_t count) const {
    std::vector<uint8_t> out(count, 0);
    if (device == Main || device == Companion) {
        // Registers past the end read as zero. Reading 4 from register 14 gives registers 14 and
        // 15, then two zeros.
        for (uint8_t i = 0; i < count && reg + i < 16; ++i) out[i] = chip[device][reg + i];
    } else if (auto it = controller.find(reg); it != controller.end()) {
        // A controller entry is one block under its first register. Reading never runs on into the
        // next entry, and missing bytes or a missing entry read as zero.
        for (size_t i = 0; i < count && i < it->second.size(); ++i) out[i] = it->second[i];
    }
    return out;
}

inline bool RegisterModel::Store(DeviceIndex device, uint16_t reg, const std::vector<uint8_t>& data) {
    if (failWrites.count({device, reg})) return false;
    if (device == Main || device == Companion) {
        // A chip write keeps only its first byte, in the register given by the low four bits;
        // further bytes are dropped. A controller write replaces the whole block, even with a
        // shorter one.
        if (!data.empty()) chip[device][reg & 0x0F] = data[0];
    } else if (device == Controller) {
        controller[reg] = data;
    }
    return true;
}

// A program state, the recording fake with the register model, and all panels.
struct PanelRig {
    explicit PanelRig(bool relay = false, bool singleChip = true, bool companion = false) {
        // This body runs after all members are built, panels included, so the panels' constructor
        // does not see these values; Start does. Filling the registers directly leaves no trace.
        state.LinkState.AdapterOpen = 1;
        state.LinkState.RelayMode = relay;
        state.LinkState.SingleChipPack = singleChip;
        state.LinkState.TwoChipPack = !singleChip;
        state.LinkState.CompanionPresent = companion;
        board.controller[ctrl::CurrentDirections] = {0, 0};
        board.controller[ctrl::FirmwareVersion] = {0x05, 0x03};
        board.controller[ctrl::CB_MAXCELLNUM] = {2};
    }
    // Runs the panels' start-up and forgets its traffic and messages.
    void Start() {
        panels.Start({}, {});
        // Only the traffic and the prompts are cleared. Lamp log, enable calls and scan count
        // still include the start-up.
        io.ClearCalls();
        prompts.Clear();
    }
    std::vector<std::string> Trace() const { return io.Trace(); }

    // Members are built in this order and destroyed in reverse. Each one takes references to those
    // above it, so moving a line up can hand over an object that does not exist yet.
    ProgramState state;
    qvio32::RecordingFake io;
    RegisterModel board{io};
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::FakeSleeper sleeper;
    Link link{io, state.LinkState, prompts};
    Services services{state, link, prompts, sleeper};
    FakeView view;
    FakeMonitor monitor;
    kelvaro::testing::FakeTimer timer;
    // Used only for its address, which gives the panels an owner that is not null.
    int window = 0;
    Owner owner = &window;
    int patches = 0;
    MainWindowPanels panels{services, view, monitor, timer, owner, [this] { ++patches; }};
};

}  // namespace kelvaro::panels::testing
