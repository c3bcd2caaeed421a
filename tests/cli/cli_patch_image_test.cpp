// `patch` refuses an input that is no firmware image before the board is
// touched: exit status 2, one line naming the first bad line, no output file,
// nothing on the bus (the trace file is not even opened).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/recording_fake.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using qvio32::sim::Arrangement;
using qvio32::sim::SimBoard;

// Runs the command line inside the test process on generated S-record images and compares the exit
// status, both output streams and the files left behind. The fixture gives each test a new
// temporary folder with a values file; Put writes an image there, and RunCliOn passes the
// arguments and a fake board to the program and returns an Outcome. The caller owns the board, so
// it can ask afterwards how much bus traffic there was. The five records below, joined in order,
// form the good image, and several bad ones come from cutting, dropping or altering them.
constexpr char kHeader[] = "S00D00006B656C7661726F2D6677F4";
constexpr char kOldE000[] = "S123E000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1C";
// Count 1EH is 30: two address bytes, 27 data bytes and the checksum. The 32 data bytes of the
// record before end at E01FH, so this one follows without a gap.
constexpr char kOldE020[] = "S11EE020FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC";
// The checksum is the complement of the low byte of the sum: 13H + F0H + 00H + the data (78H)
// gives 17BH, and the complement of 7BH is 84H. The bad checksum case changes just this last byte.
constexpr char kCode[] = "S113F000000102030405060708090A0B0C0D0E0F84";
constexpr char kEnd[] = "S903F0000C";

std::string Crlf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

struct Outcome {
    // Differs from the 0 and 2 the tests expect, so an Outcome that was never filled in cannot
    // pass.
    int status = -1;
    std::string out;
    std::string err;
};

Outcome RunCliOn(qvio32::Backend& board, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    testing::FakeSleeper sleeper;
    // The context gets only a pointer to the board, so the caller's object must outlive the call
    // and keeps its counters for the checks that follow.
    cli::CliContext context{out, err, sleeper, nullptr, nullptr, &board};
    Outcome run;
    run.status = cli::RunCli(args, context);
    run.out = out.str();
    run.err = err.str();
    return run;
}

class CliPatchImage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvaro-cli-patch-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's, so it needs a writable string. A failure
        // here is fatal and the test body does not run.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        std::ofstream(Path("values.json")) << R"({"format": "Kelvaro configuration", "version": 2,
                                             "firmware parameters": {"OVTripLevel": {"value": 4.2, "unit": "V"}}})";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    static void Put(const std::string& path, const std::string& text) {
        // Binary mode keeps CR LF and NUL bytes as given. The temporary stream closes at the end
        // of the statement, so the file is complete before the program reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }

    fs::path dir;
};

TEST_F(CliPatchImage, ABadImageIsAUsageErrorNamingItsLineWithNothingOnTheBus) {
    std::mt19937 random(5);
    std::string noise(2048, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xFF);
    noise[0] = '\x01';
    const std::string good = Crlf({kHeader, kOldE000, kOldE020, kCode, kEnd});
    struct Bad {
        const char* name;
        std::string content;
        std::string where;  // the message after the file name
    };
    const Bad bads[] = {
        {"empty", "", "line 1: the file is empty"},
        {"truncated", good.substr(0, good.find(kOldE020) + 20), "line 3: byte count 1EH, but 8 bytes follow it"},
        {"random bytes", noise, "line 1: not an S-record"},
        {"bad checksum", Crlf({kHeader, kOldE000, kOldE020, "S113F000000102030405060708090A0B0C0D0E0F48", kEnd}),
         "line 4: checksum 48H, but its bytes give 84H"},
        {"parameter record missing", Crlf({kHeader, kOldE000, kCode, kEnd}),
         "line 3: not the parameter record at E020H (S1, 27 data bytes)"},
        {"NUL bytes", std::string(64 * 1024, '\0'), "line 1: not an S-record"},
    };
    const std::string in = Path("in.s19"), out = Path("out.s19"), trace = Path("trace.txt");
    for (const Bad& bad : bads) {
        for (const bool offline : {false, true}) {
            SCOPED_TRACE(std::string(bad.name) + (offline ? " --config" : " board"));
            Put(in, bad.content);
            // A new board for each run, so the transfer count checked below belongs to this run
            // alone.
            SimBoard board(Arrangement::RelaySingle);
            std::vector<std::string> args{"--trace", trace, "patch", "--in", in, "--out", out};
            if (offline) args.insert(args.end(), {"--config", Path("values.json")});
            const Outcome run = RunCliOn(board, args);
            EXPECT_EQ(run.status, 2);
            // Compares the whole of standard error, so a second line would fail as well.
            EXPECT_EQ(run.err,
                      "kelvaro-cli: Error: Cannot patch original Quorvane QV7731 file " + in + ": " + bad.where + "\n");
            EXPECT_EQ(run.out, "");
            EXPECT_FALSE(fs::exists(out));
            EXPECT_FALSE(fs::exists(trace));
            EXPECT_EQ(board.TransferCount(), 0u);
        }
    }

    // A huge file is refused by its size, as fast.
    Put(in, "");
    // Grows the file to 1 GiB of zero bytes, twice the limit. Had the content been looked at
    // first, the message would be the one for NUL bytes, not the one about the size.
    fs::resize_file(in, 1ull << 30);
    qvio32::RecordingFake noBoard;
    const Outcome run = RunCliOn(noBoard, {"--json", "patch", "--in", in, "--out", out});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "kelvaro-cli: Error: Cannot patch original Quorvane QV7731 file " + in + ": larger than 512 MiB\n");
    EXPECT_NE(run.out.find("larger than 512 MiB"), std::string::npos);
    EXPECT_TRUE(noBoard.Calls().empty());
    EXPECT_FALSE(fs::exists(out));
}

// An unreadable image is found before the board too.
TEST_F(CliPatchImage, AnUnreadableImageIsAUsageError) {
    // Permission bits do not stop root, so the open would succeed and there would be nothing to
    // test.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
    const std::string in = Path("in.s19");
    Put(in, Crlf({kHeader, kOldE000, kOldE020, kEnd}));
    fs::permissions(in, fs::perms::none);
    SimBoard board(Arrangement::RelaySingle);
    const Outcome run = RunCliOn(board, {"patch", "--in", in, "--out", Path("out.s19")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kelvaro-cli: Error: Cannot open original Quorvane QV7731 file " + in + "\n");
    EXPECT_EQ(board.TransferCount(), 0u);
}

// CR LF, LF and a last line without a line end stay accepted.
TEST_F(CliPatchImage, AcceptsEachLineEnd) {
    const std::string in = Path("in.s19"), out = Path("out.s19");
    for (const std::string& image :
         {Crlf({kHeader, kOldE000, kOldE020, kCode, kEnd}),
          std::string(kHeader) + "\n" + kOldE000 + "\n" + kOldE020 + "\n" + kCode + "\n" + kEnd}) {
        Put(in, image);
        // Removes the first pass's output, so that the check below proves this pass wrote its own.
        fs::remove(out);
        qvio32::RecordingFake noBoard;
        const Outcome run = RunCliOn(noBoard, {"patch", "--config", Path("values.json"), "--in", in, "--out", out});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::exists(out));
        EXPECT_TRUE(noBoard.Calls().empty());
    }
}

// File names need not be UTF-8; the --json document shows such bytes as
// U+FFFD instead of the program ending on them.
TEST_F(CliPatchImage, JsonNamesFilesThatAreNotUtf8) {
    // The byte FFH never occurs in UTF-8. The file does not exist, so its name has to appear in an
    // error message.
    const std::string missing = Path("\xff.s19");
    qvio32::RecordingFake noBoard;
    Outcome run = RunCliOn(noBoard, {"--json", "patch", "--in", missing, "--out", Path("out.s19")});
    EXPECT_EQ(run.status, 2);
    // Fatal on purpose: parse would throw on a document that is not valid JSON.
    ASSERT_TRUE(nlohmann::json::accept(run.out)) << run.out;
    EXPECT_NE(nlohmann::json::parse(run.out)["messages"][0].get<std::string>().find("\xEF\xBF\xBD.s19"),
              std::string::npos);

    const std::string in = Path("in.s19"), out = Path("\xfe-out.s19");
    Put(in, Crlf({kHeader, kOldE000, kOldE020, kEnd}));
    run = RunCliOn(noBoard, {"--json", "patch", "--config", Path("values.json"), "--in", in, "--out", out});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(nlohmann::json::accept(run.out)) << run.out;
    // The file must exist under its raw bytes; only the JSON text may replace them.
    EXPECT_TRUE(fs::exists(out));
}

}  // namespace
}  // namespace kelvaro
