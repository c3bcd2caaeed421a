// Every file kelvaro-cli reads, in every bad form a file can take: each is
// refused with its exit status and one line on standard error before the
// board is touched (the --trace file shows no adapter operation), and the
// forms that are only a different spelling of a good file (CR LF line ends)
// are read as the good file. The built program runs, as a script runs it.
//
// With KELVARO_READERS_TABLE=FILE the rows also go to FILE as a table
// (scripts/readers-sweep.sh prints it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/readers_sweep.h"
#include "tests/support/spawned_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kelvaro::testing::Form;
using kelvaro::testing::ProgramResult;
using kelvaro::testing::SweepRow;

// Holds a table of the program's file readers and runs the built executable once for each reader
// and form of file. A Reader makes a good file's text, MakeForm turns it into the form under test,
// and the reader's args build the command that reads it. RunSweepRow then gives back the result
// and the number of adapter operations, which the test compares with the row. The single tests
// after the table cover stopped traces, numbers that are not finite, a timed monitor run, a
// history in a read-only folder and a calibration file too short for the board. They share kBoard
// and kSequence with the table.
const std::string kBoard = "sim:relay-single,quiet";

// The executable's path is a macro, so it is fixed when the test is compiled. The caller's
// temporary folder goes along with each run.
ProgramResult Cli(const std::vector<std::string>& args, const fs::path& dir) {
    return kelvaro::testing::RunProgram(KELVARO_CLI_EXECUTABLE, args, dir);
}

// A good file of the reader's kind, as the program itself writes it where it writes one.
std::string Made(const std::vector<std::string>& args, const fs::path& file, const fs::path& dir) {
    // Runs the command first and then reads back the file it was told to write.
    const ProgramResult r = Cli(args, dir);
    // Not an ASSERT, which cannot be used in a function that returns a value. After a failed run
    // the function goes on and returns what the file holds, or an empty string if it cannot be
    // opened.
    EXPECT_EQ(r.status, 0) << r.err;
    // Binary, because the same helper also reads back an SQLite database.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One way the program reads a file, with the results expected of it. `good` may be left empty when
// no good text is needed; the test checks for that, since calling an empty std::function throws.
struct Reader {
    // More than a label: a name that starts with "trace" turns off the added --trace option, and
    // the first word becomes part of the test's name.
    std::string name;
    // The good file's text (LF line ends), made in `dir`.
    std::function<std::string(const fs::path& dir)> good;
    // The command line that reads `file`.
    std::function<std::vector<std::string>(const std::string& file, const fs::path& dir)> args;
    // A row gives the form, the exit status, a piece of the expected error line and, where set, a
    // mark that the board may be reached although the status is not 0. Tokens such as @EMPTY stand
    // for the path of the file made for that form.
    std::vector<SweepRow> rows;
    // When false, a row with status 0 is not required to show adapter operations. It comes last,
    // so that an entry which needs the board can leave it out.
    bool board = true;  // a good file goes on to the board (the history is read without one)
};

// One step is enough for a run that succeeds. It is the good sequence file of the table and also
// what the history tests run to get their rows.
const std::string kSequence =
    "{\n  \"format\": \"kelvaro-sequence\",\n  \"version\": 1,\n  \"name\": \"sweep\",\n"
    "  \"steps\": [{\"step\": \"status\"}]\n}\n";

// Builds the whole table anew on each call. Building it starts no program, because the commands
// sit inside lambdas that run only when a test calls them. Tests are chosen by index, so the order
// and the number of entries must be the same from call to call.
std::vector<Reader> Readers() {
    // What the JSON readers say of a file that is not JSON, and of a bad byte in one.
    const std::string notJson = "not JSON: [json.exception.parse_error.101]";
    return {
        {"configuration file (config diff)",
         [](const fs::path& dir) {
             // The good file is one the program saved from the simulated board, so the CR LF row
             // compares a file that can be loaded.
             return Made({"--board", kBoard, "config", "save", (dir / "made.json").string()}, dir / "made.json", dir);
         },
         [](const std::string& file, const fs::path&) {
             return std::vector<std::string>{"config", "diff", file};
         },
         {{Form::Empty, 2, "Cannot load configuration file @EMPTY: not a JSON file (parse error at line 1"},
          {Form::Truncated, 2, "not a JSON file (parse error"},
          {Form::Huge, 2, "Cannot load configuration file @HUGE: it is larger than 1 MiB"},
          {Form::Binary, 2, "not a JSON file (parse error at line 1, column 1"},
          {Form::Fifo, 2, "configuration file '@FIFO' is not a regular file"},
          {Form::Directory, 2, "configuration file '@DIR' is not a regular file: it is a directory"},
          {Form::DevZero, 2, "configuration file '/dev/zero' is not a regular file"},
          {Form::NoPermission, 2, "configuration file '@NOPERM' cannot be read: Permission denied"},
          {Form::SymlinkLoop, 2, "configuration file '@LOOP' cannot be read: Too many levels of symbolic links"},
          {Form::NonUtf8, 2, "not a JSON file (parse error"},
          {Form::Crlf, 0, ""}}},
        {"calibration input file (calibrate --applied)",
         [](const fs::path&) { return std::string("3.712\n3.745\n3.698\n3.761\n3.726\n3.738\n"); },
         [](const std::string& file, const fs::path&) {
             // The good text has six lines, the number a single-chip pack takes. The truncated row
             // counts 3, which is neither 6 nor 12, so it is refused without knowing the board.
             return std::vector<std::string>{"calibrate", "--applied", file};
         },
         {{Form::Empty, 2, "calibration input file '@EMPTY' is empty"},
          {Form::Truncated, 2, "has 3 lines: a single-chip pack takes 6, a two-chip pack 12"},
          {Form::Huge, 2, "calibration input file '@HUGE' is larger than 1 MiB"},
          {Form::Binary, 2, "calibration input file '@BINARY' is not text: line 1 holds control characters"},
          {Form::Fifo, 2, "calibration input file '@FIFO' is not a regular file"},
          {Form::Directory, 2, "calibration input file '@DIR' is not a regular file: it is a directory"},
          {Form::DevZero, 2, "calibration input file '/dev/zero' is not a regular file"},
          {Form::NoPermission, 2, "calibration input file '@NOPERM' cannot be read: Permission denied"},
          {Form::SymlinkLoop, 2, "calibration input file '@LOOP' cannot be read: Too many levels of symbolic links"},
          // A line that is not a number costs its own cell the offset; the others are calibrated.
          {Form::NonUtf8, 1, "The applied input of QV7731 CELL1 is not a number", true},
          {Form::Crlf, 0, ""}}},
        {"limits file (check --limits)",
         [](const fs::path&) {
             return std::string("{\n  \"format\": \"kelvaro-limits\",\n  \"version\": 1,\n  \"lamps\": \"green\"\n}\n");
         },
         [](const std::string& file, const fs::path&) {
             // Of the rows that follow, only the CR LF one gets as far as checking the board; the
             // others end with status 2 while the limits are being read.
             return std::vector<std::string>{"check", "--limits", file};
         },
         {{Form::Empty, 2, "limits file @EMPTY: " + notJson},
          {Form::Truncated, 2, "limits file @TRUNCATED: " + notJson},
          {Form::Huge, 2, "limits file '@HUGE' is larger than 1 MiB"},
          {Form::Binary, 2, "limits file @BINARY: " + notJson},
          {Form::Fifo, 2, "limits file '@FIFO' is not a regular file"},
          {Form::Directory, 2, "limits file '@DIR' is not a regular file: it is a directory"},
          {Form::DevZero, 2, "limits file '/dev/zero' is not a regular file"},
          {Form::NoPermission, 2, "limits file '@NOPERM' cannot be read: Permission denied"},
          {Form::SymlinkLoop, 2, "limits file '@LOOP' cannot be read: Too many levels of symbolic links"},
          {Form::NonUtf8, 2, "limits file @NONUTF8: " + notJson},
          {Form::Crlf, 0, ""}}},
        {"sequence file (run)",
         [](const fs::path&) { return kSequence; },
         [](const std::string& file, const fs::path& dir) {
             // Reports and history both go into the temporary folder, so a run that succeeds
             // leaves nothing outside it.
             return std::vector<std::string>{"run",       file,         "--serial",  "S1",
                                             "--reports", dir.string(), "--history", (dir / "history.sqlite").string()};
         },
         {{Form::Empty, 2, "sequence file @EMPTY: " + notJson},
          {Form::Truncated, 2, "sequence file @TRUNCATED: " + notJson},
          {Form::Huge, 2, "sequence file '@HUGE' is larger than 1 MiB"},
          {Form::Binary, 2, "sequence file @BINARY: " + notJson},
          {Form::Fifo, 2, "sequence file '@FIFO' is not a regular file"},
          {Form::Directory, 2, "sequence file '@DIR' is not a regular file: it is a directory"},
          {Form::DevZero, 2, "sequence file '/dev/zero' is not a regular file"},
          {Form::NoPermission, 2, "sequence file '@NOPERM' cannot be read: Permission denied"},
          {Form::SymlinkLoop, 2, "sequence file '@LOOP' cannot be read: Too many levels of symbolic links"},
          {Form::NonUtf8, 2, "sequence file @NONUTF8: " + notJson},
          {Form::Crlf, 0, ""}}},
        {"readings log to append to (monitor --append --csv)",
         [](const fs::path& dir) {
             // A log from a real monitor run, so its first line is the header that --append looks
             // for.
             return Made({"--board", kBoard, "monitor", "--csv", (dir / "made.csv").string()}, dir / "made.csv", dir);
         },
         [](const std::string& file, const fs::path&) {
             // With --append an existing log is continued, so an empty file and a CR LF log are
             // accepted here, while a first line that is not the header is refused.
             return std::vector<std::string>{"monitor", "--append", "--csv", file};
         },
         {// An empty file is a new log: it gets the header and the row.
          {Form::Empty, 0, ""},
          {Form::Truncated, 2, "--csv '@TRUNCATED' is not a readings log (its first line is not a log's header)"},
          {Form::Huge, 2, "--csv '@HUGE' is not a readings log"},
          {Form::Binary, 2, "--csv '@BINARY' is not a readings log"},
          {Form::Fifo, 2, "--csv '@FIFO' is not a regular file"},
          {Form::Directory, 2, "--csv '@DIR' is a directory"},
          {Form::DevZero, 2, "--csv '/dev/zero' is not a regular file"},
          {Form::NoPermission, 2, "--csv '@NOPERM' cannot be read: Permission denied"},
          {Form::SymlinkLoop, 2, "--csv '@LOOP' cannot be opened: Too many levels of symbolic links"},
          {Form::NonUtf8, 2, "--csv '@NONUTF8' is not a readings log"},
          // A log's own line ends: the new row goes after its rows.
          {Form::Crlf, 0, ""}}},
        {"readings log to write (monitor --csv)",
         [](const fs::path& dir) {
             return Made({"--board", kBoard, "monitor", "--csv", (dir / "made.csv").string()}, dir / "made.csv", dir);
         },
         [](const std::string& file, const fs::path&) {
             // Neither --append nor --yes is given. An ordinary file that is already there
             // therefore leads to the overwrite question, which is answered no and ends with
             // status 1; a path that is no regular file is a usage error with status 2.
             return std::vector<std::string>{"monitor", "--csv", file};
         },
         {// A file that is there is overwritten only with --yes.
          {Form::Binary, 1, "@BINARY already exists. Do you want to overwrite it? no (answer yes with --yes)"},
          {Form::Fifo, 2, "--csv '@FIFO' is not a regular file"},
          {Form::Directory, 2, "--csv '@DIR' is a directory"},
          {Form::DevZero, 2, "--csv '/dev/zero' is not a regular file"},
          {Form::SymlinkLoop, 2, "--csv '@LOOP' cannot be opened: Too many levels of symbolic links"}}},
        {"current profile (--board sim:profile=)", [](const fs::path&) { return std::string("0,1\n10,-1\n"); },
         [](const std::string& file, const fs::path&) {
             // The file is named inside the board description, as in
             // "sim:relay-single,quiet,profile=FILE". The command is plain detect, since the
             // profile is read whatever the command does.
             return std::vector<std::string>{"--board", kBoard + ",profile=" + file, "detect"};
         },
         kelvaro::testing::With(kelvaro::testing::ProfileRefusals(),
                                {{Form::Crlf, 0, ""}, {Form::ByteOrderMark, 0, ""}})},
        {"simulated board state (--board sim:state=)",
         [](const fs::path& dir) {
             // The state file does not exist yet in the new folder; this run of detect creates it,
             // and its text becomes the good file.
             return Made({"--board", kBoard + ",state=" + (dir / "made.state").string(), "detect"}, dir / "made.state",
                         dir);
         },
         [](const std::string& file, const fs::path&) {
             return std::vector<std::string>{"--board", kBoard + ",state=" + file, "detect"};
         },
         kelvaro::testing::With(kelvaro::testing::StateRefusals(), {{Form::Crlf, 0, ""}})},
        {"station history (history --history)",
         [](const fs::path& dir) {
             // The stream is a temporary that closes at the end of this statement, so the sequence
             // is on disk before the run on the next line opens it.
             std::ofstream(dir / "made.json") << kSequence;
             // What is handed back is the history database the run wrote, not its report.
             return Made({"--board", kBoard, "run", (dir / "made.json").string(), "--serial", "S0", "--reports",
                          dir.string(), "--history", (dir / "made.sqlite").string()},
                         dir / "made.sqlite", dir);
         },
         [](const std::string& file, const fs::path&) {
             // Listing needs no board, hence the false at the end of this entry. Bad files give
             // status 1 here, not the 2 most other readers give.
             return std::vector<std::string>{"history", "--history", file};
         },
         {// An empty file is an SQLite database without a run.
          {Form::Empty, 0, ""},
          {Form::Truncated, 1,
           "Cannot read the station history @TRUNCATED: @TRUNCATED: database disk image is malformed"},
          {Form::Huge, 1, "Cannot read the station history @HUGE: @HUGE: file is not a database"},
          {Form::Binary, 1, "Cannot read the station history @BINARY: @BINARY: file is not a database"},
          {Form::Fifo, 1, "Cannot read the station history @FIFO: @FIFO: not a regular file"},
          {Form::Directory, 1, "Cannot read the station history @DIR: @DIR: not a regular file"},
          {Form::DevZero, 1, "Cannot read the station history /dev/zero: /dev/zero: not a regular file"},
          {Form::NoPermission, 1, "Cannot read the station history @NOPERM: @NOPERM: unable to open database file"},
          {Form::SymlinkLoop, 1, "Cannot read the station history @LOOP: @LOOP: Too many levels of symbolic links"}},
         false},
        {"firmware image (patch --in)",
         [](const fs::path&) {
             return std::string(
                 "S00D00006B656C7661726F2D6677F4\n"
                 "S123E000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1C\n"
                 "S11EE020FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC\n"
                 "S113F000000102030405060708090A0B0C0D0E0F84\nS903F0000C\n");
         },
         [](const std::string& file, const fs::path& dir) {
             // There is no --config, so a good image goes on to the board, and the CR LF row must
             // show adapter operations.
             return std::vector<std::string>{"--yes", "patch", "--in", file, "--out", (dir / "out.s19").string()};
         },
         {{Form::Empty, 2, "Cannot patch original Quorvane QV7731 file @EMPTY: line 1: the file is empty"},
          {Form::Truncated, 2, "Cannot patch original Quorvane QV7731 file @TRUNCATED: line 3: "},
          {Form::Huge, 2, "Cannot patch original Quorvane QV7731 file @HUGE: larger than 512 MiB"},
          {Form::Binary, 2, "Cannot patch original Quorvane QV7731 file @BINARY: line 1: not an S-record"},
          {Form::Fifo, 2, "firmware image '@FIFO' is not a regular file"},
          {Form::Directory, 2, "firmware image '@DIR' is not a regular file: it is a directory"},
          {Form::DevZero, 2, "firmware image '/dev/zero' is not a regular file"},
          {Form::NoPermission, 2, "firmware image '@NOPERM' cannot be read: Permission denied"},
          {Form::SymlinkLoop, 2, "firmware image '@LOOP' cannot be read: Too many levels of symbolic links"},
          {Form::NonUtf8, 2, "Cannot patch original Quorvane QV7731 file @NONUTF8: line 1: not an S-record"},
          {Form::Crlf, 0, ""}}},
        {"replay trace (--board replay:)",
         [](const fs::path& dir) {
             // Records the same detect command that the replay below runs, so the operations asked
             // for are the ones in the trace.
             return Made({"--board", kBoard, "--trace", (dir / "made.trace").string(), "detect"}, dir / "made.trace",
                         dir);
         },
         [](const std::string& file, const fs::path&) {
             // The traced file takes the place of the simulated board. The harness still adds its
             // own --trace, since this reader's name does not start with "trace".
             return std::vector<std::string>{"--board", "replay:" + file, "detect"};
         },
         {{Form::Empty, 2,
           "Cannot open trace file @EMPTY: not a Kelvaro trace (its first line is not \"# kelvaro-trace 1\")"},
          {Form::Truncated, 2, "Cannot open trace file @TRUNCATED: trace line 6 is not understood"},
          {Form::Huge, 2, "Cannot open trace file @HUGE: not a Kelvaro trace"},
          {Form::Binary, 2, "Cannot open trace file @BINARY: not a Kelvaro trace"},
          {Form::Fifo, 2, "Cannot open trace file @FIFO: not a regular file"},
          {Form::Directory, 2, "Cannot open trace file @DIR: not a regular file"},
          {Form::DevZero, 2, "Cannot open trace file /dev/zero: not a regular file"},
          {Form::NoPermission, 2, "Cannot open trace file @NOPERM: Permission denied"},
          {Form::SymlinkLoop, 2, "Cannot open trace file @LOOP: Too many levels of symbolic links"},
          {Form::NonUtf8, 2, "Cannot open trace file @NONUTF8: not a Kelvaro trace"},
          {Form::Crlf, 0, ""}}},
        {"trace (--trace)",
         {},
         [](const std::string& file, const fs::path&) {
             // Here the file under test is the --trace argument itself, so the test must not add a
             // second one. The file is written, not read, which is why this entry has no good
             // text.
             return std::vector<std::string>{"--board", kBoard, "--trace", file, "detect"};
         },
         // Written to the end: the trace that could not be kept fails the run.
         kelvaro::testing::With(kelvaro::testing::TraceRefusals(),
                                {{Form::FullDisk, 1, "trace stopped: No space left on device"}})},
    };
}

// The parameter is an index into Readers(), so each reader is a test of its own and a failure in
// one does not stop the others.
class CliReaders : public ::testing::TestWithParam<size_t> {};

TEST_P(CliReaders, EveryBadFormIsRefusedBeforeTheBoard) {
    // Copies the entry: the vector is a temporary that is gone after this statement, and a
    // reference into it would dangle.
    const Reader reader = Readers()[GetParam()];
    const kelvaro::testing::TempDir dir("kelvaro-cli-readers");
    // Made once, so all the rows of a reader start from the same text.
    const std::string good = reader.good ? reader.good(dir.Path()) : std::string();
    // rfind with position 0 matches only at the start: "trace (--trace)" gives 0 and is not
    // traced, while "replay trace ..." gives npos and is.
    const bool traced = reader.name.rfind("trace", 0) != 0;
    for (const SweepRow& row : reader.rows) {
        const std::string form = kelvaro::testing::FormName(row.form);
        SCOPED_TRACE(reader.name + ", " + form);
        const std::string file = kelvaro::testing::MakeForm(row.form, good, dir.Path());
        std::vector<std::string> args = reader.args(file, dir.Path());
        const fs::path trace = dir / "bus.trace";
        // Goes in at the front because --trace is a global option and comes before the command's
        // name.
        if (traced) args.insert(args.begin(), {"--trace", trace.string()});
        const kelvaro::testing::SweepRun run = kelvaro::testing::RunSweepRow(
            "kelvaro-cli", KELVARO_CLI_EXECUTABLE, reader.name, row, args, traced ? trace : fs::path(), dir.Path());
        if (!run.ran) continue;
        const ProgramResult& r = run.result;
        const int operations = run.operations;
        EXPECT_EQ(r.status, row.status) << r.err;
        if (row.status == 0) {
            if (reader.board) {
                // Status 0 alone would not show that the file was used; operations on the board
                // show that the command went on after reading it.
                EXPECT_GT(operations, 0) << "the good spelling of the file did not reach the board";
            }
        } else {
            // One line feed means one line. The row's text is only searched for within it, so a
            // row may hold just a part of the message.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_NE(r.err.find(kelvaro::testing::WithPaths(row.line, dir.Path())), std::string::npos) << r.err;
            // The trace holds no adapter operation (or was never opened).
            if (traced && !row.reachesBoard) {
                // At most zero rather than equal to zero, so a negative count passes too.
                EXPECT_LE(operations, 0) << "the board was touched";
            }
        }
        kelvaro::testing::RemoveForm(file, dir.Path());
        // The rows share one trace path, so a trace left here would be counted for the next row.
        fs::remove(trace);
    }
}

// Range leaves out its end, so the indexes run from 0 to one less than the number of readers.
INSTANTIATE_TEST_SUITE_P(EveryReader, CliReaders, ::testing::Range<size_t>(0, Readers().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name;
                             // substr returns a string of its own, so the loop stays valid after
                             // the temporary table is gone. Only the text before the first space
                             // is taken.
                             for (char c : Readers()[info.param].name.substr(0, Readers()[info.param].name.find(' ')))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             // The index keeps the names apart: both readings log entries begin
                             // with the same word and become readings4 and readings5. GoogleTest
                             // needs unique names made of letters, digits and underscores.
                             return name + std::to_string(info.param);
                         });

// A trace that could not be written to the end fails the command in every record
// it makes: the exit status and the JSON document say the same, once.
TEST(CliTrace, AStoppedTraceFailsTheJsonAsTheExitStatus) {
    const kelvaro::testing::TempDir dir("kelvaro-cli-trace");
    // /dev/full can be opened, but each write to it fails for lack of space. The trace therefore
    // stops during the command and not at its start.
    const ProgramResult r = Cli({"--board", kBoard, "--trace", "/dev/full", "--json", "status"}, dir.Path());
    EXPECT_EQ(r.status, 1) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc.at("ok"), false);
    // Compares the whole array, so a message reported twice would fail here.
    EXPECT_EQ(doc.at("messages"), nlohmann::json::array({"trace stopped: No space left on device"}));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// NaN and infinity pass every range check: each decimal option refuses them by name.
TEST(CliNumbers, NaNAndInfinityAreUsageErrors) {
    const kelvaro::testing::TempDir dir("kelvaro-cli-numbers");
    const fs::path trace = dir / "bus.trace";
    // The two spellings with a minus sign must also be taken as the option's value and not as
    // another option.
    for (const std::string value : {"nan", "NaN", "-nan", "inf", "-inf", "infinity"}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"monitor", "--interval", value},
                                                     {"monitor", "--duration", value},
                                                     {"check", "--spread-max", value},
                                                     {"check", "--sum-tolerance", value}}) {
            // args[1] is the option's name; the checks below look for it in the error as well, so
            // each list must keep it in second place.
            SCOPED_TRACE(args[1] + " " + value);
            std::vector<std::string> all{"--board", kBoard, "--trace", trace.string()};
            all.insert(all.end(), args.begin(), args.end());
            const ProgramResult r = Cli(all, dir.Path());
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find(args[1]), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("'" + value + "' is not a finite number"), std::string::npos) << r.err;
            // The values are refused before the trace file is opened, so not even an empty one is
            // left behind.
            EXPECT_FALSE(fs::exists(trace));
        }
    }
}

// Back to back scans for a duration end when the duration is over (a run
// that never ends is killed by RunProgram and fails here).
TEST(CliNumbers, BackToBackScansStopAfterTheDuration) {
    const kelvaro::testing::TempDir dir("kelvaro-cli-duration");
    // An interval of 0 means no wait between scans, so only the duration of 0.3 can end the run.
    const ProgramResult r = Cli({"--board", kBoard, "monitor", "--interval", "0", "--duration", "0.3"}, dir.Path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;  // the header and at least one row
}

// The station history is listed with read access alone: from a folder the
// user cannot write, nothing is created there and the rows are all listed.
TEST(CliHistory, IsListedFromAFolderThatCannotBeWritten) {
    const kelvaro::testing::TempDir dir("kelvaro-cli-history");
    const fs::path station = dir / "station";
    fs::create_directory(station);
    const std::string history = (station / "history.sqlite").string();
    std::ofstream(dir / "steps.json") << kSequence;
    // Both runs write to one history file, so the listing has to show two rows and not only the
    // latest.
    for (const char* serial : {"S1", "S2"}) {
        const ProgramResult made = Cli({"--board", kBoard, "run", (dir / "steps.json").string(), "--serial", serial,
                                        "--reports", dir.Path().string(), "--history", history},
                                       dir.Path());
        ASSERT_EQ(made.status, 0) << made.err;
    }
    // The order of a directory listing is not specified, so the names are sorted before they are
    // compared.
    const auto entries = [&station] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(station)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Shows that the runs left only the database in the folder; any other name found after the
    // listing would have been made by it.
    ASSERT_EQ(entries(), std::vector<std::string>{"history.sqlite"});
    // Read and execute let the folder be listed and entered, but no file can be created in it.
    fs::permissions(station, fs::perms::owner_read | fs::perms::owner_exec);
    const ProgramResult r =
        kelvaro::testing::RunProgram(KELVARO_CLI_EXECUTABLE, {"history", "--history", history}, dir.Path(), true);
    // Given back before the checks and the possible skip, because files can be deleted from the
    // folder at cleanup only while it is writable.
    fs::permissions(station, fs::perms::owner_all);
    // Root may write to the folder whatever its mode, so a run that keeps root's rights would
    // prove nothing.
    if (r.status == kelvaro::testing::kNoUnprivilegedRun) GTEST_SKIP() << "no setpriv to give up root's rights";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("S1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("S2"), std::string::npos) << r.out;
    // The same single name as before the listing: no journal or other side file was added.
    EXPECT_EQ(entries(), std::vector<std::string>{"history.sqlite"});
    // A history that is not there yet lists nothing, and is not made by listing.
    const ProgramResult none = Cli({"history", "--history", (dir / "none.sqlite").string()}, dir.Path());
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_FALSE(fs::exists(dir / "none.sqlite"));
}

// A file too short for the board's layout is found once the board is known,
// before the page measures: the run stops after detection, no offset sent.
TEST(CliCalibrateFile, TooShortForATwoChipPackStopsBeforeAnyMeasurement) {
    const kelvaro::testing::TempDir dir("kelvaro-cli-calibrate");
    const std::string board = "sim:relay-two,quiet";
    const std::string civ = (dir / "six.civ").string();
    // Six lines suit a single-chip pack, so the file passes on its own and is short only for this
    // board, which takes 12. Binary mode keeps the CR LF ends as written.
    std::ofstream(civ, std::ios::binary) << "3.700\r\n3.700\r\n3.700\r\n3.700\r\n3.700\r\n3.700\r\n";
    const fs::path detectTrace = dir / "detect.trace", trace = dir / "calibrate.trace";
    // Records a full detection on the same kind of board, as the reference for the comparison
    // below. Without it there is nothing to compare, so a failure ends the test.
    ASSERT_EQ(Cli({"--board", board, "--trace", detectTrace.string(), "detect"}, dir.Path()).status, 0);
    const ProgramResult r =
        Cli({"--board", board, "--trace", trace.string(), "calibrate", "--applied", civ}, dir.Path());
    // Status 1, not the 2 of a usage error, since the shortage shows only after the board has been
    // detected.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Quorvane QV7731 Calibration Input File " + civ + " is short: it has 6 of 12 lines."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("No offset was sent."), std::string::npos) << r.err;
    // Detection's operations and nothing more: the start of what `detect` does, without the times.
    const auto operations = [](const fs::path& path) {
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#') lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    };
    const std::vector<std::string> ran = operations(trace), detection = operations(detectTrace);
    // An empty list would match the start of anything, so the comparison below would say nothing.
    ASSERT_FALSE(ran.empty());
    // Besides showing that the run stopped early, this keeps the range taken from `detection`
    // below within its end.
    ASSERT_LT(ran.size(), detection.size());
    EXPECT_EQ(ran, std::vector<std::string>(detection.begin(), detection.begin() + static_cast<long>(ran.size())));
}

}  // namespace
