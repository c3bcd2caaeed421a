// What the virtual pack costs: a 24-hour charge and discharge cycle at
// speed=3600, as the board lives it. At that speed one wall millisecond
// between transfers is 3.6 s of board time, so the board is advanced in such
// steps, with one Monitor-like status read per board hour (a poll per wall
// second). The processor time of one iteration is the day's cost, with and
// without the truth log.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "link/link.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"

namespace {

// state.range(0): 1 with the truth log on (a sample every 10 s and every event to a file).
void BM_VirtualPackDayAtSpeed3600(benchmark::State& state) {
    constexpr int64_t kDayMs = 24LL * 3600 * 1000;
    constexpr int64_t kWallMsAsBoardMs = 3600;
    const std::string truthPath =
        (std::filesystem::temp_directory_path() / ("kelvaro-bench-truth-" + std::to_string(::getpid()) + ".csv"))
            .string();
    for (auto _ : state) {
        qvio32::sim::SimConditions conditions;
        conditions.Quiet = true;
        conditions.Profile = qvio32::sim::CurrentProfile{};
        conditions.Profile->What = qvio32::sim::CurrentProfile::Kind::Cycle;
        conditions.Profile->ChargeAmps = 2.0;
        conditions.Profile->DischargeAmps = 5.0;
        qvio32::sim::SimBoard board(qvio32::sim::Arrangement::RelayTwo, conditions);
        if (state.range(0) != 0) {
            std::string error;
            auto truth = qvio32::sim::TruthLog::Open(truthPath, 2, error);
            if (!truth) {
                state.SkipWithError(error.c_str());
                return;
            }
            board.WriteTruthTo(std::move(truth));
        }
        kelvaro::LinkState linkState;
        kelvaro::testing::FakePrompts prompts;
        kelvaro::Link link(board, linkState, prompts);
        link.DetectChips(kelvaro::kNoOwner);
        int64_t polls = 0;
        while (board.NowMs() < kDayMs) {
            board.AdvanceMs(kWallMsAsBoardMs);
            if (board.NowMs() / 3'600'000 > polls) {
                ++polls;
                uint8_t pack[2] = {};
                link.ReadRegister(kelvaro::Controller, kelvaro::ctrl::PackVoltage, 2, pack);
                benchmark::DoNotOptimize(pack);
            }
        }
        benchmark::DoNotOptimize(board.CellVoltage(0, 1));
        std::string error;
        if (!board.Finish(error)) state.SkipWithError(error.c_str());
    }
    std::filesystem::remove(truthPath);
}
BENCHMARK(BM_VirtualPackDayAtSpeed3600)->Arg(0)->Arg(1)->ArgName("truth")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
