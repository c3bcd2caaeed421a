// The calibration page and the Monitor page together on the simulated board.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "core/state.h"
#include "link/link.h"
#include "pages/calibration/calibration_logic.h"
#include "pages/monitor/monitor_logic.h"
#include "qvio32/sim/sim_board.h"
#include "tests/pages/calibration/calibration_rig.h"
#include "tests/support/refereed_board.h"

namespace {

namespace fs = std::filesystem;
namespace cal = kelvaro::calibration;
using kelvaro::testing::FakePrompts;
using kelvaro::testing::FakeView;

// Members are built in declaration order and each constructor is handed earlier members: link gets
// sim, the LinkState inside state and prompts, services gets link and sleeper as well, and both
// page logics get services and a view. Moving a member above one it is handed would pass on an
// object not yet built. Both pages work on the same state, so the offsets that one computes are
// there for the other.
struct SimPack {
    explicit SimPack(qvio32::sim::Arrangement arrangement) : sim(arrangement) {
        sim.SetNoise(false);
        // Detection fills state.LinkState, which the tests check right after construction, and
        // Initialise then runs with the layout already known.
        link.DetectChips(kelvaro::Owner(&calibrationView));
        calibration.Initialise();
    }
    kelvaro::testing::RefereedBoard sim;
    kelvaro::ProgramState state;
    FakePrompts prompts;
    kelvaro::testing::BoardSleeper sleeper{sim};
    kelvaro::Link link{sim, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    FakeView calibrationView;
    cal::CalibrationLogic calibration{services, calibrationView, kelvaro::Owner(&calibrationView)};
    kelvaro::testing::SilentMonitorView monitorView;
    kelvaro::monitor::MonitorLogic monitor{services, monitorView, kelvaro::Owner(&monitorView)};
};

TEST(CalibrationOnTheSimulatedBoard, CalibratedCellsReadAsTheAppliedVoltages) {
    SimPack pack(qvio32::sim::Arrangement::RelaySingle);
    ASSERT_TRUE(pack.state.LinkState.RelayMode);
    ASSERT_TRUE(pack.state.LinkState.SingleChipPack);
    // What the board measures, and what the bench really applies.
    const double measured[6] = {3.250, 3.312, 3.401, 3.288, 3.350, 3.199};
    // Both signs of correction occur: CELL1 needs 3.300 - 3.250 = +0.050 V and CELL5 needs 3.3 -
    // 3.350 = -0.050 V. CELL4 needs 3.2905 - 3.288 = +0.0025 V, which is no whole number of
    // millivolts.
    const char* applied[6] = {"3.300", "3.300", "3.395", "3.2905", "3.3", "3.2"};
    // The simulator counts cells from 1, while the arrays and the page count from 0.
    for (int cell = 1; cell <= 6; ++cell) pack.sim.SetCellVoltage(0, cell, measured[cell - 1]);

    pack.calibration.OnPageShown(true);
    for (int i = 0; i < 6; ++i) pack.calibration.SetAppliedInputText(0, i, applied[i]);
    pack.calibrationView.selected = cal::kItemAll;
    pack.calibration.UpdateSelected();
    pack.calibration.OnPageShown(false);
    EXPECT_TRUE(pack.prompts.Messages().empty());

    pack.monitor.OnPageShown(true);
    EXPECT_FALSE(pack.monitor.ScanFailed());
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const double want = *cal::ParseAppliedInput(applied[i]);
        // The update has to leave the same offset in two places, the program's table and the
        // controller. A mismatch means that a write was lost or altered on the way.
        EXPECT_EQ(pack.state.CellOffsetTable[i], pack.sim.ControllerOffset(i));
        // One millivolt is the permitted error, and the 1e-6 absorbs floating-point noise at that
        // boundary.
        EXPECT_LE(std::fabs(pack.monitor.Reading(0, i) - want), 0.001 + 1e-6);
        EXPECT_GT(std::fabs(measured[i] - want), 0.001);  // the calibration changed something
    }
    EXPECT_TRUE(pack.prompts.Messages().empty());
}

TEST(CalibrationOnTheSimulatedBoard, AppliedInputsSurviveASaveAndRecall) {
    SimPack pack(qvio32::sim::Arrangement::RelayTwo);
    ASSERT_TRUE(pack.state.LinkState.TwoChipPack);
    std::string dir = (fs::temp_directory_path() / "kelvaro-civ-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const std::string file = dir + "/bench.civ";

    pack.calibration.SetAppliedInputText(0, 2, "3.25");
    // The unit suffix is accepted as input but is not kept: this input comes back as 4.100.
    pack.calibration.SetAppliedInputText(1, 6, "4.1V");
    pack.prompts.saveFiles.push_back(file);
    pack.calibration.SaveInputDefault();
    // Every input is blanked on both chips, so a value seen after the recall must have come from
    // the file.
    for (int chip = 0; chip < 2; ++chip)
        for (int i = 0; i < 7; ++i) pack.calibration.SetAppliedInputText(chip, i, "");
    pack.prompts.openFiles.push_back(file);
    pack.calibration.RecallInputDefault();

    EXPECT_EQ(pack.calibrationView.applied[0][2], "3.250");
    EXPECT_EQ(pack.calibrationView.applied[0][0], "3.300");
    EXPECT_EQ(pack.calibrationView.applied[0][5], "");  // main CELL6 is not in a two-chip file
    EXPECT_EQ(pack.calibrationView.applied[1][6], "4.100");
    EXPECT_EQ(pack.calibration.AppliedInputText()[1][0], "3.300");
    EXPECT_TRUE(pack.prompts.Messages().empty());
    fs::remove_all(dir);
}

// 03H carries the channel select and, in bits 6 and 7, user flags 0 and 1: a
// direct reading on either page selects its channel without touching the flags.
TEST(CalibrationOnTheSimulatedBoard, DirectReadingsKeepTheUserFlagsIn03H) {
    for (auto arrangement : {qvio32::sim::Arrangement::DirectSingle, qvio32::sim::Arrangement::DirectTwo}) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(arrangement));
        SimPack pack(arrangement);
        ASSERT_FALSE(pack.state.LinkState.RelayMode);
        const bool twoChip = pack.state.LinkState.TwoChipPack != 0;
        pack.state.MainCellPartition = twoChip ? 5 : 6;
        pack.state.CompanionCellPartition = twoChip ? 7 : kelvaro::kPartitionNotConfigured;
        const uint8_t flags = kelvaro::chip::AnalogOut_UserFlag0 | kelvaro::chip::AnalogOut_UserFlag1;
        ASSERT_TRUE(pack.link.WriteByte(kelvaro::Main, kelvaro::chip::AnalogOut, flags));
        // The companion gets one flag set and the other clear, so code that sets both flags or
        // clears both fails here.
        if (twoChip) {
            ASSERT_TRUE(pack.link.WriteByte(kelvaro::Companion, kelvaro::chip::AnalogOut, 0x80));
        }

        pack.monitor.OnPageShown(true);
        EXPECT_FALSE(pack.monitor.ScanFailed());
        pack.monitor.OnPageShown(false);
        uint8_t value = 0;
        ASSERT_TRUE(pack.link.ReadByte(kelvaro::Main, kelvaro::chip::AnalogOut, value));
        // The mask drops the low four bits, so the channel selected last does not matter. Bits 4
        // and 5 stay in the comparison and must still be zero.
        EXPECT_EQ(value & 0xF0, flags) << "after the Monitor scan";

        pack.calibration.OnPageShown(true);
        pack.calibrationView.selected = cal::kItemAll;
        pack.calibration.UpdateSelected();
        pack.calibration.OnPageShown(false);
        ASSERT_TRUE(pack.link.ReadByte(kelvaro::Main, kelvaro::chip::AnalogOut, value));
        EXPECT_EQ(value & 0xF0, flags) << "after the Calibration update";
        if (twoChip) {
            ASSERT_TRUE(pack.link.ReadByte(kelvaro::Companion, kelvaro::chip::AnalogOut, value));
            EXPECT_EQ(value & 0xF0, 0x80);
        }
        EXPECT_TRUE(pack.prompts.Messages().empty());
    }
}

}  // namespace
