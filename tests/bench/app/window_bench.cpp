// Window timings on the simulated board, one measurement per process:
//   bench_window first-paint bare|kelvaro [ARRANGEMENT]
//     milliseconds from main() to the window's first expose ("mapped") and to
//     its first paint, for a bare QDialog of the main window's size or for
//     the Kelvaro main window after its start-up.
//   bench_window press ARRANGEMENT PRESSES [CHARTS_WINDOW]
//     Auto polling at 1 s with the Monitor page shown; a second thread presses
//     the mouse on a check box at random moments (as a user would, whatever the
//     window is doing) and the time to that box's repaint is recorded. With
//     CHARTS_WINDOW (0 "1 min" to 3 "Everything"), a recording runs and the
//     Charts window is open on that time window over a day of earlier samples.
//   bench_window hops ARRANGEMENT TICKS
//     Auto polling with the Monitor page shown, ticked by hand: the calls the
//     board thread hands to the window per polling tick, those it waits for
//     ("blocking") and those it only posts.
// Prints one "key=value" line per figure; tests/bench/app/window_timings.sh
// runs it many times and summarises.
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/charts_window.h"
#include "app/main_window_layout.h"
#include "app/qt_prompts.h"
#include "app/recording_control.h"
#include "app/showing_sleeper.h"
#include "app/utility_dlg.h"
#include "controls/dialog_units.h"
#include "controls/tab_host.h"
#include "controls/ui_thread.h"
#include "core/poll_timer.h"
#include "core/sleeper.h"
#include "core/state.h"
#include "link/link.h"
#include "main/qt_application.h"
#include "qvio32/sim/sim_board.h"
#include "qvio32/sim/sim_options.h"
#include "recording/chart_model.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSettleMs = 3000;
const Clock::time_point kStart = Clock::now();

double MsSince(Clock::time_point t0, Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

// Notes the first expose of a window and the first paint of one widget.
class FirstPaint final : public QObject {
public:
    explicit FirstPaint(QWidget* window) : window_(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && mapped_ < 0 && window_->windowHandle() == watched &&
            window_->windowHandle()->isExposed())
            mapped_ = MsSince(kStart, Clock::now());
        // The window's first paint event starts the first frame; its children
        // paint in the same pass, and the next turn of the event loop comes
        // after the frame is on the screen.
        if (event->type() == QEvent::Paint && !painting_ && watched == window_) {
            painting_ = true;
            QTimer::singleShot(0, qApp, [this] {
                painted_ = MsSince(kStart, Clock::now());
                QCoreApplication::quit();
            });
        }
        return false;
    }
    double mapped_ = -1, painted_ = -1;
    bool painting_ = false;

private:
    QWidget* window_;
};

// The simulated board as `--board sim:ARRANGEMENT` makes it (its clock is the real one).
std::unique_ptr<qvio32::Backend> Board(const char* arrangement) {
    std::string error;
    std::unique_ptr<qvio32::Backend> board = qvio32::sim::MakeSimBackend(std::string(":") + arrangement, error);
    if (!board) std::fprintf(stderr, "%s\n", error.c_str());
    return board;
}

// The window's seams over that board, as CUtilityApp builds them.
struct Kelvaro {
    explicit Kelvaro(std::unique_ptr<qvio32::Backend> board) : sim(std::move(board)) {}
    std::unique_ptr<qvio32::Backend> sim;
    kelvaro::ProgramState state;
    kelvaro::QtPrompts prompts{"kelvaro"};
    kelvaro::ThreadSleeper sleeper;
    kelvaro::ShowingSleeper showingSleeper{sleeper};
    kelvaro::Link link{*sim, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, showingSleeper};
};

int MeasureFirstPaint(int argc, char** argv, bool bare, const char* arrangementText) {
    std::unique_ptr<qvio32::Backend> sim = bare ? nullptr : Board(arrangementText);
    if (!bare && !sim) return 2;
    const auto app = kelvaro::main::MakeApplication(argc, argv);
    std::unique_ptr<QDialog> bareDialog;
    std::unique_ptr<Kelvaro> board;
    std::unique_ptr<CUtilityDlg> dlg;
    QWidget* window = nullptr;
    if (bare) {
        bareDialog = std::make_unique<QDialog>();
        const kelvaro::DialogBaseUnits units = kelvaro::DialogUnits();
        bareDialog->setFixedSize(kelvaro::DluToPixelsX(kelvaro::layout::kWindowWidth, units),
                                 kelvaro::DluToPixelsY(kelvaro::layout::kWindowHeight, units));
        window = bareDialog.get();
    } else {
        board = std::make_unique<Kelvaro>(std::move(sim));
        dlg = std::make_unique<CUtilityDlg>(board->services, true);
        dlg->OnInitDialog();
        window = dlg.get();
    }
    FirstPaint watch(window);
    app->installEventFilter(&watch);
    window->show();
    app->exec();
    std::printf("mapped_ms=%.2f\npaint_ms=%.2f\n", watch.mapped_, watch.painted_);
    return watch.painted_ < 0 ? 1 : 0;
}

// Records the time of each repaint of the pressed box.
class PaintClock final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            std::lock_guard<std::mutex> lock(m);
            paints.push_back(Clock::now());
        }
        return false;
    }
    std::mutex m;
    std::vector<Clock::time_point> paints;
};

// A day of two-chip scans at one a second, ending now: a little noise on
// every reading, a slow drift, and an over-voltage now and then (as
// bench_charts has them).
void FillDay(kelvaro::recording::ChartModel& model) {
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    for (long i = 0; i < 86400; ++i) {
        kelvaro::MonitorReadings m;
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
        model.Add(now - 86400.0 + static_cast<double>(i), m);
    }
}

int MeasurePress(int argc, char** argv, const char* arrangementText, int presses, int chartsWindow) {
    std::unique_ptr<qvio32::Backend> sim = Board(arrangementText);
    if (!sim) return 2;
    const auto app = kelvaro::main::MakeApplication(argc, argv);
    Kelvaro board(std::move(sim));
    CUtilityDlg dlg(board.services, true);
    dlg.OnInitDialog();
    // A configured pack (the direct arrangement has no controller to ask): five
    // cells on the main chip, six on the companion.
    board.state.MainCellPartition = 5;
    board.state.CompanionCellPartition = 6;
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("kelvaro-bench-press-" + std::to_string(::getpid()) + ".csv");
    if (chartsWindow >= 0) {
        if (!dlg.StartRecording(log.string())) return 1;
        // The run so far, as if the recording had been going for a day; only the
        // harness writes into the window's model.
        FillDay(const_cast<kelvaro::recording::ChartModel&>(dlg.Recording()->Chart()));
        dlg.ShowCharts()->WindowList()->setCurrentIndex(chartsWindow);
    }
    dlg.show();
    // Some time at the window before the user opens the Monitor page.
    QTimer::singleShot(kSettleMs, &dlg, [&dlg] {
        dlg.TabHost()->SetCurrentIndex(2);  // Monitor
        dlg.CheckBox(kelvaro::layout::Id::Auto)->click();
    });

    // A box with no board action behind a press: pressing and releasing
    // outside it only repaints it.
    QCheckBox* target = dlg.CheckBox(kelvaro::layout::Id::Auto);
    PaintClock clock;
    target->installEventFilter(&clock);
    const QPointF inside(4, target->height() / 2.0);
    const QPointF outside(-200, -200);
    const QPointF insideGlobal = target->mapToGlobal(inside);
    const QPointF outsideGlobal = target->mapToGlobal(outside);

    QPointingDevice::primaryPointingDevice();  // made here, not by the first event built on the user's thread
    std::vector<Clock::time_point> pressed;
    std::atomic<bool> done{false};
    std::thread user([&] {
        std::mt19937 random(42);
        std::uniform_int_distribution<int> gapMs(200, 600);
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs + 1500));
        for (int i = 0; i < presses; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
            {
                std::lock_guard<std::mutex> lock(clock.m);
                pressed.push_back(Clock::now());
            }
            QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, inside, insideGlobal,
                                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, outside, outsideGlobal,
                                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        done = true;
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); });
    });
    app->exec();
    user.join();
    if (chartsWindow >= 0) {
        dlg.StopRecording();
        std::filesystem::remove(log);
    }
    dlg.close();

    std::vector<double> latency;
    {
        std::lock_guard<std::mutex> lock(clock.m);
        for (Clock::time_point p : pressed) {
            const auto next = std::lower_bound(clock.paints.begin(), clock.paints.end(), p);
            if (next != clock.paints.end()) latency.push_back(MsSince(p, *next));
        }
    }
    for (double ms : latency) std::printf("press_ms=%.2f\n", ms);
    return latency.size() == static_cast<size_t>(presses) ? 0 : 1;
}

// A polling timer that ticks when told to.
class HandTimer final : public kelvaro::PollTimer {
public:
    void Start(unsigned) override { active_ = true; }
    void Stop() override { active_ = false; }
    bool IsActive() const override { return active_; }

private:
    bool active_ = false;
};

int MeasureHops(int argc, char** argv, const char* arrangementText, int ticks) {
    std::unique_ptr<qvio32::Backend> sim = Board(arrangementText);
    if (!sim || ticks <= 0) return 2;
    const auto app = kelvaro::main::MakeApplication(argc, argv);
    Kelvaro board(std::move(sim));
    HandTimer timer;
    CUtilityDlg dlg(board.services, true, timer);
    dlg.OnInitDialog();
    // A configured pack, as the press measurement has it; the state is the board thread's.
    dlg.Board().Post([&board] {
        board.state.MainCellPartition = 5;
        board.state.CompanionCellPartition = 6;
    });
    dlg.show();
    dlg.TabHost()->SetCurrentIndex(2);  // Monitor
    dlg.CheckBox(kelvaro::layout::Id::Auto)->click();
    if (!dlg.WaitForBoard() || !timer.IsActive()) return 1;
    kelvaro::UiHopCounts& hops = kelvaro::UiHops();
    const long blocking0 = hops.Blocking, posted0 = hops.Posted;
    for (int i = 0; i < ticks; ++i) {
        dlg.OnPollTimer();
        if (!dlg.WaitForBoard()) return 1;
    }
    std::printf("blocking_per_tick=%.2f\nposted_per_tick=%.2f\n",
                static_cast<double>(hops.Blocking - blocking0) / ticks,
                static_cast<double>(hops.Posted - posted0) / ticks);
    dlg.close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "first-paint") == 0)
        return MeasureFirstPaint(argc, argv, std::strcmp(argv[2], "bare") == 0, argc > 3 ? argv[3] : "relay-single");
    if (argc >= 4 && std::strcmp(argv[1], "press") == 0)
        return MeasurePress(argc, argv, argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : -1);
    if (argc >= 4 && std::strcmp(argv[1], "hops") == 0) return MeasureHops(argc, argv, argv[2], std::atoi(argv[3]));
    std::fprintf(stderr,
                 "usage: %s first-paint bare|kelvaro [ARRANGEMENT] | press ARRANGEMENT PRESSES [CHARTS_WINDOW] | hops "
                 "ARRANGEMENT TICKS\n",
                 argv[0]);
    return 2;
}
