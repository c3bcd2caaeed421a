// What `kelvaro-cli history --serial S` costs on a station that has recorded
// 100,000 runs: opening the file and listing one pack's runs.
#include <benchmark/benchmark.h>

#include "history/station_history.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvaro::history::OpenStore;
using kelvaro::history::RunRecord;

constexpr int kRows = 100000;

// A year of a line: serials in order, about one pack in twenty run twice.
const std::string& History() {
    // Both statics are set up on the first call only, and the directory comes first because the
    // path's initialiser writes into it.
    static kelvaro::testing::TempDir dir("kelvaro-bench-history");
    static const std::string path = [] {
        const std::string file = (dir / "history.sqlite").string();
        std::string error;
        auto store = OpenStore(file, error);
        if (!store) throw std::runtime_error(error);
        for (int i = 0; i < kRows; ++i) {
            // Each twentieth row repeats the serial before it: rows 19 and 20 both give pack 19,
            // and row 21 gives 20. The last row gives 95000.
            const int pack = i - i / 20;
            char started[32];
            // Days stop at 28 so that the date exists in every month; row 9000 becomes
            // 2026-02-03T06:00:00Z.
            std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:00Z", 1 + (i / 9000) % 12,
                          1 + (i / 300) % 28, (i / 60) % 24, i % 60);
            const RunRecord record{"P-" + std::to_string(pack),
                                   started,
                                   started,
                                   i % 17 ? "pass" : "fail",
                                   i % 17 ? std::vector<std::string>{} : std::vector<std::string>{"check"},
                                   "reports/P-" + std::to_string(pack) + ".json"};
            if (!store->Append(record, error)) throw std::runtime_error(error);
        }
        return file;
    }();
    return path;
}

void BM_HistoryBySerial(benchmark::State& state) {
    // Fetched before the loop, so filling the store is not timed.
    const std::string& path = History();
    int serial = 0;
    for (auto _ : state) {
        std::string error;
        auto store = OpenStore(path, error);
        std::vector<RunRecord> rows;
        if (!store || !store->List({.Serial = "P-" + std::to_string(serial), .FailedOnly = false}, rows, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(rows);
        // 7919 shares no factor with 95000, so the lookups jump about the table and reach all
        // serials from 0 to 94999, each of which exists, before one repeats.
        serial = (serial + 7919) % (kRows - kRows / 20);
    }
}
BENCHMARK(BM_HistoryBySerial)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
