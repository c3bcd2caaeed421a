#pragma once
// Answers from a trace that TraceBackend wrote on a real board: each operation
// must match the next recorded one (operation, address, register, count,
// written bytes, FetchDeviceID's index); the recorded result and read bytes
// are returned. At the first divergence it reports the line, what was
// expected and what came, and from then on fails every operation, as a board
// that stopped answering would. The recorded times are kept but not waited.
//
// The trace is never held whole: its first line is checked before anything
// else is read, every line is read with a bounded length, and the operations
// are taken from the stream one line at a time as they are replayed.
#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "qvio32/backend.h"

namespace qvio32 {

// One recorded operation.
struct ReplayRecord {
    int Line = 0;
    std::string Call;           // the fields that must match, as the trace writes them
    std::vector<uint8_t> Data;  // bytes read back (or the id)
    int Result = 0;
};

class ReplayBackend final : public Backend {
public:
    // Checks the first line, then reads every line once to check it (the
    // stream must be seekable) and keeps the stream to replay from; false and
    // a one-line `error` when it is not a trace. The divergence report goes to
    // `report` (nullptr: nowhere).
    bool Load(std::unique_ptr<std::istream> in, std::string& error);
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
    size_t Remaining() const { return total_ - replayed_; }

private:
    using Record = ReplayRecord;
    // The record for this call, or nullptr after reporting the divergence.
    const Record* Next(const std::string& call);
    // Reads the stream on to the next operation; false at its end or on a line that is not one.
    bool ReadRecord(Record& record, std::string& error);
    void Diverge(int line, const std::string& text);
    // The recorded read's result and bytes; a successful read must hold exactly `count` bytes.
    int ReadAnswer(const Record* r, uint8_t count, unsigned char* dest);

    std::unique_ptr<std::istream> in_;
    int lineNumber_ = 1;      // of the last line read
    int lastRecordLine_ = 1;  // of the last operation read
    size_t total_ = 0;
    size_t replayed_ = 0;
    Record current_;
    std::string divergence_;
    int divergenceLine_ = 0;
    std::FILE* report_ = stderr;
};

// Longest line a trace may hold. The longest the trace back end writes, a
// 255-byte write with a time of many digits, is under 900 characters; a longer
// line is not a trace's, and reading it whole could take all the memory.
inline constexpr size_t kMaxTraceLineLength = 4096;

// Opens FILE as a replay; nullptr and a one-line error ("Error: Cannot open
// trace file FILE: REASON") when it is no regular file, cannot be read or is
// no trace. A FIFO or a device is refused without being read.
std::unique_ptr<Backend> MakeReplayBackend(const std::string& path, std::string& error);

}  // namespace qvio32
