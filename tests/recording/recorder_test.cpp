// The recorder writes each row as it is taken, syncs at least every five
// seconds and on stop, and stops with a reason on a failed write, leaving
// complete rows behind.
#include "recording/recorder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/state.h"
#include "recording/board_clock.h"
#include "recording/readings_columns.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace kelvaro;
using namespace kelvaro::recording;
using kelvaro::testing::FileSizeLimit;
using kelvaro::testing::TempDir;
using namespace std::chrono_literals;

class HandClock final : public RecorderClock {
public:
    std::chrono::system_clock::time_point Wall() const override { return wall; }
    std::chrono::steady_clock::time_point Steady() const override { return steady; }
    void Advance(std::chrono::milliseconds d) {
        wall += d;
        steady += d;
    }
    std::chrono::system_clock::time_point wall{std::chrono::milliseconds(1797600291000LL)};
    std::chrono::steady_clock::time_point steady{};
};

// Records what reaches it; fails the write numbered failWrite (1 = the header).
class ScriptedOutput final : public LogOutput {
public:
    struct Log {
        std::vector<std::string> writes;
        std::vector<size_t> syncsAfterWrites;  // writes done at each sync
        int failWrite = 0;
        bool failSync = false;
    };
    explicit ScriptedOutput(Log& log) : log_(log) {}
    bool Write(std::string_view text, std::string& error) override {
        if (static_cast<int>(log_.writes.size()) + 1 == log_.failWrite) {
            error = "No space left on device";
            return false;
        }
        log_.writes.emplace_back(text);
        return true;
    }
    bool Sync(std::string& error) override {
        log_.syncsAfterWrites.push_back(log_.writes.size());
        if (log_.failSync) error = "Input/output error";
        return !log_.failSync;
    }

private:
    Log& log_;
};

Columns SingleChip() {
    ProgramState s;
    s.LinkState.SingleChipPack = 1;
    s.MainCellPartition = 6;
    return ColumnsFor(s, TempUnit::Volts, TempUnit::Volts);
}

MonitorReadings Cells(float v) {
    MonitorReadings m;
    for (int i = 0; i < 6; ++i) m.Cells[0][i] = v;
    m.CellSum = 6 * v;
    return m;
}

std::vector<std::string> Lines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back("PARTIAL:" + text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(Recorder, WritesEachRowAtOnceAndSyncsEveryFiveSecondsAndOnStop) {
    HandClock clock;
    ScriptedOutput::Log log;
    Recorder r(clock);
    std::string error;
    ASSERT_TRUE(r.Start(std::make_unique<ScriptedOutput>(log), "run.csv", SingleChip(), false, error));
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_EQ(log.writes[0], HeaderRow(SingleChip()));

    for (int second = 1; second <= 12; ++second) {
        clock.Advance(1s);
        ASSERT_TRUE(r.Add(Cells(3.7f)));
        ASSERT_TRUE(r.Add(StatusReadings{}));
        // Both rows of the second are out of the recorder already.
        EXPECT_EQ(log.writes.size(), 1u + 2u * second);
    }
    EXPECT_EQ(r.Rows(), 24u);
    EXPECT_DOUBLE_EQ(r.ElapsedSeconds(), 12.0);
    // Synced at the first row 5 s and 10 s after the start, then on stop.
    EXPECT_EQ(log.syncsAfterWrites, (std::vector<size_t>{10, 20}));
    r.Stop();
    EXPECT_EQ(log.syncsAfterWrites, (std::vector<size_t>{10, 20, 25}));
    EXPECT_FALSE(r.Recording());
    EXPECT_TRUE(r.StopReason().empty());
    EXPECT_FALSE(r.Add(Cells(3.7f)));
    EXPECT_EQ(log.writes.size(), 25u);
    // Rows carry the wall time and the seconds since the start.
    EXPECT_EQ(log.writes[1].substr(0, 31), "2026-12-18T13:24:52.000Z,1.000,");
}

std::vector<std::string> Fields(const std::string& row) {
    std::vector<std::string> fields;
    std::stringstream in(row.substr(0, row.find('\r')));
    for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
    return fields;
}

// A board with its own clock (a simulated one at speed 600): the elapsed column
// is the board's time since it started, whenever the recording began and however
// little of the wall went by; the time of day stays the wall's, and the rate is
// per board second with the decimals a slow pack needs, where the page's rate
// (per wall polling period) would read 600 times too much.
TEST(Recorder, ABoardClockGivesTheBoardsTimesAndRate) {
    HandClock wall;
    double boardSeconds = 1200.0;  // the board ran before recording started
    const BoardClock clock([&boardSeconds] { return boardSeconds; }, wall);
    ScriptedOutput::Log log;
    Recorder r(clock);
    std::string error;
    ASSERT_TRUE(r.Start(std::make_unique<ScriptedOutput>(log), "run.csv", SingleChip(), false, error));
    const std::vector<std::string> header = Fields(log.writes[0]);
    const auto rateColumn =
        static_cast<size_t>(std::find(header.begin(), header.end(), "Pack dV/dt (mV/s)") - header.begin());
    ASSERT_LT(rateColumn, header.size());

    MonitorReadings first = Cells(3.7f);
    first.Rate = 47.1f;  // the page's own figure is not the log's
    ASSERT_TRUE(r.Add(first));
    wall.Advance(1s);
    boardSeconds = 1800.0;
    // 6 x 0.0785 mV in 600 s of the board: 0.785 mV/s.
    MonitorReadings second = Cells(3.7f + 0.0785f);
    second.Rate = 47.1f;
    second.CellSum = 6 * 3.7f + 0.471f;
    ASSERT_TRUE(r.Add(second));
    // A status row in between keeps the board's time and has no rate.
    boardSeconds = 1800.5;
    ASSERT_TRUE(r.Add(StatusReadings{}));

    const std::vector<std::string> a = Fields(log.writes[1]), b = Fields(log.writes[2]), c = Fields(log.writes[3]);
    EXPECT_EQ(a[0], "2026-12-18T13:24:51.000Z");
    EXPECT_EQ(a[1], "1200.000");
    EXPECT_EQ(a[rateColumn], "");  // no scan before it
    EXPECT_EQ(b[0], "2026-12-18T13:24:52.000Z");
    EXPECT_EQ(b[1], "1800.000");
    EXPECT_EQ(b[rateColumn], "0.785");
    EXPECT_EQ(c[1], "1800.500");
    EXPECT_EQ(c[rateColumn], "");
    EXPECT_DOUBLE_EQ(r.ElapsedSeconds(), 600.5);
}

// The window writes its rows on its own thread, after the board thread measured: the
// row carries the board time stamped at the measurement, not the time it was written.
TEST(Recorder, AStampedBoardTimeIsTheRowsTime) {
    HandClock wall;
    double boardSeconds = 100.0;
    const BoardClock board([&boardSeconds] { return boardSeconds; }, wall);
    StampedClock clock(board);
    ScriptedOutput::Log log;
    Recorder r(clock);
    std::string error;
    ASSERT_TRUE(r.Start(std::make_unique<ScriptedOutput>(log), "run.csv", SingleChip(), false, error));
    clock.Stamp(100.0);
    boardSeconds = 700.0;  // the board ran on while the row waited for the window
    ASSERT_TRUE(r.Add(Cells(3.7f)));
    clock.Stamp(std::nullopt);
    ASSERT_TRUE(r.Add(Cells(3.7f)));
    EXPECT_EQ(Fields(log.writes[1])[1], "100.000");
    EXPECT_EQ(Fields(log.writes[2])[1], "700.000");
}

TEST(Recorder, FailedWriteOrSyncStopsWithTheReason) {
    struct Case {
        int failWrite;
        bool failSync;
        int rowsBefore;  // rows that went through before the failure
        const char* reason;
    };
    for (const Case c : {Case{4, false, 2, "No space left on device"}, Case{0, true, 4, "Input/output error"}}) {
        HandClock clock;
        ScriptedOutput::Log log;
        log.failWrite = c.failWrite;
        log.failSync = c.failSync;
        Recorder r(clock);
        std::string error;
        ASSERT_TRUE(r.Start(std::make_unique<ScriptedOutput>(log), "run.csv", SingleChip(), false, error));
        int accepted = 0;
        for (int i = 0; i < 10 && r.Add(Cells(3.7f)); ++i) {
            ++accepted;
            clock.Advance(2s);
        }
        // The failed sync's row itself was written; the failed write's was not.
        EXPECT_EQ(accepted, c.failSync ? c.rowsBefore - 1 : c.rowsBefore) << c.reason;
        EXPECT_FALSE(r.Recording());
        EXPECT_EQ(r.StopReason(), c.reason);
        EXPECT_EQ(Describe(r.Name(), r.StopReason()), std::string("run.csv: ") + c.reason);
    }
}

TEST(Recorder, AChangedPartitionStopsRatherThanDropCells) {
    HandClock clock;
    ScriptedOutput::Log log;
    Recorder r(clock);
    std::string error;
    ProgramState four;
    four.LinkState.SingleChipPack = 1;
    four.MainCellPartition = 4;  // CELL1, CELL3, CELL4, CELL6
    ASSERT_TRUE(r.Start(std::make_unique<ScriptedOutput>(log), "run.csv",
                        ColumnsFor(four, TempUnit::Volts, TempUnit::Volts), false, error));
    MonitorReadings m;
    m.Cells[0][0] = 3.7f;
    m.Cells[0][2] = 3.7f;
    EXPECT_TRUE(r.Add(m));
    m.Cells[0][1] = 3.7f;  // CELL2 has no column
    EXPECT_FALSE(r.Add(m));
    EXPECT_NE(r.StopReason().find("cell partition changed"), std::string::npos);
    EXPECT_EQ(log.writes.size(), 2u);
}

TEST(RecorderFile, UnwritablePathsDoNotStart) {
    const TempDir dir("kelvaro-recorder");
    Recorder r;
    std::string error;
    EXPECT_FALSE(r.StartFile((dir.Path() / "missing" / "run.csv").string(), OpenMode::Create, SingleChip(), error));
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_FALSE(r.StartFile(dir.Path().string(), OpenMode::Overwrite, SingleChip(), error));
    EXPECT_FALSE(error.empty());
    std::ofstream(dir.Path() / "there.csv") << "x\n";
    EXPECT_FALSE(r.StartFile((dir.Path() / "there.csv").string(), OpenMode::Create, SingleChip(), error));
    EXPECT_EQ(error, "File exists");
    EXPECT_FALSE(r.Recording());
}

TEST(RecorderFile, FileSizeLimitStopsRecordingAndLeavesCompleteRows) {
    const TempDir dir("kelvaro-recorder");
    const auto file = dir.Path() / "run.csv";
    Recorder r;
    std::string error;
    ASSERT_TRUE(r.StartFile(file.string(), OpenMode::Create, SingleChip(), error)) << error;
    uint64_t added = 0;
    {
        const FileSizeLimit limit(2000);
        ASSERT_TRUE(limit.Active());
        while (r.Add(Cells(3.7123f)) && added < 1000) ++added;
    }

    EXPECT_FALSE(r.Recording());
    EXPECT_EQ(r.StopReason(), "File too large");
    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 1 + added);  // header and every accepted row, no partial line
    EXPECT_EQ(lines[0] + "\r\n", HeaderRow(SingleChip()));
    EXPECT_LE(std::filesystem::file_size(file), 2000u);
    for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].find("PARTIAL"), std::string::npos);
}

TEST(RecorderFile, RemovedFolderStopsAtTheNextSync) {
    const TempDir dir("kelvaro-recorder");
    const auto folder = dir.Path() / "run";
    std::filesystem::create_directories(folder);
    HandClock clock;
    Recorder r(clock);
    std::string error;
    ASSERT_TRUE(r.StartFile((folder / "run.csv").string(), OpenMode::Create, SingleChip(), error));
    ASSERT_TRUE(r.Add(Cells(3.7f)));
    std::filesystem::remove_all(folder);
    clock.Advance(6s);
    EXPECT_FALSE(r.Add(Cells(3.7f)));
    EXPECT_EQ(r.StopReason(), kFileRemovedText);
}

// What a log that is there already can be, seen before anything is written:
// only as much of it is read as the header is long, a FIFO is not waited for,
// and a file that is no log is refused before a board is touched.
TEST(RecorderFile, AnExistingFileIsLookedAtWithoutReadingItWhole) {
    const TempDir dir("kelvaro-recorder");
    const Columns columns = SingleChip();
    const std::string header = HeaderRow(columns);
    const auto put = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    };
    const std::string huge = put("huge.csv", "");
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 30), 0);  // a first line of 1 GiB of NUL bytes
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::string path;
        bool exists, matches, empty;
        std::string problem, appendProblem;
    };
    const std::string notALog = "is not a readings log (its first line is not a log's header)";
    const Case cases[] = {
        {(dir / "new.csv").string(), false, false, false, "", ""},
        {put("empty.csv", ""), true, false, true, "", ""},
        {put("log.csv", header + "row\n"), true, true, false, "", ""},
        {put("other.csv", "Time (UTC),Elapsed (s),X\n"), true, false, false, "", ""},
        {put("half.csv", header.substr(0, 30)), true, false, false, "", notALog},
        {put("text.csv", "hello\n"), true, false, false, "", notALog},
        {huge, true, false, false, "", notALog},
        {(dir / "fifo").string(), true, false, false, "is not a regular file", "is not a regular file"},
        {"/dev/zero", true, false, false, "is not a regular file", "is not a regular file"},
        {(dir / "folder").string(), true, false, false, "is a directory", "is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ExistingLog log = InspectLog(c.path, columns);
        EXPECT_EQ(log.Exists, c.exists);
        EXPECT_EQ(log.HeaderMatches, c.matches);
        EXPECT_EQ(log.Empty, c.empty);
        EXPECT_EQ(log.Problem, c.problem);
        EXPECT_EQ(AppendTargetProblem(c.path), c.appendProblem);
    }
}

// The 1 GiB first line costs no memory: with 64 MiB more than the process
// has, looking at it still works (it was read whole into a string before).
TEST(RecorderFile, AnEndlessFirstLineIsNotReadIntoMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own mappings defeat the memory limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
    GTEST_SKIP() << "the sanitizer's own mappings defeat the memory limit";
#endif
#endif
    const TempDir dir("kelvaro-recorder");
    const std::string huge = (dir / "huge.csv").string();
    std::ofstream(huge, std::ios::binary) << "";
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 30), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long dataKb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmData:", 0) == 0) dataKb = std::stol(line.substr(7));
        const rlim_t limit = static_cast<rlim_t>(dataKb + 64 * 1024) * 1024;
        const rlimit data{limit, limit};
        if (dataKb == 0 || ::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(3);
        try {
            const ExistingLog log = InspectLog(huge, SingleChip());
            ::_exit(log.Exists && !log.HeaderMatches ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Opened to append, a log loses nothing until a row is written: the partial
// last line goes only then, so a log whose header turns out to be another
// run's stays as it was. A file with no line end near its end is no log.
TEST(RecorderFile, AppendingCutsThePartialLineOnlyAtTheFirstWrite) {
    const TempDir dir("kelvaro-recorder");
    const auto file = dir / "run.csv";
    const std::string before = "Time (UTC),Elapsed (s),X\n2026-12-18T13:2";
    std::ofstream(file, std::ios::binary) << before;
    const auto contents = [&file] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string error;
    {
        const auto output = OpenLogFile(file.string(), OpenMode::Append, error);
        ASSERT_TRUE(output) << error;
    }
    EXPECT_EQ(contents(), before);
    {
        const auto output = OpenLogFile(file.string(), OpenMode::Append, error);
        ASSERT_TRUE(output) << error;
        ASSERT_TRUE(output->Write("row\n", error)) << error;
    }
    EXPECT_EQ(contents(), "Time (UTC),Elapsed (s),X\nrow\n");

    const auto endless = dir / "endless.csv";
    std::ofstream(endless, std::ios::binary) << "";
    ASSERT_EQ(::truncate(endless.c_str(), off_t{2} << 20), 0);
    EXPECT_FALSE(OpenLogFile(endless.string(), OpenMode::Append, error));
    EXPECT_EQ(error, "not a log: no line end in its last 1 MiB");
    EXPECT_EQ(std::filesystem::file_size(endless), std::uintmax_t{2} << 20);
}

// A log goes to a regular file: a FIFO nobody reads, a device or a looping
// link is refused at once with its reason.
TEST(RecorderFile, OnlyARegularFileTakesALog) {
    const TempDir dir("kelvaro-recorder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "loop", dir / "loop");
    struct Case {
        std::string path;
        OpenMode mode;
        std::string error;
    };
    const Case cases[] = {
        {(dir / "fifo").string(), OpenMode::Overwrite, kNotRegularText},
        {(dir / "fifo").string(), OpenMode::Append, kNotRegularText},
        {"/dev/zero", OpenMode::Overwrite, kNotRegularText},
        {(dir / "loop").string(), OpenMode::Create, "Too many levels of symbolic links"},
        {dir.Path().string(), OpenMode::Append, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(OpenLogFile(c.path, c.mode, error));
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(LogTargetProblem((dir / "loop").string()), "cannot be opened: Too many levels of symbolic links");
    EXPECT_EQ(LogTargetProblem((dir / "new.csv").string()), "");
    EXPECT_EQ(LogTargetProblem("-"), "");
}

TEST(RecorderFile, AppendsAfterTheRowsOfAMatchingLogAndCutsAPartialLine) {
    const TempDir dir("kelvaro-recorder");
    const auto file = dir.Path() / "run.csv";
    const Columns columns = SingleChip();
    EXPECT_FALSE(InspectLog(file.string(), columns).Exists);
    {
        Recorder r;
        std::string error;
        ASSERT_TRUE(r.StartFile(file.string(), OpenMode::Create, columns, error));
        ASSERT_TRUE(r.Add(Cells(3.7f)));
    }
    std::ofstream(file, std::ios::app | std::ios::binary) << "2026-12-18T13:2";  // a crash mid-row
    const ExistingLog existing = InspectLog(file.string(), columns);
    EXPECT_TRUE(existing.Exists);
    EXPECT_TRUE(existing.HeaderMatches);
    Columns other = columns;
    other.Internal = TempUnit::Celsius;
    EXPECT_FALSE(InspectLog(file.string(), other).HeaderMatches);

    Recorder r;
    std::string error;
    ASSERT_TRUE(r.StartFile(file.string(), OpenMode::Append, columns, error));
    ASSERT_TRUE(r.Add(Cells(3.8f)));
    r.Stop();
    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0] + "\r\n", HeaderRow(columns));
    EXPECT_NE(lines[1].find(",3.7,"), std::string::npos);
    EXPECT_NE(lines[2].find(",3.8,"), std::string::npos);

    // Overwrite starts the file again.
    ASSERT_TRUE(r.StartFile(file.string(), OpenMode::Overwrite, columns, error));
    r.Stop();
    EXPECT_EQ(Lines(file).size(), 1u);
}

}  // namespace
