// The i2c-dev back end over a kernel whose every answer comes from the input:
// open and ioctl results, the functionality mask, the device number, the
// sysfs name, each transfer's count and the bytes read. Every operation
// returns 0 or 1, the adapter name is 16 bytes, and a failure says why in
// one line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "qvio32/i2cdev/i2cdev_backend.h"
#include "qvio32/i2cdev/system_calls.h"

namespace {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int32_t Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return static_cast<int32_t>(v);
    }
    // Mostly small results (a count of messages, -errno), now and then any 32-bit value.
    int Result(unsigned count) {
        const uint8_t pick = Byte();
        if (pick < 160) return static_cast<int>(count);
        if (pick < 200) return pick % 4;
        if (pick < 250) return -(pick % 130);
        return Int();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class FuzzedKernel final : public qvio32::i2cdev::SystemCalls {
public:
    explicit FuzzedKernel(Bytes& in) : in_(in) {}
    int Open(const std::string&) override { return in_.Byte() < 240 ? 3 : -static_cast<int>(in_.Byte() % 130); }
    void Close(int) override {}
    int Functionality(int, unsigned long& funcs) override {
        funcs = static_cast<unsigned long>(static_cast<uint32_t>(in_.Int()));
        return in_.Byte() < 240 ? 0 : -static_cast<int>(in_.Byte() % 130);
    }
    int Transfer(int, i2c_msg* messages, unsigned count) override {
        for (unsigned i = 0; i < count; ++i)
            if (messages[i].flags & I2C_M_RD)
                for (unsigned j = 0; j < messages[i].len; ++j) messages[i].buf[j] = in_.Byte();
        return in_.Result(count);
    }
    int DeviceNumber(int, unsigned& major, unsigned& minor) override {
        major = in_.Byte();
        minor = in_.Byte();
        return in_.Byte() < 240 ? 0 : -static_cast<int>(in_.Byte() % 130);
    }
    std::optional<std::string> ReadTextFile(const std::string&) override {
        const uint8_t length = in_.Byte();
        if (length > 200) return std::nullopt;
        std::string text;
        for (uint8_t i = 0; i < length; ++i) text.push_back(static_cast<char>(in_.Byte()));
        return text;
    }

private:
    Bytes& in_;
};

void CheckResult(int result, const qvio32::i2cdev::I2cDevBackend& backend) {
    if (result != 0 && result != 1) std::abort();
    if (result == 0 && (backend.LastError().empty() || backend.LastError().find('\n') != std::string::npos))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    qvio32::i2cdev::I2cDevBackend backend("/dev/i2c-fuzz", std::make_unique<FuzzedKernel>(in),
                                          [](const std::string& message) {
                                              if (message.empty()) std::abort();
                                          });
    CheckResult(backend.OpenIODriver(), backend);
    unsigned char id[17];
    std::memset(id, 0xA5, sizeof id);
    const int fetched = backend.FetchDeviceID(0, id);
    if ((fetched != 0 && fetched != 1) || id[16] != 0xA5) std::abort();
    unsigned char buffer[256] = {};
    for (int i = 0; i < 64 && !in.Empty(); ++i) {
        const uint8_t pick = in.Byte();
        const uint8_t count = in.Byte();
        const uint8_t address = static_cast<uint8_t>(0x50 + (pick & 0x60));
        switch (pick % 4) {
            case 0:
                CheckResult(backend.IOWrite(address, pick % 16, count, buffer), backend);
                break;
            case 1:
                CheckResult(backend.IORead(address, pick % 16, count, buffer), backend);
                break;
            case 2:
                CheckResult(backend.IOWrite_Noaddr(address, count, buffer), backend);
                break;
            default:
                CheckResult(backend.IORead_Noaddr(address, count, buffer), backend);
                break;
        }
    }
    return 0;
}
