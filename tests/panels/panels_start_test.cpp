// The panels' start-up order, and what stays disabled without an adapter or chip.
#include <gtest/gtest.h>

#include "tests/panels/panel_rig.h"

namespace kelvaro::panels {
namespace {

using testing::PanelRig;
using Id = ControlId;

// Pins the exact transfers of start-up in the direct single-chip arrangement, so a moved, added or
// dropped read shows up as a changed trace.
TEST(PanelsStart, OrderOfTheStartUpSteps) {
    PanelRig rig;
    size_t callsAtRegisterAccess = 0;
    // The callback notes how many transfers had been made when it ran: 1, the single FET read at
    // the head of the trace below.
    rig.panels.Start({}, [&] { callsAtRegisterAccess = rig.io.Calls().size(); });
    EXPECT_EQ(callsAtRegisterAccess, 1u) << "FET buttons first, then register access";
    // A controller read is a pair: the write names the register and the byte count, and the read
    // fetches that many. "65 02" is followed by n=2. The main chip's registers are read in one
    // call each.
    EXPECT_EQ(rig.Trace(), (std::vector<std::string>{
                               "IORead 50 04 n=1",                                          // FET buttons
                               "IORead 50 00 n=1", "IORead 50 01 n=1", "IORead 50 04 n=1",  // status lamps
                               "IOWrite_Noaddr AA : 65 02", "IORead_Noaddr AA n=2",         // directions
                               "IOWrite_Noaddr AA : 60 02", "IORead_Noaddr AA n=2",         // firmware
                               "IORead 50 02 n=1",                                          // cell balance
                               "IORead 50 03 n=1", "IORead 50 08 n=1",                      // user flags
                           }));
    EXPECT_EQ(rig.view.firmwareLine, "QV7731 Firmware v. 5.03");
    // The board's register holds 2, but no transfer above asks for it; the direct arrangement
    // shows its own default.
    EXPECT_EQ(rig.view.Selection(Id::MaxList), 3) << "\"4\" without the relay";
    EXPECT_TRUE(rig.prompts.Messages().empty());
}

TEST(PanelsStart, RelayShowsTheControllersMaximum) {
    PanelRig rig(/*relay=*/true);
    // Must be set before Start, which reads it. The value 3 selects index 2, since the list counts
    // from 1, and is also stored in the program's parameters.
    rig.board.controller[ctrl::CB_MAXCELLNUM] = {3};
    rig.Start();
    EXPECT_EQ(rig.view.Selection(Id::MaxList), 2) << "\"3\"";
    EXPECT_EQ(rig.state.FirmwareParameters.CB_MAXCELLNUM, 3);
}

// Runs start-up with three kinds of missing hardware and checks that the same controls end up
// disabled each time, with no more traffic than the link state allows.
TEST(PanelsStart, WithoutAChipTheChipControlsAreDisabled) {
    const Id chipControls[] = {
        Id::Dfet,     Id::Cfet,      Id::ResetOverCurrent, Id::EnableLoadMonitor, Id::StatusRefresh, Id::Discharging,
        Id::Charging, Id::MainCb1,   Id::MainCb2,          Id::MainCb3,           Id::MainCb4,       Id::MainCb5,
        Id::MainCb6,  Id::MainCb7,   Id::CellRefresh,      Id::CompanionCb1,      Id::CompanionCb7,  Id::Manual,
        Id::Auto,     Id::UserFlag0, Id::UserFlag1,        Id::UserFlag2,         Id::UserFlag3,
    };
    const struct {
        const char* name;
        bool adapter, relay;
        std::vector<std::string> trace;
    } cases[] = {
        {"no adapter", false, false, {}},
        {"no device answers", true, false, {}},
        // The controller answered but reported no pack chip: only its two parameters are read.
        {"controller without chip",
         true,
         true,
         {"IOWrite_Noaddr AA : 5C 01", "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 5D 01", "IORead_Noaddr AA n=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelRig rig;
        // Clears the chip flags that the rig's constructor set. The struct is assigned in place
        // because Link holds a reference to it.
        rig.state.LinkState = {};
        rig.state.LinkState.AdapterOpen = c.adapter;
        rig.state.LinkState.RelayMode = c.relay;
        rig.panels.Start({}, {});
        EXPECT_EQ(rig.Trace(), c.trace);
        for (Id id : chipControls) EXPECT_FALSE(rig.view.Enabled(id)) << int(id);
        // Enabled would answer true even for an untouched control; this shows that start-up leaves
        // both buttons alone.
        EXPECT_FALSE(rig.view.WasEnableCalled(Id::SleepButton));
        EXPECT_FALSE(rig.view.WasEnableCalled(Id::WriteToFlash));
        // Without the count, the loop below would pass on an empty map.
        EXPECT_EQ(rig.view.lamps.size(), 9u);
        for (const auto& [lamp, state] : rig.view.lamps) EXPECT_EQ(state, LampState::Grey) << int(lamp);
        EXPECT_TRUE(rig.view.IsChecked(Id::Manual));

        // "Sleep" still works without a chip.
        rig.io.ClearCalls();
        rig.panels.BalanceFlags.Sleep();
        // With the relay, the command takes a write and a read of the answer; directly, it is one
        // transfer.
        EXPECT_EQ(rig.Trace().size(), c.relay ? 2u : 1u);
    }
}

// The counterpart with a chip present: its own boxes and polling are available, while controls
// that need a companion or the relay stay off.
TEST(PanelsStart, SingleChipKeepsTheCompanionBoxesDisabled) {
    PanelRig rig;
    rig.Start();
    EXPECT_FALSE(rig.view.Enabled(Id::CompanionCb1));
    EXPECT_TRUE(rig.view.Enabled(Id::MainCb1));
    EXPECT_TRUE(rig.view.Enabled(Id::Manual));
    EXPECT_FALSE(rig.view.Enabled(Id::EnableCbCharge)) << "direct arrangement";
}

}  // namespace
}  // namespace kelvaro::panels
