// kelvaro-cli through its entry function, on the simulated board.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/register_access.h"
#include "cli/cli_app.h"
#include "cli/cli_views.h"
#include "cli/commands.h"
#include "core/version.h"
#include "link/link.h"
#include "main/command_line.h"
#include "qvio32/sim/sim_board.h"
#include "qvio32/trace_backend.h"
#include "recording/csv_format.h"
#include "tests/support/board_double.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/recording_fake.h"
#include "tests/support/refereed_board.h"
#include "tests/support/relay_commands.h"

namespace kelvaro::cli {
namespace {

using qvio32::sim::Arrangement;
// Every test's board fails the test if the CLI broke the protocol on it.
using SimBoard = testing::RefereedBoard;
using Json = nlohmann::json;

// What one run left behind. json() parses standard output as a whole, so stray text before or
// after the document makes it throw and fails the test; that is how the --json tests also check
// that nothing else is printed there.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

// The waits of a run pass on the simulated board's clock.
Outcome RunOn(qvio32::Backend& board, const std::vector<std::string>& args, Sleeper* sleeper = nullptr,
              const std::atomic<bool>* stop = nullptr, bool terminal = false) {
    // Runs one command line in this process, with both streams caught as text. Without a sleeper
    // of the caller's, waits go to boardTime. The cast gives null for a backend that is not a
    // simulated board, such as a RecordingFake, so those runs have no board clock to move.
    std::ostringstream out, err;
    testing::BoardSleeper boardTime(dynamic_cast<qvio32::sim::SimBoard*>(&board));
    // The run's clock moves only with its waits.
    struct Timed final : Sleeper {
        Sleeper& inner;
        std::chrono::milliseconds waited{0};
        explicit Timed(Sleeper& s) : inner(s) {}
        void SleepMs(unsigned ms) override {
            // The wait is added up here and also passed on, so the run's own clock and the inner
            // sleeper see the same milliseconds: eight waits of 250 ms put Now 2 s after its
            // epoch, with no real time spent.
            waited += std::chrono::milliseconds(ms);
            inner.SleepMs(ms);
        }
    } timed(sleeper ? *sleeper : static_cast<Sleeper&>(boardTime));
    CliContext context{out, err, timed, stop, nullptr, &board};
    // Now is the sum of the waits and nothing else, so pacing comes out the same on a slow
    // machine. The lambda holds a reference to `timed`, which is fine only because the context
    // ends with this function.
    context.Now = [&timed] { return std::chrono::steady_clock::time_point(timed.waited); };
    context.ErrIsTerminal = terminal;
    Outcome run;
    run.status = RunCli(args, context);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Conditions for the tests that compare readings with fixed numbers, such as 3.712 V for CELL1, or
// that expect a rate of exactly 0 between two scans.
qvio32::sim::SimConditions Quiet() {
    qvio32::sim::SimConditions conditions;
    conditions.Quiet = true;
    return conditions;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together make the directory unique among tests that run at
        // once. Clearing it in SetUp as well covers a run that was killed before its TearDown.
        dir_ =
            std::filesystem::temp_directory_path() / ("kelvaro-cli-test-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the file's content. Binary mode keeps the \r\n of the fixtures as written, and the
    // temporary stream closes at the end of the statement, so the CLI finds the whole file.
    static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    std::filesystem::path dir_;
};

TEST(CliDetect, ReportsEachArrangement) {
    struct Case {
        Arrangement arrangement;
        const char* kind;
        const char* pack;
        bool companion;
        int status;
    };
    const Case cases[] = {
        {Arrangement::RelaySingle, "relay", "single-chip", false, 0},
        {Arrangement::RelayTwo, "relay", "two-chip", true, 0},
        {Arrangement::DirectSingle, "direct", "single-chip", false, 0},
        {Arrangement::DirectTwo, "direct", "two-chip", true, 0},
        // The companion's absence is reported like in the window, and fails the command.
        {Arrangement::DirectTwoSilent, "direct", "two-chip", false, 1},
        // Nothing answers: no arrangement was found.
        {Arrangement::Silent, "none", "none", false, 1},
    };
    // A fresh board for each arrangement, so no state passes from one case to the next.
    // DirectTwoSilent is the mixed case: the pack is still reported as two-chip although QV5533 is
    // false, and ok follows the exit status. The firmware text is checked only where detection
    // succeeded.
    for (const Case& c : cases) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(c.arrangement));
        SimBoard board(c.arrangement);
        const Outcome run = RunOn(board, {"--json", "detect"});
        EXPECT_EQ(run.status, c.status) << run.err;
        const Json j = run.json();
        EXPECT_EQ(j["arrangement"], c.kind);
        EXPECT_EQ(j["pack"], c.pack);
        EXPECT_EQ(j["QV5533"], c.companion);
        EXPECT_EQ(j["ok"], c.status == 0);
        if (c.status == 0) {
            EXPECT_EQ(j["firmware"], "QV7731 Firmware v. 5.03");
        }
    }
    qvio32::sim::SimConditions old;
    // The high byte is the major number and the low byte the minor, both shown in decimal: 04H and
    // 12H give 4.18, because 12H is 18. A version such as 5.03 would not tell a hexadecimal
    // display from a decimal one.
    old.FirmwareVersion = 0x0412;
    SimBoard board(Arrangement::RelaySingle, old);
    EXPECT_NE(RunOn(board, {"detect"}).out.find("firmware: QV7731 Firmware v. 4.18"), std::string::npos);
}

// A direct board whose first read glitched looks like a relay board to
// detection; one relayed read of the status register finds it out, as the
// window's first chip access would. A relay board only sees that read.
TEST(CliDetect, AGlitchAtTheFirstReadIsNotTakenForRelay) {
    // Each scripted pair is a call's result and the bytes it delivers, used up in order. The
    // script therefore fixes the exact sequence of calls: one call more or less in detection
    // shifts the later answers to the wrong calls.
    qvio32::RecordingFake glitched;
    // Detection: 00H fails, the controller answers 20H (single chip). Then the
    // relayed 00H gets no answer, 00H answers directly, the converter is set,
    // 00H is read again directly, and the firmware version.
    glitched.Script(
        {{0, {}}, {1, {}}, {1, {0x20}}, {1, {}}, {0, {}}, {1, {0x20}}, {1, {}}, {1, {0x20}}, {1, {0x05, 0x03}}});
    const Outcome run = RunOn(glitched, {"--json", "detect"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["arrangement"], "direct");
    EXPECT_EQ(run.json()["pack"], "single-chip");
    const std::vector<std::string> trace = glitched.Trace();
    ASSERT_EQ(trace.size(), 12u);
    // Cuts the trace down to the settling step: the first five of the twelve entries are left out,
    // as are the last two, which fetch the firmware version. What remains is one relayed read, the
    // direct read, the converter write and the direct read again.
    const std::vector<std::string> settle(trace.begin() + 5, trace.end() - 2);
    EXPECT_EQ(settle, (std::vector<std::string>{"IOWrite_Noaddr AA : 00 01", "IORead_Noaddr AA n=1", "IORead 50 00 n=1",
                                                "IOWrite_Noaddr 94 : 84", "IORead 50 00 n=1"}));

    SimBoard relay(Arrangement::RelaySingle);
    const Outcome relayRun = RunOn(relay, {"--json", "detect"});
    EXPECT_EQ(relayRun.json()["arrangement"], "relay");
}

TEST(CliDetect, NoAdapterIsABoardFailure) {
    qvio32::RecordingFake none;
    // With an open result of 0 there is no adapter. The run must fail with status 1, a board
    // failure, and not 2, which is kept for bad input; the JSON document is still written, with
    // adapter false.
    none.SetOpenResult(0);
    const Outcome run = RunOn(none, {"--json", "detect"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Please plug-in the Devasys USB board !!"), std::string::npos);
    EXPECT_EQ(run.json()["adapter"], false);
}

TEST(CliRegisters, ReadAndWriteLikeThePanel) {
    for (Arrangement a : {Arrangement::RelaySingle, Arrangement::DirectSingle}) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(a));
        SimBoard board(a);
        // The two bytes go to consecutive registers, 03H and 04H, and the mixed spellings show
        // that 0x41, c0H and a plain 03 are all taken as hexadecimal. The output lists what was
        // read back, in the same order.
        Outcome run = RunOn(board, {"write", "7731", "03", "0x41", "c0H"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "03H 41H\n04H C0H\n");
        EXPECT_EQ(board.ChipRegister(0, 3), 0x41);
        // Only the two bits written as ones are compared. The low two bits of 04H are the FET bits
        // that the pack controls test looks at.
        EXPECT_EQ(board.ChipRegister(0, 4) & 0xC0, 0xC0);

        run = RunOn(board, {"--json", "read", "7731", "00", "2"});
        ASSERT_EQ(run.status, 0) << run.err;
        // Each entry carries the value twice, as a number for programs and as the text a person
        // sees: 20H appears as value 0x20 here, and the untouched second register as "00H".
        const Json regs = run.json()["registers"];
        ASSERT_EQ(regs.size(), 2u);
        EXPECT_EQ(regs[0]["register"], "00H");
        EXPECT_EQ(regs[0]["value"], 0x20);
        EXPECT_EQ(regs[1]["text"], "00H");
    }
}

TEST(CliRegisters, AFailedReadShowsThePanelsMessage) {
    SimBoard board(Arrangement::RelaySingle);
    // The companion is not on a single-chip board.
    const Outcome run = RunOn(board, {"read", "5533", "00"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelvaro-cli: Register value read failed!\n");
    EXPECT_EQ(run.out, "");
}

// The span check at its upper edge: 0AH is the last register.
TEST(CliRegisters, TheLastRegisterIsReachable) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // An empty `out` marks the case that reads the whole span. It is checked by its line count, 11
    // for 00H to 0AH, and by its last line, whose text with the newline is 8 characters long.
    const Case cases[] = {
        {{"read", "7731", "0A"}, "0AH 00H\n"},
        {{"write", "7731", "0A", "5A"}, "0AH 5AH\n"},
        {{"read", "7731", "00", "11"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        SimBoard board(Arrangement::DirectSingle);
        const Outcome run = RunOn(board, c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        if (!c.out.empty()) {
            EXPECT_EQ(run.out, c.out);
        } else {
            EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 11);
            EXPECT_EQ(run.out.substr(run.out.size() - 8), "0AH 00H\n");
        }
    }
}

// A write is read back: what the chip holds is printed, and a register that
// did not take its byte fails the command with the reason.
TEST(CliRegisters, WriteReadsBackWhatTheChipHolds) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string because;  // on standard error; empty: nothing there
        unsigned outsideBracket;
    };
    // In "protection set" two bytes are asked for but only 05H is printed: the command stops at
    // the first register that did not keep its byte, so 06H is not tried. "not verified" sends the
    // same byte and succeeds, because without the read-back it prints what was sent; the referee
    // still counts that write.
    const Case cases[] = {
        {"taken", {"write", "7731", "03", "41", "0x0c"}, 0, "03H 41H\n04H 0CH\n", "", 0},
        // Outside the write-enable bracket the chip acknowledges and ignores the byte.
        {"protection set",
         {"write", "7731", "05", "FF", "12"},
         1,
         "05H 00H\n",
         "05H holds 00H, not the FFH written: DISCHARGESET_REG takes a byte only inside the write-enable bracket, "
         "which the Configure page's Write opens; a raw write cannot.",
         1},
        {"feature set", {"write", "7731", "07", "08"}, 1, "07H 00H\n", "FEATURESET takes a byte only inside", 1},
        {"read-only", {"write", "7731", "00", "00"}, 1, "00H 20H\n", "00H holds 20H, not the 00H written.", 0},
        {"not verified", {"write", "--no-verify", "7731", "05", "FF"}, 0, "05H FFH\n", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard board(Arrangement::DirectSingle);
        const Outcome run = RunOn(board, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        if (c.because.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(c.because), std::string::npos) << run.err;
        // The count separates the two reasons for a mismatch: the protection and feature registers
        // refuse a byte outside the bracket, while writing the read-only 00H is no breach of it.
        // Each board here is new, so the number belongs to this case alone.
        EXPECT_EQ(board.TakeViolations().WriteOutsideBracket, c.outsideBracket);
    }

    // JSON: the register not reached keeps its keys, null.
    SimBoard board(Arrangement::RelaySingle);
    const Outcome run = RunOn(board, {"--json", "write", "7731", "05", "FF", "12"});
    EXPECT_EQ(run.status, 1);
    // The write to 05H is meant to break the bracket rule, so its violation is taken from the
    // referee here; the count itself was checked in the loop above.
    board.TakeViolations();
    const Json regs = run.json()["registers"];
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0]["written"], 0xFF);
    EXPECT_EQ(regs[0]["value"], 0);
    EXPECT_EQ(regs[0]["text"], "00H");
    // Compared as a whole object, so a missing key or an extra one fails as well as a wrong value.
    // The chip's register 6 is then checked to be still 0: the null for "written" is true of the
    // board too.
    EXPECT_EQ(regs[1], (Json{{"register", "06H"}, {"value", nullptr}, {"text", nullptr}, {"written", nullptr}}));
    EXPECT_EQ(board.ChipRegister(0, 6), 0);
}

// The read-back is one Read of the register access panel per register, and a
// failed one is the panel's message.
TEST(CliRegisters, AFailedReadBackFails) {
    qvio32::RecordingFake io;
    testing::BoardDouble board(io);
    // The double answers as a single-chip pack, enough for detection to succeed, and only reads of
    // the analog output register fail. The write itself goes through, so the failure can come from
    // nothing but the read-back.
    board.chip[0][chip::Status0] = chip::Status0_SingleChipPack;
    board.FailReads(Main, {chip::AnalogOut});
    const Outcome run = RunOn(io, {"--json", "write", "7731", "03", "41"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelvaro-cli: Register value read failed!\n");
    const std::vector<std::string> trace = io.Trace();
    ASSERT_GE(trace.size(), 2u);
    // The last two calls are the write and its one read: a failed read-back is not tried again.
    // The document then tells the two apart, with "written" holding 41H and "value" null.
    EXPECT_EQ(std::vector<std::string>(trace.end() - 2, trace.end()),
              (std::vector<std::string>{"IOWrite 50 03 : 41", "IORead 50 03 n=1"}));
    EXPECT_EQ(run.json()["registers"][0]["written"], 0x41);
    EXPECT_TRUE(run.json()["registers"][0]["value"].is_null());
}

// A companion that does not answer keeps out only what needs it: main-chip
// commands run, warn once, and never address the companion after detection.
class CliCompanion : public TempDir {};

TEST_F(CliCompanion, ASilentCompanionIsAWarningForMainChipCommands) {
    // One command of each kind that needs only the main chip: a raw read, the status, a FET, a
    // flag and cell balancing. Each gets its own board, and the trace file is replaced by each
    // run.
    const std::vector<std::vector<std::string>> mainOnly = {
        {"read", "7731", "00"}, {"status"}, {"fet", "dfet", "off"}, {"flag", "1", "on"}, {"balance", "2", "on"}};
    for (const auto& args : mainOnly) {
        SCOPED_TRACE(args[0]);
        SimBoard board(Arrangement::DirectTwoSilent);
        std::vector<std::string> all{"--trace", Path("trace.txt"), "--json"};
        all.insert(all.end(), args.begin(), args.end());
        const Outcome run = RunOn(board, all);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "kelvaro-cli: warning: QV5533 is not present!\n");
        const Json j = run.json();
        EXPECT_EQ(j["ok"], true);
        EXPECT_EQ(j["warnings"], Json::array({"QV5533 is not present!"}));
        EXPECT_EQ(j["messages"], Json::array());
        const std::string trace = Slurp(Path("trace.txt"));
        size_t companion = 0;
        // Counts the companion's bus address, 52, in the trace. Exactly one hit is allowed, the
        // probe by which detection found it silent; a second would mean the command spoke to a
        // chip it had just reported missing.
        for (size_t at = trace.find("addr=52"); at != std::string::npos; at = trace.find("addr=52", at + 1))
            ++companion;
        EXPECT_EQ(companion, 1u) << trace;  // detection's probe
    }
    SimBoard board(Arrangement::DirectTwoSilent);
    Outcome run = RunOn(board, {"--json", "status"});
    // A lamp group that could not be read is null rather than left out or shown as green, while
    // the main chip's values, such as DFET, are still filled in.
    EXPECT_TRUE(run.json()["QV5533 lamps"].is_null());
    EXPECT_EQ(run.json()["DFET"], "on");
    // What needs the companion fails on its absence, and nothing is read.
    run = RunOn(board, {"read", "5533", "00"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelvaro-cli: QV5533 is not present!\n");
    EXPECT_EQ(run.out, "");
}

// Where nothing answers every command says so, and the document keeps its keys.
TEST(CliFailures, NoDeviceAnswers) {
    const std::vector<std::vector<std::string>> commands = {
        {"detect"}, {"read", "7731", "00"}, {"status"}, {"params"}, {"write", "7731", "03", "00"}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> all{"--json"};
        all.insert(all.end(), args.begin(), args.end());
        SimBoard good(Arrangement::RelaySingle);
        // The same command on a board that answers gives the list of keys to expect. The expected
        // document is thus not written down here, and a key added to a command later is compared
        // without a change to this test.
        const Json ok = RunOn(good, all).json();
        SimBoard silent(Arrangement::Silent);
        const Outcome run = RunOn(silent, all);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "kelvaro-cli: no device answers: neither the QV7731 nor the firmware controller replied\n");
        const Json failed = run.json();
        EXPECT_EQ(failed["ok"], false);
        // Json keeps an object's keys sorted, so both lists come in the same order and the
        // comparison is of which keys exist. Only the top level is compared, not what lies inside
        // each value.
        std::vector<std::string> okKeys, failedKeys;
        for (const auto& [key, value] : ok.items()) okKeys.push_back(key);
        for (const auto& [key, value] : failed.items()) failedKeys.push_back(key);
        EXPECT_EQ(failedKeys, okKeys);
    }
    SimBoard silent(Arrangement::Silent);
    const Outcome run = RunOn(silent, {"detect"});
    EXPECT_NE(run.out.find("arrangement: none\n"), std::string::npos) << run.out;
}

TEST(CliStatus, LampsFetsAndDirections) {
    SimBoard board(Arrangement::RelayTwo);
    // A short circuit switches the discharge FET off and leaves the charge FET on, so DFET and
    // CFET differ; a mix-up of the two would show here, which it would not on a board where both
    // are on.
    board.Trigger(qvio32::sim::Event::ShortCircuit);
    const Outcome run = RunOn(board, {"--json", "status"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json j = run.json();
    EXPECT_EQ(j["lamps"]["Short Circuit"], "red");
    EXPECT_EQ(j["lamps"]["Load Fail"], "green");
    EXPECT_EQ(j["lamps"].size(), 7u);
    EXPECT_EQ(j["QV5533 lamps"]["WKUP Pin Active"], "green");
    EXPECT_EQ(j["DFET"], "off");
    EXPECT_EQ(j["CFET"], "on");
    EXPECT_EQ(j["Discharging"], "off");
    EXPECT_EQ(j["firmware"], "QV7731 Firmware v. 5.03");
}

TEST(CliParams, ReadsWhatThePackPageShows) {
    SimBoard board(Arrangement::RelaySingle);
    // Two bytes, high byte first, as a signed number: FFF6H is -10, the value CBUnderTemp must
    // show. For 01H one step is 0.05 s, so 117 steps read as 5.85.
    board.SetControllerRegister(0x1F, {0xFF, 0xF6});
    board.SetControllerRegister(0x01, {117});
    const Outcome run = RunOn(board, {"--json", "params"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json p = run.json()["parameters"];
    EXPECT_EQ(p["CellScanDelay"]["text"], "5.85");
    EXPECT_EQ(p["OVTripLevel"]["text"], "4.20");
    EXPECT_DOUBLE_EQ(p["OVTripLevel"]["value"].get<double>(), 4.2);
    EXPECT_EQ(p["OVTripLevel"]["unit"], "V");
    EXPECT_EQ(p["CBUnderTemp"]["value"], -10);
    EXPECT_EQ(p["PowerManagementOnTime"]["text"], "5");
    // The partition and the on/off parameters are plain numbers in the document, unlike the
    // measured ones, which are objects with value, unit and text. A reader of the JSON has to
    // handle both shapes.
    EXPECT_EQ(p["MainCellPartition"], 6);
    EXPECT_EQ(p["CB_ENABLE_CHARGE"], 1);

    // The direct arrangement reaches only Power Management.
    SimBoard direct(Arrangement::DirectSingle);
    const Json d = RunOn(direct, {"--json", "params"}).json()["parameters"];
    // Exactly one entry: the parameters the direct arrangement cannot reach are left out. That
    // differs from a parameter that could be reached but failed to read, which stays as null.
    EXPECT_EQ(d.size(), 1u);
    EXPECT_EQ(d["PowerManagementOnTime"]["text"], "5");
}

TEST(CliParams, SetWritesThroughThePage) {
    SimBoard board(Arrangement::RelaySingle);
    // Settings of different kinds in one command: volts, a negative temperature, a switch and a
    // partition. They belong to more than one group of the page, so the command has to read and
    // write several groups in a single run.
    Outcome run = RunOn(board, {"params", "set", "OVTripLevel", "4.25", "UVTripLevel", "2.55", "CBUnderTemp", "-10",
                                "CB_ENABLE_DISCHARGE", "on", "MainCellPartition", "5"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Trip levels are in hundredths of a volt, high byte first: 4.25 V is 425, or 01A9H. The start
    // value 01A4H, which the direct board still holds at the end, is 420, or 4.20 V.
    EXPECT_EQ(board.ControllerRegister(0x03), (std::vector<uint8_t>{0x01, 0xA9}));
    EXPECT_EQ(board.ControllerRegister(0x09)[0], 25);
    EXPECT_EQ(board.ControllerRegister(0x1F), (std::vector<uint8_t>{0xFF, 0xF6}));
    EXPECT_EQ(board.ControllerRegister(0x1B)[0], 1);
    EXPECT_EQ(board.ControllerRegister(0x02)[0], 0x05);
    // The rest of a group keeps what READ found.
    EXPECT_EQ(board.ControllerRegister(0x04)[0], 10);
    EXPECT_EQ(board.ControllerRegister(0x16), (std::vector<uint8_t>{0x00, 0x0A}));

    SimBoard direct(Arrangement::DirectSingle);
    run = RunOn(direct, {"params", "set", "PowerManagementOnTime", "7"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(direct.ControllerRegister(0x26)[0], 7);
    // On a direct board this parameter is known but out of reach, so the command fails with status
    // 1 as a matter of the board, not with 2 as bad input, and the register keeps its value.
    run = RunOn(direct, {"params", "set", "OVTripLevel", "4.1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("direct arrangement"), std::string::npos);
    EXPECT_EQ(direct.ControllerRegister(0x03), (std::vector<uint8_t>{0x01, 0xA4}));
}

// A relay single-chip board behind the recording fake, whose controller reads fail where a test says.
struct RelayDouble {
    // The fake must be declared before the double: members are built in this order, and the double
    // is constructed on the fake.
    qvio32::RecordingFake io;
    testing::BoardDouble board{io};
    RelayDouble() {
        // Detection is led to the relay arrangement: the direct read of the main chip's 00H is
        // made to fail, and the controller's own register says single-chip.
        board.controller[ctrl::Register0] = {ctrl::Register0_SingleChipPack};
        // The main chip answers directly with no pack bit: the controller is asked.
        board.fail.insert("IORead 50 00 n=1");
    }
    // The controller writes that went on the bus.
    size_t ControllerWrites() const {
        // Counts real writes only. A read from the controller also begins with an IOWrite_Noaddr
        // to AA that carries the command, so address and operation alone would count reads too;
        // the first data byte decides.
        size_t n = 0;
        for (const qvio32::Call& c : io.Calls())
            if (c.op == qvio32::Op::IOWrite_Noaddr && c.address == 0xAA && !c.data.empty() &&
                testing::command::IsControllerWrite(c.data[0]))
                ++n;
        return n;
    }
};

TEST(CliParams, AParameterNotReadIsNamedAndFails) {
    RelayDouble relay;
    // Two registers fail but three parameters are named, since the one partition register holds
    // the cells of both chips. The names come in the page's order, and the JSON list and the
    // message must agree.
    relay.board.FailReads(Controller, {ctrl::OVTripLevel, ctrl::CellPartition});
    const Outcome run = RunOn(relay.io, {"--json", "params"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kelvaro-cli: Not read from the board: OVTripLevel, MainCellPartition, CompanionCellPartition.\n");
    const Json j = run.json();
    EXPECT_EQ(j["notRead"], Json::array({"OVTripLevel", "MainCellPartition", "CompanionCellPartition"}));
    const Json p = j["parameters"];
    EXPECT_EQ(p["OVTripLevel"], (Json{{"value", nullptr}, {"unit", "V"}, {"text", nullptr}}));
    EXPECT_TRUE(p["MainCellPartition"].is_null());
    EXPECT_EQ(p["OVTripTime"]["text"], "0.0");  // the board's zero, read
    // The parameters that failed still count: the document keeps 25 entries, with null where
    // nothing was read. A zero that really was read, like OVTripTime above, stays "0.0" and is not
    // confused with a missing value.
    EXPECT_EQ(p.size(), 25u);

    // Without --json the parameters read are printed, the others only named.
    RelayDouble text;
    text.board.FailReads(Controller, {ctrl::CBOnTime});
    const Outcome plain = RunOn(text.io, {"params"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.out.find("CBOnTime"), std::string::npos);
    EXPECT_NE(plain.out.find("CBOffTime 0 s\n"), std::string::npos) << plain.out;
}

// A flaky board (this seed fails a few of the parameter reads): every
// parameter named as not read is null, every other one has its value.
TEST(CliParams, AFlakyBoardFailsWithWhatItCouldNotRead) {
    qvio32::sim::SimConditions flaky;
    // One transfer in twenty fails on average, and the fixed seed makes the same ones fail in each
    // run. Which parameters are hit is not written down here; the test takes the names from the
    // run itself.
    flaky.FailRate = 0.05;
    flaky.Seed = 1;
    SimBoard board(Arrangement::RelaySingle, flaky);
    const Outcome run = RunOn(board, {"--json", "params"});
    EXPECT_EQ(run.status, 1);
    const Json j = run.json();
    ASSERT_FALSE(j["notRead"].empty()) << "the seed no longer shows the fault";
    std::string named;
    // Rebuilds the message from the JSON list, so A and B give "A, B", and compares it with the
    // last message. The two reports of the same fault cannot drift apart.
    for (const Json& name : j["notRead"]) named += (named.empty() ? "" : ", ") + name.get<std::string>();
    EXPECT_EQ(j["messages"].back(), "Not read from the board: " + named + ".");
    for (const auto& [name, entry] : j["parameters"].items()) {
        const bool notRead = std::find(j["notRead"].begin(), j["notRead"].end(), name) != j["notRead"].end();
        // Brings both shapes to one value: an object gives its "value", a plain number stands for
        // itself. The check works in both directions: a named parameter must be null, and one not
        // named must not be.
        const Json value = entry.is_object() ? entry["value"] : entry;
        EXPECT_EQ(value.is_null(), notRead) << name;
    }
}

// A group whose READ failed is not written: WRITE would put the page's start values there.
TEST(CliParams, SetWritesNothingOfAGroupNotRead) {
    RelayDouble relay;
    // The register that fails is not the one being set but a neighbour in its group. A group is
    // written as a whole, so one unread member is enough to hold back the entire write.
    relay.board.FailReads(Controller, {ctrl::OVRecoveryLevel});
    const Outcome run = RunOn(relay.io, {"params", "set", "OVTripLevel", "4.25"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Not read from the board: OVRecoveryLevel; nothing of its group was written"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(relay.ControllerWrites(), 0u);
    // Read, the group's four registers are written.
    RelayDouble fine;
    EXPECT_EQ(RunOn(fine.io, {"params", "set", "OVTripLevel", "4.25"}).status, 0);
    // One setting gives four controller writes, one for each register of the group. Compared with
    // the 0 above, it shows that the failed run stopped before the first of them and not halfway.
    EXPECT_EQ(fine.ControllerWrites(), 4u);
}

// What was written, as READ would show it, and a warning where that is not what was asked.
TEST(CliParams, SetPrintsTheValueWritten) {
    SimBoard board(Arrangement::RelaySingle);
    // With steps of 0.05 s the register cannot hold 0.001 s; the nearest step is 0, so the output
    // shows 0.00 s and a warning. 4.2 printed as 4.20 is the same value and brings no warning.
    Outcome run = RunOn(board, {"params", "set", "CellScanDelay", "0.001", "OVTripLevel", "4.2", "CBOnTime", "20"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "CellScanDelay 0.00 s\nOVTripLevel 4.20 V\nCBOnTime 20 s\n");
    EXPECT_EQ(
        run.err,
        "kelvaro-cli: warning: CellScanDelay 0.001 was written as 0.00 s, the nearest value its register holds.\n");
    EXPECT_EQ(board.ControllerRegister(0x01)[0], 0);

    run = RunOn(board, {"--json", "params", "set", "CellScanDelay", "0.5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // "asked" keeps the user's own text while value and text show what the register holds, so a
    // script can compare the two by itself. Here 0.5 s is exactly 10 steps, and standard error
    // stays empty.
    EXPECT_EQ(run.json()["written"][0],
              (Json{{"name", "CellScanDelay"}, {"asked", "0.5"}, {"value", 0.5}, {"unit", "s"}, {"text", "0.50"}}));
    EXPECT_EQ(board.ControllerRegister(0x01)[0], 10);

    // Nothing answers: the detection message, nothing written.
    SimBoard silent(Arrangement::Silent);
    run = RunOn(silent, {"params", "set", "PowerManagementOnTime", "7"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no device answers"), std::string::npos);
}

class CliFiles : public TempDir {};

// A log line's fields (the recording writes no quoted fields for these columns).
std::vector<std::string> Fields(const std::string& line) {
    // getline gives no field after a final comma, so that one is added by hand: "a,b," must give
    // three fields, the last one empty. Without it a row whose last column is empty would seem
    // shorter than the header.
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

TEST_F(CliFiles, MonitorWritesTheRecordingsCsv) {
    SimBoard board(Arrangement::RelaySingle, Quiet());
    const std::string csv = Path("run.csv");
    const Outcome run = RunOn(board, {"monitor", "--count", "3", "--csv", csv});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Wrote 3 rows to " + csv + "\n");
    // getline removes only the \n; the \r that must stand before it is checked and then cut off,
    // or it would stick to the last field. Three scans give four lines, the header included.
    std::istringstream lines(Slurp(csv));
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(!line.empty() && line.back() == '\r') << line;
        rows.push_back(Fields(line.substr(0, line.size() - 1)));
    }
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::string>& header = rows[0];
    // Looks columns up by name, so the checks below do not depend on the order in which the log
    // writes them.
    const auto column = [&](const std::string& name) {
        const auto it = std::find(header.begin(), header.end(), name);
        EXPECT_NE(it, header.end()) << name;
        return static_cast<size_t>(it - header.begin());
    };
    EXPECT_EQ(header[0], "Time (UTC)");
    for (const auto& row : rows) EXPECT_EQ(row.size(), header.size());
    // The simulated pack's cells, and no rate before the second scan.
    EXPECT_EQ(rows[1][column("CELL1 (V)")], "3.712");
    EXPECT_EQ(rows[1][column("CELL6 (V)")], "3.738");
    EXPECT_EQ(rows[1][column("Pack dV/dt (mV/s)")], "");
    EXPECT_EQ(rows[2][column("Pack dV/dt (mV/s)")], "0");
    EXPECT_EQ(rows[3][column("Over Voltage")], "0");
    // A Monitor row leaves the status panel's columns empty.
    EXPECT_EQ(rows[1][column("DFET")], "");
}

TEST_F(CliFiles, MonitorWithStatusLogsWholePollingTicks) {
    SimBoard board(Arrangement::RelaySingle, Quiet());
    // The short circuit makes the status rows recognisable: one red lamp, one green lamp and DFET
    // off while CFET is on, none of which a row of scan readings could supply.
    board.Trigger(qvio32::sim::Event::ShortCircuit);
    const Outcome run = RunOn(board, {"--json", "monitor", "--count", "2", "--status"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Two ticks give four rows: 0 and 2 come from the status refresh, 1 and 3 from the scans. Each
    // kind leaves the other's columns null, and the rate appears in row 3 because that is the
    // second scan.
    const Json rows = run.json()["rows"];
    // Page shown, then each tick: the status refresh's row before the scan's, the first tick too.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[1]["CELL1 (V)"].is_number());
    EXPECT_TRUE(rows[1]["DFET"].is_null());
    EXPECT_EQ(rows[0]["Short Circuit"], "red");
    EXPECT_EQ(rows[0]["Load Fail"], "green");
    EXPECT_EQ(rows[0]["DFET"], "off");
    EXPECT_EQ(rows[0]["CFET"], "on");
    EXPECT_EQ(rows[0]["Discharging"], "off");
    EXPECT_TRUE(rows[0]["CELL1 (V)"].is_null());
    EXPECT_EQ(rows[2]["Short Circuit"], "red");
    EXPECT_TRUE(rows[3]["Pack dV/dt (mV/s)"].is_number());
}

TEST_F(CliFiles, MonitorJsonAndTheDirectArrangementsPartition) {
    SimBoard board(Arrangement::DirectSingle, Quiet());
    // In the direct arrangement the cell partition is not read from the board, so without
    // --partition the command fails with the Pack tab's message. The second run supplies it and
    // succeeds on the same board.
    Outcome run = RunOn(board, {"--json", "monitor", "--count", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Please configure cell partition in the Pack tab."), std::string::npos);

    // The test passes its own sleeper in order to see the single waits afterwards; the one RunOn
    // makes by itself is gone when RunOn returns.
    testing::BoardSleeper sleeper(board);
    run = RunOn(board, {"--json", "monitor", "--count", "2", "--interval", "2", "--partition", "6", "--celsius"},
                &sleeper);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json rows = run.json()["rows"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows[0]["CELL6 (V)"].get<double>(), 3.738, 0.002);  // through the A/D converter
    EXPECT_TRUE(rows[0]["Pack dV/dt (mV/s)"].is_null());
    EXPECT_EQ(rows[1]["Pack dV/dt (mV/s)"], 0);
    EXPECT_TRUE(rows[0]["External Temp (degC)"].is_number()) << rows[0].dump();
    // The interval is the period: the second scan starts 2 s after the first did (its waits are
    // the converter's 64 ms), and what was left of the period is waited in pieces Ctrl-C can cut short.
    const auto last = std::find_if(sleeper.waits.rbegin(), sleeper.waits.rend(), [](unsigned w) { return w != 64; });
    ASSERT_NE(last, sleeper.waits.rend());
    unsigned untilSecond = 0;
    for (auto w = sleeper.waits.begin(); w != last.base(); ++w) untilSecond += *w;
    EXPECT_EQ(untilSecond, 2000u);
    // No single wait is longer than 250 ms, so a stop request is noticed within a quarter of a
    // second even when the interval is long.
    EXPECT_LE(*std::max_element(sleeper.waits.begin(), sleeper.waits.end()), 250u);
}

TEST_F(CliFiles, InterruptedMonitorLeavesACompleteCsv) {
    SimBoard board(Arrangement::RelayTwo);
    std::atomic<bool> stop{false};
    // Ctrl-C arrives while the first interval is being waited.
    struct StopOnWait final : Sleeper {
        std::atomic<bool>& stop;
        SimBoard& board;
        StopOnWait(std::atomic<bool>& s, SimBoard& b) : stop(s), board(b) {}
        void SleepMs(unsigned ms) override {
            board.AdvanceMs(ms);
            // 250 ms is the size of a full piece of the interval's wait. The flag is therefore
            // raised after the first scan has been logged and before the second one starts.
            if (ms == 250) stop = true;
        }
    } sleeper(stop, board);
    const std::string csv = Path("stopped.csv");
    const Outcome run = RunOn(board, {"monitor", "--count", "100", "--csv", csv}, &sleeper, &stop);
    EXPECT_EQ(run.status, kExitInterrupted);
    const std::string text = Slurp(csv);
    // Two line ends: the header and the one finished row, out of the 100 scans asked for. The file
    // must also end with \r\n, so the stop did not cut a row short.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(CliFiles, MonitorAsksBeforeOverwriting) {
    SimBoard board(Arrangement::RelaySingle);
    const std::string csv = Path("old.csv");
    Put(csv, "keep");
    Outcome run = RunOn(board, {"monitor", "--csv", csv});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Slurp(csv), "keep");
    // No transfer took place: the question about the file comes before the board is touched, and
    // without --yes it counts as answered no. The old content stays.
    EXPECT_EQ(board.TransferCount(), 0u);
    run = RunOn(board, {"--yes", "monitor", "--csv", csv});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(Slurp(csv), "keep");

    // A question answered no says so in the document, with the question.
    Put(csv, "keep");
    // declined and question tell a script why ok is false, and messages stays empty because
    // nothing went wrong on the board. In a run that had nothing to ask, the question key is there
    // but null.
    const Json declined = RunOn(board, {"--json", "monitor", "--csv", csv}).json();
    EXPECT_EQ(declined["ok"], false);
    EXPECT_EQ(declined["declined"], true);
    EXPECT_EQ(declined["question"], csv + " already exists. Do you want to overwrite it?");
    EXPECT_EQ(declined["messages"], Json::array());
    EXPECT_TRUE(RunOn(board, {"--json", "detect"}).json()["question"].is_null());
}

TEST_F(CliFiles, CalibrateSendsTheOffsets) {
    SimBoard board(Arrangement::RelaySingle, Quiet());
    const std::string civ = Path("applied.civ");
    // One applied voltage per line, CELL1 first. The code sent is applied minus measured in
    // millivolts: for CELL2, 3.750 - 3.745 gives 5.
    Put(civ, "3.700\r\n3.750\r\n3.698\r\n3.760\r\n3.730\r\n3.738\r\n");
    Outcome run = RunOn(board, {"--json", "calibrate", "--applied", civ});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json offsets = run.json()["offsets"];
    ASSERT_EQ(offsets.size(), 6u);
    EXPECT_EQ(offsets[0]["cell"], "QV7731 CELL1");
    // Single-precision differences, truncated: 3.700 - 3.712 gives -11 mV.
    EXPECT_EQ(offsets[0]["code"], -11);
    EXPECT_DOUBLE_EQ(offsets[0]["measured"].get<double>(), 3.712);
    EXPECT_EQ(offsets[1]["code"], 5);
    // The offsets are checked on the board as well as in the document, which shows that they were
    // really sent. CELL5 shows the cut to whole millivolts: 3.730 - 3.726 is nominally 4 mV, and
    // in single precision it falls just short and becomes 3.
    EXPECT_EQ(board.ControllerOffset(0), -11);
    EXPECT_EQ(board.ControllerOffset(1), 5);
    EXPECT_EQ(board.ControllerOffset(4), 3);

    run = RunOn(board, {"calibrate", "--applied", civ, "--cells", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("QV7731 CELL2 measured ", 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);

    SimBoard two(Arrangement::RelayTwo, Quiet());
    two.SetControllerRegister(0x02, {0x75});  // five QV7731 cells, seven QV5533 cells
    Put(civ,
        "3.700\r\n3.750\r\n3.698\r\n3.760\r\n3.730\r\n3.731\r\n3.719\r\n3.752\r\n3.708\r\n3.744\r\n3.727\r\n3.716\r\n");
    run = RunOn(two, {"--json", "calibrate", "--applied", civ});
    // The page calibrates the QV7731's CELL1 to CELL5 only, and its offset row
    // gives CELL2 no slot: what it does is what the page does, and what was not
    // calibrated is named, never silently left out.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["offsets"].size(), 5u);
    // An offset that has no slot is a warning and not a failure: the status is 0, sent is false
    // and the problem is given. The six cells of the companion that were not calibrated are listed
    // apart from the offsets.
    EXPECT_EQ(run.json()["offsets"][1]["sent"], false);
    EXPECT_EQ(run.json()["offsets"][1]["problem"], "the cell partition gives it no offset slot");
    EXPECT_EQ(run.json()["notCalibrated"].size(), 6u);
    EXPECT_NE(run.err.find("The offset of QV7731 CELL2 (5 mV) was not sent"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("QV5533 CELL1 to QV5533 CELL6 were not calibrated"), std::string::npos) << run.err;
    // Asked for the cells it can calibrate, it does them and says what the file held beyond.
    run = RunOn(two, {"calibrate", "--applied", civ, "--cells", "1,3,4,5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 4);
    EXPECT_NE(run.err.find("(QV5533 CELL7) is not used"), std::string::npos) << run.err;
    // Asking by name for a cell that a two-chip pack cannot calibrate is a failure, status 1,
    // while the run over the whole file only warns about such cells.
    run = RunOn(two, {"calibrate", "--applied", civ, "--cells", "6"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("CELL6 cannot be calibrated on a two-chip pack"), std::string::npos);

    // An empty file is found before the board is driven: a usage error, nothing on the bus.
    Put(civ, "");
    run = RunOn(board, {"calibrate", "--applied", civ});
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(run.err.empty());
}

TEST_F(CliFiles, PatchCarriesTheBoardsValues) {
    SimBoard board(Arrangement::RelaySingle);
    board.SetControllerRegister(0x03, {0x01, 0xA9});  // OVTripLevel 4.25 V
    board.SetControllerRegister(0x1D, {4});           // CB_MAXCELLNUM
    const std::string in = Path("in.s19"), out = Path("out.s19");
    // The old parameter records at E000H and E020H, one code record.
    Put(in,
        "S0030000FC\r\nS123E000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1C\r\n"
        "S11EE020FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC\r\nS1050004EEFF09\r\nS9030000FC\r\n");
    // The image is rebuilt from the board's values: the two parameter records are replaced by
    // those the document lists, while the header, the code record at 0004H and the end record are
    // copied unchanged.
    Outcome run = RunOn(board, {"--json", "patch", "--in", in, "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string image = Slurp(out);
    const Json records = run.json()["records"];
    EXPECT_EQ(image, "S0030000FC\r\n" + records[0].get<std::string>() + "\r\n" + records[1].get<std::string>() +
                         "\r\nS1050004EEFF09\r\nS9030000FC\r\n");
    // Six cells and then 4.25 V as 01A9H stand next to each other in the first record. In the
    // second, the last data byte is the two digits before the two of the checksum, so the text
    // starts four from the end.
    EXPECT_NE(records[0].get<std::string>().find("0601A9"), std::string::npos);  // partition, OVTripLevel
    EXPECT_EQ(records[1].get<std::string>().substr(records[1].get<std::string>().size() - 4, 2), "04");

    // An existing output is kept unless --yes answers the question.
    Put(out, "old");
    run = RunOn(board, {"patch", "--in", in, "--out", out});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("already exist?"), std::string::npos);
    EXPECT_EQ(Slurp(out), "old");
    run = RunOn(board, {"--yes", "patch", "--in", in, "--out", out});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Slurp(out), image);

    // A directory that does not exist shows only when the output is created. That is status 1 with
    // a message, not the usage error that a missing input file gives.
    run = RunOn(board, {"patch", "--in", in, "--out", Path("missing/dir/out.s19")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error: Cannot create modified Quorvane QV7731 file"), std::string::npos);
}

TEST_F(CliFiles, ConfigSaveDiffApply) {
    SimBoard board(Arrangement::RelayTwo);
    const std::string file = Path("pack.json");
    // A file just saved must differ from its own board in nothing. This is the baseline for the
    // edits below: the three differences found later come from those edits alone.
    Outcome run = RunOn(board, {"config", "save", file});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunOn(board, {"--json", "config", "diff", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.json()["differences"], 0);

    // Three settings changed in the file: two parameters and a protection.
    Json config = Json::parse(Slurp(file));
    config["firmware parameters"]["OVTripLevel"]["value"] = 4.25;
    config["firmware parameters"]["CBOnTime"]["value"] = 20;
    config["current protections"]["Charge Over Current"]["no auto control"] = true;
    Put(file, config.dump(2));
    run = RunOn(board, {"config", "diff", file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 settings differ."), std::string::npos) << run.out;
    // Each setting that differs is marked with one star in the listing, so the stars must match
    // the number in the summary line. A diff that finds differences still ends with status 0.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '*'), 3);

    // Without --yes the question is answered no: nothing is written.
    const uint8_t chargeSet = board.ChipRegister(0, 6);
    run = RunOn(board, {"config", "apply", file});
    EXPECT_EQ(run.status, 1);
    // The question and its answer are both printed, so the log of an unattended run shows why
    // nothing was written. 03H still holds 01A4H, the 4.20 V from before.
    EXPECT_NE(run.err.find("Write the 3 settings that differ (*) to the board? no"), std::string::npos) << run.err;
    EXPECT_EQ(board.ControllerRegister(0x03), (std::vector<uint8_t>{0x01, 0xA4}));

    run = RunOn(board, {"--yes", "--json", "config", "apply", file});
    ASSERT_EQ(run.status, 0) << run.err;
    // Only the settings that differ are reported as written, three here, and a new diff then finds
    // none. The registers checked in between confirm it on the board itself.
    EXPECT_EQ(run.json()["written"].size(), 3u);
    EXPECT_EQ(board.ControllerRegister(0x03), (std::vector<uint8_t>{0x01, 0xA9}));
    EXPECT_EQ(board.ControllerRegister(0x16), (std::vector<uint8_t>{0x00, 20}));
    EXPECT_EQ(board.ChipRegister(0, 6), chargeSet | 0x80);
    EXPECT_EQ(RunOn(board, {"--json", "config", "diff", file}).json()["differences"], 0);

    // A refused write stops the apply with the failing step.
    qvio32::sim::SimConditions refusing;
    refusing.BadRelayStatus = true;
    SimBoard refuses(Arrangement::RelayTwo, refusing);
    run = RunOn(refuses, {"--yes", "config", "apply", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Not written"), std::string::npos) << run.err;
}

TEST_F(CliFiles, CalibrationOffsetsReachTheImageThroughAConfiguration) {
    SimBoard board(Arrangement::RelaySingle, Quiet());
    const std::string civ = Path("applied.civ"), file = Path("board.json");
    Put(civ, "3.700\r\n3.750\r\n3.698\r\n3.760\r\n3.730\r\n3.738\r\n");
    // The calibration stores its offsets in the configuration file in cell order, -11 and 5 first.
    // The patch below reads them from there, so the way from measurement to image needs no second
    // contact with the board.
    Outcome run = RunOn(board, {"calibrate", "--applied", civ, "--save-config", file});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json offsets = Json::parse(Slurp(file))["calibration offsets"];
    EXPECT_EQ(offsets[0], -11);
    EXPECT_EQ(offsets[1], 5);
    // An existing file is replaced only with --yes, and the question comes before the board is touched.
    const uint64_t transfers = board.TransferCount();
    run = RunOn(board, {"calibrate", "--applied", civ, "--save-config", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(board.TransferCount(), transfers);

    // Offline: the image from the file alone, nothing on any bus.
    qvio32::RecordingFake noBoard;
    const std::string in = Path("in.s19"), out = Path("out.s19");
    Put(in,
        "S0030000FC\r\nS123E000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1C\r\n"
        "S11EE020FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC\r\nS9030000FC\r\n");
    // With --config the values come from the file and not from a board. The fake would record even
    // a single call, and an empty list proves that not so much as detection was run.
    run = RunOn(noBoard, {"--json", "patch", "--config", file, "--in", in, "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(noBoard.Calls().empty());
    const std::string first = run.json()["records"][0];
    EXPECT_EQ(first.substr(0, 16), "S123E000FFF50005");  // offsets -11 and 5 mV, high byte first
    EXPECT_EQ(Slurp(out),
              "S0030000FC\r\n" + first + "\r\n" + run.json()["records"][1].get<std::string>() + "\r\nS9030000FC\r\n");
}

TEST(CliPackControls, FetsCellsFlagsAndSleep) {
    SimBoard board(Arrangement::RelaySingle);
    Outcome run = RunOn(board, {"fet", "dfet", "off"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "DFET off\n");
    // Bit 0 of 04H is the discharge FET and bit 1 the charge FET: with DFET off, 02H is left. The
    // command must clear its own bit and leave the other one alone.
    EXPECT_EQ(board.ChipRegister(0, 4) & 0x03, 0x02);
    // Already off: the button is not clicked, nothing is written.
    const uint64_t before = board.TransferCount();
    EXPECT_EQ(RunOn(board, {"fet", "dfet", "off"}).status, 0);
    EXPECT_EQ(RunOn(board, {"--json", "fet", "cfet", "on"}).json()["changed"], false);
    // The two commands that change nothing still read the board to find that out, so the count
    // goes up. "changed" in the document says whether a write was needed.
    EXPECT_GT(board.TransferCount(), before);

    run = RunOn(board, {"balance", "1", "3", "on"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Cell n is bit n of 02H: cells 1 and 3 give 02H and 08H, together 0AH. Switching cell 1 off
    // later leaves 08H, so each command changes only the cells it names.
    EXPECT_EQ(board.ChipRegister(0, 2), 0x0A);
    // MAX # holds what the controller keeps (2): a third cell is refused.
    run = RunOn(board, {"balance", "5", "on"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("CB5 cannot be switched on"), std::string::npos);
    EXPECT_EQ(board.ChipRegister(0, 2), 0x0A);
    EXPECT_EQ(RunOn(board, {"balance", "1", "off"}).status, 0);
    EXPECT_EQ(board.ChipRegister(0, 2), 0x08);

    EXPECT_EQ(RunOn(board, {"flag", "3", "on"}).status, 0);
    // The four flags are not in one register: flag 3 is bit 10H of 08H, and flag 0 is bit 40H of
    // 03H. Testing both ends of the range covers both places.
    EXPECT_EQ(board.ChipRegister(0, 8) & 0x10, 0x10);
    EXPECT_EQ(RunOn(board, {"flag", "0", "on"}).status, 0);
    EXPECT_EQ(board.ChipRegister(0, 3) & 0x40, 0x40);

    // Sleep has to come last: the board does not wake up for the next command, and the fet command
    // after it fails with status 1, so a check placed below this would fail too.
    EXPECT_EQ(RunOn(board, {"sleep"}).status, 0);
    EXPECT_TRUE(board.Asleep());
    run = RunOn(board, {"fet", "dfet", "on"});
    EXPECT_EQ(run.status, 1);
}

TEST(CliUsage, BadInputIsExitTwoWithNothingOnTheBus) {
    const std::string missing = "/nonexistent/kelvaro-cli-test";
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // Some lines also fix the order of the checks. A span is judged as a whole, so 3 registers
    // from 09H fail because the third would be 0BH. Where two things are wrong, the message shows
    // which one is looked at first: --cells 7 comes before the input "/", and the image "/" before
    // the truncated configuration.
    const std::vector<Case> cases = {
        {{}, "A subcommand is required"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frob", "detect"}, "--frob"},
        {{"detect", "extra"}, "extra"},
        {{"--board", "usb", "detect"}, "unknown board 'usb'"},
        {{"--board", "sim:nowhere", "detect"}, "nowhere"},
        {{"read", "7731"}, "REG is required"},
        {{"read", "7732", "00"}, "unknown device '7732'"},
        {{"read", "7731", "0B"}, "register 0BH is out of range (00H to 0AH)"},
        {{"read", "7731", "0x5Q"}, "register '0x5Q' is not a hexadecimal number"},
        {{"read", "7731", "09", "3"}, "3 registers from 09H go beyond 0AH"},
        {{"read", "7731", "00", "0"}, "COUNT 0 is out of range (1 to 11)"},
        {{"read", "7731", "00", "12"}, "COUNT 12 is out of range (1 to 11)"},
        {{"read", "7731", "00", "x"}, "COUNT 'x' is not a number"},
        {{"write", "7731", "0A", "00", "00"}, "2 registers from 0AH go beyond 0AH"},
        {{"--boa", "x", "detect"}, "unknown option '--boa'"},
        {{"--json", "--boa", "detect"}, "unknown option '--boa'"},
        {{"--json", "read", "7731", "00", "x"}, "COUNT 'x' is not a number"},
        {{"--json", "flag", "4", "on"}, "N"},
        {{"config", "diff", "/dev/zero"}, "configuration file '/dev/zero' is not a regular file"},
        {{"config", "apply", "/"}, "configuration file '/' is not a regular file"},
        {{"calibrate", "--applied", "/dev/zero"}, "calibration input file '/dev/zero' is not a regular file"},
        {{"write", "7731", "04"}, "BYTE is required"},
        {{"write", "7731", "04", "zz"}, "byte 'zz' is not a hexadecimal number"},
        {{"write", "7731", "04", "1FF"}, "byte '1FF' does not fit a register"},
        {{"monitor", "--count", "0"}, "--count"},
        {{"monitor", "--interval", "x"}, "--interval"},
        {{"monitor", "--partition", "9"}, "partition '9'"},
        {{"--json", "monitor", "--csv", "-"}, "both want standard output"},
        {{"params", "set", "Foo", "1"}, "unknown parameter 'Foo'"},
        {{"params", "set", "OVTripLevel"}, "'OVTripLevel' has no value"},
        {{"params", "set", "OVTripLevel", "4,2"}, "OVTripLevel takes a number in V, not '4,2'"},
        {{"params", "set", "CBOverTemp", "4.5"}, "CBOverTemp takes a whole number"},
        {{"params", "set", "MainCellPartition", "7"}, "MainCellPartition takes 0 to 6"},
        // The page's ranges and messages, checked before the board is touched.
        {{"params", "set", "OVTripLevel", "25.6"}, "OVTripLevel 25.6: wrong overvoltage trip level value!"},
        {{"params", "set", "CBCellMinDeltaV", "65536"}, "allowed value range is (0,65536)"},
        {{"params", "set", "PowerManagementOnTime", "16"}, "Power management onTime out of range (0-15)M"},
        {{"config", "apply", missing}, "configuration file '" + missing + "' does not exist"},
        {{"config", "diff", std::string(KELVARO_FIXTURES_DIR) + "/config/not-json.json"}, "not a JSON file"},
        {{"config", "apply", std::string(KELVARO_FIXTURES_DIR) + "/config/out-of-range-trip-level.json"},
         "Error: Cannot load configuration file"},
        {{"config", "save"}, "FILE is required"},
        {{"config"}, "A subcommand is required"},
        {{"patch", "--config", std::string(KELVARO_FIXTURES_DIR) + "/config/truncated.json", "--in", "/", "--out",
          "/tmp/x.s19"},
         "firmware image '/' is not a regular file"},
        {{"params", "set", "CB_ENABLE_CHARGE", "yes"}, "CB_ENABLE_CHARGE takes on or off"},
        {{"calibrate"}, "--applied is required"},
        {{"calibrate", "--applied", missing}, "calibration input file '" + missing + "' does not exist"},
        {{"calibrate", "--applied", "/", "--cells", "7"}, "--cells"},
        {{"patch", "--in", missing, "--out", "/tmp/x.s19"}, "firmware image '" + missing + "' does not exist"},
        {{"patch", "--out", "/tmp/x.s19"}, "--in is required"},
        {{"fet", "xfet", "on"}, "xfet"},
        {{"fet", "dfet", "maybe"}, "maybe"},
        {{"balance", "on"}, "balance takes CELL... then on or off"},
        {{"balance", "7", "on"}, "cell '7' is not 1 to 6"},
        {{"balance", "1", "2"}, "'2' is neither on nor off"},
        {{"flag", "4", "on"}, "N 4 is out of range (0 to 3)"},
        {{"flag", "one", "on"}, "N 'one' is not a number"},
        {{"--trace", missing + "/t", "detect"}, "cannot write the trace file"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // The fake notes each call made on it, and a new one is used per case, so the empty list
        // at the end of the loop shows that this very command line was refused before the adapter
        // was opened.
        qvio32::RecordingFake board;
        const Outcome run = RunOn(board, c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.problem), std::string::npos) << run.err;
        // One line on standard error, whatever the mistake: no usage text follows the message.
        // With --json the same message is also the first entry of the document, marked by
        // usageError, even when the option parser itself refused the line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (std::find(c.args.begin(), c.args.end(), "--json") == c.args.end()) {
            EXPECT_EQ(run.out, "");
        } else {
            const Json j = run.json();
            EXPECT_EQ(j["ok"], false);
            EXPECT_EQ(j["usageError"], true);
            EXPECT_NE(j["messages"][0].get<std::string>().find(c.problem), std::string::npos) << run.out;
        }
        EXPECT_TRUE(board.Calls().empty());
    }
}

TEST(CliUsage, HelpAndVersion) {
    qvio32::RecordingFake board;
    Outcome run = RunOn(board, {"--help"});
    EXPECT_EQ(run.status, 0);
    // Looks for each name only somewhere in the help, so wording and layout are free to change.
    // Help and version answer without a call on the board.
    for (const char* command : {"detect", "read", "write", "status", "monitor", "params", "calibrate", "patch", "fet",
                                "balance", "flag", "sleep", "--board", "--trace", "--json", "--yes"})
        EXPECT_NE(run.out.find(command), std::string::npos) << command;
    run = RunOn(board, {"params", "set", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("CBCellMaxDeltaV"), std::string::npos);
    run = RunOn(board, {"--version"});
    EXPECT_EQ(run.out, std::string("kelvaro-cli ") + kelvaro::kPackageVersion + "\n");
    EXPECT_TRUE(board.Calls().empty());
}

// A FIFO would block the read for good: it is refused by kind, like a directory.
TEST_F(CliFiles, AFifoIsNotARegularFile) {
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The three commands that read an input file are each given the FIFO. Nobody writes to it, so
    // a command that opened it for reading would hang the test instead of failing it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "diff", fifo},
                                                 {"calibrate", "--applied", fifo},
                                                 {"patch", "--in", fifo, "--out", Path("out.s19")}}) {
        SCOPED_TRACE(args[0]);
        qvio32::RecordingFake board;
        const Outcome run = RunOn(board, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("'" + fifo + "' is not a regular file"), std::string::npos) << run.err;
        EXPECT_TRUE(board.Calls().empty());
    }
}

// Each command's line is checked into that command's request, and the checks
// alone send nothing: a sequence step is run from that request.
TEST_F(CliFiles, EachCommandLineIsCheckedIntoItsOwnCommand) {
    const std::string config = Path("golden.json");
    {
        // config diff, config apply and verify need a configuration that passes the checks, so one
        // is saved from a simulated board first. The board ends with this block; the checks below
        // run on a fake.
        SimBoard board(Arrangement::RelaySingle, Quiet());
        ASSERT_EQ(RunOn(board, {"config", "save", config}).status, 0);
    }
    const std::string applied = std::string(KELVARO_FIXTURES_DIR) + "/calibration/twelve_lines.civ";
    const std::string image = std::string(KELVARO_FIXTURES_DIR) + "/firmware/lf_line_ends.s19";
    const std::string steps = Path("steps.json");
    Put(steps, R"({"format": "kelvaro-sequence", "version": 1, "steps": [{"step": "status"}]})");
    struct Case {
        std::vector<std::string> args;
        Command what;
    };
    const Case cases[] = {
        {{"detect"}, Command::Detect},
        {{"read", "7731", "02", "3"}, Command::Read},
        {{"write", "5533", "05", "01", "0xFE"}, Command::Write},
        {{"status"}, Command::Status},
        {{"monitor", "--duration", "2"}, Command::Monitor},
        {{"params"}, Command::Params},
        {{"params", "set", "CB_ENABLE_CHARGE", "on"}, Command::ParamsSet},
        {{"config", "save", Path("saved.json")}, Command::ConfigSave},
        {{"config", "diff", config}, Command::ConfigDiff},
        {{"config", "apply", config, "--force"}, Command::ConfigApply},
        {{"calibrate", "--applied", applied, "--cells", "2,3"}, Command::Calibrate},
        {{"patch", "--in", image, "--out", Path("out.s19")}, Command::Patch},
        {{"fet", "cfet", "off"}, Command::Fet},
        {{"balance", "1", "4", "on"}, Command::Balance},
        {{"flag", "2", "on"}, Command::Flag},
        {{"sleep"}, Command::Sleep},
        {{"check", "--lamps", "--partition", "3"}, Command::Check},
        {{"verify", config}, Command::Verify},
        {{"run", steps, "--serial", "A1"}, Command::Run},
        {{"history", "--failed"}, Command::History},
    };
    // A command added to --help without a line here fails.
    std::set<std::string> listed, covered;
    {
        qvio32::RecordingFake board;
        std::istringstream help(RunOn(board, {"--help"}).out);
        std::string line;
        // The first loop skips to the heading and the second reads up to the next empty line. A
        // command's line is indented by two spaces, and its name runs to the next space: "  read
        // Read registers" gives "read".
        while (std::getline(help, line) && line != "Subcommands:") {
        }
        while (std::getline(help, line) && !line.empty()) listed.insert(line.substr(2, line.find(' ', 2) - 2));
    }
    for (const Case& c : cases) covered.insert(c.args[0]);
    // Comparing the sets works both ways: a command in the help without a case fails, and so does
    // a case the help does not list. Only the first word counts, so "params set" is covered by
    // "params" here and is kept apart by its Command value below.
    EXPECT_EQ(listed, covered);
    std::map<Command, Request> checked;
    for (const Case& c : cases) {
        // The remainder keeps the index valid: a line of one word, like "status", uses index 0
        // again and is shown twice, while longer lines show their second word.
        SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
        qvio32::RecordingFake board;
        std::ostringstream out, err;
        testing::FakeSleeper sleeper;
        Request request;
        CliContext context{out, err, sleeper, nullptr, nullptr, &board};
        // With ParseOnly set, RunCli fills in the request and returns instead of running the
        // command. That is why calls and both outputs must be empty even for commands that would
        // write to the board.
        context.ParseOnly = &request;
        EXPECT_EQ(RunCli(c.args, context), kExitOk) << err.str();
        EXPECT_EQ(request.What, c.what);
        EXPECT_TRUE(board.Calls().empty());
        EXPECT_EQ(out.str() + err.str(), "");
        checked[c.what] = request;
    }
    // Each command's options reach its own fields.
    EXPECT_EQ(checked[Command::Read].Register, 2);
    EXPECT_EQ(checked[Command::Read].Count, 3);
    EXPECT_EQ(checked[Command::Write].Device, Companion);
    EXPECT_EQ(checked[Command::Write].Bytes, (std::vector<uint8_t>{0x01, 0xFE}));
    // With --duration alone the number of scans is 0, meaning that it sets no limit; the 2 seconds
    // end the run.
    EXPECT_EQ(checked[Command::Monitor].Scans, 0);
    EXPECT_EQ(checked[Command::Monitor].DurationSeconds, 2);
    EXPECT_EQ(checked[Command::ParamsSet].Settings.size(), 1u);
    EXPECT_TRUE(checked[Command::ConfigApply].Force);
    EXPECT_EQ(checked[Command::ConfigDiff].ConfigFile, config);
    EXPECT_EQ(checked[Command::Calibrate].Cells, (std::vector<int>{2, 3}));
    EXPECT_EQ(checked[Command::Patch].InImage, image);
    EXPECT_FALSE(checked[Command::Fet].Discharge);
    EXPECT_FALSE(checked[Command::Fet].On);
    EXPECT_EQ(checked[Command::Balance].Cells, (std::vector<int>{1, 4}));
    EXPECT_EQ(checked[Command::Flag].Flag, 2);
    // The second number of the pair is the companion's share. Given only "3" it stays -1, which
    // keeps "not given" apart from a companion with 0 cells.
    EXPECT_EQ(checked[Command::Check].Partition, (std::pair<int, int>{3, -1}));
    EXPECT_EQ(checked[Command::Verify].ConfigFile, config);
    // The steps of a sequence are checked together with the command line, each into a request of
    // its own. A mistake in a step can therefore be found before the first step runs.
    ASSERT_EQ(checked[Command::Run].StepRequests.size(), 1u);
    EXPECT_EQ(checked[Command::Run].StepRequests[0].What, Command::Status);
    EXPECT_EQ(checked[Command::Run].Serial, "A1");
    EXPECT_TRUE(checked[Command::History].FailedOnly);
}

// Both programs list the same boards, from the one table.
TEST(CliUsage, BothProgramsListEveryBoard) {
    qvio32::RecordingFake board;
    const std::string cliHelp = RunOn(board, {"--help"}).out;
    const std::string kelvaroHelp = main::UsageText("kelvaro");
    ASSERT_EQ(main::BoardChoices().size(), 4u);
    // Both help texts are searched for the form in the shared table, so a board that only one of
    // the programs lists fails here. The count of 4 makes a new entry a deliberate change.
    for (const main::BoardChoice& c : main::BoardChoices()) {
        EXPECT_NE(cliHelp.find(std::string("--board ") + c.form), std::string::npos) << c.form;
        EXPECT_NE(kelvaroHelp.find(std::string("--board ") + c.form), std::string::npos) << c.form;
    }
    EXPECT_NE(cliHelp.find("replay:FILE"), std::string::npos);
    EXPECT_NE(kelvaroHelp.find("-h, --help"), std::string::npos);
    EXPECT_NE(RunOn(board, {"write", "--help"}).out.find("--no-verify"), std::string::npos);
}

// ---- the same bus traffic as the window's logic ----

// The trace's lines without the time in front, which differs from run to run.
std::string WithoutTimes(const std::string& trace) {
    std::string out;
    size_t start = 0;
    while (start < trace.size()) {
        size_t end = trace.find('\n', start);
        if (end == std::string::npos) end = trace.size();
        std::string line = trace.substr(start, end - start);
        // A line that starts with a digit loses its text up to and including the first space, so
        // "12.5 abc" becomes "abc". If there is no space, npos + 1 wraps around to 0 and nothing
        // is erased. Lines that start otherwise stay whole.
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) line.erase(0, line.find(' ') + 1);
        out += line + "\n";
        start = end + 1;
    }
    return out;
}

std::string TraceOf(const std::function<void(qvio32::Backend&)>& run, Arrangement arrangement) {
    SimBoard board(arrangement);
    std::FILE* file = std::tmpfile();
    {
        // The trace backend sits between the logic and the board and lives only in this block, so
        // it is gone before the file is read. The rewind is needed too: a stream that was written
        // must be repositioned before it can be read.
        qvio32::TraceBackend trace(board, file);
        run(trace);
    }
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(file);
    return WithoutTimes(text);
}

class CliTrace : public TempDir {
protected:
    // The CLI's own --trace file of a run on a fresh board.
    std::string CliTraceOf(std::vector<std::string> args, Arrangement arrangement) {
        SimBoard board(arrangement);
        const std::string path = Path("trace.txt");
        // --trace goes in front of the command, as a global option. The board is new for each call
        // because the two traces compared must both start from the same state.
        args.insert(args.begin(), {"--trace", path});
        const Outcome run = RunOn(board, args);
        EXPECT_EQ(run.status, 0) << run.err;
        return WithoutTimes(Slurp(path));
    }
    // The window: detection at start-up, then the user's clicks on its logic.
    template <typename Clicks>
    static std::string WindowTraceOf(Clicks clicks, Arrangement arrangement) {
        return TraceOf(
            [&](qvio32::Backend& io) {
                // Sets up the window's logic with fakes in place of dialogs and waits. Detection
                // runs before the clicks because the CLI also begins each command with it, and the
                // traces are compared from their first line.
                ProgramState state;
                testing::FakePrompts prompts;
                testing::FakeSleeper sleeper;
                Link link(io, state.LinkState, prompts);
                Services services{state, link, prompts, sleeper};
                link.DetectChips(kNoOwner);
                clicks(services, prompts);
                // A prompt would mean that the window ran into a problem. Its trace would then be
                // that of a failure and no longer a standard for the CLI.
                EXPECT_TRUE(prompts.shown.empty());
            },
            arrangement);
    }
};

TEST_F(CliTrace, ReadAndWriteMatchTheRegisterAccessPanel) {
    for (Arrangement a : {Arrangement::RelayTwo, Arrangement::DirectSingle}) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(a));
        const std::string windowRead = WindowTraceOf(
            [](Services& s, Prompts& prompts) {
                RegisterAccessFields view;
                RegisterAccess panel(s.Board, prompts, view, kNoOwner);
                view.Device = 0;
                // The panel reads one register per click, so "read 7731 04 2" must equal two
                // clicks, on 04H and 05H, with no block read in place of them.
                for (int reg : {4, 5}) {
                    view.Address = reg;
                    panel.Read();
                }
            },
            a);
        EXPECT_EQ(CliTraceOf({"read", "7731", "04", "2"}, a), windowRead);

        const std::string windowWrite = WindowTraceOf(
            [](Services& s, Prompts& prompts) {
                RegisterAccessFields view;
                RegisterAccess panel(s.Board, prompts, view, kNoOwner);
                view.Device = 0;
                view.Address = 3;
                view.Contents = "41";
                panel.Write();
                // The read-back: what a Read click after it sends.
                panel.Read();
            },
            a);
        EXPECT_EQ(CliTraceOf({"write", "7731", "03", "41"}, a), windowWrite);
        // Guards against a comparison that proves nothing: two equal traces in which the byte was
        // not sent would pass the check above.
        EXPECT_NE(windowWrite.find("41"), std::string::npos);
    }
}

TEST_F(CliTrace, ParamsMatchesThePackPagesReads) {
    for (Arrangement a : {Arrangement::RelaySingle, Arrangement::DirectSingle}) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(a));
        const bool relay = a == Arrangement::RelaySingle;
        // The order of the button pairs matters, since the traces are compared line by line:
        // params must read the groups in the order in which they are clicked here, Power
        // Management last.
        const std::string window = WindowTraceOf(
            [relay](Services& s, Prompts&) {
                PackFields view;
                pack::PackLogic page(s, view, kNoOwner);
                page.UpdateForArrangement();  // the user opens the Pack tab
                if (relay)
                    for (pack::ButtonPair pair :
                         {pack::ButtonPair::VoltageAndTemperature, pack::ButtonPair::OverCurrent,
                          pack::ButtonPair::VoltageControl, pack::ButtonPair::CellBalance})
                        page.Read(pair);
                page.Read(pack::ButtonPair::PowerManagement);  // the only READ enabled in direct
            },
            a);
        EXPECT_EQ(CliTraceOf({"params"}, a), window);
    }
}

// ---- calibrate: what is refused is named, sent nowhere, and fails ----

class CliCalibrate : public CliFiles {
protected:
    // The offset slots the controller was sent, in trace order.
    std::vector<int> SentSlots(const std::string& trace) {
        // An offset is recognised by the start of its data, "data=[E3 03 ", which is 12 characters
        // long; the two hexadecimal digits after it are the slot, so "data=[E3 03 05" gives 5.
        // Lines without that start are passed over.
        std::vector<int> slots;
        std::istringstream lines(Slurp(trace));
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find("data=[E3 03 ");
            if (at != std::string::npos) slots.push_back(std::stoi(line.substr(at + 12, 2), nullptr, 16));
        }
        return slots;
    }
};

TEST_F(CliCalibrate, ARefusedOffsetSendsNothingForItsCellAndTheOthersGo) {
    // The quiet simulated pack reads 3.712, 3.745, 3.698, 3.761, 3.726 and 3.738 V.
    const struct {
        // On this six-cell pack CELL n has slot n - 1, so a missing number names the refused cell:
        // {5, 4, 3, 2, 0} lacks slot 1, which is CELL2. 4.300 V against the 3.726 V measured is
        // 574 mV, too much for the usual bound of 500 and within the 600 of the next case.
        const char* name;
        std::vector<const char*> lines;
        std::vector<std::string> options;
        int status;
        std::vector<int> slots;  // sent, CELL6 first
        std::string message;     // on standard error; empty: none
    } cases[] = {
        {"all good", {"3.700", "3.750", "3.698", "3.760", "3.730", "3.738"}, {}, 0, {5, 4, 3, 2, 1, 0}, ""},
        {"blank line",
         {"3.700", "", "3.698", "3.760", "3.730", "3.738"},
         {},
         1,
         {5, 4, 3, 2, 0},
         "The applied input of QV7731 CELL2 is empty. No offset was computed for it."},
        {"decimal comma",
         {"3.700", "3.750", "3,700", "3.760", "3.730", "3.738"},
         {},
         1,
         {5, 4, 3, 1, 0},
         "The applied input of QV7731 CELL3 is not a number: \"3,700\"."},
        {"trailing junk",
         {"3.700", "3.750", "3.698", "3.7x", "3.730", "3.738"},
         {},
         1,
         {5, 4, 2, 1, 0},
         "The applied input of QV7731 CELL4 is not a number: \"3.7x\"."},
        {"beyond the bound",
         {"3.700", "3.750", "3.698", "3.760", "4.300", "3.738"},
         {},
         1,
         {5, 3, 2, 1, 0},
         "The offset of QV7731 CELL5 (0.574 V) is larger than the 500 mV a calibration can correct"},
        {"a wider bound",
         {"3.700", "3.750", "3.698", "3.760", "4.300", "3.738"},
         {"--max-offset", "600"},
         0,
         {5, 4, 3, 2, 1, 0},
         ""},
        {"a narrower bound",
         {"3.700", "3.750", "3.698", "3.760", "3.730", "3.738"},
         {"--max-offset", "10"},
         1,
         {5, 4, 3, 2, 1},
         "The offset of QV7731 CELL1 (-0.012 V) is larger than the 10 mV"},
        {"accepted forms", {" 3.700", "+3.750", "3.698V", "3.760 V", "3.730", "3.738"}, {}, 0, {5, 4, 3, 2, 1, 0}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimBoard board(Arrangement::RelaySingle, Quiet());
        const std::string civ = Path("applied.civ"), trace = Path("calibrate.trace");
        std::string text;
        // The lines are joined with \r\n, the line ends of the other calibration inputs here, so a
        // stray \r must not make a good number count as trailing junk.
        for (const char* line : c.lines) text += std::string(line) + "\r\n";
        Put(civ, text);
        std::vector<std::string> args = {"--trace", trace, "--json", "calibrate", "--applied", civ};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome run = RunOn(board, args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(SentSlots(trace), c.slots);
        if (c.message.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        const Json j = run.json();
        EXPECT_EQ(j["ok"], c.status == 0);
        // A refused cell keeps its place in the list: there are six entries in each case, and the
        // number marked as sent must equal the number of slots found on the bus. The document and
        // the traffic are thus checked against each other.
        EXPECT_EQ(j["offsets"].size(), 6u);
        int sent = 0;
        for (const Json& cell : j["offsets"]) sent += cell["sent"].get<bool>() ? 1 : 0;
        EXPECT_EQ(sent, static_cast<int>(c.slots.size()));
    }
}

// A cell asked for that has no input in the partition is named, and nothing is sent for it.
TEST_F(CliCalibrate, ACellThePartitionLeavesOutIsNamedNotSkipped) {
    SimBoard board(Arrangement::RelaySingle, Quiet());
    board.SetControllerRegister(0x02, {0x04});  // four cells: CELL1, CELL3, CELL4, CELL6
    const std::string civ = Path("applied.civ"), trace = Path("calibrate.trace");
    Put(civ, "3.700\r\n3.750\r\n3.698\r\n3.760\r\n3.730\r\n3.738\r\n3.7\r\n");
    Outcome run = RunOn(board, {"--trace", trace, "calibrate", "--applied", civ, "--cells", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("QV7731 CELL2 carries no cell in the cell partition; it was not calibrated."),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(SentSlots(trace).empty());
    EXPECT_EQ(run.out, "");

    // All of them: the four cells, and the file's lines that nothing used are named.
    run = RunOn(board, {"--trace", trace, "calibrate", "--applied", civ});
    EXPECT_EQ(run.status, 0) << run.err;
    // The four cells fill slots 0 to 3 without a gap, although CELL6 is one of them: here a slot
    // follows the partition and is not the cell number minus one.
    EXPECT_EQ(SentSlots(trace), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_NE(run.err.find("Line 2 of " + civ + " (QV7731 CELL2) is not used"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Line 5 of " + civ + " (QV7731 CELL5) is not used"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("after line 6 are not used"), std::string::npos) << run.err;
}

// A scan that never ends before the first cell: the page's message, and that nothing was sent.
TEST_F(CliCalibrate, AFailureBeforeTheFirstCellSaysNoOffsetWasSent) {
    SimBoard board(Arrangement::RelaySingle, Quiet());
    board.SetScanNeverDone(true);
    const std::string civ = Path("applied.civ"), trace = Path("calibrate.trace");
    // The seventh line is one too many, and a complete run would remark on it. Since the scan
    // failed first, the only note is that no offset was sent, and the one message is the page's
    // own.
    Put(civ, "3.700\r\n3.750\r\n3.698\r\n3.760\r\n3.730\r\n3.738\r\n3.7\r\n");
    const Outcome run = RunOn(board, {"--json", "--trace", trace, "calibrate", "--applied", civ});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(SentSlots(trace).empty());
    const Json j = run.json();
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_EQ(j["notes"], Json::array({"No offset was sent."}));
    EXPECT_EQ(j["messages"], Json::array({"The firmware controller did not finish its scan!"})) << run.err;
}

// The document has the same keys whether the run calibrated, refused or never reached the board.
TEST_F(CliCalibrate, TheJsonKeysAreTheSameWhateverHappened) {
    const std::string good = Path("good.civ"), bad = Path("bad.civ");
    Put(good, "3.700\r\n3.750\r\n3.698\r\n3.760\r\n3.730\r\n3.738\r\n");
    Put(bad, "3.700\r\n\r\n3,700\r\n3.760\r\n9\r\n3.738\r\n");
    const auto keys = [](const Json& j) {
        std::vector<std::string> k;
        for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
        std::sort(k.begin(), k.end());
        return k;
    };
    SimBoard board(Arrangement::RelaySingle, Quiet());
    const Json ok = RunOn(board, {"--json", "calibrate", "--applied", good}).json();
    const Json refused = RunOn(board, {"--json", "calibrate", "--applied", bad}).json();
    SimBoard silent(Arrangement::Silent);
    const Json noChip = RunOn(silent, {"--json", "calibrate", "--applied", good}).json();
    EXPECT_EQ(ok["ok"], true);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(noChip["ok"], false);
    EXPECT_EQ(keys(ok), keys(refused));
    EXPECT_EQ(keys(ok), keys(noChip));
    ASSERT_EQ(refused["offsets"].size(), 6u);
    // The keys inside each offset are compared as well, not just those of the document, so a
    // program can read "code" from a refused cell and find null there.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(keys(ok["offsets"][i]), keys(refused["offsets"][i])) << i;
    // What was not computed is null, not a number made up for it.
    EXPECT_EQ(refused["offsets"][1]["applied"], nullptr);
    EXPECT_EQ(refused["offsets"][1]["offset"], nullptr);
    EXPECT_EQ(refused["offsets"][1]["code"], nullptr);
    EXPECT_EQ(refused["offsets"][1]["problem"], "the applied input holds no number");
    EXPECT_EQ(refused["offsets"][4]["code"], nullptr);
    EXPECT_EQ(refused["offsets"][4]["problem"], "the offset is larger than a calibration can correct");
    EXPECT_EQ(ok["offsets"][0]["problem"], nullptr);
}

TEST_F(CliCalibrate, AMaxOffsetOutsideTheRegisterIsAUsageError) {
    const std::string civ = Path("applied.civ");
    Put(civ, "3.700\r\n");
    // The values lie around the permitted range and its form: 0 and a negative number, 32768,
    // which is one more than a signed 16-bit number can hold, a word, and a fraction. No transfer
    // may happen for them.
    for (const char* value : {"0", "-5", "32768", "abc", "1.5"}) {
        SCOPED_TRACE(value);
        SimBoard board(Arrangement::RelaySingle);
        const Outcome run = RunOn(board, {"calibrate", "--applied", civ, "--max-offset", value});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("--max-offset"), std::string::npos) << run.err;
        EXPECT_EQ(board.TransferCount(), 0u);
    }
}

// ---- monitor runs that go on, keep their period and append ----

// Moves the board's clock and, at the first wait of an interval (the first scan is done),
// runs `atFirstInterval` once: a failure scripted for the scans that follow.
struct ScriptedSleeper final : Sleeper {
    SimBoard& board;
    std::function<void()> atFirstInterval;
    std::vector<unsigned> waits;
    ScriptedSleeper(SimBoard& b, std::function<void()> f) : board(b), atFirstInterval(std::move(f)) {}
    void SleepMs(unsigned ms) override {
        waits.push_back(ms);
        board.AdvanceMs(ms);
        // The pauses within a scan are 100 ms, so a longer wait must belong to the interval.
        // exchange empties the member before the old function is called, which is what makes the
        // action run once even if it were to wait itself.
        if (ms > 100 && atFirstInterval) std::exchange(atFirstInterval, nullptr)();
    }
};

class CliMonitorRuns : public TempDir {};

TEST_F(CliMonitorRuns, KeepGoingLogsAFailedScanAsARowAndGoesOn) {
    struct Case {
        Arrangement arrangement;
        std::vector<std::string> extra;
        uint64_t failAt;  // transfer of the second scan that fails
    };
    // failAt counts from the moment the failure is set, at the first wait after the first scan. It
    // differs between the arrangements because each needs a different number of transfers before
    // it reads the analog output, the step whose message is expected below.
    const Case cases[] = {
        {Arrangement::RelaySingle, {}, 3},
        {Arrangement::RelayTwo, {}, 9},
        {Arrangement::DirectTwo, {"--partition", "5,6"}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(c.arrangement));
        for (const bool keepGoing : {false, true}) {
            SCOPED_TRACE(keepGoing ? "--keep-going" : "stops");
            SimBoard board(c.arrangement, Quiet());
            ScriptedSleeper sleeper(board, [&] { board.FailNthTransfer(c.failAt); });
            std::vector<std::string> args = {"--json", "monitor", "--count", "4", "--interval", "5"};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            if (keepGoing) args.push_back("--keep-going");
            const Outcome run = RunOn(board, args, &sleeper);
            EXPECT_EQ(run.status, 1) << run.err;
            const Json json = run.json();
            const Json& rows = json["rows"];
            // Both ways end with status 1, so --keep-going does not hide the failure. Without it
            // the failed scan still counts, which makes two scans, and the loop goes on to the
            // next variant because the checks below need four rows.
            if (!keepGoing) {
                // The first failure ends the run: two scans, no Message column.
                EXPECT_EQ(json["scans"], 2);
                EXPECT_FALSE(rows.back().contains("Message"));
                continue;
            }
            ASSERT_EQ(rows.size(), 4u) << rows.dump();
            EXPECT_EQ(json["scans"], 4);
            EXPECT_EQ(json["failed_scans"], 1);
            EXPECT_NE(run.err.find("1 of 4 scans failed"), std::string::npos) << run.err;
            // The failed scan's row: its message, and empty fields for what it did not read.
            EXPECT_EQ(rows[1]["Message"], "Read Analog Out failed!");
            EXPECT_TRUE(rows[1]["Pack Voltage (V)"].is_null());
            EXPECT_TRUE(rows[1]["Sum of Cells (V)"].is_null());
            // The scans after it read everything again.
            for (size_t k : {size_t{2}, size_t{3}}) {
                EXPECT_TRUE(rows[k]["Message"].is_null()) << k;
                EXPECT_TRUE(rows[k]["Sum of Cells (V)"].is_number()) << k;
                EXPECT_TRUE(rows[k]["Pack Voltage (V)"].is_number()) << k;
            }
            EXPECT_TRUE(rows[0]["Message"].is_null());
        }
    }
}

TEST_F(CliMonitorRuns, AFirstShowThatFailsIsAMessageRowAndTheShowIsTriedAgain) {
    SimBoard board(Arrangement::RelaySingle, Quiet());
    // The scan is stuck from the start, so showing the page fails already; the first interval's
    // wait then releases it. The second scan has to repeat the show, or it would have no page to
    // read from.
    board.SetScanNeverDone(true);
    ScriptedSleeper sleeper(board, [&] { board.SetScanNeverDone(false); });
    const std::string csv = Path("show.csv");
    const Outcome run =
        RunOn(board, {"monitor", "--count", "2", "--interval", "10", "--keep-going", "--csv", csv}, &sleeper);
    EXPECT_EQ(run.status, 1);
    std::istringstream lines(Slurp(csv));
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u);
    // ",Message" and the \r left by getline are 9 characters, so this checks that the message is
    // the last column of the header.
    EXPECT_EQ(rows[0].substr(rows[0].size() - 9), ",Message\r");
    // Nothing was measured: every reading empty, the message last.
    const std::vector<std::string> failed = Fields(rows[1].substr(0, rows[1].size() - 1));
    EXPECT_EQ(failed.back(), "The firmware controller did not finish its scan!");
    // Starts at 2 because the two time columns before it are filled even for a failed scan, and
    // stops before the last field, which is the message.
    for (size_t k = 2; k + 1 < failed.size(); ++k) EXPECT_EQ(failed[k], "") << k;
    const std::vector<std::string> next = Fields(rows[2].substr(0, rows[2].size() - 1));
    EXPECT_EQ(next[2], "3.712");
    EXPECT_EQ(next.back(), "");
    EXPECT_NE(run.err.find("1 of 2 scans failed"), std::string::npos) << run.err;
}

TEST_F(CliMonitorRuns, TheIntervalIsThePeriodAndTheDurationEndsTheRun) {
    struct Case {
        std::vector<std::string> args;
        std::vector<double> paced;  // each row's start on the run's clock, from the first row's
        int late;
    };
    // The first scan, the page being shown, takes three scan-status reads with a 100 ms
    // pause between them (the third says done), so the second starts 0.3 s after the first
    // row, which the first scan's end made.
    const Case cases[] = {
        {{"--interval", "0.5", "--duration", "2"}, {0, 0.3, 0.8, 1.3}, 0},
        {{"--interval", "0.1", "--count", "3"}, {0, 0, 0.1}, 1},
        {{"--interval", "0", "--count", "3"}, {0, 0, 0}, 0},
        {{"--interval", "2", "--count", "2"}, {0, 1.8}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        SimBoard board(Arrangement::RelaySingle, Quiet());
        std::vector<std::string> args = {"--json", "monitor"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = RunOn(board, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Json json = run.json();
        const Json& rows = json["rows"];
        ASSERT_EQ(rows.size(), c.paced.size());
        // The log's elapsed column is the board's clock: the paced waits and, once, each scan's
        // bus time (a millisecond a transfer), the same for every scan of a quiet board.
        const auto at = [&rows](size_t k) { return rows[k]["Elapsed (s)"].get<double>(); };
        EXPECT_GT(at(0), 0.2) << "detection and the first show ran on the board before the first row";
        // What is left of the first gap after the planned wait is the bus time of one scan. It is
        // measured rather than fixed, only held between 5 and 50 ms, and then added once per row
        // to the expected times of the later ones.
        const double scanBus = at(1) - at(0) - c.paced[1];
        EXPECT_GT(scanBus, 0.005);
        EXPECT_LT(scanBus, 0.05);
        for (size_t k = 1; k < c.paced.size(); ++k)
            EXPECT_NEAR(at(k) - at(0), c.paced[k] + static_cast<double>(k) * scanBus, 0.0025) << k;
        EXPECT_EQ(json["late_scans"], c.late);
        // The warning about late scans must appear exactly when there were some; with an interval
        // of 0 there is no period to miss, and so none is late.
        EXPECT_EQ(run.err.find("started late") != std::string::npos, c.late > 0) << run.err;
        // The rate is per board second between two scans, so every second row has one,
        // however the scans were paced.
        EXPECT_TRUE(rows[1]["Pack dV/dt (mV/s)"].is_number());
    }
}

TEST_F(CliMonitorRuns, AppendAddsRowsUnderAMatchingHeaderOnly) {
    SimBoard board(Arrangement::RelaySingle, Quiet());
    const std::string csv = Path("log.csv");
    // A file that does not exist yet gets its header.
    ASSERT_EQ(RunOn(board, {"monitor", "--count", "2", "--append", "--csv", csv}).status, 0);
    ASSERT_EQ(RunOn(board, {"monitor", "--count", "1", "--append", "--csv", csv}).status, 0);
    const std::string text = Slurp(csv);
    // Four lines: one header, two rows of the first run and one of the second. The search for a
    // second header starts at position 1, so it does not find the one at the very beginning.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(text.find("Time (UTC)", 1), std::string::npos);

    // Other columns (a --keep-going log has a Message column): nothing is appended.
    const uint64_t rowsBefore = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    const Outcome other = RunOn(board, {"monitor", "--count", "1", "--keep-going", "--append", "--csv", csv});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("its header is not this run's columns; nothing was appended"), std::string::npos)
        << other.err;
    // The whole file is compared with the text from before, so a refused append must not leave
    // even a line end behind.
    EXPECT_EQ(Slurp(csv), text);
    EXPECT_EQ(rowsBefore, 4u);
}

TEST_F(CliMonitorRuns, JsonHasTheSameKeysWhateverHappened) {
    const auto keys = [](const Json& j) {
        std::vector<std::string> k;
        for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
        return k;
    };
    SimBoard good(Arrangement::RelayTwo, Quiet());
    // A run that succeeds sets the list of keys. Below it is compared with one where no chip
    // answered and one that was declined at the question, two ways to end before the first scan.
    const Outcome ok = RunOn(good, {"--json", "monitor"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    // The simulated pack's partition 75H names seven companion cells; the scan reads five.
    EXPECT_EQ(ok.json()["cells_not_logged"], Json::array({"QV5533 CELL6", "QV5533 CELL7"}));
    EXPECT_NE(ok.err.find("not in the log: QV5533 CELL6, QV5533 CELL7"), std::string::npos) << ok.err;
    EXPECT_EQ(ok.json()["warnings"].size(), 1u);
    EXPECT_EQ(ok.json()["rows"][0].size(), 10u + 20u);  // ten cells and the other columns

    SimBoard silent(Arrangement::Silent, Quiet());
    const Outcome noChip = RunOn(silent, {"--json", "monitor"});
    EXPECT_EQ(noChip.status, 1);
    const std::string csv = Path("kept.csv");
    Put(csv, "keep");
    SimBoard board(Arrangement::RelaySingle, Quiet());
    const Outcome declined = RunOn(board, {"--json", "monitor", "--csv", csv});
    EXPECT_EQ(declined.status, 1);
    EXPECT_EQ(keys(noChip.json()), keys(ok.json()));
    EXPECT_EQ(keys(declined.json()), keys(ok.json()));
    // The path is reported even though the file was not written, since the declined question was
    // about it; a run without --csv has null there.
    EXPECT_EQ(declined.json()["csv"], csv);
    EXPECT_TRUE(noChip.json()["csv"].is_null());
}

TEST_F(CliMonitorRuns, AProgressLineOnlyOnATerminal) {
    for (const bool terminal : {false, true}) {
        SimBoard board(Arrangement::RelaySingle, Quiet());
        const Outcome run = RunOn(board, {"--json", "monitor", "--count", "2"}, nullptr, nullptr, terminal);
        ASSERT_EQ(run.status, 0) << run.err;
        // Each update begins with \r and so writes over the line before; the line end comes only
        // after the last scan. With standard error not a terminal, nothing is printed, and a log
        // file gets no control characters.
        EXPECT_EQ(run.err, terminal ? "\rscan 1 of 2, 0 failed, 0 late\rscan 2 of 2, 0 failed, 0 late\n" : "");
    }
}

TEST(CliMonitorUsage, NewOptionsAreCheckedBeforeTheBoard) {
    // The first two need a real file to append to, which neither a missing --csv nor "-" for
    // standard output provides. The others lie just outside their ranges: an interval below 0 or
    // above 3600 s, and a duration of 0.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"monitor", "--append"}, "--append needs --csv FILE"},
        {{"monitor", "--append", "--csv", "-"}, "--append needs --csv FILE"},
        {{"monitor", "--interval", "-1"}, "--interval"},
        {{"monitor", "--interval", "3601"}, "--interval"},
        {{"monitor", "--duration", "0"}, "--duration"},
    };
    for (const auto& [args, text] : cases) {
        SimBoard board(Arrangement::RelaySingle);
        const Outcome run = RunOn(board, args);
        EXPECT_EQ(run.status, kExitUsage) << args[1];
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        EXPECT_EQ(board.TransferCount(), 0u);
    }
}

}  // namespace
}  // namespace kelvaro::cli

namespace kelvaro::cli {
namespace {

// A simulated board keeps its own clock: the log's elapsed column is the board's
// time since it started (not since the recording did), bus time included once,
// and the time of day is the wall's, whatever the board's speed.
TEST(CliMonitorSpeed, TheLogsElapsedIsTheBoardsClock) {
    SimBoard board(Arrangement::RelaySingle, Quiet());
    board.AdvanceMs(3'600'000);  // an hour on the board before the run
    const auto wallBefore = std::chrono::system_clock::now();
    const Outcome run =
        RunOn(board, {"--board", "sim:relay-single,speed=600", "--json", "monitor", "--count", "2", "--interval", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json rows = run.json()["rows"];
    ASSERT_EQ(rows.size(), 2u);
    const double first = rows[0]["Elapsed (s)"].get<double>(), second = rows[1]["Elapsed (s)"].get<double>();
    // The hour passed on the board before the run, 3600 s, must be part of the first value. A
    // column counted from the start of the recording would begin near 0.
    EXPECT_GT(first, 3600.0);
    // A second after the first scan started (its row came 0.3 s in) and the second scan's bus
    // time, never 600 seconds.
    EXPECT_GT(second - first, 0.7);
    EXPECT_LT(second - first, 1.0);
    // The last row cannot be later than the board's own clock after the run; the tiny allowance is
    // for the rounding when seconds are held as a double.
    EXPECT_LE(second, static_cast<double>(board.NowMs()) / 1000.0 + 1e-9);
    // The wall's time of day: this run, not a day ahead.
    const std::string stamp = rows[1]["Time (UTC)"].get<std::string>();
    // The first 13 characters of an ISO time run up to the hour. The stamp may match the hour
    // before the run or the one after it, so a run that crosses a full hour does not fail.
    const auto hour = [](std::chrono::system_clock::time_point t) { return recording::IsoUtc(t).substr(0, 13); };
    EXPECT_TRUE(stamp.substr(0, 13) == hour(wallBefore) ||
                stamp.substr(0, 13) == hour(std::chrono::system_clock::now()))
        << stamp;
}

}  // namespace
}  // namespace kelvaro::cli
