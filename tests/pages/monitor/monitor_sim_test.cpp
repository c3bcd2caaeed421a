// The Monitor tab on the simulated board, in each arrangement.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cmath>

#include "controls/led_button.h"
#include "link/link.h"
#include "link/registers.h"
#include "pages/monitor/measurement.h"
#include "pages/monitor/monitor_tab.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/refereed_board.h"
#include "tests/support/widget_finders.h"

using qvio32::sim::Arrangement;
using qvio32::sim::SimBoard;

namespace {

qvio32::sim::SimConditions Quiet() {
    qvio32::sim::SimConditions c;
    c.Quiet = true;
    return c;
}

struct Rig {
    explicit Rig(Arrangement a) : sim(a, Quiet()) { link.DetectChips(kelvaro::kNoOwner); }
    kelvaro::ProgramState state;
    kelvaro::testing::RefereedBoard sim;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::BoardSleeper sleeper{sim};
    kelvaro::Link link{sim, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
};

using kelvaro::testing::FindNamed;

// The field's number; NaN when it does not hold one.
double Value(QWidget& root, const QString& name) {
    QLineEdit* f = FindNamed<QLineEdit>(root, name);
    bool ok = false;
    const double v = f ? f->text().toDouble(&ok) : 0.0;
    return ok ? v : std::nan("");
}

struct SimCase {
    Arrangement arrangement;
    bool relay, twoChip;
};

void PrintTo(const SimCase& c, std::ostream* os) {
    *os << qvio32::sim::ArrangementName(c.arrangement);
}

class MonitorOnSim : public ::testing::TestWithParam<SimCase> {};

TEST_P(MonitorOnSim, ShowFillsReadingsAndOverVoltageLights) {
    const SimCase& c = GetParam();
    Rig rig(c.arrangement);
    ASSERT_EQ(rig.state.LinkState.RelayMode, c.relay ? 1 : 0);
    ASSERT_EQ(rig.state.LinkState.TwoChipPack, c.twoChip ? 1 : 0);
    if (!c.relay) {
        // The Pack page's choice in the direct arrangement: the board's own split.
        rig.state.MainCellPartition = c.twoChip ? 5 : 6;
        rig.state.CompanionCellPartition = c.twoChip ? 7 : -1;
    }
    CMonitorTab tab(rig.services);
    tab.show();

    const int mainCells = c.twoChip ? 5 : 6;
    double sum = 0.0;
    for (int cell = 1; cell <= 6; ++cell) {
        const QString name = QStringLiteral("CELL%1").arg(cell);
        if (cell <= mainCells) {
            EXPECT_NEAR(Value(tab, name), rig.sim.CellVoltage(0, cell), 0.002) << cell;
            sum += rig.sim.CellVoltage(0, cell);
        } else {
            EXPECT_EQ(FindNamed<QLineEdit>(tab, name)->text(), QString()) << cell;
        }
        if (c.twoChip && cell <= 5) sum += rig.sim.CellVoltage(1, cell);
    }
    EXPECT_NEAR(Value(tab, "Sum of Cells"), sum, 0.01);
    EXPECT_NEAR(Value(tab, "Pack Voltage"), rig.sim.PackMillivolts() / 1000.0, 0.0005);
    EXPECT_NEAR(Value(tab, "Internal Temp"), SimBoard::InternalSensorVolts(rig.sim.InternalTemperature()), 0.002);
    EXPECT_NEAR(Value(tab, "External Temp"), SimBoard::ThermistorVolts(rig.sim.ExternalTemperature()), 0.002);
    EXPECT_EQ(rig.prompts.Messages(), std::vector<std::string>{});
    if (!c.relay) {
        EXPECT_GE(rig.sleeper.total, 64u * 8u);  // 64 ms per reading
    }

    auto* over = FindNamed<kelvaro::CLedButton>(tab, "Over Voltage");
    EXPECT_EQ(over->accessibleDescription(), "green");

    // Degrees C on both temperatures.
    QTest::mouseClick(FindNamed<QRadioButton>(tab, QString::fromUtf8("Internal Temp \u00B0C")), Qt::LeftButton);
    QTest::mouseClick(FindNamed<QRadioButton>(tab, QString::fromUtf8("External Temp \u00B0C")), Qt::LeftButton);
    EXPECT_NEAR(Value(tab, "Internal Temp"), rig.sim.InternalTemperature(), 0.5);
    EXPECT_NEAR(Value(tab, "External Temp"), rig.sim.ExternalTemperature(), 1.0);

    // A polled scan after cell 1 rises above 4.20 V.
    const double before = Value(tab, "CELL1");
    rig.sim.SetCellVoltage(0, 1, 4.35);
    tab.Scan().SetPollInterval(1);
    EXPECT_EQ(tab.Scan().FullScan(), kelvaro::ScanResult::RateShown);
    EXPECT_NEAR(Value(tab, "CELL1"), 4.35, 0.002);
    EXPECT_EQ(over->State(), kelvaro::LedRed);
    EXPECT_EQ(over->accessibleDescription(), "red");
    EXPECT_NEAR(Value(tab, "Pack dV/dt"), (4.35 - before) * 1000.0, 3.0);
    EXPECT_EQ(rig.prompts.Messages(), std::vector<std::string>{});
}

// The two scans at their least traffic. A relay Refresh ALL polls the scan
// status with a pause between reads while the controller scans (150 ms); a
// direct scan reads each chip's 03H once, for the user flags it keeps.
TEST(MonitorOnSimTraffic, RefreshAllAndDirectScanTakeTheirLeastTransfers) {
    {
        Rig rig(Arrangement::RelaySingle);
        CMonitorTab tab(rig.services);
        tab.show();
        const uint64_t before = rig.sim.TransferCount();
        QTest::mouseClick(kelvaro::testing::RequireNamed<QPushButton>(tab, "Monitor Refresh"), Qt::LeftButton);
        // A frame and its answer each: the 21H write, 15 status reads 11 ms
        // apart until the scan's 150 ms have passed, two temperatures, six
        // cells and the pack voltage twice (in the scan and after it).
        EXPECT_EQ(rig.sim.TransferCount() - before, 2u * (1 + 15 + 2 + 6 + 2));
        EXPECT_EQ(rig.sleeper.waits.back(), kelvaro::monitor::kScanStatusPollPauseMs);
        EXPECT_EQ(rig.prompts.Messages(), std::vector<std::string>{});
    }
    {
        Rig rig(Arrangement::DirectTwo);
        CMonitorTab tab(rig.services);
        tab.show();
        tab.Scan().SetPollInterval(1);
        const uint64_t before = rig.sim.TransferCount();
        EXPECT_EQ(tab.Scan().FullScan(), kelvaro::ScanResult::RateShown);
        // Row 6, unconfigured: 7 readings of each chip (temperatures and
        // cells), each a select and a conversion; the route to the companion
        // written once; 03H read once per chip; the pack voltage.
        EXPECT_EQ(rig.sim.TransferCount() - before, 14u * 2 + 1 + 2 + 2);
        EXPECT_EQ(rig.prompts.Messages(), std::vector<std::string>{kelvaro::monitor::kConfigurePartitionText});
    }
}

INSTANTIATE_TEST_SUITE_P(Arrangements, MonitorOnSim,
                         ::testing::Values(SimCase{Arrangement::RelaySingle, true, false},
                                           SimCase{Arrangement::RelayTwo, true, true},
                                           SimCase{Arrangement::DirectSingle, false, false},
                                           SimCase{Arrangement::DirectTwo, false, true}));

// A paused handshake (the scan's on show, the calibration's) ends at the read
// that says done: for the controller's 150 ms scan, the reads at 0, 100 and
// 200 ms, two pauses, and nothing after the third read.
TEST(MonitorOnSimTraffic, PausedHandshakeEndsAtTheReadThatSaysDone) {
    namespace ctrl = kelvaro::ctrl;
    struct Case {
        const char* name;
        uint16_t reg;
        std::vector<uint8_t> message;
    };
    const Case cases[] = {
        {"stop scan", ctrl::ScanControl, {ctrl::ScanControl_SelectAll, ctrl::ScanControl_AllChannelsCode}},
        {"calibration", ctrl::CalibrationControl, {0x00}},
    };
    for (const Case& c : cases) {
        Rig rig(Arrangement::RelaySingle);
        ASSERT_TRUE(rig.link.WriteRegister(kelvaro::Controller, c.reg, static_cast<uint8_t>(c.message.size()),
                                           c.message.data()))
            << c.name;
        const int64_t written = rig.sim.NowMs();
        const uint64_t before = rig.sim.TransferCount();
        rig.sleeper.waits.clear();
        EXPECT_TRUE(kelvaro::monitor::WaitScanDone(rig.services, kelvaro::kNoOwner, true, "read failed")) << c.name;
        EXPECT_EQ(rig.sim.TransferCount() - before, 2u * 3u) << c.name << ": three status reads, as before";
        EXPECT_EQ(rig.sleeper.waits, (std::vector<unsigned>{100, 100})) << c.name;
        const int64_t waited = rig.sim.NowMs() - written;
        EXPECT_GE(waited, 150) << c.name;
        EXPECT_LE(waited, 150 + static_cast<int64_t>(kelvaro::monitor::kScanStatusPauseMs)) << c.name;
        EXPECT_EQ(rig.prompts.Messages(), std::vector<std::string>{}) << c.name;
    }
}

}  // namespace
