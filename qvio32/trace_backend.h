#pragma once
// Decorator that writes one line per adapter operation, for debugging a board
// and for replaying a session (qvio32/replay_backend.h). The format is
// described in qvio32/README.md: a first line naming it and its version, then
//   0000012.345 IOWrite_Noaddr addr=AA reg=---- count=3 data=[84 01 03] -> 1
// with the milliseconds since the trace began in front. Fields are fixed-width
// hex so two traces diff cleanly once the first column is cut off.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "qvio32/backend.h"

namespace qvio32 {

inline constexpr const char* kTraceHeader = "# kelvaro-trace 1";

class TraceBackend final : public Backend {
public:
    // Microseconds on a steady clock.
    using Clock = std::function<int64_t()>;

    // Does not own `inner`; writes to `out`, flushing after each line so a
    // crash or a hung board still leaves the trace complete. The first write
    // that fails is reported once on `errors` ("trace stopped: ...") and ends
    // the trace; the operations go on. With no `errors` it is Finish that says
    // so and fails, so a caller's result can carry it. An empty clock means the
    // steady clock.
    TraceBackend(Backend& inner, std::FILE* out, std::FILE* errors = stderr, Clock clock = {});

    int OpenIODriver() override;
    int FetchDeviceID(int index, unsigned char* id16) override;
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override;
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override;
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override;
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override;
    bool Finish(std::string& error) override;
    int64_t BoardClockMs() const override { return inner_.BoardClockMs(); }

    // False once a write to the trace failed.
    bool Writing() const { return out_ != nullptr; }
    // Why it stopped ("trace stopped: ..."); empty while it writes.
    const std::string& Stopped() const { return stopped_; }

private:
    void Line(const std::string& text);
    void Stop();
    Backend& inner_;
    std::FILE* out_;
    std::FILE* errors_;
    Clock clock_;
    int64_t startUs_ = 0;
    std::string stopped_;  // why the trace ended early
};

// Opens (creates or truncates) `path` for a trace; null when it cannot be had.
// A FIFO without a reader is refused at once instead of holding the start.
std::FILE* OpenTraceFile(const std::string& path);
// Why OpenTraceFile failed, from the errno it left.
std::string TraceFileProblem(int error);

// Formats bytes as "84 01 03" (upper-case, one space apart); empty for none.
std::string HexBytes(const unsigned char* data, unsigned count);

// The fields of an addressed or plain transfer as a trace line shows them, up
// to the data: "IOWrite        addr=50 reg=0003 count=1" (reg < 0: "reg=----").
std::string TransferFields(const char* operation, uint8_t address, int reg, unsigned count);

}  // namespace qvio32
