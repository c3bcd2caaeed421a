#pragma once
// The adapter library's six operations over an exchangeable back end. The
// back end is chosen once at start; everything above reaches the board only
// through these calls (and only from link/).
#include <cstdint>
#include <string>

namespace qvio32 {

class Backend {
public:
    virtual ~Backend() = default;

    // Non-zero when the adapter is open.
    virtual int OpenIODriver() = 0;
    // Fills a 16-byte identification buffer.
    virtual int FetchDeviceID(int index, unsigned char* id16) = 0;
    // Register write / read inside the device at an 8-bit I2C address.
    virtual int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) = 0;
    virtual int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) = 0;
    // Plain byte streams to / from the device address.
    virtual int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) = 0;
    virtual int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) = 0;

    // The end of the program's session with the board, after its last
    // operation: a back end that keeps something beyond the session (the
    // simulated board's state file) keeps it now. False with `error` set when
    // it could not, so the program can fail its run; calling it again does
    // nothing more.
    virtual bool Finish(std::string& error) {
        (void)error;
        return true;
    }

    // A board with a clock of its own (the simulated one): its time since it
    // started, in milliseconds, as of its last operation; -1 for a board that
    // lives on the wall's time. Any thread may ask.
    virtual int64_t BoardClockMs() const { return -1; }
};

}  // namespace qvio32
