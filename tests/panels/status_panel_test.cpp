// Status lamps, latches, firmware line, current directions and the FET and
// load-monitor switches, against the register model.
#include <gtest/gtest.h>

#include "panels/panel_messages.h"
#include "tests/panels/panel_rig.h"

namespace kelvaro::panels {
namespace {

using testing::PanelRig;
using Id = ControlId;

// The register bytes 45 03 must appear as " 5. 3", padding blanks included. The 4 in the upper
// half of the first byte does not show in the line.
TEST(FirmwareLine, RefreshWritesItFromRegister20H) {
    PanelRig rig;
    rig.board.controller[ctrl::FirmwareVersion] = {0x45, 0x03};
    rig.Start();
    rig.panels.Status.StatusRefresh();
    EXPECT_EQ(rig.view.firmwareLine, "QV7725 Version  5. 3");
}

// Each lamp must follow its bit both ways, red at the refresh that finds it set and green at the
// next one that finds it clear, with no reset in between.
TEST(StatusLamps, UnlatchedLampsFollowTheirBits) {
    PanelRig rig;
    rig.Start();
    const struct {
        Id lamp;
        uint16_t reg;
        uint8_t bit;
    } lamps[] = {
        {Id::LampWakeUp, chip::Status0, chip::Status0_WakeUpActive},
        {Id::LampExtOverTemp, chip::Status1, chip::Status1_ExtOverTemp},
        {Id::LampIntOverTemp, chip::Status1, chip::Status1_IntOverTemp},
        {Id::LampLoadFail, chip::Status1, chip::Status1_LoadFail},
    };
    for (const auto& l : lamps) {
        // The whole register is assigned, so the bit under test is the only one set in it. A lamp
        // wired to a neighbouring bit would stay green here.
        rig.board.chip[Main][l.reg] = l.bit;
        rig.panels.Status.StatusRefresh();
        EXPECT_EQ(rig.view.Lamp(l.lamp), LampState::Red) << int(l.lamp);
        rig.board.chip[Main][l.reg] = 0;
        rig.panels.Status.StatusRefresh();
        EXPECT_EQ(rig.view.Lamp(l.lamp), LampState::Green) << int(l.lamp);
    }
    // Checked after all four faults have come and gone on the same rig, so a reset button enabled
    // by one of them and left enabled would be caught.
    EXPECT_FALSE(rig.view.Enabled(Id::ResetOverCurrent));
}

// These three faults are held: the lamp stays red and the reset button enabled after the chip
// clears the bit, until ResetOverCurrent is called.
TEST(StatusLamps, LatchedLampStaysRedUntilReset) {
    const struct {
        Id lamp;
        uint8_t bit;
    } latched[] = {
        {Id::LampShortCircuit, chip::Status1_ShortCircuit},
        {Id::LampDischargeOverCurrent, chip::Status1_DischargeOverCurrent},
        {Id::LampChargeOverCurrent, chip::Status1_ChargeOverCurrent},
    };
    // Each case gets a new rig because the loop body ends with the latch set again, which would
    // carry over into the next case.
    for (const auto& l : latched) {
        PanelRig rig;
        rig.Start();
        rig.board.chip[Main][chip::Status1] = l.bit;
        rig.panels.Status.StatusRefresh();
        EXPECT_EQ(rig.view.Lamp(l.lamp), LampState::Red);
        EXPECT_TRUE(rig.view.Enabled(Id::ResetOverCurrent));

        rig.board.chip[Main][chip::Status1] = 0x00;
        rig.panels.Status.StatusRefresh();
        EXPECT_EQ(rig.view.Lamp(l.lamp), LampState::Red) << "a cleared fault stays visible";
        EXPECT_TRUE(rig.view.Enabled(Id::ResetOverCurrent));

        // Drops the calls made by the two refreshes, so the trace checked below holds only what
        // ResetOverCurrent itself sends.
        rig.io.ClearCalls();
        rig.panels.Status.ResetOverCurrent();
        EXPECT_EQ(rig.view.Lamp(l.lamp), LampState::Green);
        EXPECT_FALSE(rig.view.Enabled(Id::ResetOverCurrent));
        EXPECT_TRUE(rig.Trace().empty()) << "reset writes nothing";

        // A fault still present after the reset turns red again at the next refresh.
        rig.board.chip[Main][chip::Status1] = l.bit;
        rig.panels.Status.StatusRefresh();
        EXPECT_EQ(rig.view.Lamp(l.lamp), LampState::Red);
    }
}

// While the load monitor is on and the load fail bit is clear, each refresh drops the latches
// before it evaluates the bits again. The final lamp state cannot show this while the fault
// persists, so the order of lamp updates is checked.
TEST(StatusLamps, LoadMonitorWithLoadFailClearResetsLatchesEveryRefresh) {
    PanelRig rig;
    rig.Start();
    rig.panels.Status.ToggleLoadMonitor();
    ASSERT_TRUE(rig.panels.State.LoadMonitor);

    rig.board.chip[Main][chip::Status1] = chip::Status1_ShortCircuit;
    rig.panels.Status.StatusRefresh();
    // The first refresh only sets the latch. Clearing the log here limits it to the second
    // refresh, the one that has a latch to drop.
    rig.view.lampLog.clear();
    rig.panels.Status.StatusRefresh();
    // Reset to green first, then evaluated again: red, latched.
    std::vector<LampState> shortCircuit;
    // The log mixes the updates of several lamps, so those of the short circuit lamp are picked
    // out in order.
    for (const auto& [lamp, state] : rig.view.lampLog)
        if (lamp == Id::LampShortCircuit) shortCircuit.push_back(state);
    EXPECT_EQ(shortCircuit, (std::vector<LampState>{LampState::Green, LampState::Red}));
    EXPECT_TRUE(rig.view.Enabled(Id::ResetOverCurrent));

    // With the fault gone, the same automatic reset leaves the lamp green and the button disabled
    // without a call to ResetOverCurrent.
    rig.board.chip[Main][chip::Status1] = 0x00;
    rig.panels.Status.StatusRefresh();
    EXPECT_EQ(rig.view.Lamp(Id::LampShortCircuit), LampState::Green);
    EXPECT_FALSE(rig.view.Enabled(Id::ResetOverCurrent));

    // Load fail set: no reset, the latch holds.
    rig.board.chip[Main][chip::Status1] = chip::Status1_ShortCircuit;
    rig.panels.Status.StatusRefresh();
    // This assignment also clears the short circuit bit, so a red lamp after the next refresh can
    // come only from the latch.
    rig.board.chip[Main][chip::Status1] = chip::Status1_LoadFail;
    rig.panels.Status.StatusRefresh();
    EXPECT_EQ(rig.view.Lamp(Id::LampShortCircuit), LampState::Red);
}

// Covers the end of a refresh on a relayed board with a companion chip: its lamps, then the two
// directions, then the firmware line.
TEST(StatusRefresh, CompanionLampsAndDirections) {
    PanelRig rig(/*relay=*/true, /*singleChip=*/false, /*companion=*/true);
    rig.Start();
    rig.board.chip[Companion][chip::Status0] = chip::Status0_WakeUpActive;
    rig.board.chip[Companion][chip::Status1] = 0;
    // The first byte belongs to Discharging and the second to Charging. The values differ so that
    // swapping them would fail the index checks below.
    rig.board.controller[ctrl::CurrentDirections] = {1, 0};
    rig.panels.Status.StatusRefresh();
    EXPECT_EQ(rig.view.Lamp(Id::CompanionLampWakeUp), LampState::Red);
    EXPECT_EQ(rig.view.Lamp(Id::CompanionLampIntOverTemp), LampState::Green);
    EXPECT_EQ(rig.view.colors[Id::Discharging], std::make_pair(kWhite, kGreen));
    EXPECT_EQ(rig.view.colors[Id::Charging], std::make_pair(kWhite, kGreen));
    EXPECT_EQ(rig.view.colorIndex[Id::Discharging], 1u);
    EXPECT_EQ(rig.view.colorIndex[Id::Charging], 0u);
    // Relayed reads of the companion's 00H and 01H, then the controller's 25H and 20H.
    const auto trace = rig.Trace();
    // Guards the iterator arithmetic below, since stepping back eight entries in a shorter trace
    // would be undefined. Only the tail is compared, which leaves the earlier main chip reads out
    // of this test.
    ASSERT_GE(trace.size(), 8u);
    const std::vector<std::string> tail(trace.end() - 8, trace.end());
    // Each read is a two-byte command, a code and a byte count, followed by a read of that many
    // bytes. The code is the register plus 10H for the companion (01H becomes 11) and plus 40H for
    // the controller (25H becomes 65).
    EXPECT_EQ(tail, (std::vector<std::string>{"IOWrite_Noaddr AA : 10 01", "IORead_Noaddr AA n=1",
                                              "IOWrite_Noaddr AA : 11 01", "IORead_Noaddr AA n=1",
                                              "IOWrite_Noaddr AA : 65 02", "IORead_Noaddr AA n=2",
                                              "IOWrite_Noaddr AA : 60 02", "IORead_Noaddr AA n=2"}));
}

// A direction byte of 0 or 1 is used as the colour index itself. From 2 up to FF it must become
// kUnknownColorIndex, so a stray value is never used as an index.
TEST(StatusRefresh, DirectionByteAboveOneShowsTheUnknownState) {
    const struct {
        uint8_t value;
        uint32_t index;
    } cases[] = {{0, 0}, {1, 1}, {2, kUnknownColorIndex}, {0xFF, kUnknownColorIndex}};
    for (const auto& c : cases) {
        PanelRig rig;
        rig.board.controller[ctrl::CurrentDirections] = {c.value, c.value};
        // There is no explicit refresh in this test, so Start alone has to bring the directions
        // onto the panel. The bytes must therefore be set before it.
        rig.Start();
        EXPECT_EQ(rig.view.colorIndex[Id::Discharging], c.index) << int(c.value);
        EXPECT_EQ(rig.view.colorIndex[Id::Charging], c.index) << int(c.value);
    }
}

// A refresh needs all three registers before it touches a lamp. Failing each in turn shows that
// even a late failure leaves no half-updated panel, and that it is noted in PollFault instead of a
// message.
TEST(StatusRefresh, FailedChipReadIsSilentAndSetsPollFault) {
    for (uint16_t reg : {chip::Status0, chip::Status1, chip::FetControl}) {
        PanelRig rig;
        rig.Start();
        // Gives the refresh a fault to show. If it evaluated the lamps despite the failed read, a
        // red entry would appear in the log.
        rig.board.chip[Main][chip::Status1] = chip::Status1_ShortCircuit;
        rig.board.failReads.insert({Main, reg});
        rig.view.lampLog.clear();
        rig.panels.Status.StatusRefresh();
        EXPECT_TRUE(rig.panels.State.PollFault) << reg;
        EXPECT_TRUE(rig.prompts.Messages().empty()) << reg;
        EXPECT_TRUE(rig.view.lampLog.empty()) << "lamps keep their last state";
        // A controller read begins with such a write, so its absence shows that the refresh gave
        // up before the directions and the firmware line.
        for (const std::string& line : rig.Trace()) EXPECT_EQ(line.find("IOWrite_Noaddr AA"), std::string::npos);
    }
}

TEST(StatusRefresh, FailedCompanionReadSetsPollFault) {
    PanelRig rig(false, false, true);
    rig.Start();
    rig.board.failReads.insert({Companion, chip::Status1});
    rig.panels.Status.StatusRefresh();
    EXPECT_TRUE(rig.panels.State.PollFault);
    EXPECT_TRUE(rig.prompts.Messages().empty());
}

// Controller failures are handled the opposite way to chip failures: the user gets one message and
// PollFault stays false.
TEST(StatusRefresh, FailedControllerReadsAreToldWithoutPollFault) {
    const struct {
        uint16_t reg;
        const char* text;
    } cases[] = {{ctrl::CurrentDirections, kDirectionsReadFailedText},
                 {ctrl::FirmwareVersion, kFirmwareReadFailedText}};
    for (const auto& c : cases) {
        PanelRig rig;
        rig.Start();
        // Removes whatever Start has written, so the line can be empty at the end only if the
        // failed refresh did not write it. That holds for the directions case too, so a failure
        // there also ends the refresh before the firmware read.
        rig.view.firmwareLine.clear();
        rig.board.failReads.insert({Controller, c.reg});
        rig.panels.Status.StatusRefresh();
        EXPECT_EQ(rig.prompts.Messages(), std::vector<std::string>{c.text});
        EXPECT_EQ(rig.prompts.MessageCaptions(), std::vector<std::string>{"kelvaro"});
        EXPECT_EQ(rig.prompts.MessageOwners(), std::vector<Owner>{rig.owner});
        EXPECT_FALSE(rig.panels.State.PollFault);
        EXPECT_TRUE(rig.view.firmwareLine.empty());
    }
}

TEST(FetButtons, InitShowsRegister04H) {
    PanelRig rig;
    rig.board.chip[Main][chip::FetControl] = chip::Fet_Charge;
    // Called without Start, so the buttons must get their state from InitFetButtons reading 04H.
    // Only the charge bit is set, which gives index 1 for Cfet and 0 for Dfet.
    rig.panels.Status.InitFetButtons();
    EXPECT_EQ(rig.view.colors[Id::Dfet], std::make_pair(kRed, kGreen));
    EXPECT_EQ(rig.view.colors[Id::Cfet], std::make_pair(kRed, kGreen));
    EXPECT_EQ(rig.view.colorIndex[Id::Dfet], 0u);
    EXPECT_EQ(rig.view.colorIndex[Id::Cfet], 1u);
}

// Each button reads 04H, replaces its own bit and writes the byte back: bit 0 for DFET, bit 1 for
// CFET and bit 6 for the load monitor. For example, turning CFET on with 41 in the register writes
// 41 | 02 = 43. The panel state may change only after the write has succeeded.
TEST(FetButtons, ToggleBytesAndFailures) {
    enum Which { D, C, Load };
    const struct {
        const char* name;
        bool relay = false;
        Which which;
        uint8_t start;       // 04H when the window started
        uint8_t chipBefore;  // 04H when the button is clicked
        bool failRead = false, failWrite = false;
        // The complete list of calls, so an extra access fails the case as well. After a failed
        // read it ends there, because nothing may be written from a byte that was not received.
        std::vector<std::string> trace;
        // Null means the click is expected to succeed; otherwise this is the one message the user
        // must see.
        const char* message = nullptr;
    } cases[] = {
        {.name = "DFET off, direct",
         .which = D,
         .start = 0x03,
         .chipBefore = 0x03,
         .trace = {"IORead 50 04 n=1", "IOWrite 50 04 : 02"}},
        {.name = "CFET off, relay",
         .relay = true,
         .which = C,
         .start = 0x03,
         .chipBefore = 0x03,
         .trace = {"IOWrite_Noaddr AA : 04 01", "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 84 01 01",
                   "IORead_Noaddr AA n=1"}},
        // The new bit comes from the state shown, not from the byte just read.
        {.name = "DFET from shown state",
         .which = D,
         .start = 0x03,
         .chipBefore = 0x42,
         .trace = {"IORead 50 04 n=1", "IOWrite 50 04 : 42"}},
        {.name = "CFET on keeps other bits",
         .which = C,
         .start = 0x01,
         .chipBefore = 0x41,
         .trace = {"IORead 50 04 n=1", "IOWrite 50 04 : 43"}},
        {.name = "load monitor sets bit 6 first",
         .which = Load,
         .start = 0x03,
         .chipBefore = 0x43,
         .trace = {"IORead 50 04 n=1", "IOWrite 50 04 : 43"}},
        {.name = "DFET read fails",
         .which = D,
         .start = 0x03,
         .chipBefore = 0x03,
         .failRead = true,
         .trace = {"IORead 50 04 n=1"},
         .message = kRegisterReadFailedText},
        {.name = "CFET write fails",
         .which = C,
         .start = 0x03,
         .chipBefore = 0x03,
         .failWrite = true,
         .trace = {"IORead 50 04 n=1", "IOWrite 50 04 : 01"},
         .message = kRegisterWriteFailedText},
        {.name = "load monitor write fails",
         .which = Load,
         .start = 0x03,
         .chipBefore = 0x03,
         .failWrite = true,
         .trace = {"IORead 50 04 n=1", "IOWrite 50 04 : 43"},
         .message = kRegisterWriteFailedText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelRig rig(c.relay);
        rig.board.chip[Main][chip::FetControl] = c.start;
        rig.Start();
        // Changes the register behind the panel's back, without a refresh. With 03 at the start
        // and 42 now, DFET is shown as on, so the click turns it off and writes 42; flipping the
        // bit just read would write 43.
        rig.board.chip[Main][chip::FetControl] = c.chipBefore;
        if (c.failRead) rig.board.failReads.insert({Main, chip::FetControl});
        if (c.failWrite) rig.board.failWrites.insert({Main, chip::FetControl});
        const bool dBefore = rig.panels.Status.DfetOn(), cBefore = rig.panels.Status.CfetOn();
        const auto indexBefore = rig.view.colorIndex;
        switch (c.which) {
            case D:
                rig.panels.Status.ToggleDfet();
                break;
            case C:
                rig.panels.Status.ToggleCfet();
                break;
            case Load:
                rig.panels.Status.ToggleLoadMonitor();
                break;
        }
        EXPECT_EQ(rig.Trace(), c.trace);
        const bool ok = c.message == nullptr;
        EXPECT_EQ(rig.prompts.Messages(), ok ? std::vector<std::string>{} : std::vector<std::string>{c.message});
        EXPECT_EQ(rig.panels.Status.DfetOn(), (ok && c.which == D) ? !dBefore : dBefore);
        EXPECT_EQ(rig.panels.Status.CfetOn(), (ok && c.which == C) ? !cBefore : cBefore);
        // The flag starts false and each case clicks once, so it may be true only after a
        // successful load monitor click.
        EXPECT_EQ(rig.panels.State.LoadMonitor, ok && c.which == Load);
        if (!ok) {
            // Compares the whole map, so a failed click may not recolour any button, including the
            // one clicked.
            EXPECT_EQ(rig.view.colorIndex, indexBefore);
        } else if (c.which == D) {
            EXPECT_EQ(rig.view.colorIndex[Id::Dfet], uint32_t(!dBefore));
        } else if (c.which == C) {
            EXPECT_EQ(rig.view.colorIndex[Id::Cfet], uint32_t(!cBefore));
        }
    }
}

// The second click goes by State.LoadMonitor, which the first one set, and writes 43 with bit 6
// removed, which is 03. The two FET bits survive both clicks.
TEST(FetButtons, LoadMonitorSecondClickClearsBit6) {
    PanelRig rig;
    rig.board.chip[Main][chip::FetControl] = 0x03;
    rig.Start();
    rig.panels.Status.ToggleLoadMonitor();
    rig.panels.Status.ToggleLoadMonitor();
    EXPECT_EQ(rig.Trace(), (std::vector<std::string>{"IORead 50 04 n=1", "IOWrite 50 04 : 43", "IORead 50 04 n=1",
                                                     "IOWrite 50 04 : 03"}));
    EXPECT_FALSE(rig.panels.State.LoadMonitor);
}

}  // namespace
}  // namespace kelvaro::panels
