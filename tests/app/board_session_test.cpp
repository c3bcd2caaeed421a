// The window and the board thread: the board thread alone uses the board, and
// a polling tick hands the window its changes without waiting for it.
#include <gtest/gtest.h>

#include "controls/ui_thread.h"
#include "tests/app/sim_window.h"

namespace kelvaro::testing::main_window {
namespace {

TEST(BoardSessionDeathTest, TheWindowsThreadCallingThePanelsLogicStopsAtTheLink) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SimWindow w(Arrangement::RelaySingle);
    // A handler that forgot to post its sequence to the board thread.
    EXPECT_DEATH(w.dlg->Panels()->Status.StatusRefresh(), "the board link used on a thread that does not own it");
}

struct TickCase {
    const char* name;
    Arrangement arrangement;
};

class PollingTickHops : public ::testing::TestWithParam<TickCase> {};

// With Auto polling and the Monitor page shown, a tick reads the status, the
// cells and the temperatures; the board thread never waits for the window, and
// the window gets all the tick shows in one posted call (the program's own
// sleeper also sends what is kept before each wait; the test's does not).
TEST_P(PollingTickHops, ATickPostsOnceAndNeverWaitsForTheWindow) {
    SimWindow w(GetParam().arrangement);
    // A configured pack (a direct board would ask the user for it): the state is the board thread's.
    w.dlg->Board().Post([&w] {
        w.state.MainCellPartition = 5;
        w.state.CompanionCellPartition = 6;
    });
    w.dlg->TabHost()->SetCurrentIndex(2);  // Monitor
    w.Settle();
    w.Click(Id::Auto);
    ASSERT_TRUE(w.Checked(Id::Auto));
    UiHopCounts& hops = UiHops();
    for (int tick = 0; tick < 3; ++tick) {
        const long blocking = hops.Blocking, posted = hops.Posted;
        w.Tick();
        EXPECT_EQ(hops.Blocking - blocking, 0) << "tick " << tick;
        EXPECT_EQ(hops.Posted - posted, 1) << "tick " << tick;
    }
    EXPECT_TRUE(w.Checked(Id::Auto));
    EXPECT_TRUE(w.prompts.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Arrangements, PollingTickHops,
                         ::testing::Values(TickCase{"RelaySingle", Arrangement::RelaySingle},
                                           TickCase{"RelayTwo", Arrangement::RelayTwo},
                                           TickCase{"DirectSingle", Arrangement::DirectSingle},
                                           TickCase{"DirectTwo", Arrangement::DirectTwo}),
                         [](const ::testing::TestParamInfo<TickCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvaro::testing::main_window
