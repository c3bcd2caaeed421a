#pragma once
// Back end for a real board on Linux: the six adapter operations over the
// kernel's i2c-dev interface (/dev/i2c-N), so any USB-to-I2C adapter with a
// kernel driver can carry the board's traffic.
#include <functional>
#include <memory>
#include <string>

#include "qvio32/backend.h"
#include "qvio32/i2cdev/system_calls.h"

namespace qvio32::i2cdev {

// Receives a sentence saying why the adapter cannot be used (open failures and
// an adapter that went away), e.g. to print it on standard error.
using ErrorReporter = std::function<void(const std::string& message)>;

class I2cDevBackend final : public Backend {
public:
    I2cDevBackend(std::string path, std::unique_ptr<SystemCalls> system, ErrorReporter report = {});
    ~I2cDevBackend() override;
    I2cDevBackend(const I2cDevBackend&) = delete;
    I2cDevBackend& operator=(const I2cDevBackend&) = delete;

    int OpenIODriver() override;
    // Fills the 16 bytes with the kernel's adapter name, cut to 16 bytes and
    // zero-padded, or all zeros. One node per back end, so the index is unused.
    int FetchDeviceID(int index, unsigned char* id16) override;
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override;
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override;
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override;
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override;

    // Why the last operation failed; empty while nothing has failed.
    const std::string& LastError() const { return lastError_; }

private:
    int Run(i2c_msg* messages, unsigned count);
    void Fail(std::string message, bool report);
    void Drop();
    bool Open() const { return fd_ >= 0; }

    std::string path_;
    std::unique_ptr<SystemCalls> system_;
    ErrorReporter report_;
    int fd_ = -1;
    bool gone_ = false;
    std::string sysfsName_;
    std::string adapterName_;
    std::string lastError_;
};

// The sysfs attribute holding the adapter name of character device major:minor.
std::string SysfsNamePath(unsigned major, unsigned minor);

// The back end for `--board i2c:PATH`, on the real kernel interface.
std::unique_ptr<Backend> MakeI2cDevBackend(const std::string& path, ErrorReporter report = {});

}  // namespace qvio32::i2cdev
