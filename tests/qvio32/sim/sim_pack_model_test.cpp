// The virtual pack's physics and its profiles against hand calculations.
#include "qvio32/sim/sim_pack_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "qvio32/sim/sim_options.h"
#include "qvio32/sim/sim_profile.h"
#include "tests/support/temp_dir.h"

using qvio32::sim::CurrentProfile;
using qvio32::sim::kKneeHighVolts;
using qvio32::sim::kKneeLowVolts;
using qvio32::sim::kKneeShare;
using qvio32::sim::OpenCircuitVolts;
using qvio32::sim::PackParameters;
using qvio32::sim::SocFromOpenCircuit;
using qvio32::sim::VirtualPack;

namespace {

// Without spread every cell has the nominal 2.5 Ah and 50 mOhm, which the hand calculations below
// rely on.
PackParameters Exact() {
    PackParameters parameters;
    parameters.Spread = 0.0;
    return parameters;
}

// Per-cell masks for Step: the first says which cells are in the string and carry the current, the
// second which cells are being balanced.
const std::vector<bool> kOne = {true};
const std::vector<bool> kNone = {false};

TEST(VirtualPackModel, OpenCircuitCurveAndItsInverse) {
    EXPECT_DOUBLE_EQ(OpenCircuitVolts(0.5), 3.73);
    EXPECT_NEAR(OpenCircuitVolts(0.55), 3.76, 1e-12);  // halfway between 3.73 and 3.79
    // Beyond the table the knee: 1 % past empty is halfway from 3.00 V to 2.0 V, 1 % past full
    // halfway from 4.20 V to 4.6 V; it ends there.
    EXPECT_NEAR(OpenCircuitVolts(-0.01), 2.50, 1e-12);
    // The upper knee climbs from 4.20 V to 4.6 V, so halfway is 4.20 + 0.20 = 4.40 V.
    EXPECT_NEAR(OpenCircuitVolts(1.01), 4.40, 1e-12);
    // Far outside the knee the curve stays at its end value instead of extrapolating.
    EXPECT_DOUBLE_EQ(OpenCircuitVolts(-1.0), kKneeLowVolts);
    EXPECT_DOUBLE_EQ(OpenCircuitVolts(2.0), kKneeHighVolts);
    for (const double soc : {0.0, 0.07, 0.5, 0.93, 1.0})
        EXPECT_NEAR(SocFromOpenCircuit(OpenCircuitVolts(soc)), soc, 1e-12);
    // The inverse stops at empty and full and never returns a charge inside the knee: 4.35 V lies
    // above the full cell's 4.20 V and still gives 1.0.
    EXPECT_EQ(SocFromOpenCircuit(2.0), 0.0);
    EXPECT_EQ(SocFromOpenCircuit(4.35), 1.0);
    // Comparisons with NaN are false, so a plain range check would let it through. It has to come
    // out as an empty cell.
    EXPECT_EQ(SocFromOpenCircuit(NAN), 0.0);
}

TEST(VirtualPackModel, ConstantCurrentIntegratesToTheExpectedCharge) {
    // The pack is built from open-circuit voltages and derives the charge from them: 3.73 V is the
    // curve's 50 % point.
    VirtualPack pack({3.73}, Exact());
    ASSERT_NEAR(pack.Soc(0), 0.5, 1e-12);
    // 1 A for half an hour into 2.5 Ah: 0.5 Ah, a fifth of the capacity.
    for (int s = 0; s < 1800; ++s) pack.Step(1.0, 1.0, kOne, kNone);
    EXPECT_NEAR(pack.Soc(0), 0.7, 1e-9);
    // 70 % is 3.86 V on the curve, so the voltage follows the integrated charge.
    EXPECT_NEAR(pack.OpenVolts(0), 3.86, 1e-9);
    // The same charge out again in one long step.
    pack.Step(900.0, -2.0, kOne, kNone);
    EXPECT_NEAR(pack.Soc(0), 0.5, 1e-9);
}

TEST(VirtualPackModel, TerminalVoltageStepsByCurrentTimesResistance) {
    VirtualPack pack({3.73}, Exact());
    EXPECT_DOUBLE_EQ(pack.TerminalVolts(0, 0.0), 3.73);
    // The current is an argument and no time passes, so the same cell can be asked about several
    // loads. 2 A raises the terminal by 0.1 V, while -5 A lowers it by 0.25 V.
    EXPECT_NEAR(pack.TerminalVolts(0, 2.0) - pack.TerminalVolts(0, 0.0), 2.0 * 0.050, 1e-12);
    EXPECT_NEAR(pack.TerminalVolts(0, -5.0) - pack.TerminalVolts(0, 0.0), -5.0 * 0.050, 1e-12);
}

TEST(VirtualPackModel, ACellReachesAThresholdAtTheComputedTime) {
    // 1C (2.5 A) from 50 %: the terminal (OCV + 0.125 V) reaches 4.0 V when the
    // OCV is 3.875 V, at 71.875 % state of charge: 0.21875 h = 787.5 s.
    VirtualPack pack({3.73}, Exact());
    double t = 0.0;
    // The current asked about must match the one stepped with, or the threshold would belong to
    // another load. The time limit ends the loop if the voltage is never reached.
    while (pack.TerminalVolts(0, 2.5) < 4.0 && t < 10000) {
        pack.Step(0.1, 2.5, kOne, kNone);
        t += 0.1;
    }
    // The extra 1e-6 absorbs the rounding from adding 0.1 about 7,875 times.
    EXPECT_NEAR(t, 787.5, 0.1 + 1e-6);  // within the one step of 0.1 s that crosses it
}

TEST(VirtualPackModel, StateOfChargeClampsAndNothingBlowsUp) {
    VirtualPack pack({3.73, 3.73}, Exact());
    // 200 A for 1e9 s is some 55 million Ah out of a 2.5 Ah cell, so only the clamp can keep the
    // state meaningful.
    pack.Step(1e9, -200.0, {true, false}, kNone);
    // Compared exactly, because a clamped charge is the limit itself and not a value near it. The
    // lower limit lies one knee width below empty.
    EXPECT_EQ(pack.Soc(0), -kKneeShare);
    EXPECT_TRUE(pack.Empty(0));
    EXPECT_TRUE(pack.BeingDamaged(0));
    EXPECT_DOUBLE_EQ(pack.Soc(1), 0.5) << "a cell outside the string carries no current";
    EXPECT_TRUE(std::isfinite(pack.TerminalVolts(0, -200.0)));
    EXPECT_TRUE(std::isfinite(pack.PackC()));
    // Starts from the lower limit, so this also shows that a cell driven to the very bottom can be
    // charged up to the top.
    pack.Step(1e9, 200.0, {true, false}, kNone);
    EXPECT_EQ(pack.Soc(0), 1.0 + kKneeShare);
    EXPECT_TRUE(pack.Full(0));
    EXPECT_DOUBLE_EQ(pack.OpenVolts(0), kKneeHighVolts);
}

TEST(VirtualPackModel, TemperatureSettlesAtAmbientPlusLossesTimesThermalResistance) {
    PackParameters parameters = Exact();
    parameters.AmbientC = 20.0;
    VirtualPack pack({3.73}, parameters);
    // 4 A through 50 mOhm: 0.8 W, 1.5 K/W: 1.2 K above ambient once settled.
    pack.Step(1e6, 4.0, kOne, kNone);
    // 4 x 4 x 0.050 = 0.8 W, times 1.5 K/W gives 1.2 K over the 20 C ambient. The die reads a
    // further 0.5 K above the pack.
    EXPECT_NEAR(pack.PackC(), 21.2, 1e-9);
    EXPECT_NEAR(pack.DieC(), 21.7, 1e-9);
    // After one time constant (40 J/K x 1.5 K/W = 60 s) at rest, 1/e of the rise is left.
    pack.Step(60.0, 0.0, kOne, kNone);
    // About 20.44 C. A single step as long as the time constant must land on the exponential,
    // which a simple linear step would miss.
    EXPECT_NEAR(pack.PackC(), 20.0 + 1.2 / std::exp(1.0), 1e-9);
}

TEST(VirtualPackModel, ABalancedCellBleedsThroughItsResistor) {
    VirtualPack pack({3.73, 3.73}, Exact());
    // 3.73 V over 33 Ohm for an hour: 0.113 Ah of 2.5 Ah.
    pack.Step(3600.0, 0.0, {true, true}, {true, false});
    // 3.73 V / 33 Ohm is 0.113 A, about 4.5 % of the capacity in an hour, leaving roughly 0.4548.
    // The tight tolerance holds only if the bleed current is taken at the voltage before the step;
    // recomputing it within the step would change the result.
    EXPECT_NEAR(pack.Soc(0), 0.5 - 3.73 / 33.0 / 2.5, 1e-9);
    EXPECT_DOUBLE_EQ(pack.Soc(1), 0.5);
}

TEST(VirtualPackModel, SpreadComesFromTheSeedAndSelfDischargeOnlyWhenAsked) {
    PackParameters parameters;
    parameters.Seed = 7;
    // Two packs with the same seed must agree cell by cell, while cells within one pack differ.
    const VirtualPack a({3.7, 3.7, 3.7}, parameters), b({3.7, 3.7, 3.7}, parameters);
    EXPECT_EQ(a.CapacityAh(1), b.CapacityAh(1));
    EXPECT_NE(a.CapacityAh(0), a.CapacityAh(1));
    // The spread is bounded: capacity within 2 % (2.45 to 2.55 Ah) and resistance within 10 % (45
    // to 55 mOhm).
    EXPECT_NEAR(a.CapacityAh(0), 2.5, 2.5 * 0.02);
    EXPECT_NEAR(a.ResistanceOhm(0), 0.05, 0.05 * 0.1);

    VirtualPack still({3.73}, Exact());
    still.Step(30 * 86400.0, 0.0, kOne, kNone);
    EXPECT_DOUBLE_EQ(still.Soc(0), 0.5);
    parameters = Exact();
    parameters.SelfDischargePerMonth = 0.03;
    VirtualPack leaking({3.73}, parameters);
    leaking.Step(30 * 86400.0, 0.0, kOne, kNone);
    // A month counts as 30 days. The 3 % is taken from the full capacity, not from the remaining
    // charge: 0.50 - 0.03 = 0.47, whereas 3 % of the remainder would leave 0.485.
    EXPECT_NEAR(leaking.Soc(0), 0.47, 1e-12);
}

TEST(CurrentProfiles, PointsMakeStepsRampsAndHoldTheLast) {
    CurrentProfile profile;
    std::string error;
    // The comment, the column header and the blank line are skipped. Two points at 20 s form a
    // step from 2 A to -5 A.
    ASSERT_TRUE(qvio32::sim::ParseProfileText("# a rehearsal\ntime_s,current_A\n0,0\n10,2\n\n20,2\n20,-5\n30,-5\n",
                                              "p.csv", profile, error))
        << error;
    EXPECT_DOUBLE_EQ(profile.At(5.0), 1.0);  // ramp 0 -> 2 A over 10 s
    EXPECT_DOUBLE_EQ(profile.Slope(5.0), 0.2);
    EXPECT_DOUBLE_EQ(profile.At(19.999), 2.0);
    EXPECT_DOUBLE_EQ(profile.At(20.0), -5.0);  // the step takes effect at its time
    // Beyond the last point its current continues indefinitely.
    EXPECT_DOUBLE_EQ(profile.At(1e6), -5.0);
    // Looks strictly later than the given time, so asking at a point returns the next one. After
    // the last point the answer is infinity.
    EXPECT_DOUBLE_EQ(profile.NextPointAfter(10.0), 20.0);
    EXPECT_TRUE(std::isinf(profile.NextPointAfter(30.0)));
}

TEST(CurrentProfiles, BadTextNamesTheLineAndTheColumn) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Lines and columns count from 1, and the column is where the faulty field begins: in "5,abc"
    // the current starts at column 3. Two points may share a time to form a step, but a third is
    // refused.
    const Case cases[] = {
        {"0,1\nx,2\n", "profile p.csv line 2 column 1: time is not a number"},
        {"0,1\n5,abc\n", "profile p.csv line 2 column 3: current is not a number"},
        {"0,1\n5\n", "profile p.csv line 2 column 1: expected TIME,CURRENT"},
        {"0,1\n5,1,2\n", "profile p.csv line 2 column 5: expected TIME,CURRENT, found a third field"},
        {"0,1\n10,1\n5,1\n", "profile p.csv line 3 column 1: time goes back (5 s after 10 s)"},
        {"0,1\n10,-250\n", "profile p.csv line 2 column 4: current -250 A is beyond the board's 200 A"},
        {"0,1\n-1,1\n", "profile p.csv line 2 column 1: time -1 s is outside 0 to 1e9 s"},
        {"0,1\n1,inf\n", "profile p.csv line 2 column 3: current is not a number"},
        {"0,1\n5,1\n5,2\n5,3\n", "profile p.csv line 4 column 1: a third point at 5 s"},
        {"# only a comment\n", "profile p.csv line 1 column 1: no TIME,CURRENT points"},
        {"", "profile p.csv line 1 column 1: no TIME,CURRENT points"},
    };
    for (const Case& c : cases) {
        CurrentProfile profile;
        // A marker value: if it survives, the parser left the caller's profile alone on failure.
        profile.ChargeAmps = 42;
        std::string error;
        EXPECT_FALSE(qvio32::sim::ParseProfileText(c.text, "p.csv", profile, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(profile.ChargeAmps, 42) << "a refused profile leaves the old one";
    }
}

TEST(CurrentProfiles, ShortFormsAndTheirRefusals) {
    using qvio32::sim::Arrangement;
    using qvio32::sim::SimConditions;
    Arrangement arrangement{};
    SimConditions conditions;
    std::string error;
    ASSERT_TRUE(qvio32::sim::ParseSimOptions(",charge=2A:4.2V", arrangement, conditions, error)) << error;
    EXPECT_EQ(conditions.Profile->What, CurrentProfile::Kind::Charge);
    EXPECT_EQ(conditions.Profile->ChargeAmps, 2.0);
    EXPECT_EQ(conditions.Profile->StopVolts, 4.2);
    ASSERT_TRUE(qvio32::sim::ParseSimOptions(":relay-two,discharge=500mA,speed=3600", arrangement, conditions, error));
    // The mA suffix is scaled to amperes and a discharge is stored as negative current.
    EXPECT_DOUBLE_EQ(conditions.Profile->At(0.0), -0.5);
    EXPECT_EQ(conditions.Speed, 3600.0);
    ASSERT_TRUE(qvio32::sim::ParseSimOptions(",cycle=2A:5A,self-discharge=3", arrangement, conditions, error));
    EXPECT_EQ(conditions.Profile->What, CurrentProfile::Kind::Cycle);
    EXPECT_EQ(conditions.Profile->DischargeAmps, 5.0);
    // The option is given in percent per month, the field holds a fraction.
    EXPECT_DOUBLE_EQ(conditions.SelfDischargePerMonth, 0.03);
    ASSERT_TRUE(qvio32::sim::ParseSimOptions(",rest", arrangement, conditions, error));
    EXPECT_DOUBLE_EQ(conditions.Profile->At(100.0), 0.0);
    // The conditions object still carries the profile from the rest option, so parsing must start
    // afresh rather than add to it.
    ASSERT_TRUE(qvio32::sim::ParseSimOptions("", arrangement, conditions, error));
    EXPECT_FALSE(conditions.Profile) << "without a profile the pack keeps its fixed currents";

    for (const char* bad : {",charge=2", ",charge=0A", ",charge=-2A", ",charge=300A", ",charge=2A:9V", ",charge=2A:V",
                            ",discharge=5A:4V", ",cycle=2A", ",cycle=2A:xA", ",speed=0", ",speed=0.5", ",speed=1e9",
                            ",rest=1", ",self-discharge=-1", ",charge=nanA"}) {
        error.clear();
        EXPECT_FALSE(qvio32::sim::ParseSimOptions(bad, arrangement, conditions, error)) << bad;
        // Skipping the first character drops the leading comma, since the error quotes the
        // condition alone.
        EXPECT_EQ(error, std::string("bad simulated board condition \"") + (bad + 1) + "\"") << bad;
    }
}

TEST(CurrentProfiles, AProfileFileIsReadOrItsFaultIsTheError) {
    kelvaro::testing::TempDir dir("sim-profile");
    const std::string good = (dir / "good.csv").string(), bad = (dir / "bad.csv").string();
    // Windows line endings must not spoil the current field. Each temporary stream closes at the
    // end of its statement, so the file is complete before it is parsed.
    std::ofstream(good) << "0,0\r\n60,3\r\n";
    std::ofstream(bad) << "0,0\n60,3\n30,1\n";
    qvio32::sim::Arrangement arrangement{};
    qvio32::sim::SimConditions conditions;
    std::string error;
    ASSERT_TRUE(qvio32::sim::ParseSimOptions(":direct-single,profile=" + good, arrangement, conditions, error))
        << error;
    EXPECT_DOUBLE_EQ(conditions.Profile->At(30.0), 1.5);
    EXPECT_FALSE(qvio32::sim::ParseSimOptions(",profile=" + bad, arrangement, conditions, error));
    // The parser's own message comes through with line and column, not the general complaint about
    // a bad condition.
    EXPECT_EQ(error, "profile " + bad + " line 3 column 1: time goes back (30 s after 60 s)");
    EXPECT_FALSE(
        qvio32::sim::ParseSimOptions(",profile=" + (dir / "missing.csv").string(), arrangement, conditions, error));
    // Searching backwards from position 0 tests for a prefix, which leaves the end of the message
    // open.
    EXPECT_EQ(error.rfind("profile " + (dir / "missing.csv").string() + ": cannot be read", 0), 0u) << error;
}

}  // namespace
