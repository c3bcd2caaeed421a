/*
 * Opens a path, refuses what is not a regular file within a size limit, and reads the content into
 * a string. ReadInputFile gets its descriptor and a first size test from OpenInputFile, then
 * counts the bytes itself while reading. In both, a set InputFileError leads to the clean-up: the
 * descriptor is closed, and no partial text is returned.
 */
#include "core/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvaro {

namespace {

InputFileError Problem(InputProblem problem, std::string text) {
    return {problem, std::move(text)};
}

}  // namespace

std::string SizeText(std::uintmax_t bytes) {
    constexpr std::uintmax_t kKiB = 1024, kMiB = 1024 * 1024;
    // A unit is used only when it divides the size exactly, so a limit is never rounded: 65536
    // gives "64 KiB", while 1536 gives "1536 bytes".
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

int OpenInputFile(const std::string& path, std::uintmax_t maxBytes, InputFileError& error) {
    error = {};
    // O_NONBLOCK makes the open of a FIFO return at once; the kind is then
    // checked on what was opened, so the path cannot change in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied at once, since building the message below may change it.
        const int why = errno;
        if (why == ENOENT || why == ENOTDIR)
            error = Problem(InputProblem::Missing, "does not exist");
        else
            error = Problem(InputProblem::Unreadable, std::string("cannot be read: ") + std::strerror(why));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = Problem(InputProblem::Unreadable, std::string("cannot be read: ") + std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
        error = Problem(InputProblem::Directory, "is a directory");
    } else if (!S_ISREG(st.st_mode)) {
        error = Problem(InputProblem::NotRegular, "is not a regular file");
    } else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        error = Problem(InputProblem::TooLarge, "is larger than " + SizeText(maxBytes));
    } else {
        // The current flags are read first so that clearing O_NONBLOCK leaves the others as they
        // were.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            error = Problem(InputProblem::Unreadable, std::string("cannot be read: ") + std::strerror(errno));
    }
    if (error) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor from here and must close it.
    return fd;
}

bool ReadInputFile(const std::string& path, std::uintmax_t maxBytes, std::string& text, InputFileError& error) {
    text.clear();
    const int fd = OpenInputFile(path, maxBytes, error);
    if (fd < 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Problem(InputProblem::Unreadable, std::string("cannot be read: ") + std::strerror(errno));
            break;
        }
        if (n == 0) break;
        // Tested before the append, so text never exceeds the limit: with maxBytes 100000, a first
        // read of 65536 is kept and a further 40000 would make 105536, which is too large. Exactly
        // maxBytes passes.
        if (text.size() + static_cast<std::uintmax_t>(n) > maxBytes) {
            error = Problem(InputProblem::TooLarge, "is larger than " + SizeText(maxBytes));
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (error) {
        text.clear();
        return false;
    }
    return true;
}

void SkipByteOrderMark(std::string& text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
}

}  // namespace kelvaro
