#include "recording/log_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "core/input_file.h"

namespace kelvaro::recording {

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

class FileLog final : public LogOutput {
public:
    // `cut`: the partial last line beyond `size` goes at the first write, so a
    // log nothing is appended to (its header is another run's) stays as it was.
    FileLog(int fd, bool owned, off_t size, bool cut = false) : fd_(fd), owned_(owned), size_(size), cut_(cut) {}
    ~FileLog() override {
        if (owned_) ::close(fd_);
    }

    bool Write(std::string_view text, std::string& error) override {
        if (cut_) {
            if (::ftruncate(fd_, size_) != 0) {
                error = Reason(errno);
                return false;
            }
            cut_ = false;
        }
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = Reason(n < 0 ? errno : ENOSPC);
                // A half row would spoil the file's last line: cut it back.
                if (owned_ && done > 0 && ::ftruncate(fd_, size_) == 0) ::lseek(fd_, size_, SEEK_SET);
                return false;
            }
            done += static_cast<size_t>(n);
        }
        size_ += static_cast<off_t>(text.size());
        return true;
    }

    bool Sync(std::string& error) override {
        if (!owned_) return true;
        if (::fdatasync(fd_) != 0) {
            error = Reason(errno);
            return false;
        }
        // Writes into a file whose folder was removed still succeed, into a
        // file nobody can open again: that is a failure too.
        struct stat st {};
        if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
            error = kFileRemovedText;
            return false;
        }
        return true;
    }

private:
    int fd_;
    bool owned_;
    off_t size_;
    bool cut_;
};

// A row is far shorter: a file with no line end this far from its end is no log.
constexpr off_t kMaxLastLine = 1024 * 1024;

// Length of `fd`'s contents up to and including its last line end; -1 when it
// cannot be read, -2 when no line ends within kMaxLastLine of the end.
off_t CompleteLinesLength(int fd, off_t size) {
    char buffer[4096];
    off_t end = size;
    while (end > 0) {
        if (size - end >= kMaxLastLine) return -2;
        const off_t start = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
        const ssize_t n = ::pread(fd, buffer, static_cast<size_t>(end - start), start);
        if (n <= 0) return -1;
        for (ssize_t i = n - 1; i >= 0; --i)
            if (buffer[i] == '\n') return start + i + 1;
        end = start;
    }
    return 0;
}

}  // namespace

ExistingLog InspectLog(const std::string& path, const Columns& columns) {
    ExistingLog log;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return log;
    log.Exists = true;
    // Only as much as the header: a first line that never ends (a file of
    // NUL bytes, /dev/zero) is never read whole, and a FIFO is not waited for.
    InputFileError error;
    const int fd = OpenInputFile(path, UINTMAX_MAX, error);
    if (fd < 0) {
        // A symbolic link to a file still to be made is a new log.
        if (error.Problem == InputProblem::Missing)
            log.Exists = false;
        else
            log.Problem = error.Text;
        return log;
    }
    const std::string header = HeaderRow(columns);
    std::string first(header.size(), '\0');
    size_t got = 0;
    while (got < first.size()) {
        const ssize_t n = ::read(fd, first.data() + got, first.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    log.Empty = got == 0;
    log.HeaderMatches = got == header.size() && first == header;
    return log;
}

std::string LogTargetProblem(const std::string& path) {
    if (path == "-") return {};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};  // a new file
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : "cannot be opened: " + Reason(errno);
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    return {};
}

std::string AppendTargetProblem(const std::string& path) {
    if (std::string problem = LogTargetProblem(path); !problem.empty()) return problem;
    InputFileError error;
    const int fd = OpenInputFile(path, UINTMAX_MAX, error);
    if (fd < 0) return error.Problem == InputProblem::Missing ? std::string() : error.Text;
    // Every header starts with these columns, whichever cells follow, and ends
    // its line well within this many bytes.
    const std::string start = "Time (UTC),Elapsed (s),";
    std::string first(4096, '\0');
    size_t got = 0;
    while (got < first.size()) {
        const ssize_t n = ::read(fd, first.data() + got, first.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    first.resize(got);
    if (got == 0 || (first.starts_with(start) && first.find('\n') != std::string::npos)) return {};
    return "is not a readings log (its first line is not a log's header)";
}

void IgnoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

std::unique_ptr<LogOutput> OpenLogFile(const std::string& path, OpenMode mode, std::string& error) {
    if (path == "-") return std::make_unique<FileLog>(STDOUT_FILENO, false, 0);
    IgnoreFileSizeSignal();
    // Appending reads the file's end to find its last complete line.
    int flags = (mode == OpenMode::Append ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC;
    if (mode == OpenMode::Create) flags |= O_EXCL;
    if (mode == OpenMode::Overwrite) flags |= O_TRUNC;
    // Non-blocking, so a FIFO nobody reads is refused at once instead of waiting for a reader.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        int why = errno;
        // O_EXCL does not follow a symbolic link: say why its target cannot be had.
        struct stat target {};
        if (why == EEXIST && ::stat(path.c_str(), &target) != 0) why = errno;
        error = why == ENXIO ? kNotRegularText : Reason(why);
        return nullptr;
    }
    struct stat st {};
    const int openFlags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || openFlags < 0 ||
        ::fcntl(fd, F_SETFL, openFlags & ~O_NONBLOCK) != 0) {
        // A log is a file of rows: a FIFO or a device would hold or swallow them.
        error = S_ISDIR(st.st_mode) ? Reason(EISDIR) : S_ISREG(st.st_mode) ? Reason(errno) : kNotRegularText;
        ::close(fd);
        return nullptr;
    }
    off_t size = 0;
    if (mode == OpenMode::Append) {
        size = CompleteLinesLength(fd, st.st_size);
        if (size < 0) {
            error = size == -2 ? "not a log: no line end in its last " + SizeText(kMaxLastLine) : Reason(EIO);
            ::close(fd);
            return nullptr;
        }
    }
    ::lseek(fd, size, SEEK_SET);
    return std::make_unique<FileLog>(fd, true, size, size != st.st_size);
}

}  // namespace kelvaro::recording
