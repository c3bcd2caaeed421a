// The board writes' exact bus traffic and what each keeps in the program state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_writes/chip_writes.h"
#include "board_writes/controller_writes.h"
#include "board_writes/write_enable.h"
#include "core/state.h"
#include "link/registers.h"
#include "tests/support/board_fixture.h"

namespace kelvaro::testing {
namespace {

using Trace = std::vector<std::string>;

// Only its address is used: it gives the prompts an owner that can be compared later, and its
// value is never read.
int gOwnerTag;
const Owner kOwner{&gOwnerTag};

TEST(PartitionByte, PacksTheMainChipLowAndTheCompanionHigh) {
    // The companion's 7 goes into the high four bits and the main chip's 5 into the low four: 7 *
    // 16 + 5 = 0x75. The two readers below take the same byte apart again.
    EXPECT_EQ(ctrl::CellPartitionByte(5, 7), 0x75);
    EXPECT_EQ(ctrl::MainPartitionOf(0x75), 5);
    EXPECT_EQ(ctrl::CompanionPartitionOf(0x75), 7);
}

TEST(PartitionByte, EveryByteRoundTripsThroughItsHalves) {
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        const auto b = static_cast<uint8_t>(byte);
        EXPECT_EQ(ctrl::CellPartitionByte(ctrl::MainPartitionOf(b), ctrl::CompanionPartitionOf(b)), b) << byte;
    }
    // The opposite direction: all 16 x 16 pairs of halves survive being packed. With the loop
    // above, this shows that bytes and pairs match one to one, so no half leaks into the other.
    for (int main = 0; main < 16; ++main)
        for (int companion = 0; companion < 16; ++companion) {
            const uint8_t b = ctrl::CellPartitionByte(main, companion);
            EXPECT_EQ(ctrl::MainPartitionOf(b), main) << main << "/" << companion;
            EXPECT_EQ(ctrl::CompanionPartitionOf(b), companion) << main << "/" << companion;
        }
}

// One parameter write and the whole bus traffic it must cause. The count is wider than a register
// so that negative and oversized values can be passed in unchanged.
struct FrameCase {
    const char* what;
    bool relay;
    uint16_t reg;
    uint8_t width;
    int64_t count;
    Trace trace;
};

TEST(WriteParameter, SendsTheCountHighByteFirstAtTheRegistersWidth) {
    // The bytes follow from the counts: 420 is 0x01A4, so 01 goes before A4; -10 in 16-bit two's
    // complement is 0xFFF6; 0x1234 at width one keeps 34. In the relayed case the frame is
    // command, length 02 and the same two data bytes, followed by a one-byte read.
    const FrameCase cases[] = {
        {"one byte, direct", false, ctrl::CellScanDelay, 1, 5, {"IOWrite AA 01 : 05"}},
        {"two bytes, direct", false, ctrl::OVTripLevel, 2, 420, {"IOWrite AA 03 : 01 A4"}},
        {"signed, direct", false, ctrl::xTempLowerLimit, 2, -10, {"IOWrite AA 14 : FF F6"}},
        {"one byte takes the low byte", false, ctrl::CellScanDelay, 1, 0x1234, {"IOWrite AA 01 : 34"}},
        {"two bytes, relayed",
         true,
         ctrl::OVTripLevel,
         2,
         420,
         {"IOWrite_Noaddr AA : C3 02 01 A4", "IORead_Noaddr AA n=1"}},
    };
    for (const FrameCase& c : cases) {
        // A new board for each case, so the trace holds this one write and nothing left from the
        // case before.
        FakeBoard board;
        if (c.relay)
            board.Relay();
        else
            board.Direct();
        EXPECT_TRUE(board_writes::WriteParameter(board.link, c.reg, c.width, c.count)) << c.what;
        EXPECT_EQ(board.io.Trace(), c.trace) << c.what;
        EXPECT_TRUE(board.prompts.Messages().empty()) << c.what;
    }
}

TEST(WriteParameter, AFailedWriteIsReported) {
    FakeBoard board;
    board.Direct();
    // The scripted result 0 makes the first adapter call fail; a 1 in the scripts below stands for
    // success.
    board.io.Script({{0, {}}});
    EXPECT_FALSE(board_writes::WriteParameter(board.link, ctrl::OVTripLevel, 2, 420));
    // One entry in the trace also shows that a failed write is not tried again.
    EXPECT_EQ(board.io.Trace(), (Trace{"IOWrite AA 03 : 01 A4"}));
}

TEST(WritePartition, KeepsBothListsAndTheByteThenWritesIt) {
    struct Case {
        const char* what;
        int writeResult;
        board_writes::PartitionWrite expected;
    };
    for (const Case& c : {Case{"written", 1, board_writes::PartitionWrite::Written},
                          Case{"refused", 0, board_writes::PartitionWrite::Failed}}) {
        FakeBoard board;
        board.Direct();
        board.io.Script({{c.writeResult, {}}});
        EXPECT_EQ(board_writes::WritePartition(board.link, board.state, 4, 3), c.expected) << c.what;
        // Main 4 is the low half and companion 3 the high half, hence 34. The failed case expects
        // the same single write, so there is no second try.
        EXPECT_EQ(board.io.Trace(), (Trace{"IOWrite AA 02 : 34"})) << c.what;
        // Kept whether or not the board took it, as the Pack page always has.
        EXPECT_EQ(board.state.MainCellPartition, 4) << c.what;
        EXPECT_EQ(board.state.CompanionCellPartition, 3) << c.what;
        // The state holds the pair twice, as two separate counts and as the packed byte; both
        // forms must change together.
        EXPECT_EQ(board.state.FirmwareParameters.CellPartition, 0x34) << c.what;
    }
}

TEST(WritePartition, ZeroAndZeroIsNeitherKeptNorWritten) {
    FakeBoard board;
    board.Direct();
    // A copy taken before the call, so the checks hold whatever start values the state has.
    const ProgramState before = board.state;
    // The pair 0, 0 has its own result, so a caller can tell it from a write the board refused.
    EXPECT_EQ(board_writes::WritePartition(board.link, board.state, 0, 0), board_writes::PartitionWrite::ZeroPair);
    EXPECT_TRUE(board.io.Trace().empty());
    EXPECT_EQ(board.state.MainCellPartition, before.MainCellPartition);
    EXPECT_EQ(board.state.CompanionCellPartition, before.CompanionCellPartition);
    EXPECT_EQ(board.state.FirmwareParameters.CellPartition, before.FirmwareParameters.CellPartition);
}

TEST(WriteProtections, KeepsThePairAndWritesItInsideOneBracketKeepingTheUserFlags) {
    FakeBoard board;
    board.Direct();
    board.io.Script({{1, {0x18}}});  // WriteEnable holds user flags 2 and 3
    EXPECT_EQ(board_writes::WriteProtections(board.link, board.state, 0x46, 0xA9), board_writes::BracketResult::Done);
    // The bracket reads 18, adds 60 to open the two protection registers (18 + 60 = 78), writes
    // both, then puts 18 back. Opening with a plain 60 would clear the user flags.
    EXPECT_EQ(board.io.Trace(), (Trace{"IORead 50 08 n=1", "IOWrite 50 08 : 78", "IOWrite 50 05 : 46",
                                       "IOWrite 50 06 : A9", "IOWrite 50 08 : 18"}));
    EXPECT_EQ(board.state.SharedDischargeSet, 0x46);
    EXPECT_EQ(board.state.SharedChargeSet, 0xA9);
}

TEST(WriteFeatureSet, WritesTheChipsOwnBracketAndLeavesTheSharedByteToTheCaller) {
    FakeBoard board;
    board.Direct(false, true);
    board.state.SharedFeatureSet = 0x5A;
    board.io.Script({{1, {0x08}}});
    EXPECT_EQ(board_writes::WriteFeatureSet(board.link, Companion, 0x11), board_writes::BracketResult::Done);
    // The companion answers at address 52. Its own WriteEnable value 08 is read first, so the
    // bracket opens with 08 + 80 = 88 and closes with 08.
    EXPECT_EQ(board.io.Trace(),
              (Trace{"IORead 52 08 n=1", "IOWrite 52 08 : 88", "IOWrite 52 07 : 11", "IOWrite 52 08 : 08"}));
    // The write leaves the shared byte at its old value. KeepFeatureSet is a separate step on the
    // state alone and is given no link, so it cannot reach the bus.
    EXPECT_EQ(board.state.SharedFeatureSet, 0x5A);
    board_writes::KeepFeatureSet(board.state, 0x11);
    EXPECT_EQ(board.state.SharedFeatureSet, 0x11);
}

TEST(WriteEnabled, StopsAtTheFirstFailedAccessAndNamesIt) {
    struct Case {
        std::size_t failing;  // the access that fails, in bus order
        board_writes::BracketResult result;
        const char* message;
    };
    // The traffic of a write that succeeds. A case that fails at access n must show the first n +
    // 1 entries: with n = 1 that is the read and the opening write, and nothing after them.
    const Trace all = {"IORead 50 08 n=1", "IOWrite 50 08 : 80", "IOWrite 50 07 : 11", "IOWrite 50 08 : 00"};
    const Case cases[] = {
        {0, board_writes::BracketResult::ReadFailed, board_writes::kWriteEnableReadFailed},
        {1, board_writes::BracketResult::WriteFailed, board_writes::kWriteEnableWriteFailed},
        {2, board_writes::BracketResult::WriteFailed, board_writes::kWriteEnableWriteFailed},
        {3, board_writes::BracketResult::WriteFailed, board_writes::kWriteEnableWriteFailed},
    };
    for (const Case& c : cases) {
        FakeBoard board;
        board.Direct();
        // Accesses before the failing one are scripted to succeed, and the last one to fail. The
        // read supplies no data, and the expected bracket then starts from 00.
        for (std::size_t i = 0; i <= c.failing; ++i) board.io.Push({i == c.failing ? 0 : 1, {}});
        const board_writes::BracketResult result = board_writes::WriteFeatureSet(board.link, Main, 0x11);
        EXPECT_EQ(result, c.result) << c.failing;
        EXPECT_EQ(board.io.Trace(), Trace(all.begin(), all.begin() + static_cast<long>(c.failing) + 1)) << c.failing;
        // The text is compared, not the pointer, since the function returns a C string.
        EXPECT_STREQ(board_writes::BracketFailure(result), c.message) << c.failing;
        // A return of 0 means that a failure was shown. Exactly one prompt must appear, with the
        // same text and the owner passed in.
        EXPECT_EQ(board_writes::TellFailure(board.prompts, kOwner, result), 0) << c.failing;
        ASSERT_EQ(board.prompts.shown.size(), 1u) << c.failing;
        EXPECT_EQ(board.prompts.shown[0].text, c.message) << c.failing;
        EXPECT_EQ(board.prompts.shown[0].owner, kOwner) << c.failing;
    }
    // The successful end: Done has no message, so TellFailure returns non-zero and shows nothing.
    FakePrompts prompts;
    EXPECT_EQ(board_writes::BracketFailure(board_writes::BracketResult::Done), nullptr);
    EXPECT_NE(board_writes::TellFailure(prompts, kOwner, board_writes::BracketResult::Done), 0);
    EXPECT_TRUE(prompts.shown.empty());
}

TEST(Offsets, KeptInTheTableAndSentAsSlotAndCode) {
    FakeBoard board;
    board.Direct();
    // The table is indexed by the cell number itself, while the bus gets a slot counted from zero:
    // cell 3 is sent as 02 and cell 1 as 00. The offset follows as a signed 16-bit code, high byte
    // first: -2 is FF FE and 49 is 00 31.
    board_writes::KeepOffset(board.state, 3, -2);
    EXPECT_EQ(board.state.CellOffsetTable[3], -2);
    EXPECT_TRUE(board_writes::SendOffset(board.link, 3, -2));
    EXPECT_TRUE(board_writes::SendOffset(board.link, 1, 49));
    EXPECT_EQ(board.io.Trace(), (Trace{"IOWrite AA 23 : 02 FF FE", "IOWrite AA 23 : 00 00 31"}));
}

}  // namespace
}  // namespace kelvaro::testing
