// Shows the Charts window for docs/: the main window on the simulated board
// recording a two-minute run with Auto polling (simulated time, ticked by hand
// as fast as the board answers), then "Charts...". Run under a virtual X server
// and grab the screen (scripts/screenshot-charts.sh); it also writes the Charts
// window alone to OUTPUT_PNG and the run's log to OUTPUT_CSV, and quits by itself.
//   charts_window_shot [SIM_OPTIONS] [OUTPUT_PNG] [OUTPUT_CSV] [SECONDS]
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/charts_window.h"
#include "app/utility_dlg.h"
#include "controls/dialog_units.h"
#include "controls/tab_host.h"
#include "core/state.h"
#include "qvio32/sim/sim_board.h"
#include "recording/recorder.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_timer.h"
#include "tests/support/refereed_board.h"

namespace {

// The board's time, from a fixed wall-clock start.
class BoardClock final : public kelvaro::recording::RecorderClock {
public:
    explicit BoardClock(const qvio32::sim::SimBoard& board) : board_(board), start_(std::chrono::system_clock::now()) {}
    std::chrono::system_clock::time_point Wall() const override {
        return start_ + std::chrono::milliseconds(board_.NowMs());
    }
    std::chrono::steady_clock::time_point Steady() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(board_.NowMs()));
    }

private:
    const qvio32::sim::SimBoard& board_;
    std::chrono::system_clock::time_point start_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setFont(kelvaro::DialogFont());
    const std::string options = argc > 1 ? argv[1] : ":relay-two,overvoltage-after=20";
    const QString png = QString::fromLocal8Bit(argc > 2 ? argv[2] : "charts.png");
    const std::string csv = argc > 3 ? argv[3] : "charts-run.csv";
    const int seconds = argc > 4 ? std::stoi(argv[4]) : 120;

    qvio32::sim::Arrangement arrangement{};
    qvio32::sim::SimConditions conditions;
    std::string error;
    if (!qvio32::sim::ParseSimOptions(options, arrangement, conditions, error)) {
        std::fprintf(stderr, "charts_window_shot: %s\n", error.c_str());
        return 2;
    }
    qvio32::sim::SimBoard sim(arrangement, conditions);
    kelvaro::ProgramState state;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::BoardSleeper sleeper(sim);
    BoardClock clock(sim);
    kelvaro::Link link{sim, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    kelvaro::testing::FakeTimer timer;
    CUtilityDlg dlg(services, true, timer);
    dlg.UseRecorderClock(clock);
    dlg.OnInitDialog();
    // The direct arrangement has no controller partition to read: the Pack page's choice.
    if (!state.LinkState.RelayMode) state.MainCellPartition = 6;
    dlg.move(0, 0);
    dlg.show();  // the Monitor page measures only while it is shown
    std::remove(csv.c_str());
    if (!dlg.RecordFromStartUp(csv)) {
        std::fprintf(stderr, "charts_window_shot: %s\n", dlg.RecordingLine()->text().toLocal8Bit().constData());
        return 1;
    }
    // Each tick runs on the board thread; wait for it so none is skipped as busy.
    dlg.WaitForBoard();
    while (timer.active && sim.NowMs() < seconds * 1000) {
        sim.AdvanceMs(timer.period);
        dlg.OnPollTimer();
        dlg.WaitForBoard();
    }
    CChartsWindow* charts = dlg.ShowCharts();
    charts->WindowList()->setCurrentIndex(static_cast<int>(kelvaro::recording::ChartWindow::Everything));
    charts->move(dlg.frameGeometry().right() + 8, 0);
    for (const std::string& m : prompts.Messages())
        std::fprintf(stderr, "charts_window_shot: message: %s\n", m.c_str());
    QTimer::singleShot(1500, [&] {
        charts->Refresh();
        if (!charts->grab().save(png, "PNG")) std::fprintf(stderr, "charts_window_shot: cannot write the image\n");
    });
    QTimer::singleShot(5000, [&] {
        dlg.StopRecording();
        app.quit();
    });
    return app.exec();
}
