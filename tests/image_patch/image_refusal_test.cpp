// Inputs the firmware image patch refuses: each names its first bad line, and
// nothing is written, neither a new output nor over an old one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image_patch/image_patch.h"
#include "tests/support/fake_prompts.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using image_patch::ImageFault;
using image_patch::PatchResult;

constexpr char kHeader[] = "S00D00006B656C7661726F2D6677F4";
constexpr char kOldE000[] = "S123E000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1C";
constexpr char kOldE020[] = "S11EE020FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFC";
constexpr char kCode1[] = "S113F000000102030405060708090A0B0C0D0E0F84";
constexpr char kCode2[] = "S113F010101112131415161718191A1B1C1D1E1F74";
constexpr char kEnd[] = "S903F0000C";

// The last line gets end too, so a text without a final line end has to add its last record
// separately.
std::string Lines(std::initializer_list<std::string> lines, const std::string& end = "\r\n") {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

std::string GoodImage(const std::string& end = "\r\n") {
    return Lines({kHeader, kOldE000, kOldE020, kCode1, kCode2, kEnd}, end);
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Gives the content, not the path. A fixture that cannot be opened reads as empty, so a wrong name
// would look like an empty image.
std::string Fixture(const std::string& name) {
    return ReadAll(std::string(KELVARO_FIRMWARE_FIXTURES) + "/" + name);
}

std::string RandomBytes(std::size_t n) {
    // The fixed seed gives the same bytes in every run, so a failure can be repeated. n must be at
    // least 1, because the first byte is overwritten below.
    std::mt19937 random(33);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    bytes[0] = '\x9F';  // so that the first line cannot start like a record
    return bytes;
}

struct BadImage {
    const char* name;
    std::string content;
    int line;
    std::string reason;
};

std::vector<BadImage> BadImages() {
    const std::string good = GoodImage();
    // Has the length of the E020H record, the address E000H and a matching checksum, so the
    // address is the only thing to refuse: 1EH + E0H + 00H + 27 * FFH = 1BE3H, and E3H inverted is
    // 1CH.
    const std::string e000ForE020 = "S11EE000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1C";
    // Columns count from 1: the letter O follows 8 characters of type, count and address and 20 of
    // data, so it is at column 29; the lone CR follows the 42 characters of kCode1, at column 43.
    // The record cut to 12 characters keeps S1, the count 13H (19 bytes) and 8 digits, which are 4
    // bytes. The record with an odd number of digits is too short as well, but the digits are what
    // is reported. A record that would be replaced must still have a right checksum.
    return {
        {"empty", Fixture("empty.s19"), 1, "the file is empty"},
        {"header only", Lines({kHeader}), 2, "the image ends before the parameter record at E000H (S1, 32 data bytes)"},
        {"header only, no line end", Fixture("header_only_without_line_end.s19"), 2,
         "the image ends before the parameter record at E000H (S1, 32 data bytes)"},
        {"two lines", Fixture("only_two_lines.s19"), 3,
         "the image ends before the parameter record at E020H (S1, 27 data bytes)"},
        {"cut inside a record", good.substr(0, good.find(kCode1) + 12), 4, "byte count 13H, but 4 bytes follow it"},
        {"cut after a record", Lines({kHeader, kOldE000, kOldE020, kCode1}), 5,
         "the image ends without an end record (S7, S8 or S9)"},
        {"random bytes", RandomBytes(4096), 1, "not an S-record"},
        {"NUL bytes", std::string(1 << 20, '\0'), 1, "not an S-record"},
        {"bad checksum", Lines({kHeader, kOldE000, kOldE020, "S113F000000102030405060708090A0B0C0D0E0F85", kEnd}), 4,
         "checksum 85H, but its bytes give 84H"},
        {"bad checksum in a replaced record",
         Lines({kHeader, "S123E000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1D", kOldE020, kEnd}),
         2, "checksum 1DH, but its bytes give 1CH"},
        {"no parameter records", Lines({kHeader, kCode1, kCode2, kEnd}), 2,
         "not the parameter record at E000H (S1, 32 data bytes)"},
        {"second parameter record at the wrong address", Lines({kHeader, kOldE000, e000ForE020, kEnd}), 3,
         "not the parameter record at E020H (S1, 27 data bytes)"},
        {"an empty line", Lines({kHeader, kOldE000, kOldE020, kCode1, "", kCode2, kEnd}), 5, "an empty line"},
        {"not hexadecimal", Lines({kHeader, kOldE000, kOldE020, "S113F00000010203040506070809OA0B0C0D0E0F84", kEnd}), 4,
         "not a hexadecimal digit at column 29"},
        {"reserved record type", Lines({kHeader, kOldE000, kOldE020, "S4030000FC", kEnd}), 4,
         "S4 is not a record type"},
        {"byte count too small", Lines({kHeader, kOldE000, kOldE020, "S9020000", kEnd}), 4,
         "byte count 02H leaves no room for the address"},
        {"odd digits", Lines({kHeader, kOldE000, kOldE020, "S113F0000", kEnd}), 4,
         "an odd number of hexadecimal digits"},
        {"longer than any record", Lines({kHeader, kOldE000, kOldE020, "S1" + std::string(600, '7'), kEnd}), 4,
         "longer than an S-record can be (514 characters)"},
        {"a record after the end record", GoodImage() + Lines({kCode1}), 7, "a record after the end record of line 6"},
        {"lower-case record start", Lines({kHeader, kOldE000, kOldE020, "s9030000fc"}), 4, "not an S-record"},
        {"a lone CR inside a line", Lines({kHeader, kOldE000, kOldE020, std::string(kCode1) + "\r" + kCode2, kEnd}), 4,
         "not a hexadecimal digit at column 43"},
    };
}

// Entries() shows whether a refusal left a file behind; state keeps its start values, since no
// test here sets a value in it.
class ImageRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvaro-refusal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    ProgramState state;
};

// The same refusal from the file, the check alone and memory; no output appears.
TEST_F(ImageRefusal, EveryBadFormNamesItsFirstBadLine) {
    const fs::path in = dir / "in.s19";
    const fs::path out = dir / "out.s19";
    // All cases share one folder: in.s19 is overwritten each time, and an out.s19 left by one case
    // would show in Entries().
    for (const BadImage& bad : BadImages()) {
        SCOPED_TRACE(bad.name);
        WriteAll(in, bad.content);
        // A new ImageFault for each of the three calls, so none can pass with what an earlier one
        // filled in.
        ImageFault fault;
        EXPECT_EQ(image_patch::PatchImageFile(state, in, out, &fault), PatchResult::NotAnImage);
        EXPECT_EQ(fault.Line, bad.line);
        EXPECT_EQ(fault.Reason, bad.reason);
        EXPECT_EQ(Entries(), std::vector<std::string>{"in.s19"});

        ImageFault checked;
        // CheckImageFile takes neither state nor output path, so it must find the same fault from
        // the input alone.
        EXPECT_EQ(image_patch::CheckImageFile(in, &checked), PatchResult::NotAnImage);
        EXPECT_EQ(checked.Line, bad.line);
        EXPECT_EQ(checked.Reason, bad.reason);

        ImageFault fromMemory;
        // Filled beforehand to show that a refused PatchImage empties the output instead of
        // leaving old text in it.
        std::string output = "stale";
        EXPECT_EQ(image_patch::PatchImage(state, bad.content, output, &fromMemory), PatchResult::NotAnImage);
        EXPECT_EQ(fromMemory.Line, bad.line);
        EXPECT_EQ(fromMemory.Reason, bad.reason);
        EXPECT_TRUE(output.empty());
    }
}

// The forms an image may come in: LF, CR LF, a mix, no line end after the
// last line, lower-case digits, S2/S3 records and other end records.
TEST_F(ImageRefusal, AcceptsEveryFormOfAValidImage) {
    const std::string records =
        image_patch::BuildParameterRecords(state)[0] + "\r\n" + image_patch::BuildParameterRecords(state)[1] + "\r\n";
    struct Good {
        const char* name;
        std::string content;
        std::string patched;
    };
    // Copied records keep their digits as written, lower case included, and a last line without a
    // line end stays so. The number in an S5 record is not held against the records before it:
    // S5030001FB says 1 after four data records. S2 and S3 differ from S1 in having 3 and 4
    // address bytes: S2050100001ADF is count 05H, address 010000H, data 1AH and checksum DFH.
    const Good goods[] = {
        {"LF", GoodImage("\n"), Lines({kHeader}) + records + Lines({kCode1, kCode2, kEnd})},
        {"mixed", std::string(kHeader) + "\n" + kOldE000 + "\r\n" + kOldE020 + "\n" + kCode1 + "\r\n" + kEnd,
         Lines({kHeader}) + records + Lines({kCode1}) + kEnd},
        {"lower-case digits", Lines({kHeader, kOldE000, kOldE020, "S113F000000102030405060708090a0b0c0d0e0f84", kEnd}),
         Lines({kHeader}) + records + Lines({"S113F000000102030405060708090a0b0c0d0e0f84", kEnd})},
        {"S2, S3, S5, S8",
         Lines({kHeader, kOldE000, kOldE020, "S2050100001ADF", "S30601000000AA4E", "S5030001FB", "S804010000FA"}),
         Lines({kHeader}) + records + Lines({"S2050100001ADF", "S30601000000AA4E", "S5030001FB", "S804010000FA"})},
    };
    for (const Good& good : goods) {
        SCOPED_TRACE(good.name);
        std::string output;
        ImageFault fault;
        const PatchResult result = image_patch::PatchImage(state, good.content, output, &fault);
        EXPECT_EQ(result, PatchResult::Done) << fault.Line << ": " << fault.Reason;
        EXPECT_EQ(output, good.patched);
        // Patching the patched image changes nothing.
        std::string again;
        // A patched image must itself be valid input. The ImageFault argument may be left out.
        EXPECT_EQ(image_patch::PatchImage(state, output, again), PatchResult::Done);
        EXPECT_EQ(again, output);
    }
}

// A huge file is refused by its size before it is read: a sparse 1 GiB file
// of NUL bytes costs no disk and must be refused at once.
TEST_F(ImageRefusal, AHugeFileIsRefusedWithoutBeingRead) {
    const fs::path in = dir / "huge.s19";
    WriteAll(in, "");
    // 2^30 bytes is twice the 512 MiB limit, so the size alone decides.
    fs::resize_file(in, 1ull << 30);
    const auto start = std::chrono::steady_clock::now();
    ImageFault fault;
    EXPECT_EQ(image_patch::PatchImageFile(state, in, dir / "out.s19", &fault), PatchResult::NotAnImage);
    EXPECT_EQ(fault.Line, 0);
    EXPECT_EQ(fault.Reason, "larger than 512 MiB");
    EXPECT_EQ(image_patch::NotAnImageMessage(in, fault),
              "Error: Cannot patch original Quorvane QV7731 file " + in.string() + ": larger than 512 MiB");
    // The time limit is what would reveal a read of the whole file; steady_clock does not jump
    // when the system clock is set.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(Entries(), std::vector<std::string>{"huge.s19"});
}

// The window's "WRITE TO FLASH" (and the configuration window, which calls the
// same): one message naming the file and the line, the old output kept.
TEST_F(ImageRefusal, TheWindowSaysWhichLineAndKeepsTheOldOutput) {
    const fs::path in = dir / "in.s19";
    const fs::path out = dir / "out.s19";
    WriteAll(in, Lines({kHeader, kOldE000, kOldE020, "S113F000000102030405060708090A0B0C0D0E0F85", kEnd}));
    WriteAll(out, "previous image\r\n");
    testing::FakePrompts prompts;
    prompts.openFiles.push_back(in.string());
    prompts.saveFiles.push_back(out.string());
    // With Yes queued, only the refusal itself can save the old output.
    prompts.answers.push_back(Answer::Yes);
    int window = 0;

    image_patch::PatchFirmwareImage(state, prompts, Owner{&window});

    EXPECT_EQ(prompts.Messages(),
              std::vector<std::string>{"Error: Cannot patch original Quorvane QV7731 file " + in.string() +
                                       ": line 4: checksum 85H, but its bytes give 84H"});
    EXPECT_EQ(prompts.shown.back().owner, Owner{&window});
    // The notice belongs to a finished write, so a refusal must not give one.
    EXPECT_TRUE(prompts.notices.empty());
    EXPECT_EQ(ReadAll(out), "previous image\r\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"in.s19", "out.s19"}));
}

}  // namespace
}  // namespace kelvaro
