/*
 * Drives the calibration logic through a rig that stands in for the page, the board and the bus. A
 * test puts voltages into the model, selects an item in the view and calls the logic; the result
 * is then read from three places: the texts in the view, the offset table in the board state and
 * the recorded bus frames. The rig's first argument chooses relay frames (true) or direct access,
 * the second a single-chip or a two-chip pack. Most update tests show the page first and clear the
 * record, so that the trace holds the update alone.
 */
#include "pages/calibration/calibration_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pages/calibration/calibration_rig.h"

namespace {

using kelvaro::testing::CalibrationRig;
using Lines = std::vector<std::string>;
namespace cal = kelvaro::calibration;

// Start of a relay frame that writes an offset. The slot byte follows, then the code with its high
// byte first: "00 00 31" is slot 0 with code 49.
const std::string kOffsetFrame = "IOWrite_Noaddr AA : E3 03";
// Ends right after the colon so that a test can add the first digits of the command: "2" selects
// the readings of the main chip, "3" those of the companion, and "21" channel 1 of the main chip
// alone.
const std::string kAnalogFrame = "IOWrite_Noaddr AA : ";

// Relay frames of the calibration handshake with one status read.
const Lines kRelayHandshake = {"IOWrite_Noaddr AA : E2 01 00", "IORead_Noaddr AA n=1", "IOWrite_Noaddr AA : 64 01",
                               "IORead_Noaddr AA n=1"};

// A single chip starts with six inputs of 3.300 and an empty seventh. Two chips start with five on
// the main chip and seven on the companion. Both the logic's own copy of the texts and the fields
// in the view must agree.
TEST(CalibrationLogic, InitialisesListButtonsAndAppliedInputsByLayout) {
    const struct {
        bool singleChip;
        std::array<const char*, 7> main;
        std::array<const char*, 7> companion;
    } cases[] = {
        {true, {"3.300", "3.300", "3.300", "3.300", "3.300", "3.300", ""}, {"", "", "", "", "", "", ""}},
        {false,
         {"3.300", "3.300", "3.300", "3.300", "3.300", "", ""},
         {"3.300", "3.300", "3.300", "3.300", "3.300", "3.300", "3.300"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.singleChip ? "single chip" : "two chips");
        CalibrationRig rig(true, c.singleChip);
        EXPECT_EQ(rig.view.selected, cal::kItemAll);
        EXPECT_EQ(rig.view.updateEnabled, true);
        EXPECT_EQ(rig.view.chipButtonsEnabled, false);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(rig.logic.AppliedInputText()[0][i], c.main[i]);
            EXPECT_EQ(rig.logic.AppliedInputText()[1][i], c.companion[i]);
            EXPECT_EQ(rig.view.applied[0][i], c.main[i]);
            EXPECT_EQ(rig.view.applied[1][i], c.companion[i]);
        }
        // Setting up the page must not touch the bus.
        EXPECT_TRUE(rig.board.io.Calls().empty());
    }
    // The rig has already set up the page as a single-chip pack, so Initialise has to run again
    // after the flag is cleared for the button to follow it.
    CalibrationRig noChip(true, true);
    noChip.board.state.LinkState.SingleChipPack = 0;
    noChip.logic.Initialise();
    EXPECT_EQ(noChip.view.updateEnabled, false);
}

// One reading and what must come of it. shown is the rounded text while code is truncated, so the
// two can differ by one millivolt; frame carries the code in two's complement, where -49 is FF CF.
struct OffsetCase {
    const char* applied;
    int millivolts;
    const char* reading;
    const char* shown;
    int16_t code;
    const char* frame;
};

// GoogleTest finds this by the argument's type and uses it to print the parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const OffsetCase& c, std::ostream* os) {
    *os << '"' << c.applied << "\" against " << c.millivolts << " mV";
}

class OffsetTest : public ::testing::TestWithParam<OffsetCase> {};

// Checks one update from end to end, and the whole trace in order: the handshake, the reading of
// channel 1, then the offset write and the read of its answer.
TEST_P(OffsetTest, UpdateOnACellShowsStoresAndSendsTheOffset) {
    const OffsetCase& c = GetParam();
    CalibrationRig rig(true);
    // The model counts channels from 1, whereas the readouts, the offsets and the table count
    // positions from 0, so channel 1 here is readout 0 below.
    rig.model.millivolts[0][1] = c.millivolts;
    rig.ShowAndClear();
    rig.SetApplied(0, c.applied);
    rig.view.selected = cal::kItemCell1;

    rig.logic.UpdateSelected();

    EXPECT_EQ(rig.view.readout[0][0], c.reading);
    EXPECT_EQ(rig.view.offset[0], c.shown);
    EXPECT_EQ(rig.board.state.CellOffsetTable[0], c.code);
    Lines expected = kRelayHandshake;
    expected.insert(expected.end(),
                    {"IOWrite_Noaddr AA : 21 02", "IORead_Noaddr AA n=2", c.frame, "IORead_Noaddr AA n=1"});
    EXPECT_EQ(rig.board.io.Trace(), expected);
    EXPECT_TRUE(rig.board.sleeper.waits.empty());  // the status read said done: no pause after it
    EXPECT_TRUE(rig.board.prompts.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, OffsetTest,
                         ::testing::Values(
                             // The single-precision difference lies just below 0.05: code 49, not 50.
                             OffsetCase{"3.300", 3250, "3.250", "0.050", 49, "IOWrite_Noaddr AA : E3 03 00 00 31"},
                             OffsetCase{"3.300", 3350, "3.350", "-0.050", -49, "IOWrite_Noaddr AA : E3 03 00 FF CF"},
                             OffsetCase{"3.300", 3299, "3.299", "0.001", 0, "IOWrite_Noaddr AA : E3 03 00 00 00"},
                             // The controller's answer 0CH E4H is 3.300 V.
                             OffsetCase{"3.6V", 0x0CE4, "3.300", "0.300", 299, "IOWrite_Noaddr AA : E3 03 00 01 2B"}));

TEST(CalibrationLogic, DirectReadingRoutesTheChannelAndConvertsTheCode) {
    CalibrationRig rig(false);
    // This code reads as 3.300 V, which equals the applied input set up at the start. The offset
    // is therefore zero, and the last frame differs from an empty one only in its slot byte, 01.
    rig.model.adcCode[0][3] = 0x1000;
    rig.ShowAndClear();     // direct, not configured: partition byte 07H
    rig.view.selected = 2;  // CELL3

    rig.logic.UpdateSelected();

    EXPECT_EQ(rig.view.readout[0][2], "3.300");
    EXPECT_EQ(rig.view.offset[2], "0.000");
    // Not configured: MainCellPartition - 4 clamps to row 0, where CELL3 is the second cell.
    // Controller writes go straight to it; its reads are always relay frames.
    EXPECT_EQ(rig.board.io.Trace(),
              (Lines{"IOWrite AA 22 : 00", "IOWrite_Noaddr AA : 64 01", "IORead_Noaddr AA n=1", "IORead 50 03 n=1",
                     "IOWrite 50 03 : 03", "IORead_Noaddr 94 n=3", "IOWrite AA 23 : 01 00 00"}));
    EXPECT_EQ(rig.board.sleeper.waits, (std::vector<unsigned>{64}));
}

// Partition 4 on a single-chip pack: the cells sit at CELL1, CELL3, CELL4 and CELL6.
class PartitionFour : public ::testing::Test {
protected:
    // The partition has to be in the model before the page is shown, because showing the page
    // reads it. The fixture is built anew for each test, so changes to the rig do not carry over.
    void SetUp() override {
        rig.model.SetPartition(0x04);
        for (int ch = 1; ch <= 7; ++ch) rig.model.millivolts[0][ch] = 3000 + 100 * ch;  // 3.1 V, 3.2 V, ...
        rig.ShowAndClear();
        for (int i = 0; i < 6; ++i) rig.SetApplied(i, "4.000");
        // Offsets of most of a volt tell the slots apart here; no calibration makes them.
        rig.logic.SetMaxOffsetMv(cal::kMaxOffsetLimitMv);
    }
    CalibrationRig rig{true};
};

TEST_F(PartitionFour, ShowingThePageSpreadsTheChannelsOverThePositions) {
    // SetUp has already shown the page, so it is hidden first and then shown afresh.
    rig.logic.OnPageShown(false);
    rig.logic.OnPageShown(true);
    // The low half of the partition byte belongs to the main chip and the high half to the
    // companion, so 04H gives 4 and 0.
    EXPECT_EQ(rig.board.state.MainCellPartition, 4);
    EXPECT_EQ(rig.board.state.CompanionCellPartition, 0);
    // An empty string means the logic blanked a position that has no cell; nullopt means no text
    // was written there.
    const std::array<std::optional<std::string>, 7> shown = {"3.100", "", "3.200", "3.300", "", "3.400", std::nullopt};
    EXPECT_EQ(rig.view.readout[0], shown);
    EXPECT_TRUE(rig.Lines(kOffsetFrame).empty());  // showing computes no offset
}

TEST_F(PartitionFour, AllCalibratesTheFourCellsIntoSlotsZeroToThree) {
    // A leftover text at a position without a cell shows that "ALL" leaves that offset field
    // alone.
    rig.view.offset[1] = "old";
    rig.view.selected = cal::kItemAll;
    rig.logic.UpdateSelected();

    const std::array<std::optional<std::string>, 7> readings = {"3.100", "",      "3.200",     "3.300",
                                                                "",      "3.400", std::nullopt};
    EXPECT_EQ(rig.view.readout[0], readings);
    EXPECT_EQ(rig.view.offset[1], "old");
    EXPECT_EQ(rig.view.offset[4], std::nullopt);
    // 4.0 minus 3.1f, 3.2f, 3.3f, 3.4f in single precision: 900, 799, 700, 599 millivolts.
    EXPECT_EQ(rig.board.state.CellOffsetTable, (std::array<int16_t, 12>{900, 0, 799, 700, 0, 599}));
    // The table is indexed by position (0, 2, 3, 5), the frames by slot (0 to 3). Offsets go out
    // from the highest slot down: slot 3 carries 0257H, which is 599 for CELL6, and slot 0 carries
    // 0384H, which is 900 for CELL1.
    EXPECT_EQ(rig.Lines(kOffsetFrame),
              (Lines{"IOWrite_Noaddr AA : E3 03 03 02 57", "IOWrite_Noaddr AA : E3 03 02 02 BC",
                     "IOWrite_Noaddr AA : E3 03 01 03 1F", "IOWrite_Noaddr AA : E3 03 00 03 84"}));
    // The readings, unlike the offset writes, run upwards from channel 1 to channel 4.
    EXPECT_EQ(rig.Lines("IOWrite_Noaddr AA : 2"), (Lines{"IOWrite_Noaddr AA : 21 02", "IOWrite_Noaddr AA : 22 02",
                                                         "IOWrite_Noaddr AA : 23 02", "IOWrite_Noaddr AA : 24 02"}));
}

// A single cell reads the channel the partition maps its position to, as "ALL"
// does, and lands in the same slot; a position without a cell reads nothing and
// gets no offset (its input carries no cell: 0 V would make a wrong offset).
TEST_F(PartitionFour, ASingleCellReadsTheChannelThePartitionMapsItTo) {
    // Positions count from 0. A case without a channel also expects no frame and a table entry
    // still at 0.
    const struct {
        int item;
        std::optional<int> channel;
        int16_t code;
        std::optional<std::string> frame;
    } cases[] = {
        {0, 1, 900, "IOWrite_Noaddr AA : E3 03 00 03 84"},  // CELL1: channel 1, slot 0
        {2, 2, 799, "IOWrite_Noaddr AA : E3 03 01 03 1F"},  // CELL3: channel 2, slot 1
        {5, 4, 599, "IOWrite_Noaddr AA : E3 03 03 02 57"},  // CELL6: channel 4, slot 3
        {1, std::nullopt, 0, std::nullopt},                 // CELL2: no cell
        {4, std::nullopt, 0, std::nullopt},                 // CELL5: no cell
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        // The cases share one rig, so the record is cleared for each. Table entries from earlier
        // cases stay, which does no harm as each case looks only at its own position.
        rig.board.io.ClearCalls();
        // A marker that a successful reading overwrites; a position without a cell must leave it
        // in place.
        rig.view.readout[0][c.item] = "before";
        rig.view.selected = c.item;
        rig.logic.UpdateSelected();
        const Lines reads = rig.Lines("IOWrite_Noaddr AA : 2");
        if (c.channel) {
            EXPECT_EQ(reads, Lines{"IOWrite_Noaddr AA : 2" + std::to_string(*c.channel) + " 02"});
            EXPECT_EQ(rig.view.readout[0][c.item], "3." + std::to_string(*c.channel) + "00");
        } else {
            EXPECT_TRUE(reads.empty());
            EXPECT_EQ(rig.view.readout[0][c.item], "before");
        }
        EXPECT_EQ(rig.board.state.CellOffsetTable[c.item], c.code);
        EXPECT_EQ(rig.Lines(kOffsetFrame), c.frame ? Lines{*c.frame} : Lines{});
        EXPECT_TRUE(rig.board.prompts.Messages().empty());
    }
}

// The direct arrangement maps positions through its own tables, as "ALL" reads them.
TEST(CalibrationLogic, DirectSingleCellReadsTheMappedChannel) {
    CalibrationRig rig(false);
    // Set straight in the state, in place of the value a pack that is not configured would get.
    rig.board.state.MainCellPartition = 4;
    for (int ch = 1; ch <= 7; ++ch) rig.model.adcCode[0][ch] = 0x0800 + 0x10 * ch;
    rig.logic.SetMaxOffsetMv(cal::kMaxOffsetLimitMv);  // 1.6 V readings against 3.300: only the routing counts
    rig.ShowAndClear();
    // CELL3 is read from channel 3 here, where the relay arrangement reads channel 2 for the same
    // partition value. This is why the two arrangements need tables of their own.
    const struct {
        int item;
        std::optional<int> channel;
    } cases[] = {{0, 1}, {2, 3}, {3, 4}, {1, std::nullopt}, {5, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        rig.board.io.ClearCalls();
        rig.view.selected = c.item;
        rig.logic.UpdateSelected();
        // Matches only the writes that select a channel; the reads of the same register start with
        // "IORead".
        const Lines selects = rig.Lines("IOWrite 50 03");
        if (c.channel) {
            EXPECT_EQ(selects, Lines{"IOWrite 50 03 : 0" + std::to_string(*c.channel)});
            // The offset write, expected once for a position with a cell and not at all for one
            // without.
            EXPECT_EQ(rig.Lines("IOWrite AA 23").size(), 1u);
        } else {
            EXPECT_TRUE(selects.empty());
            EXPECT_TRUE(rig.Lines("IOWrite AA 23").empty());
        }
    }
}

// With two chips, the selections for CELL6 and "ALL" must return before the handshake, so that
// even the record of calls stays empty, while CELL5 still runs the full update.
TEST(CalibrationLogic, TwoChipPackCalibratesOnlyCellsOneToFive) {
    CalibrationRig rig(true, false);
    rig.model.SetPartition(0x55);
    for (int ch = 1; ch <= 7; ++ch) rig.model.millivolts[0][ch] = rig.model.millivolts[1][ch] = 3250;
    rig.ShowAndClear();
    for (int item : {5, 8}) {  // "CELL6", "ALL": nothing at all
        rig.view.selected = item;
        rig.logic.UpdateSelected();
        EXPECT_TRUE(rig.board.io.Calls().empty()) << item;
    }
    rig.view.selected = 4;  // CELL5
    rig.logic.UpdateSelected();
    EXPECT_EQ(rig.Lines(kAnalogFrame + "25"), Lines{"IOWrite_Noaddr AA : 25 02"});
    EXPECT_EQ(rig.view.offset[4], "0.050");
    // Stored under position 4, although the frame below names slot 3.
    EXPECT_EQ(rig.board.state.CellOffsetTable[4], 49);
    // Row 5 - 4 = 1 marks CELL5 as its fourth cell.
    EXPECT_EQ(rig.Lines(kOffsetFrame), Lines{"IOWrite_Noaddr AA : E3 03 03 00 31"});
}

TEST(CalibrationLogic, TwoChipShowReadsTheCompanionThenTheMainChip) {
    CalibrationRig rig(true, false);
    rig.model.SetPartition(0x55);  // row 5: main CELL1-4, companion CELL1-5
    // The hundreds digit tells the chip and the last digit the channel, so each readout shows
    // which reading it came from: 3.104 is the companion's channel 4.
    for (int ch = 1; ch <= 7; ++ch) {
        rig.model.millivolts[0][ch] = 3000 + ch;
        rig.model.millivolts[1][ch] = 3100 + ch;
    }
    rig.logic.OnPageShown(true);
    EXPECT_EQ(rig.view.readout[1],
              (std::array<std::optional<std::string>, 7>{"3.101", "3.102", "3.103", "3.104", "3.105", "", ""}));
    EXPECT_EQ(rig.view.readout[0],
              (std::array<std::optional<std::string>, 7>{"3.001", "3.002", "3.003", "3.004", "", "", ""}));
    EXPECT_EQ(rig.Lines(kAnalogFrame + "3").front(), "IOWrite_Noaddr AA : 35 02");  // companion first, from the top
    EXPECT_EQ(rig.Lines(kAnalogFrame + "2").front(), "IOWrite_Noaddr AA : 24 02");
}

// No partition is set here, so the logic falls back to 75H, which is 5 for the main chip and 7 for
// the companion, and asks the user to configure one. The readings are still taken.
TEST(CalibrationLogic, DirectTwoChipShowUsesTheDefaultPartitionAndRoutesTheCompanion) {
    CalibrationRig rig(false, false);
    // Half the code that reads as 3.300 V in the direct test above, hence 1.650.
    rig.model.adcCode[1][1] = 0x0800;
    rig.logic.OnPageShown(true);
    EXPECT_EQ(rig.logic.PartitionByte(), 0x75);
    EXPECT_EQ(rig.board.prompts.Messages(), Lines{"Please configure cell partition in the Pack tab."});
    EXPECT_EQ(rig.view.readout[1][0], "1.650");
    // Row 6: the companion's channel 6 is read into its position 5, routed through the main chip's channel 6.
    const Lines trace = rig.board.io.Trace();
    // Takes five frames after the first three: the main chip's channel is selected before the
    // companion's, and only then is the converter read.
    EXPECT_EQ(Lines(trace.begin() + 3, trace.begin() + 8),
              (Lines{"IORead 50 03 n=1", "IOWrite 50 03 : 06", "IORead 52 03 n=1", "IOWrite 52 03 : 07",
                     "IORead_Noaddr 94 n=3"}));
}

// Comparing the whole trace with the handshake shows that no channel is read and no offset written
// for these two items.
TEST(CalibrationLogic, TemperatureItemsRunOnlyTheHandshake) {
    for (int item : {cal::kItemExternalTemp, cal::kItemInternalTemp}) {
        CalibrationRig rig(true);
        rig.ShowAndClear();
        rig.view.selected = item;
        rig.logic.UpdateSelected();
        EXPECT_EQ(rig.board.io.Trace(), kRelayHandshake) << item;
    }
}

// A failed start write is reported but the measurement goes on, while a failed status read or a
// scan that does not finish ends it. Status 2 counts as done; 0 and 1 mean another read, up to 50
// of them.
TEST(CalibrationLogic, HandshakeFailuresAndItsBound) {
    // fail lists the frames the model refuses, and status its successive answers, where the single
    // 1 serves for all 50 reads. statusReads counts the requests, so a refused one is included.
    const struct {
        const char* name;
        std::set<std::string> fail;
        std::vector<uint8_t> status;
        Lines messages;
        bool measured;
        std::size_t statusReads;
    } cases[] = {
        {"write fails, goes on", {"IOWrite_Noaddr AA : E2 01 00"}, {}, {"write calibration failed!"}, true, 1},
        {"status read fails, abandons", {"IOWrite_Noaddr AA : 64 01"}, {}, {"Read calibration failed!"}, false, 1},
        {"status 2 after two reads", {}, {0, 1, 2}, {}, true, 3},
        {"never done, bounded", {}, {1}, {"The firmware controller did not finish its scan!"}, false, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationRig rig(true);
        rig.model.fail = c.fail;
        rig.model.scanStatus = c.status;
        rig.logic.OnPageShown(true);
        EXPECT_EQ(rig.board.prompts.Messages(), c.messages);
        EXPECT_EQ(rig.Lines("IOWrite_Noaddr AA : 64 01").size(), c.statusReads);
        // Every successful status read that is not done is followed by the pause.
        const std::size_t pauses = c.fail.count("IOWrite_Noaddr AA : 64 01") ? 0
                                   : c.measured                              ? c.statusReads - 1
                                                                             : c.statusReads;
        // With the answers 0, 1, 2 there are three reads and two pauses, as the third read ends
        // the wait. The bounded case pauses after each of its 50 reads.
        EXPECT_EQ(rig.board.sleeper.waits, std::vector<unsigned>(pauses, 100));
        // The partition is read only after the handshake has let the measurement through, so this
        // frame tells whether it went on.
        EXPECT_EQ(!rig.Lines("IOWrite_Noaddr AA : 42 01").empty(), c.measured);  // partition read
        EXPECT_EQ(!rig.Lines(kAnalogFrame + "21").empty(), c.measured);
    }
}

// A failed reading is remembered by the logic, and hiding and showing the page again does not
// clear it.
TEST(CalibrationLogic, AFailedReadingStopsEveryLaterRefresh) {
    CalibrationRig rig(true);
    rig.model.fail = {"IOWrite_Noaddr AA : 22 02"};
    rig.view.readout[0][5] = "old";
    rig.logic.OnPageShown(true);
    EXPECT_TRUE(rig.logic.MeasureFailed());
    EXPECT_EQ(rig.board.prompts.Messages(), Lines{"Read Analog Out failed!"});
    EXPECT_EQ(rig.Lines(kAnalogFrame + "2").size(), 2u);  // nothing after the failed channel 2
    EXPECT_EQ(rig.view.readout[0][5], "old");

    // The model would answer again from here on, so the refusals that follow come from the logic's
    // own memory of the failure.
    rig.model.fail.clear();
    rig.logic.OnPageShown(false);
    rig.board.io.ClearCalls();
    rig.logic.OnPageShown(true);
    EXPECT_EQ(rig.logic.RefreshReadouts(), -1);
    EXPECT_EQ(rig.logic.MeasureAll(), -1);
    // Showing the page still runs the handshake and reads the partition, but no channel. The two
    // direct calls return -1 and add nothing to this trace.
    Lines expected = kRelayHandshake;
    expected.insert(expected.end(), {"IOWrite_Noaddr AA : 42 01", "IORead_Noaddr AA n=1"});
    EXPECT_EQ(rig.board.io.Trace(), expected);

    // A single cell is still read and stored, but neither shown nor calibrated.
    rig.board.io.ClearCalls();
    rig.model.millivolts[0][1] = 3100;
    rig.view.selected = cal::kItemCell1;
    rig.logic.UpdateSelected();
    EXPECT_FLOAT_EQ(rig.logic.ReadingTable()[0][0], 3.1f);
    EXPECT_EQ(rig.view.offset[0], std::nullopt);
    EXPECT_TRUE(rig.Lines(kOffsetFrame).empty());
}

TEST(CalibrationLogic, AHiddenPageMakesNoBusTransfer) {
    CalibrationRig rig(true);
    rig.logic.OnPageShown(true);
    rig.logic.OnPageShown(false);
    rig.board.io.ClearCalls();
    // A hidden page returns 0, which sets it apart from the -1 that follows a failed reading.
    EXPECT_EQ(rig.logic.RefreshReadouts(), 0);
    EXPECT_EQ(rig.logic.MeasureAll(), 0);
    rig.logic.OnPageShown(false);
    EXPECT_TRUE(rig.board.io.Calls().empty());
}

// No offset is sent from an applied input that holds no number or from one
// beyond what a calibration corrects; the old offset stays where it was.
TEST(CalibrationLogic, OffsetsThatCannotBeComputedOrSentAreReported) {
    using Outcome = cal::OffsetOutcome;
    const std::string notANumber = "The applied input of QV7731 CELL1 is not a number: \"";
    const std::string beyond =
        " V) is larger than the 500 mV a calibration can correct; it was neither stored nor sent.";
    // stored is the table entry afterwards, where 7 means the old value was kept. sent counts
    // attempted offset frames, so a refused write counts as one. In that case stored is 0: the new
    // code enters the table even though the write fails.
    const struct {
        const char* name;
        const char* applied;
        std::set<std::string> fail;
        std::string message;  // empty: none
        int16_t stored;
        std::size_t sent;
        Outcome outcome;
    } cases[] = {
        {"not a number", "volts", {}, notANumber + "volts\". No offset was computed for it.", 7, 0, Outcome::NoVoltage},
        {"decimal comma",
         "3,700",
         {},
         notANumber + "3,700\". No offset was computed for it.",
         7,
         0,
         Outcome::NoVoltage},
        {"trailing junk", "3.7x", {}, notANumber + "3.7x\". No offset was computed for it.", 7, 0, Outcome::NoVoltage},
        {"empty",
         "",
         {},
         "The applied input of QV7731 CELL1 is empty. No offset was computed for it.",
         7,
         0,
         Outcome::NoVoltage},
        {"blanks",
         "  \t",
         {},
         "The applied input of QV7731 CELL1 is empty. No offset was computed for it.",
         7,
         0,
         Outcome::NoVoltage},
        {"beyond 16 bits",
         "100",
         {},
         "The offset of QV7731 CELL1 (96.700 V) does not fit the offset register; it was "
         "neither stored nor sent.",
         7,
         0,
         Outcome::Unfit},
        {"above the bound", "3.810", {}, "The offset of QV7731 CELL1 (0.510" + beyond, 7, 0, Outcome::Refused},
        {"below the bound", "-2.7V", {}, "The offset of QV7731 CELL1 (-6.000" + beyond, 7, 0, Outcome::Refused},
        {"within the bound, unit and blanks", "  +3.790 V\r", {}, "", 490, 1, Outcome::Sent},
        {"write fails",
         "3.300",
         {"IOWrite_Noaddr AA : E3 03 00 00 00"},
         "write offset voltage failed!",
         0,
         1,
         Outcome::WriteFailed},
    };
    // The reading is 3.300 V and the bound is 500 mV. "3.810" gives 510 mV and is refused, "+3.790
    // V" gives 490 mV and is sent. 96.700 V is beyond the bound too, but is reported as not
    // fitting the register, so that outcome takes precedence.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationRig rig(true);
        rig.model.millivolts[0][1] = 3300;
        rig.model.fail = c.fail;
        // A known old offset, so that keeping it can be told from storing a zero.
        rig.board.state.CellOffsetTable[0] = 7;
        rig.ShowAndClear();
        rig.SetApplied(0, c.applied);
        rig.view.selected = cal::kItemCell1;
        rig.logic.UpdateSelected();
        EXPECT_EQ(rig.board.prompts.Messages(), c.message.empty() ? Lines{} : Lines{c.message});
        // Without a message there is no prompt whose owner could be checked, and at(0) would
        // throw.
        if (!c.message.empty()) {
            EXPECT_EQ(rig.board.prompts.shown.at(0).owner, kelvaro::Owner(&rig.view));
        }
        EXPECT_EQ(rig.board.state.CellOffsetTable[0], c.stored);
        EXPECT_EQ(rig.Lines(kOffsetFrame).size(), c.sent);
        EXPECT_EQ(rig.logic.Outcomes()[0], c.outcome);
    }
}

// Each cell of an "ALL" run has its own outcome: one without a voltage and one beyond the bound
// give a message each and are skipped, and the other four are sent.
TEST(CalibrationLogic, TheBoundCanBeWidenedAndARefusedCellLeavesTheOthersGoing) {
    CalibrationRig rig(true);
    for (int ch = 1; ch <= 6; ++ch) rig.model.millivolts[0][ch] = 3300;
    rig.ShowAndClear();
    rig.SetApplied(1, "");       // CELL2: nothing to compute from
    rig.SetApplied(3, "3.900");  // CELL4: 600 mV
    rig.view.selected = cal::kItemAll;
    rig.logic.UpdateSelected();
    EXPECT_EQ(rig.board.prompts.Messages().size(), 2u);
    // Slots 3 and 1, which belong to CELL4 and CELL2, are missing from the descending order.
    EXPECT_EQ(rig.Lines(kOffsetFrame),
              (Lines{"IOWrite_Noaddr AA : E3 03 05 00 00", "IOWrite_Noaddr AA : E3 03 04 00 00",
                     "IOWrite_Noaddr AA : E3 03 02 00 00", "IOWrite_Noaddr AA : E3 03 00 00 00"}));
    using Outcome = cal::OffsetOutcome;
    // The seventh entry is NotUpdated because the single-chip pack calibrates six cells here.
    EXPECT_EQ(rig.logic.Outcomes(),
              (std::array<Outcome, 7>{Outcome::Sent, Outcome::NoVoltage, Outcome::Sent, Outcome::Refused, Outcome::Sent,
                                      Outcome::Sent, Outcome::NotUpdated}));

    rig.board.io.ClearCalls();
    // The same input now passes: its code is exactly 600 (0258H), so an offset equal to the bound
    // is accepted.
    rig.logic.SetMaxOffsetMv(600);
    rig.view.selected = 3;
    rig.logic.UpdateSelected();
    EXPECT_EQ(rig.Lines(kOffsetFrame), Lines{"IOWrite_Noaddr AA : E3 03 03 02 58"});
    EXPECT_EQ(rig.board.state.CellOffsetTable[3], 600);
}

TEST(CalibrationLogic, AFailedOffsetWriteGoesOnWithTheNextCell) {
    CalibrationRig rig(true);
    for (int ch = 1; ch <= 6; ++ch) rig.model.millivolts[0][ch] = 3300;
    // CELL5 is the second offset to go out, since the writes run from slot 5 down, so four more
    // writes must follow the one that fails.
    rig.model.fail = {"IOWrite_Noaddr AA : E3 03 04 00 00"};  // CELL5
    rig.ShowAndClear();
    rig.view.selected = cal::kItemAll;
    rig.logic.UpdateSelected();
    EXPECT_EQ(rig.board.prompts.Messages(), Lines{"write offset voltage failed!"});
    // Six frames, the failed one included.
    EXPECT_EQ(rig.Lines(kOffsetFrame).size(), 6u);
}

TEST(CalibrationLogic, RecallPutsTheFileIntoTheFields) {
    CalibrationRig rig(true);
    // Queues the file that the open dialog will return, so the recall runs without a user.
    rig.board.prompts.openFiles.push_back(std::string(KELVARO_FIXTURES_DIR) + "/calibration/twelve_lines.civ");
    rig.logic.RecallInputDefault();
    EXPECT_EQ(rig.view.applied[0][5], "3.306");
    // The logic's copy has to change along with the field on the page.
    EXPECT_EQ(rig.logic.AppliedInputText()[0][5], "3.306");
    EXPECT_EQ(rig.board.prompts.shown.at(0).owner, kelvaro::Owner(&rig.view));
    EXPECT_TRUE(rig.board.io.Calls().empty());
}

}  // namespace
