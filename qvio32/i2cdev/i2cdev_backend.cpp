#include "qvio32/i2cdev/i2cdev_backend.h"

#include <linux/i2c.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace qvio32::i2cdev {

namespace {

// Kelvaro names devices by 8-bit address (7-bit address shifted left); the
// kernel wants the 7-bit form.
uint16_t KernelAddress(uint8_t address) {
    return static_cast<uint16_t>(address >> 1);
}

std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// The adapter's name as sysfs gives it, for one-line messages: its first line
// without trailing blanks, any other control character as a space.
std::string AdapterName(std::string text) {
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

// The errno of a failed call's result; a result that is no -errno (the kernel
// never gives one, but negating INT_MIN would overflow) counts as an I/O error.
int ErrorOf(int result) {
    return result < 0 && result >= -4095 ? -result : EIO;
}

constexpr const char* kUdevRule = "KERNEL==\"i2c-[0-9]*\", GROUP=\"i2c\", MODE=\"0660\"";

std::string OpenFailure(const std::string& path, int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "no permission to open " + path + " (" + ErrnoText(error) +
                   "): add your user to the i2c group (sudo usermod -aG i2c $USER, then log in again), "
                   "or give the node to a group you are in with a udev rule such as " +
                   kUdevRule;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return path + " does not exist (" + ErrnoText(error) +
                   "): plug in the adapter, load the i2c-dev module (sudo modprobe i2c-dev) "
                   "and find the adapter's number N with i2cdetect -l";
        default:
            return "cannot open " + path + ": " + ErrnoText(error);
    }
}

}  // namespace

std::string SysfsNamePath(unsigned major, unsigned minor) {
    return "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor) + "/name";
}

I2cDevBackend::I2cDevBackend(std::string path, std::unique_ptr<SystemCalls> system, ErrorReporter report)
    : path_(std::move(path)), system_(std::move(system)), report_(std::move(report)) {}

I2cDevBackend::~I2cDevBackend() {
    if (Open()) system_->Close(fd_);
}

void I2cDevBackend::Fail(std::string message, bool report) {
    lastError_ = std::move(message);
    if (report && report_) report_(lastError_);
}

void I2cDevBackend::Drop() {
    system_->Close(fd_);
    fd_ = -1;
}

int I2cDevBackend::OpenIODriver() {
    if (Open()) return 1;
    if (path_.empty()) {
        Fail("no I2C device node given: use --board i2c:/dev/i2c-N (find N with i2cdetect -l)", true);
        return 0;
    }
    const int fd = system_->Open(path_);
    if (fd < 0) {
        Fail(OpenFailure(path_, ErrorOf(fd)), true);
        return 0;
    }
    unsigned long funcs = 0;
    if (const int r = system_->Functionality(fd, funcs); r < 0) {
        system_->Close(fd);
        Fail(path_ + " is not an I2C adapter (I2C_FUNCS: " + ErrnoText(ErrorOf(r)) + ")", true);
        return 0;
    }
    fd_ = fd;
    // The name is only for identification and messages; a missing one is no failure.
    unsigned majorNumber = 0, minorNumber = 0;
    sysfsName_.clear();
    adapterName_.clear();
    if (system_->DeviceNumber(fd_, majorNumber, minorNumber) >= 0) {
        sysfsName_ = SysfsNamePath(majorNumber, minorNumber);
        if (auto name = system_->ReadTextFile(sysfsName_)) adapterName_ = AdapterName(*name);
    }
    if (!(funcs & I2C_FUNC_I2C)) {
        const std::string named = adapterName_.empty() ? path_ : path_ + " (" + adapterName_ + ")";
        Drop();
        Fail(named + " cannot do plain I2C transfers (its driver offers SMBus commands only)", true);
        return 0;
    }
    gone_ = false;
    lastError_.clear();
    return 1;
}

int I2cDevBackend::FetchDeviceID(int, unsigned char* id16) {
    if (!id16) return 0;
    std::memset(id16, 0, 16);
    if (!Open()) return 0;
    std::memcpy(id16, adapterName_.data(), std::min<size_t>(adapterName_.size(), 16));
    return 1;
}

int I2cDevBackend::Run(i2c_msg* messages, unsigned count) {
    if (!Open()) {
        if (!gone_) Fail("the I2C adapter " + path_ + " is not open", false);
        return 0;
    }
    const int done = system_->Transfer(fd_, messages, count);
    if (done >= 0 && static_cast<unsigned>(done) == count) return 1;
    if (done >= 0) {
        Fail("I2C transfer to 7-bit address " + Hex(messages[0].addr) + " on " + path_ + " completed " +
                 std::to_string(done) + " of " + std::to_string(count) + " messages",
             false);
        return 0;
    }
    // An unplugged USB adapter answers ENODEV or EIO. Closing the node lets the
    // kernel finish removing it, and there is no reconnect, so later calls fail
    // without touching the kernel. A NAK (ENXIO, EREMOTEIO) leaves the adapter
    // listed in sysfs and only fails this transfer.
    const int error = ErrorOf(done);
    const bool vanished = error == ENODEV || (!sysfsName_.empty() && !system_->ReadTextFile(sysfsName_));
    if (vanished) {
        Drop();
        gone_ = true;
        Fail("the I2C adapter " + path_ + " has gone away (" + ErrnoText(error) +
                 "); plug it in again and restart kelvaro",
             true);
        return 0;
    }
    Fail("I2C transfer to 7-bit address " + Hex(messages[0].addr) + " on " + path_ + " failed: " + ErrnoText(error),
         false);
    return 0;
}

int I2cDevBackend::IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) {
    if (reg > 0xFF) {
        Fail("register address " + Hex(reg) + " does not fit in one byte", false);
        return 0;
    }
    if (count && !data) return 0;
    std::array<uint8_t, 1 + 255> bytes;
    bytes[0] = static_cast<uint8_t>(reg);
    std::copy_n(data, count, bytes.begin() + 1);
    i2c_msg message{KernelAddress(address), 0, static_cast<uint16_t>(count + 1), bytes.data()};
    return Run(&message, 1);
}

int I2cDevBackend::IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) {
    if (reg > 0xFF) {
        Fail("register address " + Hex(reg) + " does not fit in one byte", false);
        return 0;
    }
    if (count && !dest) return 0;
    uint8_t regByte = static_cast<uint8_t>(reg);
    // One transaction: the register address, then a repeated start into the read.
    i2c_msg messages[2] = {
        {KernelAddress(address), 0, 1, &regByte},
        {KernelAddress(address), I2C_M_RD, count, dest},
    };
    return Run(messages, 2);
}

int I2cDevBackend::IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) {
    if (count && !data) return 0;
    std::array<uint8_t, 255> bytes;
    std::copy_n(data, count, bytes.begin());
    i2c_msg message{KernelAddress(address), 0, count, bytes.data()};
    return Run(&message, 1);
}

int I2cDevBackend::IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) {
    if (count && !dest) return 0;
    i2c_msg message{KernelAddress(address), I2C_M_RD, count, dest};
    return Run(&message, 1);
}

std::unique_ptr<Backend> MakeI2cDevBackend(const std::string& path, ErrorReporter report) {
    return std::make_unique<I2cDevBackend>(path, MakeLinuxSystemCalls(), std::move(report));
}

}  // namespace qvio32::i2cdev
