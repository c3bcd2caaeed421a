// The simulated board behaves like the devices, in time as well as in bytes,
// and counts each protocol violation of the host.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "link/registers.h"
#include "tests/qvio32/sim/sim_rig.h"

using kelvaro::Controller;
using kelvaro::Main;
using kelvaro::testing::RefereedBoard;
using kelvaro::testing::SimRig;
using qvio32::sim::Arrangement;
using qvio32::sim::Violations;
namespace chip = kelvaro::chip;
namespace ctrl = kelvaro::ctrl;

namespace {

constexpr uint8_t kController = 0xAA;
constexpr uint8_t kAdc = 0x94;

// The result is the board's own: 1 for a frame taken, 0 for one refused. The first byte joins the
// kind of frame to a register: 0x40 asks for a controller register, 0xC0 writes one and 0x80
// writes a chip register. The byte count follows, then the data of a write. The size is narrowed
// to one byte, so a frame must stay below 256 bytes.
int Send(RefereedBoard& b, std::vector<uint8_t> frame) {
    return b.IOWrite_Noaddr(kController, static_cast<uint8_t>(frame.size()), frame.data());
}

// Reads `count` bytes of the controller's answer; result and bytes.
std::pair<int, std::vector<uint8_t>> Answer(RefereedBoard& b, uint8_t count) {
    // Filled with 0x77 so that a byte the board leaves unwritten stands out instead of passing for
    // a zero.
    std::vector<uint8_t> bytes(count, 0x77);
    const int r = b.IORead_Noaddr(kController, count, bytes.data());
    return {r, bytes};
}

TEST(SimStrict, AFrameWhileAnAnswerWaitsIsRefusedAndTheAnswerKept) {
    RefereedBoard board(Arrangement::RelaySingle);
    // The request leaves a one-byte answer, 2, waiting. The write of 5 arrives before that answer
    // is fetched, so both the register and the answer must still be 2 afterwards.
    EXPECT_EQ(Send(board, {0x40 | ctrl::CB_MAXCELLNUM, 1}), 1);
    EXPECT_EQ(Send(board, {0xC0 | ctrl::CB_MAXCELLNUM, 1, 5}), 0);
    EXPECT_EQ(board.ControllerRegister(ctrl::CB_MAXCELLNUM), std::vector<uint8_t>{2}) << "the refused write";
    EXPECT_EQ(Answer(board, 1), (std::pair<int, std::vector<uint8_t>>{1, {2}}));
    EXPECT_EQ(board.TakeViolations().FrameWhileAnswerPending, 1u);
}

TEST(SimStrict, AnAnswerLeftForOtherTrafficOrTheEndIsNeverRead) {
    RefereedBoard board(Arrangement::DirectSingle);
    Send(board, {0x40 | ctrl::CB_MAXCELLNUM, 1});
    uint8_t value = 0;
    // A chip read is the other traffic here. It succeeds in its own right, and passing over the
    // waiting answer is what gets counted. Asking for the counts twice must not count the same
    // answer again.
    EXPECT_EQ(board.IORead(0x50, chip::Status0, 1, &value), 1);
    EXPECT_EQ(board.GetViolations().AnswerNeverRead, 1u);
    EXPECT_EQ(board.GetViolations().AnswerNeverRead, 1u) << "counted once";
    board.ClearViolations();
    // Clearing the counts does not drop the answer: the 2 requested before the chip read can still
    // be fetched.
    EXPECT_EQ(Answer(board, 1).second, std::vector<uint8_t>{2}) << "still waiting";
    EXPECT_EQ(Send(board, {0x40 | ctrl::CB_MAXCELLNUM, 1}), 1);  // ... not read by the end
    // Nothing follows the second request on the bus, so this count comes from asking for the
    // violations while an answer still waits.
    EXPECT_EQ(board.TakeViolations().AnswerNeverRead, 1u);
}

TEST(SimStrict, ALostFrameLeavesTheLastAnswerReadableAsARealControllerDoes) {
    // SimRig tells the link nothing of the arrangement, so each test that goes through the link
    // runs DetectChips before its first register access.
    SimRig rig(Arrangement::RelaySingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    ASSERT_TRUE(rig.link.WriteByte(Main, chip::Test1, 0x11));  // the status answer 00 stays behind
    rig.board.FailNthTransfer(1);                              // the next frame is lost on the bus
    const unsigned char frame[3] = {0x80 | chip::Test1, 1, 0x42};
    EXPECT_EQ(rig.board.IOWrite_Noaddr(kController, 3, frame), 0);
    // Starts at a value other than the expected 0x00, so the check below proves that the read
    // delivered a byte.
    unsigned char status = 0xEE;
    // The read succeeds although its frame never arrived. A host that judged the write by this
    // status alone would take 0x42 for written, while the chip still holds 0x11.
    EXPECT_EQ(rig.board.IORead_Noaddr(kController, 1, &status), 1);
    EXPECT_EQ(status, 0x00) << "the stale status of the previous write";
    EXPECT_EQ(rig.board.ChipRegister(0, chip::Test1), 0x11);
    // So only the send's own result tells the link the write was lost.
    rig.board.FailNthTransfer(1);
    // The link sees the same loss through WriteByte and must report false, not accept the old 00
    // as the status of this write.
    EXPECT_FALSE(rig.link.WriteByte(Main, chip::Test1, 0x42));
    EXPECT_EQ(rig.board.ChipRegister(0, chip::Test1), 0x11);
    // The reads after the lost frames are the host's right reaction, not violations.
}

TEST(SimStrict, TheConverterShowsTheOldChannelUntilTheOutputHasSettled) {
    SimRig rig(Arrangement::DirectSingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    // The code is signed, high byte first, in the first two of the three bytes read: 11 FF gives
    // 4607. The third byte plays no part in the comparison.
    auto convert = [&rig] {
        uint8_t code[3] = {};
        EXPECT_TRUE(rig.link.ReadAnalog(kelvaro::Adc, 0, 3, code));
        return static_cast<int16_t>(code[0] << 8 | code[1]);
    };
    ASSERT_TRUE(rig.link.WriteByte(Main, chip::AnalogOut, 1));
    // Moves the board's time past the settling of channel 1, so the first conversion is a valid
    // reference for the early one below.
    rig.board.AdvanceMs(qvio32::sim::kChannelSettleMs);
    const int16_t cell1 = convert();
    // Half the cell voltage on a scale of 8192 codes for 3.3 V: 3.712 V gives 1.856 V and code
    // 4607. Cell 4 at 3.761 V gives 4668, far enough apart to tell which channel was converted.
    EXPECT_EQ(cell1, std::lround(3.712 / 2 * 8192 / 3.3));
    ASSERT_TRUE(rig.link.WriteByte(Main, chip::AnalogOut, 4));
    // No time is advanced after the switch to channel 4, so the conversion still gives 4607 where
    // 4668 belongs. The transfer itself succeeds; only the violation count shows that the code is
    // stale.
    EXPECT_EQ(convert(), cell1) << "too early: still channel 1";
    EXPECT_EQ(rig.board.TakeViolations().SettleTooShort, 1u);
    rig.board.AdvanceMs(qvio32::sim::kChannelSettleMs);
    EXPECT_EQ(convert(), std::lround(3.761 / 2 * 8192 / 3.3));
    // Writing the same channel again (the user flags' bits only) needs no settling.
    ASSERT_TRUE(rig.link.WriteByte(Main, chip::AnalogOut, 0x44));
    // 0x44 selects channel 4 as before and adds only bit 6. The conversion follows without any
    // advance of time and must give 4668 at once.
    EXPECT_EQ(convert(), std::lround(3.761 / 2 * 8192 / 3.3));
}

TEST(SimStrict, EachArrangementCarriesOnlyItsWiring) {
    // Each case sends one transfer to a new board. The result is what the host sees, and
    // unreachable is whether the referee blames it. The two differ for detection's probe: the chip
    // read fails behind the relay but is not counted, since a host has to try it to learn the
    // wiring.
    struct Case {
        const char* name;
        Arrangement arrangement;
        std::function<int(RefereedBoard&)> transfer;
        int result;
        uint64_t unreachable;
    };
    // Two of the transfers below capture this by reference, so it must stay in scope until the
    // loop has run them.
    const unsigned char config = 0x84;
    // In the direct wiring a controller write is addressed, while a read is a request frame
    // followed by an unaddressed read. That is why the addressed controller read fails even there,
    // and why the relay's write frames fail there too.
    const Case cases[] = {
        {"converter behind the relay", Arrangement::RelaySingle,
         [&](RefereedBoard& b) { return b.IOWrite_Noaddr(kAdc, 1, &config); }, 0, 1},
        {"converter read behind the relay", Arrangement::RelayTwo,
         [](RefereedBoard& b) {
             unsigned char v[3];
             return b.IORead_Noaddr(kAdc, 3, v);
         },
         0, 1},
        {"chip write behind the relay", Arrangement::RelaySingle,
         [](RefereedBoard& b) {
             const unsigned char v = 1;
             return b.IOWrite(0x50, chip::Test1, 1, &v);
         },
         0, 1},
        {"detection's probe behind the relay", Arrangement::RelaySingle,
         [](RefereedBoard& b) {
             unsigned char v;
             return b.IORead(0x50, chip::Status0, 1, &v);
         },
         0, 0},
        {"addressed controller write behind the relay", Arrangement::RelayTwo,
         [](RefereedBoard& b) {
             const unsigned char v = 3;
             return b.IOWrite(kController, ctrl::CB_MAXCELLNUM, 1, &v);
         },
         0, 1},
        {"chip frame in the direct wiring", Arrangement::DirectSingle,
         [](RefereedBoard& b) {
             return Send(b, {0x80 | chip::Test1, 1, 0x42});
         },
         0, 1},
        {"controller write frame in the direct wiring", Arrangement::DirectTwo,
         [](RefereedBoard& b) {
             return Send(b, {0xC0 | ctrl::CB_MAXCELLNUM, 1, 3});
         },
         0, 1},
        {"analog frame in the direct wiring", Arrangement::DirectSingle,
         [](RefereedBoard& b) {
             return Send(b, {0x20 | 1, 2});
         },
         0, 1},
        {"converter in the direct wiring", Arrangement::DirectSingle,
         [&](RefereedBoard& b) { return b.IOWrite_Noaddr(kAdc, 1, &config); }, 1, 0},
        {"addressed controller read", Arrangement::DirectSingle,
         [](RefereedBoard& b) {
             unsigned char v;
             return b.IORead(kController, ctrl::CB_MAXCELLNUM, 1, &v);
         },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefereedBoard board(c.arrangement);
        EXPECT_EQ(c.transfer(board), c.result);
        const Violations v = board.TakeViolations();
        EXPECT_EQ(v.UnreachableDevice, c.unreachable);
        // The total must match as well, so a transfer to an unreachable device may not raise a
        // second kind of violation, and the permitted ones raise none.
        EXPECT_EQ(v.Total(), c.unreachable);
    }
}

TEST(SimStrict, ControllerRegistersTakeExactlyTheirWidth) {
    SimRig rig(Arrangement::RelaySingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    const uint8_t two[2] = {0x00, 0x05};
    // Behind the relay the link returns true although the board refuses the width. Only the
    // unchanged register and the BadFrame count show that nothing was written: the one-byte
    // register keeps 2, the two-byte one keeps 01 A4.
    EXPECT_TRUE(rig.link.WriteRegister(Controller, ctrl::CB_MAXCELLNUM, 2, two)) << "the status is not examined";
    EXPECT_EQ(rig.board.ControllerRegister(ctrl::CB_MAXCELLNUM), std::vector<uint8_t>{2});
    const uint8_t one = 0x05;
    EXPECT_TRUE(rig.link.WriteRegister(Controller, ctrl::OVTripLevel, 1, &one));
    EXPECT_EQ(rig.board.ControllerRegister(ctrl::OVTripLevel), (std::vector<uint8_t>{0x01, 0xA4}));
    EXPECT_EQ(rig.board.TakeViolations().BadFrame, 2u);
    // The scan control has a one-byte form besides its two bytes.
    EXPECT_TRUE(rig.link.WriteRegister(Controller, ctrl::ScanControl, 1, &one));

    SimRig direct(Arrangement::DirectSingle);
    direct.link.DetectChips(kelvaro::kNoOwner);
    // The same two-byte write goes out addressed in the direct wiring, where the refusal is the
    // transfer's own result, so here the link does report false.
    EXPECT_FALSE(direct.link.WriteRegister(Controller, ctrl::CB_MAXCELLNUM, 2, two));
    EXPECT_EQ(direct.board.TakeViolations().BadFrame, 1u);
    EXPECT_TRUE(direct.link.WriteRegister(Controller, ctrl::CB_MAXCELLNUM, 1, &one));
    EXPECT_EQ(direct.board.ControllerRegister(ctrl::CB_MAXCELLNUM), std::vector<uint8_t>{5});
}

// The write-enable bracket: read 08H, set the enable bits keeping the others,
// write the protected registers, clear the enable bits. Anything else while it
// is open, or the end of the run, leaves it open.
TEST(SimStrict, AnOpenBracketIsCountedAtTheNextUnrelatedOperationOrAtTheEnd) {
    struct Case {
        const char* name;
        Arrangement arrangement;
        std::function<void(SimRig&)> after;  // runs with the bracket open after its 05H write
        uint64_t leftOpen;
    };
    // 0x18 is the opening value 0x78 without its enable bits 0x60, so closing leaves the user
    // flags as they were.
    const auto close = [](SimRig& r) { EXPECT_TRUE(r.link.WriteByte(Main, chip::WriteEnable, 0x18)); };
    // The expected count is per bracket, not per operation: two chip reads while it is open still
    // give 1. A failed transfer gives 0, because a host that stops there is not blamed for the
    // bracket it could not finish.
    const Case cases[] = {
        {"closed, then read", Arrangement::DirectSingle,
         [&](SimRig& r) {
             EXPECT_TRUE(r.link.WriteByte(Main, chip::ChargeSet, 0x22));
             close(r);
             r.Read(Main, chip::DischargeSet);
         },
         0},
        {"chip read while open (direct)", Arrangement::DirectSingle,
         [](SimRig& r) {
             r.Read(Main, chip::DischargeSet);
             r.Read(Main, chip::ChargeSet);  // counted once
         },
         1},
        {"controller frame while open (direct)", Arrangement::DirectTwo,
         [](SimRig& r) { r.Read(Controller, ctrl::CB_MAXCELLNUM); }, 1},
        {"converter read while open", Arrangement::DirectSingle,
         [](SimRig& r) {
             uint8_t code[3] = {};
             EXPECT_TRUE(r.link.ReadAnalog(kelvaro::Adc, 1, 3, code));
         },
         1},
        {"the other chip's register while open", Arrangement::RelayTwo,
         [](SimRig& r) { EXPECT_TRUE(r.link.WriteByte(kelvaro::Companion, chip::CellBalance, 0)); }, 1},
        {"never closed: the end of the run", Arrangement::RelaySingle, [](SimRig&) {}, 1},
        {"a transfer failed: the host stops there", Arrangement::DirectSingle,
         [](SimRig& r) {
             r.board.FailNthTransfer(1);
             EXPECT_FALSE(r.link.WriteByte(Main, chip::ChargeSet, 0x22));
             r.Read(Main, chip::DischargeSet);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig(c.arrangement);
        rig.link.DetectChips(kelvaro::kNoOwner);
        // Sets 08H on the board directly, without bus traffic, so the flags are in place before
        // the host's first read and the bracket has bits to keep.
        rig.board.SetChipRegister(0, chip::WriteEnable, 0x18);  // user flags 2 and 3
        EXPECT_EQ(rig.Read(Main, chip::WriteEnable), 0x18);
        // 0x78 is the 0x18 just read plus the enable bits 0x60, which open the protection sets.
        ASSERT_TRUE(rig.link.WriteByte(Main, chip::WriteEnable, 0x78));
        ASSERT_TRUE(rig.link.WriteByte(Main, chip::DischargeSet, 0x11));
        c.after(rig);
        // Asking for the violations also ends the run, which the never-closed case relies on: its
        // step does nothing, so no later operation could reveal the open bracket.
        const Violations v = rig.board.TakeViolations();
        EXPECT_EQ(v.BracketLeftOpen, c.leftOpen);
        EXPECT_EQ(v.Total(), c.leftOpen) << qvio32::sim::ViolationReport(v);
    }
}

TEST(SimStrict, TheOpeningWriteKeepsTheOtherBitsOf08H) {
    struct Case {
        const char* name;
        uint8_t open;
        uint64_t changed;
    };
    // 08H holds 0x18 before each opening write. The second case drops both flags, the third drops
    // 0x10 and the fourth adds bit 0. Each counts once, however many bits differ.
    const Case cases[] = {
        {"the bits as read", 0x18 | chip::WriteEnable_FeatureSet, 0},
        {"the enable bits alone", chip::WriteEnable_ProtectionSets, 1},
        {"a user flag lost", 0x08 | chip::WriteEnable_FeatureSet, 1},
        {"the load monitor bit set", 0x19 | chip::WriteEnable_ProtectionSets, 1},
    };
    for (Arrangement a : {Arrangement::DirectSingle, Arrangement::RelaySingle}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(qvio32::sim::ArrangementName(a)) + ": " + c.name);
            SimRig rig(a);
            rig.link.DetectChips(kelvaro::kNoOwner);
            rig.board.SetChipRegister(0, chip::WriteEnable, 0x18);
            rig.Read(Main, chip::WriteEnable);
            ASSERT_TRUE(rig.link.WriteByte(Main, chip::WriteEnable, c.open));
            // Closes the bracket and puts 0x18 back. Restoring the bits does not undo the count
            // for the opening write, nor does it add a second one.
            ASSERT_TRUE(rig.link.WriteByte(Main, chip::WriteEnable, 0x18));
            // Writes that open nothing are the user flags' own: they change the flags on purpose.
            ASSERT_TRUE(rig.link.WriteByte(Main, chip::WriteEnable, 0x10));
            const Violations v = rig.board.TakeViolations();
            EXPECT_EQ(v.BracketChangedOtherBits, c.changed);
            EXPECT_EQ(v.Total(), c.changed) << qvio32::sim::ViolationReport(v);
        }
    }
}

// A relayed write answered with a failure status did not take: a host that
// goes on with the bracket takes it for done.
TEST(SimStrict, AfterARefusedBracketWriteTheBracketDoesNotGoOn) {
    // With refused set, the board answers this write with a failure status, and the link must
    // return false for it.
    struct Step {
        uint16_t reg;
        uint8_t value;
        bool refused;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint64_t wentOn;
        // Defaults to 0, so only the first case states it. There the opening write was refused and
        // the chip stayed closed, so the write to the feature set breaks two rules at once and the
        // total is 2.
        uint64_t outsideBracket = 0;  // the write that went on reached a closed chip
    };
    // Going on means writing another protected register or closing the bracket. Repeating the
    // refused write, turning to an unrelated register or setting a user flag in 08H does not
    // count, nor does a refusal outside a bracket.
    const Case cases[] = {
        {"opening refused, protection register written",
         {{chip::WriteEnable, 0x80, true}, {chip::FeatureSet, 1, false}},
         1,
         1},
        {"feature set refused, bracket closed",
         {{chip::WriteEnable, 0x80, false}, {chip::FeatureSet, 1, true}, {chip::WriteEnable, 0x00, false}},
         1},
        {"discharge set refused, charge set written",
         {{chip::WriteEnable, 0x60, false}, {chip::DischargeSet, 1, true}, {chip::ChargeSet, 2, false}},
         1},
        {"discharge set refused, the host stops",
         {{chip::WriteEnable, 0x60, false}, {chip::DischargeSet, 1, true}, {chip::CellBalance, 0, false}},
         0},
        {"refused and written again",
         {{chip::WriteEnable, 0x60, false}, {chip::DischargeSet, 1, true}, {chip::DischargeSet, 1, false}},
         0},
        {"refused, then a user flag set in 08H",
         {{chip::WriteEnable, 0x80, false}, {chip::FeatureSet, 1, true}, {chip::WriteEnable, 0x08, false}},
         0},
        {"refused outside a bracket", {{chip::CellBalance, 2, true}, {chip::WriteEnable, 0x00, false}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig(Arrangement::RelaySingle);
        rig.link.DetectChips(kelvaro::kNoOwner);
        for (const Step& step : c.steps) {
            // Set anew before each step, so a refusal covers that one write and the following
            // steps are answered normally.
            rig.board.SetBadRelayStatus(step.refused);
            // The link's result follows the relay status alone. In the first case the write to the
            // closed chip still returns true, and only the referee notices it.
            EXPECT_EQ(rig.link.WriteByte(Main, step.reg, step.value), !step.refused);
        }
        rig.board.SetBadRelayStatus(false);
        // An unrelated read, which would count a bracket still open. It gives the zero expected
        // for BracketLeftOpen its meaning.
        rig.Read(Main, chip::Status0);
        const Violations v = rig.board.TakeViolations();
        EXPECT_EQ(v.WentOnAfterRefusal, c.wentOn);
        // The host that stops leaves the bracket open: the refusal excuses it.
        EXPECT_EQ(v.BracketLeftOpen, 0u);
        EXPECT_EQ(v.WriteOutsideBracket, c.outsideBracket);
        EXPECT_EQ(v.Total(), c.wentOn + c.outsideBracket) << qvio32::sim::ViolationReport(v);
    }
}

}  // namespace
