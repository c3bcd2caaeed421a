// The line step as the station runs it: the built kelvaro-cli with the example
// sequence on the simulated board, standard input closed, and Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/spawned_program.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using Result = kelvaro::testing::ProgramResult;

// Each test works in a folder of its own, dir_, which holds the reports, the history database and
// any sequence file the test writes. Run builds the arguments, Spawn starts the program, and Wait
// collects its status and output; both are given the same dir_. Exec joins the two, while the
// Ctrl-C test calls them apart so that it can signal the process in between.
class CliLineExecutable : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name together keep test programs that run at the same time
        // out of each other's folders. Clearing the folder first matters when an earlier process
        // with the same id ended before TearDown.
        dir_ = fs::temp_directory_path() / ("kelvaro-cli-line-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "reports");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened gives an empty string, which Json::parse rejects with an
    // exception, so a missing report fails the test instead of passing unnoticed.
    static std::string Slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    pid_t Spawn(const std::vector<std::string>& args) {
        const pid_t pid = kelvaro::testing::SpawnProgram(KELVARO_CLI_EXECUTABLE, args, dir_);
        // EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_GT(pid, 0);
        return pid;
    }
    Result Wait(pid_t pid) { return kelvaro::testing::WaitProgram(pid, dir_); }
    Result Exec(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

    std::vector<std::string> Run(const std::string& serial, std::vector<std::string> extra, const std::string& file) {
        std::vector<std::string> args = {"--json",    "run",
                                         "--serial",  serial,
                                         "--reports", (dir_ / "reports").string(),
                                         "--history", (dir_ / "history.sqlite").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(file);
        return args;
    }
    // One entry per step, in order, so comparing the whole vector also checks how many steps the
    // document lists.
    static std::vector<std::string> Results(const Json& document) {
        std::vector<std::string> results;
        for (const Json& step : document["steps"]) results.push_back(step["result"]);
        return results;
    }

    fs::path dir_;
};

const std::string kExample = KELVARO_EXAMPLES_DIR "/line-step.json";

TEST_F(CliLineExecutable, TheExampleSequenceRunsDryOnTheSimulatedBoardItsConfigurationNames) {
    // --board names a board with every transfer failing: a dry run never uses it.
    const Result r =
        Exec(Run("EXAMPLE-1", {"--board", "sim:relay-single,fail-rate=1", "--dry-run", "--answer-prompts"}, kExample));
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const Json document = Json::parse(r.out);
    EXPECT_EQ(document["dryRun"], true);
    EXPECT_EQ(document["board"], "sim:relay-single,quiet");
    EXPECT_EQ(document["skipped"], 0);
    // This loop would also pass over an empty list; the count of 8 steps in the report below shows
    // that the sequence was really carried out.
    for (const std::string& result : Results(document)) EXPECT_EQ(result, "passed");

    const Json report = Json::parse(Slurp(document["reports"]["json"].get<std::string>()));
    EXPECT_EQ(report["result"], "passed");
    EXPECT_EQ(report["steps"].size(), 8u);
    // Index 4 is the fifth step, the one right after the prompt that stops the sequence in the
    // next test.
    EXPECT_EQ(report["steps"][4]["document"]["command"], "calibrate");
    const std::string validate = "xmllint --noout --schema '" KELVARO_FIXTURES_DIR "/junit/junit.xsd' '" +
                                 document["reports"]["xml"].get<std::string>() + "' 2>&1";
    EXPECT_EQ(std::system(validate.c_str()), 0) << validate;

    // A second process reads the database, so the row has to be in the file by the time the first
    // one has ended.
    const Result history = Exec({"--json", "history", "--history", (dir_ / "history.sqlite").string()});
    ASSERT_EQ(history.status, 0) << history.err;
    const Json rows = Json::parse(history.out)["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["serial"], "EXAMPLE-1");
    EXPECT_EQ(rows[0]["result"], "pass");
}

TEST_F(CliLineExecutable, APromptWithStandardInputClosedFailsItsStepAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    const Result r = Exec(Run("EXAMPLE-2", {"--dry-run"}, kExample));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(r.status, 1) << r.err;
    const Json document = Json::parse(r.out);
    // Three steps pass, the prompt in fourth place fails, and the four after it are skipped, which
    // accounts for all 8.
    EXPECT_EQ(Results(document), (std::vector<std::string>{"passed", "passed", "passed", "failed", "skipped", "skipped",
                                                           "skipped", "skipped"}));
    EXPECT_NE(r.err.find("no terminal on standard input to ask the operator (--answer-prompts answers): Connect the "
                         "3.700 V source"),
              std::string::npos)
        << r.err;
}

TEST_F(CliLineExecutable, CtrlCFinishesTheStepUnderWayWritesTheReportAndEnds) {
    const std::string file = (dir_ / "long.json").string();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the program is started on it.
    std::ofstream(file) << R"({"format": "kelvaro-sequence", "version": 1, "steps": [
        {"step": "status"}, {"step": "pause", "seconds": 60}, {"step": "status"}]})";
    const pid_t pid = Spawn(Run("PK-INT", {"--board", "sim:relay-single,quiet"}, file));
    // Interrupt while the pause is under way (the first status takes milliseconds).
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // Without the signal, Wait would last for the rest of the 60 second pause, so a failed kill
    // ends the test here.
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const auto start = std::chrono::steady_clock::now();
    // Death by a signal comes back as the negated signal number, here -2 for SIGINT, which keeps
    // it apart from an exit status. The 5 second limit is far below the 60 second pause, so
    // meeting it shows that the pause was cut short.
    const Result r = Wait(pid);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // It dies of the signal after writing everything, so a calling script stops too.
    EXPECT_EQ(r.status, -SIGINT) << r.err;
    const Json document = Json::parse(r.out);
    EXPECT_EQ(Results(document), (std::vector<std::string>{"passed", "interrupted", "skipped"}));
    const Json report = Json::parse(Slurp(document["reports"]["json"].get<std::string>()));
    EXPECT_EQ(report["result"], "interrupted");
    EXPECT_EQ(report["interrupted"], true);
    const Result history = Exec({"--json", "history", "--history", (dir_ / "history.sqlite").string()});
    EXPECT_EQ(Json::parse(history.out)["rows"][0]["result"], "interrupted");
}

}  // namespace
