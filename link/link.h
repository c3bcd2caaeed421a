#pragma once
// The board link: opens the adapter, detects the arrangement once, and carries
// every register access, direct or as relay frames to the firmware controller.
// WriteRegister, ReadRegister and ReadAnalog never show messages; OpenAdapter
// and DetectChips do, through the prompt seam.
#include <cstdint>
#include <thread>

#include "core/link_state.h"
#include "core/prompts.h"
#include "core/translatable.h"
#include "link/registers.h"
#include "qvio32/backend.h"
#include "qvio32/thread_owner.h"

namespace kelvaro {

// The two bytes DetectChips read from register 00H of the main chip and of the
// companion: the caller's first copies of those registers (0 when not read).
struct DetectedStatus {
    uint8_t MainStatus0 = 0;
    uint8_t CompanionStatus0 = 0;
    // The main chip answered the direct read of 00H, pack chip or not.
    bool MainAnswered = false;
};

class Link {
public:
    Link(qvio32::Backend& io, LinkState& state, Prompts& prompts);

    int OpenAdapter();
    DetectedStatus DetectChips(Owner owner);

    int WriteRegister(DeviceIndex device, uint16_t reg, uint8_t length, const uint8_t* data);
    int ReadRegister(DeviceIndex device, uint16_t reg, uint8_t length, uint8_t* buffer);
    int ReadAnalog(DeviceIndex device, uint16_t channel, uint8_t length, uint8_t* buffer);

    // One-byte conveniences for the common case.
    int WriteByte(DeviceIndex device, uint16_t reg, uint8_t value) { return WriteRegister(device, reg, 1, &value); }
    int ReadByte(DeviceIndex device, uint16_t reg, uint8_t& value) { return ReadRegister(device, reg, 1, &value); }

    // The link is not thread-safe: every operation checks that it runs on the
    // thread that owns the link (the first that used it, until it is handed on).
    void HandTo(std::thread::id thread) { owner_.HandTo(thread); }

    const LinkState& State() const { return state_; }
    // Relay was concluded from one failed direct read, and no relayed chip
    // access has settled it yet; the first one does (see DirectAfterAll).
    bool RelayUnconfirmed() const { return relayUnconfirmed_; }

private:
    // The direct half of detection once the main chip's 00H is known: pack
    // flags, the companion's 00H, the converter's configuration.
    void DetectDirect(uint8_t mainStatus0, Owner owner, DetectedStatus& status);
    // A relayed chip access failed. Relay was concluded from one failed direct
    // read; on a direct board that read can have been a glitch, and then the
    // chips do not answer behind the controller. Asks the main chip directly,
    // once: true when it answers and the link has switched to direct.
    bool DirectAfterAll();
    // Settles the relay conclusion with a relayed chip access's result: true
    // when the access is to be done again, directly.
    bool RedoDirect(int relayedResult);

    int RelayWrite(uint8_t command, uint8_t length, const uint8_t* data, bool chipStatus);
    int RelayRead(uint8_t command, uint8_t length, uint8_t* buffer, bool needFrameSent);

    qvio32::Backend& io_;
    LinkState& state_;
    Prompts& prompts_;
    bool relayUnconfirmed_ = false;
    Owner detectOwner_ = kNoOwner;
    qvio32::ThreadOwner owner_{"the board link"};
};

inline constexpr const char* kAdapterMissingText =
    KELVARO_TR_NOOP("kelvaro", "Please plug-in the Devasys USB board !!");
inline constexpr const char* kAdapterMissingCaption = KELVARO_TR_NOOP("kelvaro", "Quorvane Ampulor");
inline constexpr const char* kCompanionMissingText = KELVARO_TR_NOOP("kelvaro", "QV5533 is not present!");
inline constexpr const char* kAdcConfigFailedText = KELVARO_TR_NOOP("kelvaro", "Write to A/D converter failed!");

}  // namespace kelvaro
