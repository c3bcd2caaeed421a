#pragma once
// Makes writes past a size fail (EFBIG instead of the SIGXFSZ that would end
// the test), for as long as the object lives: how a test makes a real file's
// write fail part-way through.
#include <signal.h>
#include <sys/resource.h>

namespace kelvaro::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        active_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        if (!active_) ::signal(SIGXFSZ, previousHandler_);
    }
    ~FileSizeLimit() {
        if (!active_) return;
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set: the test cannot go on.
    bool Active() const { return active_; }

private:
    rlimit saved_{};
    sighandler_t previousHandler_ = SIG_DFL;
    bool active_ = false;
};

}  // namespace kelvaro::testing
