/*
 * Records each system call as a line of text and answers it from plain fields that a test sets
 * beforehand, so the I2C traffic can be checked byte for byte without a bus. The defaults describe
 * a working adapter, so a test changes only what it wants to go wrong. FakeSystemCalls keeps a
 * reference to its FakeKernel, which must therefore outlive it.
 */
#pragma once
// A scripted stand-in for the kernel calls of the i2c-dev back end. The test
// owns the FakeKernel; the back end owns a FakeSystemCalls that reports into it.
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qvio32/i2cdev/system_calls.h"

namespace qvio32::i2cdev::testing {

struct TransferReply {
    std::optional<int> Result;         // unset: every message done; otherwise returned as is
    std::vector<unsigned char> Bytes;  // fills the read messages, in order
};

struct FakeKernel {
    // A negative value plays the part of -errno, here and in the other result fields.
    int OpenResult = 3;
    int FunctionalityResult = 0;
    unsigned long Funcs = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
    int DeviceNumberResult = 0;
    unsigned Major = 89, Minor = 3;
    // The key must match Major and Minor above; if they differ, the name lookup finds no file.
    std::map<std::string, std::string> Files{{"/sys/dev/char/89:3/name", "CP2112 SMBus Bridge on hidraw0\n"}};
    // Used from the front, one per transfer. Once it is empty, transfers succeed and leave the
    // read buffers as they were.
    std::deque<TransferReply> Replies;

    // Every call, e.g. "open /dev/i2c-3", "close 3", "transfer 3".
    std::vector<std::string> Calls;
    // Every I2C_RDWR message, one list per transfer: "W 28 [03 12]", "R 28 n=2".
    std::vector<std::vector<std::string>> Transfers;
};

inline std::string Describe(const i2c_msg& m) {
    char head[32];
    // Compares the flags for equality, so a read with an extra flag falls through to the F form
    // and shows up in the expected text.
    if (m.flags == I2C_M_RD) {
        std::snprintf(head, sizeof head, "R %02X n=%u", m.addr, m.len);
        return head;
    }
    if (m.flags == 0)
        std::snprintf(head, sizeof head, "W %02X [", m.addr);
    else
        std::snprintf(head, sizeof head, "F%04X %02X [", m.flags, m.addr);
    std::string text = head;
    for (unsigned i = 0; i < m.len; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", m.buf[i]);
        text += byte;
    }
    return text + "]";
}

class FakeSystemCalls final : public SystemCalls {
public:
    explicit FakeSystemCalls(FakeKernel& kernel) : k_(kernel) {}

    int Open(const std::string& path) override {
        k_.Calls.push_back("open " + path);
        return k_.OpenResult;
    }
    void Close(int fd) override { k_.Calls.push_back("close " + std::to_string(fd)); }
    int Functionality(int fd, unsigned long& funcs) override {
        k_.Calls.push_back("funcs " + std::to_string(fd));
        if (k_.FunctionalityResult < 0) return k_.FunctionalityResult;
        funcs = k_.Funcs;
        return 0;
    }
    int Transfer(int fd, i2c_msg* messages, unsigned count) override {
        k_.Calls.push_back("transfer " + std::to_string(fd));
        std::vector<std::string> described;
        TransferReply reply;
        if (!k_.Replies.empty()) {
            reply = k_.Replies.front();
            k_.Replies.pop_front();
        }
        // Runs on across the messages, so one list of bytes can fill several reads. If it runs
        // short, the rest of the buffer is left untouched.
        size_t next = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (messages[i].flags & I2C_M_RD)
                for (unsigned j = 0; j < messages[i].len && next < reply.Bytes.size(); ++j)
                    messages[i].buf[j] = reply.Bytes[next++];
            // Turned into text during the call because the buffers belong to the caller and may be
            // gone when the test looks.
            described.push_back(Describe(messages[i]));
        }
        k_.Transfers.push_back(described);
        return reply.Result ? *reply.Result : static_cast<int>(count);
    }
    int DeviceNumber(int fd, unsigned& major, unsigned& minor) override {
        k_.Calls.push_back("devnum " + std::to_string(fd));
        if (k_.DeviceNumberResult < 0) return k_.DeviceNumberResult;
        major = k_.Major;
        minor = k_.Minor;
        return 0;
    }
    std::optional<std::string> ReadTextFile(const std::string& path) override {
        k_.Calls.push_back("read " + path);
        auto it = k_.Files.find(path);
        if (it == k_.Files.end()) return std::nullopt;
        return it->second;
    }

private:
    FakeKernel& k_;
};

}  // namespace qvio32::i2cdev::testing
