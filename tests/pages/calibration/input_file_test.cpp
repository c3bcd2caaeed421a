/*
 * Checks how applied inputs are saved to a text file with one value per line and recalled from it.
 * A test queues file names and answers in FakePrompts, calls SaveInputDefault or
 * RecallInputDefault, and then compares the file's bytes, the inputs and the prompts recorded. An
 * empty queue acts as a cancelled dialog. The layout decides what the lines mean: six lines are
 * CELL1 to CELL6 of the main chip, and twelve are main CELL1 to CELL5 followed by companion CELL1
 * to CELL7. Each test works in a temporary directory of its own.
 */
#include "pages/calibration/input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/fake_prompts.h"
#include "tests/support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;
using kelvaro::Answer;
using kelvaro::LinkState;
using kelvaro::calibration::AppliedInputs;
using kelvaro::calibration::RecallInputDefault;
using kelvaro::calibration::SaveInputDefault;
using kelvaro::testing::FakePrompts;
using kelvaro::testing::Shown;

// Inputs are declared `AppliedInputs inputs;` (every string empty): the
// value-initialised form `inputs{}` of this array of arrays of strings
// crashes clang 14's parser, which the sanitizer and fuzz builds use.

const std::string kFilter = "Quorvane QV7731 Calibration Input Files (*.civ)|*.civ||";

// Exactly one of the two pack flags is set, since the second is the negation of the first.
LinkState Layout(bool singleChip) {
    LinkState link;
    link.AdapterOpen = 1;
    link.SingleChipPack = singleChip;
    link.TwoChipPack = !singleChip;
    return link;
}

// Gives an empty string both for an empty file and for one that cannot be opened, so a comparison
// with expected text fails in either case.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream closes on return, so the text is on its way to the
// file before the code under test opens it.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string Lines(const std::string& line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line + "\r\n";
    return out;
}

// KELVARO_FIXTURES_DIR has to be defined by the build as a string that names the fixture root.
std::string Fixture(const char* name) {
    return std::string(KELVARO_FIXTURES_DIR) + "/calibration/" + name;
}

class InputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and not
        // a literal.
        std::string pattern = (fs::temp_directory_path() / "kelvaro-civ-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Set only after mkdtemp has succeeded. TearDown runs even when SetUp fails, and it then
        // finds an empty path instead of the unexpanded pattern.
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    // Counts whatever is in the directory, whatever its name, so a temporary file left behind by a
    // save shows up as an extra entry.
    std::size_t EntriesInDir() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

    fs::path dir;
    FakePrompts prompts;
    // Only the address is used, as an identity to compare with the owner recorded for a prompt.
    int owner = 0;
};

TEST_F(InputFileTest, SavesSixFormattedLinesForASingleChipPack) {
    AppliedInputs inputs;
    // One save covers the accepted forms: a blank becomes 0.000, a trailing unit is dropped, a
    // negative value keeps its sign, and short numbers are filled up to three decimals.
    inputs[0] = {"3.300", "3.3", "", "4.2", "-0.5", "3.6V", "9.9"};  // CELL7 is never saved
    // The companion inputs hold numbers too, so they would appear in the file if the single-chip
    // layout did not leave them out.
    inputs[1].fill("1.0");
    const fs::path file = dir / "bench.civ";
    prompts.saveFiles.push_back(file.string());

    SaveInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs);

    EXPECT_EQ(ReadFile(file), "3.300\r\n3.300\r\n0.000\r\n4.200\r\n-0.500\r\n3.600\r\n");
    // The file is new, so the save dialog is the one prompt and no overwrite question follows.
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, Shown::SaveFile);
    EXPECT_EQ(prompts.shown[0].caption, kFilter);
    EXPECT_EQ(prompts.shown[0].owner, kelvaro::Owner(&owner));
    EXPECT_EQ(EntriesInDir(), 1u);  // no temporary file left behind
    EXPECT_EQ(prompts.notices, std::vector<std::string>{"Wrote " + file.string()});
}

TEST_F(InputFileTest, SavesTwelveLinesInFileOrderForTwoChips) {
    AppliedInputs inputs;
    inputs[0] = {"1", "2", "3", "4", "5", "6", "7"};  // main CELL6 and CELL7 are not saved
    // The last value shows that three decimals are a rounding rule and not a width limit:
    // 12345.6789 is written as 12345.679, with its integer digits intact.
    inputs[1] = {"11", "12", "13", "14", "15", "16", "12345.6789"};
    const fs::path file = dir / "two.civ";
    prompts.saveFiles.push_back(file.string());

    SaveInputDefault(prompts, kelvaro::Owner(&owner), Layout(false), inputs);

    EXPECT_EQ(ReadFile(file),
              "1.000\r\n2.000\r\n3.000\r\n4.000\r\n5.000\r\n"
              "11.000\r\n12.000\r\n13.000\r\n14.000\r\n15.000\r\n16.000\r\n12345.679\r\n");
    EXPECT_TRUE(prompts.Messages().empty());
}

TEST_F(InputFileTest, OverwritesOnlyWhenTheAnswerIsYes) {
    AppliedInputs inputs;
    inputs[0].fill("3.300");
    const struct {
        Answer answer;
        // Cancel counts as No: only Yes lets the old content go.
        bool replaced;
    } cases[] = {{Answer::Cancel, false}, {Answer::No, false}, {Answer::Yes, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        const fs::path file = dir / "old.civ";
        WriteFile(file, "1.000\r\n");
        // These mode bits differ from what a newly created file would usually get, so a save that
        // puts a new file in place of the old one has to carry them over.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // The prompts object is shared by the three cases. Clearing it makes index 0 the save
        // dialog and index 1 the question each time.
        prompts.Clear();
        prompts.saveFiles.push_back(file.string());
        prompts.answers.push_back(c.answer);

        SaveInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs);

        ASSERT_EQ(prompts.shown.size(), 2u);
        EXPECT_EQ(prompts.shown[1].kind, Shown::Question);
        EXPECT_EQ(prompts.shown[1].caption, "kelvaro");
        EXPECT_EQ(prompts.shown[1].text, "Quorvane QV7731 Calibration Input File " + file.string() +
                                             " already exist? \n Do you want to overwrite it?");
        EXPECT_EQ(ReadFile(file), c.replaced ? Lines("3.300", 6) : std::string("1.000\r\n"));
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(EntriesInDir(), 1u);
    }
}

TEST_F(InputFileTest, SavingThroughALinkReplacesTheTargetAndKeepsTheLink) {
    const fs::path target = dir / "target.civ";
    const fs::path link = dir / "link.civ";
    WriteFile(target, "old\r\n");
    fs::create_symlink(target, link);
    AppliedInputs inputs;
    inputs[0].fill("1.5");
    prompts.saveFiles.push_back(link.string());
    prompts.answers.push_back(Answer::Yes);

    SaveInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs);

    // Renaming a finished file onto the chosen path would turn the link into a regular file and
    // leave the target old. The save has to follow the link first.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(target).substr(0, 7), "1.500\r\n");
    // Six lines of seven bytes each, five characters plus CR and LF, make 42.
    EXPECT_EQ(ReadFile(target).size(), 42u);
}

TEST_F(InputFileTest, AnInputThatIsNotANumberIsReportedAndNothingIsWritten) {
    AppliedInputs inputs;
    // Valid inputs stand before and after the bad one, so this also shows that the first two lines
    // are not written before CELL3 is rejected.
    inputs[0] = {"3.3", "3.3", "volts", "3.3", "3.3", "3.3", ""};
    const fs::path file = dir / "old.civ";
    WriteFile(file, "1.000\r\n");
    prompts.saveFiles.push_back(file.string());
    // Yes is queued so that a refused overwrite cannot be the reason why the old file survives.
    prompts.answers.push_back(Answer::Yes);

    SaveInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs);

    EXPECT_EQ(ReadFile(file), "1.000\r\n");
    ASSERT_EQ(prompts.Messages().size(), 1u);
    EXPECT_NE(prompts.Messages()[0].find("QV7731 CELL3"), std::string::npos);
    EXPECT_NE(prompts.Messages()[0].find("\"volts\""), std::string::npos);
}

TEST_F(InputFileTest, ACancelledDialogDoesNothing) {
    AppliedInputs inputs;
    // No file names are queued, so both calls see a cancelled dialog. The two entries checked
    // below are the dialogs themselves, with no question or message after either.
    SaveInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs);
    EXPECT_FALSE(RecallInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs));
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[1].kind, Shown::OpenFile);
    EXPECT_EQ(prompts.shown[1].caption, kFilter);
    EXPECT_EQ(EntriesInDir(), 0u);
}

TEST_F(InputFileTest, AFileThatCannotBeCreatedIsReported) {
    // The parent directory does not exist, so creating the file fails whatever permissions the
    // test runs with.
    const std::string file = (dir / "missing" / "a.civ").string();
    prompts.saveFiles.push_back(file);
    AppliedInputs inputs;
    SaveInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs);
    EXPECT_EQ(prompts.Messages(),
              std::vector<std::string>{"Error: Cannot create Quorvane QV7731 Calibration Input File " + file});
}

TEST_F(InputFileTest, ASaveThatFailsHalfWayKeepsTheOldFile) {
    const fs::path file = dir / "old.civ";
    WriteFile(file, "1.000\r\n");
    AppliedInputs inputs;
    inputs[0].fill("3.300");
    prompts.saveFiles.push_back(file.string());
    prompts.answers.push_back(Answer::Yes);

    // A file-size limit makes the write stop after 10 of its 42 bytes.
    {
        const kelvaro::testing::FileSizeLimit limit(10);
        // Without a working limit the save would succeed and the test would prove nothing, so it
        // stops here in that case.
        ASSERT_TRUE(limit.Active());
        SaveInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs);
    }

    EXPECT_EQ(ReadFile(file), "1.000\r\n");
    // One entry means that the partly written data was removed and the old file is still the one
    // in place.
    EXPECT_EQ(EntriesInDir(), 1u);
    // A write that breaks off is reported with the same text as a file that cannot be created.
    EXPECT_EQ(prompts.Messages(),
              std::vector<std::string>{"Error: Cannot create Quorvane QV7731 Calibration Input File " + file.string()});
}

TEST_F(InputFileTest, RecallFillsTheLayoutsInputsAndIgnoresExtraLines) {
    // The same twelve-line file is read under both layouts, and nothing in it says which one it
    // was saved for. Line six, 3.306, goes to main CELL6 for a single chip but to companion CELL1
    // for two chips. Single-chip recall stops there and leaves the other six lines unused.
    const struct {
        bool singleChip;
        AppliedInputs expected;
    } cases[] = {
        {true,
         {{{"3.301", "3.302", "3.303", "3.304", "3.305", "3.306", "m7"}, {"c1", "c2", "c3", "c4", "c5", "c6", "c7"}}}},
        {false,
         {{{"3.301", "3.302", "3.303", "3.304", "3.305", "m6", "m7"},
           {"3.306", "4.101", "4.102", "4.103", "4.104", "4.105", "4.106"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.singleChip ? "single chip" : "two chips");
        // Each input starts with its own marker, so a value that was not replaced can be told from
        // one written to the wrong place.
        AppliedInputs inputs{{{"m1", "m2", "m3", "m4", "m5", "m6", "m7"}, {"c1", "c2", "c3", "c4", "c5", "c6", "c7"}}};
        prompts.Clear();
        prompts.openFiles.push_back(Fixture("twelve_lines.civ"));
        EXPECT_TRUE(RecallInputDefault(prompts, kelvaro::Owner(&owner), Layout(c.singleChip), inputs));
        EXPECT_EQ(inputs, c.expected);
        EXPECT_TRUE(prompts.Messages().empty());
    }
}

TEST_F(InputFileTest, AShortFileFillsWhatItHasAndSaysSo) {
    AppliedInputs inputs;
    inputs[0].fill("3.300");
    const std::string file = Fixture("three_lines_short.civ");
    prompts.openFiles.push_back(file);

    // A short file still counts as a success. The three lines present are taken over, including
    // the empty third one, CELL4 to CELL6 keep their old text, and a message gives the count.
    EXPECT_TRUE(RecallInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs));

    // Lines are taken as they are, without their line end.
    const std::array<std::string, 7> expected = {"3.301", " 3.6V as typed", "", "3.300", "3.300", "3.300", "3.300"};
    EXPECT_EQ(inputs[0], expected);
    ASSERT_EQ(prompts.Messages().size(), 1u);
    EXPECT_NE(prompts.Messages()[0].find(file), std::string::npos);
    EXPECT_NE(prompts.Messages()[0].find("3 of 6 lines"), std::string::npos);
}

TEST_F(InputFileTest, AFileThatCannotBeOpenedLeavesTheInputs) {
    // On Linux a directory can be opened for reading and fails only when it is read, so it is a
    // different case from a missing file. Both must end with the same message and untouched
    // inputs.
    for (const std::string& path : {(dir / "none.civ").string(), dir.string()}) {
        SCOPED_TRACE(path);
        AppliedInputs inputs;
        inputs[0].fill("3.300");
        const AppliedInputs before = inputs;
        prompts.Clear();
        prompts.openFiles.push_back(path);
        EXPECT_FALSE(RecallInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs));
        EXPECT_EQ(inputs, before);
        EXPECT_EQ(prompts.Messages(),
                  std::vector<std::string>{"Error: Cannot open Quorvane QV7731 Calibration Input File " + path});
    }
}

// Only a regular file is read: a FIFO's open would wait for a writer (the
// window froze until one came) and a device may never end.
TEST_F(InputFileTest, AFifoOrADeviceIsNotOpened) {
    const fs::path fifo = dir / "pipe.civ";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Should the open block, a writer comes after a while, so the test fails instead of hanging.
    std::atomic<bool> done{false};
    // The loop waits at most 200 times 10 ms, about two seconds. Between here and the join use
    // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable, and
    // that ends the whole process.
    std::thread writer([&] {
        for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it open, so
        // this thread cannot hang in its turn.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return;
        // The write below uses sizeof minus one to leave out the terminating zero byte.
        const char text[] = "9.999\n";
        (void)!::write(fd, text, sizeof text - 1);
        ::close(fd);
    });
    for (const std::string& path : {fifo.string(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        AppliedInputs inputs;
        inputs[0].fill("3.300");
        const AppliedInputs before = inputs;
        prompts.Clear();
        prompts.openFiles.push_back(path);
        EXPECT_FALSE(RecallInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs));
        EXPECT_EQ(inputs, before);
        EXPECT_EQ(prompts.Messages(),
                  std::vector<std::string>{"Error: Cannot open Quorvane QV7731 Calibration Input File " + path});
    }
    // Set before the join, so the writer ends at its next check instead of waiting out the full
    // two seconds.
    done = true;
    writer.join();
}

// A line is cut at 3999 characters; a CR before the LF is not part of it.
TEST_F(InputFileTest, LongLinesAreCutAtTheLimit) {
    const std::size_t limit = kelvaro::calibration::kMaxLineLength;
    // The cases sit on either side of the limit. In the b case the CR is one past the limit but
    // still belongs to the line end, so nothing is lost. In the e case the CR is the last
    // character within the limit and X follows it, so it is content and stays, while X is cut. The
    // f case has 196615 characters before its CR, so the rest of a very long line must be skipped
    // up to its LF.
    const struct {
        std::string line;  // as written, before its LF
        std::string kept;
    } cases[] = {
        {std::string(limit - 1, 'a') + "\r", std::string(limit - 1, 'a')},
        {std::string(limit, 'b') + "\r", std::string(limit, 'b')},
        {std::string(limit, 'c'), std::string(limit, 'c')},
        {std::string(limit + 1, 'd') + "\r", std::string(limit, 'd')},
        {std::string(limit - 1, 'e') + "\rX", std::string(limit - 1, 'e') + "\r"},
        {std::string(3 * 65536 + 7, 'f') + "\r", std::string(limit, 'f')},
    };
    std::string text;
    for (const auto& c : cases) text += c.line + "\n";
    const fs::path file = dir / "long.civ";
    WriteFile(file, text);
    AppliedInputs inputs;
    prompts.openFiles.push_back(file.string());
    EXPECT_TRUE(RecallInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs));
    // The six cases fill exactly the six inputs of a single-chip pack. A seventh case would not be
    // read by this recall.
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(inputs[0][i], cases[i].kept) << i;
    EXPECT_TRUE(prompts.Messages().empty());
}

// A first line that never ends (a 512 MiB file of zero bytes) is skipped past
// the limit, never stored: with 64 MiB more memory than the process already
// has, the recall still reads the line after it.
TEST_F(InputFileTest, AnEndlessFirstLineIsNotKeptInMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // One branch tests a predefined macro and the other asks through __has_feature. That query
    // stands in an #if of its own because a compiler without it cannot parse the call.
    GTEST_SKIP() << "the address sanitizer's own mappings defeat the memory limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
    GTEST_SKIP() << "the sanitizer's own mappings defeat the memory limit";
#endif
#endif
    const fs::path file = dir / "huge.civ";
    {
        std::ofstream out(file, std::ios::binary);
        // Seeking past the end and then writing leaves a gap that reads as zero bytes, so the
        // first line is 512 MiB long without those bytes being written. The inner scope closes the
        // file before the fork.
        out.seekp(512ll << 20);
        out << "\n3.125\r\n";
    }
    // The memory limit cannot be put on the test process itself without affecting later tests, so
    // a child takes it and reports through its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips the test framework and the fixture. A normal
    // return would run TearDown in the child and go on with the remaining tests a second time.
    if (child == 0) {
        long dataKb = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmData:", 0) == 0) dataKb = std::stol(line.substr(7));
        // VmData is given in kB. With 10000 kB in use, the limit is (10000 + 65536) * 1024 =
        // 77348864 bytes, far below the 512 MiB that storing the line would need.
        const rlim_t limit = static_cast<rlim_t>(dataKb + 64 * 1024) * 1024;
        const rlimit data{limit, limit};
        // A zero means that no VmData line was found. Exit code 3 keeps a limit that could not be
        // set apart from a failed recall.
        if (dataKb == 0 || ::setrlimit(RLIMIT_DATA, &data) != 0) ::_exit(3);
        FakePrompts childPrompts;
        childPrompts.openFiles.push_back(file.string());
        AppliedInputs inputs;
        try {
            // The first input must come back as exactly kMaxLineLength zero bytes. The expected
            // string is built from a count because a literal would end at its first zero.
            const bool ok = RecallInputDefault(childPrompts, kelvaro::Owner(&owner), Layout(true), inputs);
            ::_exit(ok && inputs[0][0] == std::string(kelvaro::calibration::kMaxLineLength, '\0') &&
                            inputs[0][1] == "3.125"
                        ? 0
                        : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal killed the child. The exit code means something only after this check.
    ASSERT_TRUE(WIFEXITED(status)) << "the recall died";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong inputs, 2: out of memory, 3: no limit";
}

TEST_F(InputFileTest, SavedValuesComeBackFormatted) {
    AppliedInputs inputs;
    inputs[0] = {"3.3", "", " 4.2 V", "-0.5", "3.25", "3.6V", ""};
    const fs::path file = dir / "round.civ";
    prompts.saveFiles.push_back(file.string());
    // Save and open names sit in separate queues, so both can be filled before the first call.
    prompts.openFiles.push_back(file.string());
    SaveInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), inputs);
    AppliedInputs recalled;
    ASSERT_TRUE(RecallInputDefault(prompts, kelvaro::Owner(&owner), Layout(true), recalled));
    // A blank does not survive the round trip: it is saved as 0.000 and comes back as that text.
    // CELL7 is empty for another reason, because a single-chip file has no line for it.
    const std::array<std::string, 7> expected = {"3.300", "0.000", "4.200", "-0.500", "3.250", "3.600", ""};
    EXPECT_EQ(recalled[0], expected);
}

}  // namespace
