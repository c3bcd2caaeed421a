/*
 * Carries out the kernel calls behind SystemCalls with open, ioctl and fstat, and reads sysfs text
 * through an ifstream. The class keeps no state of its own: Open hands its descriptor to the
 * caller, who passes it to the other calls and finally to Close. A failure's errno is turned into
 * a negative return value before another call can overwrite it.
 */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "qvio32/i2cdev/system_calls.h"

namespace qvio32::i2cdev {

namespace {

// -EIO stands in when errno holds no positive code, because a returned 0 would read as success.
int Failure() {
    return errno > 0 ? -errno : -EIO;
}

class LinuxSystemCalls final : public SystemCalls {
public:
    int Open(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        return fd >= 0 ? fd : Failure();
    }

    void Close(int fd) override { ::close(fd); }

    int Functionality(int fd, unsigned long& funcs) override {
        return ::ioctl(fd, I2C_FUNCS, &funcs) >= 0 ? 0 : Failure();
    }

    int Transfer(int fd, i2c_msg* messages, unsigned count) override {
        i2c_rdwr_ioctl_data data{messages, count};
        int done;
        // A signal must not turn a transfer into a failure the caller cannot tell apart.
        do {
            done = ::ioctl(fd, I2C_RDWR, &data);
        } while (done < 0 && errno == EINTR);
        return done >= 0 ? done : Failure();
    }

    int DeviceNumber(int fd, unsigned& majorNumber, unsigned& minorNumber) override {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return Failure();
        // st_rdev names a device only for a device node, so an ordinary file at the path gets
        // -ENOTTY instead of meaningless numbers.
        if (!S_ISCHR(st.st_mode)) return -ENOTTY;
        majorNumber = major(st.st_rdev);
        minorNumber = minor(st.st_rdev);
        return 0;
    }

    std::optional<std::string> ReadTextFile(const std::string& path) override {
        std::ifstream in(path);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

}  // namespace

std::unique_ptr<SystemCalls> MakeLinuxSystemCalls() {
    return std::make_unique<LinuxSystemCalls>();
}

}  // namespace qvio32::i2cdev
