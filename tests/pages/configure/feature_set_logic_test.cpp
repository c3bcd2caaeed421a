/*
 * Runs the feature-set logic without widgets, for the main chip and the companion, relayed and
 * direct, against a board that answers from a script. The fixture turns a register access into the
 * bus lines expected for the current parameter, so one test body covers the four combinations. A
 * test scripts the replies, calls the logic, and compares results such as the bus trace, the
 * shared byte, the boxes and the messages. The logic starts from a zero byte and makes no access
 * when constructed, so a test that needs another value calls RefreshFeatures first.
 */
#include "pages/configure/feature_set_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_writes/write_enable.h"
#include "tests/pages/configure/bus_script.h"
#include "tests/pages/configure/fake_views.h"
#include "tests/support/board_fixture.h"

namespace kelvaro::testing {
namespace {

using Trace = std::vector<std::string>;

int gOwnerTag;
// The address of the tag serves as an identity that a test can compare; the value of the tag is
// not used.
const Owner kOwner{&gOwnerTag};

struct Rig {
    Rig(bool relay, DeviceIndex device) {
        if (relay)
            board.Relay(false);  // two chips, companion in use
        else
            board.Direct(false, true);
        // Built in the body, after the link has been arranged. As the last member it is also
        // destroyed before the board and the view it was given.
        logic = std::make_unique<configure::FeatureSetLogic>(board.services, view, kOwner, device);
    }
    FakeBoard board;
    FakeFeatureView view;
    std::unique_ptr<configure::FeatureSetLogic> logic;
};

struct Param {
    bool relay;
    DeviceIndex device;
};

class FeatureSetLogicTest : public ::testing::TestWithParam<Param> {
protected:
    bool Relay() const { return GetParam().relay; }
    DeviceIndex Device() const { return GetParam().device; }
    // Gives a loop iteration a new board, view and logic, so bytes, calls and messages of the
    // previous one do not carry over.
    void Fresh() { rig_ = std::make_unique<Rig>(Relay(), Device()); }

    // A relayed frame packs the device into the high digit: the companion's 08H is 1 << 4 | 8 =
    // 0x18. A direct read names the chip by its bus address instead.
    std::string ReadLine(uint16_t reg) const {
        char b[40];
        if (Relay())
            std::snprintf(b, sizeof b, "IOWrite_Noaddr AA : %02X 01", (Device() << 4) | reg);
        else
            std::snprintf(b, sizeof b, "IORead %02X %02X n=1", kDeviceAddress[Device()], reg);
        return b;
    }
    // A relayed write adds 0x80 to the same first byte, so the companion's 07H becomes 0x97.
    std::string WriteLine(uint16_t reg, uint8_t v) const {
        char b[40];
        if (Relay())
            std::snprintf(b, sizeof b, "IOWrite_Noaddr AA : %02X 01 %02X", 0x80 | (Device() << 4) | reg, v);
        else
            std::snprintf(b, sizeof b, "IOWrite %02X %02X : %02X", kDeviceAddress[Device()], reg, v);
        return b;
    }
    // Relayed accesses each read one answer byte back.
    Trace Lines(std::initializer_list<std::string> sent) const {
        Trace t;
        for (const std::string& s : sent) {
            t.push_back(s);
            if (Relay()) t.push_back("IORead_Noaddr AA n=1");
        }
        return t;
    }
    // v is what the write-enable register held before. Its bit 7 is set to open the bracket and
    // cleared to close it, while the other bits are kept: 0x1B gives 0x9B, then 0x1B again.
    Trace Bracket(uint8_t v, uint8_t value) const {
        return Lines({ReadLine(chip::WriteEnable), WriteLine(chip::WriteEnable, static_cast<uint8_t>(v | 0x80)),
                      WriteLine(chip::FeatureSet, value),
                      WriteLine(chip::WriteEnable, static_cast<uint8_t>(v & 0x7F))});
    }

    FakeBoard& Board() { return rig_->board; }
    FakeFeatureView& View() { return rig_->view; }
    configure::FeatureSetLogic& Logic() { return *rig_->logic; }

private:
    std::unique_ptr<Rig> rig_ = std::make_unique<Rig>(GetParam().relay, GetParam().device);
};

INSTANTIATE_TEST_SUITE_P(DevicesAndArrangements, FeatureSetLogicTest,
                         ::testing::Values(Param{true, Main}, Param{false, Main}, Param{true, Companion},
                                           Param{false, Companion}),
                         [](const auto& info) {
                             return std::string(info.param.relay ? "Relay" : "Direct") +
                                    (info.param.device == Main ? "Main" : "Companion");
                         });

TEST_P(FeatureSetLogicTest, RefreshTicksTheBoxesOfTheSetBits) {
    // Differs from the scripted reply, so the shared byte can become 0x81 only through the read.
    Board().state.SharedFeatureSet = 0x5A;
    ScriptAccesses(Board(), {ReadOk(0x81)});
    Logic().RefreshFeatures();
    EXPECT_EQ(Board().io.Trace(), Lines({ReadLine(chip::FeatureSet)}));
    EXPECT_EQ(View().Ticked(), 0x81);
    EXPECT_TRUE(View().boxes[7]);  // "AutomaticTempScan OFF"
    EXPECT_TRUE(View().boxes[0]);  // "WKUP Pin Active HIGH"
    EXPECT_EQ(Board().state.SharedFeatureSet, 0x81);
    EXPECT_EQ(Logic().Current(), 0x81);
    EXPECT_TRUE(Board().prompts.Messages().empty());
}

TEST_P(FeatureSetLogicTest, AFailedRefreshTellsAndChangesNothing) {
    Board().state.SharedFeatureSet = 0x5A;
    ScriptAccesses(Board(), {ReadFails()});
    Logic().RefreshFeatures();
    EXPECT_EQ(Board().prompts.Messages(), (std::vector<std::string>{configure::kFeatureSetReadFailed}));
    EXPECT_EQ(Board().prompts.shown[0].owner, kOwner);
    EXPECT_EQ(Board().state.SharedFeatureSet, 0x5A);
    EXPECT_EQ(View().Ticked(), 0x00);
}

TEST_P(FeatureSetLogicTest, EachBoxClickFlipsOnlyItsOwnBitWithoutBusTraffic) {
    for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE(bit);
        Fresh();
        ScriptAccesses(Board(), {ReadOk(0x81)});
        Logic().RefreshFeatures();
        Board().io.ClearCalls();
        Logic().CheckClicked(bit);
        // A click toggles: for bit 0 the byte goes from 0x81 to 0x80, for bit 1 to 0x83, and the
        // second click restores it.
        EXPECT_EQ(Logic().Current(), 0x81 ^ (1 << bit));
        EXPECT_EQ(Logic().BitState(bit), ((0x81 >> bit) & 1) == 0);
        Logic().CheckClicked(bit);
        EXPECT_EQ(Logic().Current(), 0x81);
        EXPECT_TRUE(Board().io.Calls().empty());
        EXPECT_EQ(Board().state.SharedFeatureSet, 0x81);  // only Write or Reset share it
    }
}

TEST_P(FeatureSetLogicTest, WriteSendsTheClickedByteInsideTheBracketWithoutReadingItFirst) {
    Logic().CheckClicked(0);  // "WKUP Pin Active HIGH"
    Logic().CheckClicked(1);  // "WKUP Pin disabled (CAUTION)"
    ScriptAccesses(Board(), {ReadOk(0x1B), WriteOk(), WriteOk(), WriteOk()});
    Logic().WriteFeatures();
    EXPECT_EQ(Board().io.Trace(), Bracket(0x1B, 0x03));
    // Spelled out for two of the parameters, so that a mistake shared by the helper functions and
    // the logic would still show.
    if (!Relay() && Device() == Main) {
        EXPECT_EQ(Board().io.Trace(),
                  (Trace{"IORead 50 08 n=1", "IOWrite 50 08 : 9B", "IOWrite 50 07 : 03", "IOWrite 50 08 : 1B"}));
    }
    if (Relay() && Device() == Companion) {
        EXPECT_EQ(Board().io.Trace()[0], "IOWrite_Noaddr AA : 18 01");
        // Index 4, because each of the two accesses before it takes two lines when relayed.
        EXPECT_EQ(Board().io.Trace()[4], "IOWrite_Noaddr AA : 97 01 03");
    }
    EXPECT_EQ(Board().state.SharedFeatureSet, 0x03);
    EXPECT_TRUE(Board().prompts.Messages().empty());
    EXPECT_EQ(View().Ticked(), 0x00);  // the boxes tick themselves; Write leaves them
}

TEST_P(FeatureSetLogicTest, AFailedStepTellsAndStopsThere) {
    // Indexed by the failing step: the read has a message of its own, the three writes share one.
    const char* const messages[] = {board_writes::kWriteEnableReadFailed, board_writes::kWriteEnableWriteFailed,
                                    board_writes::kWriteEnableWriteFailed, board_writes::kWriteEnableWriteFailed};
    const Trace full = Bracket(0x00, 0x04);
    for (int failing = 0; failing < 4; ++failing) {
        SCOPED_TRACE(failing);
        Fresh();
        Logic().CheckClicked(2);
        std::vector<Access> script = {ReadOk(0x00), WriteOk(), WriteOk(), WriteOk()};
        script[size_t(failing)] = failing == 0 ? ReadFails() : WriteFails();
        ScriptAccesses(Board(), script);
        Logic().WriteFeatures();
        // The trace has to end with the failing access. For step 1 that is 2 lines direct and 4
        // relayed, since the read-back of the failing access is still in the trace.
        const size_t lines = size_t(failing + 1) * (Relay() ? 2 : 1);
        EXPECT_EQ(Board().io.Trace(), Trace(full.begin(), full.begin() + long(lines)));
        EXPECT_EQ(Board().prompts.Messages(), (std::vector<std::string>{messages[failing]}));
        // The shared byte takes the new value whichever step fails, so it does not prove what the
        // chip holds.
        EXPECT_EQ(Board().state.SharedFeatureSet, 0x04);
    }
}

TEST_P(FeatureSetLogicTest, ResetWritesZeroAndClearsTheBoxesEvenWhenTheWriteFails) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        Fresh();
        // Ticks all eight boxes first, so that clearing them is visible.
        ScriptAccesses(Board(), {ReadOk(0xFF)});
        Logic().RefreshFeatures();
        Board().io.ClearCalls();
        // The failure is placed on the write that opens the bracket, so the write of the feature
        // byte is not reached.
        ScriptAccesses(Board(), {ReadOk(0x00), fails ? WriteFails() : WriteOk(), WriteOk(), WriteOk()});
        Logic().ResetFeatures();
        if (!fails) {
            EXPECT_EQ(Board().io.Trace(), Bracket(0x00, 0x00));
        }
        EXPECT_EQ(Board().prompts.Messages().size(), fails ? 1u : 0u);
        EXPECT_EQ(View().Ticked(), 0x00);
        EXPECT_EQ(Logic().Current(), 0x00);
        EXPECT_EQ(Board().state.SharedFeatureSet, 0x00);
        for (int bit = 0; bit < 8; ++bit) EXPECT_FALSE(Logic().BitState(bit));
    }
}

TEST(FeatureSetStartUp, WithoutItsChipThePageDisablesItsButtonsAndReadsNothing) {
    struct {
        const char* name;
        DeviceIndex device;
        LinkState link;
        // Also the expected state of the buttons: they stay enabled exactly when the page reads
        // its chip.
        bool reads;
    } const cases[] = {
        {"main, no chip", Main, LinkState{1, 0, 0, 0, 0}, false},
        {"main, single chip", Main, LinkState{1, 0, 1, 0, 0}, true},
        {"companion, not in use", Companion, LinkState{1, 0, 0, 1, 0}, false},
        {"companion, in use", Companion, LinkState{1, 1, 0, 1, 1}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FakeBoard board;
        FakeFeatureView view;
        board.state.LinkState = k.link;
        configure::FeatureSetLogic logic(board.services, view, kOwner, k.device);
        logic.StartUp();
        EXPECT_EQ(view.buttonsEnabled, k.reads);
        EXPECT_EQ(board.io.Calls().empty(), !k.reads);
    }
}

}  // namespace
}  // namespace kelvaro::testing
