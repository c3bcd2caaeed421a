/*
 * Checks the voltages and temperatures of the simulated board along both measurement paths. In the
 * direct arrangements a channel is routed, left to settle and converted by the ADC; in the relay
 * arrangements the controller returns readings in millivolts. The helpers wrap these two paths and
 * the start-and-poll handshake, and DetectChips normally has to run first so that the link knows
 * which path applies. Time is simulated: it passes when a test advances it or a transfer is made,
 * which is what the scan timing tests rely on.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "link/registers.h"
#include "tests/qvio32/sim/sim_rig.h"

using kelvaro::Adc;
using kelvaro::Companion;
using kelvaro::Controller;
using kelvaro::Main;
using kelvaro::testing::SimRig;
using qvio32::sim::Arrangement;
using qvio32::sim::SimBoard;
namespace chip = kelvaro::chip;
namespace ctrl = kelvaro::ctrl;

namespace {

// The high byte comes first and the value is signed: FF 9C gives -100. Any third byte is ignored.
int16_t Code(const uint8_t* bytes) {
    return static_cast<int16_t>(bytes[0] << 8 | bytes[1]);
}

// The direct measurement path: route the channel, let the output settle, convert.
int16_t Convert(SimRig& rig, kelvaro::DeviceIndex device, uint8_t channel) {
    EXPECT_TRUE(rig.link.WriteByte(device, chip::AnalogOut, channel));
    // The conversion has to wait until the routed output has settled on the new channel.
    rig.board.AdvanceMs(qvio32::sim::kChannelSettleMs);
    uint8_t conversion[3] = {};
    EXPECT_TRUE(rig.link.ReadAnalog(Adc, channel, 3, conversion));
    return Code(conversion);
}

int16_t Relayed(SimRig& rig, kelvaro::DeviceIndex device, uint8_t channel) {
    // The buffer is filled with a marker so that the check below can tell an untouched third byte
    // from one written as zero.
    uint8_t reading[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_TRUE(rig.link.ReadAnalog(device, channel, 3, reading));
    EXPECT_EQ(reading[2], 0xEE) << "only two bytes come back";
    return Code(reading);
}

// Starts a scan or a calibration and polls until it is done, ten times at most. The fatal checks
// return only from this helper, so the calling test carries on after a failure.
void Handshake(SimRig& rig, uint16_t controlRegister) {
    const uint8_t message[2] = {0, 100};
    // ScanControl takes two bytes; the calibration register takes only the first of them.
    ASSERT_TRUE(
        rig.link.WriteRegister(Controller, controlRegister, controlRegister == ctrl::ScanControl ? 2 : 1, message));
    for (int polls = 0; polls < 10; ++polls) {
        const bool done = rig.Read(Controller, ctrl::ScanStatus) == ctrl::ScanStatus_Done;
        rig.board.AdvanceMs(qvio32::sim::kStatusPauseMs);
        if (done) return;
    }
    FAIL() << "scan never reported done";
}

TEST(SimAdc, ConversionsGiveBackTheModelledVoltages) {
    SimRig rig(Arrangement::DirectTwo);
    rig.link.DetectChips(kelvaro::kNoOwner);
    rig.board.SetCellVoltage(0, 1, 3.3);
    rig.board.SetCellVoltage(0, 4, 3.712);
    // A cell code is worth 6.6 V / 8192, about 0.8 mV, so 3.3 V gives exactly 4096. That step is
    // also why the other cells are compared within 1 mV.
    EXPECT_EQ(Convert(rig, Main, 1), 4096) << "3.300 V on a cell channel";
    EXPECT_NEAR(Convert(rig, Main, 4) * 3.3 * 2 / 8192, 3.712, 0.001);

    rig.board.SetExternalTemperature(SimBoard::CelsiusFromThermistorVolts(1.65));
    EXPECT_EQ(Convert(rig, Main, chip::Channel_Thermistor), 4096) << "1.650 V on channel 8";
    rig.board.SetInternalTemperature(25.0);
    // Temperature channels carry twice the voltage, hence the extra division by 2: 1.31 V converts
    // to code 3252.
    EXPECT_NEAR(Convert(rig, Main, chip::Channel_InternalTemp) * 3.3 * 2 / 8192 / 2, 1.31, 0.0005);

    // Main chip on channel 6 routes the companion's selected channel.
    rig.board.SetCellVoltage(1, 3, 3.9);
    // The companion must select its cell first, because the main chip only passes on what is
    // selected there.
    ASSERT_TRUE(rig.link.WriteByte(Companion, chip::AnalogOut, 3));
    EXPECT_NEAR(Convert(rig, Main, chip::Channel_CompanionRoute) * 3.3 * 2 / 8192, 3.9, 0.001);
}

// DetectChips is left out on purpose: in a direct arrangement it would configure the converter and
// the zero answer could not be seen.
TEST(SimAdc, AnswersZeroUntilConfiguredWith0x84) {
    SimRig rig(Arrangement::DirectSingle);
    rig.board.SetCellVoltage(0, 1, 3.3);
    // The marker bytes show that the zero was really delivered and was not there from the start.
    uint8_t conversion[3] = {0xAA, 0xAA, 0xAA};
    ASSERT_TRUE(rig.link.WriteByte(Main, chip::AnalogOut, 1));
    ASSERT_TRUE(rig.link.ReadAnalog(Adc, 1, 3, conversion));
    EXPECT_EQ(Code(conversion), 0);
    const uint8_t config = 0x84;
    ASSERT_TRUE(rig.link.WriteRegister(Adc, 0, 1, &config));
    EXPECT_EQ(Convert(rig, Main, 1), 4096);
}

TEST(SimRelayedReadings, CellsAndTemperaturesInMillivolts) {
    SimRig rig(Arrangement::RelaySingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    rig.board.SetCellVoltage(0, 1, 3.3);
    rig.board.SetCellVoltage(0, 6, 3.861);
    EXPECT_EQ(Relayed(rig, Main, 1), 3300);  // 0CH E4H
    EXPECT_EQ(Relayed(rig, Main, 6), 3861);
    EXPECT_EQ(Relayed(rig, Main, 7), 0) << "partition 06H: no seventh cell";
    rig.board.SetInternalTemperature(25.0);
    EXPECT_EQ(Relayed(rig, Main, chip::Channel_InternalTemp), 1310);
    EXPECT_EQ(Relayed(rig, Main, chip::Channel_Thermistor),
              std::lround(SimBoard::ThermistorVolts(rig.board.ExternalTemperature()) * 1000));
    // A reading below zero travels as a negative 16-bit number.
    rig.board.SetCellVoltage(0, 2, 0.0);
    // Slots count from 0, so slot 1 belongs to cell 2. With the cell at 0 V the reading is the
    // offset alone.
    const uint8_t offset[3] = {1, 0xFF, 0x9C};  // slot 1: -100 mV
    ASSERT_TRUE(rig.link.WriteRegister(Controller, ctrl::OffsetVoltage, 3, offset));
    uint8_t raw[2] = {};
    ASSERT_TRUE(rig.link.ReadAnalog(Main, 2, 2, raw));
    EXPECT_EQ(raw[0], 0xFF);
    EXPECT_EQ(raw[1], 0x9C);
}

TEST(SimRelayedReadings, CompanionCellsFollowTheHighNibble) {
    SimRig rig(Arrangement::RelayTwo);
    rig.link.DetectChips(kelvaro::kNoOwner);
    rig.board.SetCellVoltage(1, 7, 3.8);
    EXPECT_EQ(Relayed(rig, Companion, 7), 3800) << "partition 75H: seven companion cells";
    EXPECT_EQ(Relayed(rig, Main, 6), 0) << "five main cells";
    uint8_t pack[2] = {};
    ASSERT_TRUE(rig.link.ReadRegister(Controller, ctrl::PackVoltage, 2, pack));
    double sum = 0;
    for (int cell = 1; cell <= 5; ++cell) sum += rig.board.CellVoltage(0, cell);
    // The pack's string is every cell the partition puts in series: five on the main chip and
    // seven on the companion for 75H (about 44.8 V), not only the ten the Monitor page measures.
    for (int cell = 1; cell <= 7; ++cell) sum += rig.board.CellVoltage(1, cell);
    // The sum is about 44800 mV, which fits 16 bits only without a sign. Code() would turn it into
    // a negative number, so the bytes are joined here as an int.
    EXPECT_EQ(pack[0] << 8 | pack[1], std::lround(sum * 1000));
}

TEST(SimCalibration, OffsetsApplyInNormalModeAndCalibratingTwiceDoesNotCompound) {
    SimRig rig(Arrangement::RelaySingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    const double applied[6] = {3.300, 3.310, 3.290, 3.305, 3.295, 3.300};
    const double actual[6] = {3.250, 3.350, 3.299, 3.300, 3.280, 3.330};
    for (int cell = 1; cell <= 6; ++cell) rig.board.SetCellVoltage(0, cell, actual[cell - 1]);

    // The second round shows whether raw readings leave out the stored offset. If they did not,
    // cell 1 would read 3300 in round two, its new offset would be 0, and its normal reading would
    // fall back to 3250.
    for (int round = 0; round < 2; ++round) {
        Handshake(rig, ctrl::CalibrationControl);
        EXPECT_TRUE(rig.board.CalibrationMode());
        for (int cell = 1; cell <= 6; ++cell) {
            const int16_t raw = Relayed(rig, Main, static_cast<uint8_t>(cell));
            EXPECT_EQ(raw, std::lround(actual[cell - 1] * 1000)) << "raw in calibration mode, round " << round;
            // The offset is the applied voltage less the raw reading, in millivolts: 3300 - 3250 =
            // 50 for cell 1 and 3310 - 3350 = -40 for cell 2, which is sent as FF D8.
            const auto code = static_cast<int16_t>(std::lround(applied[cell - 1] * 1000) - raw);
            const uint8_t message[3] = {static_cast<uint8_t>(cell - 1), static_cast<uint8_t>(code >> 8),
                                        static_cast<uint8_t>(code & 0xFF)};
            ASSERT_TRUE(rig.link.WriteRegister(Controller, ctrl::OffsetVoltage, 3, message));
            EXPECT_EQ(rig.board.ControllerOffset(cell - 1), code);
        }
        // A normal scan ends calibration mode, and from then on the offsets are added to the
        // readings.
        Handshake(rig, ctrl::ScanControl);
        EXPECT_FALSE(rig.board.CalibrationMode());
        for (int cell = 1; cell <= 6; ++cell)
            EXPECT_EQ(Relayed(rig, Main, static_cast<uint8_t>(cell)), std::lround(applied[cell - 1] * 1000))
                << "cell " << cell << " round " << round;
    }
}

TEST(SimScanStatus, ReportsBusyUntilTheScanTimeHasPassed) {
    SimRig rig(Arrangement::RelaySingle);
    rig.link.DetectChips(kelvaro::kNoOwner);
    EXPECT_EQ(rig.Read(Controller, ctrl::ScanStatus), 2) << "idle board";
    for (uint16_t control : {ctrl::ScanControl, ctrl::CalibrationControl}) {
        const uint8_t message[2] = {1, 3};
        ASSERT_TRUE(rig.link.WriteRegister(Controller, control, control == ctrl::ScanControl ? 2 : 1, message));
        const int64_t started = rig.board.NowMs();
        // However often it is asked, the scan is busy until its time has passed.
        int polls = 0;
        // Nothing advances the clock in this loop except the reads themselves. It stops two
        // transfers early so that the last read still falls within the scan time.
        while (rig.board.NowMs() - started < qvio32::sim::kScanMs - 2 * qvio32::sim::kTransferMs) {
            EXPECT_NE(rig.Read(Controller, ctrl::ScanStatus), 2) << "poll " << polls;
            ++polls;
        }
        EXPECT_GT(polls, 10);
        rig.board.AdvanceMs(qvio32::sim::kScanMs);
        EXPECT_EQ(rig.Read(Controller, ctrl::ScanStatus), 2);
        EXPECT_EQ(rig.Read(Controller, ctrl::ScanStatus), 2);
        // Polled as fast as the bus goes, every read after the first comes too
        // early: the calibration handshake pauses 100 ms, a scan's poll 10 ms.
        EXPECT_EQ(rig.board.TakeViolations().PauseTooShort, static_cast<uint64_t>(polls - 1));
    }
    // Reads the pause apart are what the board asks for; after done, none is needed.
    for (uint16_t control : {ctrl::ScanControl, ctrl::CalibrationControl}) {
        const uint8_t message[2] = {1, 3};
        ASSERT_TRUE(rig.link.WriteRegister(Controller, control, control == ctrl::ScanControl ? 2 : 1, message));
        const int64_t pause =
            control == ctrl::ScanControl ? qvio32::sim::kScanPollPauseMs : qvio32::sim::kStatusPauseMs;
        int polls = 0;
        while (rig.Read(Controller, ctrl::ScanStatus) != ctrl::ScanStatus_Done) {
            // Bounds the wait, so a scan that never ends fails the test instead of hanging it.
            ASSERT_LT(++polls, 100);
            // The read itself takes kTransferMs, so the rest of the pause is enough to put the
            // reads exactly one pause apart.
            rig.board.AdvanceMs(pause - qvio32::sim::kTransferMs);
        }
        // At least one busy answer is needed, or the check for missing violations would prove
        // nothing.
        EXPECT_GT(polls, 0);
        rig.Read(Controller, ctrl::ScanStatus);
        EXPECT_EQ(rig.board.TakeViolations().PauseTooShort, 0u);
    }
}

TEST(SimThermistor, MonitorConversionShowsTheModelledTemperature) {
    // Converting to volts and back must return the same temperature, including below zero and at
    // values between whole degrees.
    for (double celsius : {-10.0, 0.0, 25.5, 31.0, 65.0}) {
        const double volts = SimBoard::ThermistorVolts(celsius);
        EXPECT_NEAR(SimBoard::CelsiusFromThermistorVolts(volts), celsius, 1e-9) << celsius;
    }
    // A 9.155 kOhm thermistor sits halfway between the 25 and 30 degree entries: shown as 31.
    EXPECT_NEAR(SimBoard::CelsiusFromThermistorVolts(3.3 * 9155.0 / (46400.0 + 9155.0)), 31.5, 1e-9);
    // The outside temperature starts half a degree above 25, which leaves room on both sides
    // before a truncated reading changes.
    SimBoard board;
    EXPECT_NEAR(board.ExternalTemperature(), 25.5, 1e-9);
    EXPECT_NEAR(board.InternalTemperature(), 26.0, 1e-9);
}

TEST(SimThermistor, StartTemperatureReadsAsTwentyFiveThroughEitherPath) {
    // With the default noise on: the reading is shown truncated, so it must not slip below 25.
    for (int i = 0; i < 20; ++i) {
        SimRig relay(Arrangement::RelaySingle, {});
        relay.link.DetectChips(kelvaro::kNoOwner);
        SimRig direct(Arrangement::DirectSingle, {});
        direct.link.DetectChips(kelvaro::kNoOwner);
        // Readings are taken at 20 board times from 0 to 133 seconds, so the result does not rest
        // on a single noise value.
        relay.board.AdvanceMs(i * 7'000);
        direct.board.AdvanceMs(i * 7'000);
        const double relayed = Relayed(relay, Main, chip::Channel_Thermistor) / 1000.0;
        // The ADC path yields a code at twice the voltage and the relay path yields millivolts;
        // both are brought to volts before the shared conversion.
        const double converted = Convert(direct, Main, chip::Channel_Thermistor) * 3.3 * 2 / 8192 / 2;
        EXPECT_EQ(std::trunc(SimBoard::CelsiusFromThermistorVolts(relayed)), 25.0) << relayed;
        EXPECT_EQ(std::trunc(SimBoard::CelsiusFromThermistorVolts(converted)), 25.0) << converted;
    }
}

}  // namespace
