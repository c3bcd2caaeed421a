/*
 * Runs the Pack page's logic against a fake board and a view held in plain containers, so that a
 * button press can be judged by the frames sent, the messages shown, the kept parameter block and
 * the view's contents. The table-driven tests reset the block and the recorded calls before each
 * row, make one call on the page and compare the outcome with the row. Frames are compared as hex
 * strings in sending order, so a changed order of register accesses fails a test just as a wrong
 * value does.
 */
#include "pages/pack/pack_logic.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "pages/pack/pack_messages.h"
#include "tests/support/board_double.h"
#include "tests/support/board_fixture.h"
#include "tests/support/hex.h"

namespace kelvaro::pack {
namespace {

using Block = FirmwareParameterBlock;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// Binds references to the block's members into a tuple, which gives memberwise comparison without
// copying. A member left out of this list goes unnoticed wherever Same is used, so a new parameter
// has to be added here too. The tuple refers into b and must not outlive it.
auto Tie(const Block& b) {
    return std::tie(b.CellPartition, b.OVTripLevel, b.OVTripTime, b.OVRecoveryLevel, b.OVRecoveryTime, b.UVTripLevel,
                    b.UVTripTime, b.UVRecoveryLevel, b.UVRecoveryTime, b.LoadMonitorOnTime, b.LoadMonitorOffTime,
                    b.ChargeWaitTime, b.ChargeRetestTime, b.xTempLowerLimit, b.CBOnTime, b.CBOffTime, b.CBCellMinDeltaV,
                    b.CBOverTemp, b.CB_ENABLE_CHARGE, b.CBCellMaxDeltaV, b.CB_MAXCELLNUM, b.CBUnderTemp,
                    b.CB_ENABLE_DISCHARGE);
}
bool Same(const Block& a, const Block& b) {
    return Tie(a) == Tie(b);
}

// Stands in for the window: the page writes into these containers, and a test fills or inspects
// them directly without going through the interface.
class FakeView final : public PackView {
public:
    // Gains an entry once the page or a test sets a field, so its size also shows whether a READ
    // touched a field it should have left alone.
    std::map<PackField, std::string> fields;
    // Indexed by PartitionList, with 0 for the main list and 1 for the companion list; -1 is no
    // selection.
    int selected[2] = {-1, -1};
    // Empty until the page sets the box, which tells a box left alone from one that was cleared.
    // Index 0 is Charge and 1 is Discharge.
    std::optional<bool> boxes[2];
    // Holds just the pairs the page has called EnableButtons for, so an empty map means no button
    // state was changed.
    std::map<ButtonPair, bool> enabled;

    std::string FieldText(PackField f) const override {
        auto it = fields.find(f);
        // A field without an entry reads as empty text. The write rows rely on this: they list the
        // fields that are typed and leave the others blank.
        return it == fields.end() ? std::string() : it->second;
    }
    void SetFieldText(PackField f, const std::string& text) override { fields[f] = text; }
    int SelectedItem(PartitionList l) const override { return selected[static_cast<int>(l)]; }
    void SelectItem(PartitionList l, int index) override {
        const int items = l == PartitionList::Main ? kMainPartitionItems : kCompanionPartitionItems;
        // An index outside the list becomes no selection instead of being stored. Without the
        // range check a partition nibble of 12 would look like a valid pick.
        selected[static_cast<int>(l)] = index >= 0 && index < items ? index : -1;
    }
    void SetBoxChecked(EnableBox b, bool checked) override { boxes[static_cast<int>(b)] = checked; }
    void EnableButtons(ButtonPair p, bool on) override { enabled[p] = on; }
};

// Connects the page to the fake board, the register model and the view. GoogleTest builds a new
// fixture for each TEST_F, so nothing carries over between tests, but the rows of one table share
// a fixture and have to reset what they use.
struct PackFixture : ::testing::Test {
    testing::FakeBoard board;
    testing::BoardDouble model;
    FakeView view;
    int owner = 0;
    // Declared last because it is built from board, view and owner, which must exist first and
    // outlive it. The address of owner is just a distinct value that a test can look for in a
    // prompt.
    PackLogic page{board.services, view, Owner(&owner)};

    void SetUp() override {
        // In relay mode the page's accesses go out as frames through IOWrite_Noaddr, which Frames
        // collects. In the direct arrangement the same write is an addressed IOWrite, and the
        // lists below would stay empty.
        board.Relay();
        model.Attach(board.io);
    }
    // Frames sent to the controller, split into writes (C0H | reg) and reads (40H | reg).
    Strings Frames(bool writes) const {
        // The top two bits of the first byte tell the kinds apart: D4H is C0H | 14H, a write of
        // register 14H, and 54H is 40H | 14H, a read of it. Any other pattern counts as a read, so
        // an unexpected frame to AAH turns up in Reads() instead of vanishing.
        Strings out;
        for (const auto& c : board.io.Calls())
            if (c.op == qvio32::Op::IOWrite_Noaddr && c.address == 0xAA && ((c.data[0] & 0xC0) == 0xC0) == writes)
                out.push_back(testing::Hex(c.data));
        return out;
    }
    // The controller registers whose writes or reads fail, and no others.
    void FailWrites(const std::set<uint8_t>& regs) {
        // Clearing first lets a row with an empty set undo the failures set by the row before it.
        model.failWrites.clear();
        model.FailWrites(Controller, regs);
    }
    void FailReads(const std::set<uint8_t>& regs) {
        model.failReads.clear();
        model.FailReads(Controller, regs);
    }
    Strings Writes() const { return Frames(true); }
    Strings Reads() const { return Frames(false); }
    Strings Messages() const { return board.prompts.Messages(); }
};

// ---- READ --------------------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    ParameterGroup group;
    // Register number to the bytes it holds. Two-byte values have the high byte first, so {0x01,
    // 0x2C} is 300.
    std::map<uint8_t, Bytes> regs;
    Strings reads;  // frames, in order
    // The texts the view must hold afterwards. The test also compares the number of fields, so
    // setting one that is not listed is an error.
    std::vector<std::pair<PackField, std::string>> texts;
    // Applied to a default block, so it sets just the members the read has to change. The lambdas
    // capture nothing and therefore convert to a plain function pointer.
    void (*expect)(Block&);
};

// A read frame is 40H | register followed by the byte count, so "54 02" asks for two bytes of
// register 14H. The scan delay counts steps of 0.05, hence 117 is shown as 5.85. It and the power
// management on time have no member that Same compares, so their rows expect a text but no change
// in the block for it.
const ReadCase kReadCases[] = {
    {"VoltageMonitor",
     ParameterGroup::VoltageMonitor,
     {{0x01, {117}}, {0x02, {0x65}}},
     {"41 01", "42 01"},
     {{PackField::CellScanDelay, "5.85"}},
     [](Block& b) { b.CellPartition = 0x65; }},
    {"TemperatureControl",
     ParameterGroup::TemperatureControl,
     {{0x14, {0xFE, 0xD4}}},
     {"54 02"},
     {{PackField::xTempLowerLimit, "-300"}},
     [](Block& b) { b.xTempLowerLimit = -300; }},
    {"LoadMonitor",
     ParameterGroup::LoadMonitor,
     {{0x0F, {7}}, {0x10, {0x01, 0x2C}}},
     {"4F 01", "50 02"},
     {{PackField::LoadMonitorOnTime, "7"}, {PackField::LoadMonitorOffTime, "300"}},
     [](Block& b) {
         // The on time is one byte, the off time two: 01H 2CH is 256 + 44 = 300.
         b.LoadMonitorOnTime = 7;
         b.LoadMonitorOffTime = 300;
     }},
    {"Charge",
     ParameterGroup::Charge,
     {{0x11, {5}}, {0x12, {200}}},
     {"51 01", "52 01"},
     {{PackField::ChargeWaitTime, "5"}, {PackField::ChargeRetestTime, "200"}},
     [](Block& b) {
         b.ChargeWaitTime = 5;
         b.ChargeRetestTime = 200;
     }},
    {"OverVoltage",
     ParameterGroup::OverVoltage,
     {{0x03, {0x01, 0xA4}}, {0x04, {15}}, {0x05, {42}}, {0x06, {12}}},
     {"43 02", "44 01", "45 01", "46 01"},
     {{PackField::OVTripLevel, "4.20"},
      {PackField::OVTripTime, "1.5"},
      {PackField::OVRecoveryLevel, "4.2"},
      {PackField::OVRecoveryTime, "1.2"}},
     [](Block& b) {
         // The trip level counts hundredths and is shown with two decimals, 420 as 4.20. The
         // recovery level and both times count tenths, so 42 is 4.2 and 15 is 1.5.
         b.OVTripLevel = 420;
         b.OVTripTime = 15;
         b.OVRecoveryLevel = 42;
         b.OVRecoveryTime = 12;
     }},
    {"UnderVoltage",
     ParameterGroup::UnderVoltage,
     {{0x09, {25}}, {0x0A, {255}}, {0x0B, {31}}, {0x0C, {0}}},
     {"49 01", "4A 01", "4B 01", "4C 01"},
     {{PackField::UVTripLevel, "2.5"},
      {PackField::UVTripTime, "25.5"},
      {PackField::UVRecoveryLevel, "3.1"},
      {PackField::UVRecoveryTime, "0.0"}},
     [](Block& b) {
         // Here the trip level is a single byte in tenths, unlike its over voltage counterpart, so
         // 25 is 2.5. The two times cover the ends of a byte: 255 is 25.5, and 0 is shown as 0.0
         // and not as an empty text.
         b.UVTripLevel = 25;
         b.UVTripTime = 255;
         b.UVRecoveryLevel = 31;
         b.UVRecoveryTime = 0;
     }},
    {"CellBalance",
     ParameterGroup::CellBalance,
     {{0x16, {0x00, 0x0A}},
      {0x17, {0xFF, 0xFF}},
      {0x18, {0x00, 0x1E}},
      {0x19, {0x01, 0x90}},
      {0x1E, {0xFF, 0xD8}},
      {0x1F, {0xFF, 0xF6}}},
     {"56 02", "57 02", "58 02", "59 02", "5E 02", "5F 02"},
     {{PackField::CBOnTime, "10"},
      {PackField::CBOffTime, "65535"},
      {PackField::CBCellMinDeltaV, "30"},
      {PackField::CBCellMaxDeltaV, "400"},
      {PackField::CBOverTemp, "-40"},
      {PackField::CBUnderTemp, "-10"}},
     [](Block& b) {
         // Times and deltas are unsigned, so FFFFH reads as 65535. The temperatures are signed:
         // FFD8H is 65496 - 65536 = -40.
         b.CBOnTime = 10;
         b.CBOffTime = 65535;
         b.CBCellMinDeltaV = 30;
         b.CBCellMaxDeltaV = 400;
         b.CBOverTemp = -40;
         b.CBUnderTemp = -10;
     }},
    {"PowerManagement",
     ParameterGroup::PowerManagement,
     {{0x26, {9}}},
     {"66 01"},
     {{PackField::PowerManagementOnTime, "9"}},
     [](Block&) {}},
};

TEST_F(PackFixture, ReadFillsFieldsAndParameters) {
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.name);
        board.state.FirmwareParameters = {};
        board.io.ClearCalls();
        view.fields.clear();
        // Each row sees just its own registers, so a value left by an earlier group cannot satisfy
        // a later one.
        model.controller = {c.regs.begin(), c.regs.end()};

        page.ReadGroup(c.group);

        EXPECT_EQ(Reads(), c.reads);
        EXPECT_TRUE(Writes().empty());
        for (const auto& [field, text] : c.texts) EXPECT_EQ(view.FieldText(field), text);
        EXPECT_EQ(view.fields.size(), c.texts.size());
        Block expected;
        c.expect(expected);
        EXPECT_TRUE(Same(board.state.FirmwareParameters, expected));
        EXPECT_TRUE(Messages().empty());
    }
}

// The partition byte packs two selections, the main one in the low nibble and the companion in the
// high one. 65H therefore gives main 5 and companion 6, both in the state and in the lists.
TEST_F(PackFixture, ReadOfVoltageMonitorSetsThePartitions) {
    model.controller = {{0x01, {0}}, {0x02, {0x65}}};
    page.ReadGroup(ParameterGroup::VoltageMonitor);
    EXPECT_EQ(board.state.MainCellPartition, 5);
    EXPECT_EQ(board.state.CompanionCellPartition, 6);
    EXPECT_EQ(view.SelectedItem(PartitionList::Main), 5);
    EXPECT_EQ(view.SelectedItem(PartitionList::Companion), 6);
}

// A failed read raises no message. Fields backed by the block are filled again from the kept
// value, 410 becoming 4.10 and 33 becoming 3.3, while the scan delay and the power management on
// time simply keep their present text.
TEST_F(PackFixture, FailedReadsKeepAndShowThePreviousValues) {
    Block& b = board.state.FirmwareParameters;
    b.OVTripLevel = 410;  // two bytes
    b.OVTripTime = 33;    // one byte
    b.CBUnderTemp = -7;
    b.xTempLowerLimit = 12;
    b.CellPartition = 0x34;
    view.fields[PackField::CellScanDelay] = "1.00";
    view.fields[PackField::PowerManagementOnTime] = "4";
    // Covers the 64 register numbers that fit into a frame's first byte beside its two command
    // bits.
    for (uint8_t reg = 0; reg < 0x40; ++reg) model.failReads.insert({Controller, reg});
    // Must be a copy, because b refers to the live block that the page works on.
    const Block before = b;

    for (ParameterGroup g : {ParameterGroup::VoltageMonitor, ParameterGroup::TemperatureControl,
                             ParameterGroup::OverVoltage, ParameterGroup::CellBalance, ParameterGroup::PowerManagement})
        page.ReadGroup(g);

    EXPECT_TRUE(Same(b, before));
    EXPECT_EQ(view.FieldText(PackField::OVTripLevel), "4.10");
    EXPECT_EQ(view.FieldText(PackField::OVTripTime), "3.3");
    EXPECT_EQ(view.FieldText(PackField::CBUnderTemp), "-7");
    EXPECT_EQ(view.FieldText(PackField::xTempLowerLimit), "12");
    EXPECT_EQ(view.FieldText(PackField::CellScanDelay), "1.00");
    EXPECT_EQ(view.FieldText(PackField::PowerManagementOnTime), "4");
    // The kept partition byte is decoded even though its read failed: 34H gives main 4 and
    // companion 3.
    EXPECT_EQ(board.state.MainCellPartition, 4);
    EXPECT_EQ(board.state.CompanionCellPartition, 3);
    EXPECT_TRUE(Messages().empty());
}

// The state takes the nibbles as they are, 9CH giving 12 and 9. The limit lies in the view, which
// drops the selection for an index it has no item for.
TEST_F(PackFixture, PartitionNibbleBeyondTheListLeavesItUnselected) {
    model.controller = {{0x01, {0}}, {0x02, {0x9C}}};
    page.ReadGroup(ParameterGroup::VoltageMonitor);
    EXPECT_EQ(board.state.MainCellPartition, 12);
    EXPECT_EQ(board.state.CompanionCellPartition, 9);
    EXPECT_EQ(view.SelectedItem(PartitionList::Main), -1);
    EXPECT_EQ(view.SelectedItem(PartitionList::Companion), -1);
}

// ---- WRITE -------------------------------------------------------------------------------------

struct WriteCase {
    const char* name;
    ParameterGroup group;
    std::vector<std::pair<PackField, std::string>> texts;
    Strings writes;
    Strings messages;
    // Describes the block after the attempt. That includes values stored before a later field was
    // refused, and values whose write to the controller failed.
    void (*expect)(Block&);
    // Registers whose writes fail in this row. The default of none lets a row leave it out.
    std::set<uint8_t> failWrites = {};
};

// For rows that must leave the compared members at their defaults: refused or empty input, kept
// values sent again, and power management, whose value is not among those members.
void Unchanged(Block&) {}

// The groups differ in when they check. Load monitor, charge and cell balance check and write step
// by step, so earlier fields are already on the controller when a later one is refused. The two
// voltage groups check their four fields first and write nothing if one is bad; otherwise they
// send all four registers, using the kept value for a blank field. A failed write is reported, but
// the new value stays in the block and the remaining writes go on.
const WriteCase kWriteCases[] = {
    {"temperature -300",
     ParameterGroup::TemperatureControl,
     {{PackField::xTempLowerLimit, "-300"}},
     {"D4 02 FE D4"},
     {},
     [](Block& b) { b.xTempLowerLimit = -300; }},
    {"temperature 300",
     ParameterGroup::TemperatureControl,
     {{PackField::xTempLowerLimit, "300"}},
     {"D4 02 01 2C"},
     {},
     [](Block& b) { b.xTempLowerLimit = 300; }},
    {"temperature 301",
     ParameterGroup::TemperatureControl,
     {{PackField::xTempLowerLimit, "301"}},
     {},
     {msg::TemperatureRange},
     Unchanged},
    {"temperature -301",
     ParameterGroup::TemperatureControl,
     {{PackField::xTempLowerLimit, "-301"}},
     {},
     {msg::TemperatureRange},
     Unchanged},
    {"temperature too big for int",
     ParameterGroup::TemperatureControl,
     {{PackField::xTempLowerLimit, "99999999999"}},
     {},
     {msg::TemperatureRange},
     Unchanged},
    {"temperature empty", ParameterGroup::TemperatureControl, {}, {}, {}, Unchanged},
    {"temperature write fails",
     ParameterGroup::TemperatureControl,
     {{PackField::xTempLowerLimit, "5"}},
     {"D4 02 00 05"},
     {msg::WriteTempLowerFailed},
     [](Block& b) { b.xTempLowerLimit = 5; },
     {0x14}},

    {"load monitor",
     ParameterGroup::LoadMonitor,
     {{PackField::LoadMonitorOnTime, "0"}, {PackField::LoadMonitorOffTime, "255"}},
     {"CF 01 00", "D0 02 00 FF"},
     {},
     [](Block& b) {
         // Zero is a valid on time and goes out as CF 01 00. The off time is sent as two bytes, 00
         // FF, yet the next row shows that 300 is refused for it.
         b.LoadMonitorOnTime = 0;
         b.LoadMonitorOffTime = 255;
     }},
    {"load monitor off time out of range after on time written",
     ParameterGroup::LoadMonitor,
     {{PackField::LoadMonitorOnTime, "5"}, {PackField::LoadMonitorOffTime, "300"}},
     {"CF 01 05"},
     {msg::OffTimeRange},
     [](Block& b) { b.LoadMonitorOnTime = 5; }},
    {"load monitor on time negative",
     ParameterGroup::LoadMonitor,
     {{PackField::LoadMonitorOnTime, "-1"}, {PackField::LoadMonitorOffTime, "3"}},
     {},
     {msg::OnTimeRange},
     Unchanged},
    {"load monitor write failures go on",
     ParameterGroup::LoadMonitor,
     {{PackField::LoadMonitorOnTime, "2"}, {PackField::LoadMonitorOffTime, "3"}},
     {"CF 01 02", "D0 02 00 03"},
     {msg::WriteDocsocOnTimeFailed, msg::WriteDocsocOffTimeFailed},
     [](Block& b) {
         // Both values stay although both writes fail, and the failed on time does not keep the
         // off time from being sent.
         b.LoadMonitorOnTime = 2;
         b.LoadMonitorOffTime = 3;
     },
     {0x0F, 0x10}},
    {"charge wait time out of range",
     ParameterGroup::Charge,
     {{PackField::ChargeWaitTime, "256"}, {PackField::ChargeRetestTime, "3"}},
     {},
     {msg::WaitTimeRange},
     Unchanged},
    {"charge retest time out of range",
     ParameterGroup::Charge,
     {{PackField::ChargeWaitTime, "1"}, {PackField::ChargeRetestTime, "1000"}},
     {"D1 01 01"},
     {msg::RetestTimeRange},
     [](Block& b) { b.ChargeWaitTime = 1; }},
    {"charge skips an empty field",
     ParameterGroup::Charge,
     {{PackField::ChargeRetestTime, "3"}},
     {"D2 01 03"},
     {},
     [](Block& b) { b.ChargeRetestTime = 3; }},
    {"charge write failures go on",
     ParameterGroup::Charge,
     {{PackField::ChargeWaitTime, "4"}, {PackField::ChargeRetestTime, "6"}},
     {"D1 01 04", "D2 01 06"},
     {msg::WriteCocWaitTimeFailed, msg::WriteCocRetestTimeFailed},
     [](Block& b) {
         // Each failed register gives its own message, in the order of the writes.
         b.ChargeWaitTime = 4;
         b.ChargeRetestTime = 6;
     },
     {0x11, 0x12}},

    {"over voltage",
     ParameterGroup::OverVoltage,
     {{PackField::OVTripLevel, "4.2"},
      {PackField::OVTripTime, "2"},
      {PackField::OVRecoveryLevel, "4.1"},
      {PackField::OVRecoveryTime, "0.5"}},
     {"C3 02 01 A4", "C4 01 14", "C5 01 29", "C6 01 05"},
     {},
     [](Block& b) {
         // The typed levels 4.2 and 4.1 equal the defaults 420 and 41, so just the times differ: 2
         // becomes 20, sent as 14H, and 0.5 becomes 5.
         b.OVTripTime = 20;
         b.OVRecoveryTime = 5;
     }},
    {"over voltage 25.5",
     ParameterGroup::OverVoltage,
     {{PackField::OVTripLevel, "25.5"}},
     {"C3 02 09 F6", "C4 01 0A", "C5 01 29", "C6 01 0A"},
     {},
     [](Block& b) { b.OVTripLevel = 2550; }},
    {"over voltage 25.6 writes nothing",
     ParameterGroup::OverVoltage,
     {{PackField::OVTripLevel, "25.6"}, {PackField::OVTripTime, "2"}},
     {},
     {msg::WrongOVTripLevel},
     Unchanged},
    {"over voltage keeps the values taken before a bad one",
     ParameterGroup::OverVoltage,
     {{PackField::OVTripLevel, "4.0"}, {PackField::OVTripTime, "1.2"}, {PackField::OVRecoveryLevel, "-1"}},
     {},
     {msg::WrongOVRecoveryLevel},
     [](Block& b) {
         // Fields are taken in order and stored as they pass: 4.0 gives 400, 1.2 gives 12, then -1
         // ends the group before the first write. The block now holds two values the controller
         // has not been sent.
         b.OVTripLevel = 400;
         b.OVTripTime = 12;
     }},
    {"over voltage recovery time",
     ParameterGroup::OverVoltage,
     {{PackField::OVRecoveryTime, "nan"}},
     {},
     {msg::WrongOVRecoveryTime},
     Unchanged},
    {"over voltage trip time",
     ParameterGroup::OverVoltage,
     {{PackField::OVTripTime, "26"}},
     {},
     {msg::WrongOVTripTime},
     Unchanged},
    {"over voltage text that is no number keeps the register's value",
     ParameterGroup::OverVoltage,
     {{PackField::OVTripLevel, "high"}, {PackField::OVTripTime, "0"}},
     {"C3 02 01 A4", "C4 01 00", "C5 01 29", "C6 01 0A"},
     {},
     [](Block& b) { b.OVTripTime = 0; }},
    {"over voltage write failures go on",
     ParameterGroup::OverVoltage,
     {},
     {"C3 02 01 A4", "C4 01 0A", "C5 01 29", "C6 01 0A"},
     {msg::WriteOVTripLevelFailed, msg::WriteOVTripTimeFailed, msg::WriteOVRecoveryLevelFailed,
      msg::WriteOVRecoveryTimeFailed},
     Unchanged,
     {0x03, 0x04, 0x05, 0x06}},
    {"under voltage 2.55",
     ParameterGroup::UnderVoltage,
     {{PackField::UVTripLevel, "2.55"}},
     {"C9 01 19", "CA 01 0A", "CB 01 1F", "CC 01 0A"},
     {},
     [](Block& b) { b.UVTripLevel = 25; }},
    {"under voltage all fields",
     ParameterGroup::UnderVoltage,
     {{PackField::UVTripLevel, "2.8"},
      {PackField::UVTripTime, "25.5"},
      {PackField::UVRecoveryLevel, "3"},
      {PackField::UVRecoveryTime, "0"}},
     {"C9 01 1C", "CA 01 FF", "CB 01 1E", "CC 01 00"},
     {},
     [](Block& b) {
         // The values are tenths, sent as 1C, FF, 1E and 00. Digits beyond the tenths are cut off
         // and not rounded, which is why 2.55 in the row above gives 25 and not 26.
         b.UVTripLevel = 28;
         b.UVTripTime = 255;
         b.UVRecoveryLevel = 30;
         b.UVRecoveryTime = 0;
     }},
    {"under voltage range messages",
     ParameterGroup::UnderVoltage,
     {{PackField::UVTripLevel, "-0.1"}},
     {},
     {msg::WrongUVTripLevel},
     Unchanged},
    {"under voltage trip time",
     ParameterGroup::UnderVoltage,
     {{PackField::UVTripTime, "1e9"}},
     {},
     {msg::WrongUVTripTime},
     Unchanged},
    {"under voltage recovery level",
     ParameterGroup::UnderVoltage,
     {{PackField::UVRecoveryLevel, "30"}},
     {},
     {msg::WrongUVRecoveryLevel},
     Unchanged},
    {"under voltage recovery time",
     ParameterGroup::UnderVoltage,
     {{PackField::UVRecoveryTime, "inf"}},
     {},
     {msg::WrongUVRecoveryTime},
     Unchanged},
    {"under voltage write failures go on",
     ParameterGroup::UnderVoltage,
     {},
     {"C9 01 1E", "CA 01 0A", "CB 01 1F", "CC 01 0A"},
     {msg::WriteUVTripLevelFailed, msg::WriteUVTripTimeFailed, msg::WriteUVRecoveryLevelFailed,
      msg::WriteUVRecoveryTimeFailed},
     Unchanged,
     {0x09, 0x0A, 0x0B, 0x0C}},

    {"cell balance all fields",
     ParameterGroup::CellBalance,
     {{PackField::CBOnTime, "65535"},
      {PackField::CBOffTime, "2.6"},
      {PackField::CBCellMinDeltaV, "1"},
      {PackField::CBCellMaxDeltaV, "65535"},
      {PackField::CBOverTemp, "32767"},
      {PackField::CBUnderTemp, "-10"}},
     {"D6 02 FF FF", "D7 02 00 03", "D8 02 00 01", "D9 02 FF FF", "DE 02 7F FF", "DF 02 FF F6"},
     {},
     [](Block& b) {
         // The off time is rounded to a whole number, 2.6 giving 3, where the voltage levels cut
         // digits off. 32767 is the highest temperature accepted; the rows below show that 32768
         // and -32768 are both refused.
         b.CBOnTime = 65535;
         b.CBOffTime = 3;
         b.CBCellMinDeltaV = 1;
         b.CBCellMaxDeltaV = 65535;
         b.CBOverTemp = 32767;
         b.CBUnderTemp = -10;
     }},
    {"cell balance on time 0",
     ParameterGroup::CellBalance,
     {{PackField::CBOnTime, "0"}, {PackField::CBOffTime, "5"}},
     {},
     {msg::CBTimeRange},
     Unchanged},
    {"cell balance off time above 65535",
     ParameterGroup::CellBalance,
     {{PackField::CBOffTime, "65535.5"}},
     {},
     {msg::CBTimeRange},
     Unchanged},
    {"cell balance min delta 65536 after the times are written",
     ParameterGroup::CellBalance,
     {{PackField::CBOnTime, "20"},
      {PackField::CBOffTime, "4"},
      {PackField::CBCellMinDeltaV, "65536"},
      {PackField::CBCellMaxDeltaV, "100"}},
     {"D6 02 00 14", "D7 02 00 04"},
     {msg::CBMinDeltaRange},
     [](Block& b) {
         // The two times are checked together and written before the minimum delta is looked at.
         // 65536 does not fit 16 bits and ends the group, so the valid maximum delta of 100 is
         // neither stored nor sent.
         b.CBOnTime = 20;
         b.CBOffTime = 4;
     }},
    {"cell balance max delta 0",
     ParameterGroup::CellBalance,
     {{PackField::CBCellMaxDeltaV, "0"}},
     {},
     {msg::CBMaxDeltaRange},
     Unchanged},
    {"cell balance over temperature",
     ParameterGroup::CellBalance,
     {{PackField::CBOverTemp, "-32768"}},
     {},
     {msg::CBTemperatureRange},
     Unchanged},
    {"cell balance under temperature",
     ParameterGroup::CellBalance,
     {{PackField::CBUnderTemp, "32768"}},
     {},
     {msg::CBTemperatureRange},
     Unchanged},
    {"cell balance write failures go on",
     ParameterGroup::CellBalance,
     {{PackField::CBOnTime, "1"},
      {PackField::CBOffTime, "1"},
      {PackField::CBCellMinDeltaV, "1"},
      {PackField::CBCellMaxDeltaV, "1"},
      {PackField::CBOverTemp, "1"},
      {PackField::CBUnderTemp, "1"}},
     {"D6 02 00 01", "D7 02 00 01", "D8 02 00 01", "D9 02 00 01", "DE 02 00 01", "DF 02 00 01"},
     {msg::WriteCBOnTimeFailed, msg::WriteCBOffTimeFailed, msg::WriteCBMinDeltaFailed, msg::WriteCBMaxDeltaFailed,
      msg::WriteCBOverTempFailed, msg::WriteCBUnderTempFailed},
     [](Block& b) {
         // The value 1 is valid in each of the six fields, so the group reaches all of its
         // registers and reports each failure in turn.
         b.CBOnTime = b.CBOffTime = b.CBCellMinDeltaV = b.CBCellMaxDeltaV = 1;
         b.CBOverTemp = b.CBUnderTemp = 1;
     },
     {0x16, 0x17, 0x18, 0x19, 0x1E, 0x1F}},

    {"power management 15",
     ParameterGroup::PowerManagement,
     {{PackField::PowerManagementOnTime, "15"}},
     {"E6 01 0F"},
     {},
     Unchanged},
    {"power management 16",
     ParameterGroup::PowerManagement,
     {{PackField::PowerManagementOnTime, "16"}},
     {},
     {msg::PowerManagementRange},
     Unchanged},
    {"power management -1",
     ParameterGroup::PowerManagement,
     {{PackField::PowerManagementOnTime, "-1"}},
     {},
     {msg::PowerManagementRange},
     Unchanged},
    {"power management empty", ParameterGroup::PowerManagement, {}, {}, {}, Unchanged},
    {"power management write fails",
     ParameterGroup::PowerManagement,
     {{PackField::PowerManagementOnTime, "0"}},
     {"E6 01 00"},
     {msg::WritePowerManagementFailed},
     Unchanged,
     {0x26}},
};

TEST_F(PackFixture, WriteTakesFieldsChecksStoresAndWrites) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.name);
        board.state.FirmwareParameters = {};
        board.io.ClearCalls();
        board.prompts.Clear();
        FailWrites(c.failWrites);
        // Replaces the whole map, so that texts of the previous row cannot fill fields this row
        // expects to be blank.
        view.fields = {c.texts.begin(), c.texts.end()};

        page.WriteGroup(c.group);

        EXPECT_EQ(Writes(), c.writes);
        // WRITE does not read the registers back, so success is judged by the write call itself.
        EXPECT_TRUE(Reads().empty());
        EXPECT_EQ(Messages(), c.messages);
        Block expected;
        c.expect(expected);
        EXPECT_TRUE(Same(board.state.FirmwareParameters, expected));
    }
}

TEST_F(PackFixture, MessagesAreOwnedByThePageWithTheAppCaption) {
    // 16 is just above the accepted maximum of 15 and so raises exactly one prompt.
    view.fields[PackField::PowerManagementOnTime] = "16";
    page.WriteGroup(ParameterGroup::PowerManagement);
    ASSERT_EQ(board.prompts.shown.size(), 1u);
    EXPECT_EQ(board.prompts.shown[0].owner, Owner(&owner));
    EXPECT_EQ(board.prompts.shown[0].caption, "kelvaro");
}

// ---- Voltage Monitor: scan delay and partition --------------------------------------------------

struct VoltageMonitorCase {
    const char* name;
    // An empty text or one that is no number writes no delay, and the group goes on to the
    // partition.
    const char* delay;
    int main, companion;  // list selections, -1 none
    Strings writes;
    Strings messages;
    // The selections in the state afterwards. The test presets them to -1, which remains where the
    // group ends before taking them from the lists.
    int mainAfter, companionAfter;
    // 75H is the block's default, so it marks the rows in which no new partition byte was stored.
    uint8_t partitionAfter;
    std::set<uint8_t> failWrites = {};
};

// The delay is counted in steps of 0.05: 1 gives 20 = 14H, 12.75 gives 255, and 12.8 would need
// 256, more than a byte holds. The partition byte is companion * 16 + main, so 6 and 5 give 65H.
// Delay, main and companion are handled in that order and a refusal ends the group, which is why a
// missing main selection still leaves the delay written. Two selections of 0 would make a zero
// byte; it is not sent, and 75H stays.
const VoltageMonitorCase kVoltageMonitorCases[] = {
    {"0.05 writes 1, then 65H", "0.05", 5, 6, {"C1 01 01", "C2 01 65"}, {}, 5, 6, 0x65},
    {"12.75 writes 255", "12.75", 1, 0, {"C1 01 FF", "C2 01 01"}, {}, 1, 0, 0x01},
    {"12.8 refused, partition not written", "12.8", 5, 6, {}, {msg::WrongCellScanDelay}, -1, -1, 0x75},
    {"negative delay refused", "-0.01", 5, 6, {}, {msg::WrongCellScanDelay}, -1, -1, 0x75},
    {"0 and 0 write nothing", "", 0, 0, {}, {}, 0, 0, 0x75},
    {"no delay text: partition only", "x", 2, 1, {"C2 01 12"}, {}, 2, 1, 0x12},
    {"no main selection", "1", -1, 3, {"C1 01 14"}, {msg::PickMainPartition}, -1, -1, 0x75},
    {"no companion selection", "", 4, -1, {}, {msg::PickCompanionPartition}, 4, -1, 0x75},
    {"failed delay write goes on",
     "1",
     3,
     0,
     {"C1 01 14", "C2 01 03"},
     {msg::WriteCellScanDelayFailed},
     3,
     0,
     0x03,
     {0x01}},
    {"failed partition write", "", 6, 7, {"C2 01 76"}, {msg::WriteCellPartitionFailed}, 6, 7, 0x76, {0x02}},
};

TEST_F(PackFixture, WriteVoltageMonitor) {
    for (const VoltageMonitorCase& c : kVoltageMonitorCases) {
        SCOPED_TRACE(c.name);
        board.state.FirmwareParameters = {};
        // -1 is no item's index, so a state the page left alone differs from one it set to 0.
        board.state.MainCellPartition = board.state.CompanionCellPartition = -1;
        board.io.ClearCalls();
        board.prompts.Clear();
        FailWrites(c.failWrites);
        view.fields = {{PackField::CellScanDelay, c.delay}};
        // The lists are set and the state stays at -1, because WRITE takes the selections from the
        // lists and then stores them in the state.
        view.selected[0] = c.main;
        view.selected[1] = c.companion;

        page.WriteGroup(ParameterGroup::VoltageMonitor);

        EXPECT_EQ(Writes(), c.writes);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(board.state.MainCellPartition, c.mainAfter);
        EXPECT_EQ(board.state.CompanionCellPartition, c.companionAfter);
        EXPECT_EQ(board.state.FirmwareParameters.CellPartition, c.partitionAfter);
    }
}

TEST_F(PackFixture, CompanionListIsUnsetUntilARead) {
    // The companion list is hidden, so only READ can give it a selection.
    page.SelectPartition(PartitionList::Main, 4);
    // WRITE goes by the list's selection, so setting the state through SelectPartition is not
    // enough.
    view.selected[0] = 4;
    page.WriteGroup(ParameterGroup::VoltageMonitor);
    EXPECT_EQ(Messages(), Strings{msg::PickCompanionPartition});

    board.prompts.Clear();
    // 24H puts the companion list at 2, and 20 is shown as a delay of 1.00. With main changed to
    // 3, the write combines them to 23H and turns 1.00 back into 20 = 14H.
    model.controller = {{0x01, {20}}, {0x02, {0x24}}};
    page.ReadGroup(ParameterGroup::VoltageMonitor);
    view.selected[0] = 3;
    board.io.ClearCalls();
    page.WriteGroup(ParameterGroup::VoltageMonitor);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Writes(), (Strings{"C1 01 14", "C2 01 23"}));  // the scan delay READ showed goes back as read
}

TEST_F(PackFixture, SelectingAPartitionSetsItAndWritesNothing) {
    page.SelectPartition(PartitionList::Main, 4);
    page.SelectPartition(PartitionList::Companion, 7);
    EXPECT_EQ(board.state.MainCellPartition, 4);
    EXPECT_EQ(board.state.CompanionCellPartition, 7);
    EXPECT_TRUE(board.io.Calls().empty());
}

// ---- Buttons serving two groups ------------------------------------------------------------------

TEST_F(PackFixture, SecondGroupRunsWhenTheFirstEndsEarly) {
    // In each pair the first group gets a value it refuses (13, 999 and 30) and the second a valid
    // one. The early end of the first group must not take the second with it.
    view.fields = {{PackField::CellScanDelay, "13"},      {PackField::xTempLowerLimit, "-5"},
                   {PackField::LoadMonitorOnTime, "999"}, {PackField::ChargeWaitTime, "7"},
                   {PackField::OVTripLevel, "30"},        {PackField::UVTripLevel, "2.9"}};
    page.Write(ButtonPair::VoltageAndTemperature);
    page.Write(ButtonPair::OverCurrent);
    page.Write(ButtonPair::VoltageControl);
    EXPECT_EQ(Messages(), (Strings{msg::WrongCellScanDelay, msg::OnTimeRange, msg::WrongOVTripLevel}));
    // 2.9 goes out as 29 = 1DH. The other three under voltage frames carry the defaults, since
    // that group sends its blank fields too.
    EXPECT_EQ(Writes(), (Strings{"D4 02 FF FB", "D1 01 07", "C9 01 1D", "CA 01 0A", "CB 01 1F", "CC 01 0A"}));
}

// The five presses share one list, so both the order of groups within a pair and the order of
// registers within a group are fixed here. The first three buttons serve two groups each, for
// example 01H and 02H before 14H.
TEST_F(PackFixture, ReadButtonsReadBothGroupsInOrder) {
    page.Read(ButtonPair::VoltageAndTemperature);
    page.Read(ButtonPair::OverCurrent);
    page.Read(ButtonPair::VoltageControl);
    page.Read(ButtonPair::CellBalance);
    page.Read(ButtonPair::PowerManagement);
    EXPECT_EQ(Reads(), (Strings{"41 01", "42 01", "54 02", "4F 01", "50 02", "51 01", "52 01", "43 02",
                                "44 01", "45 01", "46 01", "49 01", "4A 01", "4B 01", "4C 01", "56 02",
                                "57 02", "58 02", "59 02", "5E 02", "5F 02", "66 01"}));
}

TEST_F(PackFixture, CBUnderTempRoundTrip) {
    view.fields[PackField::CBUnderTemp] = "-10";
    page.WriteGroup(ParameterGroup::CellBalance);
    // Blank cell balance fields are skipped, so a single frame goes out.
    EXPECT_EQ(Writes(), Strings{"DF 02 FF F6"});
    // The kept value and the shown text are wiped before the read, so -10 has to come from the
    // register that took FF F6.
    board.state.FirmwareParameters.CBUnderTemp = 0;
    view.fields.clear();
    page.ReadGroup(ParameterGroup::CellBalance);
    EXPECT_EQ(view.FieldText(PackField::CBUnderTemp), "-10");
    EXPECT_EQ(board.state.FirmwareParameters.CBUnderTemp, -10);
}

// ---- Enable CB boxes and the show/hide notification ----------------------------------------------

TEST_F(PackFixture, ShowInRelayModeRefreshesTheBoxes) {
    struct Case {
        const char* name;
        Bytes charge, discharge;
        std::set<uint8_t> failReads;
        // Empty where the page must not touch the box.
        std::optional<bool> chargeBox, dischargeBox;
        Strings reads, messages;
        // The raw register value is kept even when it is neither 0 nor 1. After a failed read the
        // default stays, 1 for charge and 0 for discharge.
        uint8_t keptCharge, keptDischarge;
    } cases[] = {
        {"1 and 0", {1}, {0}, {}, true, false, {"5A 01", "5B 01"}, {}, 1, 0},
        {"0 and 1", {0}, {1}, {}, false, true, {"5A 01", "5B 01"}, {}, 0, 1},
        {"other values leave the boxes", {2}, {7}, {}, std::nullopt, std::nullopt, {"5A 01", "5B 01"}, {}, 2, 7},
        {"charge read fails: stop",
         {0},
         {1},
         {0x1A},
         std::nullopt,
         std::nullopt,
         {"5A 01"},
         {msg::ReadEnableChargeFailed},
         1,
         0},
        {"discharge read fails",
         {0},
         {1},
         {0x1B},
         false,
         std::nullopt,
         {"5A 01", "5B 01"},
         {msg::ReadEnableDischargeFailed},
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.state.FirmwareParameters = {};
        board.io.ClearCalls();
        board.prompts.Clear();
        // Forgets the boxes of the previous row, so that a box the page leaves alone is not taken
        // for one it has just set.
        view.boxes[0] = view.boxes[1] = std::nullopt;
        model.controller = {{0x1A, c.charge}, {0x1B, c.discharge}};
        FailReads(c.failReads);

        // Charge is read first, and its failure ends the update before discharge is asked for.
        // Unlike a failed READ of a group, a failure here is reported.
        page.UpdateForArrangement();

        EXPECT_EQ(Reads(), c.reads);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(view.boxes[0], c.chargeBox);
        EXPECT_EQ(view.boxes[1], c.dischargeBox);
        EXPECT_EQ(board.state.FirmwareParameters.CB_ENABLE_CHARGE, c.keptCharge);
        EXPECT_EQ(board.state.FirmwareParameters.CB_ENABLE_DISCHARGE, c.keptDischarge);
        // In relay mode the page makes no call to change the buttons.
        EXPECT_TRUE(view.enabled.empty());
    }
}

TEST_F(PackFixture, ClickingABoxInvertsTheKeptFlagAndWritesIt) {
    Block& b = board.state.FirmwareParameters;
    b.CB_ENABLE_CHARGE = 1;
    // Any value but 0 counts as set, so 5 becomes 0 on the first click and 1 on the second.
    b.CB_ENABLE_DISCHARGE = 5;
    page.ToggleEnable(EnableBox::Charge);     // 1 -> 0, whatever the box shows
    page.ToggleEnable(EnableBox::Discharge);  // anything else -> 0
    page.ToggleEnable(EnableBox::Discharge);  // 0 -> 1
    EXPECT_EQ(Writes(), (Strings{"DA 01 00", "DB 01 00", "DB 01 01"}));
    EXPECT_EQ(b.CB_ENABLE_CHARGE, 0);
    EXPECT_EQ(b.CB_ENABLE_DISCHARGE, 1);
    EXPECT_TRUE(Messages().empty());

    // The flag is inverted before the write and not put back on failure: charge goes from 0 to 1
    // and discharge from 1 to 0.
    FailWrites({0x1A, 0x1B});
    page.ToggleEnable(EnableBox::Charge);
    page.ToggleEnable(EnableBox::Discharge);
    EXPECT_EQ(Messages(), (Strings{msg::WriteEnableChargeFailed, msg::WriteEnableDischargeFailed}));
    EXPECT_EQ(b.CB_ENABLE_CHARGE, 1);  // stays inverted
    EXPECT_EQ(b.CB_ENABLE_DISCHARGE, 0);
}

TEST_F(PackFixture, DirectArrangementDisablesAllButPowerManagementAndTheBoxes) {
    board.Direct();
    page.UpdateForArrangement();
    // PowerManagement has no entry, because the page leaves that pair as it is and does not enable
    // it explicitly.
    EXPECT_EQ(view.enabled, (std::map<ButtonPair, bool>{{ButtonPair::VoltageAndTemperature, false},
                                                        {ButtonPair::OverCurrent, false},
                                                        {ButtonPair::VoltageControl, false},
                                                        {ButtonPair::CellBalance, false}}));
    // The boxes are not refreshed from the controller in this arrangement, so they keep what they
    // showed.
    EXPECT_TRUE(board.io.Calls().empty());
    EXPECT_FALSE(view.boxes[0].has_value());

    // What stays usable still reaches the controller, with plain addressed writes.
    view.fields[PackField::PowerManagementOnTime] = "5";
    page.WriteGroup(ParameterGroup::PowerManagement);
    page.ToggleEnable(EnableBox::Charge);
    // The register number goes out plain, 26H and not E6H, and without a count byte. The charge
    // flag still has its default of 1, so the click sends 0.
    EXPECT_EQ(board.io.Trace(), (Strings{"IOWrite AA 26 : 05", "IOWrite AA 1A : 00"}));
    EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace kelvaro::pack
