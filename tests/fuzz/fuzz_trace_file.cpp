// Loads an arbitrary text as a trace to replay, then replays it: each
// recorded operation is asked for as the trace names it, a few bytes of the
// input choosing a wrong one now and then, until the trace ends or diverges.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "qvio32/replay_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qvio32::ReplayBackend replay;
    replay.SetReport(nullptr);
    std::string error;
    if (!replay.Load(std::make_unique<std::istringstream>(text), error)) return 0;
    unsigned char bytes[256] = {};
    for (size_t i = 0; replay.Divergence().empty() && i <= size; ++i) {
        const uint8_t pick = size ? data[i % size] : 0;
        switch (pick % 6) {
            case 0:
                replay.OpenIODriver();
                break;
            case 1:
                replay.FetchDeviceID(pick % 3, bytes);
                break;
            case 2:
                replay.IORead(0x50, pick % 11, 1 + pick % 3, bytes);
                break;
            case 3:
                replay.IOWrite(0x50, pick % 11, 1, bytes);
                break;
            case 4:
                replay.IOWrite_Noaddr(0xAA, 2 + pick % 2, bytes);
                break;
            default:
                replay.IORead_Noaddr(0xAA, 1 + pick % 2, bytes);
                break;
        }
    }
    return 0;
}
