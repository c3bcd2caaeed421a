// Cell balance, "MAX #", user flags, "Sleep" and "WRITE TO FLASH".
#include <gtest/gtest.h>

#include "panels/panel_messages.h"
#include "tests/panels/panel_rig.h"

namespace kelvaro::panels {
namespace {

using testing::PanelRig;
using Id = ControlId;

// Index i stands for cell i + 1, whose balance flag is bit i + 1 of the register.
constexpr Id kMainBoxes[] = {Id::MainCb1, Id::MainCb2, Id::MainCb3, Id::MainCb4, Id::MainCb5, Id::MainCb6, Id::MainCb7};

// Cells (1 to 7) whose boxes are enabled.
std::vector<int> EnabledCells(const testing::FakeView& view) {
    std::vector<int> cells;
    for (int i = 0; i < 7; ++i)
        if (view.Enabled(kMainBoxes[i])) cells.push_back(i + 1);
    return cells;
}

const std::vector<int> kAllCells = {1, 2, 3, 4, 5, 6, 7};

TEST(CellBalance, RefreshTicksTheBoxesOfBits1To7) {
    PanelRig rig;
    rig.Start();
    // 06H has bits 1 and 2 set, so the boxes of cells 1 and 2 are ticked and the other five are
    // cleared.
    rig.board.chip[Main][chip::CellBalance] = 0x06;
    rig.panels.BalanceFlags.CellBalanceRefresh();
    for (int i = 0; i < 7; ++i) EXPECT_EQ(rig.view.IsChecked(kMainBoxes[i]), i + 1 <= 2) << "CB" << i + 1;
    rig.board.chip[Main][chip::CellBalance] = 0x81;  // bit 0 has no box
    rig.panels.BalanceFlags.CellBalanceRefresh();
    for (int i = 0; i < 7; ++i) EXPECT_EQ(rig.view.IsChecked(kMainBoxes[i]), i + 1 == 7) << "CB" << i + 1;
}

TEST(CellBalance, RefreshReadsTheCompanionToo) {
    PanelRig rig(/*relay=*/true, /*singleChip=*/false, /*companion=*/true);
    // 08H is bit 3, cell 3. It is set before Start, so the start-up read has to pick it up.
    rig.board.chip[Companion][chip::CellBalance] = 0x08;
    rig.Start();
    EXPECT_TRUE(rig.view.IsChecked(Id::CompanionCb3));
    EXPECT_TRUE(rig.panels.BalanceFlags.Balancing(Companion, 3));
    rig.panels.BalanceFlags.CellBalanceRefresh();
    // One refresh reads the main chip first, as 02H, then the companion, whose same register
    // travels as 12H. Start's own traffic does not appear in the trace.
    EXPECT_EQ(rig.Trace(), (std::vector<std::string>{"IOWrite_Noaddr AA : 02 01", "IORead_Noaddr AA n=1",
                                                     "IOWrite_Noaddr AA : 12 01", "IORead_Noaddr AA n=1"}));
}

TEST(CellBalance, FailedRefreshReadIsToldAndSetsPollFault) {
    for (DeviceIndex chip : {Main, Companion}) {
        // A new rig for each chip keeps the first failure's message and PollFault out of the
        // second pass.
        PanelRig rig(false, false, true);
        rig.Start();
        rig.board.failReads.insert({chip, chip::CellBalance});
        rig.panels.BalanceFlags.CellBalanceRefresh();
        EXPECT_EQ(rig.prompts.Messages(), std::vector<std::string>{kRegisterReadFailedText});
        EXPECT_TRUE(rig.panels.State.PollFault);
    }
}

TEST(CellBalance, ToggleWritesFromTheCopy) {
    PanelRig rig;
    rig.board.chip[Main][chip::CellBalance] = 0x04;
    rig.Start();
    rig.board.chip[Main][chip::CellBalance] = 0xF0;  // changed behind the window's back
    // The copy 04H gains bit 1 and becomes 06H. Working from the chip's present F0H would have
    // given F2H.
    rig.panels.BalanceFlags.ToggleCell(1);
    EXPECT_EQ(rig.Trace(), std::vector<std::string>{"IOWrite 50 02 : 06"});
    EXPECT_EQ(rig.panels.BalanceFlags.BalanceCopy(Main), 0x06);
    // Cell 2 is bit 2, already set in the copy, so 06H drops to 02H.
    rig.panels.BalanceFlags.ToggleCell(2);
    EXPECT_EQ(rig.Trace().back(), "IOWrite 50 02 : 02");
    EXPECT_FALSE(rig.panels.BalanceFlags.Balancing(Main, 2));
}

TEST(CellBalance, FailedToggleKeepsFlagAndCopy) {
    PanelRig rig;
    rig.Start();
    rig.board.failWrites.insert({Main, chip::CellBalance});
    // Forgets the enable calls made by Start, so that the last check sees just those of the
    // toggle.
    rig.view.ClearEnableCalls();
    rig.panels.BalanceFlags.ToggleCell(3);
    EXPECT_EQ(rig.prompts.Messages(), std::vector<std::string>{kRegisterWriteFailedText});
    EXPECT_FALSE(rig.panels.BalanceFlags.Balancing(Main, 3));
    // Flag and copy change after a successful write; otherwise the next toggle would start from
    // bits the chip never took.
    EXPECT_EQ(rig.panels.BalanceFlags.BalanceCopy(Main), 0x00);
    EXPECT_FALSE(rig.view.WasEnableCalled(Id::MainCb3)) << "no EnforceMaxCells";
}

TEST(CellBalance, MaximumReachedEnablesOnlyTheBalancedCells) {
    PanelRig rig;
    rig.Start();
    rig.view.Select(Id::MaxList, 1);  // "2"
    rig.panels.BalanceFlags.MaxCellsChanged();
    // One cell is below the maximum of two, so all boxes stay open.
    rig.panels.BalanceFlags.ToggleCell(1);
    EXPECT_EQ(EnabledCells(rig.view), kAllCells);
    // The second cell reaches the maximum: the boxes of 1 and 3 stay enabled so that they can be
    // switched off, and the rest are locked.
    rig.panels.BalanceFlags.ToggleCell(3);
    EXPECT_EQ(EnabledCells(rig.view), (std::vector<int>{1, 3}));
    EXPECT_EQ(rig.state.FirmwareParameters.CB_MAXCELLNUM, 2);
    // Back to one cell, which must unlock the others.
    rig.panels.BalanceFlags.ToggleCell(3);
    EXPECT_EQ(EnabledCells(rig.view), kAllCells);
}

TEST(CellBalance, LoweredMaximumTakesEffectAtTheNextToggle) {
    PanelRig rig;
    rig.Start();
    // Three cells stay under the starting maximum of four; the copy grows 02H, 06H, 0EH.
    for (int cell : {1, 2, 3}) rig.panels.BalanceFlags.ToggleCell(cell);  // "MAX #" at "4"
    EXPECT_EQ(EnabledCells(rig.view), kAllCells);
    rig.view.ClearEnableCalls();
    rig.view.Select(Id::MaxList, 0);  // "1"
    rig.panels.BalanceFlags.MaxCellsChanged();
    // Changing the maximum must not touch the boxes, even with three cells already on and a new
    // limit of one.
    for (Id box : kMainBoxes) EXPECT_FALSE(rig.view.WasEnableCalled(box));
    EXPECT_EQ(rig.Trace(), (std::vector<std::string>{"IOWrite 50 02 : 02", "IOWrite 50 02 : 06", "IOWrite 50 02 : 0E"}))
        << "the change writes neither 02H nor (direct) 1DH";

    // This switches cell 1 off and leaves cells 2 and 3. The lock applies when the count equals
    // the maximum, so two against one locks nothing.
    rig.panels.BalanceFlags.ToggleCell(1);
    EXPECT_EQ(EnabledCells(rig.view), kAllCells) << "two set, maximum one";
    // With cell 2 off as well, the count equals the maximum of one and cell 3 alone stays enabled.
    rig.panels.BalanceFlags.ToggleCell(2);
    EXPECT_EQ(EnabledCells(rig.view), std::vector<int>{3});
}

TEST(CellBalance, NoMaximumSelectedLimitsNothing) {
    PanelRig rig;
    rig.Start();
    // Index -1 is no selection and is kept as a maximum of 0.
    rig.view.Select(Id::MaxList, -1);
    rig.panels.BalanceFlags.ToggleCell(4);
    // The second toggle brings the count back to 0, equal to the stored maximum, which is the case
    // that must not lock.
    rig.panels.BalanceFlags.ToggleCell(4);
    EXPECT_EQ(EnabledCells(rig.view), kAllCells) << "all cells off must not lock every box";
    EXPECT_EQ(rig.state.FirmwareParameters.CB_MAXCELLNUM, 0);
}

TEST(CellBalance, MaximumChangeWrites1DHOnlyInRelayMode) {
    const struct {
        bool relay, fail;
        std::vector<std::string> trace;
        std::vector<std::string> messages;
    } cases[] = {
        {true, false, {"IOWrite_Noaddr AA : DD 01 05", "IORead_Noaddr AA n=1"}, {}},
        {true, true, {"IOWrite_Noaddr AA : DD 01 05", "IORead_Noaddr AA n=1"}, {kMaxCellNumWriteFailedText}},
        {false, false, {}, {}},
    };
    for (const auto& c : cases) {
        PanelRig rig(c.relay);
        rig.Start();
        // The relay case that fails still sends the same frames; the difference is in the message.
        if (c.fail) rig.board.failWrites.insert({Controller, ctrl::CB_MAXCELLNUM});
        // Index 4 is "5". In relay mode it goes out as DDH, which is C0H plus register 1DH, then
        // length 1 and value 05.
        rig.view.Select(Id::MaxList, 4);
        rig.panels.BalanceFlags.MaxCellsChanged();
        EXPECT_EQ(rig.Trace(), c.trace);
        EXPECT_EQ(rig.prompts.Messages(), c.messages);
        // The new maximum is kept even when the controller write fails, unlike a failed cell
        // toggle, which changes nothing.
        EXPECT_EQ(rig.state.FirmwareParameters.CB_MAXCELLNUM, 5);
    }
}

TEST(CellBalance, InitReadsControllerParametersInRelayMode) {
    const struct {
        bool relay;
        std::vector<uint8_t> maxCells;
        bool failCharger, failMax;
        // Expected list index, one less than the cell count: 3 selects index 2. A value outside
        // the list, such as 7, clears the selection but is still stored as read.
        int selection;
        uint8_t value;
        std::vector<std::string> messages;
    } cases[] = {
        {true, {3}, false, false, 2, 3, {}},   // "3"
        {true, {0}, false, false, -1, 0, {}},  // outside 1 to 6: no selection
        {true, {7}, false, false, -1, 7, {}},
        {false, {3}, false, false, 3, 2, {}},  // direct: "4", the value keeps its start 2
        {true, {3}, true, false, 3, 2, {kChargerConnectReadFailedText}},
        {true, {3}, false, true, 3, 2, {kMaxCellNumReadFailedText}},
    };
    for (const auto& c : cases) {
        PanelRig rig(c.relay);
        rig.board.controller[ctrl::CB_MAXCELLNUM] = c.maxCells;
        rig.board.controller[ctrl::CHARGER_CONNECT] = {1};
        // The charger read comes first and its failure ends the parameter reads: the maximum stays
        // at 2 although the register holds 3, and there is one message.
        if (c.failCharger) rig.board.failReads.insert({Controller, ctrl::CHARGER_CONNECT});
        if (c.failMax) rig.board.failReads.insert({Controller, ctrl::CB_MAXCELLNUM});
        rig.panels.BalanceFlags.InitCellBalance();
        EXPECT_EQ(rig.view.Selection(Id::MaxList), c.selection);
        EXPECT_EQ(rig.state.FirmwareParameters.CB_MAXCELLNUM, c.value);
        EXPECT_EQ(rig.prompts.Messages(), c.messages);
        // A failed read of the maximum does not undo the charger box, which was already filled.
        EXPECT_EQ(rig.view.IsChecked(Id::ChargerConnect), c.relay && !c.failCharger);
        EXPECT_EQ(rig.panels.BalanceFlags.ChargerConnect(), (c.relay && !c.failCharger) ? 1 : 0);
        for (Id hidden : {Id::EnableCbCharge, Id::EnableCbDischarge, Id::ChargerConnect})
            EXPECT_EQ(rig.view.Enabled(hidden), c.relay);
    }
}

TEST(UserFlags, InitAndToggles) {
    const struct {
        int flag;
        // Flags 0 and 1 are bits 6 and 7 of register 03H, flags 2 and 3 are bits 3 and 4 of 08H.
        // Setting bit 6 in 05H gives 45H.
        std::string write;
        bool failed;
        const char* message;
    } cases[] = {
        {0, "IOWrite 50 03 : 45", false, nullptr},  // 03H read 0x05: bit 6 set
        {1, "IOWrite 50 03 : 85", false, nullptr},
        {2, "IOWrite 50 08 : 08", false, nullptr},  // 08H read 0x00
        {3, "IOWrite 50 08 : 10", false, nullptr},
        {1, "IOWrite 50 03 : 85", true, kWriteAnalogOutFailedText},
        {2, "IOWrite 50 08 : 08", true, kWriteWriteEnableFailedText},
    };
    for (const auto& c : cases) {
        PanelRig rig;
        rig.board.chip[Main][chip::AnalogOut] = 0x05;
        rig.board.chip[Main][chip::WriteEnable] = 0x00;
        rig.Start();
        // Another page changes both registers: the toggle writes the start-up bits back.
        rig.board.chip[Main][chip::AnalogOut] = 0x09;
        // A toggle that read the register again would write 49H for flag 0 instead of the expected
        // 45H.
        rig.board.chip[Main][chip::WriteEnable] = 0x60;
        if (c.failed) rig.board.failWrites.insert({Main, c.flag < 2 ? chip::AnalogOut : chip::WriteEnable});
        rig.panels.BalanceFlags.ToggleUserFlag(c.flag);
        EXPECT_EQ(rig.Trace(), std::vector<std::string>{c.write}) << "no read before the write";
        // This holds for the failed writes too: the flag is not rolled back as a cell's balance
        // flag is.
        EXPECT_TRUE(rig.panels.BalanceFlags.UserFlag(c.flag)) << "the flag follows the box";
        EXPECT_EQ(rig.prompts.Messages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
}

TEST(UserFlags, InitReadsTheBitsAndStopsAtAFailedRead) {
    PanelRig rig;
    rig.board.chip[Main][chip::AnalogOut] = 0x80;
    rig.board.chip[Main][chip::WriteEnable] = 0x08;
    rig.panels.BalanceFlags.InitUserFlags();
    // 80H in the first register sets flag 1 and 08H in the second sets flag 2.
    const bool expected[] = {false, true, true, false};
    const Id boxes[] = {Id::UserFlag0, Id::UserFlag1, Id::UserFlag2, Id::UserFlag3};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(rig.panels.BalanceFlags.UserFlag(k), expected[k]) << k;
        EXPECT_EQ(rig.view.IsChecked(boxes[k]), expected[k]) << k;
    }

    const struct {
        uint16_t reg;
        const char* text;
    } failures[] = {{chip::AnalogOut, kReadAnalogOutFailedText}, {chip::WriteEnable, kReadWriteEnableFailedText}};
    for (const auto& f : failures) {
        PanelRig failing;
        // Both flag bits are set here, so a box ticked after the first read alone would show up in
        // the check below.
        failing.board.chip[Main][chip::AnalogOut] = 0xC0;
        failing.board.failReads.insert({Main, f.reg});
        failing.panels.BalanceFlags.InitUserFlags();
        EXPECT_EQ(failing.prompts.Messages(), std::vector<std::string>{f.text});
        // When the second read fails, the bits already read from the first register must not reach
        // the boxes either.
        for (Id box : boxes) EXPECT_FALSE(failing.view.IsChecked(box));
        // The flag follows its clear box, so the first click sets the bit the box now shows.
        failing.io.ClearCalls();
        failing.panels.BalanceFlags.ToggleUserFlag(0);
        EXPECT_TRUE(failing.panels.BalanceFlags.UserFlag(0));
        // Here the first register was read before the failure, so its copy is C0H. The toggle sets
        // bit 6 to match the box and C0H stays C0H; flipping the bit would have given 80H. After a
        // failed first read no written value is checked.
        if (f.reg == chip::WriteEnable) {
            EXPECT_EQ(failing.Trace(), std::vector<std::string>{"IOWrite 50 03 : C0"});
        }
    }
}

TEST(Sleep, BothArrangements) {
    const struct {
        bool relay, fail;
        // In relay mode E7H is C0H plus register 27H, followed by length, value and a one-byte
        // reply read; in direct mode the same register is written without that framing.
        std::vector<std::string> trace;
        std::vector<std::string> messages;
    } cases[] = {
        {true, false, {"IOWrite_Noaddr AA : E7 01 00", "IORead_Noaddr AA n=1"}, {}},
        {false, false, {"IOWrite AA 27 : 00"}, {}},
        {false, true, {"IOWrite AA 27 : 00"}, {kSleepFailedText}},
    };
    for (const auto& c : cases) {
        PanelRig rig(c.relay);
        rig.Start();
        if (c.fail) rig.board.failWrites.insert({Controller, ctrl::Sleep});
        rig.panels.BalanceFlags.Sleep();
        EXPECT_EQ(rig.Trace(), c.trace);
        EXPECT_EQ(rig.prompts.Messages(), c.messages);
    }
}

TEST(WriteToFlash, TakesTheLoadMonitorBoxThenPatches) {
    PanelRig rig;
    bool flagAtPatch = false;
    Services& s = rig.services;
    PanelState& panelState = rig.panels.State;
    // The callback stands in for the patch and records the flag at the moment it runs, which
    // proves the order: first the box is taken over, then the patch starts.
    BalanceFlagsPanel controls(s, rig.view, panelState, rig.owner, [&] { flagAtPatch = panelState.LoadMonitor; });
    // The click changes just the box in the view, so PanelState and the box disagree until
    // WriteToFlash.
    rig.view.Click(Id::EnableLoadMonitor);  // checked, but its write failed: the flag stayed clear
    controls.WriteToFlash();
    EXPECT_TRUE(flagAtPatch);
    EXPECT_TRUE(rig.Trace().empty());

    // Without a patch the button only takes the state.
    BalanceFlagsPanel withoutPatch(s, rig.view, panelState, rig.owner);
    // A second click clears the box while the flag is still set from the first half, so the flag
    // can turn false just through WriteToFlash.
    rig.view.Click(Id::EnableLoadMonitor);
    withoutPatch.WriteToFlash();
    EXPECT_FALSE(panelState.LoadMonitor);
}

}  // namespace
}  // namespace kelvaro::panels
