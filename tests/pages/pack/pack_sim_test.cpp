// The Pack tab against the simulated board: what READ shows is what the
// board holds, and what WRITE sends comes back on the next READ.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "link/link.h"
#include "link/services.h"
#include "pages/pack/pack_tab.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/refereed_board.h"
#include "tests/support/widget_finders.h"

namespace kelvaro::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using qvio32::sim::Arrangement;

// Runs the real tab on a link to the simulated board, so a click passes through widgets, page and
// link down to the registers. Members are built in declaration order and take references to
// earlier ones: sleeper and link need sim, services needs those and the state, and the tab needs
// services. Reordering them would use objects that do not exist yet.
struct SimRig {
    explicit SimRig(Arrangement arrangement) : sim(arrangement) {
        sim.SetNoise(false);
        // Runs in the body because it needs the finished link. The tab is therefore built before
        // the chips are detected, and the tests call show() afterwards to bring it in line with
        // the arrangement.
        board.DetectChips(kNoOwner);
    }
    template <typename W = QWidget>
    W* Named(const char* name) {
        return RequireNamed<W>(tab, name);
    }
    void Click(const char* button) { QTest::mouseClick(Named<QPushButton>(button), Qt::LeftButton); }
    // A button's name is the pair's name followed by READ or WRITE. The joined string is a
    // temporary that lives until Click returns, long enough for the pointer taken from it.
    void ClickAll(const char* action) {
        for (const char* pair : {"Voltage Monitor and Temperature Control", "Over Current Control", "Voltage control",
                                 "Cell Balance Control", "Power Management"})
            Click((std::string(pair) + " " + action).c_str());
    }

    ProgramState state;
    RefereedBoard sim;
    FakePrompts prompts;
    BoardSleeper sleeper{sim};
    Link board{sim, state.LinkState, prompts};
    Services services{state, board, prompts, sleeper};
    CPackTab tab{services};
};

struct Shown {
    uint8_t reg;
    Bytes bytes;
    const char* field;
    const char* text;
};

// Two-byte values have the high byte first: FFECH is -20, 01AEH is 430 and shown as 4.30, and
// 0100H is 256. The names are the ones the widgets are looked up by.
const Shown kBoardValues[] = {
    {0x01, {117}, "CellScanDelay", "5.85"},
    {0x14, {0xFF, 0xEC}, "xTemp Lower Limit", "-20"},
    {0x0F, {3}, "Discharge/Short Circuit OnTime", "3"},
    {0x10, {0x01, 0x00}, "Discharge/Short Circuit OffTime", "256"},
    {0x11, {12}, "WaitTime", "12"},
    {0x12, {34}, "RetestTime", "34"},
    {0x03, {0x01, 0xAE}, "Over Voltage Voltage TripLevel", "4.30"},
    {0x04, {25}, "Over Voltage Voltage TripTime", "2.5"},
    {0x05, {40}, "Over Voltage Recovery Level", "4.0"},
    {0x06, {15}, "Over Voltage Recovery Time", "1.5"},
    {0x09, {28}, "Under Voltage Voltage TripLevel", "2.8"},
    {0x0A, {20}, "Under Voltage Voltage TripTime", "2.0"},
    {0x0B, {32}, "Under Voltage Recovery Level", "3.2"},
    {0x0C, {5}, "Under Voltage Recovery Time", "0.5"},
    {0x16, {0x00, 0x3C}, "CBOnTime", "60"},
    {0x17, {0x00, 0x05}, "CBOffTime", "5"},
    {0x18, {0x00, 0x28}, "CBCellMinDeltaV", "40"},
    {0x19, {0x01, 0xF4}, "CBCellMaxDeltaV", "500"},
    {0x1E, {0x00, 0x2D}, "CBOverTemp", "45"},
    {0x1F, {0xFF, 0xFB}, "CBUnderTemp", "-5"},
    {0x26, {7}, "Power Management OnTime", "7"},
};

TEST(PackOnSim, ReadFillsEveryFieldWithTheBoardsValues) {
    SimRig rig(Arrangement::RelayTwo);
    ASSERT_TRUE(rig.state.LinkState.RelayMode);
    // The registers are loaded before show(), because showing the tab reads 1AH and 1BH at once.
    // The edits wait for READ.
    for (const Shown& s : kBoardValues) rig.sim.SetControllerRegister(s.reg, s.bytes);
    rig.sim.SetControllerRegister(0x02, {0x43});
    rig.sim.SetControllerRegister(0x1A, {0});
    rig.sim.SetControllerRegister(0x1B, {1});

    rig.tab.show();  // refreshes the Enable CB boxes
    EXPECT_FALSE(rig.Named<QCheckBox>("Enable CB Charge")->isChecked());
    EXPECT_TRUE(rig.Named<QCheckBox>("Enable CB Discharge")->isChecked());
    rig.ClickAll("READ");

    for (const Shown& s : kBoardValues)
        EXPECT_EQ(rig.Named<QLineEdit>(s.field)->text().toStdString(), s.text) << s.field;
    // 43H holds main 3 in the low nibble and companion 4 in the high one.
    EXPECT_EQ(rig.Named<QComboBox>("CellPartition")->currentIndex(), 3);
    EXPECT_EQ(rig.state.MainCellPartition, 3);
    EXPECT_EQ(rig.state.CompanionCellPartition, 4);
    const FirmwareParameterBlock& p = rig.state.FirmwareParameters;
    EXPECT_EQ(p.CellPartition, 0x43);
    EXPECT_EQ(p.OVTripLevel, 430);
    EXPECT_EQ(p.xTempLowerLimit, -20);
    EXPECT_EQ(p.CBUnderTemp, -5);
    EXPECT_EQ(p.CB_ENABLE_CHARGE, 0);
    EXPECT_EQ(p.CB_ENABLE_DISCHARGE, 1);
    EXPECT_TRUE(rig.prompts.Messages().empty());
}

struct Typed {
    const char* field;
    const char* text;
    uint8_t reg;
    Bytes bytes;        // on the board after WRITE
    const char* shown;  // after the next READ
};

// The typed and the shown text differ where READ formats the stored count: 2 is stored as 20 and
// returns as 2.0, and 2.55 is cut to 25 and returns as 2.5.
const Typed kTyped[] = {
    {"xTemp Lower Limit", "-300", 0x14, {0xFE, 0xD4}, "-300"},
    {"Discharge/Short Circuit OnTime", "9", 0x0F, {9}, "9"},
    {"Discharge/Short Circuit OffTime", "200", 0x10, {0x00, 0xC8}, "200"},
    {"WaitTime", "1", 0x11, {1}, "1"},
    {"RetestTime", "255", 0x12, {255}, "255"},
    {"Over Voltage Voltage TripLevel", "4.25", 0x03, {0x01, 0xA9}, "4.25"},
    {"Over Voltage Voltage TripTime", "0.3", 0x04, {3}, "0.3"},
    {"Over Voltage Recovery Level", "4.1", 0x05, {41}, "4.1"},
    {"Over Voltage Recovery Time", "2", 0x06, {20}, "2.0"},
    {"Under Voltage Voltage TripLevel", "2.55", 0x09, {25}, "2.5"},
    {"Under Voltage Voltage TripTime", "25.5", 0x0A, {255}, "25.5"},
    {"Under Voltage Recovery Level", "3", 0x0B, {30}, "3.0"},
    {"Under Voltage Recovery Time", "0", 0x0C, {0}, "0.0"},
    {"CBOnTime", "65535", 0x16, {0xFF, 0xFF}, "65535"},
    {"CBOffTime", "1", 0x17, {0x00, 0x01}, "1"},
    {"CBCellMinDeltaV", "15", 0x18, {0x00, 0x0F}, "15"},
    {"CBCellMaxDeltaV", "65535", 0x19, {0xFF, 0xFF}, "65535"},
    {"CBOverTemp", "-40", 0x1E, {0xFF, 0xD8}, "-40"},
    {"CBUnderTemp", "-10", 0x1F, {0xFF, 0xF6}, "-10"},
    {"Power Management OnTime", "15", 0x26, {15}, "15"},
};

TEST(PackOnSim, WriteThenReadGivesTheValuesBack) {
    SimRig rig(Arrangement::RelayTwo);
    // Supplies companion 4 for the READ below. Without a companion selection, WRITE would stop
    // with a message and send no partition byte.
    rig.sim.SetControllerRegister(0x02, {0x43});
    rig.tab.show();
    rig.ClickAll("READ");  // gives the hidden companion list and scan delay their values
    const Bytes delay = rig.sim.ControllerRegister(0x01);

    for (const Typed& t : kTyped) {
        QLineEdit* edit = rig.Named<QLineEdit>(t.field);
        // keyClicks types into the text that READ left there, so the edit has to be emptied first.
        edit->clear();
        QTest::keyClicks(edit, t.text);
    }
    QComboBox* partition = rig.Named<QComboBox>("CellPartition");
    partition->setCurrentIndex(5);
    // Qt emits activated for a user's choice and not for setCurrentIndex, so the test emits it to
    // complete the pick.
    emit partition->activated(5);
    rig.ClickAll("WRITE");

    EXPECT_TRUE(rig.prompts.Messages().empty());
    for (const Typed& t : kTyped) EXPECT_EQ(rig.sim.ControllerRegister(t.reg), t.bytes) << t.field;
    EXPECT_EQ(rig.sim.ControllerRegister(0x02), Bytes{0x45});  // companion 4 as read, main 5 as picked
    EXPECT_EQ(rig.sim.ControllerRegister(0x01), delay);        // the scan delay goes back as read

    // Emptying the edits and the selection after the write ensures that what is compared below was
    // read from the board.
    for (QLineEdit* edit : rig.tab.findChildren<QLineEdit*>()) edit->clear();
    partition->setCurrentIndex(-1);
    rig.ClickAll("READ");
    for (const Typed& t : kTyped) EXPECT_EQ(rig.Named<QLineEdit>(t.field)->text().toStdString(), t.shown) << t.field;
    EXPECT_EQ(partition->currentIndex(), 5);
}

TEST(PackOnSim, EnableBoxesWriteTheBoardInBothArrangements) {
    for (Arrangement arrangement : {Arrangement::RelaySingle, Arrangement::DirectSingle}) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(arrangement));
        // A new rig for each arrangement starts again from the board's 1 and 0. In relay mode
        // show() reads these flags; in the direct arrangement it does not, and the clicks invert
        // the block's defaults, which are the same 1 and 0.
        SimRig rig(arrangement);
        rig.tab.show();
        QCheckBox* charge = rig.Named<QCheckBox>("Enable CB Charge");
        QCheckBox* discharge = rig.Named<QCheckBox>("Enable CB Discharge");
        ASSERT_TRUE(charge->isEnabled());
        QTest::mouseClick(charge, Qt::LeftButton);
        QTest::mouseClick(discharge, Qt::LeftButton);
        EXPECT_EQ(rig.sim.ControllerRegister(0x1A), Bytes{0});  // board starts with 1
        EXPECT_EQ(rig.sim.ControllerRegister(0x1B), Bytes{1});  // and 0
        EXPECT_TRUE(rig.prompts.Messages().empty());
    }
}

TEST(PackOnSim, DirectArrangementKeepsOnlyPowerManagementUsable) {
    SimRig rig(Arrangement::DirectSingle);
    ASSERT_FALSE(rig.state.LinkState.RelayMode);
    ASSERT_TRUE(rig.state.LinkState.SingleChipPack);
    rig.tab.show();
    // Goes through each push button the tab has, so a button added later is held to the same rule:
    // enabled exactly when its name starts with Power Management.
    for (QPushButton* b : rig.tab.findChildren<QPushButton*>())
        EXPECT_EQ(b->isEnabled(), b->accessibleName().startsWith("Power Management"))
            << b->accessibleName().toStdString();

    QTest::keyClicks(rig.Named<QLineEdit>("Power Management OnTime"), "3");
    rig.Click("Power Management WRITE");
    EXPECT_EQ(rig.sim.ControllerRegister(0x26), Bytes{3});
    // With the edit cleared, the 3 checked below can come only from the register, through READ.
    rig.Named<QLineEdit>("Power Management OnTime")->clear();
    rig.Click("Power Management READ");
    EXPECT_EQ(rig.Named<QLineEdit>("Power Management OnTime")->text(), "3");
    EXPECT_TRUE(rig.prompts.Messages().empty());
}

}  // namespace
}  // namespace kelvaro::testing
