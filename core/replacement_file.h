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
    bool Commit();

private:
    void Discard();

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool failed_ = false;
};

// The whole contents at once.
bool ReplaceFileContents(const std::string& path, std::string_view contents);

}  // namespace kelvaro
