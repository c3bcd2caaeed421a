/*
 * Runs chip detection against a simulated board in each listed wiring arrangement and compares the
 * flags left in the link state, the prompts shown and the converter setup with a table. Two
 * further tests call the board directly, without the link, to pin down the wiring that detection
 * depends on: who answers an addressed transfer, and when the controller has an answer to give.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qvio32/sim/sim_rig.h"

using kelvaro::testing::SimRig;
using qvio32::sim::Arrangement;

namespace {

// The members are filled by position, both in the table and from the link state, so their order
// must agree in all three places. The defaulted comparison lets one EXPECT_EQ cover all five.
struct Flags {
    int AdapterOpen, RelayMode, SingleChipPack, TwoChipPack, CompanionPresent;
    bool operator==(const Flags&) const = default;
};

// One row: the wiring to simulate and what must be seen after detection. An empty message list
// means that detection must not prompt.
struct DetectCase {
    Arrangement arrangement;
    Flags flags;
    std::vector<std::string> messages;
    bool adcConfigured;
    uint8_t mainStatus0;
};

class SimDetectTest : public ::testing::TestWithParam<DetectCase> {};

// The rig is new for each row, so no flag or prompt carries over from another arrangement.
TEST_P(SimDetectTest, DetectChipsFindsTheArrangement) {
    const DetectCase& c = GetParam();
    SimRig rig(c.arrangement);
    const kelvaro::DetectedStatus status = rig.link.DetectChips(kelvaro::kNoOwner);
    const kelvaro::LinkState& s = rig.state;
    EXPECT_EQ((Flags{s.AdapterOpen, s.RelayMode, s.SingleChipPack, s.TwoChipPack, s.CompanionPresent}), c.flags);
    EXPECT_EQ(rig.prompts.Messages(), c.messages);
    EXPECT_EQ(rig.board.AdcConfigured(), c.adcConfigured);
    EXPECT_EQ(status.MainStatus0, c.mainStatus0);
}

// The converter is configured only in the direct rows where a chip answers, and those are also the
// rows with a nonzero status: 0x20 for one chip, 0x40 for two. DirectTwoSilent keeps TwoChipPack
// set while CompanionPresent is 0, and is the one row with a prompt.
INSTANTIATE_TEST_SUITE_P(
    Arrangements, SimDetectTest,
    ::testing::Values(DetectCase{Arrangement::RelaySingle, {1, 1, 1, 0, 0}, {}, false, 0},
                      DetectCase{Arrangement::RelayTwo, {1, 1, 0, 1, 1}, {}, false, 0},
                      DetectCase{Arrangement::DirectSingle, {1, 0, 1, 0, 0}, {}, true, 0x20},
                      DetectCase{Arrangement::DirectTwo, {1, 0, 0, 1, 1}, {}, true, 0x40},
                      DetectCase{Arrangement::DirectTwoSilent, {1, 0, 0, 1, 0}, {"QV5533 is not present!"}, true, 0x40},
                      DetectCase{Arrangement::Silent, {1, 0, 0, 0, 0}, {}, false, 0}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so the dashes
        // are replaced.
        std::string name = qvio32::sim::ArrangementName(info.param.arrangement);
        for (char& ch : name)
            if (ch == '-') ch = '_';
        return name;
    });

TEST(SimWiring, RelayedChipsDoNotAnswerTheHostDirectly) {
    for (Arrangement arrangement : {Arrangement::RelaySingle, Arrangement::RelayTwo}) {
        qvio32::sim::SimBoard board(arrangement);
        unsigned char byte = 0;
        EXPECT_EQ(board.IORead(0x50, 0x00, 1, &byte), 0);
        EXPECT_EQ(board.IORead(0x52, 0x00, 1, &byte), 0);
        EXPECT_EQ(board.IOWrite(0x50, 0x02, 1, &byte), 0);
        // Behind the relay the controller takes frames only: an addressed write changes nothing.
        const unsigned char cells = 5;
        EXPECT_EQ(board.IOWrite(0xAA, 0x1D, 1, &cells), 0);
        EXPECT_EQ(board.ControllerRegister(0x1D), (std::vector<uint8_t>{2}));
    }
    // ... while in the direct arrangements the controller does not relay chip frames.
    qvio32::sim::SimBoard direct(Arrangement::DirectSingle);
    // The result of sending this frame is not checked; what counts is that no answer can be
    // fetched after it.
    const unsigned char read[2] = {0x00, 0x01};
    unsigned char answer = 0;
    direct.IOWrite_Noaddr(0xAA, 2, read);
    EXPECT_EQ(direct.IORead_Noaddr(0xAA, 1, &answer), 0);
}

TEST(SimWiring, ControllerAnswersOnlyFramesItWasSent) {
    qvio32::sim::SimBoard board;
    unsigned char answer[2] = {};
    EXPECT_EQ(board.IORead_Noaddr(0xAA, 1, answer), 0) << "no frame sent";
    EXPECT_EQ(board.IORead(0xAA, 0x00, 1, answer), 0) << "addressed reads are not answered";
    const unsigned char frame[2] = {0x40, 0x01};
    board.IOWrite_Noaddr(0xAA, 2, frame);
    EXPECT_EQ(board.IORead_Noaddr(0xAA, 1, answer), 1);
    EXPECT_EQ(answer[0], 0x20);
    // The addressed read above failed as well but is not counted here, so the total is 1 and not
    // 2.
    EXPECT_EQ(board.GetViolations().ReadWithNothingPending, 1u) << "the read with no frame sent";
    // A real controller keeps its last answer: asked again, it hands out the same bytes.
    answer[0] = 0;
    // The repeated read succeeds and still counts as a violation, taking the total from 1 to 2.
    EXPECT_EQ(board.IORead_Noaddr(0xAA, 1, answer), 1);
    EXPECT_EQ(answer[0], 0x20);
    EXPECT_EQ(board.GetViolations().ReadWithNothingPending, 2u);
}

}  // namespace
