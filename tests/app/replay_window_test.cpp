// A session recorded with the trace on the simulated board, replayed into a
// new window from the trace alone: the window shows the same. A trace edited
// by one written byte diverges at that line, and the window then behaves as
// with a board that stopped answering.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/utility_dlg.h"
#include "controls/color_button.h"
#include "controls/led_button.h"
#include "controls/tab_host.h"
#include "core/state.h"
#include "qvio32/replay_backend.h"
#include "qvio32/sim/sim_board.h"
#include "qvio32/trace_backend.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_sleeper.h"
#include "tests/support/fake_timer.h"
#include "tests/support/refereed_board.h"
#include "tests/support/temp_dir.h"

namespace {

using kelvaro::layout::Id;
using qvio32::sim::Arrangement;

// What the user sees: messages, the Monitor page's fields, the lamps and FET buttons.
struct Seen {
    std::vector<std::string> messages;
    std::vector<std::string> fields;
    bool operator==(const Seen&) const = default;
};

// Start-up, then the Monitor page shown and its Refresh clicked.
Seen RunSession(qvio32::Backend& io, kelvaro::Sleeper& sleeper) {
    kelvaro::ProgramState state;
    kelvaro::testing::FakePrompts prompts;
    kelvaro::Link link{io, state.LinkState, prompts};
    kelvaro::Services services{state, link, prompts, sleeper};
    kelvaro::testing::FakeTimer timer;
    CUtilityDlg dlg(services, true, timer);
    dlg.OnInitDialog();
    dlg.show();
    dlg.TabHost()->SetCurrentIndex(2);
    EXPECT_TRUE(dlg.WaitForBoard());
    QWidget* monitor = dlg.TabHost()->Page(2);
    for (QPushButton* button : monitor->findChildren<QPushButton*>())
        if (button->accessibleName() == "Monitor Refresh") QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(dlg.WaitForBoard());
    Seen seen{prompts.Messages(), {}};
    for (QLineEdit* field : monitor->findChildren<QLineEdit*>())
        seen.fields.push_back(field->accessibleName().toStdString() + "=" + field->text().toStdString());
    for (Id lamp : {Id::LampWakeUp, Id::LampExtOverTemp, Id::LampShortCircuit})
        seen.fields.push_back(std::to_string(dlg.Lamp(lamp)->State()));
    for (Id fet : {Id::Dfet, Id::Cfet}) seen.fields.push_back(std::to_string(dlg.ColorButton(fet)->ColorIndex()));
    return seen;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ReplayWindow : public ::testing::TestWithParam<Arrangement> {};

TEST_P(ReplayWindow, ARecordedSessionReplaysIntoTheSameWindow) {
    kelvaro::testing::TempDir dir("kelvaro-replay");
    const auto tracePath = dir / "session.trace";
    Seen recorded;
    {
        kelvaro::testing::RefereedBoard board(GetParam());  // with noise: the trace carries the readings
        std::FILE* out = std::fopen(tracePath.c_str(), "w");
        ASSERT_NE(out, nullptr);
        qvio32::TraceBackend trace(board, out);
        kelvaro::testing::BoardSleeper sleeper(board);
        recorded = RunSession(trace, sleeper);
        std::fclose(out);
    }
    ASSERT_FALSE(recorded.fields.empty());

    std::string error;
    auto replay = qvio32::MakeReplayBackend(tracePath.string(), error);
    ASSERT_NE(replay, nullptr) << error;
    auto& backend = static_cast<qvio32::ReplayBackend&>(*replay);
    kelvaro::testing::FakeSleeper sleeper;
    EXPECT_EQ(RunSession(backend, sleeper), recorded);
    EXPECT_EQ(backend.Divergence(), "");
    EXPECT_EQ(backend.Remaining(), 0u);
}

TEST_P(ReplayWindow, ATraceEditedByOneByteDivergesAtItsLine) {
    kelvaro::testing::TempDir dir("kelvaro-replay");
    const auto tracePath = dir / "session.trace";
    Seen recorded;
    {
        kelvaro::testing::RefereedBoard board(GetParam());
        std::FILE* out = std::fopen(tracePath.c_str(), "w");
        ASSERT_NE(out, nullptr);
        qvio32::TraceBackend trace(board, out);
        kelvaro::testing::BoardSleeper sleeper(board);
        recorded = RunSession(trace, sleeper);
        std::fclose(out);
    }
    // The written byte to edit: the scan control message of the Monitor page's Refresh, the last 21H write.
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(tracePath));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    const std::string scanWrite =
        GetParam() == Arrangement::RelaySingle ? "data=[E1 02 01" : "reg=0021 count=2 data=[01";
    size_t edited = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(scanWrite) != std::string::npos) edited = i;
    ASSERT_NE(edited, 0u);
    const size_t at = lines[edited].find(scanWrite) + scanWrite.size() - 1;
    lines[edited][at] = '2';  // "select one channel" becomes another byte
    std::ofstream(tracePath) << [&] {
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        return all;
    }();

    std::string error;
    auto replay = qvio32::MakeReplayBackend(tracePath.string(), error);
    ASSERT_NE(replay, nullptr) << error;
    auto& backend = static_cast<qvio32::ReplayBackend&>(*replay);
    backend.SetReport(nullptr);
    kelvaro::testing::FakeSleeper sleeper;
    const Seen replayed = RunSession(backend, sleeper);
    EXPECT_EQ(backend.DivergenceLine(), static_cast<int>(edited + 1));
    EXPECT_NE(backend.Divergence().find("expected " +
                                        lines[edited].substr(lines[edited].find(' ') + 1,
                                                             lines[edited].find(" -> ") - lines[edited].find(' ') - 1)),
              std::string::npos)
        << backend.Divergence();
    // From there on nothing answers: the refresh reports the failed handshake.
    EXPECT_NE(replayed, recorded);
    EXPECT_FALSE(replayed.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Arrangements, ReplayWindow,
                         ::testing::Values(Arrangement::RelaySingle, Arrangement::DirectSingle), [](const auto& info) {
                             return info.param == Arrangement::RelaySingle ? std::string("relay")
                                                                           : std::string("direct");
                         });

}  // namespace
