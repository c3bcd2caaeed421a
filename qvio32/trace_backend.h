#pragma once
// Decorator that writes one line per adapter operation, for debugging a board:
//   IOWrite_Noaddr addr=AA count=3 data=84 01 03 -> 1
// Fields are fixed-width hex so two traces diff cleanly.
#include <cstdio>
#include <string>

#include "qvio32/backend.h"

namespace qvio32 {

class TraceBackend final : public Backend {
public:
    // Does not own `inner`; writes to `out`, flushing after each line so a
    // crash or a hung board still leaves the trace complete.
    TraceBackend(Backend& inner, std::FILE* out);

    int OpenIODriver() override;
    int FetchDeviceID(int index, unsigned char* id16) override;
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override;
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override;
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override;
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override;

private:
    void Line(const std::string& text);
    Backend& inner_;
    std::FILE* out_;
};

// Formats bytes as "84 01 03" (upper-case, one space apart); empty for none.
std::string HexBytes(const unsigned char* data, unsigned count);

}  // namespace qvio32
