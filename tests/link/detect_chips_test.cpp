#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/board_fixture.h"

using kelvaro::testing::FakeBoard;
using kelvaro::testing::Shown;
using qvio32::Reply;
using Lines = std::vector<std::string>;

namespace {

int kOwnerTag;
kelvaro::Owner const kWindow = &kOwnerTag;

struct Flags {
    int AdapterOpen, RelayMode, SingleChipPack, TwoChipPack, CompanionPresent;
    bool operator==(const Flags&) const = default;
};

Flags FlagsOf(const kelvaro::LinkState& s) {
    return {s.AdapterOpen, s.RelayMode, s.SingleChipPack, s.TwoChipPack, s.CompanionPresent};
}

struct DetectCase {
    const char* name;
    int open;
    std::vector<Reply> replies;
    Flags flags;
    Lines bus;
    Lines messages;
    uint8_t mainStatus0;
};

void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }

class DetectChipsTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectChipsTest, CallsMessagesAndFlags) {
    const DetectCase& c = GetParam();
    FakeBoard b;
    b.io.SetOpenResult(c.open);
    for (const Reply& r : c.replies) b.io.Push(r);
    // Any transfer beyond the script fails, so unexpected traffic shows up.
    b.io.SetResponder([](const qvio32::Call&) { return Reply{0, {}}; });
    kelvaro::DetectedStatus st = b.link.DetectChips(kWindow);
    EXPECT_EQ(FlagsOf(b.state.LinkState), c.flags);
    EXPECT_EQ(b.io.Trace(), c.bus);
    EXPECT_EQ(b.prompts.Messages(), c.messages);
    EXPECT_EQ(st.MainStatus0, c.mainStatus0);
}

const Lines kOpen = {"OpenIODriver", "FetchDeviceID 0"};

Lines With(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DetectChipsTest,
    ::testing::Values(
        DetectCase{"AdapterMissing", 0, {}, {0, 0, 0, 0, 0}, {"OpenIODriver"},
                   {"Please plug-in the Devasys USB board !!"}, 0},
        DetectCase{"NothingAnswers", 1, {{0, {}}, {0, {}}}, {1, 0, 0, 0, 0},
                   With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr AA : 40 01"}), {}, 0},
        DetectCase{"ControllerSilentAfterFrame", 1, {{0, {}}, {1, {}}, {0, {}}}, {1, 0, 0, 0, 0},
                   With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr AA : 40 01", "IORead_Noaddr AA n=1"}), {}, 0},
        DetectCase{"DirectSingleChip", 1, {{1, {0x20}}, {1, {}}}, {1, 0, 1, 0, 0},
                   With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr 94 : 84"}), {}, 0x20},
        DetectCase{"DirectTwoChipCompanionPresent", 1, {{1, {0x40}}, {1, {0x00}}, {1, {}}}, {1, 0, 0, 1, 1},
                   With(kOpen, {"IORead 50 00 n=1", "IORead 52 00 n=1", "IOWrite_Noaddr 94 : 84"}), {}, 0x40},
        DetectCase{"DirectTwoChipCompanionSilent", 1, {{1, {0x50}}, {0, {}}, {1, {}}}, {1, 0, 0, 1, 0},
                   With(kOpen, {"IORead 50 00 n=1", "IORead 52 00 n=1", "IOWrite_Noaddr 94 : 84"}),
                   {"QV5533 is not present!"}, 0x50},
        DetectCase{"AdcConfigurationFails", 1, {{1, {0x20}}, {0, {}}}, {1, 0, 1, 0, 0},
                   With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr 94 : 84"}), {"Write to A/D converter failed!"},
                   0x20},
        // The main chip answers but claims no pack type: the controller is probed.
        DetectCase{"MainWithoutPackBitsControllerE0", 1, {{1, {0x10}}, {1, {}}, {1, {0xE0}}}, {1, 1, 1, 1, 1},
                   With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr AA : 40 01", "IORead_Noaddr AA n=1"}), {},
                   0x10},
        DetectCase{"RelaySingleChip", 1, {{0, {}}, {1, {}}, {1, {0x20}}}, {1, 1, 1, 0, 0},
                   With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr AA : 40 01", "IORead_Noaddr AA n=1"}), {}, 0},
        DetectCase{"RelayTwoChip", 1, {{0, {}}, {1, {}}, {1, {0xC0}}}, {1, 1, 0, 1, 1},
                   With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr AA : 40 01", "IORead_Noaddr AA n=1"}), {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectChips, MessageOwnersAndCaptions) {
    FakeBoard b;
    b.io.SetOpenResult(0);
    b.link.DetectChips(kWindow);
    ASSERT_EQ(b.prompts.shown.size(), 1u);
    EXPECT_EQ(b.prompts.shown[0].owner, kelvaro::kNoOwner);
    EXPECT_EQ(b.prompts.shown[0].caption, "Quorvane Ampulor");

    FakeBoard c;
    c.io.Script({{1, {0x40}}, {0, {}}, {1, {}}});
    c.link.DetectChips(kWindow);
    ASSERT_EQ(c.prompts.shown.size(), 1u);
    EXPECT_EQ(c.prompts.shown[0].owner, kWindow);
    EXPECT_EQ(c.prompts.shown[0].caption, "kelvaro");
}

TEST(DetectChips, ClearsEarlierFlags) {
    FakeBoard b;
    b.Relay(false);
    b.io.SetOpenResult(0);
    b.link.DetectChips(kWindow);
    EXPECT_EQ(FlagsOf(b.state.LinkState), (Flags{0, 0, 0, 0, 0}));
}

TEST(DetectChips, ReportsCompanionStatusCopy) {
    FakeBoard b;
    b.io.Script({{1, {0x40}}, {1, {0x10}}, {1, {}}});
    kelvaro::DetectedStatus st = b.link.DetectChips(kWindow);
    EXPECT_EQ(st.MainStatus0, 0x40);
    EXPECT_EQ(st.CompanionStatus0, 0x10);
}

}  // namespace
