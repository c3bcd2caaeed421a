// A rehearsal in separate runs of the built kelvaro-cli on one simulated
// board (--board sim:...,state=FILE): what one run writes, the next sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;  // exit status, or -signal
    std::string out;
    std::string err;
};

// Reads until end of file or an error, then closes fd. End of file comes only once no process
// holds the pipe's write end, so Run closes its own copies before it drains.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

class CliSimState : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests running in parallel out of each other's
        // directory; a leftover of the same name is removed first, so no old board.json is loaded.
        dir_ = fs::temp_directory_path() / ("kelvaro-cli-state-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        state_ = (dir_ / "board.json").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Output through pipes, so a file-size limit on the run holds for the files it writes only.
    static Result Run(std::vector<std::string> all) {
        // argv points into the strings of `all`, so that vector must not change or die before
        // posix_spawn returns; the closing null is how the new process finds the end of its
        // arguments.
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        EXPECT_EQ(::pipe(out), 0);
        EXPECT_EQ(::pipe(err), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With /dev/null as standard input a question from the CLI meets end of file at once
        // instead of waiting on the terminal of whoever runs the tests.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        Result r;
        // Both pipes are emptied at the same time. A pipe holds a limited amount, so reading one
        // to its end first could leave the child blocked on the other, and neither side would go
        // on.
        std::thread errors([&] { r.err = Drain(err[0]); });
        r.out = Drain(out[0]);
        errors.join();
        int raw = 0;
        EXPECT_EQ(waitpid(pid, &raw, 0), pid);
        // An exit code stays as it is and a death by signal turns negative, so signal 9 gives -9
        // and cannot be mistaken for exit status 9.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1000;
        return r;
    }
    Result Cli(const std::string& board, std::vector<std::string> args) {
        args.insert(args.begin(), {KELVARO_CLI_EXECUTABLE, "--board", board});
        return Run(args);
    }
    Result OnState(const std::string& arrangement, std::vector<std::string> args) {
        // Gives the board as, for example, sim:relay-two,quiet,state=DIR/board.json. Runs of one
        // test share state_, which is what links them; a test that wants a fresh board calls Cli
        // without it.
        return Cli("sim:" + arrangement + ",quiet,state=" + state_, std::move(args));
    }

    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
    std::string state_;
};

TEST_F(CliSimState, ConfigApplyInOneRunIsWhatTheNextRunSees) {
    const std::string saved = (dir_ / "setup.json").string();
    // Saved from a board without a state file, so state_ does not exist until the apply below
    // creates it. The four edits that follow are the four differences a fresh board must show at
    // the end.
    ASSERT_EQ(Cli("sim:relay-two", {"config", "save", saved}).status, 0);
    nlohmann::ordered_json setup = nlohmann::ordered_json::parse(Slurp(saved));
    setup["firmware parameters"]["OVTripLevel"]["value"] = 4.15;
    setup["cell partitions"]["QV7731"] = 4;
    setup["current protections"]["Discharge Over Current"]["threshold"] = "0.14V";
    setup["feature sets"]["QV5533"]["Internal Temp shutdown OFF"] = true;
    const std::string wanted = (dir_ / "wanted.json").string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next run opens it.
    std::ofstream(wanted) << setup.dump(2);

    Result r = OnState("relay-two", {"config", "apply", "--yes", wanted});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Written: "), std::string::npos) << r.out;
    ASSERT_TRUE(fs::is_regular_file(state_));

    r = OnState("relay-two", {"config", "diff", wanted});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0 settings differ."), std::string::npos) << r.out;
    r = OnState("relay-two", {"--json", "params"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("4.15"), std::string::npos) << r.out;
    // The same rehearsal without the state file starts from a fresh board each time.
    r = Cli("sim:relay-two,quiet", {"config", "diff", wanted});
    EXPECT_NE(r.out.find("4 settings differ."), std::string::npos) << r.out;
}

// The offsets a calibration sent to the controller correct the next run's readings.
TEST_F(CliSimState, CalibratedOffsetsStayWithTheBoard) {
    const std::string applied = std::string(KELVARO_FIXTURES_DIR) + "/calibration/twelve_lines.civ";
    Result r = OnState("relay-single", {"calibrate", "--applied", applied});
    ASSERT_EQ(r.status, 0) << r.err;
    auto cell1 = [](const Result& monitor) {
        return nlohmann::json::parse(monitor.out)["rows"][0]["CELL1 (V)"].get<double>();
    };
    r = OnState("relay-single", {"--json", "monitor", "--count", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(cell1(r), 3.301, 0.003);  // as applied, where a fresh board reads 3.712
    r = Cli("sim:relay-single,quiet", {"--json", "monitor", "--count", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(cell1(r), 3.712, 0.003);
}

// A state file the board cannot use is a usage error: one line, exit 2,
// the file untouched.
TEST_F(CliSimState, AStateOfAnotherBoardIsAUsageError) {
    // Even a command that only reads leaves a state file behind: the refusal below names the
    // relay-two board this run stored.
    ASSERT_EQ(OnState("relay-two", {"status"}).status, 0);
    const std::string before = Slurp(state_);
    const Result r = OnState("direct-single", {"params"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("state file " + state_ + ": it holds a relay-two board, not direct-single\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Slurp(state_), before);
}

// A state that cannot be written at the end fails the run, says why, and
// leaves the last good file as it was.
TEST_F(CliSimState, AStateThatCannotBeSavedFailsTheRun) {
    ASSERT_EQ(OnState("relay-single", {"params", "set", "OVTripLevel", "4.10"}).status, 0);
    const std::string before = Slurp(state_);
    // The limit is set in a shell that then execs the CLI, so it holds for the CLI alone and
    // r.status is the CLI's own. The word sh after the script becomes $0 and the rest "$@". Exit
    // status 1 also shows that the run ended by itself; a kill by the file-size signal would give
    // a negative status.
    const Result r = Run({"/bin/sh", "-c", "ulimit -f 0; exec \"$@\"", "sh", KELVARO_CLI_EXECUTABLE, "--board",
                          "sim:relay-single,quiet,state=" + state_, "params", "set", "OVTripLevel", "4.05"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("simulated board: state file " + state_ + ": cannot be written: File too large"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Slurp(state_), before);
    // A save that failed must also clear away its partial file, or the directory would collect one
    // for each failed run.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find(".board.json.partial"), std::string::npos);
}

}  // namespace
