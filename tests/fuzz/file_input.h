#pragma once
// A fuzz input as a regular file, for the targets whose reader opens a path:
// the same file each time, rewritten without a sync.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace kelvaro::fuzzing {

inline const std::string& InputFile(const char* suffix) {
    static const std::string path = [suffix] {
        std::string name = std::string("/tmp/kelvaro-fuzz-") + suffix + "-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) std::abort();
        ::close(fd);
        return name;
    }();
    return path;
}

inline const std::string& WriteInputFile(const char* suffix, const uint8_t* data, size_t size) {
    const std::string& path = InputFile(suffix);
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return path;
}

}  // namespace kelvaro::fuzzing
