// A whole line-step sequence on the simulated board, against the sum of the
// waits its steps must make (the protocol's settle times and pauses, the
// monitor's interval, the pause step): what the program adds on top of them
// is the cost of running it as one sequence.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_app.h"
#include "core/sleeper.h"
#include "qvio32/sim/sim_board.h"
#include "qvio32/sim/sim_clock.h"

namespace {

using kelvaro::cli::CliContext;

// Really sleeps, and adds up what was asked for. The board runs on the wall clock, as `kelvaro-cli --board sim`.
class CountingSleeper final : public kelvaro::Sleeper {
public:
    // The request is counted in milliseconds before the real sleep, so `asked` holds the nominal
    // wait; any oversleep by the system shows up in the wall time instead.
    void SleepMs(unsigned ms) override {
        asked += ms;
        inner_.SleepMs(ms);
    }
    unsigned long long asked = 0;

private:
    kelvaro::ThreadSleeper inner_;
};

// Runs one command line in this process against the given board. Both output streams are captured,
// so nothing reaches the terminal during a timed run, and `errors`, when given, receives the error
// text whatever the status.
int Run(qvio32::Backend& board, kelvaro::Sleeper& sleeper, const std::vector<std::string>& args,
        std::string* errors = nullptr) {
    std::ostringstream out, err;
    CliContext context{out, err, sleeper, nullptr, nullptr, &board, {}, false};
    const int status = kelvaro::cli::RunCli(args, context);
    if (errors) *errors = err.str();
    return status;
}

qvio32::sim::SimConditions Quiet() {
    qvio32::sim::SimConditions conditions;
    conditions.Quiet = true;
    return conditions;
}

void BM_LineStepSequence(benchmark::State& state) {
    namespace fs = std::filesystem;
    // The process id keeps two runs of the benchmark at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("kelvaro-bench-sequence-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string golden = (dir / "golden.json").string();
    {
        // The golden file comes from a board with the same arrangement and conditions as the timed
        // ones. This board and its sleeper end with the block, so their waits never enter the
        // totals.
        qvio32::sim::SimBoard board(qvio32::sim::Arrangement::RelaySingle, std::make_unique<qvio32::sim::SteadyClock>(),
                                    Quiet());
        CountingSleeper sleeper;
        if (Run(board, sleeper, {"config", "save", golden}) != 0) state.SkipWithError("config save failed");
    }
    // The unnamed stream closes at the end of the statement, so the file is complete before a run
    // reads it.
    std::ofstream(dir / "applied.civ") << "3.712\n3.745\n3.698\n3.761\n3.726\n3.738\n";
    const nlohmann::json sequence = {
        {"format", "kelvaro-sequence"},
        {"version", 1},
        {"steps",
         {{{"step", "verify"}, {"file", golden}},
          {{"step", "config apply"}, {"file", golden}},
          {{"step", "calibrate"}, {"applied", (dir / "applied.civ").string()}},
          {{"step", "check"}, {"limits", {{"cell", {{"min", 3.0}, {"max", 4.2}}}, {"lamps", "green"}, {"fets", "on"}}}},
          {{"step", "params set"}, {"settings", {{"CBOnTime", 20}}}},
          {{"step", "monitor"}, {"count", 3}, {"interval", 1}},
          {{"step", "pause"}, {"seconds", 0.5}},
          {{"step", "status"}}}}};
    const std::string file = (dir / "sequence.json").string();
    std::ofstream(file) << sequence.dump(2);
    const std::vector<std::string> args = {
        "run", "--serial", "PK-BENCH", "--reports", dir.string(), "--history", (dir / "history.sqlite").string(), file};

    double wallSeconds = 0, waitSeconds = 0;
    for (auto _ : state) {
        // A new board and sleeper for each iteration: settings changed by one run stay with its
        // board, and `asked` starts at zero. Both are built before `start`, so `wall_s` leaves
        // their construction out, though the benchmark's own time includes it.
        qvio32::sim::SimBoard board(qvio32::sim::Arrangement::RelaySingle, std::make_unique<qvio32::sim::SteadyClock>(),
                                    Quiet());
        CountingSleeper sleeper;
        const auto start = std::chrono::steady_clock::now();
        std::string errors;
        const int status = Run(board, sleeper, args, &errors);
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        waitSeconds += sleeper.asked / 1000.0;
        if (status != 0) {
            state.SkipWithError(("the sequence failed: " + errors).c_str());
            break;
        }
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["wall_s"] = wallSeconds / runs;
    state.counters["waits_s"] = waitSeconds / runs;
    // Totals give the same ratio as per-run averages: 10.2 s of wall time over 10.0 s of waits is
    // 2 percent. With no waits counted, it reports 0 rather than dividing by zero.
    state.counters["overhead_pct"] = waitSeconds > 0 ? (wallSeconds - waitSeconds) / waitSeconds * 100 : 0;
    fs::remove_all(dir);
}
// Real time is needed because a sleeping thread uses almost no CPU time.
BENCHMARK(BM_LineStepSequence)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
