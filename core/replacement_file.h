#pragma once
// Writing a file without ever destroying what was there: the bytes go to a new
// file beside the target, which replaces the target only on Commit, once
// everything was written and forced to disk. Until then, and on any failure,
// the target stays as it was; saving a file over itself is safe.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvaro {

class ReplacementFile {
public:
    // Creates the new file. A symbolic link is followed, so the link survives and
    // its target is replaced; a replaced file keeps its permission bits.
    explicit ReplacementFile(const std::string& target);
    // Removes the new file unless it was committed.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Writes all bytes; false once any write failed.
    bool Write(const char* data, std::size_t size);
    // Syncs, closes and renames over the target; false (and nothing replaced) on any failure.
    // Once the target is replaced, the new files a killed save of the same
    // target left beside it are removed (a save still running keeps its own).
    bool Commit();
    // The system's error number of the first failure; 0 when none was seen.
    int Error() const { return error_; }

private:
    void Discard();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool failed_ = false;
    int error_ = 0;
};

// The whole contents at once. `reason`, when given, is set to the system's
// words for the failure ("No such file or directory").
bool ReplaceFileContents(const std::string& path, std::string_view contents, std::string* reason = nullptr);

}  // namespace kelvaro
