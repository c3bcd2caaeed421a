// A recording nobody watches (kelvaro --record): on a flaky board no box ever
// opens, each message becomes a row of the log and a status-line text, and
// polling goes on at the next tick.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/unattended_prompts.h"
#include "app/utility_dlg.h"
#include "core/state.h"
#include "qvio32/sim/sim_board.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_timer.h"
#include "tests/support/refereed_board.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvaro::layout::Id;
using qvio32::sim::Arrangement;
using qvio32::sim::SimBoard;

std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The window as `kelvaro --record` runs it, with a hand timer; the prompts a
// box would use are a FakePrompts that must never be reached.
struct UnattendedWindow {
    UnattendedWindow(Arrangement arrangement, qvio32::sim::SimConditions conditions,
                     const std::function<void(SimBoard&)>& prepare = {})
        : sim(new SimBoard(arrangement, conditions)), backend(sim), sleeper(sim) {
        if (prepare) prepare(*sim);
        dlg = std::make_unique<CUtilityDlg>(services, true, timer);
        dlg->RunUnattended(unattended);
        dlg->OnInitDialog();
        dlg->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    ~UnattendedWindow() {
        dlg.reset();
        std::fclose(err);
    }
    void Settle() { ASSERT_TRUE(dlg->WaitForBoard()); }
    void Tick() {
        ASSERT_TRUE(timer.active) << "polling ended";
        sim->AdvanceMs(timer.period);
        dlg->OnPollTimer();
        Settle();
    }
    bool Checked(Id id) const { return dlg->CheckBox(id)->isChecked(); }

    kelvaro::ProgramState state;
    SimBoard* sim;
    std::unique_ptr<qvio32::Backend> backend;
    kelvaro::testing::FakePrompts boxes;
    std::FILE* err = std::tmpfile();
    kelvaro::UnattendedPrompts unattended{boxes, err};
    kelvaro::testing::BoardSleeper sleeper;
    kelvaro::Link link{*backend, state.LinkState, unattended};
    kelvaro::Services services{state, link, unattended, sleeper};
    kelvaro::testing::FakeTimer timer;
    std::unique_ptr<CUtilityDlg> dlg;
};

TEST(UnattendedRecording, AFlakyBoardKeepsAddingRowsAndOpensNoBox) {
    const kelvaro::testing::TempDir dir("kelvaro-unattended");
    const std::filesystem::path file = dir.Path() / "rec.csv";
    qvio32::sim::SimConditions flaky;
    flaky.Quiet = true;
    UnattendedWindow w(Arrangement::RelayTwo, flaky);
    ASSERT_TRUE(w.dlg->RecordFromStartUp(file.string()));
    w.Settle();
    ASSERT_TRUE(w.timer.active);
    // From now on a twentieth of the transfers fail, always the same ones.
    w.sim->SetRandomFailures(0.05, 3);

    size_t rowsAtFirstFailure = 0;
    for (int tick = 0; tick < 40; ++tick) {
        w.Tick();
        if (!rowsAtFirstFailure && !w.unattended.Reported().empty()) rowsAtFirstFailure = ReadLines(file).size();
        // The pair shows what polling is: one box, never both.
        EXPECT_NE(w.Checked(Id::Manual), w.Checked(Id::Auto));
    }
    EXPECT_TRUE(w.boxes.shown.empty()) << w.boxes.shown.front().text;
    ASSERT_GT(rowsAtFirstFailure, 0u) << "the seed no longer makes a transfer fail";
    EXPECT_TRUE(w.timer.active);
    EXPECT_TRUE(w.Checked(Id::Auto));

    const std::vector<std::string> lines = ReadLines(file);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].ends_with(",Message\r"));
    // The simulated pack's partition 75H names seven companion cells; the scan reads five.
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) {
                               return l.find("Not in the log: QV5533 CELL6, QV5533 CELL7") != std::string::npos;
                           }),
              lines.end());
    EXPECT_GT(lines.size(), rowsAtFirstFailure + 20) << "rows went on after the first failure";
    // Every message is a row: its text last, every reading empty.
    const std::vector<std::string> reported = w.unattended.Reported();
    for (const std::string& text : reported) {
        const auto row = std::find_if(lines.begin(), lines.end(),
                                      [&](const std::string& l) { return l.ends_with(",," + text + "\r"); });
        EXPECT_NE(row, lines.end()) << text;
    }
    EXPECT_EQ(w.dlg->StatusLine()->currentMessage().toStdString(), reported.back());
    // The scans after the first failure read again: rows with cell readings.
    const auto measured = std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(rowsAtFirstFailure), lines.end(),
                                        [](const std::string& l) { return l.find(",3.7") != std::string::npos; });
    EXPECT_GT(measured, 10);
}

TEST(UnattendedRecording, AStartUpMessageIsARowOnceTheLogStarts) {
    const kelvaro::testing::TempDir dir("kelvaro-unattended");
    const std::filesystem::path file = dir.Path() / "start.csv";
    // With this seed a transfer of the start-up fails and says so; nobody closes a box.
    qvio32::sim::SimConditions flaky;
    flaky.Quiet = true;
    flaky.FailRate = 0.05;
    flaky.Seed = 3;
    UnattendedWindow w(Arrangement::RelayTwo, flaky);
    const std::vector<std::string> atStart = w.unattended.Reported();
    ASSERT_FALSE(atStart.empty()) << "the seed no longer fails a start-up transfer";
    ASSERT_TRUE(w.dlg->RecordFromStartUp(file.string()));
    w.Settle();
    for (int tick = 0; tick < 5; ++tick) w.Tick();
    EXPECT_TRUE(w.boxes.shown.empty());
    const std::vector<std::string> lines = ReadLines(file);
    ASSERT_GT(lines.size(), atStart.size() + 5);
    for (size_t k = 0; k < atStart.size(); ++k)
        EXPECT_TRUE(lines[k + 1].ends_with(",," + atStart[k] + "\r")) << lines[k + 1];
    // Standard error has it too, at once.
    std::rewind(w.err);
    char text[256] = {};
    ASSERT_NE(std::fgets(text, sizeof text, w.err), nullptr);
    EXPECT_EQ(std::string(text), "kelvaro: " + atStart.front() + "\n");
}

TEST(UnattendedPrompts, QuestionsAreAnsweredNoAndMessagesWaitForTheReporter) {
    kelvaro::testing::FakePrompts boxes;
    std::FILE* err = std::tmpfile();
    kelvaro::UnattendedPrompts prompts(boxes, err);
    prompts.Tell(kelvaro::kNoOwner, "first");
    EXPECT_EQ(prompts.Ask(kelvaro::kNoOwner, "Overwrite?"), kelvaro::Answer::No);
    EXPECT_FALSE(prompts.ChooseFileToSave(kelvaro::kNoOwner, "*.csv").has_value());
    std::vector<std::string> got;
    prompts.SetReporter([&](const std::string& t) { got.push_back(t); });
    prompts.Tell(kelvaro::kNoOwner, "second");
    EXPECT_EQ(got, (std::vector<std::string>{"first", std::string("Overwrite?") + kelvaro::kUnattendedNoText,
                                             kelvaro::kUnattendedNoFileText, "second"}));
    EXPECT_TRUE(boxes.shown.empty());
    std::fclose(err);
}

}  // namespace
