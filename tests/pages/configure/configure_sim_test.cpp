// The Configure tab against the simulated board, in every arrangement with a
// chip. The simulated chip ignores 05H, 06H and 07H outside the write-enable
// bracket, so a changed register proves the bracket was sent.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "controls/bit_cell.h"
#include "core/state.h"
#include "link/link.h"
#include "link/services.h"
#include "pages/configure/configure_tab.h"
#include "pages/configure/feature_set_page.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/refereed_board.h"

namespace kelvaro::testing {
namespace {

using qvio32::sim::Arrangement;

constexpr uint8_t kUserFlags = chip::WriteEnable_UserFlag2 | chip::WriteEnable_UserFlag3;

// Members are initialised in declaration order, and board is built from sim, state.LinkState and
// prompts, so those have to stay above it. The constructor body seeds the registers directly in
// the simulator, which needs no write-enable bracket, and then detects the chips.
struct SimRig {
    explicit SimRig(Arrangement arrangement) : sim(arrangement) {
        sim.SetNoise(false);
        sim.SetChipRegister(0, chip::DischargeSet, 0x46);
        sim.SetChipRegister(0, chip::ChargeSet, 0xA9);
        sim.SetChipRegister(0, chip::FeatureSet, 0x81);
        sim.SetChipRegister(1, chip::FeatureSet, 0x24);
        sim.SetChipRegister(0, chip::WriteEnable, kUserFlags);
        sim.SetChipRegister(1, chip::WriteEnable, kUserFlags);
        board.DetectChips(kNoOwner);
    }
    // Reads the register from the simulator instead of through Link, so an expectation does not
    // rest on the read path of the code under test.
    uint8_t Chip(int device, uint16_t reg) const { return sim.ChipRegister(device, static_cast<uint8_t>(reg)); }

    ProgramState state;
    RefereedBoard sim;
    FakePrompts prompts;
    BoardSleeper sleeper{sim};
    Link board{sim, state.LinkState, prompts};
    Services services{state, board, prompts, sleeper};
};

class ConfigureOnSim : public ::testing::TestWithParam<Arrangement> {
protected:
    bool TwoChips() const { return GetParam() == Arrangement::RelayTwo || GetParam() == Arrangement::DirectTwo; }
};

INSTANTIATE_TEST_SUITE_P(Arrangements, ConfigureOnSim,
                         ::testing::Values(Arrangement::RelaySingle, Arrangement::RelayTwo, Arrangement::DirectSingle,
                                           Arrangement::DirectTwo),
                         [](const auto& info) {
                             // GoogleTest accepts just letters, digits and underscores in a
                             // parameter name, so the hyphens of the arrangement name are taken
                             // out.
                             std::string name = qvio32::sim::ArrangementName(info.param);
                             std::erase(name, '-');
                             return name;
                         });

// Values go by the numeric order of the enumerators: first the list indexes, then the flags.
// setChecked emits no clicked signal, so the bytes written afterwards have to follow the state of
// the boxes and not a click.
void Choose(CConfigureTab& tab, std::initializer_list<int> indexes, std::initializer_list<bool> checks) {
    int i = 0;
    for (int index : indexes) tab.List(configure::ProtectionList(i++))->setCurrentIndex(index);
    i = 0;
    for (bool check : checks) tab.Box(configure::ProtectionFlag(i++))->setChecked(check);
}

TEST_P(ConfigureOnSim, ReadsWritesSavesAndRecallsTheProtections) {
    SimRig rig(GetParam());
    ASSERT_TRUE(rig.state.LinkState.ChipPresent());
    ASSERT_EQ(rig.state.LinkState.RelayMode != 0,
              GetParam() == Arrangement::RelaySingle || GetParam() == Arrangement::RelayTwo);

    // A plain write cannot change the protections.
    ASSERT_TRUE(rig.board.WriteByte(Main, chip::DischargeSet, 0x00));
    ASSERT_EQ(rig.Chip(0, chip::DischargeSet), 0x46);
    ASSERT_EQ(rig.sim.TakeViolations().WriteOutsideBracket, 1u);

    CConfigureTab tab(rig.services);
    tab.show();
    EXPECT_TRUE(rig.prompts.Messages().empty());
    // A timeout is spread over both registers. 05H 0x46 has low bits 2, and 06H 0xA9 has bit 2
    // clear, which selects the slow half of the list: 4 + 2 is entry 6, 640ms.
    EXPECT_EQ(tab.List(configure::ProtectionList::DischargeOcTimeout)->currentText(), "640ms");
    EXPECT_EQ(tab.List(configure::ProtectionList::ChargeOcTimeout)->currentText(), "5ms");
    EXPECT_TRUE(tab.Box(configure::ProtectionFlag::ChargeOc)->isChecked());

    // 0.16V 20ms on, 1.20V 10ms off, 0.10V 2.5ms off: 05H 0xEF, 06H 0x1C.
    Choose(tab, {3, 3, 3, 1, 0, 0}, {true, false, false});
    QTest::mouseClick(tab.WriteButton(), Qt::LeftButton);
    // 0x80 for the ticked flag, 3 << 5 = 0x60 for the threshold, 3 << 2 = 0x0C for the
    // short-circuit threshold and 3 for the timeout make 0xEF.
    EXPECT_EQ(rig.Chip(0, chip::DischargeSet), 0xEF);
    // 0x10 selects the 10ms short-circuit timeout. Bits 3 and 2 are set because both over-current
    // timeouts come from the first four entries of their lists.
    EXPECT_EQ(rig.Chip(0, chip::ChargeSet), 0x1C);
    EXPECT_EQ(rig.Chip(0, chip::WriteEnable), kUserFlags);  // enable bits cleared again, flags kept
    EXPECT_EQ(rig.state.SharedDischargeSet, 0xEF);
    EXPECT_EQ(tab.Cell(0)->CellColor(), QColor(0, 0, 255));  // 5:7

    // The defaults are what the chip had at start-up.
    QTest::mouseClick(tab.RecallButton(), Qt::LeftButton);
    EXPECT_EQ(rig.Chip(0, chip::DischargeSet), 0x46);
    EXPECT_EQ(rig.Chip(0, chip::ChargeSet), 0xA9);
    EXPECT_EQ(tab.List(configure::ProtectionList::DischargeOcTimeout)->currentText(), "640ms");
    EXPECT_EQ(tab.Cell(0)->CellColor(), QColor(0, 0, 255));  // cells keep the last write

    // Save Default takes the page's bytes; Refresh shows what the chip holds.
    Choose(tab, {3, 3, 3, 1, 0, 0}, {true, false, false});
    QTest::mouseClick(tab.WriteButton(), Qt::LeftButton);
    QTest::mouseClick(tab.SaveButton(), Qt::LeftButton);
    // These choices are not written, so the page now differs from the chip and the checks below
    // fail unless Refresh reloads it.
    Choose(tab, {0, 0, 0, 0, 0, 0}, {false, false, false});
    QTest::mouseClick(tab.RefreshButton(), Qt::LeftButton);
    EXPECT_EQ(tab.List(configure::ProtectionList::DischargeOcThreshold)->currentText(), "0.16V");
    EXPECT_EQ(tab.List(configure::ProtectionList::DischargeScTimeout)->currentText(), "10ms");
    EXPECT_TRUE(tab.Box(configure::ProtectionFlag::DischargeOc)->isChecked());
    // Entry 4 is the first slow timeout: low bits 0 and the range bit clear. Entry 0 in both
    // timeout lists would give 06H 0x0C instead of 0x00.
    Choose(tab, {0, 4, 0, 0, 0, 4}, {false, false, false});
    QTest::mouseClick(tab.WriteButton(), Qt::LeftButton);
    EXPECT_EQ(rig.Chip(0, chip::DischargeSet), 0x00);
    EXPECT_EQ(rig.Chip(0, chip::ChargeSet), 0x00);
    QTest::mouseClick(tab.RecallButton(), Qt::LeftButton);
    // The chip held zeros before the click, so these bytes show both that Save Default replaced
    // the start-up defaults and that Recall writes to the chip.
    EXPECT_EQ(rig.Chip(0, chip::DischargeSet), 0xEF);
    EXPECT_EQ(rig.Chip(0, chip::ChargeSet), 0x1C);
    EXPECT_TRUE(rig.prompts.Messages().empty());
}

TEST_P(ConfigureOnSim, ReadsWritesAndResetsTheFeatureBits) {
    SimRig rig(GetParam());
    CConfigureTab tab(rig.services);
    tab.show();
    // With a companion in use its byte, read last, is the shared one.
    EXPECT_EQ(rig.state.SharedFeatureSet, TwoChips() ? 0x24 : 0x81);
    CFeatureSetPage* page = tab.MainFeatures();
    // The page keeps its own byte: with two chips the shared one is 0x24 here, yet boxes 7 and 0
    // still show the main chip's 0x81.
    EXPECT_TRUE(page->Box(7)->isChecked());
    EXPECT_TRUE(page->Box(0)->isChecked());

    QTest::mouseClick(page->Box(1), Qt::LeftButton);  // "WKUP Pin disabled (CAUTION)"
    EXPECT_EQ(rig.Chip(0, chip::FeatureSet), 0x81);
    QTest::mouseClick(page->WriteButton(), Qt::LeftButton);
    EXPECT_EQ(rig.Chip(0, chip::FeatureSet), 0x83);
    EXPECT_EQ(rig.Chip(0, chip::WriteEnable), kUserFlags);
    EXPECT_EQ(rig.state.SharedFeatureSet, 0x83);
    if (TwoChips()) {
        EXPECT_EQ(rig.Chip(1, chip::FeatureSet), 0x24);  // the companion is left alone
    }

    // The register changes behind the page's back, so a ticked box 4 and a cleared box 7 can come
    // only from a new read.
    rig.sim.SetChipRegister(0, chip::FeatureSet, 0x10);
    QTest::mouseClick(page->RefreshButton(), Qt::LeftButton);
    EXPECT_TRUE(page->Box(4)->isChecked());
    EXPECT_FALSE(page->Box(7)->isChecked());

    QTest::mouseClick(page->ResetButton(), Qt::LeftButton);
    EXPECT_EQ(rig.Chip(0, chip::FeatureSet), 0x00);
    EXPECT_FALSE(page->Box(4)->isChecked());
    EXPECT_TRUE(rig.prompts.Messages().empty());
}

}  // namespace
}  // namespace kelvaro::testing
