/*
 * Checks the program's command line at three levels: the parser, the back end made from its
 * result, and the built executable run through a shell. The parser turns arguments into a
 * CommandLine or an error text; MakeBoardBackend turns that line into a board, or returns null and
 * fills in the error. The executable tests then pin exit statuses and messages as a user sees
 * them. The last part compares the table of boards with the man pages and the parser, so that a
 * new kind of board cannot be added without its documentation.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

using kelvaro::main::BoardKind;
using kelvaro::main::ParseCommandLine;

namespace {

// Rows hold arguments without the program name. The sim options keep their leading ':' or ',', so
// "sim,charger" yields ",charger", whereas i2c and replay drop the colon and keep the bare path.
// With no --board the simulated board is chosen.
TEST(CommandLine, ParsesBoardsAndOptions) {
    struct Case {
        std::vector<std::string> args;
        BoardKind board;
        std::string options, trace;
        bool help, version;
    } cases[] = {
        {{}, BoardKind::Sim, "", "", false, false},
        {{"--board", "sim"}, BoardKind::Sim, "", "", false, false},
        {{"--board", "sim:direct-two"}, BoardKind::Sim, ":direct-two", "", false, false},
        {{"--board=sim:relay-two,quiet"}, BoardKind::Sim, ":relay-two,quiet", "", false, false},
        {{"--board", "sim,charger"}, BoardKind::Sim, ",charger", "", false, false},
        {{"--board", "i2c:/dev/i2c-3"}, BoardKind::I2c, "/dev/i2c-3", "", false, false},
        {{"--board", "replay:user.trace"}, BoardKind::Replay, "user.trace", "", false, false},
        {{"--board", "sim,strict-report"}, BoardKind::Sim, ",strict-report", "", false, false},
        {{"--board", "none", "--trace", "bus.txt"}, BoardKind::None, "", "bus.txt", false, false},
        {{"--trace=t.log", "--help"}, BoardKind::Sim, "", "t.log", true, false},
        {{"--version"}, BoardKind::Sim, "", "", false, true},
    };
    for (const Case& c : cases) {
        const auto r = ParseCommandLine(c.args);
        // The empty row needs its own label, because front() on an empty vector is undefined.
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.line.board, c.board);
        EXPECT_EQ(r.line.boardOptions, c.options);
        EXPECT_EQ(r.line.traceFile, c.trace);
        EXPECT_EQ(r.line.help, c.help);
        EXPECT_EQ(r.line.version, c.version);
    }
}

TEST(CommandLine, RecordTakesTheLogFile) {
    // Covers the two spellings of a value, as a separate argument and after '=', the second one
    // following another option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--record", "run.csv"},
          std::vector<std::string>{"--board", "sim:relay-two", "--record=run.csv"}}) {
        const auto r = ParseCommandLine(args);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.line.recordFile, "run.csv");
    }
    EXPECT_TRUE(ParseCommandLine({}).line.recordFile.empty());
    EXPECT_NE(kelvaro::main::UsageText("kelvaro").find("--record FILE"), std::string::npos);
}

// Pins just the part of the message that names the culprit, leaving the wording free. An empty
// value, as in "--trace=", counts as missing, and "simulator" shows that a board word must match
// whole rather than by its first letters.
TEST(CommandLine, NamesTheProblem) {
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"-platform"}, "-platform"},  // Qt's, but its value is missing
        {{"--board", "none", "-style"}, "-style"},
        {{"-styles", "Fusion"}, "-styles"},  // no Qt option of that name
        {{"-reverse=yes"}, "-reverse=yes"},
        {{"--board"}, "--board"},
        {{"--board", "usb"}, "usb"},
        {{"--board", "i2c:"}, "i2c:"},
        {{"--board", "simulator"}, "simulator"},
        {{"--board", "replay:"}, "replay:"},
        {{"--trace"}, "--trace"},
        {{"--trace="}, "--trace"},
        {{"--record"}, "--record"},
        {{"--record="}, "--record"},
        {{"extra"}, "extra"},
    };
    for (const Case& c : cases) {
        const auto r = ParseCommandLine(c.args);
        EXPECT_FALSE(r.ok()) << c.args.front();
        EXPECT_NE(r.error.find(c.mentions), std::string::npos) << r.error;
    }
}

// Qt's own options are left in argv for QApplication, values and all, and
// take nothing away from the program's own.
TEST(CommandLine, LeavesQtsOptionsToQt) {
    // The rows check the program's own fields, to show that skipping a Qt option also skips its
    // value and no more. In the -qwindowtitle row "--board" is the title, so the board stays Sim,
    // and parsing resumes at --trace.
    struct Case {
        std::vector<std::string> args;
        BoardKind board;
        std::string trace;
    } cases[] = {
        {{"-style", "Fusion"}, BoardKind::Sim, ""},
        {{"-style=Fusion", "--board", "none"}, BoardKind::None, ""},
        {{"--style", "Windows"}, BoardKind::Sim, ""},
        {{"-platform", "offscreen", "--board", "none", "-reverse"}, BoardKind::None, ""},
        {{"--board", "none", "-platform", "xcb:dpi=96", "--trace", "t.log"}, BoardKind::None, "t.log"},
        // A value that looks like an option is still the Qt option's value.
        {{"-qwindowtitle", "--board", "--trace", "t.log"}, BoardKind::Sim, "t.log"},
        {{"-stylesheet=dark.qss", "-widgetcount", "-session", "s1"}, BoardKind::Sim, ""},
    };
    for (const Case& c : cases) {
        const auto r = ParseCommandLine(c.args);
        SCOPED_TRACE(c.args.front());
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.line.board, c.board);
        EXPECT_EQ(r.line.traceFile, c.trace);
    }
    EXPECT_NE(kelvaro::main::UsageText("kelvaro").find("-style STYLE, -platform NAME, -reverse"), std::string::npos);
}

// Failure is a null result with the reason in `error`; a board that merely cannot be opened, like
// None, is still made and fails later in OpenIODriver.
TEST(CommandLine, MakesTheChosenBackEnd) {
    std::string error;
    kelvaro::main::CommandLine none;
    none.board = BoardKind::None;
    auto io = kelvaro::main::MakeBoardBackend(none, error);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->OpenIODriver(), 0);  // as if no adapter is plugged in

    kelvaro::main::CommandLine sim;
    auto board = kelvaro::main::MakeBoardBackend(sim, error);
    ASSERT_NE(board, nullptr);
    EXPECT_NE(board->OpenIODriver(), 0);

    // Written with the colon, since that is the form the parser leaves in boardOptions for sim.
    sim.boardOptions = ":no-such-arrangement";
    EXPECT_EQ(kelvaro::main::MakeBoardBackend(sim, error), nullptr);
    EXPECT_NE(error.find("no-such-arrangement"), std::string::npos);

    kelvaro::testing::TempDir dir("kelvaro-cli");
    kelvaro::main::CommandLine replay;
    replay.board = BoardKind::Replay;
    replay.boardOptions = (dir / "session.trace").string();
    // The file does not exist yet, so this shows that the trace is opened when the back end is
    // made and not later in OpenIODriver.
    EXPECT_EQ(kelvaro::main::MakeBoardBackend(replay, error), nullptr);
    EXPECT_NE(error.find("Error: Cannot open trace file"), std::string::npos) << error;
    std::FILE* f = std::fopen(replay.boardOptions.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A small recording: the header line and one call with its result. The replayed OpenIODriver
    // must return that recorded 1.
    std::fputs("# kelvaro-trace 1\n0000000.004 OpenIODriver -> 1\n", f);
    // Closing flushes the buffered text, which has to be on disk before the replay reads it.
    std::fclose(f);
    auto recorded = kelvaro::main::MakeBoardBackend(replay, error);
    ASSERT_NE(recorded, nullptr) << error;
    EXPECT_EQ(recorded->OpenIODriver(), 1);
}

// The report is written to stderr by the board's destructor, so the capture has to start before
// reset() and be read after it.
TEST(CommandLine, StrictReportPrintsTheViolationsWhenTheBoardGoes) {
    std::string error;
    kelvaro::main::CommandLine sim;
    sim.boardOptions = ",strict-report";
    auto board = kelvaro::main::MakeBoardBackend(sim, error);
    ASSERT_NE(board, nullptr) << error;
    unsigned char value = 0;
    board->IORead_Noaddr(0x94, 1, &value);  // the converter, unreachable behind the relay
    ::testing::internal::CaptureStderr();
    board.reset();
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("simulated board: 1 protocol violations\n"), std::string::npos) << report;
    EXPECT_NE(report.find("traffic to an unreachable device: 1\n"), std::string::npos) << report;
    // Kinds of violation that did not occur are listed too, with a count of 0.
    EXPECT_NE(report.find("frame while an answer is pending: 0\n"), std::string::npos) << report;

    // The same steps without the option must leave stderr empty, which ties the report to
    // strict-report.
    sim.boardOptions = "";
    board = kelvaro::main::MakeBoardBackend(sim, error);
    ::testing::internal::CaptureStderr();
    board.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no report unless asked";
}

// Runs the built executable; returns its exit status and what it printed.
// `environment` goes before the program, for env(1): "-u DISPLAY".
int RunKelvaro(const std::string& args, std::string& output, const std::string& environment = "") {
    // The line goes through a shell, so callers must quote paths themselves. stderr joins stdout
    // because the error messages are checked in the same string as normal output.
    const std::string command = (environment.empty() ? "" : "env " + environment + " ") +
                                std::string(KELVARO_EXECUTABLE) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    output.clear();
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // The loop above reads to end of file first, so the program is not cut off by a closed pipe
    // while it still has output.
    const int status = pclose(pipe);
    // pclose gives a wait status, not an exit code; it has to be unpacked before it can be
    // compared with 0, 1 or 2. An end without a normal exit becomes -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Status 2 stands for a command line or board that cannot be used, 0 for --version and --help.
TEST(Executable, ExitStatusAndMessages) {
    std::string out;
    EXPECT_EQ(RunKelvaro("--bogus", out), 2);
    EXPECT_NE(out.find("unknown option '--bogus'"), std::string::npos) << out;
    EXPECT_EQ(RunKelvaro("--board usb", out), 2);
    EXPECT_NE(out.find("unknown board 'usb'"), std::string::npos) << out;
    EXPECT_EQ(RunKelvaro("--board sim:nowhere", out), 2);
    EXPECT_NE(out.find("nowhere"), std::string::npos) << out;
    EXPECT_EQ(RunKelvaro("--board replay:/nonexistent/user.trace", out), 2);
    EXPECT_NE(out.find("Error: Cannot open trace file /nonexistent/user.trace: No such file or directory"),
              std::string::npos)
        << out;
    EXPECT_EQ(RunKelvaro("--version", out), 0);
    EXPECT_NE(out.find("2.10"), std::string::npos);
    EXPECT_EQ(out, "kelvaro " KELVARO_VERSION "\n");  // the version CMake gives, and nothing else
    EXPECT_EQ(RunKelvaro("--help", out), 0);
    EXPECT_NE(out.find("--board sim[:ARRANGEMENT]"), std::string::npos);
    EXPECT_NE(out.find("relay-single"), std::string::npos);  // the simulated board's own help
}

// The trace file is opened before anything else runs: a name that cannot be
// written ends the program with the name in the message, before any window.
TEST(Executable, AnUnwritableTraceFileIsRefused) {
    const kelvaro::testing::TempDir dir("kelvaro-trace");
    // Two ways for a name to be unwritable: its directory is missing, or it is itself a directory.
    // The check after the loop makes sure the missing directory was not created on the way.
    for (const std::string& path : {(dir / "missing" / "bus.txt").string(), dir.Path().string()}) {
        std::string out;
        EXPECT_EQ(RunKelvaro("--board none --trace '" + path + "'", out), 2) << path;
        EXPECT_NE(out.find("cannot write the trace file '" + path + "'"), std::string::npos) << out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// No display: one line saying so, status 1, instead of Qt's lines and its
// abort; nothing (not even the trace file) is left behind.
TEST(Executable, WithoutADisplayItSaysSoInOneLine) {
    const kelvaro::testing::TempDir dir("kelvaro-display");
    const std::string trace = (dir / "bus.txt").string();
    // The platform named in the message comes from -platform in the first and third rows and from
    // QT_QPA_PLATFORM in the second. An unset DISPLAY is reported in words, a set one by its
    // value.
    struct Case {
        std::string environment, args, expected;
    } cases[] = {
        {"-u DISPLAY -u WAYLAND_DISPLAY", "-platform xcb --board none --trace '" + trace + "'",
         "kelvaro: cannot open the display (DISPLAY is not set) with Qt's xcb platform; kelvaro-cli needs none\n"},
        {"-u WAYLAND_DISPLAY DISPLAY=:4711 QT_QPA_PLATFORM=xcb", "--board none",
         "kelvaro: cannot open the display ':4711' with Qt's xcb platform; kelvaro-cli needs none\n"},
        {"DISPLAY=:4711", "--board none -platform no-such-platform",
         "kelvaro: cannot open the display ':4711' with Qt's no-such-platform platform; kelvaro-cli needs none\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(RunKelvaro(c.args, out, c.environment), 1) << c.environment << " " << c.args << ": " << out;
        // Compares the whole output, since a search for the message would let extra lines from Qt
        // pass.
        EXPECT_EQ(out, c.expected);
    }
    EXPECT_FALSE(std::filesystem::exists(trace));
}

// ---- the board table against what the user reads ----

using kelvaro::main::BoardChoice;
using kelvaro::main::BoardChoices;

// A man page as it reads: font escapes and the font macros' spacing gone,
// "\-" as "-", one line per input line.
std::string ManPageText(const std::string& file) {
    std::ifstream in(std::string(KELVARO_SOURCE_DIR) + "/packaging/" + file);
    EXPECT_TRUE(in) << file;
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string macro;
        // A blank line leaves `macro` empty, which is not in the set, so the line is kept as it
        // is.
        words >> macro;
        // Lines with other macros stay unchanged, leading dot included; Paragraph relies on that
        // dot to find where a paragraph ends.
        static const std::set<std::string> kFontMacros = {".B", ".I", ".BR", ".BI", ".IR", ".RB", ".IB", ".RI"};
        if (kFontMacros.count(macro)) {
            // The arguments run together; a quoted one keeps its spaces.
            std::string joined;
            // std::quoted takes a quoted argument whole and a plain one as a word. For example,
            // .BR "--board " none becomes "--board none", while without the quotes the space would
            // be lost.
            std::string argument;
            while (words >> std::quoted(argument)) joined += argument;
            line = joined;
        }
        text += line + "\n";
    }
    static const std::regex kFont(R"(\\f[BIRP])");
    text = std::regex_replace(text, kFont, "");
    static const std::regex kMinus(R"(\\-)");
    return std::regex_replace(text, kMinus, "-");
}

// The text from the line that starts with `start` up to the next paragraph macro.
std::string Paragraph(const std::string& text, const std::string& start) {
    // The newline in front ties the match to the start of a line, so the same words inside a
    // sentence are not taken. Nothing found gives an empty string, which the caller must check.
    const size_t from = text.find("\n" + start);
    if (from == std::string::npos) return {};
    // Font macro lines do not end the paragraph, because ManPageText has already rewritten them
    // without their dot. With no further macro the paragraph runs to the end of the text.
    const size_t to = text.find("\n.", from + 1);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The two pages are held to different rules: kelvaro's needs a line of its own for each form,
// while kelvaro-cli's may name the forms anywhere within its --board paragraph.
TEST(BoardTable, BothManPagesNameEveryBoard) {
    const std::string kelvaro = ManPageText("kelvaro.1.in");
    const std::string cli = Paragraph(ManPageText("kelvaro-cli.1.in"), "--board BOARD");
    ASSERT_FALSE(cli.empty());
    for (const BoardChoice& c : BoardChoices()) {
        EXPECT_NE(kelvaro.find(std::string("\n--board ") + c.form + "\n"), std::string::npos)
            << "kelvaro.1.in has no option --board " << c.form;
        EXPECT_NE(cli.find(c.form), std::string::npos) << "kelvaro-cli.1.in's --board does not name " << c.form;
    }
}

// Every kind of board has one row, whose help form starts with the word that parses as that kind.
TEST(BoardTable, EveryKindHasOneRowWhoseWordParses) {
    std::set<BoardKind> kinds;
    for (const BoardChoice& c : BoardChoices()) {
        // insert reports false for a kind already seen, so a second row for the same kind fails
        // here.
        EXPECT_TRUE(kinds.insert(c.kind).second) << c.form;
        // rfind with position 0 can match only at the start, which makes this a test for a prefix.
        EXPECT_EQ(std::string(c.form).rfind(c.word, 0), 0u) << c.form;
        // Boards whose options are required would be refused as a bare word, so they get a dummy
        // one: "replay" is parsed as "replay:x".
        const std::string given =
            std::string(c.word) + (c.options == kelvaro::main::BoardOptions::Required ? ":x" : "");
        kelvaro::main::CommandLine line;
        // Starts from a different kind than the one expected, so a parser that leaves the field
        // alone cannot pass.
        line.board = c.kind == BoardKind::None ? BoardKind::Sim : BoardKind::None;
        std::string error;
        EXPECT_TRUE(kelvaro::main::ParseBoard(given, line, error)) << given << ": " << error;
        EXPECT_EQ(line.board, c.kind) << given;
    }
    // Together with the duplicate check above, this proves one row per kind. The list is written
    // by hand, so a new BoardKind has to be added here as well.
    for (const BoardKind kind : {BoardKind::Sim, BoardKind::I2c, BoardKind::None, BoardKind::Replay})
        EXPECT_EQ(kinds.count(kind), 1u);
    std::string error;
    kelvaro::main::CommandLine line;
    EXPECT_FALSE(kelvaro::main::ParseBoard("usb", line, error));
    // The message spells out the forms a user may give, so a change to the table's forms or their
    // order may need a change here.
    EXPECT_EQ(error, "unknown board 'usb' (use sim[:ARRANGEMENT], i2c:/dev/i2c-N, replay:FILE or none)");
}

}  // namespace
