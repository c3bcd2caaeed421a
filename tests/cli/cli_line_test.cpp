// The line step: check against limits and verify against a golden configuration, on the simulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/check.h"
#include "cli/cli_app.h"
#include "cli/report.h"
#include "qvio32/sim/sim_options.h"
#include "tests/support/recording_fake.h"
#include "tests/support/refereed_board.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::cli {
namespace {

using qvio32::sim::Arrangement;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// What one run inside the test process left behind: RunOn fills status from RunCli's return value
// and the two texts from its streams. The initial -1 matches no status the tests expect. json()
// parses `out` anew at each call and throws unless it is a single JSON document, so it suits only
// runs given --json.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    Json json() const { return Json::parse(out); }
};

// Runs one command line against `board` without starting a process. The sleeper needs the
// simulated board itself: when `board` is a SimBoard the cast finds it, but a wrapper such as
// Traffic is not one, so its caller has to pass the inner board as `sim`. For a RecordingFake the
// cast gives null.
Outcome RunOn(qvio32::Backend& board, const Strings& args, qvio32::sim::SimBoard* sim = nullptr) {
    std::ostringstream out, err;
    // The waits pass on the simulated board's clock, as the referee expects, and the run's clock with them.
    testing::BoardSleeper sleeper(sim ? sim : dynamic_cast<qvio32::sim::SimBoard*>(&board));
    // The two null pointers stand where the Ctrl-C test passes its stop and handled flags, so a
    // run made here has no flag through which it could be interrupted.
    CliContext context{out, err, sleeper, nullptr, nullptr, &board, {}, false};
    // Time is the sum of the waits so far: after waits of 500 ms in total, Now returns 500 ms past
    // the clock's epoch, however little real time has gone by. The lambda refers to the local
    // sleeper, so the context must not be used after this function returns.
    context.Now = [&sleeper] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(sleeper.total));
    };
    Outcome run;
    run.status = RunCli(args, context);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Turns option text into conditions with the simulator's own parser. The parser wants an
// arrangement first, so a fixed one is put in front and the parsed value dropped:
// "quiet,cell=3:4.35" is read as ":relay-single,quiet,cell=3:4.35". The arrangement that counts is
// the one each test gives to its board.
qvio32::sim::SimConditions Conditions(const std::string& options) {
    Arrangement ignored{};
    qvio32::sim::SimConditions conditions;
    std::string error;
    EXPECT_TRUE(qvio32::sim::ParseSimOptions(":relay-single," + options, ignored, conditions, error)) << error;
    return conditions;
}

// Limits that the quiet simulated pack meets, apart from the sum on two-chip packs. --lamps stands
// alone and takes no value, so the next item is an option again.
const Strings kLimits = {"--cell", "3.0:4.2", "--spread-max", "0.1",  "--sum-tolerance", "0.05", "--lamps",
                         "--fets", "on",      "--temp",       "10:45"};

// `head` is taken by value, so shared lists such as kLimits stay unchanged and calls can be
// nested.
Strings With(Strings head, const Strings& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The printed line that starts with `name`, its runs of spaces made one.
std::string LineOf(const std::string& out, const std::string& name) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // The space after the name makes it match whole: "QV7731 CELL1" does not pick up a line
        // that starts with "QV7731 CELL10". The first line that matches is the one returned.
        if (!line.starts_with(name + " ")) continue;
        std::string squeezed;
        // A space is dropped only when the last character kept is a space too, so "CELL3    4.350"
        // becomes "CELL3 4.350" and the expected texts do not depend on column widths.
        for (char ch : line)
            if (ch != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += ch;
        return squeezed;
    }
    // Returning a text that names the missing line makes a failed comparison explain itself, and
    // no expected line starts with a parenthesis.
    return "(no line " + name + ")";
}

TEST(CliCheck, PassesAGoodPackAndFailsTheCellOutOfItsWindowInEachArrangement) {
    // The relay arrangements run without a partition, while the direct ones are given it on the
    // command line; the next test shows a direct board refusing the cell limit without one.
    const std::pair<Arrangement, Strings> cases[] = {
        {Arrangement::RelaySingle, {}},
        {Arrangement::RelayTwo, {}},
        {Arrangement::DirectSingle, {"--partition", "6"}},
        {Arrangement::DirectTwo, {"--partition", "6,7"}},
    };
    for (const auto& [arrangement, partition] : cases) {
        SCOPED_TRACE(qvio32::sim::ArrangementName(arrangement));
        {
            // Each block builds a new board, so nothing the first run did to the simulated state
            // reaches the second.
            testing::RefereedBoard board(arrangement, Conditions("quiet"));
            const Outcome run = RunOn(board, With(With({"--json", "check"}, kLimits), partition));
            // A two-chip pack has cells the scan does not measure (the pack voltage counts every
            // cell in series): its Sum of Cells cannot be held against the pack, and says why.
            const bool unmeasured = arrangement == Arrangement::RelayTwo || arrangement == Arrangement::DirectTwo;
            EXPECT_EQ(run.status, unmeasured ? 1 : 0) << run.err << run.out;
            const Json j = run.json();
            EXPECT_EQ(j["ok"], !unmeasured);
            EXPECT_EQ(j["failed"], unmeasured ? 1 : 0);
            // The count is 6 + 1 + 7 + 2 + 2 = 18. The sum of cells is left out of it because that
            // line fails on the two-chip packs, and the same minimum has to hold for all four
            // arrangements.
            EXPECT_GE(j["passed"].get<int>(),
                      18);  // six cells at least, spread, seven lamps, two FETs, two temperatures
            for (const Json& line : j["results"]) {
                // On a two-chip pack this is the one line allowed to fail; any other FAIL is
                // caught by the branch below.
                if (unmeasured && line["name"] == "Sum of Cells - Pack Voltage") {
                    EXPECT_EQ(line["result"], "FAIL");
                    EXPECT_NE(line["reason"].get<std::string>().find("leaves out QV"), std::string::npos)
                        << line.dump();
                } else {
                    EXPECT_EQ(line["result"], "PASS") << line.dump();
                }
            }
        }
        {
            // Raising cell 3 to 4.35 V breaks two limits at once: its own window, which ends at
            // 4.2 V, and the spread, since 4.35 - 3.712 = 0.638 V is well over the 0.1 V allowed.
            testing::RefereedBoard board(arrangement, Conditions("quiet,cell=3:4.35"));
            const Outcome run = RunOn(board, With(With({"check"}, kLimits), partition));
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(LineOf(run.out, "QV7731 CELL3"), "QV7731 CELL3 4.350 V 3.000 to 4.200 V FAIL");
            EXPECT_EQ(LineOf(run.out, "QV7731 CELL1"), "QV7731 CELL1 3.712 V 3.000 to 4.200 V PASS");
            // The name and its space are 12 characters, so this shows that the line was found, and
            // the next check looks at its end. The measured figure in the middle is left open
            // because it depends on the lowest cell.
            EXPECT_EQ(LineOf(run.out, "cell spread").substr(0, 12), "cell spread ");
            EXPECT_TRUE(LineOf(run.out, "cell spread").ends_with("FAIL"));
            EXPECT_NE(run.err.find("limits failed: QV7731 CELL3 4.350 V (3.000 to 4.200 V), cell spread"),
                      std::string::npos)
                << run.err;
        }
    }
}

// A reading that could not be taken is a FAIL with its reason, never a PASS.
TEST(CliCheck, AReadingNotTakenFailsWithItsReason) {
    // One way for a reading to be impossible, with the arguments that ask for it and the exact
    // line expected once its spaces are squeezed.
    struct Case {
        const char* name;
        Arrangement arrangement;
        std::string conditions;
        Strings args;
        std::string line;  // the line of the first limit
    };
    const Case cases[] = {
        {"direct without a partition",
         Arrangement::DirectSingle,
         "quiet",
         {"--cell", "3:4.2"},
         "cells - 3.000 to 4.200 V FAIL (Please configure cell partition in the Pack tab.)"},
        {"nothing answers",
         Arrangement::Silent,
         "quiet",
         {"--lamps"},
         "status lamps - green FAIL (no device answers: neither the QV7731 nor the firmware controller replied)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RefereedBoard board(c.arrangement, Conditions(c.conditions));
        const Outcome run = RunOn(board, With({"check"}, c.args));
        EXPECT_EQ(run.status, 1);
        // The name to look up is cut from the expected line itself: for "cells - 3.000 to 4.200 V
        // FAIL ..." the text before " -" is "cells". The dash stands where the measured value
        // would be.
        EXPECT_EQ(LineOf(run.out, c.line.substr(0, c.line.find(" -"))), c.line) << run.out;
        EXPECT_EQ(run.out.find("PASS"), std::string::npos) << run.out;
    }
    // Every transfer fails: the status and the scan are not read, each limit a FAIL, none a PASS.
    testing::RefereedBoard flaky(Arrangement::RelaySingle, Conditions("quiet,seed=7,fail-rate=1"));
    const Outcome run = RunOn(flaky, With({"--json", "check"}, kLimits));
    EXPECT_EQ(run.status, 1);
    const Json j = run.json();
    EXPECT_EQ(j["passed"], 0);
    // Needed for the loop below to prove something, as it would pass over an empty list of
    // results.
    EXPECT_GT(j["failed"].get<int>(), 0);
    for (const Json& line : j["results"]) {
        // `line` is const, and the const operator[] of the JSON library requires the key to exist.
        // A limit that was not read therefore still has to carry "measured", with null as its
        // value.
        EXPECT_EQ(line["measured"], nullptr) << line.dump();
        EXPECT_TRUE(line["reason"].is_string()) << line.dump();
    }
}

TEST(CliCheck, LimitsComeFromAFileAndTheCommandLineOverridesIt) {
    testing::TempDir dir("kelvaro-check");
    const std::string file = (dir / "limits.json").string();
    std::ofstream(file) << R"({"format": "kelvaro-limits", "version": 1, "cell": {"min": 3.0, "max": 3.7},
                              "fets": "on", "temp": {"min": 10, "max": 45}})";
    testing::RefereedBoard board(Arrangement::RelaySingle, Conditions("quiet"));
    // The file's window ends at 3.7 V, so cell 1 at 3.712 V fails by 12 mV while the FET limit
    // from the same file passes.
    Outcome run = RunOn(board, {"check", "--limits", file});
    EXPECT_EQ(run.status, 1);  // 3.712 V and more are above 3.7
    EXPECT_EQ(LineOf(run.out, "QV7731 CELL1"), "QV7731 CELL1 3.712 V 3.000 to 3.700 V FAIL") << run.out;
    EXPECT_EQ(LineOf(run.out, "DFET"), "DFET on on PASS");
    // The file is the same, but the 4.2 V given on the command line takes the place of its 3.7 V,
    // so the cells that failed above now pass.
    run = RunOn(board, {"check", "--limits", file, "--cell", "3.0:4.2"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

TEST(CliCheck, BadLimitsAreUsageErrorsWithNothingOnTheBus) {
    testing::TempDir dir("kelvaro-check");
    // Writes the text and returns the path, so that each row of the table can hold a faulty file
    // next to the problem it must cause. The files are written while the table is being built,
    // before the first run.
    const auto file = [&](const std::string& name, const std::string& text) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << text;
        return path;
    };
    const std::pair<Strings, std::string> cases[] = {
        {{"check"}, "check needs at least one limit"},
        {{"check", "--cell", "4.2:3.0"}, "--cell '4.2:3.0' must be LO:HI"},
        {{"check", "--temp", "ten:40"}, "--temp 'ten:40' must be LO:HI"},
        {{"check", "--fets", "maybe"}, "--fets"},
        {{"check", "--limits", (dir / "missing.json").string()}, "does not exist"},
        {{"check", "--limits", file("a.json", R"({"format": "kelvaro-limits", "version": 1, "cells": 3})")},
         "cells: unknown limit"},
        {{"check", "--limits", file("b.json", R"({"format": "kelvaro-limits", "version": 2, "cell": 3})")},
         "version: only version 1 is known"},
        {{"check", "--limits", file("c.json", R"({"format": "kelvaro-limits", "version": 1, "cell": [3, 4]})")},
         "cell: takes {\"min\": NUMBER, \"max\": NUMBER}"},
        {{"check", "--limits", file("d.json", R"({"format": "kelvaro-limits", "version": 1, "spreadMax": "x"})")},
         "spreadMax: takes a number"},
        {{"check", "--limits", file("e.json", "{")}, "not JSON"},
    };
    for (const auto& [args, problem] : cases) {
        SCOPED_TRACE(args.back());
        // The fake records the calls made on it, so an empty trace at the end shows that the
        // arguments were refused before the board was even opened.
        qvio32::RecordingFake bus;
        const Outcome run = RunOn(bus, With({"--json"}, args));
        // Status 2 marks a usage error and 1 a check that was carried out and failed, so a calling
        // script can tell a wrong command line from a bad pack.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(problem), std::string::npos) << run.err;
        EXPECT_EQ(run.json()["usageError"], true);
        EXPECT_TRUE(bus.Trace().empty());
    }
}

// verify is config diff with a status: 0 only when the board matches the file.
TEST(CliVerify, ExitsZeroOnlyWhenTheBoardMatchesTheFile) {
    testing::TempDir dir("kelvaro-verify");
    const std::string golden = (dir / "golden.json").string();
    const std::string other = (dir / "direct.json").string();
    const std::string changed = (dir / "changed.json").string();
    {
        // Both files are saved from simulated boards, so the rows below compare the board with
        // what the program itself writes. The changed file is then derived from the golden one.
        testing::RefereedBoard board(Arrangement::RelaySingle, Conditions("quiet"));
        ASSERT_EQ(RunOn(board, {"config", "save", golden}).status, 0);
        testing::RefereedBoard direct(Arrangement::DirectSingle, Conditions("quiet"));
        ASSERT_EQ(RunOn(direct, {"config", "save", other}).status, 0);
    }
    Json j = Json::parse(std::ifstream(golden));
    // Adding 1 to a single value makes exactly one difference, which is why the expected message
    // can state a count of 1.
    j["firmware parameters"]["CBOnTime"]["value"] = j["firmware parameters"]["CBOnTime"]["value"].get<int>() + 1;
    std::ofstream(changed) << j.dump(2);

    struct Case {
        const char* name;
        std::string file;
        std::string conditions;
        int verify;
        int diff;  // config diff keeps its own status
        std::string err;
    };
    // The second and third rows separate the two commands: verify gives 1 for a mismatch, while
    // config diff gives 0 because it managed to report one. In the last row both give 1, since a
    // setting could not be read. The seed makes the failing transfers repeatable, so the setting
    // named there depends on the traffic that comes before it.
    const Case cases[] = {
        {"matches", golden, "quiet", 0, 0, ""},
        {"one setting differs", changed, "quiet", 1, 0, "The board does not match " + changed + ": 1 settings differ."},
        {"another kind of board", other, "quiet", 1, 0, "The file was read from another kind of board (arrangement"},
        {"not read", golden, "quiet,seed=2,fail-rate=0.05", 1, 1,
         "Not read from the board, so not compared: CBOverTemp."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RefereedBoard board(Arrangement::RelaySingle, Conditions(c.conditions));
        const Outcome verify = RunOn(board, {"--json", "verify", c.file});
        EXPECT_EQ(verify.status, c.verify) << verify.err;
        // An empty c.err is found at position 0 of any text, so the matching row puts no condition
        // on the error output.
        EXPECT_NE(verify.err.find(c.err), std::string::npos) << verify.err;
        const Json document = verify.json();
        EXPECT_EQ(document["command"], "verify");
        EXPECT_EQ(document["ok"], c.verify == 0);
        // A verify that succeeds has to list its settings; one that fails may have stopped before
        // there was anything to list.
        EXPECT_TRUE(document["settings"].is_array() || c.verify == 1);
        EXPECT_EQ(RunOn(board, {"config", "diff", c.file}).status, c.diff);
    }
    // A file that does not exist is a usage error, found before the board is touched, unlike a
    // mismatch, which needs the board to be read.
    qvio32::RecordingFake bus;
    const Outcome missing = RunOn(bus, {"verify", (dir / "none.json").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(bus.Trace().empty());
}

// ---- run ----

// Every operation on the board, as text, to compare a sequence's traffic with its commands' traffic.
class Traffic final : public qvio32::Backend {
public:
    // Keeps a reference only, so the board has to outlive the wrapper.
    explicit Traffic(qvio32::sim::SimBoard& inner) : inner_(inner) {}
    // The inner call is an argument of Note, so the board has already answered when the entry is
    // added. Its result is passed on unchanged, and the program behaves as it would on the bare
    // board.
    int OpenIODriver() override { return Note("open", inner_.OpenIODriver()); }
    int FetchDeviceID(int index, unsigned char* id16) override {
        return Note("id " + std::to_string(index), inner_.FetchDeviceID(index, id16));
    }
    // Writes are logged with their data, so two logs are equal only if the same bytes were sent.
    // Writing 1 and 255 to register 10 of address 8 gives "w 8 10 1 255".
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override {
        return Note("w " + std::to_string(address) + " " + std::to_string(reg) + Bytes(count, data),
                    inner_.IOWrite(address, reg, count, data));
    }
    // A read is logged by address, register and count, without the bytes that came back: 2 bytes
    // from register 10 of address 8 give "r 8 10 2".
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override {
        const int result = inner_.IORead(address, reg, count, dest);
        return Note("r " + std::to_string(address) + " " + std::to_string(reg) + " " + std::to_string(count), result);
    }
    // Capital W and R mark the transfers that carry no register, so they cannot be confused with
    // the forms above that do.
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override {
        return Note("W " + std::to_string(address) + Bytes(count, data), inner_.IOWrite_Noaddr(address, count, data));
    }
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override {
        const int result = inner_.IORead_Noaddr(address, count, dest);
        return Note("R " + std::to_string(address) + " " + std::to_string(count), result);
    }
    std::vector<std::string> log;

private:
    static std::string Bytes(uint8_t count, const unsigned char* data) {
        std::string text;
        for (int i = 0; i < count; ++i) text += " " + std::to_string(data[i]);
        return text;
    }
    int Note(std::string what, int result) {
        log.push_back(std::move(what));
        return result;
    }
    qvio32::sim::SimBoard& inner_;
};

// Gives each test a folder that holds its sequence files, golden configurations, reports and
// history database together. The usual path is Golden for a configuration file, Sequence and Write
// for the sequence that refers to it, then RunArgs for the command line passed to RunOn.
class CliRun : public ::testing::Test {
protected:
    // The stream closes at the end of its statement, so the file is complete when the path is
    // returned. Writing to the same name again replaces the content, which the table of bad steps
    // relies on.
    std::string Write(const std::string& name, const Json& json) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path) << json.dump(2);
        return path;
    }
    // Saves the configuration of a new, quiet board of the given arrangement, so a later verify
    // against another such board finds no difference.
    std::string Golden(Arrangement arrangement, const std::string& name) {
        testing::RefereedBoard board(arrangement, Conditions("quiet"));
        const std::string path = (dir_ / name).string();
        const Outcome run = RunOn(board, {"config", "save", path});
        EXPECT_EQ(run.status, 0) << run.err;
        return path;
    }
    // The JSON library turns a braced list into an object when each element is a pair that begins
    // with a string, and into an array otherwise. Keep this in mind when adding braces to the
    // steps in these tests.
    static Json Sequence(Json steps) {
        return {{"format", "kelvaro-sequence"}, {"version", 1}, {"steps", std::move(steps)}};
    }
    // run with the pack's serial and the reports in the test's folder.
    Strings RunArgs(const std::string& file, Strings extra = {}) const {
        // Extra options go between the common ones and the sequence file, which stays last. The
        // reports are written straight into the test's folder, next to the files the test itself
        // made.
        Strings args = {"--json", "run", "--serial", "PK-1", "--reports", dir_.Path().string(), "--history", History()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file);
        return args;
    }
    // One database per test: runs within a test add to the same history, and the next test starts
    // without one.
    std::string History() const { return (dir_ / "history.sqlite").string(); }
    static std::vector<std::string> Results(const Json& document) {
        std::vector<std::string> results;
        for (const Json& step : document["steps"]) results.push_back(step["result"]);
        return results;
    }
    testing::TempDir dir_{"kelvaro-run"};
};

TEST_F(CliRun, ABadStepIsAUsageErrorNamingItsIndexAndKeyWithNothingOnTheBus) {
    const std::string golden = Golden(Arrangement::RelaySingle, "golden.json");
    const Json good = {{"step", "verify"}, {"file", golden}};
    // Positions in these messages count from 0. The row with three good steps before the bad one
    // shows that the whole sequence is checked before the first step starts. A wrong key is
    // reported by its path, as in "steps / 0 / file", while a problem with what the step would do
    // names the step, as in "steps / 0 (write)".
    const std::pair<Json, std::string> cases[] = {
        {Sequence({good, {{"step", "dance"}}}), "steps / 1 / step: unknown step 'dance'"},
        {Sequence({good, good, good, {{"step", "calibrate"}, {"applied", golden}, {"cells", "1,2"}}}),
         "steps / 3 / cells: must be an array of whole numbers"},
        {Sequence({{{"step", "verify"}}}), "steps / 0 / file: missing"},
        {Sequence({{{"step", "pause"}, {"seconds", "2"}}}), "steps / 0 / seconds: must be a number"},
        {Sequence({{{"step", "verify"}, {"file", golden}, {"colour", "red"}}}),
         "steps / 0 / colour: unknown key for a verify step"},
        {Sequence({{{"step", "check"}, {"limits", {{"cells", 3}}}}}), "steps / 0 / limits / cells: unknown limit"},
        {Sequence({{{"step", "write"}, {"device", "7731"}, {"register", "0B"}, {"bytes", {"00"}}}}),
         "steps / 0 (write): register 0BH is out of range"},
        {Sequence({{{"step", "verify"}, {"file", (dir_ / "none.json").string()}}}),
         "steps / 0 (verify): configuration file"},
        {Sequence({{{"step", "verify"}, {"file", golden}, {"continue", "yes"}}}),
         "steps / 0 / continue: must be true or false"},
        {{{"format", "kelvaro-sequence"}, {"version", 2}, {"steps", {good}}}, "version: 2 is not known"},
        {{{"format", "kelvaro-limits"}, {"version", 1}, {"steps", {good}}}, "format: must be \"kelvaro-sequence\""},
        {Sequence(Json::array()), "steps: no step given"},
    };
    for (const auto& [sequence, problem] : cases) {
        SCOPED_TRACE(problem);
        const std::string file = Write("sequence.json", sequence);
        qvio32::RecordingFake bus;
        const Outcome run = RunOn(bus, RunArgs(file));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(problem), std::string::npos) << run.err;
        // Exactly one line break means that the error output is a single line, with no further
        // errors following from the first.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.json()["usageError"], true);
        EXPECT_TRUE(bus.Trace().empty());
    }
}

// One detection; each step sends exactly what its command alone sends after the detection.
TEST_F(CliRun, StepsSendWhatTheirCommandsSendMinusTheRepeatedDetection) {
    const std::string golden = Golden(Arrangement::RelayTwo, "golden.json");
    // These limits have to say the same as the check step below, or the two would read different
    // things from the board.
    const Strings check = {"check", "--cell", "3:4.2", "--lamps"};
    const Json steps = {{{"step", "verify"}, {"file", golden}},
                        {{"step", "check"}, {"limits", {{"cell", {{"min", 3}, {"max", 4.2}}}, {"lamps", "green"}}}}};
    // Each call gets a new board, so all three logs start from the same state. The board is also
    // passed as `sim` because RunOn cannot find it through the Traffic wrapper.
    const auto traffic = [&](const Strings& args) {
        testing::RefereedBoard board(Arrangement::RelayTwo, Conditions("quiet"));
        Traffic io(board);
        const Outcome run = RunOn(io, args, &board);
        EXPECT_EQ(run.status, 0) << run.err;
        return io.log;
    };
    // Despite its name this is all of verify's traffic, not just the detection; the loop below
    // finds how much of it check repeats.
    const std::vector<std::string> detect = traffic({"verify", golden});
    const std::vector<std::string> alone = traffic(check);
    // The detection: everything up to the first traffic the two commands do not share.
    size_t shared = 0;
    while (shared < detect.size() && shared < alone.size() && detect[shared] == alone[shared]) ++shared;
    // Guards against an empty comparison: with nothing shared, the expected log would be the two
    // commands end to end, detection twice.
    ASSERT_GT(shared, 2u);
    std::vector<std::string> expected = detect;
    // If verify logs A B C V and check logs A B C K, three entries are shared and the sequence has
    // to log A B C V K.
    expected.insert(expected.end(), alone.begin() + static_cast<long>(shared), alone.end());
    const std::vector<std::string> sequence = traffic(RunArgs(Write("s.json", Sequence(steps))));
    EXPECT_EQ(std::count(sequence.begin(), sequence.end(), "open"), 1);
    EXPECT_EQ(sequence, expected);
}

TEST_F(CliRun, ASequenceTablePerArrangement) {
    // One row per arrangement, with what its check step needs and a board that its golden file
    // does not fit.
    struct Kind {
        Arrangement arrangement;
        std::string partition;  // empty: relay, the controller's own
        Arrangement other;      // a board of another kind
    };
    const Kind kinds[] = {
        {Arrangement::RelaySingle, "", Arrangement::DirectSingle},
        {Arrangement::RelayTwo, "", Arrangement::RelaySingle},
        {Arrangement::DirectSingle, "6", Arrangement::RelaySingle},
        {Arrangement::DirectTwo, "6,7", Arrangement::RelayTwo},
    };
    for (const Kind& k : kinds) {
        const std::string name = qvio32::sim::ArrangementName(k.arrangement);
        SCOPED_TRACE(name);
        const std::string golden = Golden(k.arrangement, name + ".json");
        Json limits = {{"cell", {{"min", 3.0}, {"max", 4.2}}}, {"spreadMax", 0.1}, {"fets", "on"}};
        Json check = {{"step", "check"}, {"limits", limits}};
        // The key is left out for relay boards, where the partition comes from the controller,
        // rather than sent as an empty text.
        if (!k.partition.empty()) check["partition"] = k.partition;
        // Only verify is marked to continue, so any later step that fails makes the rest skipped.
        const Json steps = {{{"step", "verify"}, {"file", golden}, {"continue", true}},
                            {{"step", "config apply"}, {"file", golden}},
                            check,
                            {{"step", "pause"}, {"seconds", 0.5}},
                            {{"step", "status"}}};
        const std::string file = Write(name + "-sequence.json", Sequence(steps));
        struct Case {
            const char* what;
            std::string conditions;
            Arrangement board;
            std::vector<std::string> results;
        };
        const Case cases[] = {
            {"a passing pack", "quiet", k.arrangement, {"passed", "passed", "passed", "passed", "passed"}},
            {"a cell out of its window",
             "quiet,cell=3:4.35",
             k.arrangement,
             {"passed", "passed", "failed", "skipped", "skipped"}},
            // verify goes on (continue), apply refuses the file and stops the sequence.
            {"a board of another kind", "quiet", k.other, {"failed", "failed", "skipped", "skipped", "skipped"}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            testing::RefereedBoard board(c.board, Conditions(c.conditions));
            const Outcome run = RunOn(board, RunArgs(file));
            // The first row is the one in which every step passes, so it is the one that expects
            // status 0.
            EXPECT_EQ(run.status, c.results == cases[0].results ? 0 : 1) << run.err;
            const Json j = run.json();
            EXPECT_EQ(Results(j), c.results) << run.err;
            EXPECT_EQ(j["ok"], run.status == 0);
            // Step 2 is the check. A step that ran leaves its document even when it failed, and a
            // skipped one has null, so the two can be told apart in the output.
            EXPECT_EQ(j["steps"][2]["document"].is_null(), c.results[2] == "skipped");
        }
    }
    // A flaky board: this seed fails the check's scan; a step that fails is never called passed.
    const std::string golden = (dir_ / "relay-single.json").string();
    // Reuses the golden file that the loop above saved for its first arrangement, so this part
    // depends on the loop having run and on the name given to that arrangement.
    const std::string file = Write("flaky.json", Sequence({{{"step", "verify"}, {"file", golden}, {"continue", true}},
                                                           {{"step", "check"}, {"limits", {{"fets", "on"}}}}}));
    testing::RefereedBoard flaky(Arrangement::RelaySingle, Conditions("quiet,seed=2,fail-rate=0.05"));
    const Outcome run = RunOn(flaky, RunArgs(file));
    EXPECT_EQ(run.status, 1);
    const Json j = run.json();
    EXPECT_EQ(j["steps"][0]["result"], "failed") << run.err;
    EXPECT_EQ(j["steps"][0]["messages"][0], "Not read from the board, so not compared: CBOverTemp.");
    // Shows that the check was started although verify had failed. Its exact result is left open
    // here, as the overall status of 1 is already given by verify.
    EXPECT_NE(j["steps"][1]["result"], "skipped");  // verify was marked continue
}

// One detection, but each step fails or warns about what it found as its command alone would.
TEST_F(CliRun, EachStepTakesTheDetectionAsItsCommandWould) {
    const std::string golden = Golden(Arrangement::DirectTwo, "direct-two.json");
    const std::string file =
        Write("s.json", Sequence({{{"step", "status"}, {"continue", true}}, {{"step", "verify"}, {"file", golden}}}));
    // A direct board on which the second chip does not answer, while the golden file was saved
    // from one where it does.
    testing::RefereedBoard board(Arrangement::DirectTwoSilent, Conditions("quiet"));
    // Run alone on this board, status succeeds and verify fails. These two results are what the
    // steps of the sequence are held to.
    const int statusAlone = RunOn(board, {"status"}).status;
    const int verifyAlone = RunOn(board, {"verify", golden}).status;
    EXPECT_EQ(statusAlone, 0);
    EXPECT_EQ(verifyAlone, 1);
    const Outcome run = RunOn(board, RunArgs(file));
    const Json j = run.json();
    EXPECT_EQ(Results(j), (std::vector<std::string>{"passed", "failed"})) << run.err;
    // The same finding is a warning for the status step and a failure message for verify, although
    // the board was detected once for both.
    EXPECT_EQ(j["steps"][0]["warnings"], Json::array({"QV5533 is not present!"}));
    EXPECT_EQ(j["steps"][1]["messages"][0], "QV5533 is not present!");

    // Nothing answers: no step runs, and the run says why once.
    testing::RefereedBoard silent(Arrangement::Silent, Conditions("quiet"));
    const Outcome none = RunOn(silent, RunArgs(file));
    EXPECT_EQ(none.status, 1);
    // The first step is marked to continue, yet it is skipped as well: without a board there is
    // nothing to continue with.
    EXPECT_EQ(Results(none.json()), (std::vector<std::string>{"skipped", "skipped"}));
    EXPECT_NE(none.err.find("No step ran: the board was not found (no device answers: "), std::string::npos)
        << none.err;
}

// Ctrl-C during a step: the step ends its transfers, is marked interrupted, the rest is skipped, the report written.
TEST_F(CliRun, CtrlCDuringAStepMarksItInterruptedAndEndsWith130) {
    const std::string file =
        Write("s.json", Sequence({{{"step", "check"}, {"limits", {{"fets", "on"}}}}, {{"step", "status"}}}));
    testing::RefereedBoard board(Arrangement::RelaySingle, Conditions("quiet"));
    std::atomic<bool> stop{false}, handled{false};
    // Ctrl-C arrives at the first wait of the check's scan.
    struct Interrupting final : Sleeper {
        // Does the real work of moving the simulated clock on, so the referee sees the same timing
        // as in a run that is not interrupted.
        testing::BoardSleeper inner;
        std::atomic<bool>& stop;
        Interrupting(qvio32::sim::SimBoard& b, std::atomic<bool>& s) : inner(b), stop(s) {}
        void SleepMs(unsigned ms) override {
            // The flag is raised before the wait, so it is already set when the program gets
            // control back. Later waits set it again, which changes nothing.
            stop = true;
            inner.SleepMs(ms);
        }
    } sleeper(board, stop);
    std::ostringstream out, err;
    // Built by hand instead of through RunOn, because this test has to pass its own sleeper and
    // the two flags.
    CliContext context{out, err, sleeper, &stop, &handled, &board, {}, false};
    const int status = RunCli(RunArgs(file), context);
    // RunCli returns a status here, whereas the built program ends by the signal itself, as the
    // test of the executable expects.
    EXPECT_EQ(status, kExitInterrupted) << err.str();
    EXPECT_FALSE(handled);  // held back only while the run lasted
    const Json j = Json::parse(out.str());
    EXPECT_EQ(Results(j), (std::vector<std::string>{"interrupted", "skipped"}));
    EXPECT_EQ(j["interrupted"], true);
    const Json report = Json::parse(std::ifstream(j["reports"]["json"].get<std::string>()));
    EXPECT_EQ(report["result"], "interrupted");
    // The interrupted check still has a results array in the report, so what it had gathered by
    // then is recorded and not thrown away.
    EXPECT_TRUE(report["steps"][0]["document"]["results"].is_array());
}

TEST_F(CliRun, APromptWithNobodyToAnswerFailsItsStepAndNeverWaits) {
    const std::string file =
        Write("prompt.json", Sequence({{{"step", "prompt"}, {"text", "Connect the 3.700 V source, then press Enter"}},
                                       {{"step", "status"}}}));
    testing::RefereedBoard board(Arrangement::RelaySingle, Conditions("quiet"));
    Outcome run = RunOn(board, RunArgs(file));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Results(run.json()), (std::vector<std::string>{"failed", "skipped"}));
    EXPECT_NE(run.err.find("No terminal on standard input to ask the operator (--answer-prompts answers): Connect "
                           "the 3.700 V source, then press Enter"),
              std::string::npos)
        << run.err;
    // Same file and same board; only the added option differs, so the change from failed to passed
    // comes from the prompt being answered.
    run = RunOn(board, RunArgs(file, {"--answer-prompts"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Results(run.json()), (std::vector<std::string>{"passed", "passed"}));
}

// The record of a pack: the JSON report parsed back, the JUnit report valid by a JUnit schema.
TEST_F(CliRun, EachRunWritesAJsonAndAJUnitReportNamedByTheSerial) {
    const std::string golden = Golden(Arrangement::RelaySingle, "golden.json");
    // The name holds the characters that XML has to escape, so the JUnit report is tested with
    // text that would break it if copied as it is.
    const Json steps = {{{"step", "verify"}, {"file", golden}, {"name", "golden <setup> & \"more\""}},
                        {{"step", "check"}, {"limits", {{"cell", {{"min", 3.0}, {"max", 4.2}}}}}},
                        {{"step", "status"}}};
    const std::string file = Write("sequence.json", Sequence(steps));
    testing::RefereedBoard board(Arrangement::RelaySingle, Conditions("quiet,cell=3:4.35"));
    const Outcome run = RunOn(board, RunArgs(file));
    ASSERT_EQ(run.status, 1) << run.err;
    const Json document = run.json();
    // Holds the full path of the JSON report, extension included, as the two checks below show:
    // the serial opens the file name and "Z.json" ends it.
    const std::string stem = document["reports"]["json"].get<std::string>();
    ASSERT_TRUE(stem.starts_with((dir_ / "PK-1-").string())) << stem;
    ASSERT_TRUE(stem.ends_with("Z.json"));

    const Json report = Json::parse(std::ifstream(stem));
    EXPECT_EQ(report["serial"], "PK-1");
    EXPECT_EQ(report["result"], "failed");
    // Failed steps are named with a number that counts from 1, so "2 check" is the step at index 1
    // of the array.
    EXPECT_EQ(report["failedSteps"], Json::array({"2 check"}));
    EXPECT_EQ(report["identity"]["arrangement"], "relay");
    EXPECT_TRUE(report["program"].get<std::string>().starts_with("kelvaro-cli "));
    // Comparing the times as text gives their order as long as both are written in the same
    // fixed-width form. Equal values are allowed, because on the simulated clock a run may take no
    // time at all.
    EXPECT_LE(report["started"].get<std::string>(), report["ended"].get<std::string>());
    EXPECT_EQ(Results(report), (std::vector<std::string>{"passed", "failed", "skipped"}));
    // A reference into `report`, which therefore has to stay alive and unchanged while it is used.
    const Json& check = report["steps"][1]["document"];
    EXPECT_EQ(check["limits"]["cell"]["max"], 4.2);
    EXPECT_EQ(check["results"][2]["name"], "QV7731 CELL3");
    EXPECT_EQ(check["results"][2]["measured"], 4.35);
    EXPECT_EQ(check["results"][2]["result"], "FAIL");

    const std::string xml = document["reports"]["xml"].get<std::string>();
    std::ifstream in(xml);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Of 3 tests 1 failed and 1 was skipped, which leaves the one that passed. A limit out of
    // range counts as a failure and not as an error.
    EXPECT_NE(text.find("tests=\"3\" failures=\"1\" errors=\"0\" skipped=\"1\""), std::string::npos) << text;
    EXPECT_NE(text.find("name=\"1 golden &lt;setup&gt; &amp; &quot;more&quot;\""), std::string::npos) << text;
    // The step sets only a cell window, so its 6 limits are the six cells, and cell 3 is the
    // single one outside.
    EXPECT_NE(text.find("<failure message=\"1 of 6 limits failed: QV7731 CELL3 4.350 V (3.000 to 4.200 V).\""),
              std::string::npos)
        << text;
    const std::string validate =
        "xmllint --noout --schema '" KELVARO_FIXTURES_DIR "/junit/junit.xsd' '" + xml + "' 2>&1";
    EXPECT_EQ(std::system(validate.c_str()), 0) << validate;
    // Nothing else is left in the folder: no probe, no half-written file.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        const std::string name = entry.path().filename().string();
        // Adds 1 for each name that starts with the serial. The golden file, the sequence and the
        // history are also in this folder and are not counted.
        files += name.starts_with("PK-1-");
        EXPECT_FALSE(name.starts_with(".")) << name;
    }
    // One JSON and one JUnit report; a leftover copy under the serial's name would make it three.
    EXPECT_EQ(files, 2u);
}

// A patched image is recorded by name and CRC-32 (IEEE: "123456789" is CBF43926).
TEST_F(CliRun, APatchStepRecordsItsImageAndChecksum) {
    const std::string check = (dir_ / "check.bin").string();
    std::ofstream(check) << "123456789";
    EXPECT_EQ(FileCrc32(check), "CBF43926");
    // A file that cannot be read gives an empty text instead of a checksum, which matters for the
    // last check of this test.
    EXPECT_EQ(FileCrc32((dir_ / "none").string()), "");

    const std::string out = (dir_ / "out.s19").string();
    const std::string file = Write(
        "patch.json",
        Sequence({{{"step", "patch"}, {"in", KELVARO_FIXTURES_DIR "/firmware/lf_line_ends.s19"}, {"out", "out.s19"}}}));
    // With a file already in place, the patch step has to ask before it replaces it, and the first
    // run has nobody to answer, so its step fails.
    std::ofstream(out) << "an older image";
    testing::RefereedBoard board(Arrangement::RelaySingle, Conditions("quiet"));
    // The image is there already: the run's --yes answers the step's question.
    const Outcome declined = RunOn(board, RunArgs(file));
    EXPECT_EQ(declined.status, 1);
    EXPECT_EQ(Results(declined.json()), std::vector<std::string>{"failed"});
    const Outcome run = RunOn(board, With({"--yes"}, RunArgs(file)));
    ASSERT_EQ(run.status, 0) << run.err;
    const Json report = Json::parse(std::ifstream(run.json()["reports"]["json"].get<std::string>()));
    // The step gives only "out.s19", but the report is expected to record the full path in the
    // test's folder, where the sequence file lies too.
    EXPECT_EQ(report["steps"][0]["image"]["file"], out);
    EXPECT_EQ(report["steps"][0]["image"]["crc32"], FileCrc32(out));
    // Two unreadable files would both give an empty text and pass the comparison above; this rules
    // that out.
    EXPECT_NE(FileCrc32(out), "");
}

TEST_F(CliRun, ASerialThatWouldEscapeTheFolderOrAFolderThatCannotBeWrittenStopsBeforeTheBus) {
    const std::string file = Write("sequence.json", Sequence({{{"step", "status"}}}));
    // The explicit length of 3 keeps the zero byte inside the serial; built from the bare literal,
    // the string would end at "a". The last row is one character over the limit of 64.
    const std::pair<std::string, std::string> serials[] = {
        {"", "--serial is empty"},
        {"../PK", "contains '..'"},
        {"a/b", "contains '/'"},
        {"a\\b", "contains '\\'"},
        {std::string("a\0b", 3), "control character"},
        {"a\tb", "control character"},
        {std::string(65, 'S'), "longer than 64 characters"},
    };
    for (const auto& [serial, problem] : serials) {
        SCOPED_TRACE(problem);
        qvio32::RecordingFake bus;
        const Outcome run = RunOn(bus, {"--json", "run", "--serial", serial, "--reports", dir_.Path().string(), file});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(problem), std::string::npos) << run.err;
        EXPECT_TRUE(bus.Trace().empty());
    }
    // A serial of exactly 64 characters is accepted: the run gets past that check and ends with 1
    // for the missing folder, not with 2 for a bad serial.
    EXPECT_EQ(RunOn(*std::make_unique<qvio32::RecordingFake>(),
                    {"run", "--serial", std::string(64, 'S'), "--reports", (dir_ / "none").string(), file})
                  .status,
              1);
    // Two kinds of unusable folder: one that does not exist, and a path that is a regular file.
    // Both give status 1, since the command line itself is well formed.
    for (const std::string& folder : {(dir_ / "none").string(), file}) {
        SCOPED_TRACE(folder);
        qvio32::RecordingFake bus;
        const Outcome run = RunOn(bus, {"--json", "run", "--serial", "PK", "--reports", folder, file});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("Nothing was run: the report folder " + folder), std::string::npos) << run.err;
        EXPECT_EQ(run.json()["ok"], false);
        EXPECT_TRUE(bus.Trace().empty());
    }
}

TEST_F(CliRun, EveryRunAppendsItsRowToTheStationHistoryAndHistoryListsThem) {
    const std::string file = Write("sequence.json", Sequence({{{"step", "check"}, {"limits", {{"fets", "on"}}}}}));
    testing::RefereedBoard good(Arrangement::RelaySingle, Conditions("quiet"));
    ASSERT_EQ(RunOn(good, RunArgs(file)).status, 0);
    testing::RefereedBoard off(Arrangement::RelaySingle, Conditions("quiet"));
    // Switching the FET off changes the state of this simulated board, so the run that follows on
    // the same object fails its "fets on" limit.
    ASSERT_EQ(RunOn(off, {"fet", "dfet", "off"}).status, 0);
    const Outcome failed = RunOn(off, RunArgs(file));
    ASSERT_EQ(failed.status, 1);

    // Listing the history is tried on a fake whose trace must still be empty at the end, which
    // shows that the command works without a board.
    qvio32::RecordingFake bus;
    Outcome list = RunOn(bus, {"--json", "history", "--history", History()});
    ASSERT_EQ(list.status, 0) << list.err;
    Json rows = list.json()["rows"];
    ASSERT_EQ(rows.size(), 2u);
    // Rows come oldest first. The history writes "pass" and "fail" where the reports have "passed"
    // and "failed", so the two texts cannot be compared directly.
    EXPECT_EQ(rows[0]["result"], "pass");
    EXPECT_EQ(rows[1]["result"], "fail");
    EXPECT_EQ(rows[1]["failedSteps"], Json::array({"1 check"}));
    EXPECT_EQ(rows[1]["serial"], "PK-1");
    EXPECT_EQ(rows[1]["report"], failed.json()["reports"]["json"]);
    EXPECT_TRUE(std::filesystem::exists(rows[1]["report"].get<std::string>()));

    list = RunOn(bus, {"--json", "history", "--failed", "--history", History()});
    EXPECT_EQ(list.json()["rows"].size(), 1u);
    list = RunOn(bus, {"--json", "history", "--serial", "PK-2", "--history", History()});
    // A serial with no runs gives an empty array and not null or an error.
    EXPECT_EQ(list.json()["rows"], Json::array());
    list = RunOn(bus, {"history", "--csv", "--failed", "--history", History()});
    // The CSV lines end in a carriage return and a line feed, and the header is compared to its
    // end, so an added column has to be added here too.
    EXPECT_TRUE(list.out.starts_with("serial,started,ended,result,failed steps,report\r\n")) << list.out;
    EXPECT_NE(list.out.find(",fail,1 check,"), std::string::npos) << list.out;
    // A date that cannot be understood is a usage error, not a filter that finds nothing.
    list = RunOn(bus, {"history", "--since", "yesterday", "--history", History()});
    EXPECT_EQ(list.status, 2);
    EXPECT_TRUE(bus.Trace().empty());
}

// A history that cannot take the row: the report is still written, the failure named, exit status 1.
TEST_F(CliRun, AHistoryThatCannotBeWrittenFailsTheRunButKeepsTheReport) {
    const std::string file = Write("sequence.json", Sequence({{{"step", "status"}}}));
    testing::RefereedBoard board(Arrangement::RelaySingle, Conditions("quiet"));
    // This first run has to succeed so that there is a database to cut short.
    ASSERT_EQ(RunOn(board, RunArgs(file)).status, 0);
    // Cut the database short, as a full disk or a crash might leave it.
    std::filesystem::resize_file(History(), 100);
    // The header of an SQLite file is 100 bytes long, so the cut leaves a file that starts like a
    // database but has lost the rest of its content.
    const Outcome run = RunOn(board, RunArgs(file));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("The run was not recorded in the station history " + History() + ": "), std::string::npos)
        << run.err;
    const Json j = run.json();
    // The only step passed, yet the run as a whole is not ok: a pack missing from the history must
    // not look finished to the calling script.
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["history"], nullptr);
    EXPECT_EQ(Results(j), std::vector<std::string>{"passed"});
    const Json report = Json::parse(std::ifstream(j["reports"]["json"].get<std::string>()));
    // The report gives the result of the steps, so it says "passed" even though the run ended with
    // status 1.
    EXPECT_EQ(report["result"], "passed");
    EXPECT_TRUE(std::filesystem::exists(j["reports"]["xml"].get<std::string>()));

    // A PostgreSQL URI's password never shows.
    qvio32::RecordingFake bus;
    // A host that begins with a slash names a directory for a local socket, so the connection
    // fails without any network being used.
    const Outcome pg = RunOn(bus, {"history", "--history", "postgresql://line:s3cret@/kelvaro?host=/nonexistent"});
    EXPECT_EQ(pg.status, 1);
    EXPECT_NE(pg.err.find("Cannot read the station history"), std::string::npos) << pg.err;
    // The error text may describe the connection, but the password part of the URI must not be in
    // it.
    EXPECT_EQ(pg.err.find("s3cret"), std::string::npos) << pg.err;
}

}  // namespace
}  // namespace kelvaro::cli
