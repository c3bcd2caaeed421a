// What the simulated board costs per Monitor scan in the relay arrangement:
// the handshake, both temperatures, six cells and the pack voltage, about 30
// adapter calls through the real link, with no sleeping.
#include <benchmark/benchmark.h>

#include <memory>

#include "link/link.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"

namespace {

using qvio32::sim::Arrangement;

void Scan(kelvaro::Link& link, qvio32::sim::SimBoard& board) {
    namespace ctrl = kelvaro::ctrl;
    const uint8_t message[2] = {ctrl::ScanControl_SelectAll, ctrl::ScanControl_AllChannelsCode};
    link.WriteRegister(kelvaro::Controller, ctrl::ScanControl, 2, message);
    uint8_t status = 0;
    // The scan takes board time: pause between status reads as the Monitor page does (without sleeping).
    while (link.ReadByte(kelvaro::Controller, ctrl::ScanStatus, status) && status != ctrl::ScanStatus_Done)
        board.AdvanceMs(100);
    uint8_t reading[3] = {};
    link.ReadAnalog(kelvaro::Main, kelvaro::chip::Channel_InternalTemp, 3, reading);
    link.ReadAnalog(kelvaro::Main, kelvaro::chip::Channel_Thermistor, 3, reading);
    for (uint16_t channel = 1; channel <= 6; ++channel) link.ReadAnalog(kelvaro::Main, channel, 3, reading);
    uint8_t pack[2] = {};
    link.ReadRegister(kelvaro::Controller, ctrl::PackVoltage, 2, pack);
    benchmark::DoNotOptimize(pack);
}

void RunScans(benchmark::State& state, qvio32::sim::SimBoard& board) {
    kelvaro::LinkState linkState;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::Link link(board, linkState, prompts);
    link.DetectChips(kelvaro::kNoOwner);
    const uint64_t before = board.TransferCount();
    for (auto _ : state) Scan(link, board);
    state.counters["calls_per_scan"] =
        static_cast<double>(board.TransferCount() - before) / static_cast<double>(state.iterations());
}

// Time stands still: the board's own work per call only.
void BM_RelayScanManualClock(benchmark::State& state) {
    qvio32::sim::SimBoard board(Arrangement::RelaySingle);
    RunScans(state, board);
}
BENCHMARK(BM_RelayScanManualClock);

// As in the running program: wall time moves, so every call also runs the pack model.
void BM_RelayScanWallClock(benchmark::State& state) {
    qvio32::sim::SimBoard board(Arrangement::RelaySingle, std::make_unique<qvio32::sim::SteadyClock>());
    RunScans(state, board);
}
BENCHMARK(BM_RelayScanWallClock);

}  // namespace

BENCHMARK_MAIN();
