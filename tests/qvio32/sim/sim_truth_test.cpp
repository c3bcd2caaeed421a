// The virtual pack against hand calculations: a trip logged within one scan of
// the board time it happens at whatever speed, no energy from an empty pack,
// the knee that trips under-voltage, over-temperature with a host that never
// polls, the charger's taper, and the truth log's events with their causes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qvio32/sim/sim_board.h"
#include "qvio32/sim/sim_truth_log.h"
#include "recording/board_clock.h"
#include "recording/recorder.h"
#include "tests/support/refereed_board.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvaro::testing::RefereedBoard;
using qvio32::sim::Arrangement;
using qvio32::sim::CurrentProfile;
using qvio32::sim::PackModel;
using qvio32::sim::PackRunner;
using qvio32::sim::SimBoard;
using qvio32::sim::SimConditions;
using qvio32::sim::TruthLog;

constexpr uint8_t kMain = 0x50;
constexpr uint8_t kFetControl = 0x04;
constexpr uint8_t kDischargeSet = 0x05;
constexpr uint8_t kDfet = 0x01;
constexpr uint8_t kCfet = 0x02;
constexpr uint8_t kCtrlPartition = 0x02;
constexpr uint8_t kCtrlUvTripLevel = 0x09;

SimConditions Quiet(CurrentProfile profile) {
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

CurrentProfile Charge(double amps, double stopVolts) {
    CurrentProfile profile;
    profile.What = CurrentProfile::Kind::Charge;
    profile.ChargeAmps = amps;
    profile.StopVolts = stopVolts;
    return profile;
}

// One cell in the pack's string: the hand calculations follow that cell alone.
void OneCell(SimBoard& board) {
    board.SetControllerRegister(kCtrlPartition, {0x01});
}

// 3.712 V at rest on the table: 40 % at 3.68 V, 50 % at 3.73 V.
constexpr double kStartSoc = 0.4 + (3.712 - 3.68) / (3.73 - 3.68) * 0.1;

// Takes what the recorder writes.
class Lines final : public kelvaro::recording::LogOutput {
public:
    explicit Lines(std::vector<std::string>& lines) : lines_(lines) {}
    bool Write(std::string_view text, std::string&) override {
        lines_.emplace_back(text);
        return true;
    }
    bool Sync(std::string&) override { return true; }

private:
    std::vector<std::string>& lines_;
};

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line.substr(0, line.find('\r')));
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    return fields;
}

// A step to 12 A of discharge at 100 s: past the default 10 A over-current level, which
// trips after its 160 ms (05H 00H, 06H 00H), at 100.160 s of board time. A host on the
// wall's clock reads the FETs as fast as its bus lets it and logs each reading; the log's
// first row with DFET off is the first scan at or after the trip, at every speed.
TEST(OneClock, ATripAppearsInTheLogWithinOneScanOfItsBoardTimeAtEverySpeed) {
    constexpr double kTripSeconds = 100.160;
    for (const double speed : {1000.0, 10000.0, 100000.0}) {
        SCOPED_TRACE(speed);
        SimBoard board(Arrangement::DirectSingle, std::make_unique<qvio32::sim::ScaledClock>(speed),
                       Quiet(Points({{0, 0}, {100, 0}, {100, -12}})));
        const kelvaro::recording::BoardClock clock(
            [&board] { return static_cast<double>(board.BoardClockMs()) / 1000.0; });
        std::vector<std::string> lines;
        kelvaro::recording::Recorder recorder(clock);
        std::string error;
        ASSERT_TRUE(recorder.Start(std::make_unique<Lines>(lines), "log", {}, false, error)) << error;
        bool off = false;
        while (!off && board.BoardClockMs() < 130'000) {
            uint8_t fets = 0;
            ASSERT_EQ(board.IORead(kMain, kFetControl, 1, &fets), 1);
            off = !(fets & kDfet);
            kelvaro::StatusReadings status;
            status.Dfet = !off;
            ASSERT_TRUE(recorder.Add(status));
        }
        ASSERT_TRUE(off) << "no trip by 130 s of board time";
        ASSERT_GE(lines.size(), 3u);
        const double tripRow = std::stod(Split(lines.back())[1]);
        const double rowBefore = std::stod(Split(lines[lines.size() - 2])[1]);
        // Within one scan: the last row that read DFET on is before the trip, the first that
        // read it off at or after it (a millisecond for the log's three decimals).
        EXPECT_LT(rowBefore, kTripSeconds + 1e-3);
        EXPECT_GE(tripRow, kTripSeconds - 1e-3);
    }
}

// With the under-voltage protection set off (09H = 0) a 5 A load runs the cell into its knee
// and to its end, where it opens: the charge taken out is the cell's charge down to the
// knee's end, never the ten hours of 5 A an unbounded model gives, and the pack says it is damaged.
TEST(BoundedPhysics, NoMoreChargeComesOutThanThePackHeld) {
    RefereedBoard board(Arrangement::RelaySingle, Quiet(Points({{0, -5}})));
    OneCell(board);
    board.SetControllerRegister(kCtrlUvTripLevel, {0x00});
    board.AdvanceMs(10LL * 3600 * 1000);
    const PackRunner& runner = *board.VirtualPackRunner();
    const double capacityAh = runner.Cells().CapacityAh(0);
    const double outAh = (kStartSoc - runner.Cells().Soc(0)) * capacityAh;
    EXPECT_NEAR(outAh, (kStartSoc + qvio32::sim::kKneeShare) * capacityAh, 1e-9);
    EXPECT_LT(outAh, 1.05 * capacityAh * (kStartSoc + qvio32::sim::kKneeShare));
    EXPECT_EQ(runner.Amps(), 0.0);
    EXPECT_TRUE(runner.Damaged());
    EXPECT_TRUE(board.ChipRegister(0, kFetControl) & kDfet) << "nothing protected it";
}

// Below empty the voltage falls steeply, so a 2.5 V under-voltage level trips. By hand, for
// the one cell: its terminal reaches 2.5 V where the open-circuit voltage is 2.5 + 5 x R,
// on the knee at soc = -0.02 x (3.0 - OCV) / (3.0 - 2.0); the level must hold 1.0 s and is
// seen at the next 0.5 s scan.
TEST(BoundedPhysics, TheKneeTripsUnderVoltageBeforeTheCellIsDamaged) {
    RefereedBoard board(Arrangement::RelaySingle, Quiet(Points({{0, -5}})));
    OneCell(board);
    board.SetControllerRegister(kCtrlUvTripLevel, {25});  // 2.5 V
    const PackRunner& runner = *board.VirtualPackRunner();
    const double r = runner.Cells().ResistanceOhm(0);
    const double ocv = 2.5 + 5.0 * r;
    const double socAtLevel = -qvio32::sim::kKneeShare * (3.0 - ocv) / (3.0 - qvio32::sim::kKneeLowVolts);
    const double reached = (kStartSoc - socAtLevel) * runner.Cells().CapacityAh(0) * 3600.0 / 5.0;
    board.AdvanceMs(std::llround((reached + 0.9) * 1000));
    EXPECT_TRUE(board.ChipRegister(0, kFetControl) & kDfet) << "the level has not held 1.0 s yet";
    board.AdvanceMs(700);
    EXPECT_FALSE(board.ChipRegister(0, kFetControl) & kDfet);
    EXPECT_FALSE(runner.Damaged());
    EXPECT_GT(runner.Cells().OpenVolts(0), qvio32::sim::kDamageLowVolts);
}

// 15 A through six cells with both current trips on No Auto Control and no under-voltage
// level: the pack heats towards ambient + 1.5 K/W x I² x sum(R) with tau = 6 x 40 J/K x
// 1.5 K/W, and the thermistor's 60 C switches both FETs off at
// t60 = -tau ln((60 - settled) / (25.5 - settled)). The host never polls: ten minutes pass
// in one go, and the pack has since cooled from exactly 60 C.
TEST(TripsInsideTheModel, OverTemperatureTripsAtItsLevelWithAHostThatNeverPolls) {
    RefereedBoard board(Arrangement::RelaySingle, Quiet(Points({{0, -15}})));
    board.SetChipRegister(0, kDischargeSet, 0x90);
    board.SetControllerRegister(kCtrlUvTripLevel, {0x00});
    const PackRunner& runner = *board.VirtualPackRunner();
    double sumR = 0;
    for (size_t i = 0; i < 6; ++i) sumR += runner.Cells().ResistanceOhm(i);
    const double settled = 25.5 + 1.5 * 15.0 * 15.0 * sumR;
    const double tau = 6 * 40.0 * 1.5;
    const double t60 = -tau * std::log((60.0 - settled) / (25.5 - settled));
    board.AdvanceMs(600'000);
    EXPECT_EQ(board.ChipRegister(0, kFetControl) & (kDfet | kCfet), 0);
    const double cooled = 25.5 + (60.0 - 25.5) * std::exp(-(600.0 - t60) / tau);
    EXPECT_NEAR(board.ExternalTemperature(), cooled, 0.01) << "t60 = " << t60 << " s";
}

// charge=2A:4.2V on one cell: constant current until its terminal is at 4.2 V less the
// charger's 25 mV, then the current decays as exp(-t / tau) with tau = 3600 x C x R / 1.5
// (the curve's 1.5 V per unit of charge above 90 %), and stops below 5 % of 2 A:
// tau x ln(20) after the constant voltage began. The over-voltage trip (4.20 V) never comes.
TEST(Charger, TheTaperEndsAtTauTimesTheLogOfTheCurrentRatio) {
    RefereedBoard board(Arrangement::RelaySingle, Quiet(Charge(2.0, 4.2)));
    OneCell(board);
    const PackRunner& runner = *board.VirtualPackRunner();
    const double c = runner.Cells().CapacityAh(0), r = runner.Cells().ResistanceOhm(0);
    const double cvVolts = 4.2 - 0.025;
    const double socAtCv = 0.9 + (cvVolts - 2.0 * r - 4.05) / 1.5;
    const double cvStart = (socAtCv - kStartSoc) * c * 3600.0 / 2.0;
    const double end = cvStart + 3600.0 * c * r / 1.5 * std::log(20.0);
    double stopped = -1;
    bool everOff = false;
    for (int ms = 0; ms < 8 * 3600 * 1000 && stopped < 0; ms += 500) {
        board.AdvanceMs(500);
        everOff = everOff || !(board.ChipRegister(0, kFetControl) & kCfet);
        if (runner.Amps() == 0.0) stopped = static_cast<double>(board.NowMs()) / 1000.0;
    }
    EXPECT_NEAR(stopped, end, 3.0) << "constant voltage from " << cvStart << " s";
    EXPECT_FALSE(everOff) << "the charge tripped over-voltage on its own";
    EXPECT_LT(board.CellVoltage(0, 1), 4.2);
}

// rc=0.015:40: after 600 s at 5 A the RC holds -5 A x 15 mOhm (e^-15 from settled), and at rest
// the terminal voltage relaxes back to the open-circuit voltage as e^(-t / 40 s).
TEST(Relaxation, AfterACurrentStepTheVoltageRelaxesWithTheRcsTimeConstant) {
    qvio32::sim::Arrangement arrangement{};
    SimConditions conditions;
    std::string error;
    ASSERT_TRUE(qvio32::sim::ParseSimOptions(":relay-single,quiet,rest,rc=0.015:40", arrangement, conditions, error))
        << error;
    SimConditions refused;
    EXPECT_FALSE(qvio32::sim::ParseSimOptions(":relay-single,rest,rc=0.015", arrangement, refused, error));
    EXPECT_FALSE(qvio32::sim::ParseSimOptions(":relay-single,rest,rc=0.015:0", arrangement, refused, error));
    conditions.Profile = Points({{0, -5}, {600, -5}, {600, 0}});
    RefereedBoard board(Arrangement::RelaySingle, conditions);
    OneCell(board);
    const PackRunner& runner = *board.VirtualPackRunner();
    board.AdvanceMs(600'000);
    EXPECT_NEAR(runner.Cells().RelaxationVolts(0), -0.075, 1e-6);
    board.AdvanceMs(40'000);
    EXPECT_NEAR(board.CellVoltage(0, 1) - runner.Cells().OpenVolts(0), -0.075 * std::exp(-1.0), 1e-4);
    board.AdvanceMs(400'000);
    EXPECT_NEAR(board.CellVoltage(0, 1), runner.Cells().OpenVolts(0), 1e-5);
}

// chemistry=lfp: the pack starts at the charge the board's start voltages give on the NMC
// curve (46.4 % for 3.712 V) and presents the LFP curve's voltage there, 3.28 V + 64 % of the
// 10 mV to 3.29 V; its knee runs to 1.5 V, and it is damaged below 2.0 V.
TEST(Chemistry, AnLfpPackPresentsTheLfpCurve) {
    qvio32::sim::Arrangement arrangement{};
    SimConditions conditions;
    std::string error;
    ASSERT_TRUE(qvio32::sim::ParseSimOptions(":relay-single,quiet,rest,chemistry=lfp", arrangement, conditions, error))
        << error;
    SimConditions refused;
    EXPECT_FALSE(qvio32::sim::ParseSimOptions(":relay-single,rest,chemistry=lead", arrangement, refused, error));
    const qvio32::sim::Chemistry& lfp = qvio32::sim::ChemistryOf(qvio32::sim::CellChemistry::Lfp);
    EXPECT_DOUBLE_EQ(qvio32::sim::OpenCircuitVolts(0.5, lfp), 3.29);
    EXPECT_DOUBLE_EQ(qvio32::sim::OpenCircuitVolts(-1.0, lfp), 1.5);
    RefereedBoard board(Arrangement::RelaySingle, conditions);
    board.AdvanceMs(1000);
    EXPECT_NEAR(board.CellVoltage(0, 1), 3.28 + 0.64 * 0.01, 1e-9);
    EXPECT_NEAR(board.VirtualPackRunner()->Cells().Soc(0), kStartSoc, 1e-12);
}

std::vector<std::vector<std::string>> Events(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::vector<std::string>> rows;
    std::string header;
    std::getline(in, header);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields = Split(line);
        if (fields.size() > 2 && !fields[1].empty()) rows.push_back(fields);
    }
    return rows;
}

// The truth log's events in order with their causes: a 12 A step at 10 s trips the chip's
// over-current at 10.160 s (DFET off), the host switches DFET on at 20 s (host command), and
// the same current trips it again 160 ms later. Samples come every 10 s of board time.
TEST(TruthLog, EventsComeInOrderWithTheirCauses) {
    kelvaro::testing::TempDir dir;
    const std::string path = (dir.Path() / "truth.csv").string();
    RefereedBoard board(Arrangement::DirectSingle, Quiet(Points({{0, 0}, {10, 0}, {10, -12}})));
    std::string error;
    std::unique_ptr<TruthLog> log = TruthLog::Open(path, 1, error);
    ASSERT_TRUE(log) << error;
    board.WriteTruthTo(std::move(log));
    board.AdvanceMs(20'000);
    uint8_t fets = 0;
    ASSERT_EQ(board.IORead(kMain, kFetControl, 1, &fets), 1);
    EXPECT_FALSE(fets & kDfet);
    fets |= kDfet;
    ASSERT_EQ(board.IOWrite(kMain, kFetControl, 1, &fets), 1);
    board.AdvanceMs(10'000);
    ASSERT_TRUE(board.Finish(error)) << error;

    std::ifstream in(path, std::ios::binary);
    std::string header;
    std::getline(in, header);
    EXPECT_TRUE(
        header.starts_with("Board Time (s),Event,Cause,Current (A),DFET,CFET,Damaged,Pack Temp (degC),Die Temp (degC),"
                           "QV7731 CELL1 SoC (%),QV7731 CELL1 (V),"))
        << header;
    EXPECT_NE(header.find("QV7731 CELL7 SoC (%),QV7731 CELL7 (V)"), std::string::npos);
    const auto events = Events(path);
    struct Expected {
        double at;
        const char* event;
        const char* cause;
    };
    const Expected expected[] = {
        {10.160, "trip", "chip over-current"},     {10.160, "DFET off", "chip over-current"},
        {20.001, "DFET on", "host command"},       {20.162, "trip", "chip over-current"},
        {20.162, "DFET off", "chip over-current"},
    };
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t k = 0; k < events.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(std::stod(events[k][0]), expected[k].at, 0.0025);
        EXPECT_EQ(events[k][1], expected[k].event);
        EXPECT_EQ(events[k][2], expected[k].cause);
    }
    // The current in the trip's row: 12 A out, before the FET opened.
    EXPECT_NEAR(std::stod(events[0][3]), -12.0, 1e-9);
    EXPECT_EQ(events[1][4], "0");
    std::ifstream again(path, std::ios::binary);
    int samples = 0;
    std::getline(again, header);
    for (std::string line; std::getline(again, line);) {
        const auto fields = Split(line);
        if (fields.size() > 2 && fields[1].empty()) ++samples;
    }
    EXPECT_EQ(samples, 4);  // 0, 10, 20, 30 s
}

// The firmware balances through the chip's balance register: the host reads the bits of
// the cells it bleeds, and they clear when it pauses; the truth log says when.
TEST(TruthLog, FirmwareBalancingShowsInTheBalanceRegister) {
    kelvaro::testing::TempDir dir;
    const std::string path = (dir.Path() / "truth.csv").string();
    CurrentProfile charge;
    charge.What = CurrentProfile::Kind::Charge;
    charge.ChargeAmps = 1.0;
    RefereedBoard board(Arrangement::DirectSingle, Quiet(charge));
    std::string error;
    board.WriteTruthTo(TruthLog::Open(path, 1, error));
    board.AdvanceMs(1000);
    const PackRunner& runner = *board.VirtualPackRunner();
    uint8_t expected = 0;
    for (int cell = 1; cell <= 7; ++cell)
        if (runner.ControllerBalancing(0, cell)) expected |= static_cast<uint8_t>(1u << cell);
    ASSERT_NE(expected, 0) << "cell 4 is 63 mV above cell 3";
    uint8_t bits = 0;
    ASSERT_EQ(board.IORead(kMain, 0x02, 1, &bits), 1);
    EXPECT_EQ(bits, expected);
    board.AdvanceMs(9600);  // past CBOnTime's 10 s: paused
    ASSERT_EQ(board.IORead(kMain, 0x02, 1, &bits), 1);
    EXPECT_EQ(bits, 0);
    ASSERT_TRUE(board.Finish(error)) << error;
    const auto events = Events(path);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0][1], "balancing on");
    EXPECT_EQ(events[0][2], "firmware balancing");
    EXPECT_EQ(events[1][1], "balancing off");
    EXPECT_NEAR(std::stod(events[1][0]) - std::stod(events[0][0]), 10.0, 0.51);
}

// A truth file that cannot be made is refused before the board runs.
TEST(TruthLog, AFileThatCannotBeMadeOrWithoutAPackIsRefused) {
    std::string error;
    EXPECT_EQ(qvio32::sim::MakeSimBackend(",rest,truth=/nonexistent-dir/truth.csv", error), nullptr);
    EXPECT_EQ(error, "truth file /nonexistent-dir/truth.csv: No such file or directory");
    EXPECT_EQ(qvio32::sim::MakeSimBackend(",truth=/tmp/x.csv", error), nullptr);
    EXPECT_NE(error.find("needs a virtual pack"), std::string::npos) << error;
    kelvaro::testing::TempDir dir;
    EXPECT_EQ(qvio32::sim::MakeSimBackend(",rest,truth=" + dir.Path().string(), error), nullptr);
    EXPECT_NE(error.find("truth file " + dir.Path().string() + ": "), std::string::npos) << error;
}

}  // namespace
