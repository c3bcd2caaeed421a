#include "recording/log_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>

namespace kelvaro::recording {

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

class FileLog final : public LogOutput {
public:
    FileLog(int fd, bool owned, off_t size) : fd_(fd), owned_(owned), size_(size) {}
    ~FileLog() override {
        if (owned_) ::close(fd_);
    }

    bool Write(std::string_view text, std::string& error) override {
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
};

// Length of `fd`'s contents up to and including its last line end; -1 when it cannot be read.
off_t CompleteLinesLength(int fd, off_t size) {
    char buffer[4096];
    off_t end = size;
    while (end > 0) {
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
    if (::stat(path.c_str(), &st) != 0) return log;
    log.Exists = true;
    std::ifstream in(path, std::ios::binary);
    std::string first;
    if (in && std::getline(in, first)) log.HeaderMatches = first + "\n" == HeaderRow(columns);
    return log;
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
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        error = Reason(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = Reason(S_ISDIR(st.st_mode) ? EISDIR : errno);
        ::close(fd);
        return nullptr;
    }
    off_t size = 0;
    if (mode == OpenMode::Append) {
        size = CompleteLinesLength(fd, st.st_size);
        if (size < 0 || (size != st.st_size && ::ftruncate(fd, size) != 0)) {
            error = Reason(size < 0 ? EIO : errno);
            ::close(fd);
            return nullptr;
        }
    }
    ::lseek(fd, size, SEEK_SET);
    return std::make_unique<FileLog>(fd, true, size);
}

}  // namespace kelvaro::recording
