/*
 * Drives the monitor page's logic against a fake view and a scripted board, and checks what
 * reaches the fields, lamps, bus and message boxes. Showing the page stops the controller's own
 * scan, waits until it reports done, settles the partition byte and runs a full scan of
 * temperatures, cells and pack voltage. A refresh repeats the handshake for the chosen item, while
 * a poll tick calls FullScan directly. Much of the checking concerns state carried between scans:
 * the last sum for the rate, the failure flag, the configure message already given and the
 * partitions in the shared board state.
 */
#include "pages/monitor/monitor_logic.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pages/monitor/measurement.h"
#include "tests/support/board_double.h"
#include "tests/support/board_fixture.h"
#include "tests/support/relay_commands.h"

using kelvaro::LampState;
using kelvaro::monitor::MonitorField;
using kelvaro::monitor::MonitorLamp;
using kelvaro::monitor::MonitorLogic;
using kelvaro::testing::BoardDouble;
using kelvaro::testing::FakeBoard;
namespace command = kelvaro::testing::command;
using command::IsAnalogRead;
using command::ReadAnalog;
using command::ReadController;
using command::WriteController;
using qvio32::Call;
using qvio32::Op;
using qvio32::Reply;
using Lines = std::vector<std::string>;

namespace {

int kOwnerTag;
kelvaro::Owner const kPage{&kOwnerTag};

// Records what the logic pushes and answers its questions from public fields. The maps keep the
// last value per key, so a missing key means the logic did not touch that field, which differs
// from an empty text written on purpose.
class FakeView final : public kelvaro::monitor::MonitorView {
public:
    // Column 0 is the main chip and 1 the companion. Positions 0 to 6 are cells, 7 the external
    // thermistor and 8 the internal sensor.
    void SetReadingText(int column, int position, const std::string& text) override {
        readings[{column, position}] = text;
    }
    void SetFieldText(MonitorField field, const std::string& text) override { fields[field] = text; }
    void SetLampState(MonitorLamp lamp, LampState state) override { lamps[lamp] = state; }
    int MonitorItem() const override { return item; }
    int OverVoltageItem() const override { return overItem; }
    int UnderVoltageItem() const override { return underItem; }
    kelvaro::monitor::MonitorRadios Radios() const override { return radios; }
    void SetBusy(bool busy) override { busyChanges.push_back(busy); }

    // Main-chip cell fields CELL1..CELL6 as shown ("" = empty, "?" = never touched).
    std::vector<std::string> MainCells() const {
        std::vector<std::string> out;
        for (int i = 0; i < 6; ++i) {
            auto it = readings.find({0, i});
            out.push_back(it == readings.end() ? "?" : it->second);
        }
        return out;
    }
    std::string Field(MonitorField f) const {
        auto it = fields.find(f);
        return it == fields.end() ? "?" : it->second;
    }
    std::string At(int column, int position) const {
        auto it = readings.find({column, position});
        return it == readings.end() ? "?" : it->second;
    }

    int item = kelvaro::monitor::kMonitorItemAll;
    int overItem = kelvaro::monitor::kDefaultOverVoltageItem;
    int underItem = kelvaro::monitor::kDefaultUnderVoltageItem;
    kelvaro::monitor::MonitorRadios radios;
    std::map<std::pair<int, int>, std::string> readings;
    std::map<MonitorField, std::string> fields;
    std::map<MonitorLamp, LampState> lamps;
    // Keeps the order of the changes, so a test can see that busy was switched on once and then
    // off.
    std::vector<bool> busyChanges;
};

// The board double as these tests start it: the controller's partition byte
// 75H, done scanning, and no readings until a test sets them.
BoardDouble RelayBoard() {
    BoardDouble board;
    board.SetPartition(0x75);
    return board;
}

// Members are built in this order, and logic is made from the other two, so it must stay last.
struct Page {
    FakeBoard board;
    FakeView view;
    MonitorLogic logic{board.services, view, kPage};
};

std::vector<std::string> Texts(const char* t) {
    return {t};
}

// Both ways of being hidden are tried: before the first show, and after a show and a hide. The
// records are cleared in between because the show itself talks to the board.
TEST(MonitorLogic, HiddenPageTouchesNothing) {
    Page p;
    p.board.Relay();
    p.logic.SetPollInterval(1);
    EXPECT_EQ(p.logic.FullScan(), kelvaro::ScanResult::NoRate);
    p.logic.OnPageShown(true);
    p.logic.OnPageShown(false);
    p.board.io.ClearCalls();
    p.board.prompts.Clear();
    EXPECT_EQ(p.logic.FullScan(), kelvaro::ScanResult::NoRate);
    EXPECT_TRUE(p.board.io.Calls().empty());
    EXPECT_TRUE(p.board.prompts.shown.empty());
}

TEST(MonitorLogic, ShownRelayHandshakePartitionAndScan) {
    Page p;
    p.board.Relay();
    BoardDouble ctrl = RelayBoard();
    ctrl.SetPartition(0x04);
    ctrl.SetPackMillivolts(0x3A98);  // 15.000 V
    // Channels 1 to 4 read 3.1, 3.2, 3.3 and 3.4 V, so a field shows which channel fed it, and
    // together they make 13.000. The pack register says 15.000, which proves that pack voltage and
    // cell sum come from separate sources.
    for (int ch = 1; ch <= 4; ++ch) ctrl.millivolts[kelvaro::Main][ch] = static_cast<int16_t>(3000 + ch * 100);
    ctrl.millivolts[kelvaro::Main][8] = 900;   // external thermistor, volts
    ctrl.millivolts[kelvaro::Main][9] = 1310;  // internal sensor
    // std::ref keeps the responder on this very object. std::function would otherwise store a
    // copy, and later changes to ctrl would not reach the board.
    p.board.io.SetResponder(std::ref(ctrl));
    // The item goes out as the last byte of the stop command, though the show still runs a full
    // scan.
    p.view.item = 3;  // "CELL4"
    p.logic.OnPageShown(true);

    const Lines trace = p.board.io.Trace();
    ASSERT_GE(trace.size(), 6u);
    // Stop-scan handshake [1, sel], a status read that says done (no pause after it), then the partition.
    EXPECT_EQ(Lines(trace.begin(), trace.begin() + 6),
              Lines({"IOWrite_Noaddr AA : E1 02 01 03", "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 64 01",
                     "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 42 01", "IORead_Noaddr AA n=1"}));
    EXPECT_TRUE(p.board.sleeper.waits.empty());
    EXPECT_EQ(p.logic.PartitionByte(), 0x04);
    // The byte 04H is split into both partitions even with one chip, so the companion's becomes 0
    // and no longer counts as unconfigured.
    EXPECT_EQ(p.board.state.MainCellPartition, 4);
    EXPECT_EQ(p.board.state.CompanionCellPartition, 0);

    // Partition 4: the controller's channels 1..4 go to CELL1, CELL3, CELL4, CELL6.
    EXPECT_EQ(p.view.MainCells(), Lines({"3.100", "", "3.200", "3.300", "", "3.400"}));
    EXPECT_EQ(p.view.At(0, 7), "0.900");
    EXPECT_EQ(p.view.At(0, 8), "1.310");
    EXPECT_EQ(p.view.Field(MonitorField::PackVoltage), "15.000");
    EXPECT_EQ(p.view.Field(MonitorField::CellSum), "13.000");
    EXPECT_EQ(p.view.Field(MonitorField::Rate), "?");  // first scan
    EXPECT_TRUE(p.board.prompts.shown.empty());
    EXPECT_EQ(p.view.busyChanges, std::vector<bool>({true, false}));
}

// Temperatures come first, commands 29H and 28H, then the cells from channel 1 up. Partition 4
// fills four fields and leaves CELL2 and CELL5 empty. Without a partition CELL6 shows 0.000 and
// not an empty text, because row 2 has six cells; the low nibble 5 of the byte only keeps channel
// 6 off the bus, so no 26H is sent.
TEST(MonitorLogic, RelaySingleChipWalks) {
    struct Case {
        const char* name;
        int partition;  // -1: not configured (a failed partition read keeps it so)
        Lines cells;
        bool message;
        Lines analog;  // relayed analog frames, in order
    } cases[] = {
        {"partition 4", 4, {"1.001", "", "1.002", "1.003", "", "1.004"}, false, {"29", "28", "21", "22", "23", "24"}},
        {"partition 6",
         6,
         {"1.001", "1.002", "1.003", "1.004", "1.005", "1.006"},
         false,
         {"29", "28", "21", "22", "23", "24", "25", "26"}},
        // Not configured: row 2, the default partition byte 75H stops the walk after channel 5.
        {"none",
         -1,
         {"1.001", "1.002", "1.003", "1.004", "1.005", "0.000"},
         true,
         {"29", "28", "21", "22", "23", "24", "25"}},
    };
    for (const Case& c : cases) {
        Page p;
        p.board.Relay();
        BoardDouble ctrl = RelayBoard();
        for (int ch = 1; ch <= 7; ++ch) ctrl.millivolts[kelvaro::Main][ch] = static_cast<int16_t>(1000 + ch);
        if (c.partition >= 0) ctrl.SetPartition(static_cast<uint8_t>(c.partition));
        // A controller query is a command write followed by a read without a register number, so
        // the read to fail is recognised by the command the double saw last.
        p.board.io.SetResponder([&](const Call& call) {
            // A failed partition read leaves the pages' partitions unconfigured.
            if (c.partition < 0 && call.op == Op::IORead_Noaddr &&
                ctrl.LastCommand() == ReadController(kelvaro::ctrl::CellPartition))
                return Reply{0, {}};
            return ctrl(call);
        });
        p.logic.OnPageShown(true);
        EXPECT_EQ(p.view.MainCells(), c.cells) << c.name;
        EXPECT_EQ(p.board.prompts.Messages(), c.message ? Texts(kelvaro::monitor::kConfigurePartitionText) : Lines{})
            << c.name;
        Lines analog;
        for (const Call& call : p.board.io.Calls())
            if (call.op == Op::IOWrite_Noaddr && IsAnalogRead(call.data[0])) {
                // Two hex digits and the terminator; the command is one byte, so it fits.
                char buf[4];
                std::snprintf(buf, sizeof buf, "%02X", call.data[0]);
                analog.push_back(buf);
            }
        EXPECT_EQ(analog, c.analog) << c.name;
    }
}

TEST(MonitorLogic, RelayTwoChipPartitionsFiveAndSixUseRowSix) {
    Page p;
    p.board.Relay(false);
    BoardDouble ctrl = RelayBoard();
    ctrl.SetPartition(0x65);
    for (int ch = 1; ch <= 7; ++ch) {
        ctrl.millivolts[kelvaro::Main][ch] = static_cast<int16_t>(3000 + ch);
        ctrl.millivolts[kelvaro::Companion][ch] = static_cast<int16_t>(3500 + ch);
    }
    ctrl.millivolts[kelvaro::Companion][9] = 1100;
    p.board.io.SetResponder(std::ref(ctrl));
    p.logic.OnPageShown(true);
    EXPECT_EQ(p.view.MainCells(), Lines({"3.001", "3.002", "3.003", "3.004", "3.005", ""}));
    for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(p.logic.Reading(1, i), 3.501f + 0.001f * i);
    EXPECT_EQ(p.view.At(1, 5), "");
    EXPECT_EQ(p.view.At(1, 6), "");
    EXPECT_EQ(p.view.At(1, 4), "3.505");
    EXPECT_EQ(p.view.At(1, 8), "1.100");
    // Selection 0 is the main chip; the walk must hand it back after visiting the companion.
    EXPECT_EQ(p.logic.ChipSelection(), 0);
    EXPECT_EQ(p.view.Field(MonitorField::CellSum), "32.530");
    EXPECT_TRUE(p.board.prompts.Messages().empty());
}

// One full scan in the direct arrangement, single-chip, partition 6 (row 2):
// every channel is selected through 03H, settles 64 ms and is converted; 03H
// is read once, before the first select, for the user flags it also holds.
TEST(MonitorLogic, DirectSingleChipTransferSequence) {
    Page p;
    p.board.Direct(true);
    p.board.state.MainCellPartition = 6;
    p.logic.OnPageShown(false);  // keep the show's handshake out of the trace
    p.board.io.SetResponder([](const Call& c) {
        if (c.op == Op::IORead_Noaddr && c.address == 0x94) return Reply{1, {0x10, 0x00, 0x00}};
        if (c.op == Op::IORead_Noaddr && c.count == 1) return Reply{1, {2}};  // scan done
        // A read of 03H also ends up at this empty reply and counts as 0, which is why the selects
        // below carry no flag bits.
        return Reply{1, {}};                                                  // pack voltage 0000H
    });
    p.logic.OnPageShown(true);
    const Lines t = p.board.io.Trace();
    ASSERT_GT(t.size(), 3u);
    // The direct arrangement stops the scan with a register write to 21H instead of a command
    // frame. The last byte, 08, is the view's item, here the one for all.
    EXPECT_EQ(Lines(t.begin(), t.begin() + 3),
              Lines({"IOWrite AA 21 : 01 08", "IOWrite_Noaddr AA : 64 01", "IORead_Noaddr AA n=1"}));
    Lines expected;
    // Channel 7 is converted although the row shows six cells; the sum of 19.800 is six times
    // 3.300, so the seventh reading stays out of it.
    for (int ch : {9, 8, 1, 2, 3, 4, 5, 6, 7}) {
        char sel[32];
        std::snprintf(sel, sizeof sel, "IOWrite 50 03 : %02X", ch);
        if (ch == 9) expected.push_back("IORead 50 03 n=1");
        expected.push_back(sel);
        expected.push_back("IORead_Noaddr 94 n=3");
    }
    expected.push_back("IOWrite_Noaddr AA : 68 02");
    expected.push_back("IORead_Noaddr AA n=2");
    EXPECT_EQ(Lines(t.begin() + 3, t.end()), expected);
    // The handshake's status read said done at once: only the readings' settling waits.
    EXPECT_EQ(p.board.sleeper.waits, std::vector<unsigned>(9, 64));
    EXPECT_EQ(p.logic.PartitionByte(), 0x06);
    EXPECT_EQ(p.view.MainCells(), Lines(6, "3.300"));
    EXPECT_EQ(p.view.At(0, 8), "1.650");
    EXPECT_EQ(p.view.Field(MonitorField::PackVoltage), "19.800");  // register 0: the sum
    EXPECT_FALSE(p.logic.ScanFailed());
}

// Direct, two chips, no partition configured: byte 75H, row 6; companion
// channels are routed through the main chip's channel 6 before each reading.
TEST(MonitorLogic, DirectTwoChipUnconfigured) {
    Page p;
    p.board.Direct(false, true);
    // Plays the main chip's 03H: the responder stores each select here, and a read returns the
    // latest one.
    uint8_t route = 0x40;
    std::vector<int> mainWrites, companionChannels;
    int mainReads = 0, companionReads = 0;
    p.board.io.SetResponder([&](const Call& c) {
        if (c.op == Op::IOWrite && c.address == 0x50) mainWrites.push_back(route = c.data[0]);
        if (c.op == Op::IOWrite && c.address == 0x52) companionChannels.push_back(c.data[0]);
        if (c.op == Op::IORead && c.address == 0x52) ++companionReads;
        if (c.op == Op::IORead && c.address == 0x50) {
            ++mainReads;
            return Reply{1, {route}};
        }
        if (c.op == Op::IORead_Noaddr && c.address == 0x94) return Reply{1, {0x0C, 0x00}};  // 2.475 V
        if (c.op == Op::IORead_Noaddr && c.count == 1) return Reply{1, {2}};
        return Reply{1, {}};
    });
    p.logic.OnPageShown(true);
    EXPECT_EQ(p.logic.PartitionByte(), 0x75);
    EXPECT_EQ(p.board.prompts.Messages(), Texts(kelvaro::monitor::kConfigurePartitionText));
    // Row 6: companion channels 7, 5..1 (7 lands in position 5), after its internal sensor.
    EXPECT_EQ(companionChannels, std::vector<int>({9, 7, 5, 4, 3, 2, 1}));
    // The route is written once, when the main chip's output is not yet channel 6;
    // user flag 0 (bit 6) stays set through every select.
    EXPECT_EQ(mainWrites, std::vector<int>({0x49, 0x48, 0x46, 0x45, 0x44, 0x43, 0x42, 0x41}));
    // Each chip's 03H is read once in the scan: only the scan writes it meanwhile.
    EXPECT_EQ(mainReads, 1);
    EXPECT_EQ(companionReads, 1);
    EXPECT_EQ(p.view.MainCells(), Lines({"2.475", "2.475", "2.475", "2.475", "2.475", ""}));
    EXPECT_EQ(p.view.At(1, 5), "");  // read into position 5 but not a cell of row 6
    EXPECT_EQ(p.view.At(1, 4), "2.475");
}

// The direct two-chip arrangement never gets a companion partition: the
// message comes once, not on every polling tick, and again only after a
// partition changed; every scan still reads with the default row.
TEST(MonitorLogic, ConfigureMessageOnceUntilAPartitionChanges) {
    Page p;
    p.board.Direct(false, true);
    p.board.io.SetResponder([](const Call& c) {
        if (c.op == Op::IORead_Noaddr && c.count == 1) return Reply{1, {2}};
        return Reply{1, {0x0C, 0x00}};
    });
    p.logic.OnPageShown(true);
    EXPECT_EQ(p.board.prompts.Messages(), Texts(kelvaro::monitor::kConfigurePartitionText));
    p.logic.SetPollInterval(1);
    const auto converterReads = [&] {
        int n = 0;
        for (const Call& c : p.board.io.Calls()) n += c.op == Op::IORead_Noaddr && c.address == 0x94;
        return n;
    };
    const int perScan = converterReads();
    ASSERT_GT(perScan, 0);
    for (int tick = 0; tick < 3; ++tick) p.logic.FullScan();
    p.logic.OnPageShown(false);
    p.logic.OnPageShown(true);
    EXPECT_EQ(p.board.prompts.Messages(), Texts(kelvaro::monitor::kConfigurePartitionText));
    // The first show, three ticks and the second show make five scans, together five times as long
    // as the first: a missing partition does not shorten a scan.
    EXPECT_EQ(converterReads(), 5 * perScan);

    // A changed partition arms the message again although the set is still incomplete. The second
    // scan finds nothing new and stays quiet, so the total is 2 and not 3.
    p.board.state.MainCellPartition = 5;  // the companion's is still missing
    p.logic.FullScan();
    p.logic.FullScan();
    EXPECT_EQ(p.board.prompts.Messages(), Lines(2, kelvaro::monitor::kConfigurePartitionText));
    EXPECT_FALSE(p.logic.ScanFailed());
}

TEST(MonitorLogic, FailedReadingStopsEveryLaterScan) {
    Page p;
    p.board.Relay();
    BoardDouble ctrl = RelayBoard();
    ctrl.SetPartition(0x06);
    // Switched off later, to show that the failure is remembered by the page and not caused by the
    // board again.
    bool failCell3 = true;
    p.board.io.SetResponder([&](const Call& c) {
        if (failCell3 && c.op == Op::IORead_Noaddr && ctrl.LastCommand() == ReadAnalog(kelvaro::Main, 3))
            return Reply{0, {}};
        return ctrl(c);
    });
    p.view.SetReadingText(0, 3, "old");
    p.logic.OnPageShown(true);
    EXPECT_TRUE(p.logic.ScanFailed());
    EXPECT_EQ(p.board.prompts.Messages(), Texts(kelvaro::monitor::kReadAnalogFailedText));
    EXPECT_EQ(p.view.At(0, 3), "old");  // the scan ended before showing cells
    EXPECT_EQ(p.view.Field(MonitorField::CellSum), "?");

    failCell3 = false;
    p.board.io.ClearCalls();
    p.board.prompts.Clear();
    p.logic.SetPollInterval(1);
    // The result comes from the stored failure: the board would answer now, but no call goes out
    // and no message box repeats with the ticks.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.logic.FullScan(), kelvaro::ScanResult::Failed);
    EXPECT_TRUE(p.board.io.Calls().empty());
    EXPECT_TRUE(p.board.prompts.shown.empty());

    // Showing again runs the handshake and the partition step, then nothing more.
    p.logic.OnPageShown(false);
    p.logic.OnPageShown(true);
    // Four calls for the handshake and two for the partition; a scan would add its own to these.
    EXPECT_EQ(p.board.io.Trace().size(), 6u);
}

TEST(MonitorLogic, FailureInCompanionPartRestoresMainSelection) {
    Page p;
    p.board.Relay(false);
    BoardDouble ctrl = RelayBoard();
    ctrl.SetPartition(0x65);
    p.board.io.SetResponder([&](const Call& c) {
        // Companion channel 3 fails in the middle of the companion's cells, while that chip is
        // selected, so the selection has to be put back on the failure path too.
        if (c.op == Op::IORead_Noaddr && ctrl.LastCommand() == ReadAnalog(kelvaro::Companion, 3)) return Reply{0, {}};
        return ctrl(c);
    });
    p.logic.OnPageShown(true);
    EXPECT_TRUE(p.logic.ScanFailed());
    EXPECT_EQ(p.logic.ChipSelection(), 0);
}

TEST(MonitorLogic, RateAfterSecondScan) {
    Page p;
    p.board.Relay();
    BoardDouble ctrl = RelayBoard();
    ctrl.SetPartition(0x06);
    for (int ch = 1; ch <= 6; ++ch) ctrl.millivolts[kelvaro::Main][ch] = 3300;
    p.board.io.SetResponder(std::ref(ctrl));
    p.view.fields[MonitorField::Rate] = "before";
    p.logic.OnPageShown(true);  // first scan: rate left as it was
    EXPECT_EQ(p.view.Field(MonitorField::Rate), "before");

    p.logic.SetPollInterval(2);
    // The sum drops by 10 mV over an interval of 2, which makes -5.0 in the rate field. The next
    // scan meets the same sum and shows 0.0, so a scan leaves its own sum behind as the new
    // reference.
    ctrl.millivolts[kelvaro::Main][2] = 3290;  // sum 0.010 V lower
    EXPECT_EQ(p.logic.FullScan(), kelvaro::ScanResult::RateShown);
    EXPECT_EQ(p.view.Field(MonitorField::Rate), "   -5.0");
    EXPECT_EQ(p.logic.FullScan(), kelvaro::ScanResult::RateShown);
    EXPECT_EQ(p.view.Field(MonitorField::Rate), "    0.0");
}

TEST(MonitorLogic, RateNeedsAPollPeriod) {
    Page p;
    p.board.Relay();
    BoardDouble ctrl = RelayBoard();
    ctrl.SetPartition(0x06);
    p.board.io.SetResponder(std::ref(ctrl));
    p.logic.OnPageShown(true);
    // The rate is the change in the sum divided by the interval, so without an interval there is
    // nothing to show.
    EXPECT_EQ(p.logic.FullScan(), kelvaro::ScanResult::NoRate);  // a previous scan exists, but no period yet
    EXPECT_EQ(p.view.Field(MonitorField::Rate), "?");
    // The earlier scans already left a sum behind, so the first scan with a period shows a rate at
    // once.
    p.logic.SetPollInterval(5);
    EXPECT_EQ(p.logic.FullScan(), kelvaro::ScanResult::RateShown);
    EXPECT_EQ(p.view.Field(MonitorField::Rate), "    0.0");
}

TEST(MonitorLogic, PackVoltageFallsBackToSum) {
    // The sum of 6 times 1.000 V takes the register's place in two cases: a register of 0 is
    // replaced quietly, a failed read also raises its message. The cell sum field reads 6.000 in
    // all three cases, whatever the register does.
    struct Case {
        const char* name;
        bool readOk;
        uint16_t mv;
        std::string pack;
        Lines messages;
    } cases[] = {
        {"register value", true, 12345, "12.345", {}},
        {"register zero", true, 0, "6.000", {}},
        {"read failed", false, 12345, "6.000", {kelvaro::monitor::kReadPackVoltageFailedText}},
    };
    for (const Case& c : cases) {
        Page p;
        p.board.Relay();
        BoardDouble ctrl = RelayBoard();
        ctrl.SetPartition(0x06);
        ctrl.SetPackMillivolts(c.mv);
        for (int ch = 1; ch <= 6; ++ch) ctrl.millivolts[kelvaro::Main][ch] = 1000;
        p.board.io.SetResponder([&](const Call& call) {
            if (!c.readOk && call.op == Op::IORead_Noaddr &&
                ctrl.LastCommand() == ReadController(kelvaro::ctrl::PackVoltage))
                return Reply{0, {}};
            return ctrl(call);
        });
        p.logic.OnPageShown(true);
        EXPECT_EQ(p.view.Field(MonitorField::PackVoltage), c.pack) << c.name;
        EXPECT_EQ(p.view.Field(MonitorField::CellSum), "6.000") << c.name;
        EXPECT_EQ(p.board.prompts.Messages(), c.messages) << c.name;
    }
}

TEST(MonitorLogic, VoltageLamps) {
    // The items are positions in the threshold lists: 2 is 4.20 V and 3 is 4.15 V for the upper
    // limit, 5 is 2.6 V and 0 is 3.1 V for the lower. So 4.160 V is red only because item 3 lowers
    // the upper limit, and 3.050 V only because item 0 raises the lower one.
    struct Case {
        const char* name;
        int overItem, underItem;
        int16_t cellMv;  // CELL3; the others read 3.500 V
        LampState over, under;
    } cases[] = {
        {"all inside", 2, 5, 3500, LampState::Green, LampState::Green},
        {"above 4.20", 2, 5, 4210, LampState::Red, LampState::Green},
        {"equal to 4.20 is not above", 2, 5, 4200, LampState::Green, LampState::Green},
        {"above 4.15 with that item", 3, 5, 4160, LampState::Red, LampState::Green},
        {"below 2.6", 2, 5, 2590, LampState::Green, LampState::Red},
        {"below 3.1 with item 0", 0, 0, 3050, LampState::Green, LampState::Red},
    };
    for (const Case& c : cases) {
        Page p;
        p.board.Relay();
        BoardDouble ctrl = RelayBoard();
        ctrl.SetPartition(0x06);
        for (int ch = 1; ch <= 6; ++ch) ctrl.millivolts[kelvaro::Main][ch] = 3500;
        ctrl.millivolts[kelvaro::Main][3] = c.cellMv;
        p.board.io.SetResponder(std::ref(ctrl));
        p.view.overItem = c.overItem;
        p.view.underItem = c.underItem;
        p.logic.OnPageShown(true);
        EXPECT_EQ(p.view.lamps[MonitorLamp::OverVoltage], c.over) << c.name;
        EXPECT_EQ(p.view.lamps[MonitorLamp::UnderVoltage], c.under) << c.name;
    }
}

// With the default partition 75H the two-chip row shows five companion cells;
// the two positions it clears read 0 V and must not light "Under Voltage".
TEST(MonitorLogic, ClearedPositionsDoNotLightUnderVoltage) {
    Page p;
    p.board.Relay(false);
    BoardDouble ctrl = RelayBoard();
    ctrl.SetPartition(0x75);
    for (int ch = 1; ch <= 7; ++ch) {
        ctrl.millivolts[kelvaro::Main][ch] = 3700;
        ctrl.millivolts[kelvaro::Companion][ch] = 3700;
    }
    p.board.io.SetResponder(std::ref(ctrl));
    p.logic.OnPageShown(true);
    EXPECT_EQ(p.view.At(1, 6), "");
    // With both chips at 3.7 V the only low values are the 0 V of the cleared positions, so a red
    // lamp here could come from nothing else.
    EXPECT_EQ(p.view.lamps[MonitorLamp::UnderVoltage], LampState::Green);
    ctrl.millivolts[kelvaro::Companion][2] = 2500;  // a companion cell that is shown
    p.logic.FullScan();
    EXPECT_EQ(p.view.lamps[MonitorLamp::UnderVoltage], LampState::Red);
}

// A single-cell refresh shows its reading even after a failed scan; the lamps
// must judge that reading, not only the positions an earlier scan showed.
TEST(MonitorLogic, RefreshedCellLightsLampsAfterFailedScan) {
    for (int16_t mv : {4300, 2000}) {
        Page p;
        p.board.Relay();
        BoardDouble ctrl = RelayBoard();
        ctrl.SetPartition(0x06);
        for (int ch = 1; ch <= 6; ++ch) ctrl.millivolts[kelvaro::Main][ch] = 3700;
        ctrl.millivolts[kelvaro::Main][3] = mv;
        // The internal sensor is the first reading of a scan, so failing it ends the scan before a
        // cell has been read or shown.
        p.board.io.SetResponder([&](const Call& c) {
            if (c.op == Op::IORead_Noaddr &&
                ctrl.LastCommand() == ReadAnalog(kelvaro::Main, kelvaro::chip::Channel_InternalTemp))
                return Reply{0, {}};  // internal sensor
            return ctrl(c);
        });
        p.logic.OnPageShown(true);
        ASSERT_TRUE(p.logic.ScanFailed());
        p.view.item = 2;  // "CELL3": the controller's channel 3 with partition 6
        // Unlike FullScan, a refresh is not held back by the earlier failure.
        p.logic.RefreshSelected();
        EXPECT_EQ(p.view.At(0, 2), mv == 4300 ? "4.300" : "2.000");
        // 4.300 V lies above the default upper limit and 2.000 V below the default lower one, so
        // each lamp turns red in exactly one of the two passes.
        EXPECT_EQ(p.view.lamps[MonitorLamp::OverVoltage], mv == 4300 ? LampState::Red : LampState::Green) << mv;
        EXPECT_EQ(p.view.lamps[MonitorLamp::UnderVoltage], mv == 2000 ? LampState::Red : LampState::Green) << mv;
    }
}

TEST(MonitorLogic, TemperatureUnits) {
    Page p;
    p.board.Relay();
    BoardDouble ctrl = RelayBoard();
    ctrl.SetPartition(0x06);
    // 9.155 kilohm on the thermistor input.
    ctrl.millivolts[kelvaro::Main][8] = static_cast<int16_t>(3300.0 * 9.155 / (46.4 + 9.155) + 0.5);
    ctrl.millivolts[kelvaro::Main][9] = 1310;
    p.board.io.SetResponder(std::ref(ctrl));
    p.logic.OnPageShown(true);
    EXPECT_EQ(p.view.At(0, 8), "1.310");

    // The units start as volts, and 1 selects degrees Celsius. The two handlers update their own
    // field without a full scan: 1.310 V turns into 25.000.
    p.view.radios.InternalUnit = 1;
    p.logic.OnInternalTempUnit();
    EXPECT_EQ(p.view.At(0, 8), "25.000");
    p.view.radios.ExternalUnit = 1;
    p.logic.OnExternalTempUnit();
    EXPECT_EQ(p.view.At(0, 7), "31.000");

    // Beyond the table (thermistor open: 3.3 V): not a temperature.
    ctrl.millivolts[kelvaro::Main][8] = 3300;
    // The handler takes a new reading, since the changed voltage shows up without a scan in
    // between. At 3300 mV the divider has no finite resistance, so the field gets the no-reading
    // text, and no message box opens.
    p.logic.OnExternalTempUnit();
    EXPECT_EQ(p.view.At(0, 7), kelvaro::monitor::kNoReadingText);
    EXPECT_TRUE(p.board.prompts.Messages().empty());
}

// Item 6 is the external and item 7 the internal temperature, shown at positions 7 and 8.
// Partition 4 puts its channels on CELL1, CELL3, CELL4 and CELL6, so CELL3 is channel 2 and CELL2
// has none: the handshake still runs there, but nothing is measured. The cell refresh also reads
// the pack voltage, the temperature refresh does not.
TEST(MonitorLogic, RefreshSelectedItems) {
    struct Case {
        const char* name;
        bool single;
        int partition;
        int item;
        bool handshake;
        Lines bus;          // after the handshake
        std::string shown;  // field (0, position) after the refresh; "" = untouched
        int position;
    } cases[] = {
        {"CELL3 of partition 4 is the controller's channel 2",
         true,
         4,
         2,
         true,
         {"IOWrite_Noaddr AA : 22 02", "IORead_Noaddr AA n=2", "IOWrite_Noaddr AA : 68 02", "IORead_Noaddr AA n=2"},
         "1.002",
         2},
        {"CELL2 of partition 4 is not in use", true, 4, 1, true, {}, "?", 1},
        {"Internal Temp", true, 6, 7, true, {"IOWrite_Noaddr AA : 29 02", "IORead_Noaddr AA n=2"}, "1.009", 8},
        {"External Temp with two chips does nothing", false, 6, 6, false, {}, "?", 7},
    };
    for (const Case& c : cases) {
        Page p;
        p.board.Relay(c.single);
        // The page is not shown in this test, so no partition step runs and the values go into the
        // shared state directly.
        p.board.state.MainCellPartition = c.partition;
        p.board.state.CompanionCellPartition = 5;
        BoardDouble ctrl = RelayBoard();
        for (int ch = 1; ch <= 9; ++ch) ctrl.millivolts[kelvaro::Main][ch] = static_cast<int16_t>(1000 + ch);
        p.board.io.SetResponder(std::ref(ctrl));
        p.view.item = c.item;
        p.logic.RefreshSelected();
        Lines bus = p.board.io.Trace();
        if (!c.handshake) {
            EXPECT_TRUE(bus.empty()) << c.name;
        } else {
            char hs[40];
            std::snprintf(hs, sizeof hs, "IOWrite_Noaddr AA : E1 02 01 %02X", c.item);
            ASSERT_GE(bus.size(), 4u) << c.name;
            EXPECT_EQ(Lines(bus.begin(), bus.begin() + 4),
                      Lines({hs, "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 64 01", "IORead_Noaddr AA n=1"}))
                << c.name;
            EXPECT_EQ(Lines(bus.begin() + 4, bus.end()), c.bus) << c.name;
        }
        EXPECT_EQ(p.view.At(0, c.position), c.shown) << c.name;
        EXPECT_TRUE(p.board.sleeper.waits.empty()) << c.name;  // no pause on refresh
    }
}

TEST(MonitorLogic, RefreshAllRunsFullScanAfterStopAll) {
    Page p;
    p.board.Relay();
    BoardDouble ctrl = RelayBoard();
    ctrl.SetPartition(0x06);
    p.board.io.SetResponder(std::ref(ctrl));
    p.logic.OnPageShown(true);
    p.board.io.ClearCalls();
    p.view.item = kelvaro::monitor::kMonitorItemAll;
    p.logic.RefreshSelected();
    const Lines t = p.board.io.Trace();
    ASSERT_GE(t.size(), 1u);
    // Refreshing all sends 00 64; a show, or the refresh of one item, sends 01 and the item
    // number.
    EXPECT_EQ(t.front(), "IOWrite_Noaddr AA : E1 02 00 64");
    // 2 temperatures + 6 cells, pack voltage for the scan and again after it.
    EXPECT_EQ(t.size(), 4u + 16u + 2u + 2u);
}

TEST(MonitorLogic, HandshakeFailures) {
    {
        // Scan control write fails: message, then the status is still polled and the scan runs.
        Page p;
        p.board.Relay();
        BoardDouble ctrl = RelayBoard();
        ctrl.SetPartition(0x06);
        p.board.io.SetResponder([&](const Call& c) {
            // The command write itself succeeds; the read that answers it fails, and the page
            // reports that as a failed write.
            if (c.op == Op::IORead_Noaddr && ctrl.LastCommand() == WriteController(kelvaro::ctrl::ScanControl))
                return Reply{0, {}};
            return ctrl(c);
        });
        p.logic.OnPageShown(true);
        EXPECT_EQ(p.board.prompts.Messages(), Texts(kelvaro::monitor::kWriteStopScanFailedText));
        // No cell voltage was set on the double, so 0.000 is a real reading and shows that the
        // scan reached the display step.
        EXPECT_EQ(p.view.At(0, 0), "0.000");
    }
    for (bool neverDone : {false, true}) {
        // Status read fails, or the controller never reports done: nothing is measured.
        Page p;
        p.board.Relay();
        BoardDouble ctrl = RelayBoard();
        // Status 1 means not done, so the second pass runs into the read limit. In the first pass
        // the status read fails before this value can matter.
        ctrl.scanStatus = {1};
        p.board.io.SetResponder([&](const Call& c) {
            if (!neverDone && c.op == Op::IORead_Noaddr &&
                ctrl.LastCommand() == ReadController(kelvaro::ctrl::ScanStatus))
                return Reply{0, {}};
            return ctrl(c);
        });
        p.logic.OnPageShown(true);
        EXPECT_EQ(p.board.prompts.Messages(), Texts(neverDone ? kelvaro::monitor::kScanDoneTimeoutText
                                                              : kelvaro::monitor::kReadScanDoneFailedText));
        EXPECT_TRUE(p.view.readings.empty());
        for (const Call& c : p.board.io.Calls())
            if (c.op == Op::IOWrite_Noaddr) {
                // E1H stops the scan and 64H asks for its status; another command would mean that
                // the partition step or a measurement had started.
                EXPECT_TRUE(c.data[0] == 0xE1 || c.data[0] == 0x64);
            }
        // A pause follows a not-done answer, so a status read that fails at once leaves none.
        EXPECT_EQ(p.board.sleeper.waits.size(), neverDone ? size_t(kelvaro::monitor::kScanStatusMaxReadsPaused) : 0u);
    }
}

// A poll tick delivered while the page's own message box is open (modeled by a
// transfer that calls back into the page) must not start a second scan.
TEST(MonitorLogic, NoScanInsideAScan) {
    Page p;
    p.board.Relay();
    BoardDouble ctrl = RelayBoard();
    ctrl.SetPartition(0x06);
    // Empty until the nested call has returned, so the responder calls back into the page once.
    std::optional<kelvaro::ScanResult> nested;
    size_t callsBefore = 0, callsAfter = 0;
    p.board.io.SetResponder([&](const Call& c) {
        if (!nested && c.op == Op::IOWrite_Noaddr && c.data[0] == ReadAnalog(kelvaro::Main, 1)) {
            callsBefore = p.board.io.Calls().size();
            // The outer scan is active here, at its first cell. FullScan must return NoRate at
            // once and leave the bus alone, which the equal call counts before and after it show.
            nested = p.logic.FullScan();
            callsAfter = p.board.io.Calls().size();
        }
        return ctrl(c);
    });
    p.logic.OnPageShown(true);
    EXPECT_EQ(nested, kelvaro::ScanResult::NoRate);
    EXPECT_EQ(callsAfter, callsBefore);
    EXPECT_EQ(p.view.At(0, 5), "0.000");  // the outer scan went on
}

}  // namespace
