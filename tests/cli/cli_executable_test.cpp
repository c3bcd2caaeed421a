// The built kelvaro-cli as a script sees it: exit statuses, JSON on standard
// output, messages on standard error, and Ctrl-C during monitor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/version.h"
#include "tests/support/spawned_program.h"

namespace {

namespace fs = std::filesystem;

using Result = kelvaro::testing::ProgramResult;

// Runs the real program as a child process. Spawn and Wait are separate so that a test can act on
// the running child, and both must be given the same dir_. Exec joins them for runs that simply
// end.
class CliExecutable : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time out of
        // each other's directories.
        dir_ = fs::temp_directory_path() / ("kelvaro-cli-exe-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory left by an earlier process with the same id would otherwise bring in old
        // files.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    pid_t Spawn(const std::vector<std::string>& args) {
        const pid_t pid = kelvaro::testing::SpawnProgram(KELVARO_CLI_EXECUTABLE, args, dir_);
        EXPECT_GT(pid, 0);
        return pid;
    }
    Result Wait(pid_t pid) { return kelvaro::testing::WaitProgram(pid, dir_); }
    Result Exec(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

    fs::path dir_;
};

TEST_F(CliExecutable, ExitStatusesAndJson) {
    Result r = Exec({"--board", "sim:relay-two", "--json", "detect"});
    EXPECT_EQ(r.status, 0) << r.err;
    const nlohmann::json detect = nlohmann::json::parse(r.out);
    EXPECT_EQ(detect["pack"], "two-chip");
    EXPECT_EQ(detect["ok"], true);
    EXPECT_EQ(r.err, "");

    r = Exec({"--board", "none", "--json", "status"});
    EXPECT_EQ(r.status, 1);
    const nlohmann::json failed = nlohmann::json::parse(r.out);
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["messages"][0], "Please plug-in the Devasys USB board !!");
    // A failure at run time is told twice under --json: in the document for a script and on
    // standard error for a person.
    EXPECT_NE(r.err.find("Please plug-in the Devasys USB board !!"), std::string::npos);

    // A usage error under --json is a document too.
    r = Exec({"--json", "read", "7731", "0B"});
    // Status 2 sets a usage error apart from the 1 of a command that failed. 0B is the first
    // address past the last valid one, 0A.
    EXPECT_EQ(r.status, 2);
    const nlohmann::json usage = nlohmann::json::parse(r.out);
    EXPECT_EQ(usage["command"], "read");
    EXPECT_EQ(usage["ok"], false);
    EXPECT_EQ(usage["usageError"], true);
    EXPECT_EQ(usage["messages"][0], "register 0BH is out of range (00H to 0AH)");
    // The whole of standard error is compared, so nothing else may be printed there.
    EXPECT_EQ(r.err, "kelvaro-cli: register 0BH is out of range (00H to 0AH)\n");

    r = Exec({"--board", "sim:direct-single", "--json", "params"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["parameters"]["PowerManagementOnTime"]["value"], 5);

    r = Exec({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("kelvaro-cli ") + kelvaro::kPackageVersion + "\n");
}

TEST_F(CliExecutable, CtrlCDuringMonitorLeavesACompleteCsv) {
    const fs::path csv = dir_ / "run.csv";
    // Sixty readings a second apart would take about a minute, which leaves ample time to
    // interrupt the run.
    const pid_t pid = Spawn({"monitor", "--count", "60", "--interval", "1", "--csv", csv.string()});
    // Wait for the header and two rows, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
        text = Slurp(csv);
        // Three line ends mean the header and two full rows; a row still being written does not
        // count.
        if (std::count(text.begin(), text.end(), '\n') >= 3) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(std::count(text.begin(), text.end(), '\n'), 3);
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const Result r = Wait(pid);
    // It dies of the signal once the CSV is closed, so a calling script stops too.
    EXPECT_EQ(r.status, -SIGINT) << r.err;
    text = Slurp(csv);
    const long lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_GE(lines, 3);
    // A full run would have 61 lines, the header and 60 rows, so fewer shows that the interrupt
    // cut it short.
    EXPECT_LT(lines, 61);
    // The last row has its line end, so the file does not stop in the middle of a row.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Every row has the header's number of fields.
    std::istringstream in(text);
    std::string header;
    std::getline(in, header);
    // Counts commas, one fewer than the fields, which serves equally well for comparing rows. The
    // carriage return that getline leaves does not affect it.
    const long fields = std::count(header.begin(), header.end(), ',');
    for (std::string row; std::getline(in, row);) EXPECT_EQ(std::count(row.begin(), row.end(), ','), fields) << row;
}

TEST_F(CliExecutable, CtrlCOutsideMonitorEndsAtOnce) {
    // Calibrating in the direct arrangement waits over a second for the
    // readings to settle; Ctrl-C is not held back until it is done.
    const fs::path civ = dir_ / "applied.civ";
    // Six voltages, one for each cell of the partition of 6 given below.
    std::ofstream(civ) << "3.700\r\n3.750\r\n3.700\r\n3.760\r\n3.720\r\n3.740\r\n";
    const pid_t pid =
        Spawn({"--board", "sim:direct-single", "calibrate", "--partition", "6", "--applied", civ.string()});
    // Long enough for the program to start and well short of the settling time, so the signal
    // should arrive during the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const Result r = Wait(pid);
    EXPECT_EQ(r.status, -SIGINT) << r.out;
    // CELL6 would be in the output had the calibration run to its end.
    EXPECT_EQ(r.out.find("CELL6"), std::string::npos) << r.out;
}

}  // namespace
