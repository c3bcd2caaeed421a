// Renders the main window for docs/ on the simulated board, in the light
// theme or a dark palette, after a short circuit has tripped (a red lamp with
// its mark, DFET off): what the captions and lamps look like in each. Needs
// no display (it renders offscreen).
//   main_window_shot light|dark OUTPUT_PNG
#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QTest>
#include <cstdio>
#include <string>

#include "app/utility_dlg.h"
#include "controls/dialog_units.h"
#include "core/state.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/fake_timer.h"

namespace {

// Builds the palette for the dark argument. Most colours are set for all widget states at once,
// and the disabled greys are then laid over them.
QPalette DarkPalette() {
    QPalette p;
    const QColor window(0x2d, 0x2d, 0x2d), base(0x1e, 0x1e, 0x1e), text(0xf0, 0xf0, 0xf0);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Light, QColor(0x55, 0x55, 0x55));
    p.setColor(QPalette::Midlight, QColor(0x48, 0x48, 0x48));
    p.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // setColor without a group writes the active, inactive and disabled groups together, so these
    // three must come after the general calls or the greys would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    // argc is tested first, so argv[1] is read only when it exists. A usage error exits with 2,
    // later failures with 1.
    if (argc != 3 || (std::string(argv[1]) != "light" && std::string(argv[1]) != "dark")) {
        std::fprintf(stderr, "usage: main_window_shot light|dark OUTPUT_PNG\n");
        return 2;
    }
    // Must precede the QApplication constructor, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(kelvaro::DialogFont());
    if (std::string(argv[1]) == "dark") {
        // Fusion paints from the palette, whereas a native style may ignore parts of it.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());
    }
    qvio32::sim::SimConditions quiet;
    quiet.Quiet = true;
    qvio32::sim::SimBoard sim(qvio32::sim::Arrangement::RelaySingle, quiet);
    // Locals are destroyed in reverse order, so the dialog goes before the services, link, state
    // and board it was built on.
    kelvaro::ProgramState state;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::testing::FakeSleeper sleeper;
    kelvaro::Link link{sim, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    kelvaro::testing::FakeTimer timer;
    CUtilityDlg dlg(services, true, timer);
    dlg.OnInitDialog();
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg)) return 1;
    // Triggered after start-up, so the window learns of the fault only through the refresh below.
    sim.Trigger(qvio32::sim::Event::ShortCircuit);
    // click() does nothing on a disabled button, so start-up must have found the chip.
    static_cast<QAbstractButton*>(dlg.Control(kelvaro::layout::Id::StatusRefresh))->click();
    // The refresh runs on the board thread; grabbing without this wait could catch the old lamps.
    dlg.WaitForBoard();
    QApplication::processEvents();
    // save() takes the image format from the file suffix, and fails on an unknown one.
    if (!dlg.grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "main_window_shot: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
