// Configuration files against the simulated board: save and load give back
// what was read, bad files are refused with the key and the reason, Apply
// writes only the differences and reports what the board refused, and a
// firmware image can be patched from a file.
#include "config/configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/version.h"
#include "link/link.h"
#include "pages/pack/parameter_table.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/board_double.h"
#include "tests/support/board_fixture.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/recording_fake.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::config {
namespace {

using qvio32::sim::Arrangement;
using qvio32::sim::SimBoard;
using Strings = std::vector<std::string>;

// Passes every operation to the board and records the writes as trace lines.
class WriteTap final : public qvio32::Backend {
public:
    // The tap keeps a reference and owns nothing, so the wrapped backend has to outlive it; Rig
    // declares its SimBoard before the tap for that reason.
    explicit WriteTap(qvio32::Backend& board) : board_(board) {}
    Strings writes;
    // Off at first, so that the frames of chip detection and of the first reading stay out of the
    // list; a test switches it on just before the Apply it wants to observe.
    bool recording = false;

    int OpenIODriver() override { return board_.OpenIODriver(); }
    int FetchDeviceID(int index, unsigned char* id16) override { return board_.FetchDeviceID(index, id16); }
    // The write is recorded before it is forwarded, so a write that the board then refuses appears
    // in the list as well.
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override {
        Record(qvio32::Op::IOWrite, address, reg, count, data);
        return board_.IOWrite(address, reg, count, data);
    }
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override {
        return board_.IORead(address, reg, count, dest);
    }
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override {
        // Read frames (command bit 7 clear, length only) are not writes.
        if (count > 2) Record(qvio32::Op::IOWrite_Noaddr, address, 0, count, data);
        // The frame has been recorded by now, but the board does not see it: the caller gets the
        // success value 1, and the flag makes the next IORead_Noaddr give a made-up reply. Reads
        // of the same register carry another command byte (bit 7 clear), so they still reach the
        // board and return its old value.
        if (count > 0 && data[0] == swallowCommand) {
            answerSwallowed_ = true;
            return 1;
        }
        return board_.IOWrite_Noaddr(address, count, data);
    }
    // After a swallowed write the caller asks for a status reply. The board has none to give, so
    // this call fills the buffer with zeros, which the link accepts as success. The flag is
    // cleared first, so one swallowed frame accounts for one such reply and later reads go to the
    // board again.
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override {
        if (answerSwallowed_) {
            answerSwallowed_ = false;
            std::fill(dest, dest + count, 0);
            return 1;
        }
        return board_.IORead_Noaddr(address, count, dest);
    }
    // A frame with this command byte is acknowledged and dropped (0: none).
    uint8_t swallowCommand = 0;

private:
    // The bytes are copied into the Call, since the caller's buffer need not live past the write.
    // The last field is a constant 1, not the board's answer, because the line is made before the
    // board is asked.
    void Record(qvio32::Op op, uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) {
        if (!recording) return;
        qvio32::Call call{op, address, reg, count, std::vector<uint8_t>(data, data + count), 1};
        writes.push_back(qvio32::Describe(call));
    }
    qvio32::Backend& board_;
    bool answerSwallowed_ = false;
};

// With badRelayStatus the controller's own registers can still be written, but a write relayed to
// the chip behind it fails, as the refused-setting test below shows with WriteEnable.
qvio32::sim::SimConditions Quiet(bool badRelayStatus = false) {
    qvio32::sim::SimConditions c;
    c.Quiet = true;
    c.BadRelayStatus = badRelayStatus;
    return c;
}

// Members are built in the order they are declared, and the later ones hold references to the
// earlier ones: tap to sim, link to tap, state and prompts, services to the rest. Reordering them
// would bind references to objects not yet constructed. The constructor body runs after all of
// them exist; it detects the chips and then drops whatever prompts that caused, so a test counts
// from zero.
struct Rig {
    explicit Rig(Arrangement a, bool badRelayStatus = false) : sim(a, Quiet(badRelayStatus)) {
        link.DetectChips(kNoOwner);
        prompts.Clear();
    }
    SimBoard sim;
    WriteTap tap{sim};
    ProgramState state;
    testing::FakePrompts prompts;
    testing::FakeSleeper sleeper;
    // The link talks to the tap and not to the board, so what the program writes can be recorded.
    // Calls a test makes on sim directly, such as SetControllerRegister, go round the tap and
    // leave no trace line.
    Link link{tap, state.LinkState, prompts};
    Services services{state, link, prompts, sleeper};
};

// The process id keeps test processes that run side by side from sharing a file. Nothing is
// created here, and the caller removes what it writes.
std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("kelvaro-config-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

// Binary mode keeps CR LF pairs as they are in the file, which the S-record comparison needs. A
// file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The position in Settings() is also the index into Configuration::Values, so tests can address a
// value by its caption. An unknown caption marks the test as failed and returns 0, so the test
// runs on with the first setting instead of stopping.
std::size_t IndexOf(const std::string& caption) {
    const auto& s = Settings();
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i].caption == caption) return i;
    ADD_FAILURE() << "no setting " << caption;
    return 0;
}

// --- Save, then load: the identity ---

struct ArrangementCase {
    const char* name;
    Arrangement arrangement;
    // The two flags are expectations, not inputs: relay says that the controller's settings must
    // be in the file, companion that the QV5533's must be.
    bool relay;
    bool companion;
};

class SaveLoad : public ::testing::TestWithParam<ArrangementCase> {};

// Runs once for each arrangement: preset the registers, save, load, and compare the loaded values
// with a fresh reading of the same board. Nothing writes to the board in between, so any
// difference comes from the file format or from the reading.
TEST_P(SaveLoad, LoadingASavedFileGivesBackWhatWasRead) {
    const ArrangementCase& c = GetParam();
    Rig rig(c.arrangement);
    // Values away from the start values, so a setting that is lost or misplaced shows.
    rig.sim.SetControllerRegister(0x03, {0x01, 0xAE});  // OVTripLevel 4.30 V
    // Big-endian two's complement: FFF6H is 65526, and 65526 - 65536 = -10. A reader that took the
    // register as unsigned would show up here.
    rig.sim.SetControllerRegister(0x1F, {0xFF, 0xF6});  // CBUnderTemp -10
    // One count is 50 ms, so 117 counts make 5.85 s, the number looked for in the file's text
    // below.
    rig.sim.SetControllerRegister(0x01, {117});         // CellScanDelay 5.85 s
    rig.sim.SetChipRegister(0, 0x05, 0xB5);
    rig.sim.SetChipRegister(0, 0x06, 0x9A);
    rig.sim.SetChipRegister(0, 0x07, 0x91);
    rig.sim.SetChipRegister(1, 0x07, 0x06);
    // Offsets live in the program's state and not in a board register, so they are set there. The
    // pair 49 and -49 catches a lost sign as well as two swapped entries.
    rig.state.CellOffsetTable[0] = 49;
    rig.state.CellOffsetTable[1] = -49;
    const ProgramState before = rig.state;

    const std::string path = TempPath(std::string("save-") + c.name + ".json");
    const SaveResult saved = SaveConfigurationFile(rig.services, path);
    ASSERT_TRUE(saved.Ok) << saved.Error;
    // The text and the parsed result are both taken before the file is removed, and the removal
    // comes before the next ASSERT, so a failed load leaves no file behind.
    const std::string text = Slurp(path);
    const LoadResult loaded = LoadConfigurationFile(path);
    std::remove(path.c_str());
    ASSERT_TRUE(loaded.Ok) << loaded.Error;
    EXPECT_TRUE(loaded.Warnings.empty());

    const BoardReading board = ReadBoardConfiguration(rig.services);
    // The values are optionals, so this also compares what is absent: a setting the arrangement
    // cannot reach has to be empty on both sides.
    EXPECT_EQ(loaded.Config.Values, board.Config.Values);
    EXPECT_EQ(loaded.Config.Firmware, "QV7731 Firmware v. 5.03");
    EXPECT_EQ(loaded.Config.Arrangement, c.relay ? "relay" : "direct");
    for (const ComparedSetting& row : CompareConfigurations(board.Config, loaded.Config))
        EXPECT_FALSE(row.Differs) << Settings()[row.Setting].caption;
    // Saving reads only: the program's values stay as they were.
    EXPECT_EQ(rig.state.FirmwareParameters.OVTripLevel, before.FirmwareParameters.OVTripLevel);
    EXPECT_EQ(rig.state.SharedDischargeSet, before.SharedDischargeSet);

    // Readable as the pages show it, one key per line.
    EXPECT_NE(text.find("\"format\": \"Kelvaro configuration\",\n"), std::string::npos);
    // B5H is 1011 0101 in binary. Bits 6 and 5 hold the threshold's index, here 01, which picks
    // the second entry of 0.10V, 0.12V, 0.14V, 0.16V.
    EXPECT_NE(text.find("\"threshold\": \"0.12V\""), std::string::npos);  // DISCHARGESET B5H
    EXPECT_NE(text.find("\"3.3V Regulator OFF (CAUTION)\": false"), std::string::npos);
    const auto& v = loaded.Config.Values;
    // The trip level and the partition belong to the controller, which is reached in the relay
    // arrangement. In the direct one they must be absent, not present with some default.
    EXPECT_EQ(v[IndexOf("Over Voltage Voltage TripLevel")].has_value(), c.relay);
    EXPECT_EQ(v[IndexOf("CellPartition QV7731")].has_value(), c.relay);
    EXPECT_TRUE(v[IndexOf("Power Management OnTime")].has_value());  // the Pack page reaches it in both
    EXPECT_EQ(v[IndexOf("QV5533 Force POR")].has_value(), c.companion);
    // Captions count from 1 and the table from 0, so "Calibration offset 2" is CellOffsetTable[1].
    EXPECT_EQ(v[IndexOf("Calibration offset 2")], -49);
    if (c.relay) {
        // 01AEH is 430 counts of 10 mV. The file has the number in volts without a trailing zero,
        // 4.3 and not 4.30, and the indentation in the searched text pins one key per line.
        EXPECT_NE(text.find("      \"value\": 4.3,\n      \"unit\": \"V\"\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\"value\": 5.85"), std::string::npos);
        EXPECT_EQ(v[IndexOf("CBUnderTemp")], -10);
        // The streamed message is evaluated only when the check fails, and then the list has an
        // entry, so front() is not called on an empty vector.
        EXPECT_TRUE(saved.Notes.empty()) << saved.Notes.front();
    } else {
        ASSERT_EQ(saved.Notes.size(), 1u);
        EXPECT_NE(saved.Notes[0].find("direct arrangement"), std::string::npos);
    }
}

// The name of each case becomes part of the test's name, where GoogleTest allows letters, digits
// and underscores; hence relay_single and not relay-single.
INSTANTIATE_TEST_SUITE_P(Arrangements, SaveLoad,
                         ::testing::Values(ArrangementCase{"relay_single", Arrangement::RelaySingle, true, false},
                                           ArrangementCase{"relay_two", Arrangement::RelayTwo, true, true},
                                           ArrangementCase{"direct_single", Arrangement::DirectSingle, false, false},
                                           ArrangementCase{"direct_two", Arrangement::DirectTwo, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Bad files ---

TEST(LoadConfiguration, BadFilesNameTheKeyAndTheReason) {
    struct Case {
        const char* file;
        const char* error;  // the whole message, or its start for the library's JSON errors
        bool prefix;
    };
    // The expected messages have one shape: the path of keys joined by " / ", a colon, then the
    // reason. Where a number is out of range, the accepted range follows in the unit the file
    // uses, for example 0 to 25.5 V.
    const Case cases[] = {
        {"not-json.json", "not a JSON file (parse error at line 1, column 2", true},
        {"truncated.json", "not a JSON file (parse error at line 6, column 11", true},
        {"not-an-object.json", "(top level): must be a JSON object", false},
        {"other-format.json", "format: must be \"Kelvaro configuration\": this is another kind of file", false},
        {"missing-format.json", "format: missing: this is not a Kelvaro configuration file", false},
        {"newer-version.json", "version: 3 is newer than this program reads (2)", false},
        {"out-of-range-trip-level.json",
         "firmware parameters / OVTripLevel / value: wrong overvoltage trip level value! (accepted: 0 to 25.5 V)",
         false},
        {"out-of-range-min-delta.json",
         "firmware parameters / CBCellMinDeltaV / value: allowed value range is (0,65536) (accepted: 1 to 65535 mV)",
         false},
        {"wrong-type-value.json", "firmware parameters / ChargeWaitTime / value: must be a number", false},
        {"fraction-for-whole-number.json", "firmware parameters / xTempLowerLimit / value: must be a whole number",
         false},
        {"wrong-unit.json", "firmware parameters / OVTripLevel / unit: must be \"V\"", false},
        {"wrong-type-flag.json", "current protections / Charge Over Current / no auto control: must be true or false",
         false},
        {"unknown-threshold.json",
         "current protections / Discharge Over Current / threshold: must be one of \"0.10V\", \"0.12V\", \"0.14V\", "
         "\"0.16V\"",
         false},
        {"partition-out-of-range.json", "cell partitions / QV7731: must be a partition from 0 to 6", false},
        {"too-many-offsets.json", "calibration offsets: has 13 entries; there are 12 offsets", false},
        {"duplicate-key.json", "firmware parameters / OVTripLevel: given more than once", false},
        {"no-settings.json", "(top level): holds no settings: nothing to compare or apply", false},
    };
    // The loop uses EXPECT and not ASSERT, and each check prints the file's name, so one wrong
    // message does not hide the results of the files after it.
    for (const Case& c : cases) {
        const LoadResult r = LoadConfigurationFile(std::string(KELVARO_CONFIG_FIXTURES) + "/" + c.file);
        EXPECT_FALSE(r.Ok) << c.file;
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with". The parser's own wording after the position is thereby left open.
        if (c.prefix)
            EXPECT_EQ(r.Error.rfind(c.error, 0), 0u) << c.file << ": " << r.Error;
        else
            EXPECT_EQ(r.Error, c.error) << c.file;
        // A refused file gives nothing that could be applied.
        EXPECT_TRUE(std::none_of(r.Config.Values.begin(), r.Config.Values.end(), [](auto& v) { return v; })) << c.file;
    }
    // A file that cannot be opened has no key to blame, so the message is the reason alone; the
    // interactive callers put the path in front of it.
    EXPECT_EQ(LoadConfigurationFile(TempPath("does-not-exist.json")).Error, "it cannot be opened");
}

// Unknown keys at any depth warn but do not stop the load, so the known settings beside them still
// come through. The missing identity is reported first, then the unknown keys in the order they
// stand in the file.
TEST(LoadConfiguration, UnknownKeysWarnAndMissingKeysAreLeftOut) {
    const LoadResult r = ParseConfiguration(R"({
        "format": "Kelvaro configuration", "version": 1, "colour": "blue",
        "firmware parameters": {"OVTripLevel": {"value": 4.2, "unit": "V", "note": "x"}, "Bogus": {}},
        "feature sets": {"QV7731": {"Force POR": true}, "QV9999": {}},
        "calibration offsets": [null, 5]
    })");
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Warnings, (Strings{"the file does not record the board it was read from (arrangement, pack, companion, "
                                   "firmware): that is not checked against the board",
                                   "unknown key \"colour\" ignored",
                                   "unknown key \"firmware parameters / OVTripLevel / note\" ignored",
                                   "unknown key \"firmware parameters / Bogus\" ignored",
                                   "unknown key \"feature sets / QV9999\" ignored"}));
    std::vector<std::size_t> present;
    for (std::size_t i = 0; i < r.Config.Values.size(); ++i)
        if (r.Config.Values[i]) present.push_back(i);
    // The indices were collected in ascending order, so this list follows Settings() and not the
    // file. A null in the offsets skips its place: the 5 after it belongs to offset 2, and offset
    // 1 stays absent.
    EXPECT_EQ(present, (std::vector<std::size_t>{IndexOf("Over Voltage Voltage TripLevel"), IndexOf("QV7731 Force POR"),
                                                 IndexOf("Calibration offset 2")}));
    // Values are held as whole counts, not in the file's unit: 4.2 V at 10 mV per count is 420. A
    // flag is held as 0 or 1.
    EXPECT_EQ(r.Config.Values[present[0]], 420);
    EXPECT_EQ(r.Config.Values[present[1]], 1);
    EXPECT_EQ(r.Config.Values[present[2]], 5);
}

// --- Apply ---

TEST(ApplyConfiguration, WritesOnlyTheDifferencesThroughThePagesPathsAndReadsThemBack) {
    // Starts from what the board holds and changes six settings, at least one on each path that
    // Apply takes: controller parameters, the partition byte, the protections, the feature bits
    // and the program's own offsets. Everything else is equal on both sides and must cause no
    // write.
    Rig rig(Arrangement::RelaySingle);
    const Configuration board = ReadBoardConfiguration(rig.services).Config;
    Configuration file = board;
    file.Values[IndexOf("Over Voltage Voltage TripLevel")] = 430;  // 4.30 V
    file.Values[IndexOf("CBUnderTemp")] = -10;
    file.Values[IndexOf("Discharge Over Current Threshold")] = 1;
    file.Values[IndexOf("QV7731 Force POR")] = 1;
    file.Values[IndexOf("CellPartition QV7731")] = 4;
    file.Values[IndexOf("Calibration offset 4")] = 7;

    // Switched on after the reading, so the list holds what Apply sends and nothing earlier.
    rig.tap.recording = true;
    const ApplyReport r = ApplyConfiguration(rig.services, board, file);
    EXPECT_TRUE(r.Ok) << DescribeApply(r);
    // A frame is the command byte, the number of data bytes, then the data. Controller registers
    // have C0H added (03H gives C3H, 1FH gives DFH) and chip registers 80H (05H gives 85H). 430
    // goes out high byte first as 01 AE. Both protection registers are sent although just the
    // discharge threshold changed, so CHARGESET is written with its old 00. The calibration offset
    // produces no frame.
    EXPECT_EQ(rig.tap.writes, (Strings{
                                  "IOWrite_Noaddr AA : C3 02 01 AE",  // OVTripLevel
                                  "IOWrite_Noaddr AA : DF 02 FF F6",  // CBUnderTemp
                                  "IOWrite_Noaddr AA : C2 01 04",     // CellPartition, companion 0
                                  // The write-enable bracket around DISCHARGESET and CHARGESET.
                                  "IOWrite_Noaddr AA : 88 01 60",
                                  "IOWrite_Noaddr AA : 85 01 20",
                                  "IOWrite_Noaddr AA : 86 01 00",
                                  "IOWrite_Noaddr AA : 88 01 00",
                                  // ... and around FEATURESET.
                                  "IOWrite_Noaddr AA : 88 01 80",
                                  "IOWrite_Noaddr AA : 87 01 04",
                                  "IOWrite_Noaddr AA : 88 01 00",
                              }));
    // Written follows the order in which the settings were applied and includes the offset,
    // although that changed nothing on the board.
    EXPECT_EQ(r.Written, (Strings{"Over Voltage Voltage TripLevel", "CBUnderTemp", "CellPartition QV7731",
                                  "Discharge Over Current Threshold", "QV7731 Force POR", "Calibration offset 4"}));
    EXPECT_TRUE(r.NotWritten.empty());
    EXPECT_TRUE(r.NotTaken.empty());
    // The board and the program now hold the file's values, as after the pages' writes.
    EXPECT_EQ(rig.sim.ControllerRegister(0x03), (std::vector<uint8_t>{0x01, 0xAE}));
    EXPECT_EQ(rig.sim.ChipRegister(0, 0x07), 0x04);
    EXPECT_EQ(rig.state.FirmwareParameters.OVTripLevel, 430);
    EXPECT_EQ(rig.state.FirmwareParameters.CBUnderTemp, -10);
    // The partition byte holds the main chip's partition in the low nibble and the companion's in
    // the high one: main 4 and companion 0 give 04H. MainCellPartition keeps the low part by
    // itself, so both have to be updated.
    EXPECT_EQ(rig.state.FirmwareParameters.CellPartition, 0x04);
    EXPECT_EQ(rig.state.MainCellPartition, 4);
    // Threshold index 1 shifted into bits 6 and 5 gives 20H.
    EXPECT_EQ(rig.state.SharedDischargeSet, 0x20);
    EXPECT_EQ(rig.state.SharedChargeSet, 0x00);
    EXPECT_EQ(rig.state.SharedFeatureSet, 0x04);
    EXPECT_EQ(rig.state.CellOffsetTable[3], 7);
    for (const ComparedSetting& row : CompareConfigurations(ReadBoardConfiguration(rig.services).Config, file))
        EXPECT_FALSE(row.Differs) << Settings()[row.Setting].caption;

    // Nothing differs any more: nothing is written.
    rig.tap.writes.clear();
    // The board is read again for the second Apply. With the first reading as its base, the six
    // settings would still count as differences and go out once more.
    const ApplyReport again = ApplyConfiguration(rig.services, ReadBoardConfiguration(rig.services).Config, file);
    EXPECT_TRUE(again.Ok);
    EXPECT_TRUE(rig.tap.writes.empty());
    EXPECT_EQ(DescribeApply(again), "The board already holds every setting of the file; nothing was written.");
}

// The settings are applied in a fixed order and Apply stops at the first refusal. The trip level
// goes straight to the controller and succeeds; the protection needs the write-enable register of
// the chip, which fails here.
TEST(ApplyConfiguration, ARefusedSettingStopsAndSaysWhatWasWrittenAndWhatNot) {
    Rig rig(Arrangement::RelaySingle, /*badRelayStatus=*/true);
    const Configuration board = ReadBoardConfiguration(rig.services).Config;
    Configuration file = board;
    file.Values[IndexOf("Over Voltage Voltage TripLevel")] = 430;
    file.Values[IndexOf("Charge Over Current No Auto Control")] = 1;
    file.Values[IndexOf("Calibration offset 1")] = 3;

    const ApplyReport r = ApplyConfiguration(rig.services, board, file);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Failure, "Register WriteEnable(08H) write failed!");
    EXPECT_EQ(r.Written, (Strings{"Over Voltage Voltage TripLevel"}));
    EXPECT_EQ(r.NotWritten, (Strings{"Charge Over Current No Auto Control", "Calibration offset 1"}));
    EXPECT_TRUE(r.NotTaken.empty());
    EXPECT_EQ(rig.state.CellOffsetTable[0], 0);
    // The failure comes first, then one line for each list that is not empty. NotTaken is empty
    // here and so has no line.
    EXPECT_EQ(DescribeApply(r),
              "Register WriteEnable(08H) write failed!\nWritten: Over Voltage Voltage TripLevel.\n"
              "Not written: Charge Over Current No Auto Control, Calibration offset 1.");
}

TEST(ApplyConfiguration, ASettingThatDoesNotTakeIsReported) {
    Rig rig(Arrangement::RelaySingle);
    const Configuration board = ReadBoardConfiguration(rig.services).Config;
    Configuration file = board;
    file.Values[IndexOf("Over Voltage Voltage TripLevel")] = 430;
    file.Values[IndexOf("CBOnTime")] = 20;
    // The controller acknowledges the CBOnTime frame but keeps its old value.
    rig.tap.swallowCommand = 0xC0 | 0x16;
    // The swallowed command is D6H, the write to controller register 16H. The link sees a good
    // status, so Apply can discover the loss only by reading the setting back.
    const ApplyReport r = ApplyConfiguration(rig.services, board, file);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Failure.empty());
    // Written means sent and acknowledged, so CBOnTime is in this list and in NotTaken as well. Ok
    // is false even though no step failed and Failure is empty.
    EXPECT_EQ(r.Written, (Strings{"Over Voltage Voltage TripLevel", "CBOnTime"}));
    EXPECT_EQ(r.NotTaken, (Strings{"CBOnTime"}));
    EXPECT_EQ(DescribeApply(r),
              "Written: Over Voltage Voltage TripLevel, CBOnTime.\nRead back otherwise (did not take): CBOnTime.");
}

TEST(ApplyConfiguration, TheDirectArrangementLeavesTheControllersSettingsAlone) {
    Rig rig(Arrangement::DirectSingle);
    const Configuration board = ReadBoardConfiguration(rig.services).Config;
    Configuration file = board;
    // The board's reading has no value for this setting or for the partition, since the controller
    // is out of reach. Apply lists them as Skipped and still reports Ok; a setting that is
    // reachable but could not be read is treated differently, see NotRead further down.
    file.Values[IndexOf("Over Voltage Voltage TripLevel")] = 430;
    file.Values[IndexOf("CellPartition QV7731")] = 3;
    file.Values[IndexOf("Discharge Short Circuit Time_out")] = 1;
    rig.tap.recording = true;
    const ApplyReport r = ApplyConfiguration(rig.services, board, file);
    EXPECT_TRUE(r.Ok) << DescribeApply(r);
    EXPECT_EQ(r.Skipped, (Strings{"Over Voltage Voltage TripLevel", "CellPartition QV7731"}));
    EXPECT_EQ(r.Written, (Strings{"Discharge Short Circuit Time_out"}));
    // Only the chip's bracket, addressed directly.
    EXPECT_EQ(rig.tap.writes,
              (Strings{"IOWrite 50 08 : 60", "IOWrite 50 05 : 00", "IOWrite 50 06 : 10", "IOWrite 50 08 : 00"}));
}

// --- A firmware image from a file ---

TEST(PatchFromConfiguration, TheRecordsCarryTheFilesValuesOverTheProgramsOwn) {
    const LoadResult r = ParseConfiguration(R"({
        "format": "Kelvaro configuration", "version": 1,
        "firmware parameters": {"CBCellMaxDeltaV": {"value": 40000, "unit": "mV"}},
        "calibration offsets": [49, -49]
    })");
    ASSERT_TRUE(r.Ok) << r.Error;
    // Lays the file's values over a copy of the program's state and returns it. The result feeds
    // the record builder, and no board is involved.
    const ProgramState patched = WithConfiguration(ProgramState{}, r.Config);
    const auto records = image_patch::BuildParameterRecords(patched);
    // An S1 record: 23H is 35 bytes, that is 2 of address, 32 of data and 1 of checksum. The data
    // begins with the offsets as 16-bit values, 49 as 0031 and -49 as FFCF. The checksum is the
    // complement of the low byte of the sum: the bytes add up to 481H, and the complement of 81H
    // is 7E.
    EXPECT_EQ(records[0], "S123E0000031FFCF00000000000000000000000000000000000000007501A40A290A1E0A7E");
    // 9C40H is 40000, which does not fit a signed 16-bit number, so the field has to be handled as
    // unsigned. The last byte, 7C, is the checksum.
    EXPECT_EQ(records[1].substr(records[1].size() - 8), "9C40027C");

    // Protections and partitions go into their bytes; what the file leaves out keeps the program's value.
    ProgramState base;
    base.SharedChargeSet = 0x80;  // charge over-current: no auto control
    const LoadResult p = ParseConfiguration(R"({
        "format": "Kelvaro configuration", "version": 1,
        "cell partitions": {"QV5533": 3},
        "current protections": {"Discharge Over Current": {"threshold": "0.16V", "no auto control": true}},
        "feature sets": {"QV7731": {"Force POR": true}, "QV5533": {"WKUP Pin Active HIGH": true}}
    })");
    ASSERT_TRUE(p.Ok) << p.Error;
    const ProgramState s = WithConfiguration(base, p.Config);
    // The file gives only the companion's partition, 3, which goes into the high nibble. The 5 in
    // the low nibble is the program's own main partition.
    EXPECT_EQ(s.FirmwareParameters.CellPartition, 0x35);
    // "0.16V" is index 3, which makes 60H in bits 6 and 5; no auto control adds 80H, together E0H.
    EXPECT_EQ(s.SharedDischargeSet, 0xE0);
    EXPECT_EQ(s.SharedChargeSet, 0x80);
    EXPECT_EQ(s.SharedFeatureSet, 0x04);  // the image carries the main chip's

    const std::string in = TempPath("in.s19"), out = TempPath("out.s19");
    {
        std::ofstream f(in, std::ios::binary);
        // An erased parameter area of 59 bytes: 32 at E000H, then 27 at E020H (1EH is 30 bytes,
        // less 2 of address and 1 of checksum). The header and end records around it, and the CR
        // LF line ends, are there to show that patching leaves them alone.
        f << "S0030000FC\r\nS123E000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1C\r\n"
             "S11EE020FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC\r\nS9030000FC\r\n";
    }
    EXPECT_EQ(PatchImageFileFromConfiguration(ProgramState{}, r.Config, in, out), image_patch::PatchResult::Done);
    // The two data records are replaced as a whole, checksums included, and come out the same as
    // those built directly from the same file above, since both start from a default ProgramState.
    EXPECT_EQ(Slurp(out), "S0030000FC\r\n" + records[0] + "\r\n" + records[1] + "\r\nS9030000FC\r\n");
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// --- The window's Save, through the prompts ---

TEST(SaveConfigurationInteractive, AsksBeforeOverwritingAndSaysWhatWasLeftOut) {
    // The direct arrangement is chosen because it leaves the controller's settings out, so the
    // final message has a note to carry.
    Rig rig(Arrangement::DirectSingle);
    const std::string path = TempPath("interactive.json");
    {
        std::ofstream f(path);
        f << "old";
    }
    // Each call takes one file name and, as the file exists, one answer: the first save is
    // declined and the second confirmed.
    rig.prompts.saveFiles = {path, path};
    rig.prompts.answers = {Answer::No, Answer::Yes};
    SaveConfigurationInteractive(rig.services, kNoOwner);
    EXPECT_EQ(Slurp(path), "old");
    SaveConfigurationInteractive(rig.services, kNoOwner);
    EXPECT_TRUE(LoadConfigurationFile(path).Ok);
    std::remove(path.c_str());
    // Two prompts from the declined save (file dialog, question) and three from the confirmed one
    // (file dialog, question, message). That makes the closing message entry 4.
    ASSERT_EQ(rig.prompts.shown.size(), 5u);
    EXPECT_EQ(rig.prompts.shown[0].caption, kConfigurationFilter);
    EXPECT_EQ(rig.prompts.shown[1].text,
              "Configuration file " + path + " already exists.\nDo you want to overwrite it?");
    const std::string told = rig.prompts.shown[4].text;
    EXPECT_EQ(told.rfind("Configuration saved to " + path + ".\nThe direct arrangement", 0), 0u) << told;

    rig.prompts.Clear();
    // The folder does not exist, so neither does the file: there is no overwrite question to
    // answer, and the save fails with a message to the user.
    rig.prompts.saveFiles = {TempPath("no-such-dir") + "/x.json"};
    SaveConfigurationInteractive(rig.services, kNoOwner);
    EXPECT_EQ(rig.prompts.Messages(), (Strings{"Error: Cannot write configuration file " + TempPath("no-such-dir") +
                                               "/x.json: it cannot be written"}));
}

// --- Keys given twice, files without settings ---

TEST(LoadConfiguration, AKeyGivenTwiceOrNoSettingAtAllIsRefused) {
    // Each case adds its own keys after this common start and closes the object. The version is
    // already in it, so a case that adds another one repeats the key.
    const std::string head = R"("format": "Kelvaro configuration", "version": 2, )";
    struct Case {
        std::string text;
        const char* error;
    };
    // Repetitions are looked for at every depth, even under a key that would otherwise just be
    // ignored, such as "extra". List positions in the path count from 1: the object is the second
    // element, so its key is "extra / 2 / a". An empty error text marks a case that must load.
    const Case cases[] = {
        {"{" + head + R"("version": 1, "calibration offsets": [1]})", "version: given more than once"},
        {"{" + head + R"("feature sets": {"QV7731": {"Force POR": true, "Force POR": false}}})",
         "feature sets / QV7731 / Force POR: given more than once"},
        {"{" + head + R"("calibration offsets": [1], "extra": [0, {"a": 1, "b": 2, "a": 3}]})",
         "extra / 2 / a: given more than once"},
        // The same key in two different objects is no repetition.
        {"{" + head + R"("feature sets": {"QV7731": {"Force POR": true}, "QV5533": {"Force POR": true}}})", ""},
        {"{" + head + R"("arrangement": "relay", "pack": "two-chip", "companion": true, "colour": "blue"})",
         "(top level): holds no settings: nothing to compare or apply"},
        {"{" + head + R"("calibration offsets": [null, null]})",
         "(top level): holds no settings: nothing to compare or apply"},
        {"{" + head + R"("pack": "three-chip", "calibration offsets": [1]})",
         "pack: must be \"single-chip\" or \"two-chip\""},
        {"{" + head + R"("not read": "firmware", "calibration offsets": [1]})",
         "not read: must be a list (\"[ ... ]\") of keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const LoadResult r = ParseConfiguration(c.text);
        // An empty expected text means the file has to be accepted, so Ok must be true exactly
        // when the first character is the terminator.
        EXPECT_EQ(r.Ok, *c.error == 0);
        EXPECT_EQ(r.Error, c.error);
    }
}

// --- The board a file was read from ---

Configuration Identity(std::string arrangement, std::string pack, std::optional<bool> companion, std::string firmware) {
    // Only the identity is filled in and Values stays empty, as the identity check has to work
    // without any setting. An empty string or an empty optional stands for "not recorded".
    Configuration c;
    c.Arrangement = std::move(arrangement);
    c.Pack = std::move(pack);
    c.Companion = companion;
    c.Firmware = std::move(firmware);
    return c;
}

TEST(CompareIdentity, NamesEveryRecordedDifferenceAndSkipsWhatTheFileDoesNotRecord) {
    const std::string fw = "QV7731 Firmware v. 5.03";
    const Configuration relayTwo = Identity("relay", "two-chip", true, fw);
    struct Case {
        const char* name;
        Configuration board, file;
        Strings mismatches;
    };
    // The board comes first and the file second in each case. The two sides are not treated alike:
    // something the file does not record is skipped, while a firmware the file records and the
    // board did not give counts as a mismatch, since it cannot be confirmed.
    const Case cases[] = {
        {"same", relayTwo, relayTwo, {}},
        {"two-chip file, single-chip pack",
         Identity("relay", "single-chip", false, fw),
         relayTwo,
         {"pack: the file's is two-chip, this board's single-chip",
          "companion: the file's is QV5533 answering, this board's no QV5533 answering"}},
        {"relay file, direct board",
         Identity("direct", "two-chip", true, fw),
         relayTwo,
         {"arrangement: the file's is relay, this board's direct"}},
        {"silent companion",
         Identity("direct", "two-chip", false, fw),
         Identity("direct", "two-chip", true, fw),
         {"companion: the file's is QV5533 answering, this board's no QV5533 answering"}},
        {"other firmware",
         Identity("relay", "two-chip", true, "QV7731 Firmware v. 4.18"),
         relayTwo,
         {"firmware: the file's is \"QV7731 Firmware v. 5.03\", this board's \"QV7731 Firmware v. 4.18\""}},
        {"board firmware not read",
         Identity("relay", "two-chip", true, ""),
         relayTwo,
         {"firmware: the file's is \"QV7731 Firmware v. 5.03\", this board's could not be read"}},
        // A version 1 file records at most the arrangement and the firmware.
        {"version 1 file", Identity("relay", "single-chip", false, fw), Identity("relay", "", std::nullopt, fw), {}},
        {"nothing recorded", Identity("direct", "single-chip", false, ""), Configuration{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const IdentityCheck check = CompareIdentity(c.board, c.file);
        EXPECT_EQ(check.Mismatches, c.mismatches);
        // Matches() has to agree with the list. It is true as well when the file records nothing,
        // so it means "no known difference" and not "the same board".
        EXPECT_EQ(check.Matches(), c.mismatches.empty());
    }
}

TEST(SaveConfiguration, AVersion2FileRecordsTheBoardItWasReadFrom) {
    Rig rig(Arrangement::RelayTwo);
    testing::TempDir dir;
    const std::string path = (dir / "pack.json").string();
    ASSERT_TRUE(SaveConfigurationFile(rig.services, path).Ok);
    const std::string text = Slurp(path);
    // The identity right after the header, in this order.
    std::vector<std::size_t> at;
    for (const char* key : {"\"format\"", "\"version\": 2,", "\"firmware\": \"QV7731 Firmware v. 5.03\"",
                            "\"arrangement\": \"relay\"", "\"pack\": \"two-chip\"", "\"companion\": true",
                            "\"program\": \"Kelvaro ", "\"saved\": \"", "\"firmware parameters\""})
        at.push_back(text.find(key));
    // Ascending positions prove the order of the keys, but not that all are there: npos is the
    // largest size_t, so a missing last key would still count as sorted. The count on the next
    // line closes that gap.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0) << text;
    const LoadResult loaded = LoadConfigurationFile(path);
    ASSERT_TRUE(loaded.Ok) << loaded.Error;
    EXPECT_TRUE(loaded.Warnings.empty());
    EXPECT_EQ(loaded.Config.Pack, "two-chip");
    EXPECT_EQ(loaded.Config.Companion, true);
    EXPECT_EQ(loaded.Config.Program, std::string("Kelvaro ") + kelvaro::kPackageVersion);
    // ISO 8601 in UTC, to the second.
    const std::string& saved = loaded.Config.Saved;
    // The form is YYYY-MM-DDThh:mm:ssZ: 20 characters, with dashes at 4 and 7, T at 10, colons at
    // 13 and 16 and Z at 19. The length is asserted first because the checks below index into the
    // string.
    ASSERT_EQ(saved.size(), 20u) << saved;
    for (std::size_t i : {4u, 7u}) EXPECT_EQ(saved[i], '-') << saved;
    EXPECT_EQ(saved[10], 'T');
    EXPECT_EQ(saved.substr(13, 1) + saved.substr(16, 1) + saved.substr(19), "::Z");
    EXPECT_TRUE(CompareIdentity(ReadBoardConfiguration(rig.services).Config, loaded.Config).Matches());
    // A complete reading leaves no trace of gaps: the list is empty and the key is not written at
    // all, not even as an empty list.
    EXPECT_TRUE(loaded.Config.NotRead.empty());
    EXPECT_EQ(text.find("not read"), std::string::npos);
}

// A relayed two-chip pack as register files, some of whose reads fail.
struct FlakyRelayPack {
    FlakyRelayPack() {
        // The relay path with two chips comes first; the registers and the failing reads are then
        // laid over it.
        fake.Relay(/*singleChip=*/false);
        // The program's start values, each in its range.
        for (const pack::ParameterDescriptor& p : pack::ParameterTable()) {
            // Two bytes are enough for the widest parameter; just the first p.width of them are
            // stored, so a one-byte register gets one byte.
            uint8_t bytes[2] = {};
            pack::CountToBytes(pack::KeptCount(FirmwareParameterBlock{}, p), p, bytes);
            board.controller[p.reg] = std::vector<uint8_t>(bytes, bytes + p.width);
        }
        // The two bytes are read as major and minor, which gives "5.03".
        board.controller[ctrl::FirmwareVersion] = {0x05, 0x03};
        // 75H puts the companion at partition 7 and the main chip at 5; the 7 is checked after the
        // partial save.
        board.SetPartition(0x75);
        board.FailReads(Controller, {ctrl::ChargeWaitTime});
        // A single failing register costs nine settings: the protections of DISCHARGESET and
        // CHARGESET are read together, so the charge ones are lost too. With WaitTime from the
        // line above, that makes ten gaps.
        board.FailReads(Main, {chip::DischargeSet});
    }
    // Declared before board, which takes a reference to fake.io when it is constructed.
    testing::FakeBoard fake;
    testing::BoardDouble board{fake.io};
};

TEST(SaveConfiguration, AnIncompleteReadingWritesNothingUnlessPartialAndThenTheFileNamesTheGaps) {
    FlakyRelayPack pack;
    testing::TempDir dir;
    const std::string path = (dir / "pack.json").string();
    const Strings missing = {"WaitTime",
                             "Discharge Over Current Threshold",
                             "Discharge Over Current Time_out",
                             "Discharge Over Current No Auto Control",
                             "Discharge Short Circuit Threshold",
                             "Discharge Short Circuit Time_out",
                             "Discharge Short Circuit No Auto Control",
                             "Charge Over Current Threshold",
                             "Charge Over Current Time_out",
                             "Charge Over Current No Auto Control"};

    // Without partial, one missing value is enough to refuse the save before a file is created, so
    // an incomplete file cannot be mistaken for a full one.
    SaveResult r = SaveConfigurationFile(pack.fake.services, path);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.NotRead, missing);
    EXPECT_EQ(r.Error.rfind("not everything could be read from the board, so nothing was saved (not read: WaitTime, "
                            "Discharge Over Current Threshold, ",
                            0),
              0u)
        << r.Error;
    EXPECT_FALSE(std::filesystem::exists(path));

    r = SaveConfigurationFile(pack.fake.services, path, /*partial=*/true);
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.NotRead, missing);
    const LoadResult loaded = LoadConfigurationFile(path);
    ASSERT_TRUE(loaded.Ok) << loaded.Error;
    // The file lists the gaps by key path, while the result and the windows use captions;
    // NotReadCaptions translates between them, and both lists must name the same settings in the
    // same order.
    EXPECT_EQ(NotReadCaptions(loaded.Config), missing);
    EXPECT_EQ(loaded.Config.NotRead.front(), "firmware parameters / ChargeWaitTime");
    // All gaps go into a single warning, so the loader's caller is not given ten messages.
    ASSERT_EQ(loaded.Warnings.size(), 1u);
    EXPECT_EQ(
        loaded.Warnings[0].rfind("the file was saved from an incomplete reading; missing: \"firmware parameters / "
                                 "ChargeWaitTime\", \"current protections / Discharge Over Current / threshold\"",
                                 0),
        0u)
        << loaded.Warnings[0];
    EXPECT_FALSE(loaded.Config.Values[IndexOf("WaitTime")]);
    EXPECT_EQ(loaded.Config.Values[IndexOf("CellPartition QV5533")], 7);
}

TEST(ApplyConfiguration, ASettingTheBoardDidNotGiveFailsTheApplyByNameAndIsLeftAlone) {
    FlakyRelayPack pack;
    const BoardReading board = ReadBoardConfiguration(pack.fake.services);
    Configuration file = board.Config;
    // The file is a copy of the incomplete reading, so its list of gaps is emptied to make it look
    // like a full file. Two of the values set below are then ones the file has and the board
    // reading lacks.
    file.NotRead.clear();
    file.Values[IndexOf("WaitTime")] = 20;
    file.Values[IndexOf("Charge Over Current No Auto Control")] = 1;
    file.Values[IndexOf("CBOnTime")] = 20;
    pack.fake.io.ClearCalls();
    const ApplyReport r = ApplyConfiguration(pack.fake.services, board.Config, file);
    EXPECT_FALSE(r.Ok);
    // These settings exist on this board but their current values are unknown, so Apply can
    // neither compare them nor write them without touching the neighbours that share their
    // register. They make Ok false, unlike Skipped settings, but the remaining differences are
    // still applied.
    EXPECT_EQ(r.NotRead, (Strings{"WaitTime", "Charge Over Current No Auto Control"}));
    EXPECT_TRUE(r.Skipped.empty());
    EXPECT_EQ(r.Written, (Strings{"CBOnTime"}));
    EXPECT_EQ(
        DescribeApply(r),
        "Written: CBOnTime.\nNot read from the board, left alone: WaitTime, Charge Over Current No Auto Control.");
    // Only CBOnTime went out: no frame to ChargeWaitTime, no write-enable bracket.
    for (const std::string& line : pack.fake.io.Trace()) {
        // The trace also has read requests, which are two-byte frames. The fixed start is 20
        // characters and two bytes take 5 more, 25 in all, while three bytes reach 28. The limit
        // of 26 therefore leaves just frames that carry data, and each must start with D6, the
        // write to CBOnTime.
        if (line.find("IOWrite_Noaddr AA : ") == 0 && line.size() > 26) {
            EXPECT_EQ(line.substr(0, 23), "IOWrite_Noaddr AA : D6 ") << line;
        }
    }
}

TEST(ApplyConfiguration, AFileFromAnotherKindOfBoardWritesNothingUnlessForcedAndNeverTheCompanion) {
    Rig two(Arrangement::RelayTwo);
    // Chip 1 is the companion. Its feature register gets a recognisable value, which the end of
    // the test expects to find untouched.
    two.sim.SetChipRegister(1, 0x07, 0x06);
    Configuration twoChipFile = ReadBoardConfiguration(two.services).Config;
    twoChipFile.Values[IndexOf("CellPartition QV7731")] = 4;
    twoChipFile.Values[IndexOf("CellPartition QV5533")] = 3;

    Rig single(Arrangement::RelaySingle);
    const Configuration board = ReadBoardConfiguration(single.services).Config;
    single.tap.recording = true;
    // Without force the identity is compared before anything is sent. Refused tells this case
    // apart from a write that the board turned down.
    ApplyReport r = ApplyConfiguration(single.services, board, twoChipFile);
    EXPECT_TRUE(r.Refused);
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(single.tap.writes.empty());
    EXPECT_TRUE(r.Written.empty());
    EXPECT_EQ(DescribeApply(r),
              "The file was read from another kind of board; nothing was written.\n"
              "pack: the file's is two-chip, this board's single-chip\n"
              "companion: the file's is QV5533 answering, this board's no QV5533 answering");

    // Forced: the main partition goes out with the companion nibble the board holds.
    single.sim.SetControllerRegister(0x02, {0x56});
    const Configuration held = ReadBoardConfiguration(single.services).Config;
    r = ApplyConfiguration(single.services, held, twoChipFile, /*force=*/true);
    EXPECT_FALSE(r.Refused);
    EXPECT_TRUE(r.Ok) << DescribeApply(r);
    // 54H joins two sources: the low nibble 4 is the file's main partition, the high nibble 5 is
    // what the controller held a moment ago (56H). The file's companion partition, 3, must not
    // appear.
    EXPECT_EQ(single.tap.writes, (Strings{"IOWrite_Noaddr AA : C2 01 54"}));
    EXPECT_EQ(r.Written, (Strings{"CellPartition QV7731"}));
    EXPECT_EQ(r.Skipped.front(), "CellPartition QV5533");
    EXPECT_EQ(r.Skipped.size(), 9u);  // and the QV5533's eight feature bits
    EXPECT_EQ(DescribeApply(r).rfind("Applied although the file was read from another kind of board (pack: ", 0), 0u);

    // A single-chip file carries no companion partition: forced onto a two-chip
    // pack it leaves the companion's as it is.
    const Configuration singleChipFile = ReadBoardConfiguration(single.services).Config;
    // The register did hold a companion nibble, but with no QV5533 answering it is not reported as
    // a setting, so it cannot travel to another board in a file.
    EXPECT_FALSE(singleChipFile.Values[IndexOf("CellPartition QV5533")]);
    two.tap.recording = true;
    r = ApplyConfiguration(two.services, ReadBoardConfiguration(two.services).Config, singleChipFile, true);
    EXPECT_TRUE(r.Ok) << DescribeApply(r);
    // The shift leaves the companion's nibble, still at the 7 it started with, although the main
    // partition in the same byte may be rewritten.
    EXPECT_EQ(two.sim.ControllerRegister(0x02)[0] >> 4, 7);
    EXPECT_EQ(two.sim.ChipRegister(1, 0x07), 0x06);
}

TEST(CompareConfigurations, ASettingOnOneSideOnlyDoesNotDiffer) {
    Configuration board, file;
    board.Values[IndexOf("Over Voltage Voltage TripLevel")] = 430;
    file.Values[IndexOf("CBOnTime")] = 20;
    file.Values[IndexOf("CBOffTime")] = 2;
    board.Values[IndexOf("CBOffTime")] = 3;
    const std::vector<ComparedSetting> rows = CompareConfigurations(board, file);
    // A setting gets a row when at least one side has a value, and the rows follow the order of
    // Settings(). Those absent on both sides are left out, hence three rows.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].FileText, "");
    // Apply acts on Differs, so a one-sided setting must not set it: there is either nothing to
    // write or nothing to compare with. The missing side shows as an empty text.
    EXPECT_FALSE(rows[0].Differs);
    EXPECT_EQ(rows[1].BoardText, "");
    EXPECT_FALSE(rows[1].Differs);
    EXPECT_TRUE(rows[2].Differs);  // both sides: the one that counts
}

TEST(SaveConfigurationInteractive, AnIncompleteReadingSaysWhatWasNotReadAndAsksBeforeAPartialFile) {
    FlakyRelayPack pack;
    testing::TempDir dir;
    const std::string path = (dir / "pack.json").string();
    testing::FakePrompts& prompts = pack.fake.prompts;
    prompts.saveFiles = {path, path};
    // One answer for each call: No leaves the disk untouched, Yes saves the partial file. The
    // second call asks no overwrite question, because the first one created nothing.
    prompts.answers = {Answer::No, Answer::Yes};
    SaveConfigurationInteractive(pack.fake.services, kNoOwner);
    EXPECT_FALSE(std::filesystem::exists(path));
    // The file dialog and the question; after No the save ends without a further message.
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[1].kind, testing::Shown::Question);
    EXPECT_EQ(prompts.shown[1].text,
              "Not everything could be read from the board. Not read: WaitTime, Discharge Over Current Threshold, "
              "Discharge Over Current Time_out, Discharge Over Current No Auto Control, Discharge Short Circuit "
              "Threshold, Discharge Short Circuit Time_out, Discharge Short Circuit No Auto Control, Charge Over "
              "Current Threshold, Charge Over Current Time_out, Charge Over Current No Auto Control.\n"
              "Save a partial configuration file, which lists what is missing?");

    SaveConfigurationInteractive(pack.fake.services, kNoOwner);
    const LoadResult loaded = LoadConfigurationFile(path);
    ASSERT_TRUE(loaded.Ok) << loaded.Error;
    EXPECT_EQ(loaded.Config.NotRead.size(), 10u);
    // The question has already named the gaps, so a successful partial save adds no message.
    // Messages() does not count file dialogs and questions.
    EXPECT_TRUE(prompts.Messages().empty());
}

}  // namespace
}  // namespace kelvaro::config
