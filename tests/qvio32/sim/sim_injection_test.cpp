/*
 * Exercises the faults that can be switched on in the simulated board: a single lost transfer, a
 * dead device, a bad relay status, a scan that never finishes and random failures. The first tests
 * run a fixed list of eight adapter calls and compare the whole result vector, so a fault that
 * spreads to a neighbouring call shows up. The others go through the link and look at the chip
 * registers as well, to see that a failed write left no trace.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "link/registers.h"
#include "qvio32/sim/sim_board.h"
#include "tests/qvio32/sim/sim_rig.h"

using kelvaro::Controller;
using kelvaro::Main;
using kelvaro::testing::SimRig;
using qvio32::sim::Arrangement;
using qvio32::sim::SimBoard;
namespace chip = kelvaro::chip;
namespace ctrl = kelvaro::ctrl;

namespace {

// One adapter call of each kind the board answers in the direct arrangement.
using Transfer = std::function<int(SimBoard&)>;
// The order is part of the contract, since the tests refer to calls by position: 1 and 2 go to
// 0x50, 3 and 4 to 0x94, 5 to 7 to 0xAA, and 8 to 0x52. The list is built once and shared.
const std::vector<Transfer>& DirectTransfers() {
    static const std::vector<Transfer> transfers = {
        [](SimBoard& b) {
            const unsigned char v = 0x11;
            return b.IOWrite(0x50, 0x09, 1, &v);
        },
        [](SimBoard& b) {
            unsigned char v = 0;
            return b.IORead(0x50, 0x09, 1, &v);
        },
        [](SimBoard& b) {
            const unsigned char v = 0x84;
            return b.IOWrite_Noaddr(0x94, 1, &v);
        },
        [](SimBoard& b) {
            unsigned char v[3] = {};
            return b.IORead_Noaddr(0x94, 3, v);
        },
        [](SimBoard& b) {
            // The first byte is 0x5D. This frame prepares the answer that the next call in the
            // list fetches, so the two must stay together.
            const unsigned char f[2] = {0x40 | 0x1D, 1};
            return b.IOWrite_Noaddr(0xAA, 2, f);
        },
        [](SimBoard& b) {
            unsigned char v = 0;
            return b.IORead_Noaddr(0xAA, 1, &v);
        },
        [](SimBoard& b) {
            const unsigned char v = 3;
            return b.IOWrite(0xAA, 0x1D, 1, &v);
        },
        [](SimBoard& b) {
            unsigned char v = 0;
            return b.IORead(0x52, 0x00, 1, &v);
        },
    };
    return transfers;
}

// All calls run on the same board, so what one leaves behind is there for the next.
std::vector<int> RunAll(SimBoard& board) {
    std::vector<int> results;
    for (const auto& transfer : DirectTransfers()) results.push_back(transfer(board));
    return results;
}

TEST(SimInjection, NthTransferFailsAndNoOther) {
    SimBoard reference(Arrangement::DirectTwo);
    const std::vector<int> expected = RunAll(reference);
    // A fatal check, because the loop below derives its expectations from a run in which all eight
    // calls succeed.
    ASSERT_EQ(expected, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1}));
    for (size_t n = 1; n <= expected.size(); ++n) {
        SimBoard board(Arrangement::DirectTwo);
        board.FailNthTransfer(n);
        std::vector<int> want = expected;
        // n counts from 1 and the vector from 0. With n = 5 the expected results are 1 1 1 1 0 0 1
        // 1.
        want[n - 1] = 0;
        // A lost frame leaves no answer behind: the read after it fails too.
        if (n == 5) want[5] = 0;
        EXPECT_EQ(RunAll(board), want) << "n = " << n;
        // A transfer that was made to fail still counts, so the total is 8 for every n.
        EXPECT_EQ(board.TransferCount(), expected.size());
    }
}

// The injected fault hits one transfer only: the same write, repeated, goes through and changes
// the register.
TEST(SimInjection, FailedWriteChangesNothing) {
    SimRig rig(Arrangement::DirectSingle);
    rig.board.FailNthTransfer(1);
    EXPECT_FALSE(rig.link.WriteByte(Main, chip::Test1, 0x42));
    EXPECT_EQ(rig.board.ChipRegister(0, chip::Test1), 0);
    EXPECT_TRUE(rig.link.WriteByte(Main, chip::Test1, 0x42));
    EXPECT_EQ(rig.board.ChipRegister(0, chip::Test1), 0x42);
}

TEST(SimInjection, EveryTransferToOneDeviceFails) {
    const std::vector<int> all = {1, 1, 1, 1, 1, 1, 1, 1};
    struct Case {
        uint8_t address;
        std::vector<int> results;
    };
    // The zeros mark the positions of the calls to that address. For 0xAA that is three in a row,
    // because the addressed write fails along with the frame and its answer.
    for (const Case& c : {Case{0x50, {0, 0, 1, 1, 1, 1, 1, 1}}, Case{0x94, {1, 1, 0, 0, 1, 1, 1, 1}},
                          Case{0xAA, {1, 1, 1, 1, 0, 0, 0, 1}}, Case{0x52, {1, 1, 1, 1, 1, 1, 1, 0}}}) {
        SimBoard board(Arrangement::DirectTwo);
        board.FailDevice(c.address);
        EXPECT_EQ(RunAll(board), c.results) << int(c.address);
        // Switching the fault off on the same board must bring back all eight results.
        board.FailDevice(c.address, false);
        EXPECT_EQ(RunAll(board), all) << int(c.address);
    }
}

TEST(SimInjection, BadRelayStatusFailsRelayedChipWritesOnly) {
    SimRig rig(Arrangement::RelaySingle);
    // Detection sets RelayMode, and without it the link would not send chip writes through the
    // controller.
    rig.link.DetectChips(kelvaro::kNoOwner);
    rig.board.SetBadRelayStatus(true);
    EXPECT_FALSE(rig.link.WriteByte(Main, chip::Test1, 0x42));
    EXPECT_EQ(rig.board.ChipRegister(0, chip::Test1), 0);
    // Reads of the chip and writes to the controller's own register must still work while the bad
    // status is on.
    EXPECT_EQ(rig.Read(Main, chip::Status0), chip::Status0_SingleChipPack);
    EXPECT_TRUE(rig.link.WriteByte(Controller, ctrl::CB_MAXCELLNUM, 4));
    EXPECT_EQ(rig.Read(Controller, ctrl::CB_MAXCELLNUM), 4);
    rig.board.SetBadRelayStatus(false);
    EXPECT_TRUE(rig.link.WriteByte(Main, chip::Test1, 0x42));
}

TEST(SimInjection, ScanNeverDone) {
    SimRig rig(Arrangement::RelaySingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    rig.board.SetScanNeverDone(true);
    const uint8_t message[2] = {0, 100};
    ASSERT_TRUE(rig.link.WriteRegister(Controller, ctrl::ScanControl, 2, message));
    // Board time moves on with each poll, so the scan is held busy by the switch and not by a
    // clock standing still.
    for (int poll = 0; poll < 50; ++poll) {
        ASSERT_NE(rig.Read(Controller, ctrl::ScanStatus), 2);
        rig.board.AdvanceMs(qvio32::sim::kStatusPauseMs);
    }
    rig.board.SetScanNeverDone(false);
    // Done is reported at once, without further waiting, since the scan time ran out during the
    // loop.
    EXPECT_EQ(rig.Read(Controller, ctrl::ScanStatus), 2);
}

// Each pattern is a string with one mark per read, so equal strings mean that the same reads
// failed, not just the same number of them.
TEST(SimInjection, RandomFailuresRepeatForASeed) {
    auto pattern = [](uint64_t seed) {
        SimBoard board(Arrangement::DirectSingle);
        board.SetRandomFailures(0.2, seed);
        std::string failures;
        for (int i = 0; i < 400; ++i) {
            unsigned char v = 0;
            failures += board.IORead(0x50, 0x00, 1, &v) ? '.' : 'x';
        }
        return failures;
    };
    const std::string first = pattern(42);
    EXPECT_EQ(first, pattern(42));
    EXPECT_NE(first, pattern(43));
    const auto failed = std::count(first.begin(), first.end(), 'x');
    // A rate of 0.2 over 400 reads gives 80 failures on average with a standard deviation of 8, so
    // the limits are nearly four deviations away on both sides.
    EXPECT_GT(failed, 50);
    EXPECT_LT(failed, 110);
}

}  // namespace
