// The window's recording: readings from another thread are taken on the
// window's, and an existing file is replaced or appended to only as answered.
#include "app/recording_control.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QLabel>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_prompts.h"

namespace {

using kelvaro::Answer;
using kelvaro::recording::Columns;

// The columns each Rig records. Files written with the same choice count as having matching
// columns in the tests below.
Columns OneCell() {
    Columns c;
    c.Cells[0][0] = true;
    return c;
}

kelvaro::MonitorReadings Cell(float v) {
    kelvaro::MonitorReadings m;
    m.Cells[0][0] = v;
    return m;
}

// A final newline adds no empty entry, so the size is the header plus the rows. A file that cannot
// be opened gives an empty list.
std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Rig {
    explicit Rig(const char* name) : file(std::filesystem::path(::testing::TempDir()) / name) {
        // Files are left behind after a test, so each Rig begins by deleting its own. This also
        // keeps the cases of a loop apart when they share a name. A file that is not there is no
        // error.
        std::filesystem::remove(file);
    }
    kelvaro::testing::FakePrompts prompts;
    QLabel line;
    // Holds references to prompts and line, so both have to be declared above it.
    CRecordingControl control{prompts, kelvaro::Owner(&line), line, {[] { return OneCell(); }, [] { return true; }}};
    std::filesystem::path file;
};

TEST(RecordingControl, ReadingsFromABoardThreadAreTakenOnTheWindowsThread) {
    Rig rig("kelvaro-recording-thread.csv");
    ASSERT_TRUE(rig.control.StartRecording(rig.file.string(), false));
    QThread* takenOn = nullptr;
    QObject::connect(&rig.control, &CRecordingControl::SampleAdded, &rig.control,
                     [&] { takenOn = QThread::currentThread(); });
    std::thread board([&] {
        rig.control.OnMonitorReadings(Cell(3.7f));
        rig.control.OnStatusReadings({});
    });
    // Once joined, the board thread has done all it will do, so the row count can be read without
    // a race. It is still 0 because this thread has not handled any events since.
    board.join();
    EXPECT_EQ(rig.control.Log().Rows(), 0u) << "nothing is written on the board's thread";
    QCoreApplication::processEvents();
    // One row for the monitor readings and one for the status readings, both taken while the
    // events were processed.
    EXPECT_EQ(rig.control.Log().Rows(), 2u);
    EXPECT_EQ(takenOn, QThread::currentThread());
    EXPECT_TRUE(rig.control.Chart().HasData(0));
    EXPECT_TRUE(rig.line.text().startsWith("Recording kelvaro-recording-thread.csv: 2 rows, "));
}

TEST(RecordingControl, AnExistingFileIsReplacedOrAppendedToOnlyAsAnswered) {
    struct Case {
        const char* name;
        bool sameColumns;
        Answer answer;
        bool records;
        // Yes leaves a new header and one row, 2 lines. No with matching columns appends to the
        // old 2 lines, giving 3. With other columns No does not append, and the single old line
        // stays.
        size_t linesAfter;  // the old file had a header and one row; one more row is recorded
    } cases[] = {
        {"SameColumnsYesOverwrites", true, Answer::Yes, true, 2},
        {"SameColumnsNoAppends", true, Answer::No, true, 3},
        {"SameColumnsCancelKeepsIt", true, Answer::Cancel, false, 2},
        {"OtherColumnsYesOverwrites", false, Answer::Yes, true, 2},
        {"OtherColumnsNoKeepsIt", false, Answer::No, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig("kelvaro-recording-existing.csv");
        if (c.sameColumns) {
            // Local to this block, so the old recorder is gone before the control opens the same
            // file.
            kelvaro::recording::Recorder old;
            std::string error;
            ASSERT_TRUE(old.StartFile(rig.file.string(), kelvaro::recording::OpenMode::Create, OneCell(), error));
            old.Add(Cell(3.6f));
        } else {
            std::ofstream(rig.file) << "something else\n";
        }
        // Queued first, because the question is asked and answered inside StartRecording.
        rig.prompts.answers.push_back(c.answer);
        EXPECT_EQ(rig.control.StartRecording(rig.file.string(), false), c.records);
        ASSERT_EQ(rig.prompts.shown.size(), 1u);
        EXPECT_EQ(rig.prompts.shown[0].kind, kelvaro::testing::Shown::Question);
        // Sent in the refused cases too: after Cancel the file must still have its 2 lines, so a
        // reading that arrives without a recording must not reach it.
        rig.control.OnMonitorReadings(Cell(3.8f));
        rig.control.StopRecording();
        EXPECT_EQ(Lines(rig.file).size(), c.linesAfter);
    }
}

TEST(RecordingControl, AFileThatCannotBeOpenedIsReportedAndNothingRecords) {
    Rig rig("kelvaro-recording-missing-folder");
    // Rig has just removed this path, so it names a folder that does not exist and opening a file
    // in it fails.
    const std::string path = (rig.file / "run.csv").string();
    EXPECT_FALSE(rig.control.StartRecording(path, false));
    EXPECT_EQ(rig.prompts.Messages(),
              std::vector<std::string>{"Cannot record to " + path + ": No such file or directory"});
    EXPECT_EQ(rig.line.text().toStdString(), "Cannot record to " + path + ": No such file or directory");
    rig.control.OnMonitorReadings(Cell(3.8f));
    EXPECT_FALSE(rig.control.Recording());
    // No events are processed first: readings that arrive on the window's own thread are taken at
    // once.
    EXPECT_TRUE(rig.control.Chart().HasData(0)) << "the charts fill without a file";
}

}  // namespace

// The recording line is heard as what it shows, with the file's path as its
// description, and announced (its notification shown) when a recording
// starts and stops: not as each row or second moves its count on.
TEST(RecordingControl, TheLineSaysWhatItShowsAndIsAnnouncedOnStartAndStopOnly) {
    Rig rig("kelvaro-recording-heard.csv");
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(&rig.line);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(QAccessible::Name), "Recording") << "named while it shows nothing";
    // The line's announcement: a notification object of its own, drawn
    // nowhere and outside the tree a reader walks.
    QAccessibleInterface* announcement = nullptr;
    // Searches the QObject children, as the announcement is not among the accessible children; the
    // child count checked below is 0.
    for (QObject* child : rig.line.children())
        if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(child);
            iface && iface->role() == QAccessible::Notification)
            announcement = iface;
    // The lines after this use the pointer, so the test has to stop if no such object was found.
    ASSERT_NE(announcement, nullptr);
    EXPECT_TRUE(announcement->state().invisible);
    EXPECT_EQ(line->childCount(), 0);
    EXPECT_TRUE(announcement->text(QAccessible::Name).isEmpty()) << "nothing announced yet";

    ASSERT_TRUE(rig.control.StartRecording(rig.file.string(), false));
    // Gives the announcement a chance to be updated from the event loop before it is read.
    QCoreApplication::processEvents();
    const QString started = "Recording kelvaro-recording-heard.csv: 0 rows, 00:00:00";
    EXPECT_EQ(announcement->text(QAccessible::Name), started);
    for (int row = 0; row < 5; ++row) {
        rig.control.OnMonitorReadings(Cell(3.7f));
        // Handling events after each row gives a wrong announcement every chance to appear before
        // the check below.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(line->text(QAccessible::Name), rig.line.text());
    // Stops before the seconds, which depend on how long the five rows took.
    EXPECT_TRUE(line->text(QAccessible::Name).startsWith("Recording kelvaro-recording-heard.csv: 5 rows, 00:00:"));
    EXPECT_EQ(line->text(QAccessible::Description), QString::fromStdString(rig.file.string()));
    // The announcement still says 0 rows while the line itself has reached 5.
    EXPECT_EQ(announcement->text(QAccessible::Name), started) << "rows are not announced";

    rig.control.StopRecording();
    QCoreApplication::processEvents();
    EXPECT_TRUE(rig.line.text().startsWith("Recorded kelvaro-recording-heard.csv: 5 rows"));
    // Stopping announces the final text, so the line and its announcement agree again.
    EXPECT_EQ(announcement->text(QAccessible::Name), rig.line.text());
    EXPECT_EQ(line->text(QAccessible::Name), rig.line.text());
}
