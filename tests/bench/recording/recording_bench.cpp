// What recording costs beside the scan: one sample taken into the CSV file
// (formatted and written with its own system call), one sample into the chart
// model, and a simulated day at one sample per second fed to both, with the
// resident memory it adds.
//   bench_recording [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "recording/chart_model.h"
#include "recording/recorder.h"

namespace {

using namespace kelvaro;
using namespace kelvaro::recording;

Columns TwoChipColumns() {
    Columns c;
    c.TwoChip = true;
    for (int i = 0; i < 5; ++i) c.Cells[0][i] = c.Cells[1][i] = true;
    return c;
}

// A two-chip full scan as the Monitor page hands it over.
MonitorReadings Scan(int i) {
    MonitorReadings m;
    for (int chip = 0; chip < 2; ++chip)
        for (int p = 0; p < 5; ++p) m.Cells[chip][p] = 3.7f + 0.001f * static_cast<float>((i * 7 + p * 13 + chip) % 50);
    m.PackVoltage = 37.1f + 0.001f * static_cast<float>(i % 97);
    m.CellSum = 37.05f;
    m.Rate = -1.5f;
    m.ExternalVolts = 0.655f;
    m.ExternalCelsius = 25.0f;
    m.InternalVolts = 1.307f;
    m.InternalCelsius = 25.9f;
    m.OverVoltage = i % 1000 == 0;
    m.UnderVoltage = false;
    return m;
}

StatusReadings Status(int i) {
    StatusReadings s;
    for (auto& lamp : s.Lamps) lamp = false;
    s.Lamps[4] = i % 5000 == 0;
    s.Dfet = s.Cfet = true;
    s.Discharging = 1;
    s.Charging = 0;
    return s;
}

std::string LogPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            (std::string("kelvaro-bench-") + name + "-" + std::to_string(::getpid()) + ".csv"))
        .string();
}

double ResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// Taking and writing one sample: the readings copied out of the scan (as the
// window's sink does), one CSV row formatted and written to a real file.
void BM_TakeAndWriteMonitorSample(benchmark::State& state) {
    const std::string path = LogPath("monitor");
    Recorder recorder;
    std::string error;
    if (!recorder.StartFile(path, OpenMode::Overwrite, TwoChipColumns(), error)) state.SkipWithError(error.c_str());
    const MonitorReadings scan = Scan(1);
    for (auto _ : state) {
        MonitorReadings taken = scan;
        benchmark::DoNotOptimize(taken);
        if (!recorder.Add(taken)) state.SkipWithError(recorder.StopReason().c_str());
    }
    state.SetItemsProcessed(state.iterations());
    recorder.Stop();
    std::filesystem::remove(path);
}
BENCHMARK(BM_TakeAndWriteMonitorSample);

void BM_TakeAndWriteStatusSample(benchmark::State& state) {
    const std::string path = LogPath("status");
    Recorder recorder;
    std::string error;
    if (!recorder.StartFile(path, OpenMode::Overwrite, TwoChipColumns(), error)) state.SkipWithError(error.c_str());
    const StatusReadings status = Status(1);
    for (auto _ : state) {
        StatusReadings taken = status;
        benchmark::DoNotOptimize(taken);
        if (!recorder.Add(taken)) state.SkipWithError(recorder.StopReason().c_str());
    }
    state.SetItemsProcessed(state.iterations());
    recorder.Stop();
    std::filesystem::remove(path);
}
BENCHMARK(BM_TakeAndWriteStatusSample);

// Adding to the chart model after `range(0)` samples already in it: the same cost
// whatever the run's length (O(1) amortised).
void BM_ChartModelAdd(benchmark::State& state) {
    ChartModel model;
    const auto before = static_cast<int>(state.range(0));
    for (int i = 0; i < before; ++i) model.Add(i, Scan(i));
    int i = before;
    for (auto _ : state) {
        model.Add(static_cast<double>(i), Scan(i));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["held_buckets"] = static_cast<double>(model.HeldBuckets());
}
BENCHMARK(BM_ChartModelAdd)->Arg(0)->Arg(3600)->Arg(86400)->Arg(864000);

// A day at one tick per second: each tick a status refresh and a scan, both to
// the file and to the chart model, without a display. Reports the resident
// memory added (MB) and the time per tick.
void BM_DayAtOneTickPerSecond(benchmark::State& state) {
    constexpr int kSeconds = 86400;
    for (auto _ : state) {
        const double before = ResidentMegabytes();
        const std::string path = LogPath("day");
        {
            Recorder recorder;
            ChartModel model;
            std::string error;
            if (!recorder.StartFile(path, OpenMode::Overwrite, TwoChipColumns(), error))
                state.SkipWithError(error.c_str());
            for (int i = 0; i < kSeconds; ++i) {
                const StatusReadings s = Status(i);
                const MonitorReadings m = Scan(i);
                recorder.Add(s);
                model.Add(i, s);
                recorder.Add(m);
                model.Add(i + 0.05, m);
            }
            state.counters["rss_added_MB"] = ResidentMegabytes() - before;
            state.counters["rows"] = static_cast<double>(recorder.Rows());
            state.counters["held_buckets"] = static_cast<double>(model.HeldBuckets());
            recorder.Stop();
            state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
        }
        std::filesystem::remove(path);
    }
    state.SetItemsProcessed(state.iterations() * kSeconds);
}
BENCHMARK(BM_DayAtOneTickPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
