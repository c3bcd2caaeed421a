// The panels on the simulated board, with the real Monitor page logic behind
// polling: faults reach the lamps, every switch reaches the board.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "core/readings.h"
#include "core/state.h"
#include "pages/monitor/measurement.h"
#include "pages/monitor/monitor_logic.h"
#include "qvio32/sim/sim_board.h"
#include "tests/panels/panel_rig.h"
#include "tests/support/refereed_board.h"

namespace kelvaro::panels {
namespace {

using qvio32::sim::Arrangement;
using qvio32::sim::Event;
using qvio32::sim::SimBoard;
using Id = ControlId;

// Records the texts that the real Monitor logic writes. A key missing from either map means that
// field was never written. Lamp and busy calls are dropped, and the page always reports "ALL"
// unless a test changes item.
class MonitorWindow final : public monitor::MonitorView {
public:
    void SetReadingText(int column, int position, const std::string& text) override {
        readings[{column, position}] = text;
    }
    void SetFieldText(monitor::MonitorField field, const std::string& text) override { fields[field] = text; }
    void SetLampState(monitor::MonitorLamp, LampState) override {}
    int MonitorItem() const override { return item; }
    int OverVoltageItem() const override { return monitor::kDefaultOverVoltageItem; }
    int UnderVoltageItem() const override { return monitor::kDefaultUnderVoltageItem; }
    monitor::MonitorRadios Radios() const override { return {}; }
    void SetBusy(bool) override {}

    int item = monitor::kMonitorItemAll;
    std::map<std::pair<int, int>, std::string> readings;
    std::map<monitor::MonitorField, std::string> fields;
};

qvio32::sim::SimConditions Quiet() {
    qvio32::sim::SimConditions c;
    c.Quiet = true;
    return c;
}

// The rig with real logic on both sides: the Monitor page replaces FakeMonitor, so a polling tick
// runs a true scan against the simulated registers.
struct SimRig {
    explicit SimRig(Arrangement arrangement) : sim(arrangement, Quiet()) {
        // Detection comes first because its result is handed to the panels' start-up, and the link
        // state it works on decides which controls and transfers follow.
        const DetectedStatus detected = link.DetectChips(owner);
        // Direct, the Monitor page needs the partition the Pack tab would set.
        state.MainCellPartition = 6;
        monitor.OnPageShown(true);
        panels.Start(detected, {});
    }
    // One polling interval passes on the board, then the timer fires.
    void Tick() {
        // Uses the period the timer was last started with, so the first tick after "Auto" passes
        // the first interval and later ticks the later one. PollTick is called even when the timer
        // is stopped, so tests check timer.active themselves.
        sim.AdvanceMs(timer.period);
        panels.Poll.PollTick();
    }
    void ClickAuto() {
        view.Click(Id::Auto);
        panels.Poll.StartAutoPolling();
    }

    ProgramState state;
    kelvaro::testing::RefereedBoard sim;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::BoardSleeper sleeper{sim};
    Link link{sim, state.LinkState, prompts};
    Services services{state, link, prompts, sleeper};
    int window = 0;
    Owner owner{&window};
    testing::FakeView view;
    MonitorWindow monitorWindow;
    // Declared before the panels, which keep using it for their scans, and so destroyed after
    // them.
    monitor::MonitorLogic monitor{services, monitorWindow, owner};
    kelvaro::testing::FakeTimer timer;
    MainWindowPanels panels{services, view, monitor, timer, owner};
};

// The direct two-chip arrangement is not in this list; the readings sink test adds it.
constexpr Arrangement kArrangements[] = {Arrangement::RelaySingle, Arrangement::DirectSingle, Arrangement::RelayTwo};

// Follows one fault through its whole life: healthy start, fault, DFET switched back on, reset.
// The lamp and the DFET button are checked separately because they recover at different steps.
TEST(PanelsOnSimBoard, ShortCircuitTurnsTheLampRedAndDfetOff) {
    for (Arrangement a : kArrangements) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(a));
        SimRig rig(a);
        ASSERT_TRUE(rig.state.LinkState.ChipPresent());
        EXPECT_EQ(rig.view.firmwareLine, "QV7731 Firmware v. 5.03");
        EXPECT_EQ(rig.view.Lamp(Id::LampShortCircuit), LampState::Green);
        EXPECT_EQ(rig.view.colorIndex[Id::Dfet], 1u);
        EXPECT_EQ(rig.view.colorIndex[Id::Discharging], 1u) << "load current while DFET is on";

        rig.ClickAuto();
        rig.Tick();
        // The board changes between two polls, so the panels can learn of it only from the next
        // tick.
        rig.sim.Trigger(Event::ShortCircuit);
        rig.Tick();
        EXPECT_EQ(rig.view.Lamp(Id::LampShortCircuit), LampState::Red);
        EXPECT_EQ(rig.view.colorIndex[Id::Dfet], 0u);
        EXPECT_FALSE(rig.panels.Status.DfetOn());
        EXPECT_EQ(rig.view.colorIndex[Id::Discharging], 0u);
        EXPECT_TRUE(rig.view.Enabled(Id::ResetOverCurrent));
        EXPECT_TRUE(rig.prompts.Messages().empty());

        // Switching DFET on again clears the chip's fault; the lamp waits for the reset.
        rig.panels.Status.ToggleDfet();
        // Reads the chip's register from the board instead of the view, which proves that the
        // toggle was written and not merely displayed.
        EXPECT_TRUE(rig.sim.ChipRegister(0, chip::FetControl) & chip::Fet_Discharge);
        rig.Tick();
        // A tick that reads a healthy chip does not turn the lamp green: red is held until
        // ResetOverCurrent, so a short fault stays visible to the user.
        EXPECT_EQ(rig.view.Lamp(Id::LampShortCircuit), LampState::Red);
        rig.panels.Status.ResetOverCurrent();
        rig.Tick();
        EXPECT_EQ(rig.view.Lamp(Id::LampShortCircuit), LampState::Green);
        EXPECT_EQ(rig.view.colorIndex[Id::Dfet], 1u);
        EXPECT_TRUE(rig.timer.active);
    }
}

TEST(PanelsOnSimBoard, AutoKeepsLampsCellsAndMonitorLive) {
    for (Arrangement a : kArrangements) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(a));
        SimRig rig(a);
        rig.view.Select(Id::RateList, 1);  // "2s"
        rig.ClickAuto();
        // Entry 1 waits 5000 ms before the first tick; that tick then restarts the timer with 2000
        // ms.
        EXPECT_EQ(rig.timer.period, 5000u);
        rig.Tick();
        EXPECT_EQ(rig.timer.period, 2000u);
        const std::string packBefore = rig.monitorWindow.fields[monitor::MonitorField::PackVoltage];
        // The comparison below would pass against an empty text, so the first scan must have shown
        // a voltage.
        ASSERT_FALSE(packBefore.empty());

        // Set on the chip behind the panels' back: the box can become checked only if the tick
        // reads the balance register again.
        rig.sim.SetChipRegister(0, chip::CellBalance, chip::CellBalanceBit(2));
        rig.sim.SetExternalTemperature(65.0);
        for (int cell = 1; cell <= 7; ++cell) rig.sim.SetCellVoltage(0, cell, 3.9);
        rig.Tick();
        EXPECT_TRUE(rig.view.IsChecked(Id::MainCb2));
        EXPECT_EQ(rig.view.Lamp(Id::LampExtOverTemp), LampState::Red);
        EXPECT_NE(rig.monitorWindow.fields[monitor::MonitorField::PackVoltage], packBefore);
        EXPECT_FALSE(rig.monitorWindow.fields[monitor::MonitorField::Rate].empty());
        EXPECT_TRUE(rig.timer.active);
        // The streamed front() is evaluated only when the check fails, that is when there is at
        // least one message, so an empty list is never dereferenced.
        EXPECT_TRUE(rig.prompts.Messages().empty()) << rig.prompts.Messages().front();
    }
}

// Drives the switches one after another on the same board, so later checks run with the earlier
// changes in place. Results are taken from the chip and controller registers, not from the button
// colors.
TEST(PanelsOnSimBoard, EverySwitchChangesTheBoard) {
    for (Arrangement a : {Arrangement::RelaySingle, Arrangement::DirectSingle}) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(a));
        SimRig rig(a);
        const bool relay = a == Arrangement::RelaySingle;
        rig.panels.Status.ToggleCfet();
        // CFET is on after start-up, so the first toggle must clear its bit.
        EXPECT_FALSE(rig.sim.ChipRegister(0, chip::FetControl) & chip::Fet_Charge);
        rig.panels.Status.ToggleLoadMonitor();
        EXPECT_TRUE(rig.sim.ChipRegister(0, chip::FetControl) & chip::Fet_LoadMonitor);
        rig.panels.BalanceFlags.ToggleCell(5);
        // Compares the whole register, so a balance bit set for another cell would fail too.
        EXPECT_EQ(rig.sim.ChipRegister(0, chip::CellBalance), chip::CellBalanceBit(5));
        rig.panels.BalanceFlags.ToggleUserFlag(1);
        EXPECT_TRUE(rig.sim.ChipRegister(0, chip::AnalogOut) & chip::AnalogOut_UserFlag1);
        rig.panels.BalanceFlags.ToggleUserFlag(3);
        EXPECT_TRUE(rig.sim.ChipRegister(0, chip::WriteEnable) & chip::WriteEnable_UserFlag3);
        // Entries count from 1, so index 5 stands for "6". With the relay, that 6 is written to
        // the controller; in the direct arrangement the controller's register keeps 2, while the
        // program's own parameter becomes 6 in both.
        rig.view.Select(Id::MaxList, 5);
        rig.panels.BalanceFlags.MaxCellsChanged();
        EXPECT_EQ(rig.sim.ControllerRegister(ctrl::CB_MAXCELLNUM), std::vector<uint8_t>{uint8_t(relay ? 6 : 2)});
        EXPECT_EQ(rig.state.FirmwareParameters.CB_MAXCELLNUM, 6);
        EXPECT_TRUE(rig.prompts.Messages().empty());

        rig.panels.BalanceFlags.Sleep();
        EXPECT_TRUE(rig.sim.Asleep());
        // Asleep, nothing answers: the next tick's failed read ends automatic polling.
        rig.ClickAuto();
        rig.Tick();
        EXPECT_FALSE(rig.timer.active);
        // The click above had checked "Auto"; the mark on "Manual" is set by the logic when it
        // gives up polling.
        EXPECT_TRUE(rig.view.IsChecked(Id::Manual));
    }
}

// What a recorder is handed: every measurement, as it completes.
struct CollectingSink final : ReadingsSink {
    // Stores a copy, so each row keeps its values after the next measurement.
    void OnMonitorReadings(const MonitorReadings& r) override { monitor.push_back(r); }
    void OnStatusReadings(const StatusReadings& r) override { status.push_back(r); }
    std::vector<MonitorReadings> monitor;
    std::vector<StatusReadings> status;
};

// Runs two equal rigs through the same steps, one with a sink and one without. Equal transfer
// counts show that recording costs no bus traffic, and the recorded rig's rows are then compared
// with the texts on its own window.
TEST(PanelsOnSimBoard, ReadingsSinkGetsWhatEachMeasurementShowedAndAddsNoTraffic) {
    for (Arrangement a :
         {Arrangement::RelaySingle, Arrangement::DirectSingle, Arrangement::RelayTwo, Arrangement::DirectTwo}) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(a));
        SimRig plain(a);
        SimRig recorded(a);
        CollectingSink sink;
        // Attached after the rig's start-up, so the start-up refresh leaves no row and the counts
        // below begin with "Auto".
        recorded.monitor.SetReadingsSink(&sink);
        recorded.panels.Status.SetReadingsSink(&sink);
        for (SimRig* rig : {&plain, &recorded}) {
            // Puts one cell high, matching the OverVoltage flag expected true below while
            // UnderVoltage stays false.
            rig->sim.SetCellVoltage(0, 1, 4.35);
            rig->ClickAuto();
            rig->Tick();
            rig->Tick();
        }
        EXPECT_EQ(recorded.sim.TransferCount(), plain.sim.TransferCount());

        // "Auto" refreshes the status once; every tick refreshes it, then scans.
        ASSERT_EQ(sink.status.size(), 3u);
        ASSERT_EQ(sink.monitor.size(), 2u);
        const MonitorReadings& m = sink.monitor.back();
        const MonitorWindow& shown = recorded.monitorWindow;
        int cells = 0;
        for (int chip = 0; chip < 2; ++chip) {
            for (int i = 0; i < 7; ++i) {
                // A position that was never written counts as an empty text, the same as a reading
                // that is absent from the row.
                const auto field = shown.readings.find({chip, i});
                const std::string text = field == shown.readings.end() ? "" : field->second;
                const auto& cell = m.Cells[chip][i];
                // Counts the readings present, because absent readings match empty fields and a
                // scan that measured nothing would otherwise pass this loop.
                cells += cell ? 1 : 0;
                // The direct two-chip scan reads the companion's channel 7 into a field the page leaves empty.
                if (a == Arrangement::DirectTwo && chip == 1 && i == 5) {
                    EXPECT_TRUE(cell.has_value());
                    EXPECT_EQ(text, "");
                    continue;
                }
                EXPECT_EQ(cell ? monitor::FormatReading(*cell) : "", text) << chip << " " << i;
            }
        }
        EXPECT_GE(cells, 5);
        // value() throws when the reading is absent, so a missing measurement fails the test
        // instead of comparing rubbish.
        EXPECT_EQ(monitor::FormatReading(m.PackVoltage.value()), shown.fields.at(monitor::MonitorField::PackVoltage));
        EXPECT_EQ(monitor::FormatReading(m.CellSum.value()), shown.fields.at(monitor::MonitorField::CellSum));
        EXPECT_EQ(monitor::FormatRate(m.Rate.value()), shown.fields.at(monitor::MonitorField::Rate));
        // Column 0 holds the seven cells at positions 0 to 6, so the external and internal
        // voltages follow at 7 and 8.
        EXPECT_EQ(monitor::FormatReading(m.InternalVolts.value()), shown.readings.at({0, 8}));
        EXPECT_EQ(monitor::FormatReading(m.ExternalVolts.value()), shown.readings.at({0, 7}));
        EXPECT_NEAR(m.InternalCelsius.value(), 26.0, 1.0);
        EXPECT_NEAR(m.ExternalCelsius.value(), 25.0, 3.0);
        EXPECT_EQ(m.OverVoltage, true);
        EXPECT_EQ(m.UnderVoltage, false);

        const StatusReadings& s = sink.status.back();
        // An empty optional is not equal to false, so this also requires that each lamp was really
        // read.
        for (const auto& lamp : s.Lamps) EXPECT_EQ(lamp, false);
        EXPECT_EQ(s.Dfet, true);
        EXPECT_EQ(s.Cfet, true);
        EXPECT_EQ(s.Discharging, 1);
        EXPECT_EQ(s.Charging, 0);
    }
}

// Separates "not measured" from "measured as off or zero": a device that stops answering must
// leave empty values in the row, never a stale or default one.
TEST(PanelsOnSimBoard, FailedReadingsAreEmptyButTheMeasurementIsStillHandedOn) {
    SimRig rig(Arrangement::DirectSingle);
    CollectingSink sink;
    rig.monitor.SetReadingsSink(&sink);
    rig.panels.Status.SetReadingsSink(&sink);
    // Both devices still answer here, so the click delivers the first of the two status rows; the
    // failing tick delivers the second.
    rig.ClickAuto();
    rig.sim.FailDevice(0x94);  // the A/D converter stops answering
    rig.sim.FailDevice(0x50);  // and so does the main chip
    rig.Tick();
    ASSERT_EQ(sink.status.size(), 2u);
    for (const auto& lamp : sink.status.back().Lamps) EXPECT_FALSE(lamp.has_value());
    EXPECT_FALSE(sink.status.back().Dfet.has_value());
    // The failed status refresh ends the tick before the scan: no scan, no monitor row.
    EXPECT_TRUE(sink.monitor.empty());

    // Just the main chip comes back. The A/D converter stays silent, so the cells and both
    // voltages remain empty while the controller's pack voltage is present.
    rig.sim.FailDevice(0x50, false);
    // Called directly on the page, because the failed tick has ended automatic polling.
    rig.monitor.RefreshSelected();  // "Refresh" on "ALL"
    ASSERT_EQ(sink.monitor.size(), 1u);
    const MonitorReadings& m = sink.monitor.back();
    EXPECT_FALSE(m.InternalVolts || m.ExternalVolts);
    for (const auto& chip : m.Cells)
        for (const auto& cell : chip) EXPECT_FALSE(cell.has_value());
    EXPECT_TRUE(m.PackVoltage.has_value()) << "the controller still answers the pack voltage";
}

}  // namespace
}  // namespace kelvaro::panels
