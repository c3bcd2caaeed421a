/*
 * Replaces a file by filling a temporary one, flushing it and renaming it over the target. The
 * steps are chained through one flag, so the rename happens only if the mode, the write, the flush
 * and the close all succeeded.
 */
#include "pages/calibration/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kelvaro::calibration {

namespace {

namespace fs = std::filesystem;

// Where the content really goes: through a symbolic link to its target, so
// the rename replaces the file and not the link.
fs::path ResolveTarget(const std::string& path) {
    std::error_code ec;
    fs::path target(path);
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) return resolved;
    }
    return target;
}

bool WriteAll(int fd, std::string_view contents) {
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was taken and
        // repeats a call that a signal interrupted.
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The mask can be read only by setting one, so it is set to 0 and put straight back. A mask of 022
// gives mode 0644.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::string_view contents) {
    const fs::path target = ResolveTarget(path);
    if (target.filename().empty()) return false;
    fs::path directory = target.parent_path();
    if (directory.empty()) directory = ".";

    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems.
    std::string pattern = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;

    struct stat existing {};
    const mode_t mode = ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : NewFileMode();
    // mkstemp creates the file readable and writable by its owner alone, so the wanted mode has to
    // be set explicitly.
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && WriteAll(fd, contents);
    ok = ok && ::fsync(fd) == 0;
    // close stands before "&& ok" so that the descriptor is released even after an earlier step
    // failed.
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(name.data(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    // Make the rename itself durable; the content is already safe either way.
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace kelvaro::calibration
