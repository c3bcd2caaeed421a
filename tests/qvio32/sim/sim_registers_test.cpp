/*
 * Checks the simulated board's register behaviour: which writes stick, which are acknowledged but
 * ignored, and what the controller's registers hold at the start. The parameterized tests run the
 * same steps over a relayed and a direct connection, so both paths must give the same results.
 * Protected chip registers need an order of writes: set the right enable bits, write the value,
 * clear the enable register. Writes that break this order are counted by the board, and the tests
 * compare those counts as well. The remaining tests look at relay frames and at the start value
 * that depends on the pack.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/registers.h"
#include "tests/qvio32/sim/sim_rig.h"

using kelvaro::Companion;
using kelvaro::Controller;
using kelvaro::Main;
using kelvaro::testing::SimRig;
using qvio32::sim::Arrangement;
namespace chip = kelvaro::chip;
namespace ctrl = kelvaro::ctrl;

namespace {

// Detects the chips before each test body, so every test starts from a new, already detected
// board.
class SimChipRegisters : public ::testing::TestWithParam<Arrangement> {
protected:
    SimChipRegisters() : rig(GetParam()) { rig.link.DetectChips(kelvaro::kNoOwner); }
    SimRig rig;
};

TEST_P(SimChipRegisters, PlainRegistersRoundTripOnEveryChip) {
    for (kelvaro::DeviceIndex device : {Main, Companion}) {
        // Restarts for each chip and is raised before each use, so the five registers get 0x3D to
        // 0x41. Different values would expose two registers sharing storage; WriteEnable is third
        // and receives 0x3F.
        uint8_t value = 0x3C;
        for (uint16_t reg : {chip::CellBalance, chip::AnalogOut, chip::WriteEnable, chip::Test1, chip::Test2}) {
            ++value;
            ASSERT_TRUE(rig.link.WriteByte(device, reg, value)) << int(device) << "/" << reg;
            EXPECT_EQ(rig.Read(device, reg), value) << int(device) << "/" << reg;
            // Looks at the chip itself, so a link that merely echoed the written value would not
            // pass.
            EXPECT_EQ(rig.board.ChipRegister(device, static_cast<uint8_t>(reg)), value);
        }
    }
    // 3FH in 08H sets an enable bit as no bracket does (its other bits not as
    // they were), and the read after it leaves that bracket open: once per chip.
    const qvio32::sim::Violations v = rig.board.TakeViolations();
    EXPECT_EQ(v.BracketChangedOtherBits, 2u);
    EXPECT_EQ(v.BracketLeftOpen, 2u);
    // 2 + 2 = 4, so no other kind of violation was counted.
    EXPECT_EQ(v.Total(), 4u);
}

TEST_P(SimChipRegisters, ProtectionSetsChangeOnlyInsideTheWriteEnableBracket) {
    struct Target {
        uint16_t reg;
        // The bits that must be set in WriteEnable before this register accepts a value.
        uint8_t enable;
    };
    for (const Target t : {Target{chip::DischargeSet, chip::WriteEnable_ProtectionSets},
                           Target{chip::ChargeSet, chip::WriteEnable_ProtectionSets},
                           Target{chip::FeatureSet, chip::WriteEnable_FeatureSet}}) {
        // The value before the attempts is the reference, so the test needs no knowledge of the
        // chip's defaults.
        const uint8_t before = rig.Read(Main, t.reg);
        EXPECT_TRUE(rig.link.WriteByte(Main, t.reg, 0x5A)) << "the chip acknowledges the byte";
        EXPECT_EQ(rig.Read(Main, t.reg), before) << "outside the bracket " << t.reg;

        // The wrong enable bit does not open the register either.
        const uint8_t wrong =
            t.enable == chip::WriteEnable_FeatureSet ? chip::WriteEnable_ProtectionSets : chip::WriteEnable_FeatureSet;
        ASSERT_TRUE(rig.link.WriteByte(Main, chip::WriteEnable, wrong));
        rig.link.WriteByte(Main, t.reg, 0x5A);
        EXPECT_EQ(rig.Read(Main, t.reg), before) << "wrong enable bit " << t.reg;

        // Replaces the wrong enable value that is still in the register from the previous attempt.
        ASSERT_TRUE(rig.link.WriteByte(Main, chip::WriteEnable, t.enable));
        ASSERT_TRUE(rig.link.WriteByte(Main, t.reg, 0x5A));
        // Closing the bracket matters for the next round, whose first write has to meet a closed
        // register.
        ASSERT_TRUE(rig.link.WriteByte(Main, chip::WriteEnable, 0x00));
        EXPECT_EQ(rig.Read(Main, t.reg), 0x5A) << "inside the bracket " << t.reg;
    }
    // Only one of the two protection bits is not enough.
    rig.link.WriteByte(Main, chip::WriteEnable, 0x40);
    rig.link.WriteByte(Main, chip::DischargeSet, 0x11);
    // 0x5A is what the loop left there, so the write of 0x11 had no effect.
    EXPECT_EQ(rig.Read(Main, chip::DischargeSet), 0x5A);
    // The referee counts each write the chip ignored: two per register, and the last.
    EXPECT_EQ(rig.board.TakeViolations().WriteOutsideBracket, 7u);
}

TEST_P(SimChipRegisters, StatusRegistersAreReadOnly) {
    const uint8_t status0 = rig.Read(Main, chip::Status0);
    // The write reports success although nothing changes, so a host can notice this only by
    // reading back.
    EXPECT_TRUE(rig.link.WriteByte(Main, chip::Status0, 0xFF));
    EXPECT_TRUE(rig.link.WriteByte(Main, chip::Status1, 0xFF));
    EXPECT_EQ(rig.Read(Main, chip::Status0), status0);
    EXPECT_EQ(rig.Read(Main, chip::Status1), 0x00);
}

TEST_P(SimChipRegisters, ControllerRegistersStartAtThePackDefaultsAndRoundTrip) {
    uint8_t two[2] = {};
    ASSERT_TRUE(rig.link.ReadRegister(Controller, ctrl::OVTripLevel, 2, two));
    // Two-byte values are high byte first and this level counts hundredths of a volt: 0x01, 0xA4
    // is 420, or 4.20 V.
    EXPECT_EQ(two[0] << 8 | two[1], 420);
    ASSERT_TRUE(rig.link.ReadRegister(Controller, ctrl::xTempLowerLimit, 2, two));
    // The limit is signed: 0xFF, 0xF6 is 65526 until the cast turns it into -10.
    EXPECT_EQ(static_cast<int16_t>(two[0] << 8 | two[1]), -10);
    ASSERT_TRUE(rig.link.ReadRegister(Controller, ctrl::FirmwareVersion, 2, two));
    EXPECT_EQ(two[0], 0x05);
    EXPECT_EQ(two[1], 0x03);
    EXPECT_EQ(rig.Read(Controller, ctrl::CB_MAXCELLNUM), 2);
    EXPECT_EQ(rig.Read(Controller, ctrl::CHARGER_CONNECT), 0);
    EXPECT_EQ(rig.Read(Controller, ctrl::UVRecoveryLevel), 31);

    const uint8_t cb[2] = {0x01, 0x2C};
    ASSERT_TRUE(rig.link.WriteRegister(Controller, ctrl::CBOnTime, 2, cb));
    ASSERT_TRUE(rig.link.ReadRegister(Controller, ctrl::CBOnTime, 2, two));
    EXPECT_EQ(two[0], 0x01);
    EXPECT_EQ(two[1], 0x2C);
    // Neighbouring two-byte registers are separate.
    ASSERT_TRUE(rig.link.ReadRegister(Controller, ctrl::CBOffTime, 2, two));
    EXPECT_EQ(two[0] << 8 | two[1], 2);
    ASSERT_TRUE(rig.link.WriteByte(Controller, ctrl::CB_MAXCELLNUM, 5));
    EXPECT_EQ(rig.Read(Controller, ctrl::CB_MAXCELLNUM), 5);
    EXPECT_EQ(rig.board.ControllerRegister(ctrl::CBOnTime), (std::vector<uint8_t>{0x01, 0x2C}));
}

// Both are two-chip arrangements, because the round-trip test also addresses the companion.
INSTANTIATE_TEST_SUITE_P(BothArrangements, SimChipRegisters,
                         ::testing::Values(Arrangement::RelayTwo, Arrangement::DirectTwo),
                         [](const auto& info) { return info.param == Arrangement::RelayTwo ? "Relay" : "Direct"; });

TEST(SimRelayFrames, ChipWritesAnswerAStatusByte) {
    SimRig rig(Arrangement::RelaySingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    EXPECT_TRUE(rig.link.WriteByte(Main, chip::Test1, 0x42));
    EXPECT_EQ(rig.board.ChipRegister(0, chip::Test1), 0x42);
    // No companion on a single-chip board: the controller reports the write as failed.
    EXPECT_FALSE(rig.link.WriteByte(Companion, chip::Test1, 0x42));
    // A marker value: a failed read must leave the caller's variable as it was.
    uint8_t value = 0x77;
    EXPECT_FALSE(rig.link.ReadByte(Companion, chip::Status0, value));
    EXPECT_EQ(value, 0x77);
}

TEST(SimRelayFrames, MalformedFramesAreRefused) {
    // Talks to the board without the link, in order to send frames with a length that does not
    // match their content.
    qvio32::sim::SimBoard board(Arrangement::RelaySingle);
    unsigned char status = 0;
    const unsigned char shortData[3] = {0x89, 0x02, 0x11};  // says two data bytes, carries one
    board.IOWrite_Noaddr(0xAA, 3, shortData);
    // The refused write is still answered, with a non-zero status. The register must remain at 0,
    // so the one byte that did arrive is not stored either.
    ASSERT_EQ(board.IORead_Noaddr(0xAA, 1, &status), 1);
    EXPECT_NE(status, 0);
    EXPECT_EQ(board.ChipRegister(0, chip::Test1), 0);

    const unsigned char readWithData[3] = {0x40, 0x01, 0x00};
    unsigned char answer = 0;
    board.IOWrite_Noaddr(0xAA, 3, readWithData);
    // A read frame with a surplus byte gets no answer at all: zero bytes come back, not an error
    // status.
    EXPECT_EQ(board.IORead_Noaddr(0xAA, 1, &answer), 0);
}

TEST(SimController, CellPartitionStartsToSuitThePack) {
    for (auto [arrangement, partition] :
         {std::pair{Arrangement::RelaySingle, 0x06}, std::pair{Arrangement::RelayTwo, 0x75},
          std::pair{Arrangement::DirectSingle, 0x06}}) {
        // A new board for each pair, since the check concerns the start value. Single-chip packs
        // begin with 0x06 over relay and direct connections alike, the two-chip relay pack with
        // 0x75.
        SimRig rig(arrangement);
        EXPECT_EQ(rig.Read(Controller, ctrl::CellPartition), partition);
    }
}

}  // namespace
