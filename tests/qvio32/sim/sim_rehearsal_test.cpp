// Rehearsals on the virtual pack: protection settings written with the Pack
// and Configure pages' logic change when the simulated board trips, in the
// relay and the direct arrangements.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/link.h"
#include "link/registers.h"
#include "link/services.h"
#include "pages/configure/configure_logic.h"
#include "pages/pack/pack_logic.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/refereed_board.h"

namespace kelvaro::testing {
namespace {

using pack::PackField;
using qvio32::sim::Arrangement;
using qvio32::sim::CurrentProfile;
using qvio32::sim::kKneeHighVolts;
using qvio32::sim::PackModel;
using qvio32::sim::PackRunner;
using qvio32::sim::SimConditions;

class PackFields final : public pack::PackView {
public:
    std::map<PackField, std::string> fields;
    std::string FieldText(PackField field) const override {
        const auto it = fields.find(field);
        return it == fields.end() ? std::string() : it->second;
    }
    void SetFieldText(PackField field, const std::string& text) override { fields[field] = text; }
    int SelectedItem(pack::PartitionList) const override { return -1; }
    void SelectItem(pack::PartitionList, int) override {}
    void SetBoxChecked(pack::EnableBox, bool) override {}
    void EnableButtons(pack::ButtonPair, bool) override {}
};

class ConfigureChoices final : public configure::ConfigureView {
public:
    int lists[configure::kProtectionListCount] = {};
    bool flags[configure::kProtectionFlagCount] = {};
    std::optional<int> Selection(configure::ProtectionList list) const override {
        return lists[static_cast<int>(list)];
    }
    void Select(configure::ProtectionList list, int index) override { lists[static_cast<int>(list)] = index; }
    bool Checked(configure::ProtectionFlag flag) const override { return flags[static_cast<int>(flag)]; }
    void SetChecked(configure::ProtectionFlag flag, bool checked) override { flags[static_cast<int>(flag)] = checked; }
    void SetCellColor(int, uint32_t) override {}
    void EnableButtons(bool) override {}
};

SimConditions Quiet(std::optional<CurrentProfile> profile) {
    SimConditions conditions;
    conditions.Quiet = true;
    conditions.Profile = std::move(profile);
    return conditions;
}

CurrentProfile Points(std::vector<qvio32::sim::ProfilePoint> points) {
    CurrentProfile profile;
    profile.Points = std::move(points);
    return profile;
}

CurrentProfile Charge(double amps) {
    CurrentProfile profile;
    profile.What = CurrentProfile::Kind::Charge;
    profile.ChargeAmps = amps;
    return profile;
}

bool TwoChip(Arrangement a) {
    return a == Arrangement::RelayTwo || a == Arrangement::DirectTwo;
}

struct Rehearsal {
    Rehearsal(Arrangement arrangement, const SimConditions& conditions) : board(arrangement, conditions) {
        link.DetectChips(kNoOwner);
    }
    bool Fet(uint8_t bit) const { return board.ChipRegister(0, chip::FetControl) & bit; }
    // The cells in the pack's string: six on a single-chip pack, five on each chip of a two-chip one.
    double Highest() const { return Extreme(true); }
    double Lowest() const { return Extreme(false); }
    double Extreme(bool high) const {
        const bool two = TwoChip(board.GetArrangement());
        double value = high ? -1e9 : 1e9;
        for (int chip = 0; chip < (two ? 2 : 1); ++chip)
            for (int cell = 1; cell <= (two ? 5 : 6); ++cell)
                value = high ? std::max(value, board.CellVoltage(chip, cell))
                             : std::min(value, board.CellVoltage(chip, cell));
        return value;
    }
    void AdvanceTo(int64_t ms) { board.AdvanceMs(ms - board.NowMs()); }

    RefereedBoard board;
    ProgramState state;
    FakePrompts prompts;
    BoardSleeper sleeper{board};
    Link link{board, state.LinkState, prompts};
    Services services{state, link, prompts, sleeper};
    int owner = 0;
};

class RehearsalOn : public ::testing::TestWithParam<Arrangement> {};

INSTANTIATE_TEST_SUITE_P(Arrangements, RehearsalOn,
                         ::testing::Values(Arrangement::RelaySingle, Arrangement::RelayTwo, Arrangement::DirectSingle,
                                           Arrangement::DirectTwo),
                         [](const auto& info) {
                             std::string name = qvio32::sim::ArrangementName(info.param);
                             std::erase(name, '-');
                             return name;
                         });

TEST_P(RehearsalOn, TheOverVoltageTripComesAtThePackPagesLevelAfterItsTimeAndRecovers) {
    Rehearsal r(GetParam(), Quiet(Charge(2.0)));
    PackFields fields;
    pack::PackLogic page(r.services, fields, Owner{&r.owner});
    fields.fields = {{PackField::OVTripLevel, "3.90"},
                     {PackField::OVTripTime, "2.0"},
                     {PackField::OVRecoveryLevel, "3.9"},
                     {PackField::OVRecoveryTime, "1.5"}};
    page.WriteGroup(pack::ParameterGroup::OverVoltage);
    ASSERT_EQ(r.prompts.Messages(), std::vector<std::string>{});
    ASSERT_EQ(r.board.ControllerRegister(ctrl::OVTripLevel), (std::vector<uint8_t>{0x01, 0x86}));

    // Charge at 2 A until the charge FET opens, noting when the highest cell reached the level.
    constexpr int64_t kStepMs = 20;
    constexpr double kScanSeconds = 0.5;  // the controller's cell scan at its 10 x 50 ms
    int64_t reachedMs = -1;
    double atReach = 0;
    while (r.Fet(chip::Fet_Charge) && r.board.NowMs() < 4 * 3600 * 1000) {
        r.board.AdvanceMs(kStepMs);
        if (reachedMs < 0 && r.Highest() >= 3.90) {
            reachedMs = r.board.NowMs();
            atReach = r.Highest();
        }
    }
    ASSERT_GE(reachedMs, 0) << "the pack never reached 3.90 V";
    ASSERT_FALSE(r.Fet(chip::Fet_Charge)) << "no trip in four hours";
    const double tripped = static_cast<double>(r.board.NowMs() - reachedMs) / 1000.0;
    EXPECT_NEAR(atReach, 3.90, 0.001) << "the level, within the model's 20 ms step";
    EXPECT_GE(tripped, 2.0 - kStepMs / 1000.0);
    EXPECT_LE(tripped, 2.0 + kScanSeconds + kStepMs / 1000.0);
    EXPECT_TRUE(r.Fet(chip::Fet_Discharge));
    EXPECT_EQ(r.board.ChipRegister(0, chip::Status1), 0) << "the controller's trip sets no chip status bit";
    uint8_t directions[2] = {};
    ASSERT_TRUE(r.link.ReadRegister(Controller, ctrl::CurrentDirections, 2, directions));
    EXPECT_EQ(directions[1], 0) << "no charge flows";

    // Without the current the cells fall by I x R below the recovery level; 1.5 s later the FET is on again.
    const int64_t trippedMs = r.board.NowMs();
    while (!r.Fet(chip::Fet_Charge) && r.board.NowMs() < trippedMs + 10000) r.board.AdvanceMs(kStepMs);
    const double recovered = static_cast<double>(r.board.NowMs() - trippedMs) / 1000.0;
    EXPECT_GE(recovered, 1.5 - kStepMs / 1000.0);
    EXPECT_LE(recovered, 1.5 + kScanSeconds + kStepMs / 1000.0);
}

TEST_P(RehearsalOn, TheDischargeOverCurrentTripFollowsTheConfigurePageAndItsNoAutoControl) {
    for (const bool noAuto : {false, true}) {
        SCOPED_TRACE(noAuto ? "No Auto Control" : "auto control");
        // 5 A for 10 s, then a step to 13 A, past the 0.12 V threshold's 12 A.
        Rehearsal r(GetParam(), Quiet(Points({{0, -5}, {10, -5}, {10, -13}})));
        ConfigureChoices choices;
        configure::ConfigureLogic page(r.services, choices, Owner{&r.owner});
        choices.lists[static_cast<int>(configure::ProtectionList::DischargeOcThreshold)] = 1;  // "0.12V"
        choices.lists[static_cast<int>(configure::ProtectionList::DischargeOcTimeout)] = 3;    // "20ms"
        choices.flags[static_cast<int>(configure::ProtectionFlag::DischargeOc)] = noAuto;
        page.WriteSettings();
        ASSERT_EQ(r.prompts.Messages(), std::vector<std::string>{});
        ASSERT_LT(r.board.NowMs(), 10000);

        r.AdvanceTo(10000 + 19);
        EXPECT_TRUE(r.Fet(chip::Fet_Discharge)) << "19 ms past the step";
        EXPECT_EQ(r.board.ChipRegister(0, chip::Status1), 0);
        r.AdvanceTo(10000 + 21);
        EXPECT_EQ(r.Fet(chip::Fet_Discharge), noAuto) << "21 ms past the step";
        EXPECT_EQ(r.board.ChipRegister(0, chip::Status1), chip::Status1_DischargeOverCurrent);
        EXPECT_TRUE(r.Fet(chip::Fet_Charge));
    }
}

TEST(Rehearsal, TheChargeOverCurrentTripsAfterItsDelayAndTheHostReArmsIt) {
    // CHARGESET 00H: 0.10 V over 10 mOhm is 10 A, after 80 ms.
    Rehearsal r(Arrangement::RelaySingle, Quiet(Charge(11.0)));
    r.AdvanceTo(79);
    EXPECT_TRUE(r.Fet(chip::Fet_Charge));
    r.AdvanceTo(81);
    EXPECT_FALSE(r.Fet(chip::Fet_Charge));
    EXPECT_EQ(r.board.ChipRegister(0, chip::Status1), chip::Status1_ChargeOverCurrent);
    // The host switches the FET on: the latch clears and the current trips it again 80 ms later.
    ASSERT_TRUE(r.link.WriteByte(Main, chip::FetControl, chip::Fet_Discharge | chip::Fet_Charge));
    EXPECT_EQ(r.board.ChipRegister(0, chip::Status1), 0);
    r.board.AdvanceMs(100);
    EXPECT_FALSE(r.Fet(chip::Fet_Charge));
}

TEST_P(RehearsalOn, TheUnderVoltageTripOpensTheDischargeFetAndRecoveryClosesIt) {
    Rehearsal r(GetParam(), Quiet(Points({{0, -5}})));
    r.board.SetCellVoltage(0, 2, 3.30);  // 3.05 V at 5 A: 3.0 V is near
    r.AdvanceTo(0);
    while (r.Fet(chip::Fet_Discharge) && r.board.NowMs() < 3600 * 1000) r.board.AdvanceMs(50);
    ASSERT_FALSE(r.Fet(chip::Fet_Discharge));
    EXPECT_NEAR(r.Lowest(), 3.25, 0.02) << "at rest the cell shows its open-circuit voltage";
    // 3.25 V is above the 3.1 V recovery level: after its 1.0 s the controller closes the FET.
    const int64_t trippedMs = r.board.NowMs();
    while (!r.Fet(chip::Fet_Discharge) && r.board.NowMs() < trippedMs + 5000) r.board.AdvanceMs(50);
    EXPECT_TRUE(r.Fet(chip::Fet_Discharge));
    EXPECT_LE(r.board.NowMs() - trippedMs, 1550);
}

TEST_P(RehearsalOn, ABalancedCellFallsAgainstTheOthers) {
    Rehearsal r(GetParam(), Quiet(CurrentProfile{}));
    ASSERT_TRUE(r.link.WriteByte(Main, chip::CellBalance, chip::CellBalanceBit(3)));
    const double third = r.board.CellVoltage(0, 3), second = r.board.CellVoltage(0, 2);
    r.board.AdvanceMs(3600 * 1000);
    // 3.7 V over 33 Ohm for an hour is about 4.5 % of 2.5 Ah: some 27 mV on the curve's middle.
    EXPECT_LT(r.board.CellVoltage(0, 3), third - 0.020);
    EXPECT_GT(r.board.CellVoltage(0, 3), third - 0.035);
    EXPECT_DOUBLE_EQ(r.board.CellVoltage(0, 2), second);
}

TEST(Rehearsal, TheControllerBalancesTheHighestCellsWhileChargingByItsParameters) {
    Rehearsal r(Arrangement::RelaySingle, Quiet(Charge(1.0)));
    const qvio32::sim::PackRunner* pack = r.board.VirtualPackRunner();
    ASSERT_NE(pack, nullptr);
    auto balancing = [pack] {
        std::vector<int> cells;
        for (int cell = 1; cell <= 7; ++cell)
            if (pack->ControllerBalancing(0, cell)) cells.push_back(cell);
        return cells;
    };
    // Cell 4 (3.761 V) is the highest, 63 mV above cell 3: past CBCellMinDeltaV's 30 mV; CB_MAXCELLNUM 2.
    r.AdvanceTo(1000);
    const std::vector<int> first = balancing();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0] == 4 || first[1] == 4, true);
    r.AdvanceTo(10600);  // past CBOnTime's 10 s: CBOffTime's 2 s of pause
    EXPECT_EQ(balancing(), std::vector<int>{});
    r.AdvanceTo(13100);
    EXPECT_EQ(balancing().size(), 2u);
    // The Pack page's "Charge" box switches it off.
    PackFields fields;
    pack::PackLogic page(r.services, fields, Owner{&r.owner});
    page.UpdateForArrangement();
    page.ToggleEnable(pack::EnableBox::Charge);
    ASSERT_EQ(r.board.ControllerRegister(ctrl::CB_ENABLE_CHARGE), std::vector<uint8_t>{0});
    r.board.AdvanceMs(1000);
    EXPECT_EQ(balancing(), std::vector<int>{});
}

TEST(Rehearsal, AScriptedFaultRunsWithTheProfile) {
    SimConditions conditions = Quiet(CurrentProfile{});
    conditions.Events.push_back({qvio32::sim::Event::OverVoltage, 5.0});
    Rehearsal r(Arrangement::RelaySingle, conditions);
    r.AdvanceTo(5000);
    EXPECT_NEAR(r.board.CellVoltage(0, 1), 4.35, 1e-9);
    r.AdvanceTo(5900);
    EXPECT_TRUE(r.Fet(chip::Fet_Charge));
    r.AdvanceTo(6600);  // 4.20 V for 1.0 s, seen at the next scan
    EXPECT_FALSE(r.Fet(chip::Fet_Charge));
}

TEST(Rehearsal, ExtremeSettingsBehavePhysically) {
    // A trip level the cells never reach: the cells climb the knee past full and open at its end,
    // damaged; the charge stops there instead of going on into a full pack for ever.
    Rehearsal full(Arrangement::RelaySingle, Quiet(Charge(2.0)));
    full.board.SetControllerRegister(ctrl::OVTripLevel, {0x09, 0xF6});  // 25.5 V
    full.board.AdvanceMs(10 * 3600 * 1000);
    EXPECT_TRUE(full.Fet(chip::Fet_Charge));
    const PackRunner& runner = *full.board.VirtualPackRunner();
    EXPECT_TRUE(runner.Cells().Full(0) || runner.Cells().Full(1) || runner.Cells().Full(2) || runner.Cells().Full(3) ||
                runner.Cells().Full(4) || runner.Cells().Full(5));
    EXPECT_EQ(runner.Amps(), 0.0);
    EXPECT_TRUE(runner.Damaged());
    EXPECT_LE(full.board.CellVoltage(0, 1), kKneeHighVolts + 1e-9);

    // 200 A with both current trips on No Auto Control: the pack heats until the thermistor's 60 C opens the FETs.
    Rehearsal hot(Arrangement::RelaySingle, Quiet(Points({{0, 0}, {1, 0}, {1, -200}})));
    hot.board.SetChipRegister(0, chip::DischargeSet, 0x90);
    hot.board.SetControllerRegister(ctrl::UVTripLevel, {0});
    hot.board.AdvanceMs(60 * 1000);
    EXPECT_EQ(hot.board.ChipRegister(0, chip::FetControl) & (chip::Fet_Discharge | chip::Fet_Charge), 0);
    // The FETs opened when the pack reached 60 C, well within the minute: it has cooled below the level since.
    EXPECT_LT(hot.board.ExternalTemperature(), PackModel::kExtOverTempC);
    EXPECT_GT(hot.board.ExternalTemperature(), 50.0);
    uint8_t mv[2] = {};
    ASSERT_TRUE(hot.link.ReadAnalog(Main, 1, 2, mv));
    ASSERT_TRUE(hot.link.ReadRegister(Controller, ctrl::PackVoltage, 2, mv));
}

TEST(Rehearsal, SpeedRunsTheBoardsClockFaster) {
    std::string error;
    auto board = qvio32::sim::MakeSimBackend(",rest,speed=1000", error);
    ASSERT_NE(board, nullptr) << error;
    auto* sim = dynamic_cast<qvio32::sim::SimBoard*>(board.get());
    ASSERT_NE(sim, nullptr);
    const int64_t before = sim->NowMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(sim->NowMs() - before, 20 * 1000 - 1000);
    EXPECT_EQ(qvio32::sim::MakeSimBackend(",speed=fast", error), nullptr);
    EXPECT_EQ(error, "bad simulated board condition \"speed=fast\"");
}

}  // namespace
}  // namespace kelvaro::testing
