#pragma once
// Decorator that lets the program end in the middle of a sequence of board
// operations: after Close(), every operation fails at once without reaching
// the board, so the sequence under way stops changing the chip after the
// operation that was running. Close() may come from another thread; the
// operations only from the thread that owns the board (see ThreadOwner).
#include <atomic>
#include <thread>

#include "qvio32/backend.h"
#include "qvio32/thread_owner.h"

namespace qvio32 {

class ClosingGate final : public Backend {
public:
    explicit ClosingGate(Backend& inner) : inner_(inner) {}

    void Close() { closed_ = true; }
    bool Closed() const { return closed_; }
    // The board thread takes the board over from the thread that started it.
    void HandTo(std::thread::id thread) { owner_.HandTo(thread); }

    int OpenIODriver() override {
        owner_.Check();
        return closed_ ? 0 : inner_.OpenIODriver();
    }
    int FetchDeviceID(int index, unsigned char* id16) override {
        owner_.Check();
        return closed_ ? 0 : inner_.FetchDeviceID(index, id16);
    }
    int IOWrite(uint8_t address, uint16_t reg, uint8_t count, const unsigned char* data) override {
        owner_.Check();
        return closed_ ? 0 : inner_.IOWrite(address, reg, count, data);
    }
    int IORead(uint8_t address, uint16_t reg, uint8_t count, unsigned char* dest) override {
        owner_.Check();
        return closed_ ? 0 : inner_.IORead(address, reg, count, dest);
    }
    int IOWrite_Noaddr(uint8_t address, uint8_t count, const unsigned char* data) override {
        owner_.Check();
        return closed_ ? 0 : inner_.IOWrite_Noaddr(address, count, data);
    }
    int IORead_Noaddr(uint8_t address, uint8_t count, unsigned char* dest) override {
        owner_.Check();
        return closed_ ? 0 : inner_.IORead_Noaddr(address, count, dest);
    }
    // The end of the session, after the board thread has stopped: any thread.
    bool Finish(std::string& error) override { return inner_.Finish(error); }
    int64_t BoardClockMs() const override { return inner_.BoardClockMs(); }

private:
    Backend& inner_;
    std::atomic<bool> closed_{false};
    ThreadOwner owner_{"the board's back end"};
};

}  // namespace qvio32
