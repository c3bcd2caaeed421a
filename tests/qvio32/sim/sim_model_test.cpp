/*
 * Checks how the simulated board behaves as a whole: FET switches decide which currents flow,
 * currents and balancing move the cell voltages, faults open the FETs, and sleep silences the
 * link. Each test prepares its start conditions, builds a rig around one arrangement, and then
 * alternates register writes with AdvanceMs, which moves the board's time without real waiting.
 * Results are read back through the link as a host would see them, or straight from the board when
 * the link's answer is not the point. Scheduled events fire as time passes them, whereas Trigger
 * applies one immediately.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/registers.h"
#include "tests/qvio32/sim/sim_rig.h"

using kelvaro::Controller;
using kelvaro::Main;
using kelvaro::testing::SimRig;
using qvio32::sim::Arrangement;
using qvio32::sim::Event;
using qvio32::sim::SimBoard;
using qvio32::sim::SimConditions;
namespace chip = kelvaro::chip;
namespace ctrl = kelvaro::ctrl;

namespace {

// Returns the pair {discharge flowing, charge flowing}. The buffer starts at 0xEE so that bytes
// the read never filled cannot pass for a 0 or 1. EXPECT is used because gtest's ASSERT macros
// need a function returning void.
std::vector<uint8_t> Directions(SimRig& rig) {
    uint8_t bytes[2] = {0xEE, 0xEE};
    EXPECT_TRUE(rig.link.ReadRegister(Controller, ctrl::CurrentDirections, 2, bytes));
    return {bytes[0], bytes[1]};
}

TEST(SimPack, CurrentsFollowTheFetsAndMoveTheCells) {
    SimConditions conditions = SimRig::QuietBoard();
    conditions.ChargerConnected = true;
    SimRig rig(Arrangement::RelaySingle, conditions);
    rig.link.DetectChips(kelvaro::kNoOwner);
    EXPECT_EQ(rig.Read(Main, chip::FetControl), chip::Fet_Discharge | chip::Fet_Charge);
    EXPECT_EQ(Directions(rig), (std::vector<uint8_t>{1, 1}));

    // Load alone: the cells fall.
    ASSERT_TRUE(rig.link.WriteByte(Main, chip::FetControl, chip::Fet_Discharge));
    EXPECT_EQ(Directions(rig), (std::vector<uint8_t>{1, 0}));
    // Chips count from 0 but cells from 1, so this is the first cell of the main chip.
    const double start = rig.board.CellVoltage(0, 1);
    rig.board.AdvanceMs(600'000);
    const double afterLoad = rig.board.CellVoltage(0, 1);
    EXPECT_LT(afterLoad, start - 0.005);

    // Charger alone: they rise.
    ASSERT_TRUE(rig.link.WriteByte(Main, chip::FetControl, chip::Fet_Charge));
    EXPECT_EQ(Directions(rig), (std::vector<uint8_t>{0, 1}));
    rig.board.AdvanceMs(600'000);
    // Measured against the voltage after the load phase, not the starting one: ten minutes of
    // charging need not win back everything the load took.
    EXPECT_GT(rig.board.CellVoltage(0, 1), afterLoad + 0.003);

    // Without the charger connected nothing flows into the pack.
    ASSERT_TRUE(rig.link.WriteByte(Controller, ctrl::CHARGER_CONNECT, 0));
    EXPECT_EQ(Directions(rig), (std::vector<uint8_t>{0, 0}));
}

TEST(SimPack, BalancingLowersOnlyTheBalancedCells) {
    SimRig rig(Arrangement::RelaySingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    // With both FETs off neither load nor charger can move a voltage, which leaves balancing as
    // the sole cause of the drop measured below.
    ASSERT_TRUE(rig.link.WriteByte(Main, chip::FetControl, 0));  // no current at all
    ASSERT_TRUE(rig.link.WriteByte(Main, chip::CellBalance, chip::CellBalanceBit(3)));
    const double balanced = rig.board.CellVoltage(0, 3);
    const double other = rig.board.CellVoltage(0, 2);
    rig.board.AdvanceMs(300'000);
    // 300 s cost the balanced cell 0.03 V, which is 0.1 mV per second. Its neighbour is compared
    // exactly although this rig keeps the default, noisy conditions: noise belongs to readings and
    // must not leak into the cell state.
    EXPECT_NEAR(rig.board.CellVoltage(0, 3), balanced - 0.03, 1e-6);
    EXPECT_DOUBLE_EQ(rig.board.CellVoltage(0, 2), other);
}

TEST(SimPack, ReadingNoiseIsSmallAndRepeatsForASeed) {
    // Builds a new rig for each call, so two runs with one seed share nothing but that seed.
    // Twenty samples, one simulated second apart, give noise room to show.
    auto readings = [](uint64_t seed) {
        SimConditions conditions;
        conditions.Seed = seed;
        SimRig rig(Arrangement::RelaySingle, conditions);
        rig.link.DetectChips(kelvaro::kNoOwner);
        std::vector<int> mv;
        for (int i = 0; i < 20; ++i) {
            uint8_t bytes[2] = {};
            EXPECT_TRUE(rig.link.ReadAnalog(Main, 1, 2, bytes));
            // High byte first: 0x0E, 0x80 gives 3584 + 128 = 3712. The cast keeps a negative
            // reading negative.
            mv.push_back(static_cast<int16_t>(bytes[0] << 8 | bytes[1]));
            rig.board.AdvanceMs(1000);
        }
        return mv;
    };
    const std::vector<int> first = readings(7);
    EXPECT_EQ(first, readings(7));
    EXPECT_NE(first, readings(8));
    // Every sample must lie between 3706 and 3718, so noise may scatter the readings but not shift
    // them noticeably.
    for (int mv : first) EXPECT_NEAR(mv, 3712, 6);
}

// One row per fault for the parameterized test. A row describes both the normal reaction and the
// chip setting that suppresses the switching.
struct FaultCase {
    const char* name;
    Event event;
    // Compared with the whole of Status1, so a fault that also set some other bit would fail.
    uint8_t status1Bit;
    // The FET bits the fault must clear. The test expects both FETs minus this mask, so a row with
    // only Fet_Discharge here requires Fet_Charge to stay on.
    uint8_t fetsOff;
    uint8_t noAutoReg, noAutoBit;  // a protection setting that keeps the FET on
    uint8_t recoverBy;             // FET bits whose switch-on clears the latch (0: level fault)
};

class SimFaults : public ::testing::TestWithParam<FaultCase> {};

// Brackets the scheduled event, tries to switch the FETs on again, then repeats the fault on a
// second rig whose chip is set not to switch off by itself.
TEST_P(SimFaults, EventSetsItsBitAndSwitchesTheFetsOff) {
    const FaultCase& c = GetParam();
    SimConditions conditions = SimRig::QuietBoard();
    conditions.Events.push_back({c.event, 10.0});
    SimRig rig(Arrangement::RelaySingle, conditions);
    rig.link.DetectChips(kelvaro::kNoOwner);
    const uint8_t bothOn = chip::Fet_Discharge | chip::Fet_Charge;

    // The event is due at 10.0 s. Looking at 9.9 s and again at 10.1 s proves that it comes
    // neither early nor late by more than 100 ms.
    rig.board.AdvanceMs(9'900);
    EXPECT_EQ(rig.Read(Main, chip::Status1), 0) << "not yet";
    rig.board.AdvanceMs(200);
    EXPECT_EQ(rig.Read(Main, chip::Status1), c.status1Bit);
    EXPECT_EQ(rig.Read(Main, chip::FetControl), bothOn & ~c.fetsOff);

    if (c.recoverBy) {
        ASSERT_TRUE(rig.link.WriteByte(Main, chip::FetControl, bothOn));
        EXPECT_EQ(rig.Read(Main, chip::Status1), 0) << "switching the FET on clears the latch";
        EXPECT_EQ(rig.Read(Main, chip::FetControl), bothOn);
    } else {
        // A lasting condition holds the FETs off against the host.
        ASSERT_TRUE(rig.link.WriteByte(Main, chip::FetControl, bothOn));
        // The write itself succeeds, yet the FETs read back as off: acknowledgement does not mean
        // that the chip obeyed.
        EXPECT_EQ(rig.Read(Main, chip::FetControl), bothOn & ~c.fetsOff);
    }

    // With the chip's "no auto control" / "shutdown off" setting the FETs stay on.
    SimRig relaxed(Arrangement::RelaySingle, SimRig::QuietBoard());
    // Sets the register directly on the board. Over the link, protection registers change only
    // while the matching write-enable bit is set.
    relaxed.board.SetChipRegister(0, c.noAutoReg, c.noAutoBit);
    relaxed.board.Trigger(c.event);
    // The status bit must appear even though the FETs stay on, because reporting a fault and
    // acting on it are separate.
    EXPECT_EQ(relaxed.board.ChipRegister(0, chip::Status1), c.status1Bit);
    EXPECT_EQ(relaxed.board.ChipRegister(0, chip::FetControl), bothOn);
}

INSTANTIATE_TEST_SUITE_P(
    Events, SimFaults,
    ::testing::Values(FaultCase{"Short", Event::ShortCircuit, chip::Status1_ShortCircuit, chip::Fet_Discharge,
                                chip::DischargeSet, chip::Discharge_ScNoAuto, chip::Fet_Discharge},
                      FaultCase{"DischargeOverCurrent", Event::DischargeOverCurrent, chip::Status1_DischargeOverCurrent,
                                chip::Fet_Discharge, chip::DischargeSet, chip::Discharge_OcNoAuto, chip::Fet_Discharge},
                      FaultCase{"ChargeOverCurrent", Event::ChargeOverCurrent, chip::Status1_ChargeOverCurrent,
                                chip::Fet_Charge, chip::ChargeSet, chip::Charge_OcNoAuto, chip::Fet_Charge},
                      FaultCase{"ExtOverTemp", Event::ExtOverTemp, chip::Status1_ExtOverTemp,
                                chip::Fet_Discharge | chip::Fet_Charge, chip::FeatureSet,
                                chip::Feature_ExtTempShutdownOff, 0},
                      FaultCase{"IntOverTemp", Event::IntOverTemp, chip::Status1_IntOverTemp,
                                chip::Fet_Discharge | chip::Fet_Charge, chip::FeatureSet,
                                chip::Feature_IntTempShutdownOff, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// This fault ends by itself after a fixed time, unlike the table's rows. It opens only the
// discharge FET, and its bit must be gone at exactly 10,000 ms. The switch-on afterwards has to
// hold, which shows that nothing of the fault remains.
TEST(SimFaults, LoadFailLastsTenSeconds) {
    SimRig rig(Arrangement::RelaySingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    rig.board.Trigger(Event::LoadFail);
    EXPECT_EQ(rig.Read(Main, chip::Status1), chip::Status1_LoadFail);
    EXPECT_EQ(rig.Read(Main, chip::FetControl), chip::Fet_Charge);
    rig.board.AdvanceMs(10'000);
    EXPECT_EQ(rig.Read(Main, chip::Status1), 0);
    ASSERT_TRUE(rig.link.WriteByte(Main, chip::FetControl, chip::Fet_Discharge | chip::Fet_Charge));
    EXPECT_EQ(rig.Read(Main, chip::FetControl), chip::Fet_Discharge | chip::Fet_Charge);
}

TEST(SimFaults, CompanionShowsInternalOverTemperature) {
    SimRig rig(Arrangement::DirectTwo);
    // Sets a temperature instead of triggering an event, so the status bit has to follow from the
    // value, on the second chip.
    rig.board.SetInternalTemperature(95.0);
    EXPECT_EQ(rig.Read(kelvaro::Companion, chip::Status1), chip::Status1_IntOverTemp);
}

TEST(SimConditionsAtStart, CellsFirmwareAndWakeUpPin) {
    SimConditions conditions = SimRig::QuietBoard();
    conditions.MainCellVolts = {{2, 4.35}};
    conditions.FirmwareVersion = 0x4507;
    conditions.WakeUpPin = true;
    conditions.Events.push_back({Event::OverVoltage, 3.0});
    SimRig rig(Arrangement::DirectSingle, conditions);
    EXPECT_DOUBLE_EQ(rig.board.CellVoltage(0, 2), 4.35);
    // The version is held high byte first: 0x4507 becomes 0x45, 0x07.
    EXPECT_EQ(rig.board.ControllerRegister(ctrl::FirmwareVersion), (std::vector<uint8_t>{0x45, 0x07}));
    EXPECT_EQ(rig.Read(Main, chip::Status0), chip::Status0_SingleChipPack | chip::Status0_WakeUpActive);
    // Advancing exactly to 3.0 s must include an event due at 3.0 s. Cell 1 is checked because
    // cell 2 already started at 4.35 V.
    rig.board.AdvanceMs(3'000);
    EXPECT_DOUBLE_EQ(rig.board.CellVoltage(0, 1), 4.35);
}

TEST(SimSleep, RelayedSleepCommandIsAnsweredThenTheBoardGoesQuiet) {
    SimConditions conditions = SimRig::QuietBoard();
    conditions.WakeAfterSeconds = 30;
    SimRig rig(Arrangement::RelaySingle, conditions);
    rig.link.DetectChips(kelvaro::kNoOwner);
    // The command has to be acknowledged before the board falls silent, otherwise the host would
    // take a successful sleep for a failed write.
    ASSERT_TRUE(rig.link.WriteByte(Controller, ctrl::Sleep, ctrl::SleepCommand));
    EXPECT_TRUE(rig.board.Asleep());
    uint8_t value = 0;
    EXPECT_FALSE(rig.link.ReadByte(Main, chip::Status0, value));
    EXPECT_FALSE(rig.link.ReadByte(Controller, ctrl::ScanStatus, value));
    // Wake-up is due 30 s after falling asleep: still silent at 29 s, awake at 30 s.
    rig.board.AdvanceMs(29'000);
    EXPECT_FALSE(rig.link.ReadByte(Controller, ctrl::ScanStatus, value));
    rig.board.AdvanceMs(1'000);
    EXPECT_FALSE(rig.board.Asleep());
    // A successful read proves that the link answers again, and the result shows the load current
    // flowing with no charge current.
    EXPECT_EQ(Directions(rig), (std::vector<uint8_t>{1, 0}));
}

TEST(SimSleep, DirectSleepTakesEffectAtOnceAndOnlyForZero) {
    SimRig rig(Arrangement::DirectSingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    // Another value is accepted as a write but must leave the board awake.
    ASSERT_TRUE(rig.link.WriteByte(Controller, ctrl::Sleep, 0x01));
    EXPECT_FALSE(rig.board.Asleep());
    ASSERT_TRUE(rig.link.WriteByte(Controller, ctrl::Sleep, ctrl::SleepCommand));
    EXPECT_TRUE(rig.board.Asleep());
    uint8_t value = 0;
    EXPECT_FALSE(rig.link.ReadByte(Main, chip::Status0, value));
    rig.board.AdvanceMs(3'600'000);
    EXPECT_TRUE(rig.board.Asleep()) << "without wake-after it sleeps until woken";
    rig.board.Wake();
    EXPECT_TRUE(rig.link.ReadByte(Main, chip::Status0, value));
}

}  // namespace
