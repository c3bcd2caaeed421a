// Every file kelvaro reads from its command line, in every bad form: refused
// with exit status 2 and one line on standard error before any window opens
// or the board is touched (the --trace file is never written). The forms
// kelvaro reads as good files open the window and are in kelvaro-cli's sweep,
// which shares these readers (tests/cli/cli_readers_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/readers_sweep.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kelvaro::testing::Form;
using kelvaro::testing::ProgramResult;
using kelvaro::testing::SweepRow;

// Shared start of each --board value; a reader that is itself a board option is added to it after
// a comma.
const std::string kBoard = "sim:relay-single,quiet";

// One option that takes a file. good makes the contents of an acceptable file, which are handed to
// MakeForm, and may be empty, as it is for --trace. args puts the file's path into a command line,
// and rows pairs each form with the exit status and the line to expect.
struct Reader {
    std::string name;
    std::function<std::string(const fs::path& dir)> good;
    std::function<std::vector<std::string>(const std::string& file)> args;
    std::vector<SweepRow> rows;
};

// The tests refer to a reader by its index here and rebuild the table on each use. A name matters
// too: its first word becomes part of the test's name, and a name that starts with "trace" keeps
// the test from adding its own --trace option.
std::vector<Reader> Readers() {
    const std::string log = "Time (UTC),Elapsed (s),CELL1 (V),CELL2 (V)\n2026-01-01T00:00:00.000Z,0.000,3.712,3.745\n";
    return {
        {"readings log (--record)",
         [log](const fs::path&) { return log; },
         [](const std::string& file) {
             return std::vector<std::string>{"--board", kBoard, "--record", file};
         },
         // A log cut short in a row is a log: the row is cut off and the rows go after it (the window runs).
         {{Form::Huge, 2, "cannot record to @HUGE: is not a readings log (its first line is not a log's header)"},
          {Form::Binary, 2, "cannot record to @BINARY: is not a readings log"},
          {Form::Fifo, 2, "cannot record to @FIFO: is not a regular file"},
          {Form::Directory, 2, "cannot record to @DIR: is a directory"},
          {Form::DevZero, 2, "cannot record to /dev/zero: is not a regular file"},
          {Form::NoPermission, 2, "cannot record to @NOPERM: cannot be read: Permission denied"},
          {Form::SymlinkLoop, 2, "cannot record to @LOOP: cannot be opened: Too many levels of symbolic links"},
          {Form::NonUtf8, 2, "cannot record to @NONUTF8: is not a readings log"}}},
        {"current profile (--board sim:profile=)", [](const fs::path&) { return std::string("0,1\n10,-1\n"); },
         [](const std::string& file) {
             return std::vector<std::string>{"--board", kBoard + ",profile=" + file};
         },
         kelvaro::testing::ProfileRefusals()},
        {"simulated board state (--board sim:state=)",
         [](const fs::path& dir) {
             // A good state file is made by the command-line program itself: it runs detect with a
             // state path, and the bytes found there become the contents. The status check does
             // not stop the function, so a failed run still returns whatever could be read.
             const ProgramResult r = kelvaro::testing::RunProgram(
                 KELVARO_CLI_EXECUTABLE, {"--board", kBoard + ",state=" + (dir / "made.state").string(), "detect"},
                 dir);
             EXPECT_EQ(r.status, 0) << r.err;
             std::ifstream in(dir / "made.state", std::ios::binary);
             return std::string(std::istreambuf_iterator<char>(in), {});
         },
         [](const std::string& file) {
             return std::vector<std::string>{"--board", kBoard + ",state=" + file};
         },
         kelvaro::testing::StateRefusals()},
        {"trace (--trace)",
         {},
         [](const std::string& file) {
             return std::vector<std::string>{"--board", kBoard, "--trace", file};
         },
         kelvaro::testing::TraceRefusals()},
    };
}

class KelvaroReaders : public ::testing::TestWithParam<size_t> {};

TEST_P(KelvaroReaders, EveryBadFormIsRefusedBeforeTheWindow) {
    const Reader reader = Readers()[GetParam()];
    const kelvaro::testing::TempDir dir("kelvaro-readers");
    const std::string good = reader.good ? reader.good(dir.Path()) : std::string();
    // rfind with position 0 tests for a prefix. The --trace reader already passes the file under
    // test as its trace, so it gets no second --trace, and RunSweepRow gets an empty trace path.
    const bool traced = reader.name.rfind("trace", 0) != 0;
    for (const SweepRow& row : reader.rows) {
        SCOPED_TRACE(reader.name + ", " + kelvaro::testing::FormName(row.form));
        const std::string file = kelvaro::testing::MakeForm(row.form, good, dir.Path());
        std::vector<std::string> args = reader.args(file);
        const fs::path trace = dir / "bus.trace";
        if (traced) args.insert(args.end(), {"--trace", trace.string()});
        const kelvaro::testing::SweepRun run = kelvaro::testing::RunSweepRow(
            "kelvaro", KELVARO_EXECUTABLE, reader.name, row, args, traced ? trace : fs::path(), dir.Path());
        if (!run.ran) continue;
        const ProgramResult& r = run.result;
        const int operations = run.operations;
        EXPECT_EQ(r.status, row.status) << r.err;
        // Exactly one line end: silence and a second line of output both fail.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The expected line may hold placeholders such as @FIFO, which are filled in for this
        // directory first. It only has to occur somewhere in the output, so a row can leave out
        // what stands around it.
        EXPECT_NE(r.err.find(kelvaro::testing::WithPaths(row.line, dir.Path())), std::string::npos) << r.err;
        EXPECT_LE(operations, 0) << "the board was touched";
        // All rows share one directory, so the form and the trace are removed before the next row
        // is made.
        kelvaro::testing::RemoveForm(file, dir.Path());
        fs::remove(trace);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, KelvaroReaders, ::testing::Range<size_t>(0, Readers().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             const std::string name = Readers()[info.param].name;
                             std::string word;
                             // A test name may hold only letters, digits and underscores, so the
                             // first word is filtered, and the index keeps the names unique. The
                             // first reader becomes "readings0" and the third "simulated2".
                             for (char c : name.substr(0, name.find(' ')))
                                 word += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return word + std::to_string(info.param);
                         });

}  // namespace
