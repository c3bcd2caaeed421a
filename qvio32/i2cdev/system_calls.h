#pragma once
// The handful of kernel calls the i2c-dev back end makes, behind an interface
// so tests can check every I2C_RDWR message without a kernel device.
#include <linux/i2c.h>

#include <memory>
#include <optional>
#include <string>

namespace qvio32::i2cdev {

// Each call returns a non-negative value on success or -errno on failure, so
// no caller depends on the global errno.
class SystemCalls {
public:
    virtual ~SystemCalls() = default;

    // Opens the node read-write; returns the descriptor.
    virtual int Open(const std::string& path) = 0;
    virtual void Close(int fd) = 0;
    // The I2C_FUNCS ioctl: the adapter's functionality mask.
    virtual int Functionality(int fd, unsigned long& funcs) = 0;
    // The I2C_RDWR ioctl: returns the number of messages the kernel completed.
    virtual int Transfer(int fd, i2c_msg* messages, unsigned count) = 0;
    // Major and minor number of the character device behind the descriptor.
    virtual int DeviceNumber(int fd, unsigned& major, unsigned& minor) = 0;
    // Whole content of a small text file (sysfs attributes); nullopt if unreadable.
    virtual std::optional<std::string> ReadTextFile(const std::string& path) = 0;
};

std::unique_ptr<SystemCalls> MakeLinuxSystemCalls();

}  // namespace qvio32::i2cdev
