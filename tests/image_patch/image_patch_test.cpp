#include "image_patch/image_patch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_prompts.h"
#include "tests/support/file_size_limit.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using testing::FakePrompts;
using testing::Shown;

// A record is its type, a byte count, the address, the data and a checksum; the count covers all
// that follows it. The checksum is the inverted low byte of the sum of count, address and data:
// for kCode1 13H + F0H + 00H + 78H (0 to 15 added up) = 17BH, and 7BH inverted is 84H. An edited
// constant needs its checksum worked out again.
constexpr char kHeader[] = "S00D00006B656C7661726F2D6677F4";
constexpr char kCode1[] = "S113F000000102030405060708090A0B0C0D0E0F84";
constexpr char kCode2[] = "S113F010101112131415161718191A1B1C1D1E1F74";
constexpr char kEnd[] = "S903F0000C";
// The parameter records of the fixtures, before the patch.
constexpr char kOldE000[] = "S123E000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1C";
constexpr char kOldE020[] = "S11EE020FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC";
// What an unchanged ProgramState gives for E000H and E020H. Both lines carry their own CR LF, so
// they go into expected text without Crlf().
constexpr char kStartRecords[] =
    "S123E0000000000000000000000000000000000000000000000000007501A40A290A1E0A7D\r\n"
    "S11EE0201F0A0000000100010A0AFFF6000A0002001E002800000100019002C7\r\n";

std::string Crlf(const std::string& line) {
    return line + "\r\n";
}

// The fixture image patched with every value at its start value.
std::string PatchedFixtureImage() {
    return Crlf(kHeader) + kStartRecords + Crlf(kCode1) + Crlf(kCode2) + Crlf(kEnd);
}

std::string Fixture(const std::string& name) {
    return std::string(KELVARO_FIRMWARE_FIXTURES) + "/" + name;
}

// A file that cannot be opened reads as an empty string, so a missing output fails the comparison
// instead of throwing.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool SrecInfoAvailable() {
    return std::system("command -v srec_info >/dev/null 2>&1") == 0;
}

bool SrecInfoAccepts(const fs::path& path) {
    const std::string command = "srec_info '" + path.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Last statement of a test: the independent S-record reader must take the image.
#define EXPECT_SREC_INFO_ACCEPTS(path)                                        \
    do {                                                                      \
        if (!SrecInfoAvailable()) GTEST_SKIP() << "srec_info is not on PATH"; \
        EXPECT_TRUE(SrecInfoAccepts(path)) << "srec_info rejects " << (path); \
    } while (0)

// googletest builds a new object for each test, so state holds its start values until the test
// itself changes them.
class FirmwareImage : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvaro-firmware-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why it gets the string's own
        // writable buffer; dir is set only once the folder exists.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Names in the work directory, for checking that no temporary file is left behind.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // directory_iterator promises no order; sorted names can be compared with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    ProgramState state;
    FakePrompts prompts;
    // Only the address counts: it gives owner a value that the recorded prompts can be compared
    // with.
    int window = 0;
    Owner owner{&window};
};

// The exception is a last line that comes without a line end: it stays without one, as the third
// case expects.
TEST_F(FirmwareImage, ReplacesLinesTwoAndThreeAndEndsEveryLineWithCrLf) {
    struct Case {
        const char* fixture;
        std::string expected;
    };
    const Case cases[] = {
        {"lf_line_ends.s19", PatchedFixtureImage()},
        {"crlf_line_ends.s19", PatchedFixtureImage()},
        {"no_line_end_after_last_line.s19", Crlf(kHeader) + kStartRecords + Crlf(kCode1) + Crlf(kCode2) + kEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string before = ReadAll(Fixture(c.fixture));
        const fs::path out = dir / (std::string(c.fixture) + ".out");
        ASSERT_EQ(image_patch::PatchImageFile(state, Fixture(c.fixture), out), image_patch::PatchResult::Done);
        EXPECT_EQ(ReadAll(out), c.expected);
        EXPECT_EQ(ReadAll(Fixture(c.fixture)), before);
    }
    // A loop of its own, because the macro leaves the test when srec_info is missing and would cut
    // off the comparisons of the later fixtures.
    for (const Case& c : cases) EXPECT_SREC_INFO_ACCEPTS(dir / (std::string(c.fixture) + ".out"));
}

// The longest record there can be (byte count FFH, 514 characters) is copied whole.
TEST_F(FirmwareImage, CopiesTheLongestRecordWhole) {
    // FFH = 255 counted bytes, less 2 for the address and 1 for the checksum, leave 252 for data;
    // the text is 2 + 2 + 2 * 255 = 514 characters.
    const std::vector<uint8_t> data(252, 0x77);
    const std::string longest = image_patch::FormatS1Record(0x1000, data);
    ASSERT_EQ(longest.size(), image_patch::kMaxRecordLength);
    WriteAll(dir / "in.s19", Crlf(kHeader) + Crlf(kOldE000) + Crlf(kOldE020) + longest + "\n" + kEnd);
    ASSERT_EQ(image_patch::PatchImageFile(state, dir / "in.s19", dir / "out.s19"), image_patch::PatchResult::Done);
    EXPECT_EQ(ReadAll(dir / "out.s19"), Crlf(kHeader) + kStartRecords + Crlf(longest) + kEnd);
}

// Short records put a CR LF every 12 bytes; the twelve header forms
// (six lengths, LF or CR LF) put the CR of a CR LF pair on the last byte of
// every read, whatever the buffer size, in one of them.
TEST_F(FirmwareImage, KeepsCrLfPairsSplitAcrossReadBoundaries) {
    constexpr char kCount[] = "S5030000FC";  // a record count: short and valid anywhere
    const std::size_t records = 96 * 1024;
    // A header with n data bytes has 10 + 2n characters. With CR LF the line lengths are 12, 14 up
    // to 22, with LF 11, 13 up to 21. These give all twelve remainders modulo 12, so the 12-byte
    // records are tried at every offset against a read boundary.
    for (std::size_t headerBytes = 0; headerBytes < 6; ++headerBytes) {
        for (const std::string headerEnd : {"\r\n", "\n"}) {
            SCOPED_TRACE(::testing::Message() << headerBytes << (headerEnd.size() == 2 ? " CRLF" : " LF"));
            // An S0 header: the same checksum as the S1 record of the same bytes.
            const std::string header =
                image_patch::FormatS1Record(0, std::vector<uint8_t>(headerBytes, 0x41)).replace(0, 2, "S0");
            std::string body;
            body.reserve(records * 12);
            for (std::size_t i = 0; i < records; ++i) body += Crlf(kCount);
            body += Crlf(kEnd);
            WriteAll(dir / "in.s19", header + headerEnd + Crlf(kOldE000) + Crlf(kOldE020) + body);
            ASSERT_EQ(image_patch::PatchImageFile(state, dir / "in.s19", dir / "out.s19"),
                      image_patch::PatchResult::Done);
            // EXPECT_TRUE instead of EXPECT_EQ, so a mismatch does not print two texts of more
            // than a megabyte.
            EXPECT_TRUE(ReadAll(dir / "out.s19") == Crlf(header) + kStartRecords + body);
        }
    }
}

TEST_F(FirmwareImage, WritesTheChosenImageWithTheValuesHeldNow) {
    const fs::path out = dir / "modified.s19";
    prompts.openFiles.push_back(Fixture("lf_line_ends.s19"));
    prompts.saveFiles.push_back(out.string());
    // Both differ from their start value 00H, so an output built from start values would not
    // match.
    state.SharedChargeSet = 0x12;
    state.SharedDischargeSet = 0x34;

    image_patch::PatchFirmwareImage(state, prompts, owner);

    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[0].kind, Shown::OpenFile);
    EXPECT_EQ(prompts.shown[0].caption, "Original Quorvane QV7731 Files (*.s19)|*.s19||");
    EXPECT_EQ(prompts.shown[0].owner, owner);
    EXPECT_EQ(prompts.shown[1].kind, Shown::SaveFile);
    EXPECT_EQ(prompts.shown[1].caption, "Modified Quorvane QV7731 Files (*.s19)|*.s19||");
    EXPECT_EQ(prompts.shown[1].owner, owner);
    const auto records = image_patch::BuildParameterRecords(state);
    EXPECT_EQ(ReadAll(out),
              Crlf(kHeader) + Crlf(records[0]) + Crlf(records[1]) + Crlf(kCode1) + Crlf(kCode2) + Crlf(kEnd));
    EXPECT_EQ(Entries(), std::vector<std::string>{"modified.s19"});
    EXPECT_SREC_INFO_ACCEPTS(out);
    // No box, only the status line's confirmation.
    EXPECT_EQ(prompts.notices, std::vector<std::string>{"Wrote " + out.string()});
}

// With nothing queued in openFiles or saveFiles, FakePrompts acts as a user who cancels that
// dialog.
TEST_F(FirmwareImage, CancelledDialogsDoNothing) {
    // Open dialog cancelled: no save dialog follows.
    image_patch::PatchFirmwareImage(state, prompts, owner);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, Shown::OpenFile);

    prompts.Clear();
    prompts.openFiles.push_back(Fixture("lf_line_ends.s19"));
    image_patch::PatchFirmwareImage(state, prompts, owner);
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[1].kind, Shown::SaveFile);
    EXPECT_TRUE(Entries().empty());
}

TEST_F(FirmwareImage, AsksBeforeOverwritingAndOnlyYesReplaces) {
    const fs::path out = dir / "modified.s19";
    const std::string question =
        "Modified Quorvane QV7731 file " + out.string() + " already exist? \n Do you want to overwrite it?";
    // Yes comes last so that the file left for srec_info is the patched image; every round first
    // puts the old content and mode back.
    for (Answer answer : {Answer::No, Answer::Cancel, Answer::Yes}) {
        SCOPED_TRACE(static_cast<int>(answer));
        WriteAll(out, "previous image\r\n");
        ::chmod(out.c_str(), 0640);
        prompts.Clear();
        prompts.openFiles.push_back(Fixture("crlf_line_ends.s19"));
        prompts.saveFiles.push_back(out.string());
        prompts.answers.push_back(answer);

        image_patch::PatchFirmwareImage(state, prompts, owner);

        ASSERT_EQ(prompts.shown.size(), 3u);
        EXPECT_EQ(prompts.shown[2].kind, Shown::Question);
        EXPECT_EQ(prompts.shown[2].caption, "kelvaro");
        EXPECT_EQ(prompts.shown[2].text, question);
        EXPECT_EQ(prompts.shown[2].owner, owner);
        EXPECT_EQ(ReadAll(out), answer == Answer::Yes ? PatchedFixtureImage() : "previous image\r\n");
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        // The replaced file must keep its mode. 0640 differs from the 0600 that mkstemp gives and
        // from the 0644 of a new file under the common umask 022, so a lost mode shows.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(Entries(), std::vector<std::string>{"modified.s19"});
    }
    EXPECT_SREC_INFO_ACCEPTS(out);
}

// Input and output are the same path, so the image must be read in full before the old file is
// replaced; truncating the output first would destroy the input.
TEST_F(FirmwareImage, PatchesAnImageInPlace) {
    const fs::path image = dir / "image.s19";
    WriteAll(image, ReadAll(Fixture("lf_line_ends.s19")));
    prompts.openFiles.push_back(image.string());
    prompts.saveFiles.push_back(image.string());
    prompts.answers.push_back(Answer::Yes);

    image_patch::PatchFirmwareImage(state, prompts, owner);

    EXPECT_TRUE(prompts.Messages().empty());
    EXPECT_EQ(ReadAll(image), PatchedFixtureImage());
    EXPECT_EQ(Entries(), std::vector<std::string>{"image.s19"});
    EXPECT_SREC_INFO_ACCEPTS(image);
}

// A directory serves both as an input that cannot be read and as a target that cannot be replaced.
// The file in keep is the old image that the two input failures must not touch.
TEST_F(FirmwareImage, ReportsFilesThatCannotBeOpenedOrCreated) {
    fs::create_directory(dir / "a-directory");
    fs::create_directory(dir / "keep");
    WriteAll(dir / "keep" / "modified.s19", "previous image\r\n");
    const std::string good = Fixture("lf_line_ends.s19");
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        std::string message;
    };
    const Case cases[] = {
        {"input missing", (dir / "missing.s19").string(), (dir / "keep" / "modified.s19").string(),
         "Error: Cannot open original Quorvane QV7731 file " + (dir / "missing.s19").string()},
        {"input unreadable", (dir / "a-directory").string(), (dir / "keep" / "modified.s19").string(),
         "Error: Cannot open original Quorvane QV7731 file " + (dir / "a-directory").string()},
        {"output folder missing", good, (dir / "nowhere" / "modified.s19").string(),
         "Error: Cannot create modified Quorvane QV7731 file " + (dir / "nowhere" / "modified.s19").string()},
        {"output cannot be replaced", good, (dir / "a-directory").string(),
         "Error: Cannot create modified Quorvane QV7731 file " + (dir / "a-directory").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.Clear();
        prompts.openFiles.push_back(c.input);
        prompts.saveFiles.push_back(c.output);
        // Yes is queued so that the old file survives because of the failure, not because of a
        // refused overwrite.
        prompts.answers.push_back(Answer::Yes);

        image_patch::PatchFirmwareImage(state, prompts, owner);

        ASSERT_EQ(prompts.Messages().size(), 1u);
        EXPECT_EQ(prompts.Messages()[0], c.message);
        EXPECT_EQ(prompts.shown.back().caption, "kelvaro");
        EXPECT_EQ(prompts.shown.back().owner, owner);
        EXPECT_EQ(ReadAll(dir / "keep" / "modified.s19"), "previous image\r\n");
        EXPECT_TRUE(fs::is_directory(dir / "a-directory"));
        EXPECT_TRUE(fs::is_empty(dir / "a-directory"));
        EXPECT_EQ(Entries(), (std::vector<std::string>{"a-directory", "keep"}));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "keep"), fs::directory_iterator()), 1);
    }
}

// Only a regular file is an input: opening a FIFO would wait for a writer
// with the window frozen, and a device may never end.
TEST_F(FirmwareImage, AFifoOrADeviceIsNoInput) {
    const fs::path fifo = dir / "pipe.s19";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Should the open block, a writer comes after a while, so the test fails instead of hanging.
    std::atomic<bool> done{false};
    // Gives the test thread 200 waits of 10 ms, about 2 s. Opening the write end then releases a
    // reader stuck in open(), and closing it gives that reader an end of file. O_NONBLOCK makes
    // the open fail at once when nobody reads, so this thread cannot hang either.
    std::thread writer([&] {
        for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    for (const std::string& input : {fifo.string(), std::string("/dev/null")}) {
        SCOPED_TRACE(input);
        const fs::path output = dir / "modified.s19";
        // EXPECT and not ASSERT in this loop: leaving the test early would destroy writer while it
        // is still joinable, which ends the whole process.
        EXPECT_EQ(kelvaro::image_patch::PatchImageFile(state, input, output.string()),
                  kelvaro::image_patch::PatchResult::CannotOpenInput);
        EXPECT_FALSE(fs::exists(output));
    }
    // Set before join(), so the writer stops after its current wait instead of running out its 2
    // s.
    done = true;
    writer.join();
}

// The file size limit makes the write fail part-way through a real file.
TEST_F(FirmwareImage, AFailedWriteKeepsTheOldImage) {
    std::string image = Crlf(kHeader) + Crlf(kOldE000) + Crlf(kOldE020);
    while (image.size() < 2 * 1024 * 1024) image += Crlf(kCode1);
    image += Crlf(kEnd);
    WriteAll(dir / "big.s19", image);
    WriteAll(dir / "modified.s19", "previous image\r\n");
    prompts.openFiles.push_back((dir / "big.s19").string());
    prompts.saveFiles.push_back((dir / "modified.s19").string());
    prompts.answers.push_back(Answer::Yes);

    {
        // Limits only the patch itself; big.s19 is over 2 MiB, four times the limit, and must be
        // written before it.
        const testing::FileSizeLimit limit(512 * 1024);
        ASSERT_TRUE(limit.Active());
        image_patch::PatchFirmwareImage(state, prompts, owner);
    }

    // A failure during writing gives the same message as an output that cannot be created.
    EXPECT_EQ(prompts.Messages(), std::vector<std::string>{"Error: Cannot create modified Quorvane QV7731 file " +
                                                           (dir / "modified.s19").string()});
    EXPECT_EQ(ReadAll(dir / "modified.s19"), "previous image\r\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"big.s19", "modified.s19"}));
}

}  // namespace
}  // namespace kelvaro
