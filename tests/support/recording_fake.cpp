/*
 * Stands in for the real back end: the four transfer calls build a Call record and pass through
 * Write or Read, which get their answer from Next and then log the record. Opening the driver and
 * fetching a device ID skip Next, so they use up no scripted reply. The log keeps call order, and
 * Trace renders it through Describe.
 */
#include "tests/support/recording_fake.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qvio32 {

namespace {

std::string Hex(unsigned v, int digits) {
    // The digit count is a minimum width: a 16-bit register 0x104 printed with two digits gives
    // "104", which still fits the buffer.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

std::string Bytes(const std::vector<uint8_t>& data) {
    std::string s;
    for (uint8_t b : data) s += " " + Hex(b, 2);
    return s;
}

}  // namespace

void RecordingFake::Script(std::initializer_list<Reply> replies) {
    for (const Reply& r : replies) script_.push_back(r);
}

// Scripted replies go first, and each is used once; the responder is asked only when none is left.
Reply RecordingFake::Next(const Call& call) {
    if (!script_.empty()) {
        Reply r = script_.front();
        script_.pop_front();
        return r;
    }
    if (responder_) return responder_(call);
    return Reply{};
}

int RecordingFake::OpenIODriver() {
    calls_.push_back(Call{Op::OpenIODriver, 0, 0, 0, {}, openResult_});
    return openResult_;
}

int RecordingFake::FetchDeviceID(int index, unsigned char* id16) {
    std::memset(id16, 0, 16);
    calls_.push_back(Call{Op::FetchDeviceID, 0, static_cast<uint16_t>(index), 16, {}, 1});
    return 1;
}

int RecordingFake::Write(Call call, const unsigned char* data) {
    // The bytes must be in the record before Next runs, so that a responder can choose its answer
    // by what was sent.
    call.data.assign(data, data + call.count);
    call.result = Next(call).result;
    calls_.push_back(call);
    return call.result;
}

int RecordingFake::Read(Call call, unsigned char* dest) {
    Reply reply = Next(call);
    size_t n = std::min<size_t>(reply.bytes.size(), call.count);
    // Success without bytes fills the whole destination with zeros. Otherwise only the given bytes
    // are copied, even on failure: with count 4 and two reply bytes, the last two destination
    // bytes stay as they were.
    if (reply.bytes.empty() && reply.result) {
        std::memset(dest, 0, call.count);
        n = call.count;
        call.data.assign(call.count, 0);
    } else {
        // A failed read with no bytes leaves the destination alone (and passes no null source to memcpy).
        if (n) std::memcpy(dest, reply.bytes.data(), n);
        call.data.assign(reply.bytes.begin(), reply.bytes.begin() + static_cast<long>(n));
    }
    call.result = reply.result;
    calls_.push_back(call);
    return call.result;
}

int RecordingFake::IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) {
    return Write(Call{Op::IOWrite, address, reg, count, {}, 0}, data);
}

int RecordingFake::IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) {
    return Read(Call{Op::IORead, address, reg, count, {}, 0}, dest);
}

int RecordingFake::IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) {
    return Write(Call{Op::IOWrite_Noaddr, address, 0, count, {}, 0}, data);
}

int RecordingFake::IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) {
    return Read(Call{Op::IORead_Noaddr, address, 0, count, {}, 0}, dest);
}

std::vector<std::string> RecordingFake::Trace() const {
    std::vector<std::string> out;
    out.reserve(calls_.size());
    for (const Call& c : calls_) out.push_back(Describe(c));
    return out;
}

std::string Describe(const Call& c) {
    switch (c.op) {
        case Op::OpenIODriver:
            return "OpenIODriver";
        case Op::FetchDeviceID:
            return "FetchDeviceID " + std::to_string(c.reg);
        case Op::IOWrite:
            return "IOWrite " + Hex(c.address, 2) + " " + Hex(c.reg, 2) + " :" + Bytes(c.data);
        case Op::IORead:
            // A read shows the count asked for, not the bytes or result, so a short or failed read
            // gives the same line.
            return "IORead " + Hex(c.address, 2) + " " + Hex(c.reg, 2) + " n=" + std::to_string(c.count);
        case Op::IOWrite_Noaddr:
            return "IOWrite_Noaddr " + Hex(c.address, 2) + " :" + Bytes(c.data);
        case Op::IORead_Noaddr:
            return "IORead_Noaddr " + Hex(c.address, 2) + " n=" + std::to_string(c.count);
    }
    return "?";
}

}  // namespace qvio32
