/*
 * Drives the settings page's logic against a recording fake board and a fake view, with each
 * parameterised test run in the relayed and the direct arrangement. A test usually picks settings
 * or scripts chip replies, calls one or more page actions, then compares bus lines, prompts,
 * shared bytes, cells and controls with expected values. Replies must be scripted before the
 * action that consumes them. The fixture holds board, view and logic together in a replaceable
 * rig, and the default-store tests build further logic objects around a scripted store that
 * outlives them.
 */
#include "pages/configure/configure_logic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board_writes/write_enable.h"
#include "tests/pages/configure/bus_script.h"
#include "tests/pages/configure/fake_views.h"
#include "tests/support/board_fixture.h"

namespace kelvaro::testing {
namespace {

using Trace = std::vector<std::string>;

// Only the address matters: it gives the page a distinct owner that a recorded prompt can be
// compared with.
int gOwnerTag;
const Owner kOwner{&gOwnerTag};

// 0.14V / 640ms / off, 0.35V / 190us / off, 0.12V / 5ms / on: 05H = 0x46, 06H = 0xA9.
configure::ProtectionSettings Example() {
    // The list fields hold item positions counted from 0, not volts or times: discharge threshold
    // 2 is the 0.14V item and timeout 6 the 640ms item. Flags not set here stay clear.
    configure::ProtectionSettings s;
    s.DischargeOcThreshold = 2;
    s.DischargeOcTimeout = 6;
    s.DischargeScThreshold = 1;
    s.DischargeScTimeout = 0;
    s.ChargeOcThreshold = 1;
    s.ChargeOcTimeout = 1;
    s.ChargeOcNoAuto = 1;
    return s;
}

// The bus lines of one-byte accesses to the main chip, per arrangement.
std::vector<std::string> ReadLines(bool relay, uint16_t reg) {
    // The longest line built in these helpers for a one-byte register number, such as
    // "IOWrite_Noaddr AA : 88 01 F9", has 28 characters, so 40 leaves room for the terminator.
    char b[40];
    if (!relay) {
        std::snprintf(b, sizeof b, "IORead 50 %02X n=1", reg);
        return {b};
    }
    // A relayed read takes two transfers: a frame naming the register, then a one-byte fetch of
    // the answer. Reading 08H therefore gives "08 01" followed by the IORead_Noaddr line.
    std::snprintf(b, sizeof b, "IOWrite_Noaddr AA : %02X 01", reg);
    return {b, "IORead_Noaddr AA n=1"};
}
std::vector<std::string> WriteLines(bool relay, uint16_t reg, uint8_t v) {
    char b[40];
    if (!relay) {
        std::snprintf(b, sizeof b, "IOWrite 50 %02X : %02X", reg, v);
        return {b};
    }
    // In a relayed frame, bit 7 of the register byte marks a write, so writing 08H goes out as 88
    // where reading it sends 08. The direct form above uses the plain register number for both.
    std::snprintf(b, sizeof b, "IOWrite_Noaddr AA : %02X 01 %02X", 0x80 | reg, v);
    // A relayed write is also answered, with a status byte, so it leaves two lines in the trace
    // just as a read does.
    return {b, "IORead_Noaddr AA n=1"};
}
Trace Join(std::initializer_list<std::vector<std::string>> parts) {
    Trace t;
    for (const auto& p : parts) t.insert(t.end(), p.begin(), p.end());
    return t;
}

// A fresh board, window and page in one arrangement.
struct Rig {
    // The members, logic included, are constructed before this body picks the arrangement. The
    // logic must therefore look the mode up when it accesses the chip and not fix it in its
    // constructor.
    explicit Rig(bool relay) {
        if (relay)
            board.Relay();
        else
            board.Direct();
    }
    // The declaration order matters: logic is built from board and view, so both must come before
    // it, and they are destroyed after it.
    FakeBoard board;
    FakeConfigureView view;
    configure::ConfigureLogic logic{board.services, view, kOwner};
};

// Runs every test in the relay (true) and the direct (false) arrangement.
class ConfigureLogicTest : public ::testing::TestWithParam<bool> {
protected:
    bool Relay() const { return GetParam(); }
    // Starts over with a new board, for loops over cases.
    void Fresh() { rig_ = std::make_unique<Rig>(Relay()); }

    // The bracket writing d and c, with WriteEnable reading v.
    Trace Bracket(uint8_t v, uint8_t d, uint8_t c) const {
        // Bits 5 and 6 (0x60) are set before the two settings bytes are written and cleared
        // afterwards, with the other bits carried over from v. For v = 0x99 the opening write is
        // 0xF9 and the closing one 0x99. A v that already had either bit set would end with it
        // cleared.
        return Join({ReadLines(Relay(), chip::WriteEnable),
                     WriteLines(Relay(), chip::WriteEnable, static_cast<uint8_t>(v | 0x60)),
                     WriteLines(Relay(), chip::DischargeSet, d), WriteLines(Relay(), chip::ChargeSet, c),
                     WriteLines(Relay(), chip::WriteEnable, static_cast<uint8_t>(v & ~0x60))});
    }
    // Converts a number of chip accesses into trace lines: a relayed access is a frame plus an
    // answer, a direct one a single transfer.
    size_t LinesPerAccess() const { return Relay() ? 2 : 1; }

    // Cell colours, 'B' blue, 'W' white, '-' never painted.
    std::string Cells() const {
        // The result follows the view's cell order, and CellsOf() follows kBitCells. The two
        // strings compare correctly only while the view stores its cells in that same order. A '?'
        // marks a colour that is neither of the two expected ones.
        std::string s;
        for (const auto& c : View().cells)
            s += !c ? '-' : *c == configure::kBitSetColor ? 'B' : *c == configure::kBitClearColor ? 'W' : '?';
        return s;
    }
    // Builds the expected picture from the register bytes: each cell selects its register's byte
    // and tests its own bit. With d = 0x46, the cells for bits 1, 2 and 6 of DischargeSet are 'B'
    // and its other cells 'W'.
    static std::string CellsOf(uint8_t d, uint8_t c) {
        std::string s;
        for (const configure::BitCellInfo& cell : configure::kBitCells)
            s += (((cell.reg == chip::DischargeSet ? d : c) >> cell.bit) & 1) ? 'B' : 'W';
        return s;
    }
    // What the lists and boxes show (-1: no selection).
    configure::ProtectionSettings Shown() const {
        configure::ProtectionSettings s;
        // An unselected list becomes -1, which keeps it apart from item 0, a valid choice.
        for (const configure::ProtectionListInfo& info : configure::kProtectionLists)
            SettingOf(s, info.list) = View().lists[size_t(info.list)].value_or(-1);
        for (int f = 0; f < configure::kProtectionFlagCount; ++f)
            SettingOf(s, configure::ProtectionFlag(f)) = View().checks[size_t(f)];
        return s;
    }

    // These look through rig_ on each call, so they follow Fresh(). A reference kept from before
    // Fresh() would dangle, because the old rig is destroyed there.
    FakeBoard& Board() { return rig_->board; }
    FakeConfigureView& View() { return rig_->view; }
    const FakeConfigureView& View() const { return rig_->view; }
    configure::ConfigureLogic& Logic() { return rig_->logic; }

private:
    // GetParam() can be used in this initializer because gtest sets the parameter before it
    // constructs the fixture.
    std::unique_ptr<Rig> rig_ = std::make_unique<Rig>(GetParam());
};

// The lambda supplies the readable suffix of the test names; gtest requires the suffixes to be
// unique within the suite.
INSTANTIATE_TEST_SUITE_P(Arrangements, ConfigureLogicTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Relay" : "Direct"; });

TEST_P(ConfigureLogicTest, WriteEncodesTheViewAndSendsTheBracket) {
    View().Choose(Example());
    // Bit 7 and the user flags in WriteEnable must survive the bracket.
    ScriptAccesses(Board(), {ReadOk(0x99), WriteOk(), WriteOk(), WriteOk(), WriteOk()});
    Logic().WriteSettings();

    // Spelled out instead of built with Bracket(), so an error in the trace helpers cannot cancel
    // itself out here.
    const Trace relayed = {
        "IOWrite_Noaddr AA : 08 01",    "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 88 01 F9", "IORead_Noaddr AA n=1",
        "IOWrite_Noaddr AA : 85 01 46", "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 86 01 A9", "IORead_Noaddr AA n=1",
        "IOWrite_Noaddr AA : 88 01 99", "IORead_Noaddr AA n=1"};
    const Trace direct = {"IORead 50 08 n=1", "IOWrite 50 08 : F9", "IOWrite 50 05 : 46", "IOWrite 50 06 : A9",
                          "IOWrite 50 08 : 99"};
    EXPECT_EQ(Board().io.Trace(), Relay() ? relayed : direct);
    EXPECT_TRUE(Board().prompts.Messages().empty());
    EXPECT_EQ(Logic().CurrentDischargeSet(), 0x46);
    EXPECT_EQ(Logic().CurrentChargeSet(), 0xA9);
    EXPECT_EQ(Board().state.SharedDischargeSet, 0x46);
    EXPECT_EQ(Board().state.SharedChargeSet, 0xA9);
    EXPECT_EQ(Cells(), CellsOf(0x46, 0xA9));
}

TEST_P(ConfigureLogicTest, AFailedStepTellsAndStopsButTheCopiesAndCellsHoldTheNewBytes) {
    struct {
        int failing;  // access index: 0 read 08H, 1 write 08H, 2 write 05H, 3 write 06H, 4 write 08H
        const char* message;
    } const cases[] = {
        {0, board_writes::kWriteEnableReadFailed},  {1, board_writes::kWriteEnableWriteFailed},
        {2, board_writes::kWriteEnableWriteFailed}, {3, board_writes::kWriteEnableWriteFailed},
        {4, board_writes::kWriteEnableWriteFailed},
    };
    // With WriteEnable reading 0x00, the bracket opens with 0x60 and closes with 0x00.
    const Trace full = Bracket(0x00, 0x46, 0xA9);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.failing);
        Fresh();
        View().Choose(Example());
        std::vector<Access> script = {ReadOk(0x00), WriteOk(), WriteOk(), WriteOk(), WriteOk()};
        // Just one reply is replaced. The later ones stay scripted, so the logic must stop by
        // itself and not because replies ran out.
        script[size_t(k.failing)] = k.failing == 0 ? ReadFails() : WriteFails();
        ScriptAccesses(Board(), script);

        Logic().WriteSettings();

        // The failing access still appears in the trace, hence the + 1. For a failed write of 05H
        // (index 2) that is 3 accesses: 6 lines relayed, 3 direct.
        Trace expected(full.begin(), full.begin() + long((k.failing + 1) * LinesPerAccess()));
        EXPECT_EQ(Board().io.Trace(), expected);
        // An ASSERT, because the next checks index shown[0] and need a recorded prompt.
        ASSERT_EQ(Board().prompts.Messages(), (std::vector<std::string>{k.message}));
        EXPECT_EQ(Board().prompts.shown[0].owner, kOwner);
        EXPECT_EQ(Board().prompts.shown[0].caption, "kelvaro");
        // This holds even for index 0, where the first read fails and no write is sent: the new
        // bytes are published whether or not they reach the chip.
        EXPECT_EQ(Board().state.SharedDischargeSet, 0x46);
        EXPECT_EQ(Board().state.SharedChargeSet, 0xA9);
        EXPECT_EQ(Cells(), CellsOf(0x46, 0xA9));
    }
}

TEST_P(ConfigureLogicTest, RefreshReadsBothRegistersAndShowsThem) {
    struct {
        uint8_t d, c;
    } const cases[] = {{0x00, 0x00}, {0x46, 0xA9}, {0x00, 0x0C}, {0xFF, 0xFF}};
    for (const auto& k : cases) {
        SCOPED_TRACE(::testing::Message() << int(k.d) << "," << int(k.c));
        Fresh();
        // 0x5A matches none of the bytes in the cases. Without it, the 0x00 case would pass even
        // if the refresh left the shared values alone, since they start at zero.
        Board().state.SharedDischargeSet = Board().state.SharedChargeSet = 0x5A;
        ScriptAccesses(Board(), {ReadOk(k.d), ReadOk(k.c)});
        Logic().RefreshSettings();
        EXPECT_EQ(Board().io.Trace(),
                  Join({ReadLines(Relay(), chip::DischargeSet), ReadLines(Relay(), chip::ChargeSet)}));
        EXPECT_TRUE(Board().prompts.Messages().empty());
        EXPECT_EQ(Board().state.SharedDischargeSet, k.d);
        EXPECT_EQ(Board().state.SharedChargeSet, k.c);
        EXPECT_EQ(Cells(), CellsOf(k.d, k.c));
        EXPECT_EQ(Shown(), configure::DecodeProtectionSettings(k.d, k.c));
    }
    // 0x00 / 0x00: every cell white, every box clear.
    EXPECT_EQ(CellsOf(0x00, 0x00), std::string(16, 'W'));
}

TEST_P(ConfigureLogicTest, AFailedRefreshTellsAndLeavesSharedValuesCellsAndControls) {
    struct {
        std::vector<Access> script;
        const char* message;
        // The page's copy is updated read by read, while the shared values wait for both reads. In
        // the second case the copy is already 0x46 and the shared bytes are still 0x5A.
        uint8_t discharge;  // the page's copy afterwards
    } const cases[] = {
        {{ReadFails()}, configure::kDischargeSetReadFailed, 0x00},
        {{ReadOk(0x46), ReadFails()}, configure::kChargeSetReadFailed, 0x46},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.message);
        Fresh();
        Board().state.SharedDischargeSet = Board().state.SharedChargeSet = 0x5A;
        ScriptAccesses(Board(), k.script);
        Logic().RefreshSettings();
        // The script holds just the accesses expected, so this also shows that a failed first read
        // keeps the second from being sent.
        EXPECT_EQ(Board().io.Trace().size(), k.script.size() * LinesPerAccess());
        EXPECT_EQ(Board().prompts.Messages(), (std::vector<std::string>{k.message}));
        EXPECT_EQ(Logic().CurrentDischargeSet(), k.discharge);
        EXPECT_EQ(Board().state.SharedDischargeSet, 0x5A);
        EXPECT_EQ(Board().state.SharedChargeSet, 0x5A);
        EXPECT_EQ(View().paints, 0);
        EXPECT_FALSE(View().lists[0].has_value());
    }
}

TEST_P(ConfigureLogicTest, WriteWithAnEmptyListNamesItAndWritesNothing) {
    for (const configure::ProtectionListInfo& info : configure::kProtectionLists) {
        SCOPED_TRACE(info.name);
        Fresh();
        View().Choose(Example());
        View().lists[size_t(info.list)].reset();
        Logic().WriteSettings();
        EXPECT_TRUE(Board().io.Calls().empty());
        EXPECT_EQ(Board().prompts.Messages(), (std::vector<std::string>{PickSettingText(info.list)}));
        EXPECT_NE(PickSettingText(info.list).find(info.name), std::string::npos);
        // The example would encode to 0x46, so a zero here means the write was refused before any
        // byte was published.
        EXPECT_EQ(Board().state.SharedDischargeSet, 0x00);
        EXPECT_EQ(View().paints, 0);
    }
}

TEST_P(ConfigureLogicTest, StartUpTakesTheChipValuesAsDefaultsAndRecallWritesThemBack) {
    ScriptAccesses(Board(), {ReadOk(0x46), ReadOk(0xA9)});
    Logic().StartUp();
    EXPECT_TRUE(View().buttonsEnabled);
    EXPECT_EQ(Logic().DefaultDischargeSet(), 0x46);
    EXPECT_EQ(Logic().DefaultChargeSet(), 0xA9);

    // The user writes other settings; the cells follow the write.
    configure::ProtectionSettings other;  // all first items, all boxes clear
    View().Choose(other);
    // Nothing is scripted for this write: the fake then answers reads with 0x00 and lets writes
    // succeed. Other tests here rely on the same behaviour.
    Logic().WriteSettings();
    // Item 0 in every list with every box clear does not encode to zero in both registers: 06H
    // becomes 0x0C, with bits 2 and 3 set.
    const std::string written = CellsOf(0x00, 0x0C);
    ASSERT_EQ(Cells(), written);
    const int paints = View().paints;

    for (bool writeFails : {false, true}) {
        SCOPED_TRACE(writeFails);
        Board().io.ClearCalls();
        Board().prompts.Clear();
        // Puts the controls back to the other settings, so that finding the example in them later
        // proves this recall filled them.
        View().Choose(other);
        // Two scripted accesses are enough for both passes. After a failed second access the
        // recall stops; after a good one the remaining writes get the fake's default success. No
        // reply is left over for the next pass.
        ScriptAccesses(Board(), {ReadOk(0x00), writeFails ? WriteFails() : WriteOk()});
        Logic().RecallDefault();
        if (!writeFails) {
            EXPECT_EQ(Board().io.Trace(), Bracket(0x00, 0x46, 0xA9));
        }
        EXPECT_EQ(Board().prompts.Messages().size(), writeFails ? 1u : 0u);
        EXPECT_EQ(Board().state.SharedDischargeSet, 0x46);
        EXPECT_EQ(Board().state.SharedChargeSet, 0xA9);
        EXPECT_EQ(Shown(), Example());
        // Recall leaves the cells showing the last write.
        EXPECT_EQ(View().paints, paints);
        EXPECT_EQ(Cells(), written);
    }
}

TEST_P(ConfigureLogicTest, SaveDefaultKeepsTheCurrentBytesWithoutTouchingTheBoard) {
    View().Choose(Example());
    Logic().WriteSettings();
    Board().io.ClearCalls();
    Logic().SaveDefault();
    EXPECT_TRUE(Board().io.Calls().empty());
    EXPECT_TRUE(Board().prompts.Messages().empty());

    // Moves the current bytes to 0x00 and 0x0C, so the 0x46 and 0xA9 recalled below can come only
    // from the saved default.
    View().Choose(configure::ProtectionSettings{});
    Logic().WriteSettings();
    Board().io.ClearCalls();
    Logic().RecallDefault();
    EXPECT_EQ(Board().io.Trace(), Bracket(0x00, 0x46, 0xA9));
}

TEST_P(ConfigureLogicTest, StartUpAfterAFailedRefreshStillSavesTheCopiesAsDefaults) {
    ScriptAccesses(Board(), {ReadOk(0x46), ReadFails()});
    Logic().StartUp();
    EXPECT_EQ(Board().prompts.Messages(), (std::vector<std::string>{configure::kChargeSetReadFailed}));
    EXPECT_TRUE(View().buttonsEnabled);
    EXPECT_EQ(Logic().DefaultDischargeSet(), 0x46);
    // The charge read failed, so the page's copy still had its initial 0x00, and that value is
    // taken as the default along with the 0x46 that was read.
    EXPECT_EQ(Logic().DefaultChargeSet(), 0x00);
}

TEST_P(ConfigureLogicTest, WithoutAChipTheButtonsAreDisabledAndNothingIsRead) {
    // With both pack flags at zero the page sees no chip.
    Board().state.LinkState.SingleChipPack = Board().state.LinkState.TwoChipPack = 0;
    Logic().StartUp();
    EXPECT_FALSE(View().buttonsEnabled);
    EXPECT_TRUE(Board().io.Calls().empty());
    EXPECT_TRUE(Board().prompts.Messages().empty());
}

// What a settings file does for Save Default across runs, scripted.
struct FakeDefaultStore : configure::DefaultStore {
    std::optional<configure::ProtectionBytes> kept;
    std::string loadError, saveError;  // non-empty: the call fails with it
    int loads = 0, saves = 0;
    std::optional<configure::ProtectionBytes> Load(std::string& error) override {
        ++loads;
        error = loadError;
        // An empty result with an empty error means nothing was kept yet; an empty result with a
        // text means the load failed. The page prompts only in the second case.
        return loadError.empty() ? kept : std::nullopt;
    }
    bool Save(const configure::ProtectionBytes& bytes, std::string& error) override {
        ++saves;
        error = saveError;
        // A failed save leaves the previously kept pair as it was.
        if (!saveError.empty()) return false;
        kept = bytes;
        return true;
    }
};

// Save Default in one run is the default of the next: the second run reads
// the chip as always (the same traffic) but recalls the saved pair.
TEST_P(ConfigureLogicTest, SaveDefaultOutlivesTheRun) {
    FakeDefaultStore store;
    Trace startUpTraffic;
    {
        // The block ends the first run: its board, view and logic are destroyed, and only store
        // and startUpTraffic carry over. The rig's own logic has no store, so a separate one is
        // built on the same board and view.
        Rig run(Relay());
        configure::ConfigureLogic logic{run.board.services, run.view, kOwner, &store};
        ScriptAccesses(run.board, {ReadOk(0x00), ReadOk(0x0C)});
        logic.StartUp();
        startUpTraffic = run.board.io.Trace();
        EXPECT_EQ(store.saves, 0) << "start-up keeps the chip's pair for this run only";
        run.view.Choose(Example());
        ScriptAccesses(run.board, {ReadOk(0x00), WriteOk(), WriteOk(), WriteOk(), WriteOk()});
        logic.WriteSettings();
        run.board.io.ClearCalls();
        logic.SaveDefault();
        EXPECT_TRUE(run.board.io.Calls().empty());
        EXPECT_TRUE(run.board.prompts.Messages().empty());
    }
    ASSERT_EQ(store.kept, (configure::ProtectionBytes{0x46, 0xA9}));

    Rig next(Relay());
    configure::ConfigureLogic logic{next.board.services, next.view, kOwner, &store};
    // The chip answers 0x00 and 0x0C again, unlike the saved 0x46 and 0xA9, so the checks below
    // can tell the page's current pair from its default pair.
    ScriptAccesses(next.board, {ReadOk(0x00), ReadOk(0x0C)});
    logic.StartUp();
    EXPECT_EQ(next.board.io.Trace(), startUpTraffic);
    EXPECT_EQ(logic.CurrentDischargeSet(), 0x00) << "the page still shows the chip";
    EXPECT_EQ(logic.DefaultDischargeSet(), 0x46);
    EXPECT_EQ(logic.DefaultChargeSet(), 0xA9);
    next.board.io.ClearCalls();
    ScriptAccesses(next.board, {ReadOk(0x00), WriteOk(), WriteOk(), WriteOk(), WriteOk()});
    logic.RecallDefault();
    EXPECT_EQ(next.board.io.Trace(), Bracket(0x00, 0x46, 0xA9));
    EXPECT_TRUE(next.board.prompts.Messages().empty());
}

// A pair that cannot be kept or read is said, and the page goes on with the
// pair of this run.
TEST_P(ConfigureLogicTest, ADefaultThatCannotBeKeptOrReadIsSaid) {
    FakeDefaultStore store;
    store.saveError = "/home/u/.config/kelvaro/kelvaro.conf cannot be written";
    configure::ConfigureLogic logic{Board().services, View(), kOwner, &store};
    ScriptAccesses(Board(), {ReadOk(0x46), ReadOk(0xA9)});
    logic.StartUp();
    // These settings encode to 0x00 and 0x0C, unlike the start-up pair, so the checks below show
    // that the default changed even though the store refused it.
    View().Choose(configure::ProtectionSettings{});
    logic.WriteSettings();
    logic.SaveDefault();
    EXPECT_EQ(Board().prompts.Messages(), (std::vector<std::string>{configure::DefaultNotKeptText(store.saveError)}));
    EXPECT_EQ(logic.DefaultDischargeSet(), 0x00) << "kept for this run all the same";
    EXPECT_EQ(logic.DefaultChargeSet(), 0x0C);

    // The logic object above was built on the board and view destroyed here, so it must not be
    // used from this point on.
    Fresh();
    store.loadError = "/home/u/.config/kelvaro/kelvaro.conf holds no pair of register bytes under [BoardDefault]";
    configure::ConfigureLogic next{Board().services, View(), kOwner, &store};
    ScriptAccesses(Board(), {ReadOk(0x46), ReadOk(0xA9)});
    next.StartUp();
    EXPECT_EQ(Board().prompts.Messages(),
              (std::vector<std::string>{configure::DefaultUnreadableText(store.loadError)}));
    EXPECT_NE(Board().prompts.Messages().front().find("kelvaro.conf holds no pair"), std::string::npos);
    // With the saved pair unreadable, the default falls back to the pair just read from the chip.
    EXPECT_EQ(next.DefaultDischargeSet(), 0x46);
    EXPECT_EQ(next.DefaultChargeSet(), 0xA9);

    // Without a chip the buttons are off and nothing is read, the store neither.
    Fresh();
    // The start-up above has already counted a load. As loadError is still set, an unwanted load
    // would also show up as a prompt.
    store.loads = 0;
    Board().state.LinkState.SingleChipPack = Board().state.LinkState.TwoChipPack = 0;
    configure::ConfigureLogic none{Board().services, View(), kOwner, &store};
    none.StartUp();
    EXPECT_EQ(store.loads, 0);
    EXPECT_TRUE(Board().prompts.Messages().empty());
}

}  // namespace
}  // namespace kelvaro::testing
