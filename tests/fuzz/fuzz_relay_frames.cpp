// Drives the simulated board with arbitrary adapter calls: frames of any
// length and content, reads of any size, to any address. It must never crash,
// hang or touch memory outside the buffers it is given.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qvio32/sim/sim_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto arrangement = static_cast<qvio32::sim::Arrangement>(data[0] % 6);
    qvio32::sim::SimBoard board(arrangement);
    board.OpenIODriver();
    size_t i = 1;
    std::vector<unsigned char> buffer(256);
    while (i + 3 <= size) {
        const uint8_t op = data[i] % 5;
        const uint8_t address = data[i + 1];
        const uint8_t count = data[i + 2];
        i += 3;
        const size_t available = size - i;
        const size_t n = count < available ? count : available;
        std::memset(buffer.data(), 0, buffer.size());
        std::memcpy(buffer.data(), data + i, n);
        switch (op) {
            case 0:
                board.IOWrite_Noaddr(address, static_cast<uint8_t>(n), buffer.data());
                i += n;
                break;
            case 1:
                board.IORead_Noaddr(address, count, buffer.data());
                break;
            case 2:
                board.IOWrite(address, n ? data[i] : 0, static_cast<uint8_t>(n), buffer.data());
                i += n;
                break;
            case 3:
                board.IORead(address, n ? data[i] : 0, count, buffer.data());
                break;
            case 4:
                board.AdvanceMs(count * 10);
                break;
        }
    }
    return 0;
}
