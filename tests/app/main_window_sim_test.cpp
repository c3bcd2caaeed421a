// The whole main window on the simulated board: start-up in every arrangement,
// the panels' switches reaching the board, polling driven by a hand timer, and
// "WRITE TO FLASH" writing an image with the values the pages hold. Recording
// is in main_window_recording_test.cpp.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/charts_window.h"
#include "app/recording_control.h"
#include "app/utility_dlg.h"
#include "controls/color_button.h"
#include "controls/led_button.h"
#include "controls/tab_host.h"
#include "controls/ui_thread.h"
#include "image_patch/image_patch.h"
#include "link/registers.h"
#include "pages/board_page.h"
#include "panels/panel_messages.h"
#include "qvio32/none_backend.h"
#include "qvio32/sim/sim_board.h"
#include "recording/chart_model.h"
#include "tests/app/sim_window.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_timer.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/refereed_board.h"
#include "tests/support/temp_dir.h"
#include "tests/support/widget_finders.h"

namespace {

using namespace kelvaro::testing::main_window;

constexpr Id kLamps[] = {Id::LampWakeUp,       Id::LampExtOverTemp,          Id::LampIntOverTemp,      Id::LampLoadFail,
                         Id::LampShortCircuit, Id::LampDischargeOverCurrent, Id::LampChargeOverCurrent};
constexpr Id kCellBoxes[] = {Id::MainCb1, Id::MainCb2, Id::MainCb3, Id::MainCb4, Id::MainCb5, Id::MainCb6};
constexpr Id kUserFlags[] = {Id::UserFlag0, Id::UserFlag1, Id::UserFlag2, Id::UserFlag3};

// --- Start-up in each arrangement ---

struct StartCase {
    const char* name;
    std::optional<Arrangement> arrangement;
    bool chip;                          // chip controls enabled, lamps lit
    const char* maxItem;                // "MAX #" text after start-up
    const char* firmwareLine;           // "" when nothing answers
    std::vector<std::string> messages;  // shown during start-up, in order
};

void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class MainWindowStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(MainWindowStart, PanelsShowThePackAndFollowTheEnableRules) {
    const StartCase& c = GetParam();
    SimWindow w(c.arrangement);
    EXPECT_EQ(w.prompts.Messages(), c.messages);
    for (const auto& shown : w.prompts.shown) EXPECT_EQ(shown.kind, kelvaro::testing::Shown::Message);

    // A healthy pack shows green lamps; without a chip they stay grey.
    for (Id lamp : kLamps) EXPECT_EQ(w.LampState(lamp), c.chip ? kelvaro::LedGreen : kelvaro::LedGrey);
    // Both FETs start on: green faces on red/green buttons.
    for (Id fet : {Id::Dfet, Id::Cfet}) {
        EXPECT_EQ(w.Enabled(fet), c.chip);
        if (c.chip) {
            EXPECT_EQ(w.ColorIndex(fet), 1u);
            EXPECT_EQ(w.dlg->ColorButton(fet)->FaceColor(), QColor(0, 255, 0));
        }
    }
    // The load runs while DFET is on; no charger: Discharging green, Charging white.
    if (c.chip) {
        EXPECT_EQ(w.dlg->ColorButton(Id::Discharging)->FaceColor(), QColor(0, 255, 0));
        EXPECT_EQ(w.dlg->ColorButton(Id::Charging)->FaceColor(), QColor(255, 255, 255));
    }
    EXPECT_EQ(w.dlg->LineEdit(Id::FirmwareLine)->text().toStdString(), c.firmwareLine);

    EXPECT_TRUE(w.Checked(Id::Manual));
    EXPECT_FALSE(w.Checked(Id::Auto));
    EXPECT_EQ(w.dlg->ComboBox(Id::RateList)->currentText(), "1s");
    EXPECT_EQ(w.dlg->ComboBox(Id::MaxList)->currentText().toStdString(), c.maxItem);
    EXPECT_FALSE(w.timer.active);

    for (Id id : {Id::EnableLoadMonitor, Id::StatusRefresh, Id::Manual, Id::Auto, Id::CellRefresh, Id::Discharging,
                  Id::Charging, Id::ReadButton, Id::WriteButton})
        EXPECT_EQ(w.Enabled(id), c.chip) << kelvaro::layout::AccessibleName(kelvaro::layout::Find(id));
    for (Id id : kCellBoxes) EXPECT_EQ(w.Enabled(id), c.chip);
    for (Id id : kUserFlags) EXPECT_EQ(w.Enabled(id), c.chip);
    // No latch yet; "Sleep" and "WRITE TO FLASH" are never disabled.
    EXPECT_FALSE(w.Enabled(Id::ResetOverCurrent));
    EXPECT_TRUE(w.Enabled(Id::SleepButton));
    EXPECT_TRUE(w.Enabled(Id::WriteToFlash));

    // The chip's balance and user-flag bits all start clear.
    for (Id id : kCellBoxes) EXPECT_FALSE(w.Checked(id));
    for (Id id : kUserFlags) EXPECT_FALSE(w.Checked(id));
}

const char* const kFirmware503 = "QV7731 Firmware v. 5.03";

INSTANTIATE_TEST_SUITE_P(
    Arrangements, MainWindowStart,
    ::testing::Values(StartCase{"relay_single", Arrangement::RelaySingle, true, "2", kFirmware503, {}},
                      StartCase{"relay_two", Arrangement::RelayTwo, true, "2", kFirmware503, {}},
                      StartCase{"direct_single", Arrangement::DirectSingle, true, "4", kFirmware503, {}},
                      StartCase{"direct_two", Arrangement::DirectTwo, true, "4", kFirmware503, {}},
                      StartCase{"direct_two_silent",
                                Arrangement::DirectTwoSilent,
                                true,
                                "4",
                                kFirmware503,
                                {kelvaro::kCompanionMissingText}},
                      StartCase{"silent", Arrangement::Silent, false, "", "", {}},
                      StartCase{"no_adapter", std::nullopt, false, "", "", {kelvaro::kAdapterMissingText}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// One failed transfer, the main chip's 00H read at detection, on a direct
// board: the controller answers the relay probe, so detection concludes relay;
// the first relayed chip read fails and the link finds the chip directly.
TEST(MainWindowStart, AGlitchOnTheFirstDirectReadStillStartsDirect) {
    for (Arrangement arrangement : {Arrangement::DirectSingle, Arrangement::DirectTwo}) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(arrangement));
        SimWindow w(arrangement, [](SimBoard& sim) { sim.FailNthTransfer(1); });
        EXPECT_EQ(w.prompts.Messages(), std::vector<std::string>{});
        EXPECT_EQ(w.state.LinkState.RelayMode, 0);
        EXPECT_EQ(w.state.LinkState.TwoChipPack, arrangement == Arrangement::DirectTwo ? 1 : 0);
        EXPECT_EQ(w.state.LinkState.CompanionPresent, arrangement == Arrangement::DirectTwo ? 1 : 0);
        for (Id lamp : kLamps) EXPECT_EQ(w.LampState(lamp), kelvaro::LedGreen);
        EXPECT_EQ(w.dlg->LineEdit(Id::FirmwareLine)->text().toStdString(), kFirmware503);
        EXPECT_EQ(w.dlg->ComboBox(Id::MaxList)->currentText().toStdString(), "4");
        w.Click(Id::Dfet);
        EXPECT_EQ(w.sim->ChipRegister(0, kelvaro::chip::FetControl) & kelvaro::chip::Fet_Discharge, 0);
        // What the glitch costs on the bus: one relayed chip read the direct wiring does not carry.
        const qvio32::sim::Violations v = static_cast<RefereedBoard*>(w.sim)->TakeViolations();
        EXPECT_EQ(v.UnreachableDevice, 1u);
        EXPECT_EQ(v.ReadWithNothingPending, 1u);
        EXPECT_EQ(v.Total(), 2u);
    }
}

// Reads on the bus, named the same in both arrangements: "read D RR" for
// device D (0 main, 1 companion, 3 controller) and register RR.
class ReadLog final : public qvio32::Backend {
public:
    explicit ReadLog(qvio32::Backend& inner) : inner_(inner) {}
    int OpenIODriver() override { return inner_.OpenIODriver(); }
    int FetchDeviceID(int index, unsigned char* id16) override { return inner_.FetchDeviceID(index, id16); }
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override {
        return inner_.IOWrite(address, reg, count, data);
    }
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override {
        const int ok = inner_.IORead(address, reg, count, dest);
        if (ok && (address == kelvaro::kDeviceAddress[kelvaro::Main] ||
                   address == kelvaro::kDeviceAddress[kelvaro::Companion]))
            Add(address == kelvaro::kDeviceAddress[kelvaro::Main] ? 0 : 1, reg);
        return ok;
    }
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override {
        const int ok = inner_.IOWrite_Noaddr(address, count, data);
        if (ok && address == kelvaro::kDeviceAddress[kelvaro::Controller] && count >= 2) {
            const uint8_t command = data[0];
            if ((command & 0xC0) == 0) Add((command >> kelvaro::relay::DeviceShift) & 1, command & 0x0F);
            if ((command & 0xC0) == kelvaro::relay::ControllerRead) Add(3, command & 0x3F);
        }
        return ok;
    }
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override {
        return inner_.IORead_Noaddr(address, count, dest);
    }
    std::vector<std::string> reads;

private:
    void Add(int device, unsigned reg) {
        char text[16];
        std::snprintf(text, sizeof text, "read %d %02X", device, reg);
        reads.emplace_back(text);
    }
    qvio32::Backend& inner_;
};

struct OrderCase {
    const char* name;
    Arrangement arrangement;
    const char* detection;            // the first read that answers
    std::vector<std::string> panels;  // the last reads of start-up
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class MainWindowStartOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(MainWindowStartOrder, PagesFirstThenThePanelsInTheirOrder) {
    const OrderCase& c = GetParam();
    kelvaro::ProgramState state;
    RefereedBoard sim(c.arrangement, Quiet());
    ReadLog log(sim);
    kelvaro::testing::FakePrompts prompts;
    BoardSleeper sleeper(&sim);
    kelvaro::Link link{log, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    kelvaro::testing::FakeTimer timer;
    CUtilityDlg dlg(services, true, timer);
    dlg.OnInitDialog();

    // Detection, then the pages' own start-up, then the panels, with nothing after them.
    ASSERT_GT(log.reads.size(), c.panels.size());
    EXPECT_EQ(log.reads.front(), c.detection);
    const std::vector<std::string> tail(log.reads.end() - static_cast<std::ptrdiff_t>(c.panels.size()),
                                        log.reads.end());
    EXPECT_EQ(tail, c.panels);
    EXPECT_TRUE(prompts.Messages().empty());
}

// FET buttons (04H); status lamps (00H, 01H, 04H, the companion's 00H and 01H,
// directions 25H, firmware 20H); cell balance (02H, in relay mode 1CH and 1DH);
// user flags (03H, 08H).
INSTANTIATE_TEST_SUITE_P(Arrangements, MainWindowStartOrder,
                         ::testing::Values(OrderCase{"direct_single",
                                                     Arrangement::DirectSingle,
                                                     "read 0 00",
                                                     {"read 0 04", "read 0 00", "read 0 01", "read 0 04", "read 3 25",
                                                      "read 3 20", "read 0 02", "read 0 03", "read 0 08"}},
                                           OrderCase{"relay_two",
                                                     Arrangement::RelayTwo,
                                                     "read 3 00",
                                                     {"read 0 04", "read 0 00", "read 0 01", "read 0 04", "read 1 00",
                                                      "read 1 01", "read 3 25", "read 3 20", "read 0 02", "read 1 02",
                                                      "read 3 1C", "read 3 1D", "read 0 03", "read 0 08"}}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(MainWindowStart, MaxShowsTheControllersValueInRelayMode) {
    SimBoard probe(Arrangement::RelaySingle);  // the start value the controller holds
    ASSERT_EQ(probe.ControllerRegister(ctrl::CB_MAXCELLNUM).at(0), 2);

    kelvaro::ProgramState state;
    RefereedBoard sim(Arrangement::RelayTwo, Quiet());
    sim.SetControllerRegister(ctrl::CB_MAXCELLNUM, {3});
    sim.SetChipRegister(0, chip::CellBalance, 0x06);
    sim.SetChipRegister(0, chip::WriteEnable, 0x10);
    kelvaro::testing::FakePrompts prompts;
    BoardSleeper sleeper(&sim);
    kelvaro::Link link{sim, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    kelvaro::testing::FakeTimer timer;
    CUtilityDlg dlg(services, true, timer);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.ComboBox(Id::MaxList)->currentText(), "3");
    EXPECT_EQ(state.FirmwareParameters.CB_MAXCELLNUM, 3);
    // Cell boxes and user flags reflect the chip: 02H = 0x06 is cells 1 and 2, 08H bit 4 is user flag 3.
    EXPECT_TRUE(dlg.CheckBox(Id::MainCb1)->isChecked());
    EXPECT_TRUE(dlg.CheckBox(Id::MainCb2)->isChecked());
    EXPECT_FALSE(dlg.CheckBox(Id::MainCb3)->isChecked());
    EXPECT_TRUE(dlg.CheckBox(Id::UserFlag3)->isChecked());
    EXPECT_FALSE(dlg.CheckBox(Id::UserFlag2)->isChecked());
}

// --- Faults and the FET switches ---

class MainWindowOnBoard : public ::testing::TestWithParam<Arrangement> {};

TEST_P(MainWindowOnBoard, ShortCircuitLatchesTheLampAndSwitchesDfetOff) {
    SimWindow w(GetParam());
    w.sim->Trigger(Event::ShortCircuit);
    w.Click(Id::StatusRefresh);
    EXPECT_EQ(w.LampState(Id::LampShortCircuit), kelvaro::LedRed);
    EXPECT_EQ(w.dlg->Lamp(Id::LampShortCircuit)->accessibleDescription(), "red");
    EXPECT_EQ(w.LampState(Id::LampDischargeOverCurrent), kelvaro::LedGreen);
    EXPECT_TRUE(w.Enabled(Id::ResetOverCurrent));
    // The board switched the discharge FET off; the load stops.
    EXPECT_EQ(w.ColorIndex(Id::Dfet), 0u);
    EXPECT_EQ(w.dlg->ColorButton(Id::Dfet)->FaceColor(), QColor(255, 0, 0));
    EXPECT_EQ(w.ColorIndex(Id::Cfet), 1u);
    EXPECT_EQ(w.dlg->ColorButton(Id::Discharging)->FaceColor(), QColor(255, 255, 255));

    // Switching DFET on again clears the chip's fault, but the lamp holds until reset.
    w.Click(Id::Dfet);
    EXPECT_EQ(w.sim->ChipRegister(0, chip::FetControl) & chip::Fet_Discharge, chip::Fet_Discharge);
    EXPECT_EQ(w.ColorIndex(Id::Dfet), 1u);
    w.Click(Id::StatusRefresh);
    EXPECT_EQ(w.sim->ChipRegister(0, chip::Status1) & chip::Status1_ShortCircuit, 0);
    EXPECT_EQ(w.LampState(Id::LampShortCircuit), kelvaro::LedRed);
    w.Click(Id::ResetOverCurrent);
    EXPECT_EQ(w.LampState(Id::LampShortCircuit), kelvaro::LedGreen);
    EXPECT_FALSE(w.Enabled(Id::ResetOverCurrent));
    EXPECT_TRUE(w.prompts.Messages().empty());
}

TEST_P(MainWindowOnBoard, EverySwitchReachesTheBoard) {
    SimWindow w(GetParam());
    const bool relay = GetParam() == Arrangement::RelaySingle;
    auto fets = [&] { return w.sim->ChipRegister(0, chip::FetControl); };

    w.Click(Id::Dfet);
    EXPECT_EQ(fets() & chip::Fet_Discharge, 0);
    EXPECT_EQ(w.ColorIndex(Id::Dfet), 0u);
    w.Click(Id::Cfet);
    EXPECT_EQ(fets() & chip::Fet_Charge, 0);
    EXPECT_EQ(w.ColorIndex(Id::Cfet), 0u);
    w.Click(Id::Cfet);
    EXPECT_EQ(fets() & chip::Fet_Charge, chip::Fet_Charge);
    EXPECT_EQ(w.ColorIndex(Id::Cfet), 1u);
    w.Click(Id::EnableLoadMonitor);
    EXPECT_EQ(fets() & chip::Fet_LoadMonitor, chip::Fet_LoadMonitor);
    EXPECT_TRUE(w.Checked(Id::EnableLoadMonitor));
    // The board's own current follows the FETs.
    w.Click(Id::StatusRefresh);
    EXPECT_EQ(w.dlg->ColorButton(Id::Discharging)->FaceColor(), QColor(255, 255, 255));

    // Cell balance with "MAX #" at "2": after two cells only those two boxes stay enabled.
    w.Choose(Id::MaxList, 1);
    EXPECT_EQ(w.state.FirmwareParameters.CB_MAXCELLNUM, 2);
    w.Click(Id::MainCb1);
    w.Click(Id::MainCb3);
    EXPECT_EQ(w.sim->ChipRegister(0, chip::CellBalance), 0x0A);
    for (int cell = 1; cell <= 6; ++cell) EXPECT_EQ(w.Enabled(kCellBoxes[cell - 1]), cell == 1 || cell == 3) << cell;
    w.Click(Id::MainCb3);
    EXPECT_EQ(w.sim->ChipRegister(0, chip::CellBalance), 0x02);
    for (Id id : kCellBoxes) EXPECT_TRUE(w.Enabled(id));
    // "Refresh" shows what the chip holds now.
    w.sim->SetChipRegister(0, chip::CellBalance, 0x06);
    w.Click(Id::CellRefresh);
    EXPECT_TRUE(w.Checked(Id::MainCb1));
    EXPECT_TRUE(w.Checked(Id::MainCb2));
    EXPECT_FALSE(w.Checked(Id::MainCb3));

    // "MAX #" reaches the controller only in relay mode.
    w.Choose(Id::MaxList, 4);
    EXPECT_EQ(w.state.FirmwareParameters.CB_MAXCELLNUM, 5);
    EXPECT_EQ(w.sim->ControllerRegister(ctrl::CB_MAXCELLNUM).at(0), relay ? 5 : 2);

    // User flags: 0 and 1 in 03H bits 6 and 7, 2 and 3 in 08H bits 3 and 4.
    w.Click(Id::UserFlag0);
    w.Click(Id::UserFlag2);
    EXPECT_EQ(w.sim->ChipRegister(0, chip::AnalogOut) & 0xC0, chip::AnalogOut_UserFlag0);
    EXPECT_EQ(w.sim->ChipRegister(0, chip::WriteEnable) & 0x18, chip::WriteEnable_UserFlag2);
    w.Click(Id::UserFlag3);
    w.Click(Id::UserFlag0);
    EXPECT_EQ(w.sim->ChipRegister(0, chip::AnalogOut) & 0xC0, 0x00);
    EXPECT_EQ(w.sim->ChipRegister(0, chip::WriteEnable) & 0x18, 0x18);
    EXPECT_TRUE(w.prompts.Messages().empty());

    w.Click(Id::SleepButton);
    EXPECT_TRUE(w.sim->Asleep());
    EXPECT_TRUE(w.prompts.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Arrangements, MainWindowOnBoard,
                         ::testing::Values(Arrangement::RelaySingle, Arrangement::DirectSingle),
                         [](const ::testing::TestParamInfo<Arrangement>& info) {
                             std::string name = qvio32::sim::ArrangementName(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// --- Polling ---

TEST(MainWindowPolling, AutoKeepsLampsCellsAndTheMonitorPageLive) {
    SimWindow w(Arrangement::RelaySingle);
    // The Pack page's READ takes the controller's partition, which the Monitor page places cells by.
    QTest::mouseClick(w.PageWidget<QPushButton>(1, "Voltage Monitor and Temperature Control READ"), Qt::LeftButton);
    w.Settle();
    ASSERT_EQ(w.state.MainCellPartition, 6);
    w.dlg->TabHost()->SetCurrentIndex(2);
    w.Settle();
    QLineEdit* cell1 = w.PageWidget<QLineEdit>(2, "CELL1");
    ASSERT_NE(cell1, nullptr);

    w.Choose(Id::RateList, 1);  // "2s"
    w.Click(Id::Auto);
    EXPECT_TRUE(w.Checked(Id::Auto));
    EXPECT_FALSE(w.Checked(Id::Manual));
    EXPECT_EQ(w.timer.starts, (std::vector<unsigned>{5000}));

    w.sim->SetCellVoltage(0, 1, 3.9);
    w.sim->Trigger(Event::ChargeOverCurrent);
    w.sim->SetChipRegister(0, chip::CellBalance, 0x04);
    w.Tick();
    EXPECT_EQ(w.timer.starts, (std::vector<unsigned>{5000, 2000}));
    EXPECT_EQ(w.LampState(Id::LampChargeOverCurrent), kelvaro::LedRed);
    EXPECT_EQ(w.ColorIndex(Id::Cfet), 0u);
    EXPECT_TRUE(w.Checked(Id::MainCb2));
    EXPECT_EQ(cell1->text(), "3.900");

    w.sim->SetCellVoltage(0, 1, 3.65);
    w.sim->SetChipRegister(0, chip::CellBalance, 0x00);
    w.Tick();
    EXPECT_EQ(cell1->text(), "3.650");
    EXPECT_FALSE(w.Checked(Id::MainCb2));
    EXPECT_EQ(w.LampState(Id::LampChargeOverCurrent), kelvaro::LedRed);  // latched
    EXPECT_TRUE(w.prompts.Messages().empty());

    // "Manual" stops the timer; the controller is let scan again (the Monitor list shows an item).
    w.Click(Id::Manual);
    EXPECT_FALSE(w.timer.active);
    EXPECT_TRUE(w.Checked(Id::Manual));
    EXPECT_FALSE(w.Checked(Id::Auto));
    EXPECT_TRUE(w.prompts.Messages().empty());
}

TEST(MainWindowPolling, AFailedChipReadEndsAutomaticPolling) {
    SimWindow w(Arrangement::DirectSingle);
    w.Click(Id::Auto);
    ASSERT_TRUE(w.timer.active);
    w.sim->FailDevice(kelvaro::kDeviceAddress[kelvaro::Main], true);
    w.Tick();
    EXPECT_FALSE(w.timer.active);
    EXPECT_TRUE(w.Checked(Id::Manual));
    EXPECT_FALSE(w.Checked(Id::Auto));
    EXPECT_TRUE(w.prompts.Messages().empty());  // chip reads fail silently
    EXPECT_TRUE(w.dlg->Panels()->State.PollFault);
}

// The timer keeps firing under a message box, which the board thread waits on:
// those ticks are skipped (the board is busy), so the refresh under way never
// nests and is not followed by the ones that fell due during it.
TEST(MainWindowPolling, TicksUnderATicksMessageBoxAreSkipped) {
    SimWindow w(Arrangement::RelaySingle);
    w.Click(Id::Auto);
    ASSERT_TRUE(w.timer.active);
    const size_t starts = w.timer.starts.size();
    w.dlg->ComboBox(Id::RateList)->setCurrentIndex(-1);  // the tick tells "Bad refresh rate!"
    int shown = 0;
    w.prompts.whileOpen = [&](auto&) {
        ++shown;
        kelvaro::OnUiThread([&] {
            w.dlg->OnPollTimer();
            w.dlg->OnPollTimer();
        });
    };
    w.Tick();
    EXPECT_EQ(shown, 1) << "one message: the ticks under it never ran";
    EXPECT_EQ(w.prompts.Messages(), std::vector<std::string>{kelvaro::panels::kBadRateText});
    EXPECT_EQ(w.timer.starts.size(), starts);

    // Ticks run again once the box is closed.
    w.prompts.whileOpen = {};
    w.dlg->ComboBox(Id::RateList)->setCurrentIndex(0);
    w.Tick();
    EXPECT_EQ(w.timer.starts.size(), starts + 1);
}

TEST(MainWindowPolling, ATickUnderAButtonsMessageBoxIsSkipped) {
    SimWindow w(Arrangement::DirectSingle);
    w.Click(Id::Auto);
    ASSERT_TRUE(w.timer.active);
    const size_t starts = w.timer.starts.size();
    w.sim->FailDevice(kelvaro::kDeviceAddress[kelvaro::Main], true);
    w.prompts.whileOpen = [&](auto&) { kelvaro::OnUiThread([&] { w.dlg->OnPollTimer(); }); };
    w.Click(Id::Dfet);
    EXPECT_EQ(w.prompts.Messages(), std::vector<std::string>{kelvaro::panels::kRegisterReadFailedText});
    EXPECT_EQ(w.timer.starts.size(), starts) << "no tick ran";
}

// The board thread scans while the window keeps taking input: "Manual" pressed
// in the middle of a scan is taken at once, shown as pending, and stops
// polling once the scan has ended.
TEST(MainWindowPolling, ManualPressedDuringAScanTakesEffectAfterTheScan) {
    SimWindow w(Arrangement::DirectTwo);
    // A configured pack: five cells on the main chip, six on the companion.
    w.state.MainCellPartition = 5;
    w.state.CompanionCellPartition = 6;
    w.dlg->TabHost()->SetCurrentIndex(2);  // Monitor
    w.Settle();
    w.Click(Id::Auto);
    ASSERT_TRUE(w.timer.active);
    size_t before = w.sleeper.waits.size();
    w.Tick();  // a whole scan, to know its length
    const int scanWaits = static_cast<int>(w.sleeper.waits.size() - before);
    ASSERT_GT(scanWaits, 10);  // 64 ms per reading in the direct arrangement
    QLineEdit* cell1 = w.PageWidget<QLineEdit>(2, "CELL1");
    ASSERT_NE(cell1, nullptr);
    ASSERT_FALSE(cell1->text().isEmpty());
    cell1->clear();

    before = w.sleeper.waits.size();
    w.sleeper.Hold();
    w.sim->AdvanceMs(w.timer.period);
    w.dlg->OnPollTimer();
    for (int i = 0; i < 5000 && !w.sleeper.Held(); ++i) QTest::qWait(1);
    ASSERT_TRUE(w.sleeper.Held());

    QTest::mouseClick(w.dlg->Control(Id::Manual), Qt::LeftButton);
    EXPECT_TRUE(w.Checked(Id::Manual));  // the window took the click at once
    EXPECT_TRUE(w.timer.active);         // polling goes on until the scan is over
    w.dlg->OnPollTimer();                // a tick due meanwhile is skipped
    QTest::qWait(250);                   // long enough for the window to show what it waits for
    const QString note = w.dlg->TabHost()->CornerText();
    EXPECT_TRUE(note.startsWith(QStringLiteral("Reading "))) << note.toStdString();
    EXPECT_TRUE(note.contains(QStringLiteral(" of %1").arg(scanWaits))) << note.toStdString();
    EXPECT_TRUE(note.endsWith(QStringLiteral(", 1 pending"))) << note.toStdString();
    EXPECT_TRUE(cell1->text().isEmpty());

    w.sleeper.Release();
    w.Settle();
    EXPECT_EQ(static_cast<int>(w.sleeper.waits.size() - before), scanWaits);  // the scan ran to its end, once
    EXPECT_FALSE(cell1->text().isEmpty());
    EXPECT_FALSE(w.timer.active);
    EXPECT_TRUE(w.Checked(Id::Manual));
    EXPECT_FALSE(w.Checked(Id::Auto));
    EXPECT_TRUE(w.prompts.Messages().empty());
    QTest::qWait(100);
    EXPECT_TRUE(w.dlg->TabHost()->CornerText().isEmpty());
}

TEST(MainWindowPolling, ClosingTheWindowStopsTheTimer) {
    SimWindow w(Arrangement::RelaySingle);
    w.Click(Id::Auto);
    ASSERT_TRUE(w.timer.active);
    w.dlg->close();
    EXPECT_FALSE(w.timer.active);
}

// --- WRITE TO FLASH ---

// Data byte `index` of an S1 record line.
int RecordByte(const std::string& record, size_t index) {
    return std::stoi(record.substr(8 + 2 * index, 2), nullptr, 16);
}

TEST(MainWindowWriteToFlash, WritesAnImageWithTheValuesThePagesHold) {
    SimWindow w(Arrangement::RelaySingle);
    // Values from three places: the Pack page's READ (partition from the
    // controller), the Configure page's Write (05H/06H in the chip) and "MAX #".
    w.sim->SetControllerRegister(ctrl::CellPartition, {0x05});
    QTest::mouseClick(w.PageWidget<QPushButton>(1, "Voltage Monitor and Temperature Control READ"), Qt::LeftButton);
    w.Settle();
    QComboBox* threshold = w.PageWidget<QComboBox>(0, "Discharge Over Current Threshold");
    ASSERT_NE(threshold, nullptr);
    threshold->setCurrentIndex(3);
    QTest::mouseClick(w.PageWidget<QPushButton>(0, "Discharge/Charge Set Write"), Qt::LeftButton);
    w.Settle();
    ASSERT_TRUE(w.prompts.Messages().empty());
    const int dischargeSet = w.sim->ChipRegister(0, chip::DischargeSet);
    const int chargeSet = w.sim->ChipRegister(0, chip::ChargeSet);
    ASSERT_NE(dischargeSet, 0);
    w.Choose(Id::MaxList, 3);  // "4"

    const kelvaro::testing::TempDir dir("kelvaro-write-to-flash");
    const std::filesystem::path input = std::filesystem::path(KELVARO_FIRMWARE_FIXTURES) / "lf_line_ends.s19";
    const std::filesystem::path output = dir / "patched.s19";
    w.prompts.Clear();
    w.prompts.openFiles.push_back(input.string());
    w.prompts.saveFiles.push_back(output.string());
    w.Click(Id::WriteToFlash);

    ASSERT_EQ(w.prompts.shown.size(), 2u);
    EXPECT_EQ(w.prompts.shown[0].kind, kelvaro::testing::Shown::OpenFile);
    EXPECT_EQ(w.prompts.shown[0].caption, kelvaro::image_patch::kOriginalImageFilter);
    EXPECT_EQ(w.prompts.shown[1].kind, kelvaro::testing::Shown::SaveFile);
    EXPECT_EQ(w.prompts.shown[1].caption, kelvaro::image_patch::kModifiedImageFilter);
    for (const auto& s : w.prompts.shown) EXPECT_EQ(s.owner, w.dlg->AsOwner());

    const std::vector<std::string> in = ReadLines(input);
    const std::vector<std::string> out = ReadLines(output);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0], in[0] + "\r");
    const std::string e000 = out[1].substr(0, out[1].size() - 1);
    const std::string e020 = out[2].substr(0, out[2].size() - 1);
    ASSERT_EQ(e000.substr(0, 8), "S123E000");
    ASSERT_EQ(e020.substr(0, 8), "S11EE020");
    EXPECT_EQ(RecordByte(e000, 24), 0x05);  // the partition, after twelve two-byte offsets
    EXPECT_EQ(RecordByte(e020, 2), chargeSet);
    EXPECT_EQ(RecordByte(e020, 3), dischargeSet);
    EXPECT_EQ(RecordByte(e020, 26), 4);  // CB_MAXCELLNUM, the last data byte
    for (size_t i = 3; i < in.size(); ++i) EXPECT_EQ(out[i], in[i] + "\r");
    // No box: the status line confirms it.
    EXPECT_EQ(w.prompts.notices, std::vector<std::string>{"Wrote " + output.string()});

    if (std::system("command -v srec_info >/dev/null 2>&1") != 0) GTEST_SKIP() << "srec_info is not installed";
    const std::string check = "srec_info '" + output.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

}  // namespace

namespace {

// "Auto" clicked while a scan holds the board: the pair shows one box checked at
// once, and the polling start confirms it when its turn comes.
TEST(MainWindowPolling, ManualAndAutoNeverBothShowChecked) {
    SimWindow w(Arrangement::DirectSingle);
    w.state.MainCellPartition = 6;
    w.sleeper.Hold();
    w.dlg->TabHost()->SetCurrentIndex(2);  // the page's show scans (64 ms per reading)
    for (int i = 0; i < 5000 && !w.sleeper.Held(); ++i) QTest::qWait(1);
    ASSERT_TRUE(w.sleeper.Held());
    QTest::mouseClick(w.dlg->Control(Id::Auto), Qt::LeftButton);
    EXPECT_TRUE(w.Checked(Id::Auto));
    EXPECT_FALSE(w.Checked(Id::Manual));
    EXPECT_FALSE(w.timer.active);  // the start waits behind the scan
    w.sleeper.Release();
    w.Settle();
    EXPECT_TRUE(w.timer.active);
    EXPECT_TRUE(w.Checked(Id::Auto));
    EXPECT_FALSE(w.Checked(Id::Manual));
    // "Auto" again while automatic, then "Manual": one box each time.
    w.Click(Id::Auto);
    EXPECT_TRUE(w.Checked(Id::Auto));
    EXPECT_FALSE(w.Checked(Id::Manual));
    w.Click(Id::Manual);
    EXPECT_TRUE(w.Checked(Id::Manual));
    EXPECT_FALSE(w.Checked(Id::Auto));
    EXPECT_FALSE(w.timer.active);
}

}  // namespace
