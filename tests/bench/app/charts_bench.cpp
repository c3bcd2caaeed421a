// What the Charts window costs per polling tick, offscreen: one sample added
// to the chart model, Refresh, and the repaint it causes, with 14 series (two
// chips of five cells, pack, sum of cells, two temperatures) after a minute,
// an hour and a day of samples at one a second, for each time window.
//   bench_charts [--benchmark_filter=...]
// Arguments of each case: seconds of data before the first tick, time window.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QtCharts/QChartView>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/charts_window.h"
#include "core/prompts.h"
#include "recording/chart_model.h"

namespace {

using namespace kelvaro;
using namespace kelvaro::recording;

// Nobody answers: the benchmark never saves.
class NoPrompts final : public Prompts {
public:
    void ShowMessage(Owner, const std::string&, const std::string&) override {}
    Answer AskYesNoCancel(Owner, const std::string&, const std::string&) override { return Answer::Cancel; }
    std::optional<std::string> ChooseFileToOpen(Owner, const std::string&) override { return std::nullopt; }
    std::optional<std::string> ChooseFileToSave(Owner, const std::string&) override { return std::nullopt; }
};

// A two-chip full scan with a little noise on every reading, a slow drift,
// and an over-voltage now and then.
MonitorReadings Scan(long i) {
    MonitorReadings m;
    const auto noise = [i](int k) { return 0.002f * static_cast<float>((i * 7919 + k * 104729) % 11 - 5); };
    const float drift = 0.1f * std::sin(static_cast<float>(i) / 5000.0f);
    for (int chip = 0; chip < 2; ++chip)
        for (int p = 0; p < 5; ++p) m.Cells[chip][p] = 3.7f + drift + 0.01f * p + noise(chip * 5 + p);
    m.PackVoltage = 37.1f + 10 * drift + noise(11);
    m.CellSum = 37.05f + 10 * drift + noise(12);
    m.ExternalCelsius = 25.0f + 3 * drift + noise(13) * 50;
    m.InternalCelsius = 25.9f + 3 * drift + noise(14) * 50;
    m.OverVoltage = i % 3000 == 0;
    m.UnderVoltage = false;
    return m;
}

// Counts the paints of the plots' viewports.
class PaintCounter final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
    long paints = 0;
};

void BM_ChartsTick(benchmark::State& state) {
    const long seconds = state.range(0);
    const auto window = static_cast<int>(state.range(1));
    ChartModel model;
    const double start = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    long i = 0;
    for (; i < seconds; ++i) model.Add(start + static_cast<double>(i), Scan(i));
    NoPrompts prompts;
    CChartsWindow charts(model, prompts);
    charts.WindowList()->setCurrentIndex(window);
    charts.show();
    PaintCounter counter;
    for (QChartView* view : charts.findChildren<QChartView*>()) view->viewport()->installEventFilter(&counter);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    counter.paints = 0;
    // Refresh alone, the rest of a tick being the repaint.
    std::chrono::steady_clock::duration refresh{};
    for (auto _ : state) {
        model.Add(start + static_cast<double>(i), Scan(i));
        ++i;
        const auto before = std::chrono::steady_clock::now();
        charts.Refresh();
        refresh += std::chrono::steady_clock::now() - before;
        // The scene's changes reach the views through posted events, and the
        // views paint on the next pass.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    if (counter.paints < static_cast<long>(state.iterations())) state.SkipWithError("the plots did not repaint");
    state.counters["refresh_ms"] =
        std::chrono::duration<double, std::milli>(refresh).count() / static_cast<double>(state.iterations());
    state.counters["paints_per_tick"] = static_cast<double>(counter.paints) / static_cast<double>(state.iterations());
}

void Cases(benchmark::internal::Benchmark* b) {
    for (long seconds : {60L, 3600L, 86400L})
        for (int window = 0; window < kChartWindows; ++window) b->Args({seconds, window});
}
BENCHMARK(BM_ChartsTick)->Apply(Cases)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
