#pragma once
// Decorator that lets the program end in the middle of a sequence of board
// operations: after Close(), every operation fails at once without reaching
// the board, so the sequence under way stops changing the chip after the
// operation that was running. Close() may come from another thread.
#include <atomic>

#include "qvio32/backend.h"

namespace qvio32 {

class ClosingGate final : public Backend {
public:
    explicit ClosingGate(Backend& inner) : inner_(inner) {}

    void Close() { closed_ = true; }
    bool Closed() const { return closed_; }

    int OpenIODriver() override { return closed_ ? 0 : inner_.OpenIODriver(); }
    int FetchDeviceID(int index, unsigned char* id16) override {
        return closed_ ? 0 : inner_.FetchDeviceID(index, id16);
    }
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override {
        return closed_ ? 0 : inner_.IOWrite(address, reg, count, data);
    }
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override {
        return closed_ ? 0 : inner_.IORead(address, reg, count, dest);
    }
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override {
        return closed_ ? 0 : inner_.IOWrite_Noaddr(address, count, data);
    }
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override {
        return closed_ ? 0 : inner_.IORead_Noaddr(address, count, dest);
    }
    bool Finish(std::string& error) override { return inner_.Finish(error); }

private:
    Backend& inner_;
    std::atomic<bool> closed_{false};
};

}  // namespace qvio32
