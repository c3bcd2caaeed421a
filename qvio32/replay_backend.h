#pragma once
// Answers from a trace that TraceBackend wrote on a real board: each operation
// must match the next recorded one (operation, address, register, count,
// written bytes, FetchDeviceID's index); the recorded result and read bytes
// are returned. At the first divergence it reports the line, what was
// expected and what came, and from then on fails every operation, as a board
// that stopped answering would. The recorded times are kept but not waited.
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "qvio32/backend.h"

namespace qvio32 {

class ReplayBackend final : public Backend {
public:
    // Reads the whole trace; false and a one-line `error` when it is not one.
    // The divergence report goes to `report` (nullptr: nowhere).
    bool Load(std::istream& in, std::string& error);
    void SetReport(std::FILE* report) { report_ = report; }

    int OpenIODriver() override;
    int FetchDeviceID(int index, unsigned char* id16) override;
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override;
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override;
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override;
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override;

    // The divergence ("line N: expected ..., got ..."), empty while the session matches.
    const std::string& Divergence() const { return divergence_; }
    // Trace line of the divergence, 0 while none.
    int DivergenceLine() const { return divergenceLine_; }
    // Recorded operations not yet replayed.
    size_t Remaining() const { return records_.size() - next_; }

private:
    struct Record {
        int Line = 0;
        std::string Call;           // the fields that must match, as the trace writes them
        std::vector<uint8_t> Data;  // bytes read back (or the id)
        int Result = 0;
    };
    // The record for this call, or nullptr after reporting the divergence.
    const Record* Next(const std::string& call);

    std::vector<Record> records_;
    size_t next_ = 0;
    std::string divergence_;
    int divergenceLine_ = 0;
    std::FILE* report_ = stderr;
};

// Opens FILE as a replay; nullptr and a one-line error when it cannot be read or is no trace.
std::unique_ptr<Backend> MakeReplayBackend(const std::string& path, std::string& error);

}  // namespace qvio32
