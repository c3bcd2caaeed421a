#pragma once
// Test back end: answers each call from a script and records every call, so a
// test can assert the exact bytes on the bus.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "qvio32/backend.h"

namespace qvio32 {

enum class Op { OpenIODriver, FetchDeviceID, IOWrite, IORead, IOWrite_Noaddr, IORead_Noaddr };

struct Call {
    Op op;
    uint8_t address = 0;
    uint16_t reg = 0;
    uint8_t count = 0;
    // Bytes sent (writes) or bytes handed back (successful reads).
    std::vector<uint8_t> data;
    int result = 0;
};

// One scripted answer. For reads, `bytes` are copied into the destination
// (at most `count`; fewer models a partial transfer). For writes they are unused.
struct Reply {
    int result = 1;
    std::vector<uint8_t> bytes;
};

class RecordingFake final : public Backend {
public:
    // Answers for the transfer operations (IOWrite, IORead and the _Noaddr
    // forms), consumed in call order. When the script is empty the responder
    // is asked; without one, the default reply (success, reads give zeros).
    void Script(std::initializer_list<Reply> replies);
    void Push(Reply reply) { script_.push_back(std::move(reply)); }
    void SetResponder(std::function<Reply(const Call&)> responder) { responder_ = std::move(responder); }
    void SetOpenResult(int result) { openResult_ = result; }

    const std::vector<Call>& Calls() const { return calls_; }
    // The calls as short text lines, see Describe.
    std::vector<std::string> Trace() const;
    void ClearCalls() { calls_.clear(); }

    int OpenIODriver() override;
    int FetchDeviceID(int index, unsigned char* id16) override;
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override;
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override;
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override;
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override;

private:
    Reply Next(const Call& call);
    int Read(Call call, unsigned char* dest);
    int Write(Call call, const unsigned char* data);

    std::deque<Reply> script_;
    std::function<Reply(const Call&)> responder_;
    int openResult_ = 1;
    std::vector<Call> calls_;
};

// "OpenIODriver", "FetchDeviceID 0", "IOWrite 50 04 : 03", "IORead 50 00 n=1",
// "IOWrite_Noaddr AA : 84 01 03", "IORead_Noaddr AA n=1" (hex, upper case).
std::string Describe(const Call& call);

}  // namespace qvio32
