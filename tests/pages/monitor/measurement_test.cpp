/*
 * Exercises the measurement layer from pure conversions up to walks over two chips, on a fake
 * board that records bus calls and message boxes. A reading takes one of two routes: through the
 * controller at AAH, which answers in millivolts, or directly, by selecting a channel in a chip's
 * 03H, letting it settle and reading the converter at 94H. Replies are queued in the order the
 * code asks for them, then trace, value, messages and waits are compared. Later tests cover the
 * wait for the end of a scan and the 03H copy held during a walk.
 */
#include "pages/monitor/measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/board_double.h"
#include "tests/support/board_fixture.h"

using kelvaro::testing::FakeBoard;
using qvio32::Reply;
using Lines = std::vector<std::string>;

namespace {

int kOwnerTag;
kelvaro::Owner const kPage{&kOwnerTag};

TEST(MeasurementConversions, KnownValues) {
    // The two bytes form a signed big-endian count of millivolts: FF9CH is -100, so -0.100 V, and
    // 0CE4H is 3300.
    EXPECT_FLOAT_EQ(kelvaro::monitor::RelayAnswerToVolts(0xFF, 0x9C), -0.100f);
    EXPECT_FLOAT_EQ(kelvaro::monitor::RelayAnswerToVolts(0x0C, 0xE4), 3.300f);
    // Code 1000H is 4096. It reads as 3.300 V on channels 1 and 7 but as half that on 8 and 9, so
    // the channel number has to travel with the code.
    EXPECT_FLOAT_EQ(kelvaro::monitor::AdcCodeToVolts(0x10, 0x00, 1), 3.300f);
    EXPECT_FLOAT_EQ(kelvaro::monitor::AdcCodeToVolts(0x10, 0x00, 7), 3.300f);
    EXPECT_FLOAT_EQ(kelvaro::monitor::AdcCodeToVolts(0x10, 0x00, 8), 1.650f);
    EXPECT_FLOAT_EQ(kelvaro::monitor::AdcCodeToVolts(0x10, 0x00, 9), 1.650f);
    EXPECT_LT(kelvaro::monitor::AdcCodeToVolts(0xF0, 0x00, 1), 0.0f);  // signed code
    // The two points fix the slope: 0.21 V less is 60 degrees more, or 3.5 mV per degree, with the
    // voltage falling as it gets warmer.
    EXPECT_EQ(kelvaro::monitor::FormatReading(kelvaro::monitor::InternalCelsius(1.31f)), "25.000");
    EXPECT_EQ(kelvaro::monitor::FormatReading(kelvaro::monitor::InternalCelsius(1.1f)), "85.000");
    EXPECT_EQ(kelvaro::monitor::FormatRate(-5.0f), "   -5.0");
    EXPECT_EQ(kelvaro::monitor::FormatReading(-1.0f), "-1.000");
    // NaN gives the no-reading text, while -1.0 above prints as an ordinary number.
    EXPECT_EQ(kelvaro::monitor::FormatReading(std::nanf("")), kelvaro::monitor::kNoReadingText);
}

// Thermistor voltage for a resistance in kilohms (46.4 kilohm to 3.3 V).
float VoltsFor(double kilohm) {
    return static_cast<float>(3.3 * kilohm / (46.4 + kilohm));
}

TEST(MeasurementConversions, ThermistorInsideAndOutsideTable) {
    struct Case {
        double kilohm;
        // Degrees are whole: 27.5 plus the offset of 4 makes 31.5 and the first row expects 31, so
        // the fraction is dropped. No value means the resistance lies outside the table.
        std::optional<int> celsius;
    } cases[] = {
        {9.155, 31},  // halfway between 25 and 30 degrees, plus the 4 degree offset
        {60.0, -13},  // between the first two entries
        {1.50, 87},   // just above the last entry
        {70.0, std::nullopt}, {1.40, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kelvaro::monitor::ThermistorCelsius(VoltsFor(c.kilohm)), c.celsius) << c.kilohm;
    // Solved for resistance, the divider is 46.4 * V / (3.3 - V). At 3.3 V the divisor is zero,
    // and at 3.5 V or -1.0 V the result is negative, so none of these can be looked up.
    EXPECT_EQ(kelvaro::monitor::ThermistorCelsius(3.3f), std::nullopt);
    EXPECT_EQ(kelvaro::monitor::ThermistorCelsius(3.5f), std::nullopt);
    EXPECT_EQ(kelvaro::monitor::ThermistorCelsius(-1.0f), std::nullopt);  // a failed reading
}

TEST(MeasurementTables, DirectPositionsOnlyWhereChannelsAreRead) {
    for (int r = 0; r < kelvaro::monitor::kPartitionRows; ++r)
        for (int e = 0; e < kelvaro::monitor::kPartitionEntries; ++e) {
            const int pos = kelvaro::monitor::DirectPositionTable[r][e];
            // A negative position marks an entry whose channel is not read. The two tables must
            // agree entry by entry, or a reading would have no place to go.
            EXPECT_EQ(pos >= 0, kelvaro::monitor::DirectChannelTable[r][e] == 1) << r << "," << e;
            // On the page, position 7 shows the external thermistor, so cells have to stay below
            // it.
            EXPECT_LT(pos, 7);
        }
}

TEST(MeasurementPartitionRow, RuleMessageAndClamp) {
    // The expected rows follow the configured partitions, cut to 0..maxRow: one chip uses its
    // partition minus 4, two chips use the sum minus 5. So 6 gives row 2, 3 with 5 gives row 3,
    // and 6 with 7 gives 8, cut to 7. A partition of -1 is not configured: the message appears,
    // and one chip falls back to row 2, two chips to the last row. With two chips, one missing
    // partition is enough to cause this.
    struct Case {
        bool single;
        int main, companion, maxRow, row;
        bool message;
    } cases[] = {
        {true, 4, -1, 6, 0, false},  {true, 6, -1, 6, 2, false}, {true, -1, -1, 6, 2, true}, {true, 0, -1, 6, 0, false},
        {true, 15, -1, 6, 6, false}, {false, 5, 6, 6, 6, false}, {false, 3, 5, 6, 3, false}, {false, -1, 5, 6, 6, true},
        {false, 5, -1, 7, 7, true},  {false, 6, 7, 7, 7, false}, {false, 0, 0, 6, 0, false},
    };
    for (const Case& c : cases) {
        FakeBoard b;
        b.Direct(c.single);
        b.state.MainCellPartition = c.main;
        b.state.CompanionCellPartition = c.companion;
        EXPECT_EQ(kelvaro::monitor::PartitionRow(b.services, kPage, c.maxRow), c.row) << c.main << "/" << c.companion;
        EXPECT_EQ(b.prompts.Messages(), c.message ? Lines{kelvaro::monitor::kConfigurePartitionText} : Lines{});
        // The row comes from the shared board state alone, so asking for it costs no bus traffic.
        EXPECT_TRUE(b.io.Calls().empty());
    }
}

TEST(MeasurementPartitionByte, ShownStep) {
    // The low nibble is the main chip's partition and the high nibble the companion's. Through the
    // controller the byte is read and also updates the shared state: 64H stores 4 and 6. In the
    // direct arrangement it is built from the state instead: two chips start from 75H and replace
    // the nibbles that are configured, so main 3 alone gives 73H, while a lone chip gives 07H or
    // its partition. A failed read leaves byte and state as they were, without a message.
    struct Case {
        const char* name;
        bool relay, single;
        int main, companion;
        std::vector<Reply> replies;
        uint8_t before, after;
        int mainAfter, companionAfter;
    } cases[] = {
        {"relay read", true, true, -1, -1, {{1, {}}, {1, {0x64}}}, 0x75, 0x64, 4, 6},
        {"relay read fails", true, false, 3, 2, {{1, {}}, {0, {}}}, 0x75, 0x75, 3, 2},
        {"direct single, none", false, true, -1, -1, {}, 0x75, 0x07, -1, -1},
        {"direct single, 4", false, true, 4, -1, {}, 0x75, 0x04, 4, -1},
        {"direct two, none", false, false, -1, -1, {}, 0x11, 0x75, -1, -1},
        {"direct two, main", false, false, 3, -1, {}, 0x11, 0x73, 3, -1},
        {"direct two, both", false, false, 5, 6, {}, 0x11, 0x65, 5, 6},
    };
    for (const Case& c : cases) {
        FakeBoard b;
        if (c.relay)
            b.Relay(c.single);
        else
            b.Direct(c.single);
        b.state.MainCellPartition = c.main;
        b.state.CompanionCellPartition = c.companion;
        // Replies are used up in call order: the first answers the command write, the second the
        // read after it. A leading 0 is a failed transfer.
        for (const Reply& r : c.replies) b.io.Push(r);
        kelvaro::monitor::Measurement m(b.services, kPage, c.before);
        m.UpdatePartitionByte();
        EXPECT_EQ(m.PartitionByte(), c.after) << c.name;
        EXPECT_EQ(b.state.MainCellPartition, c.mainAfter) << c.name;
        EXPECT_EQ(b.state.CompanionCellPartition, c.companionAfter) << c.name;
        EXPECT_EQ(b.io.Trace(), c.relay ? Lines({"IOWrite_Noaddr AA : 42 01", "IORead_Noaddr AA n=1"}) : Lines{})
            << c.name;
        EXPECT_TRUE(b.prompts.Messages().empty());
    }
}

struct ChannelCase {
    const char* name;
    bool relay;
    // Limits which cells are asked for over the controller: a cell channel above its chip's nibble
    // reads 0 V without a bus call.
    uint8_t partitionByte;
    uint8_t chip, channel;
    std::vector<Reply> replies;
    // A failure gives -1.0. A genuine reading can be negative too, so the test looks at Failed and
    // LastReadOk as well.
    float volts;
    Lines bus;
    Lines messages;
    // Milliseconds slept: one 64 for a direct reading that gets as far as the converter, otherwise
    // nothing.
    std::vector<unsigned> waits;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name;
// otherwise it would dump the object's bytes.
void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name;
}

class MeasurementReadTest : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(MeasurementReadTest, BusValueAndFailure) {
    const ChannelCase& c = GetParam();
    FakeBoard b;
    if (c.relay)
        b.Relay(false);
    else
        b.Direct(false, true);
    for (const Reply& r : c.replies) b.io.Push(r);
    kelvaro::monitor::Measurement m(b.services, kPage, c.partitionByte);
    const float v = m.Read(c.chip, c.channel);
    EXPECT_FLOAT_EQ(v, c.volts);
    EXPECT_EQ(b.io.Trace(), c.bus);
    EXPECT_EQ(b.prompts.Messages(), c.messages);
    EXPECT_EQ(m.Failed(), !c.messages.empty());
    EXPECT_EQ(m.LastReadOk(), c.messages.empty());
    EXPECT_EQ(b.sleeper.waits, c.waits);
    for (const auto& s : b.prompts.shown) EXPECT_EQ(s.owner, kPage);
}

const std::string kAnalogFailed = kelvaro::monitor::kReadAnalogFailedText;
const std::string kWriteFailed = kelvaro::monitor::kAnalogOutWriteFailedText;

// Controller commands are 20H plus the channel for the main chip and 30H plus the channel for the
// companion, then the answer length: companion channel 6 is 36 02. A direct select keeps the upper
// bits of 03H and replaces the low nibble: C5H with channel 2 becomes C2H. A companion reading
// first needs the main chip's output on channel 6, so C2H becomes C6H; when 46H is found there,
// that write is skipped. The failure cases end at the failed transfer, and a failed write has a
// message of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeasurementReadTest,
    ::testing::Values(
        ChannelCase{"relay main cell",
                    true,
                    0x65,
                    0,
                    3,
                    {{1, {}}, {1, {0xFF, 0x9C}}},
                    -0.100f,
                    {"IOWrite_Noaddr AA : 23 02", "IORead_Noaddr AA n=2"},
                    {},
                    {}},
        ChannelCase{"relay main above nibble", true, 0x64, 0, 5, {}, 0.0f, {}, {}, {}},
        ChannelCase{"relay main thermistor ignores nibble",
                    true,
                    0x60,
                    0,
                    8,
                    {{1, {}}, {1, {0x03, 0xE8}}},
                    1.0f,
                    {"IOWrite_Noaddr AA : 28 02", "IORead_Noaddr AA n=2"},
                    {},
                    {}},
        ChannelCase{"relay companion cell",
                    true,
                    0x65,
                    1,
                    6,
                    {{1, {}}, {1, {0x0F, 0xA0}}},
                    4.0f,
                    {"IOWrite_Noaddr AA : 36 02", "IORead_Noaddr AA n=2"},
                    {},
                    {}},
        ChannelCase{"relay companion above nibble", true, 0x55, 1, 6, {}, 0.0f, {}, {}, {}},
        ChannelCase{"relay companion thermistor", true, 0x77, 1, 8, {}, 0.0f, {}, {}, {}},
        ChannelCase{"relay failed",
                    true,
                    0x65,
                    0,
                    1,
                    {{1, {}}, {0, {}}},
                    -1.0f,
                    {"IOWrite_Noaddr AA : 21 02", "IORead_Noaddr AA n=2"},
                    {kAnalogFailed},
                    {}},
        ChannelCase{"direct main",
                    false,
                    0x75,
                    0,
                    2,
                    {{1, {0xC5}}, {1, {}}, {1, {0x10, 0x00, 0x55}}},
                    3.300f,
                    {"IORead 50 03 n=1", "IOWrite 50 03 : C2", "IORead_Noaddr 94 n=3"},
                    {},
                    {64}},
        ChannelCase{"direct main internal",
                    false,
                    0x75,
                    0,
                    9,
                    {{1, {0x41}}, {1, {}}, {1, {0x10, 0x00, 0}}},
                    1.650f,
                    {"IORead 50 03 n=1", "IOWrite 50 03 : 49", "IORead_Noaddr 94 n=3"},
                    {},
                    {64}},
        ChannelCase{"direct companion reroutes",
                    false,
                    0x75,
                    1,
                    4,
                    {{1, {0xC2}}, {1, {}}, {1, {0x87}}, {1, {}}, {1, {0x08, 0x00}}},
                    1.650f,
                    {"IORead 50 03 n=1", "IOWrite 50 03 : C6", "IORead 52 03 n=1", "IOWrite 52 03 : 84",
                     "IORead_Noaddr 94 n=3"},
                    {},
                    {64}},
        ChannelCase{"direct companion already routed",
                    false,
                    0x75,
                    1,
                    1,
                    {{1, {0x46}}, {1, {0x00}}, {1, {}}, {1, {0x08, 0x00}}},
                    1.650f,
                    {"IORead 50 03 n=1", "IORead 52 03 n=1", "IOWrite 52 03 : 01", "IORead_Noaddr 94 n=3"},
                    {},
                    {64}},
        ChannelCase{
            "direct route read fails", false, 0x75, 1, 1, {{0, {}}}, -1.0f, {"IORead 50 03 n=1"}, {kAnalogFailed}, {}},
        ChannelCase{"direct route write fails",
                    false,
                    0x75,
                    1,
                    1,
                    {{1, {0x00}}, {0, {}}},
                    -1.0f,
                    {"IORead 50 03 n=1", "IOWrite 50 03 : 06"},
                    {kWriteFailed},
                    {}},
        ChannelCase{
            "direct select read fails", false, 0x75, 0, 1, {{0, {}}}, -1.0f, {"IORead 50 03 n=1"}, {kAnalogFailed}, {}},
        ChannelCase{"direct select fails",
                    false,
                    0x75,
                    0,
                    1,
                    {{1, {0x00}}, {0, {}}},
                    -1.0f,
                    {"IORead 50 03 n=1", "IOWrite 50 03 : 01"},
                    {kWriteFailed},
                    {}},
        ChannelCase{"direct converter fails",
                    false,
                    0x75,
                    0,
                    1,
                    {{1, {0x00}}, {1, {}}, {0, {}}},
                    -1.0f,
                    {"IORead 50 03 n=1", "IOWrite 50 03 : 01", "IORead_Noaddr 94 n=3"},
                    {kAnalogFailed},
                    {64}}));

TEST(MeasurementWaitScanDone, PausesAndStopsOnDone) {
    for (bool pause : {true, false}) {
        FakeBoard b;
        b.Relay();
        // Only status 2 ends the wait; 0 and 1 both mean keep asking. A query is a command write
        // and a read, so three queries make six calls with two pauses between them.
        b.io.Script({{1, {}}, {1, {0}}, {1, {}}, {1, {1}}, {1, {}}, {1, {2}}});
        EXPECT_TRUE(kelvaro::monitor::WaitScanDone(b.services, kPage, pause, "read failed"));
        EXPECT_EQ(b.io.Trace(), Lines({"IOWrite_Noaddr AA : 64 01", "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 64 01",
                                       "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 64 01", "IORead_Noaddr AA n=1"}));
        // Both pause between reads only: the read that says done ends the wait.
        const std::vector<unsigned> waits = pause ? std::vector<unsigned>{100, 100} : std::vector<unsigned>{10, 10};
        EXPECT_EQ(b.sleeper.waits, waits);
        EXPECT_TRUE(b.prompts.Messages().empty());
    }
}

TEST(MeasurementWaitScanDone, FailedReadAndBound) {
    {
        FakeBoard b;
        b.Relay();
        // The caller supplies the text for a failed read, and the first failure ends the wait: one
        // write, one read, no retry.
        b.io.Script({{1, {}}, {0, {}}});
        EXPECT_FALSE(kelvaro::monitor::WaitScanDone(b.services, kPage, false, "read failed"));
        EXPECT_EQ(b.prompts.Messages(), Lines{"read failed"});
        EXPECT_EQ(b.io.Calls().size(), 2u);
    }
    for (bool pause : {true, false}) {
        FakeBoard b;
        b.Relay();
        b.io.SetResponder([](const qvio32::Call&) { return Reply{1, {1}}; });  // never done
        EXPECT_FALSE(kelvaro::monitor::WaitScanDone(b.services, kPage, pause, "read failed"));
        const size_t reads =
            pause ? kelvaro::monitor::kScanStatusMaxReadsPaused : kelvaro::monitor::kScanStatusMaxReadsPolled;
        EXPECT_EQ(b.io.Calls().size(), 2 * reads);
        // The paused wait pauses after each read that is not done, the polled one between reads only.
        EXPECT_EQ(b.sleeper.waits,
                  std::vector<unsigned>(pause ? reads : reads - 1, pause ? kelvaro::monitor::kScanStatusPauseMs
                                                                         : kelvaro::monitor::kScanStatusPollPauseMs));
        // Both bounds give up after a few seconds.
        unsigned waited = 0;
        for (unsigned w : b.sleeper.waits) waited += w;
        EXPECT_GE(waited + reads * kelvaro::monitor::kScanStatusReadMs, 3000u);
        EXPECT_LE(waited + reads * kelvaro::monitor::kScanStatusReadMs, 6000u);
        EXPECT_EQ(b.prompts.Messages(), Lines{kelvaro::monitor::kScanDoneTimeoutText});
    }
}

// A direct walk reads each chip's 03H once and keeps its flag bits from that
// copy; a reading outside a walk, and every new walk, reads it again, so a
// flag the user changed between them survives.
TEST(MeasurementWalk, ReadsEachChipsAnalogOutOncePerWalk) {
    FakeBoard b;
    b.Direct(false, true);
    kelvaro::testing::BoardDouble board(b.io);
    board.chip[0][kelvaro::chip::AnalogOut] = 0xC0;  // user flags 0 and 1
    board.chip[1][kelvaro::chip::AnalogOut] = 0x40;
    const auto analogOutReads = [&](uint8_t address) {
        int n = 0;
        for (const qvio32::Call& c : b.io.Calls())
            n += c.op == qvio32::Op::IORead && c.address == address && c.reg == kelvaro::chip::AnalogOut;
        return n;
    };
    kelvaro::monitor::Measurement m(b.services, kPage);
    int readings = 0;
    const auto sink = [&](kelvaro::DeviceIndex, int, float) { ++readings; };
    // The companion's readings turn the main chip's 03H to channel 6, yet the main cells need no
    // second read of it: both parts work from the copy taken in this walk.
    const auto walk = [&] {
        m.BeginWalk();
        EXPECT_TRUE(m.ReadChipCells(kelvaro::Companion, 6, 7, sink));
        EXPECT_TRUE(m.ReadChipCells(kelvaro::Main, 6, 5, sink));
        m.EndWalk(true);
    };
    walk();
    EXPECT_EQ(readings, 6 + 5);
    EXPECT_EQ(analogOutReads(0x50), 1);
    EXPECT_EQ(analogOutReads(0x52), 1);
    EXPECT_EQ(board.chip[0][kelvaro::chip::AnalogOut], 0xC1);  // channel 1 last, the flags kept
    EXPECT_EQ(board.chip[1][kelvaro::chip::AnalogOut], 0x41);

    // Bit 6 is cleared behind the back of the measurement. A copy kept from the first walk would
    // write C1H again; 81H at the end shows that the new value was read.
    board.chip[0][kelvaro::chip::AnalogOut] = 0x81;  // user flag 0 switched off between the walks
    walk();
    EXPECT_EQ(analogOutReads(0x50), 2);
    EXPECT_EQ(analogOutReads(0x52), 2);
    EXPECT_EQ(board.chip[0][kelvaro::chip::AnalogOut], 0x81);

    // Outside a walk a Read fetches 03H again, so these two take the count from 2 to 4.
    m.Read(kelvaro::Main, 2);
    m.Read(kelvaro::Main, 3);
    EXPECT_EQ(analogOutReads(0x50), 4);
    EXPECT_EQ(board.chip[0][kelvaro::chip::AnalogOut], 0x83);
    EXPECT_FALSE(m.Failed());
    EXPECT_TRUE(b.prompts.Messages().empty());
}

}  // namespace
