/*
 * Builds the new contents in a temporary file beside the target and renames it into place. The
 * constructor creates the temporary, Write appends to it, and Commit syncs, closes and renames, in
 * that order. fd_ and temp_ record what still has to be closed or unlinked, and failed_ latches
 * the first write or mode failure so that a later Commit refuses.
 */
#include "core/replacement_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace kelvaro {

namespace {

namespace fs = std::filesystem;

// rename() would replace a link itself, so the path behind the link is worked out first.
fs::path ResolveTarget(const std::string& path) {
    std::error_code ec;
    fs::path target(path);
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec) return resolved;
    }
    return target;
}

// CreateBeside and RemoveLeftovers must agree on this stem: for "data.txt", process 812 and
// counter 3 the name is ".data.txt.partial-812-3".
std::string PartialStem(const fs::path& target) {
    return "." + target.filename().string() + ".partial-";
}

// A name beside the target, so the final rename stays on one file system.
int CreateBeside(const fs::path& target, fs::path& temp) {
    // Shared by the whole process, so two savers of one target get different names; a name already
    // on disk gives EEXIST and the next number is tried.
    static std::atomic<unsigned> counter{0};
    const std::string stem = PartialStem(target) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target.parent_path() / (stem + std::to_string(counter++));
        // 0666 less the umask, as any new file gets.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// New files of `target` whose process is gone: ".NAME.partial-PID-N" with no process PID.
void RemoveLeftovers(const fs::path& target) {
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const std::string stem = PartialStem(target);
    std::error_code ec;
    // The error_code overloads end the loop instead of throwing: by now the save has succeeded,
    // and a folder that cannot be listed must not undo that.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(stem)) continue;
        const std::string rest = name.substr(stem.size());
        const size_t dash = rest.find('-');
        const auto digits = [](std::string_view t) {
            return !t.empty() && t.find_first_not_of("0123456789") == t.npos;
        };
        if (dash == std::string::npos || !digits(std::string_view(rest).substr(0, dash)) ||
            !digits(std::string_view(rest).substr(dash + 1)))
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        // Our own PID may belong to another ReplacementFile still being written.
        if (pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 only tests for existence. EPERM means the process lives under another user, so
        // ESRCH alone counts as gone.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target) : target_(ResolveTarget(target)) {
    // An empty path or one ending in a slash names no file; fd_ stays -1, so Write and Commit
    // return false.
    if (target_.filename().empty()) {
        error_ = EISDIR;
        return;
    }
    fd_ = CreateBeside(target_, temp_);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    struct stat existing {};
    // With umask 022 the new file starts as 0644, which would expose a 0600 target's contents
    // after the rename.
    if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(fd_, existing.st_mode & 07777) != 0) {
        failed_ = true;
        error_ = errno;
    }
}

ReplacementFile::~ReplacementFile() {
    Discard();
}

bool ReplacementFile::Write(const char* data, std::size_t size) {
    // write() may take only part: after 4096 of 10000 bytes, the next round starts at byte 4096
    // with 5904 left.
    while (size > 0 && !failed_ && fd_ >= 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            if (error_ == 0) error_ = n < 0 ? errno : ENOSPC;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return fd_ >= 0 && !failed_;
}

bool ReplacementFile::Commit() {
    if (fd_ < 0) return false;
    // Keeps the first error only, so a later step cannot mask the cause.
    const auto noted = [this](bool step) {
        if (!step && error_ == 0) error_ = errno ? errno : EIO;
        return step;
    };
    errno = 0;
    bool ok = !failed_ && noted(::fsync(fd_) == 0);
    // close() stands first in the expression so that it runs even when the sync failed or was
    // skipped.
    ok = noted(::close(fd_) == 0) && ok;
    fd_ = -1;
    ok = ok && noted(std::rename(temp_.c_str(), target_.c_str()) == 0);
    if (!ok) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    // The temporary name no longer exists; clearing it leaves the destructor's Discard nothing to
    // unlink.
    temp_.clear();
    RemoveLeftovers(target_);
    // Make the rename itself durable; the contents are safe either way.
    const fs::path dir = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

void ReplacementFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

// When either step fails, the destructor of `file` has nothing left to do or removes the partial
// file.
bool ReplaceFileContents(const std::string& path, std::string_view contents, std::string* reason) {
    ReplacementFile file(path);
    if (file.Write(contents.data(), contents.size()) && file.Commit()) return true;
    if (reason) *reason = std::strerror(file.Error() ? file.Error() : EIO);
    return false;
}

}  // namespace kelvaro
