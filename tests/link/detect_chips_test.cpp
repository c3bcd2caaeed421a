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
kelvaro::Owner const kWindow{&kOwnerTag};

// The link's flags; a case names only those it expects set.
struct Flags {
    int AdapterOpen = 0, RelayMode = 0, SingleChipPack = 0, TwoChipPack = 0, CompanionPresent = 0;
    bool operator==(const Flags&) const = default;
};

Flags FlagsOf(const kelvaro::LinkState& s) {
    return {s.AdapterOpen, s.RelayMode, s.SingleChipPack, s.TwoChipPack, s.CompanionPresent};
}

struct DetectCase {
    const char* name;
    int open = 1;
    std::vector<Reply> replies = {};
    Flags flags = {};
    Lines bus = {};
    Lines messages = {};
    uint8_t mainStatus0 = 0;
};

void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}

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
        DetectCase{.name = "AdapterMissing",
                   .open = 0,
                   .bus = {"OpenIODriver"},
                   .messages = {"Please plug-in the Devasys USB board !!"}},
        DetectCase{.name = "NothingAnswers",
                   .replies = {{0, {}}, {0, {}}},
                   .flags = {.AdapterOpen = 1},
                   .bus = With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr AA : 40 01"})},
        DetectCase{.name = "ControllerSilentAfterFrame",
                   .replies = {{0, {}}, {1, {}}, {0, {}}},
                   .flags = {.AdapterOpen = 1},
                   .bus = With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr AA : 40 01", "IORead_Noaddr AA n=1"})},
        DetectCase{.name = "DirectSingleChip",
                   .replies = {{1, {0x20}}, {1, {}}},
                   .flags = {.AdapterOpen = 1, .SingleChipPack = 1},
                   .bus = With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr 94 : 84"}),
                   .mainStatus0 = 0x20},
        DetectCase{.name = "DirectTwoChipCompanionPresent",
                   .replies = {{1, {0x40}}, {1, {0x00}}, {1, {}}},
                   .flags = {.AdapterOpen = 1, .TwoChipPack = 1, .CompanionPresent = 1},
                   .bus = With(kOpen, {"IORead 50 00 n=1", "IORead 52 00 n=1", "IOWrite_Noaddr 94 : 84"}),
                   .mainStatus0 = 0x40},
        DetectCase{.name = "DirectTwoChipCompanionSilent",
                   .replies = {{1, {0x50}}, {0, {}}, {1, {}}},
                   .flags = {.AdapterOpen = 1, .TwoChipPack = 1},
                   .bus = With(kOpen, {"IORead 50 00 n=1", "IORead 52 00 n=1", "IOWrite_Noaddr 94 : 84"}),
                   .messages = {"QV5533 is not present!"},
                   .mainStatus0 = 0x50},
        DetectCase{.name = "AdcConfigurationFails",
                   .replies = {{1, {0x20}}, {0, {}}},
                   .flags = {.AdapterOpen = 1, .SingleChipPack = 1},
                   .bus = With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr 94 : 84"}),
                   .messages = {"Write to A/D converter failed!"},
                   .mainStatus0 = 0x20},
        // The main chip answers but claims no pack type: the controller is probed.
        DetectCase{
            .name = "MainWithoutPackBitsControllerE0",
            .replies = {{1, {0x10}}, {1, {}}, {1, {0xE0}}},
            .flags = {.AdapterOpen = 1, .RelayMode = 1, .SingleChipPack = 1, .TwoChipPack = 1, .CompanionPresent = 1},
            .bus = With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr AA : 40 01", "IORead_Noaddr AA n=1"}),
            .mainStatus0 = 0x10},
        DetectCase{.name = "RelaySingleChip",
                   .replies = {{0, {}}, {1, {}}, {1, {0x20}}},
                   .flags = {.AdapterOpen = 1, .RelayMode = 1, .SingleChipPack = 1},
                   .bus = With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr AA : 40 01", "IORead_Noaddr AA n=1"})},
        DetectCase{.name = "RelayTwoChip",
                   .replies = {{0, {}}, {1, {}}, {1, {0xC0}}},
                   .flags = {.AdapterOpen = 1, .RelayMode = 1, .TwoChipPack = 1, .CompanionPresent = 1},
                   .bus = With(kOpen, {"IORead 50 00 n=1", "IOWrite_Noaddr AA : 40 01", "IORead_Noaddr AA n=1"})}),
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

// Relay is concluded from a failed direct read. On a direct board that read
// can have been a glitch: then the first relayed chip access fails, and the
// main chip is asked directly once; when it answers, the rest of detection
// runs as for a direct board and the access is done again, directly.
TEST(DetectChips, FirstRelayedChipFailureFindsADirectBoard) {
    FakeBoard b;
    // Glitched 00H read; the controller answers 20H (single chip).
    b.io.Script({{0, {}}, {1, {}}, {1, {0x20}}});
    b.link.DetectChips(kWindow);
    ASSERT_EQ(FlagsOf(b.state.LinkState), (Flags{1, 1, 1, 0, 0}));
    b.io.ClearCalls();
    // The relayed read of 07H gets no answer; 00H answers directly, then the converter, then 07H.
    b.io.Script({{1, {}}, {0, {}}, {1, {0x20}}, {1, {}}, {1, {0x81}}});
    uint8_t value = 0;
    EXPECT_EQ(b.link.ReadByte(kelvaro::Main, 0x07, value), 1);
    EXPECT_EQ(value, 0x81);
    EXPECT_EQ(b.io.Trace(), (Lines{"IOWrite_Noaddr AA : 07 01", "IORead_Noaddr AA n=1", "IORead 50 00 n=1",
                                   "IOWrite_Noaddr 94 : 84", "IORead 50 07 n=1"}));
    EXPECT_EQ(FlagsOf(b.state.LinkState), (Flags{1, 0, 1, 0, 0}));
    EXPECT_TRUE(b.prompts.Messages().empty());
}

TEST(DetectChips, RelayConclusionIsCheckedOnceAndOnlyOnAFailure) {
    struct Case {
        const char* name;
        std::vector<Reply> first;  // the first relayed chip write: frame, status
        Lines firstBus;
        int relayAfter;
    } cases[] = {
        // A relay board whose first access works: settled, no direct read ever.
        {"works", {{1, {}}, {1, {0x00}}}, {"IOWrite_Noaddr AA : 84 01 03", "IORead_Noaddr AA n=1"}, 1},
        // A relay board whose first access fails: one direct read, which fails as it does on relay boards.
        {"fails",
         {{1, {}}, {1, {0x02}}, {0, {}}},
         {"IOWrite_Noaddr AA : 84 01 03", "IORead_Noaddr AA n=1", "IORead 50 00 n=1"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBoard b;
        b.io.Script({{0, {}}, {1, {}}, {1, {0xC0}}});
        b.link.DetectChips(kWindow);
        b.io.ClearCalls();
        for (const Reply& r : c.first) b.io.Push(r);
        b.link.WriteByte(kelvaro::Main, 0x04, 0x03);
        EXPECT_EQ(b.io.Trace(), c.firstBus);
        EXPECT_EQ(b.state.LinkState.RelayMode, c.relayAfter);
        // Later failures are failures only.
        b.io.ClearCalls();
        b.io.Script({{1, {}}, {0, {}}});
        uint8_t value = 0;
        EXPECT_EQ(b.link.ReadByte(kelvaro::Companion, 0x01, value), 0);
        EXPECT_EQ(b.io.Trace(), (Lines{"IOWrite_Noaddr AA : 11 01", "IORead_Noaddr AA n=1"}));
    }
}

TEST(DetectChips, ReportsCompanionStatusCopy) {
    FakeBoard b;
    b.io.Script({{1, {0x40}}, {1, {0x10}}, {1, {}}});
    kelvaro::DetectedStatus st = b.link.DetectChips(kWindow);
    EXPECT_EQ(st.MainStatus0, 0x40);
    EXPECT_EQ(st.CompanionStatus0, 0x10);
}

}  // namespace
