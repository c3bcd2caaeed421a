// kelvaro-cli's config save|diff|apply when the board fails or is of another
// kind: exit statuses, the settings named, the JSON keys, and what reaches the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_app.h"
#include "pages/pack/parameter_table.h"
#include "tests/support/board_double.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/recording_fake.h"
#include "tests/support/refereed_board.h"
#include "tests/support/relay_commands.h"
#include "tests/support/temp_dir.h"

namespace kelvaro::cli {
namespace {

using qvio32::sim::Arrangement;
using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// What one run left behind. The status starts at -1, which no test here expects from a run.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    // Parsing throws unless standard output is exactly one JSON document, so stray text on it
    // fails the test as well.
    Json json() const { return Json::parse(out); }
};

// Runs the command line inside the test process with both output streams captured. The board
// belongs to the caller and keeps its state, so two runs on one board see each other's writes.
Outcome RunOn(qvio32::Backend& board, const Strings& args) {
    std::ostringstream out, err;
    testing::FakeSleeper sleeper;
    CliContext context{out, err, sleeper, nullptr, nullptr, &board};
    Outcome run;
    run.status = RunCli(args, context);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Binary mode keeps line ends as written. A file that cannot be opened gives an empty string, not
// an error.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A relayed two-chip pack as register files, with the program's start values;
// the reads of ChargeWaitTime and of DISCHARGESET fail.
struct FlakyRelayPack {
    // Gives each parameter's register the bytes of its start value, so that apart from the
    // failures set below the pack reads as a plausible board.
    FlakyRelayPack() {
        for (const pack::ParameterDescriptor& p : pack::ParameterTable()) {
            // Room for the widest parameter; the register gets only the first p.width bytes.
            uint8_t bytes[2] = {};
            pack::CountToBytes(pack::KeptCount(FirmwareParameterBlock{}, p), p, bytes);
            board.controller[p.reg] = std::vector<uint8_t>(bytes, bytes + p.width);
        }
        // Set after the loop, so these values stand whatever the table put there.
        board.controller[ctrl::FirmwareVersion] = {0x05, 0x03};
        board.controller[ctrl::Register0] = {ctrl::Register0_TwoChipPack | ctrl::Register0_CompanionPresent};
        // The main chip does not answer directly: detection finds the relay.
        board.fail.insert("IORead 50 00 n=1");
        board.FailReads(Controller, {ctrl::ChargeWaitTime});
        // This one failed read costs all nine protection settings, those of CHARGESET included:
        // the two registers are reported as one group, as kProtectionsNotRead shows.
        board.FailReads(Main, {chip::DischargeSet});
    }
    // Relay frames that write (command, length, data).
    Strings Writes() const {
        Strings writes;
        // A frame of two bytes or fewer has a command and perhaps a length but no data, so it
        // cannot be a write.
        for (const qvio32::Call& c : io.Calls())
            if (c.op == qvio32::Op::IOWrite_Noaddr && c.data.size() > 2) writes.push_back(qvio32::Describe(c));
        return writes;
    }
    // Must stay declared before board, which is constructed on it. The tests run the program on
    // io, and Writes() reads the calls recorded there.
    qvio32::RecordingFake io;
    testing::BoardDouble board{io};
};

// Keeps the files of a test in its own temporary directory, so that file names can be reused
// between tests.
class CliConfig : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // A complete file saved from a healthy board of this arrangement.
    std::string Golden(Arrangement arrangement, const std::string& name) {
        testing::RefereedBoard board(arrangement);
        const std::string path = Path(name);
        const Outcome run = RunOn(board, {"config", "save", path});
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a failed
        // save the path is still returned, and the caller fails on the file.
        EXPECT_EQ(run.status, 0) << run.err;
        return path;
    }
    testing::TempDir dir_{"kelvaro-cli-config"};
};

// Nine names in the order they are reported; the order matters because the tests search for the
// whole string. With WaitTime they make the ten entries expected in notRead.
constexpr const char* kProtectionsNotRead =
    "Discharge Over Current Threshold, Discharge Over Current Time_out, Discharge Over Current No Auto Control, "
    "Discharge Short Circuit Threshold, Discharge Short Circuit Time_out, Discharge Short Circuit No Auto Control, "
    "Charge Over Current Threshold, Charge Over Current Time_out, Charge Over Current No Auto Control";

TEST_F(CliConfig, AnIncompleteReadingIsSavedOnlyWithPartialAndTheFileNamesTheGaps) {
    const std::string file = Path("pack.json");
    FlakyRelayPack pack;
    Outcome run = RunOn(pack.io, {"config", "save", file});
    // Without --partial an incomplete reading is a failure, and not even a partly filled file may
    // remain.
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(run.err.find("so " + file + " was not saved (--partial saves what was read). Not read: WaitTime, " +
                           kProtectionsNotRead + "."),
              std::string::npos)
        << run.err;

    // The same pack again, its two reads still failing: --partial alone turns the failure into
    // status 0.
    run = RunOn(pack.io, {"--json", "config", "save", "--partial", file});
    EXPECT_EQ(run.status, 0) << run.err;
    const Json j = run.json();
    EXPECT_EQ(j["fileWritten"], true);
    EXPECT_EQ(j["notRead"].size(), 10u);
    EXPECT_EQ(j["notRead"][0], "WaitTime");
    EXPECT_EQ(j["identity"]["pack"], "two-chip");
    const Json saved = Json::parse(Slurp(file));
    // The file names a gap by its section and key, while the program's own output uses the display
    // name WaitTime for the same register.
    EXPECT_EQ(saved["not read"][0], "firmware parameters / ChargeWaitTime");
    EXPECT_EQ(saved["not read"].size(), 10u);
    EXPECT_FALSE(saved["firmware parameters"].contains("ChargeWaitTime"));
    // With none of its nine settings read, the section is left out entirely, where the parameters
    // lose a single key.
    EXPECT_FALSE(saved.contains("current protections"));
    // Covers both runs: saving must not change the board.
    EXPECT_TRUE(pack.Writes().empty());
}

TEST_F(CliConfig, ApplyFailsByNameForWhatTheBoardDidNotGive) {
    // A complete file of the same kind of pack.
    testing::RefereedBoard healthy(Arrangement::RelayTwo);
    const std::string file = Path("golden.json");
    // ASSERT, since the rest of the test needs the file.
    ASSERT_EQ(RunOn(healthy, {"config", "save", file}).status, 0);
    Json golden = Json::parse(Slurp(file));
    // One setting is made to differ, so that apply has something it can write besides the settings
    // it must leave alone.
    golden["firmware parameters"]["CBOnTime"]["value"] = 20;
    // The unnamed stream is closed at the end of this statement, so the whole file is on disk
    // before the program reads it.
    std::ofstream(file) << golden.dump(2);

    for (const char* json : {"", "--json"}) {
        SCOPED_TRACE(json);
        FlakyRelayPack pack;
        Strings args = {"--yes", "config", "apply", file};
        // The empty string stands for plain output and must not be passed on, as it would count as
        // an argument.
        if (*json) args.insert(args.begin(), json);
        const Outcome run = RunOn(pack.io, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string("Not read from the board, left alone: WaitTime, ") + kProtectionsNotRead),
                  std::string::npos)
            << run.err;
        // Nothing that could not be read went out: no ChargeWaitTime, no DISCHARGESET or CHARGESET.
        for (const std::string& w : pack.Writes()) {
            // The protections were not read, so neither of their two registers may be written,
            // even though the read of CHARGESET was not made to fail.
            for (uint8_t command : {testing::command::WriteController(ctrl::ChargeWaitTime),
                                    testing::command::WriteChip(Main, chip::DischargeSet),
                                    testing::command::WriteChip(Main, chip::ChargeSet)}) {
                // The command is the first byte after the colon in a described call. Searching for
                // it with the colon and the spaces around it avoids a match on an equal data byte
                // later in the frame.
                char head[8];
                std::snprintf(head, sizeof head, ": %02X ", command);
                EXPECT_EQ(w.find(head), std::string::npos) << w;
            }
        }
        // Without this the loop above would also pass if apply had written nothing at all.
        EXPECT_FALSE(pack.Writes().empty());
        if (*json) {
            const Json j = run.json();
            EXPECT_EQ(j["ok"], false);
            EXPECT_EQ(j["notRead"].size(), 10u);
            // Settings that could not be read are listed under notRead and must not turn up here
            // as well.
            EXPECT_EQ(j["skipped"], Json::array());
            EXPECT_NE(std::find(j["written"].begin(), j["written"].end(), "CBOnTime"), j["written"].end());
        }
    }
}

TEST_F(CliConfig, AFileFromAnotherKindOfBoardIsShownFirstAndRefusedUnlessForced) {
    // The file comes from a relayed two-chip pack with a companion that answers; the boards below
    // differ from it in one or more of these points.
    const std::string twoChip = Golden(Arrangement::RelayTwo, "relay-two.json");
    struct Case {
        const char* name;
        Arrangement board;
        Strings args;
        int status;
        std::string err;  // part of standard error
        bool writes;
    };
    // Diff only reports the mismatch and ends with 0. Apply refuses with 1 before anything reaches
    // the bus, and --force turns the refusal into a notice and lets the writes through.
    const Case cases[] = {
        {"diff on a direct board",
         Arrangement::DirectSingle,
         {"config", "diff", twoChip},
         0,  // said first, and the table follows; only apply refuses it
         "The file was read from another kind of board (arrangement: the file's is relay, this board's direct; pack: "
         "the file's is two-chip, this board's single-chip; companion: ",
         false},
        {"apply on a single-chip pack",
         Arrangement::RelaySingle,
         {"--yes", "config", "apply", twoChip},
         1,
         "The file was read from another kind of board:\n  pack: the file's is two-chip, this board's single-chip\n  "
         "companion: the file's is QV5533 answering, this board's no QV5533 answering\nNothing was written (--force "
         "applies it all the same).",
         false},
        {"apply on a direct board",
         Arrangement::DirectTwo,
         {"--yes", "config", "apply", twoChip},
         1,
         "arrangement: the file's is relay, this board's direct",
         false},
        {"forced onto a single-chip pack",
         Arrangement::RelaySingle,
         {"--yes", "config", "apply", "--force", twoChip},
         0,
         "Applied all the same (--force).",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RefereedBoard board(c.board);
        const std::string trace = Path("trace.txt");
        Strings args = c.args;
        // The trace option goes in front of the command and its arguments. The trace shows the bus
        // from outside the program's own messages.
        args.insert(args.begin(), {"--trace", trace});
        const Outcome run = RunOn(board, args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        const std::string bus = Slurp(trace);
        // Relay frames that write carry data after the length; direct writes go to the chips' addresses.
        std::istringstream lines(bus);
        // Collects what looks like a write, in either arrangement: the data bytes of relay frames,
        // and whole lines for direct writes to the two chips.
        Strings writes;
        for (std::string line; std::getline(lines, line);) {
            const bool frame = line.find("IOWrite_Noaddr addr=AA ") != std::string::npos &&
                               line.find(" count=2 ") == std::string::npos &&
                               line.find(" count=1 ") == std::string::npos;
            // Cuts out the text between the brackets. "data=[" is six characters long, so data=[C2
            // 01 05] gives C2 01 05, the form compared below.
            if (frame) writes.push_back(line.substr(line.find("data=[") + 6, line.find(']') - line.find("data=[") - 6));
            if (line.find("IOWrite addr=50") != std::string::npos || line.find("IOWrite addr=52") != std::string::npos)
                writes.push_back(line);
        }
        if (!c.writes) {
            EXPECT_TRUE(writes.empty()) << bus;
            // The refusal has to come before the question, so the user is never asked to confirm a
            // write that will not happen.
            EXPECT_EQ(run.err.find("Write the "), std::string::npos) << "asked although refused";
        } else {
            // The main partition with the companion nibble the pack holds (0); no QV5533 feature set.
            EXPECT_EQ(writes, (Strings{"C2 01 05"})) << bus;
        }
    }
    // diff shows the mismatch before the table.
    testing::RefereedBoard direct(Arrangement::DirectSingle);
    const Outcome run = RunOn(direct, {"config", "diff", twoChip});
    // Searching backwards from position 0 can only match at the start, so this checks that the
    // output begins with the mismatch.
    EXPECT_EQ(run.out.rfind("The file was read from another kind of board:\n  arrangement: ", 0), 0u) << run.out;
}

TEST_F(CliConfig, TheJsonDocumentsHaveTheSameKeysWhetherTheySucceededOrNot) {
    const std::string golden = Golden(Arrangement::RelayTwo, "golden.json");
    // Lists the top-level keys. The JSON library keeps object keys sorted, so two documents
    // compare equal whatever order they were filled in.
    const auto keys = [](const Json& j) {
        Strings k;
        for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
        return k;
    };
    struct Pair {
        const char* command;
        Strings ok, failed;
    };
    // Each command fails in its own way: save meets a file that already exists, and apply lacks
    // --yes, so both are declined. Diff has the same arguments twice and fails because of the
    // board.
    const Pair pairs[] = {
        {"save", {"--json", "config", "save", Path("new.json")}, {"--json", "config", "save", golden}},  // declined
        {"diff", {"--json", "config", "diff", golden}, {"--json", "config", "diff", golden}},
        {"apply", {"--json", "--yes", "config", "apply", golden}, {"--json", "config", "apply", golden}},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.command);
        testing::RefereedBoard good(Arrangement::RelayTwo);
        good.SetControllerRegister(0x03, {0x01, 0xA9});  // one setting differs, so apply asks
        const Outcome ok = RunOn(good, p.ok);
        EXPECT_EQ(ok.status, 0) << ok.err;
        // Only diff needs a board that does not answer. The other two have to reach their question
        // first, which takes a working board.
        testing::RefereedBoard silent(std::string(p.command) == "diff" ? Arrangement::Silent : Arrangement::RelayTwo);
        silent.SetControllerRegister(0x03, {0x01, 0xA9});
        const Outcome failed = RunOn(silent, p.failed);
        EXPECT_EQ(failed.status, 1) << failed.err;
        EXPECT_EQ(keys(ok.json()), keys(failed.json()));
        // What was not read is null, not missing.
        if (std::string(p.command) == "diff") {
            EXPECT_TRUE(failed.json()["settings"].is_null());
            EXPECT_TRUE(failed.json()["identity"].is_null());
        }
    }
}

TEST_F(CliConfig, TheCompareTableAlignsRowsWhateverTheUnit) {
    testing::RefereedBoard board(Arrangement::RelaySingle);
    const std::string file = Golden(Arrangement::RelaySingle, "pack.json");
    Json golden = Json::parse(Slurp(file));
    // The one difference between file and board, which the summary line at the end must count as
    // 1.
    golden["firmware parameters"]["CBOverTemp"]["value"] = 45;
    std::ofstream(file) << golden.dump(2);
    const Outcome run = RunOn(board, {"config", "diff", file});
    ASSERT_EQ(run.status, 0) << run.err;
    // Columns as a terminal counts them: UTF-8 continuation bytes take none.
    const auto columns = [](const std::string& s) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so masking with C0 leaves 80. The
        // degree sign is the two bytes C2 B0 and counts as one column.
        return std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    std::istringstream lines(run.out);
    std::string header;
    std::getline(lines, header);
    // This is a byte position; it equals the column as long as the header has plain ASCII before
    // it.
    const auto fileColumn = static_cast<std::ptrdiff_t>(header.find("File"));
    int degreeRows = 0;
    for (std::string line; std::getline(lines, line);) {
        // The summary line ends the table and has no columns to check.
        if (line.find(" settings differ.") != std::string::npos) break;
        // The file's value starts at the header's column on every row.
        std::size_t at = 0;
        while (at < line.size() && columns(line.substr(0, at)) < fileColumn) ++at;
        // At least two blanks must separate the value from the column before it. Together with the
        // next check this fixes the exact start of the value.
        EXPECT_EQ(line.substr(at - 2, 2), "  ") << line;
        EXPECT_NE(line[at], ' ') << line;
        // The literal is split because C is a hex digit: written in one piece, the escape would
        // take it in as part of the number.
        if (line.find("\xC2\xB0"
                      "C") != std::string::npos)
            ++degreeRows;
    }
    // Rows with the two-byte degree sign are the ones that break when padding counts bytes, so the
    // test insists that some were present.
    EXPECT_GE(degreeRows, 3);
    EXPECT_NE(run.out.find("CBOverTemp"), std::string::npos);
    EXPECT_NE(run.out.find("1 settings differ."), std::string::npos);
}

}  // namespace
}  // namespace kelvaro::cli
