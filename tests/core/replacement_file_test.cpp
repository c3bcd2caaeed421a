#include "core/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

struct ReplacementFileTest : ::testing::Test {
    testing::TempDir dir{"kelvaro-replacement"};
    const fs::path target = dir / "image.s19";
};

// Until Commit the old file is what a crash would leave; the new bytes sit in a
// file of their own in the same directory, so the final rename cannot cross
// file systems.
TEST_F(ReplacementFileTest, TheTargetChangesOnlyOnCommit) {
    WriteAll(target, "old contents\n");
    {
        ReplacementFile file(target.string());
        ASSERT_TRUE(file.IsOpen());
        ASSERT_TRUE(file.Write("new", 3));
        ASSERT_TRUE(file.Write(" contents\n", 10));
        EXPECT_EQ(ReadAll(target), "old contents\n");
        EXPECT_EQ(Entries(dir.Path()).size(), 2u);
        EXPECT_TRUE(file.Commit());
    }
    EXPECT_EQ(ReadAll(target), "new contents\n");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"image.s19"});
}

TEST_F(ReplacementFileTest, AnAbandonedWriteLeavesTheTargetAndNoPartialFile) {
    WriteAll(target, "old contents\n");
    {
        ReplacementFile file(target.string());
        ASSERT_TRUE(file.Write("half", 4));
    }
    EXPECT_EQ(ReadAll(target), "old contents\n");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"image.s19"});
}

TEST_F(ReplacementFileTest, CreatesAMissingFileWithTheUsualPermissions) {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_TRUE(ReplaceFileContents(target.string(), "first\n"));
    EXPECT_EQ(ReadAll(target), "first\n");
    EXPECT_EQ(Mode(target), 0666 & ~mask);
}

TEST_F(ReplacementFileTest, AReplacedFileKeepsItsPermissionBits) {
    for (const mode_t mode : {0600, 0640, 0755, 0444}) {
        SCOPED_TRACE(mode);
        WriteAll(target, "old\n");
        fs::permissions(target, static_cast<fs::perms>(mode), fs::perm_options::replace);
        EXPECT_TRUE(ReplaceFileContents(target.string(), "new\n"));
        EXPECT_EQ(ReadAll(target), "new\n");
        EXPECT_EQ(Mode(target), mode);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
}

// The link stays a link; the file it names gets the new contents, and the new
// file is made beside that file, not beside the link.
TEST_F(ReplacementFileTest, ASymbolicLinkSurvivesAndItsTargetIsReplaced) {
    fs::create_directory(dir / "images");
    const fs::path real = dir / "images" / "real.s19";
    WriteAll(real, "old\n");
    fs::create_symlink(fs::path("images") / "real.s19", target);

    EXPECT_TRUE(ReplaceFileContents(target.string(), "new\n"));
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(fs::read_symlink(target), fs::path("images") / "real.s19");
    EXPECT_EQ(ReadAll(real), "new\n");
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"image.s19", "images"}));
    EXPECT_EQ(Entries(dir / "images"), std::vector<std::string>{"real.s19"});
}

TEST_F(ReplacementFileTest, FailuresReplaceNothingAndLeaveNoPartialFile) {
    // No file can be made where the directory is missing or no name is given.
    for (const std::string& path : {(dir / "missing" / "x.s19").string(), std::string()}) {
        SCOPED_TRACE(path);
        ReplacementFile file(path);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_FALSE(file.Write("x", 1));
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_TRUE(Entries(dir.Path()).empty());

    // A directory in the target's place: the rename fails, the directory stays.
    fs::create_directory(dir / "taken");
    WriteAll(dir / "taken" / "inside", "kept\n");
    EXPECT_FALSE(ReplaceFileContents((dir / "taken").string(), "new\n"));
    EXPECT_EQ(ReadAll(dir / "taken" / "inside"), "kept\n");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"taken"});

    // A write that fails part-way: Commit refuses, the old file stays.
    WriteAll(target, "old contents\n");
    {
        const testing::FileSizeLimit limit(8);
        ASSERT_TRUE(limit.Active());
        ReplacementFile file(target.string());
        ASSERT_TRUE(file.IsOpen());
        EXPECT_FALSE(file.Write("more than eight bytes", 21));
        EXPECT_FALSE(file.Write("x", 1));  // a failed file stays failed
        EXPECT_FALSE(file.Commit());
    }
    EXPECT_EQ(ReadAll(target), "old contents\n");
    EXPECT_EQ(Entries(dir.Path()), (std::vector<std::string>{"image.s19", "taken"}));
}

// A save killed before its rename leaves its new file; the next save of the
// same file removes it once it has replaced the target. A save still running
// (its process is alive), another file's and a name that only looks alike stay.
TEST_F(ReplacementFileTest, TheNextSaveRemovesWhatAKilledSaveLeft) {
    WriteAll(target, "old\n");
    const std::string stem = "." + target.filename().string() + ".partial-";
    // A process id that is surely gone: a child that has been waited for.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string left = stem + std::to_string(gone) + "-0";
    const std::string running = stem + std::to_string(::getppid()) + "-3";
    const std::string other = ".other.s19.partial-" + std::to_string(gone) + "-0";
    const std::string lookalike = stem + "x-1";
    for (const std::string& name : {left, running, other, lookalike}) WriteAll(dir / name, "half");

    // A failed save removes nothing of the others'.
    {
        ReplacementFile failed(target.string());
        ASSERT_TRUE(failed.IsOpen());
    }
    EXPECT_TRUE(fs::exists(dir / left));

    ASSERT_TRUE(ReplaceFileContents(target.string(), "new\n"));
    EXPECT_EQ(ReadAll(target), "new\n");
    std::vector<std::string> expected = {other, running, lookalike, target.filename().string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(dir.Path()), expected);
}

// A save that cannot be made says why in the system's words.
TEST_F(ReplacementFileTest, AFailedSaveSaysWhy) {
    std::string reason;
    EXPECT_FALSE(ReplaceFileContents((dir / "missing" / "x.json").string(), "{}", &reason));
    EXPECT_EQ(reason, "No such file or directory");
    EXPECT_FALSE(ReplaceFileContents(dir.Path().string() + "/", "{}", &reason));
    EXPECT_EQ(reason, "Is a directory");
}

}  // namespace
}  // namespace kelvaro
