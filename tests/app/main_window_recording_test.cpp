// The main window recording on the simulated board: the log's rows as the
// Monitor page showed them, a full file, a failing adapter, recording from
// start-up, and the Charts window.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/charts_window.h"
#include "app/recording_control.h"
#include "app/utility_dlg.h"
#include "controls/color_button.h"
#include "controls/led_button.h"
#include "controls/tab_host.h"
#include "image_patch/image_patch.h"
#include "link/registers.h"
#include "pages/board_page.h"
#include "qvio32/none_backend.h"
#include "qvio32/sim/sim_board.h"
#include "recording/chart_model.h"
#include "tests/app/sim_window.h"
#include "tests/support/fake_prompts.h"
#include "tests/support/fake_timer.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/refereed_board.h"
#include "tests/support/temp_dir.h"
#include "tests/support/widget_finders.h"

namespace {

using namespace kelvaro::testing::main_window;

// --- Recording ---

// CSV fields of one line (the log has no quoted fields: no text contains a comma).
std::vector<std::string> Fields(const std::string& line) {
    // Empty fields are kept, since they carry meaning in the log: "a,,b" gives three fields, the
    // middle one empty. The carriage return of the CRLF line end is dropped, so it does not stick
    // to the last field.
    std::vector<std::string> out;
    std::string field;
    for (char c : line) {
        if (c == ',') {
            out.push_back(field);
            field.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here. A line ending in a comma
    // therefore ends in an empty field, and an empty line gives one empty field.
    out.push_back(field);
    return out;
}

// The value of column `name` in `row`, formatted as the Monitor page shows numbers.
std::string Shown(const std::vector<std::string>& header, const std::vector<std::string>& row, const std::string& name,
                  const char* format = "%4.3f") {
    const auto at = std::find(header.begin(), header.end(), name);
    // A missing column comes back as a text no page field shows, so the comparison fails and names
    // the column.
    if (at == header.end()) return "no column " + name;
    // The row must have as many fields as the header; the tests compare the two sizes before they
    // get here.
    const std::string& text = row[static_cast<size_t>(at - header.begin())];
    // An empty field means "not measured" and stays empty; std::stod would throw on it.
    if (text.empty()) return "";
    char out[32];
    // Rounds the logged number as the page does, so the two texts can be compared directly:
    // 3.70012 in the log becomes "3.700".
    std::snprintf(out, sizeof out, format, std::stod(text));
    return out;
}

// The text must match in full, as the action holds it, without the mnemonic the context menu adds.
// A missing item fails the test and gives null.
QAction* MenuItem(const CUtilityDlg& dlg, const QString& text) {
    for (QAction* a : dlg.actions())
        if (a->text() == text) return a;
    ADD_FAILURE() << "no item " << text.toStdString();
    return nullptr;
}

struct RecordingCase {
    Arrangement arrangement;
    std::vector<std::string> cells;  // the Monitor page's cell fields that carry a reading
};

class MainWindowRecording : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(MainWindowRecording, ThreePollingTicksAreRecordedAsTheMonitorPageShowedThem) {
    const RecordingCase& c = GetParam();
    SimWindow w(c.arrangement);
    // Set before recording starts, because the log's columns follow the partition: six cells on a
    // single chip, or five on each chip of a pair.
    w.state.MainCellPartition = w.state.LinkState.SingleChipPack ? 6 : 5;
    if (!w.state.LinkState.SingleChipPack) w.state.CompanionCellPartition = 5;
    // Page 2 is the Monitor page. It has to be the one shown for a tick to scan the readings as
    // well as the status.
    w.dlg->TabHost()->SetCurrentIndex(2);
    w.Settle();
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "kelvaro-recording";
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / (std::string(qvio32::sim::ArrangementName(c.arrangement)) + ".csv");
    // A log left by an earlier run would upset the line count below.
    std::filesystem::remove(file);

    // Nothing is measured yet, and the line says so.
    w.prompts.saveFiles.push_back(file.string());
    MenuItem(*w.dlg, "Record Readings...")->trigger();
    ASSERT_TRUE(w.dlg->Recording()->Recording()) << w.dlg->RecordingLine()->text().toStdString();
    EXPECT_TRUE(MenuItem(*w.dlg, "Stop Recording")->isEnabled());
    EXPECT_TRUE(w.dlg->RecordingLine()->text().startsWith(
        "Recording " + QString::fromStdString(file.filename().string()) + ": 0 rows, 00:00:00 - nothing is measured"))
        << w.dlg->RecordingLine()->text().toStdString();

    w.Click(Id::Auto);
    for (int tick = 0; tick < 3; ++tick) w.Tick();
    EXPECT_TRUE(w.prompts.Messages().empty());
    MenuItem(*w.dlg, "Stop Recording")->trigger();
    EXPECT_FALSE(w.dlg->Recording()->Recording());
    EXPECT_FALSE(MenuItem(*w.dlg, "Stop Recording")->isEnabled());
    // "Auto" refreshes the status; each tick refreshes it and scans the Monitor page.
    EXPECT_TRUE(w.dlg->RecordingLine()->text().startsWith(
        "Recorded " + QString::fromStdString(file.filename().string()) + ": 7 rows, "));

    const std::vector<std::string> lines = ReadLines(file);
    // The header and seven rows: one status row from Auto, then three ticks of two rows each.
    ASSERT_EQ(lines.size(), 8u);
    const std::vector<std::string> header = Fields(lines[0]);
    for (const auto& line : lines) EXPECT_EQ(Fields(line).size(), header.size());
    // A tick writes its status row before its scan row, so the last line holds the readings and
    // the line before it the lamps and FETs of the same tick.
    const std::vector<std::string> last = Fields(lines.back());
    const std::vector<std::string> status = Fields(lines[lines.size() - 2]);
    for (const std::string& cell : c.cells) {
        // In a two-chip pack the cell's column carries the chip's name, as in "QV7731 CELL1 (V)";
        // a single-chip pack has plain "CELL1 (V)".
        const std::string column = (w.state.LinkState.SingleChipPack ? "" : "QV7731 ") + cell + " (V)";
        EXPECT_EQ(Shown(header, last, column),
                  w.PageWidget<QLineEdit>(2, QString::fromStdString(cell))->text().toStdString())
            << cell;
    }
    for (const char* field : {"Pack Voltage", "Sum of Cells"})
        EXPECT_EQ(Shown(header, last, std::string(field) + " (V)"),
                  w.PageWidget<QLineEdit>(2, field)->text().toStdString());
    // This field is padded to seven characters on the page, so the format must pad too: 0.0
    // becomes four spaces and "0.0".
    EXPECT_EQ(Shown(header, last, "Pack dV/dt (mV/s)", "%7.1f"),
              w.PageWidget<QLineEdit>(2, "Pack dV/dt")->text().toStdString());
    EXPECT_EQ(Shown(header, last, "Internal Temp (V)"),
              w.PageWidget<QLineEdit>(2, "Internal Temp")->text().toStdString());
    EXPECT_EQ(Shown(header, last, "Short Circuit"), "") << "a scan row leaves the lamps empty";
    // On and off are logged as numbers, so the format drops the decimals to give a plain "1".
    EXPECT_EQ(Shown(header, status, "DFET", "%.0f"), "1");
    EXPECT_EQ(Shown(header, status, "Pack Voltage (V)"), "") << "a status row leaves the readings empty";

    // The chart model filled from the same samples.
    const kelvaro::recording::ChartModel& chart = w.dlg->Recording()->Chart();
    EXPECT_TRUE(chart.HasData(0));
    EXPECT_TRUE(chart.HasData(kelvaro::recording::kPackSeries));
}

// One two-chip and one single-chip pack, so both forms of the column names are covered.
INSTANTIATE_TEST_SUITE_P(
    Arrangements, MainWindowRecording,
    ::testing::Values(RecordingCase{Arrangement::RelayTwo, {"CELL1", "CELL2", "CELL3", "CELL4", "CELL5"}},
                      RecordingCase{Arrangement::DirectSingle, {"CELL1", "CELL2", "CELL3", "CELL4", "CELL5", "CELL6"}}),
    [](const auto& info) {
        std::string name = qvio32::sim::ArrangementName(info.param.arrangement);
        // GoogleTest allows only letters, digits and underscores in a parameter name, so the
        // hyphens of the arrangement names are replaced.
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(MainWindowRecordingFaults, AFullFileStopsRecordingAndTheWindowGoesOn) {
    SimWindow w(Arrangement::RelaySingle);
    w.dlg->TabHost()->SetCurrentIndex(2);
    w.Settle();
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "kelvaro-recording-full.csv";
    std::filesystem::remove(file);
    // Recording starts before the limit is set, so opening the file cannot be what fails.
    ASSERT_TRUE(w.dlg->StartRecording(file.string()));
    w.Click(Id::Auto);
    {
        // Measured from the file's present size, so what is already written fits whatever its
        // length, and the 600 bytes beyond it run out within the five ticks. The braces end the
        // limit before the file is read back.
        const kelvaro::testing::FileSizeLimit limit(std::filesystem::file_size(file) + 600);
        // Without a working limit the recording would simply go on, and the checks below would
        // fail for the wrong reason.
        ASSERT_TRUE(limit.Active());
        for (int tick = 0; tick < 5; ++tick) w.Tick();
    }

    EXPECT_FALSE(w.dlg->Recording()->Recording());
    EXPECT_EQ(w.dlg->RecordingLine()->text(), "Recording stopped: kelvaro-recording-full.csv: File too large");
    EXPECT_TRUE(w.timer.active) << "polling goes on";
    const std::vector<std::string> lines = ReadLines(file);
    ASSERT_GE(lines.size(), 2u);
    // A row cut short by the limit would have fewer fields than the header.
    for (const auto& line : lines) EXPECT_EQ(Fields(line).size(), Fields(lines[0]).size());
    EXPECT_EQ(std::filesystem::file_size(file) % 1, 0u);
    // Opened as binary so that the CRLF at the end is seen as it was written.
    std::ifstream in(file, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.substr(all.size() - 2), "\r\n") << "no partial row";
}

// The columns follow the partition the board work queued before the menu item
// leaves behind: they are read once the board thread is idle, not beside it.
TEST(MainWindowRecording, ColumnsAreReadAfterTheBoardWorkQueuedBefore) {
    SimWindow w(Arrangement::RelaySingle);
    w.state.MainCellPartition = 6;
    w.Settle();
    const kelvaro::testing::TempDir dir("kelvaro-recording-columns");
    const std::filesystem::path file = dir / "run.csv";
    // Atomic because the timer sets it on this thread while the board thread polls it.
    std::atomic<bool> release{false};
    // Keeps the board thread busy and changes the partition only at its end. Columns read too
    // early would still follow partition 6.
    w.dlg->Board().Post([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        w.state.MainCellPartition = 4;  // as a Pack page WRITE would leave it
    });
    // Started before the menu item, because trigger does not return until the board work is done,
    // and that work waits for this timer. The menu item must therefore keep events running while
    // it waits, or neither would ever finish.
    QTimer::singleShot(50, [&] { release = true; });
    w.prompts.saveFiles.push_back(file.string());
    MenuItem(*w.dlg, "Record Readings...")->trigger();
    ASSERT_TRUE(w.dlg->Recording()->Recording()) << w.dlg->RecordingLine()->text().toStdString();
    w.dlg->StopRecording();

    const std::vector<std::string> header = Fields(ReadLines(file).at(0));
    // The match is case-sensitive, so "CELL1 (V)" counts and "Sum of Cells (V)" does not.
    const auto cells = std::count_if(header.begin(), header.end(),
                                     [](const std::string& f) { return f.find("CELL") != std::string::npos; });
    EXPECT_EQ(cells, 4) << "partition 04H carries four cells";
}

TEST(MainWindowRecordingFaults, AnAdapterFailingMidRunLeavesEmptyFieldsInAValidLog) {
    SimWindow w(Arrangement::DirectSingle);
    w.state.MainCellPartition = 6;
    w.dlg->TabHost()->SetCurrentIndex(2);
    w.Settle();
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "kelvaro-recording-fail.csv";
    std::filesystem::remove(file);
    ASSERT_TRUE(w.dlg->StartRecording(file.string()));
    w.Click(Id::Auto);
    w.Tick();
    // Only the converter's address fails. The status registers still answer, so the next tick
    // writes a normal status row before its scan goes wrong.
    w.sim->FailDevice(kelvaro::kDeviceAddress[kelvaro::Adc], true);  // readings fail, the chip still answers
    w.Tick();
    EXPECT_FALSE(w.timer.active) << "the failed scan ended polling";
    // One message for the whole failed scan, not one per reading.
    EXPECT_EQ(w.prompts.Messages(), std::vector<std::string>{"Read Analog Out failed!"});
    w.dlg->StopRecording();

    const std::vector<std::string> lines = ReadLines(file);
    ASSERT_EQ(lines.size(), 6u);  // header, Auto's status, two ticks of status and scan
    const std::vector<std::string> header = Fields(lines[0]);
    for (const auto& line : lines) EXPECT_EQ(Fields(line).size(), header.size());
    // The failed scan still writes its row, with the readings left empty, so the log shows when
    // the adapter stopped answering.
    const std::vector<std::string> failed = Fields(lines.back());
    EXPECT_EQ(Shown(header, failed, "CELL1 (V)"), "");
    EXPECT_EQ(Shown(header, failed, "Internal Temp (V)"), "");
    EXPECT_NE(Shown(header, Fields(lines[3]), "CELL1 (V)"), "") << "the first tick's scan read it";
}

TEST(MainWindowRecording, RecordFromStartUpRunsUnattendedAndAppendsToItsOwnLog) {
    const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "kelvaro-recording-unattended.csv";
    std::filesystem::remove(file);
    size_t rowsFirstRun = 0;
    // Each run opens a new window on the same file, as two separate starts of the program would.
    for (int run = 0; run < 2; ++run) {
        SimWindow w(Arrangement::RelayTwo);
        ASSERT_TRUE(w.dlg->RecordFromStartUp(file.string()));
        w.Settle();
        // The Monitor page is shown and Auto polling runs, as a user would set up a run.
        EXPECT_EQ(w.dlg->TabHost()->CurrentIndex(), 2);
        EXPECT_TRUE(w.Checked(Id::Auto));
        ASSERT_TRUE(w.timer.active);
        w.Tick();
        w.Tick();
        // Closing the window ends the recording, so the file is complete when it is read next.
        w.dlg->close();
        EXPECT_TRUE(w.prompts.shown.empty()) << "no question for a log of the same columns";
        const std::vector<std::string> lines = ReadLines(file);
        if (run == 0)
            rowsFirstRun = lines.size();
        else
            EXPECT_EQ(lines.size(), 2 * rowsFirstRun - 1) << "appended, with one header";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
    }
    // Another pack's columns: the file is overwritten only after a Yes.
    SimWindow single(Arrangement::RelaySingle);
    // Queued beforehand because the question comes up inside RecordFromStartUp.
    single.prompts.answers.push_back(kelvaro::Answer::No);
    EXPECT_FALSE(single.dlg->RecordFromStartUp(file.string()));
    ASSERT_EQ(single.prompts.shown.size(), 1u);
    EXPECT_EQ(single.prompts.shown[0].kind, kelvaro::testing::Shown::Question);
    EXPECT_EQ(single.prompts.shown[0].text, file.string() + " already exists.\nDo you want to overwrite it?");
    // After a No nothing is started and the old log keeps its lines.
    EXPECT_FALSE(single.timer.active);
    EXPECT_EQ(ReadLines(file).size(), 2 * rowsFirstRun - 1);
}

TEST(MainWindowRecording, ChartsWindowFollowsTheSamplesAndSavesAPng) {
    SimWindow w(Arrangement::RelaySingle);
    w.state.MainCellPartition = 6;
    w.dlg->TabHost()->SetCurrentIndex(2);
    w.Settle();
    w.Click(Id::Auto);
    // Triggered before the first tick, so each of the three ticks finds the raised voltage.
    w.sim->Trigger(Event::OverVoltage);
    for (int tick = 0; tick < 3; ++tick) w.Tick();
    MenuItem(*w.dlg, "Charts...")->trigger();
    CChartsWindow* charts = w.dlg->Charts();
    ASSERT_NE(charts, nullptr);
    EXPECT_TRUE(charts->isVisible());
    EXPECT_FALSE(charts->isModal());
    ASSERT_NE(charts->Line(0), nullptr);
    EXPECT_EQ(charts->Line(0)->name(), "CELL1");
    // The ticks came within a bucket of each other: its minimum and maximum stand for them.
    const auto has = [&](double volts) {
        const QList<QPointF> points = charts->DrawnPoints(0);
        return std::any_of(points.begin(), points.end(),
                           [&](const QPointF& p) { return std::abs(p.y() - volts) < 1e-4; });
    };
    EXPECT_TRUE(has(4.35)) << "the over-voltage";
    ASSERT_NE(charts->TripMarkers(kelvaro::recording::kOverVoltageTrip), nullptr);
    // Three ticks after one trip leave one marker: it marks the trip's start, not each sample that
    // still shows it.
    EXPECT_EQ(charts->TripMarkers(kelvaro::recording::kOverVoltageTrip)->count(), 1);
    EXPECT_EQ(charts->TripMarkers(kelvaro::recording::kOverVoltageTrip)->name(), "Over Voltage trip");

    // Paused, it keeps what it shows; on again, it catches up.
    charts->PauseBox()->setChecked(true);
    // Chips count from 0 and cells from 1 here, so this is CELL1, the chart's series 0.
    w.sim->SetCellVoltage(0, 1, 3.1);
    w.Tick();
    // An explicit refresh must not get past the pause either.
    charts->Refresh();
    EXPECT_FALSE(has(3.1));
    // Clearing the box redraws by itself; no refresh is called before the next check.
    charts->PauseBox()->setChecked(false);
    EXPECT_TRUE(has(3.1));

    // The name is given without an extension on purpose: the window has to add ".png" itself.
    const std::filesystem::path png = std::filesystem::path(::testing::TempDir()) / "kelvaro-charts";
    // An image from an earlier run would otherwise pass for a new one.
    std::filesystem::remove(png.string() + ".png");
    w.prompts.saveFiles.push_back(png.string());
    QTest::mouseClick(charts->SaveButton(), Qt::LeftButton);
    const QImage image(QString::fromStdString(png.string() + ".png"));
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(w.prompts.notices.back(), "Wrote " + png.string() + ".png");
}

}  // namespace
