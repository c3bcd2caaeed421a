#pragma once
#include "qvio32/backend.h"

namespace qvio32 {

// No adapter plugged in: opening fails and every transfer fails.
class NoneBackend final : public Backend {
public:
    int OpenIODriver() override { return 0; }
    int FetchDeviceID(int, unsigned char*) override { return 0; }
    int IOWrite(uint8_t, uint16_t, uint8_t, const unsigned char*) override { return 0; }
    int IORead(uint8_t, uint16_t, uint8_t, unsigned char*) override { return 0; }
    int IOWrite_Noaddr(uint8_t, uint8_t, const unsigned char*) override { return 0; }
    int IORead_Noaddr(uint8_t, uint8_t, unsigned char*) override { return 0; }
};

}  // namespace qvio32
