#pragma once
// The whole main window over a simulated board, with fake prompts and a hand
// timer, as the main window's tests on the board drive it.
#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/utility_dlg.h"
#include "controls/color_button.h"
#include "controls/led_button.h"
#include "controls/tab_host.h"
#include "core/state.h"
#include "link/registers.h"
#include "pages/board_page.h"
#include "pages/configure/configure_logic.h"
#include "qvio32/none_backend.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_timer.h"
#include "tests/support/refereed_board.h"
#include "tests/support/widget_finders.h"

namespace kelvaro::testing::main_window {

using kelvaro::layout::Id;
using qvio32::sim::Arrangement;
using qvio32::sim::Event;
using qvio32::sim::SimBoard;
namespace chip = kelvaro::chip;
namespace ctrl = kelvaro::ctrl;

using kelvaro::testing::BoardSleeper;
using kelvaro::testing::RefereedBoard;

inline qvio32::sim::SimConditions Quiet() {
    qvio32::sim::SimConditions c;
    c.Quiet = true;
    return c;
}

// The window over a simulated board (or no adapter), with fake prompts and a
// timer that only ticks when the test says so.
struct SimWindow {
    // `prepare` sets the board's conditions before the window starts;
    // `defaults` keeps Save Default's pair across windows, as across runs.
    explicit SimWindow(std::optional<Arrangement> arrangement, const std::function<void(SimBoard&)>& prepare = {},
                       configure::DefaultStore* defaults = nullptr)
        : sim(arrangement ? new RefereedBoard(*arrangement, Quiet()) : nullptr),
          backend(sim ? std::unique_ptr<qvio32::Backend>(sim) : std::make_unique<qvio32::NoneBackend>()),
          sleeper(sim) {
        if (prepare && sim) prepare(*sim);
        dlg = std::make_unique<CUtilityDlg>(services, true, timer);
        if (defaults) dlg->KeepDefaultsIn(*defaults);
        dlg->OnInitDialog();
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }

    // One polling interval passes on the board, then the timer fires.
    void Tick() {
        ASSERT_TRUE(timer.active);
        sim->AdvanceMs(timer.period);
        dlg->OnPollTimer();
        Settle();
    }
    // The board thread has run what the window handed it.
    void Settle() { ASSERT_TRUE(dlg->WaitForBoard()); }
    void Click(Id id) {
        QTest::mouseClick(dlg->Control(id), Qt::LeftButton);
        Settle();
    }
    // A choice from a drop-down list by keyboard, as a user makes it.
    void Choose(Id list, int index) {
        QComboBox* combo = dlg->ComboBox(list);
        combo->setFocus();
        while (combo->currentIndex() < index) QTest::keyClick(combo, Qt::Key_Down);
        while (combo->currentIndex() > index) QTest::keyClick(combo, Qt::Key_Up);
        Settle();
    }
    template <typename W>
    W* PageWidget(int page, const QString& name) const {
        // A page not shown yet has no widgets: build them, as a show would, without showing it.
        if (auto* lazy = qobject_cast<kelvaro::CBoardPage*>(dlg->TabHost()->Page(page))) lazy->EnsureBuilt();
        return kelvaro::testing::RequireNamed<W>(*dlg->TabHost()->Page(page), name);
    }
    uint32_t LampState(Id id) const { return dlg->Lamp(id)->State(); }
    uint32_t ColorIndex(Id id) const { return dlg->ColorButton(id)->ColorIndex(); }
    bool Enabled(Id id) const { return dlg->Control(id)->isEnabled(); }
    bool Checked(Id id) const { return dlg->CheckBox(id)->isChecked(); }

    kelvaro::ProgramState state;
    SimBoard* sim;
    std::unique_ptr<qvio32::Backend> backend;
    kelvaro::testing::FakePrompts prompts;
    BoardSleeper sleeper;
    kelvaro::Link link{*backend, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    kelvaro::testing::FakeTimer timer;
    std::unique_ptr<CUtilityDlg> dlg;
};

inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace kelvaro::testing::main_window
