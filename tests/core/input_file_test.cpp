/*
 * Checks how files are read and refused, using real files in a temporary directory, and then how
 * size limits and byte order marks are handled, using plain literals. The first test makes one
 * entry for nearly every kind of path and runs a table over them in a single loop, so a new kind
 * needs both an entry and a row.
 */
#include "core/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;

// Each kind of input a user can name, and what reading it gives: the problem
// in words that follow the file's name, or the file's text.
TEST(InputFile, ReadsARegularFileWithinItsBoundAndNamesEveryOtherKind) {
    const testing::TempDir dir("kelvaro-input-file");
    std::ofstream(dir / "small", std::ios::binary) << "0,1\n";
    // 64 and 65 bytes sit on either side of the bound passed in the loop: exactly 64 is still
    // read, one more is refused.
    std::ofstream(dir / "limit", std::ios::binary) << std::string(64, 'x');
    std::ofstream(dir / "over", std::ios::binary) << std::string(65, 'x');
    // Nothing ever writes to this FIFO, so a reader that opened it in blocking mode would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "loop", dir / "loop");
    fs::create_symlink(dir / "small", dir / "link");
    struct Case {
        std::string path;
        InputProblem problem;
        std::string text;  // the problem's words, or the file's text
    };
    const Case cases[] = {
        {(dir / "small").string(), InputProblem::None, "0,1\n"},
        {(dir / "link").string(), InputProblem::None, "0,1\n"},
        {(dir / "limit").string(), InputProblem::None, std::string(64, 'x')},
        {(dir / "over").string(), InputProblem::TooLarge, "is larger than 64 bytes"},
        {(dir / "missing").string(), InputProblem::Missing, "does not exist"},
        {(dir / "small" / "below").string(), InputProblem::Missing, "does not exist"},
        {(dir / "fifo").string(), InputProblem::NotRegular, "is not a regular file"},
        {"/dev/zero", InputProblem::NotRegular, "is not a regular file"},
        {(dir / "folder").string(), InputProblem::Directory, "is a directory"},
        {(dir / "loop").string(), InputProblem::Unreadable, "cannot be read: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Starts non-empty so that the check after a refusal proves the old text was cleared.
        std::string text = "stale";
        InputFileError error;
        const bool read = ReadInputFile(c.path, 64, text, error);
        EXPECT_EQ(read, c.problem == InputProblem::None);
        EXPECT_EQ(error.Problem, c.problem);
        EXPECT_EQ(read ? text : error.Text, c.text);
        if (!read) {
            EXPECT_EQ(text, "");
        }
    }
}

TEST(InputFile, LimitsReadAsPeopleWriteThem) {
    EXPECT_EQ(SizeText(16 * 1024 * 1024), "16 MiB");
    EXPECT_EQ(SizeText(64 * 1024), "64 KiB");
    // 1536 is one and a half KiB, not a whole number of them, so it stays in bytes.
    EXPECT_EQ(SizeText(1536), "1536 bytes");
    // Two literals, because a hex escape takes every hex digit after it: joined, the 0 would
    // become part of \xBF.
    std::string text =
        "\xEF\xBB\xBF"
        "0,1\n";
    SkipByteOrderMark(text);
    EXPECT_EQ(text, "0,1\n");
    SkipByteOrderMark(text);  // only a mark is taken away
    EXPECT_EQ(text, "0,1\n");
}

}  // namespace
}  // namespace kelvaro
