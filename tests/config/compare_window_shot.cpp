// Shows the compare window for docs/: the main window on the simulated board,
// its configuration saved, three settings changed on the pages, the file
// loaded. Run under a virtual X server and grab the screen
// (scripts/screenshot-config.sh); it quits by itself after a few seconds.
//   compare_window_shot relay|direct|mismatch
// mismatch: a file saved from a two-chip pack on the single-chip one, and
// Apply's question (a real message box) over it.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/qt_prompts.h"
#include "app/utility_dlg.h"
#include "config/configuration_dlg.h"
#include "controls/dialog_units.h"
#include "pages/board_page.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/fake_timer.h"

namespace {

// Finds a widget by its accessible name and exact enough type W, returning the first match in the
// whole window. The result is never null, because a missing name ends the process with status 1,
// so callers chain calls on it directly.
template <typename W>
W* Named(QWidget& root, const char* name) {
    // Pages not shown yet have no widgets: build them without showing them.
    for (auto* page : root.findChildren<kelvaro::CBoardPage*>()) page->EnsureBuilt();
    for (W* w : root.findChildren<W*>())
        if (w->accessibleName() == QString::fromUtf8(name)) return w;
    std::fprintf(stderr, "compare_window_shot: no widget %s\n", name);
    std::exit(1);
}

// Looks only at actions attached to the window itself and compares the full text. The first match
// fires; with no match the call does nothing.
void Trigger(QWidget& window, const char* text) {
    for (QAction* a : window.actions())
        if (a->text() == QString::fromLatin1(text)) return a->trigger();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setFont(kelvaro::DialogFont());
    const std::string mode = argc < 2 ? "relay" : argv[1];
    // Anything but "direct" runs on the relay board, so "mismatch" also gets RelaySingle and takes
    // the relay edits below.
    const bool relay = mode != "direct";
    qvio32::sim::SimConditions quiet;
    quiet.Quiet = true;
    qvio32::sim::SimBoard sim(relay ? qvio32::sim::Arrangement::RelaySingle : qvio32::sim::Arrangement::DirectSingle,
                              quiet);
    // These locals are declared before dlg, so they are destroyed after it and outlive the window
    // built on them.
    kelvaro::ProgramState state;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::FakeSleeper sleeper;
    kelvaro::Link link{sim, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    kelvaro::testing::FakeTimer timer;
    CUtilityDlg dlg(services, true, timer);
    dlg.OnInitDialog();
    dlg.move(0, 0);
    dlg.show();

    // The process id keeps parallel runs apart: process 4242 uses kelvaro-pack-4242.json.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kelvaro-pack-" + std::to_string(::getpid()) + ".json")).string();
    // The file name must be queued before the action fires, because the save starts inside
    // Trigger.
    prompts.saveFiles = {path};
    Trigger(dlg, kelvaro::config::kSaveItem);
    // The save has to finish before any setting changes, or the file could hold the new values and
    // leave no differences to show.
    dlg.WaitForBoard();

    if (relay) {
        Named<QLineEdit>(dlg, "Over Voltage Voltage TripLevel")->setText("4.3");
        Named<QPushButton>(dlg, "Voltage control WRITE")->click();
        dlg.WaitForBoard();
        Named<QLineEdit>(dlg, "CBOnTime")->setText("20");
        Named<QPushButton>(dlg, "Cell Balance Control WRITE")->click();
        dlg.WaitForBoard();
    } else {
        Named<QLineEdit>(dlg, "Power Management OnTime")->setText("9");
        Named<QPushButton>(dlg, "Power Management WRITE")->click();
        dlg.WaitForBoard();
        QComboBox* timeout = Named<QComboBox>(dlg, "Discharge Over Current Time_out");
        // Picks an index that differs from the current one, so there is always a change: 1 becomes
        // 2, anything else becomes 1.
        timeout->setCurrentIndex(timeout->currentIndex() == 1 ? 2 : 1);
    }
    QComboBox* threshold = Named<QComboBox>(dlg, "Discharge Over Current Threshold");
    threshold->setCurrentIndex(threshold->currentIndex() == 2 ? 3 : 2);
    dlg.WaitForBoard();
    Named<QPushButton>(dlg, "Discharge/Charge Set Write")->click();
    dlg.WaitForBoard();

    // Shares state and link with the main window; only the prompts differ.
    kelvaro::QtPrompts asking("kelvaro");
    kelvaro::Services withBoxes{state, link, asking, sleeper};
    if (mode == "mismatch") {
        qvio32::sim::SimBoard two(qvio32::sim::Arrangement::RelayTwo, quiet);
        kelvaro::ProgramState twoState;
        kelvaro::Link twoLink{two, twoState.LinkState, prompts};
        kelvaro::Services twoServices{twoState, twoLink, prompts, sleeper};
        twoLink.DetectChips(kelvaro::kNoOwner);
        // Reuses the path of the first save, so what gets loaded next describes the two-chip pack.
        kelvaro::config::SaveConfigurationFile(twoServices, path);
        kelvaro::config::LoadResult loaded = kelvaro::config::LoadConfigurationFile(path);
        auto* compare =
            new CConfigurationDlg(withBoxes, path, std::move(loaded.Config), std::move(loaded.Warnings), &dlg);
        compare->setAttribute(Qt::WA_DeleteOnClose);
        compare->show();
        // Clicking here directly would block in the message box before the window is placed below.
        // The timer fires only once app.exec runs, and leaves about 4.5 of the 6 seconds with the
        // question on screen.
        QTimer::singleShot(1500, compare, [compare] { compare->ApplyButton()->click(); });
    } else {
        prompts.openFiles = {path};
        Trigger(dlg, kelvaro::config::kLoadItem);
    }
    dlg.WaitForBoard();
    if (auto* compare = dlg.findChild<CConfigurationDlg*>()) {
        compare->resize(compare->width(), 880);
        // right() is the last pixel inside the frame: a frame 700 wide at x 0 gives 699, so this
        // window starts at 707.
        compare->move(dlg.frameGeometry().right() + 8, 0);
        compare->raise();
    }
    // The file can go before the event loop starts, since its contents are already loaded.
    std::remove(path.c_str());
    QTimer::singleShot(6000, &app, &QApplication::quit);
    return app.exec();
}
