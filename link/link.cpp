#include "link/link.h"

#include <array>
#include <cstring>

namespace kelvaro {

namespace {

uint8_t ChipCommand(DeviceIndex device, uint16_t reg) {
    // Register OR-ed in unmasked: callers keep chip registers below 16.
    return static_cast<uint8_t>((device << relay::DeviceShift) | reg);
}

}  // namespace

Link::Link(qvio32::Backend& io, LinkState& state, Prompts& prompts) : io_(io), state_(state), prompts_(prompts) {}

int Link::OpenAdapter() {
    owner_.Check();
    if (io_.OpenIODriver() == 0) {
        prompts_.ShowMessage(kNoOwner, kAdapterMissingCaption, kAdapterMissingText);
        return 0;
    }
    unsigned char id[16] = {};
    io_.FetchDeviceID(0, id);
    return 1;
}

DetectedStatus Link::DetectChips(Owner owner) {
    owner_.Check();
    DetectedStatus status;
    state_.RelayMode = 0;
    state_.SingleChipPack = 0;
    state_.TwoChipPack = 0;
    state_.CompanionPresent = 0;

    state_.AdapterOpen = OpenAdapter();
    if (!state_.AdapterOpen) return status;

    relayUnconfirmed_ = false;
    detectOwner_ = owner;
    uint8_t value = 0;
    const bool mainAnswered = ReadRegister(Main, chip::Status0, 1, &value) != 0;
    status.MainAnswered = mainAnswered;
    if (mainAnswered) {
        DetectDirect(value, owner, status);
        if (state_.ChipPresent()) return status;
    } else {
        // A failed direct read may have touched the buffer; the copy stays clear.
        status.MainStatus0 = 0;
    }

    uint8_t ctrl0 = 0;
    if (ReadRegister(Controller, ctrl::Register0, 1, &ctrl0)) {
        state_.RelayMode = 1;
        state_.CompanionPresent = (ctrl0 & ctrl::Register0_CompanionPresent) ? 1 : 0;
        state_.TwoChipPack = (ctrl0 & ctrl::Register0_TwoChipPack) ? 1 : 0;
        state_.SingleChipPack = (ctrl0 & ctrl::Register0_SingleChipPack) ? 1 : 0;
        // Checking the direct read again here would add traffic to every relay
        // board, whose direct reads always fail: the first relayed chip access
        // settles it instead.
        relayUnconfirmed_ = state_.ChipPresent() && !mainAnswered;
    }
    return status;
}

void Link::DetectDirect(uint8_t mainStatus0, Owner owner, DetectedStatus& status) {
    status.MainStatus0 = mainStatus0;
    state_.SingleChipPack = (mainStatus0 & chip::Status0_SingleChipPack) ? 1 : 0;
    state_.TwoChipPack = (mainStatus0 & chip::Status0_TwoChipPack) ? 1 : 0;

    if (state_.TwoChipPack) {
        uint8_t companion = 0;
        if (ReadRegister(Companion, chip::Status0, 1, &companion)) {
            state_.CompanionPresent = 1;
            status.CompanionStatus0 = companion;
        } else {
            prompts_.Tell(owner, kCompanionMissingText);
        }
    }
    if (!state_.ChipPresent()) return;

    uint8_t config = adc::ConfigurationByte;
    if (!WriteRegister(Adc, 0, 1, &config)) prompts_.Tell(owner, kAdcConfigFailedText);
}

bool Link::DirectAfterAll() {
    relayUnconfirmed_ = false;
    uint8_t value = 0;
    if (!io_.IORead(kDeviceAddress[Main], chip::Status0, 1, &value)) return false;
    if (!(value & (chip::Status0_SingleChipPack | chip::Status0_TwoChipPack))) return false;
    state_.RelayMode = 0;
    state_.SingleChipPack = 0;
    state_.TwoChipPack = 0;
    state_.CompanionPresent = 0;
    DetectedStatus status;
    DetectDirect(value, detectOwner_, status);
    return true;
}

bool Link::RedoDirect(int relayedResult) {
    if (relayedResult) {
        relayUnconfirmed_ = false;
        return false;
    }
    return relayUnconfirmed_ && DirectAfterAll();
}

int Link::RelayWrite(uint8_t command, uint8_t length, const uint8_t* data, bool chipStatus) {
    // A frame holds 20 bytes: refuse instead of overrunning it.
    if (length > relay::MaxWriteData) return 0;
    std::array<uint8_t, relay::MaxFrame> frame{};
    frame[0] = command;
    frame[1] = length;
    if (length) std::memcpy(frame.data() + 2, data, length);
    const uint8_t address = kDeviceAddress[Controller];
    const int sent = io_.IOWrite_Noaddr(address, static_cast<uint8_t>(length + 2), frame.data());
    // The read-back always follows, so a pending answer is drained; but a frame
    // the controller refused was not stored, whatever the read-back says.
    if (!chipStatus) return io_.IORead_Noaddr(address, 1, frame.data()) && sent ? 1 : 0;
    // The status lands over the command byte, which is never 0: a read-back
    // that transfers nothing counts as a failed write.
    io_.IORead_Noaddr(address, 1, frame.data());
    return frame[0] == 0 && sent ? 1 : 0;
}

int Link::RelayRead(uint8_t command, uint8_t length, uint8_t* buffer, bool needFrameSent) {
    if (length > relay::MaxReadData) return 0;
    const uint8_t address = kDeviceAddress[Controller];
    const uint8_t frame[2] = {command, length};
    int sent = io_.IOWrite_Noaddr(address, 2, frame);
    if (needFrameSent && !sent) return 0;
    std::array<uint8_t, relay::MaxReadData> answer{};
    // Without the frame the answer is an earlier one: drain it, hand nothing back.
    if (!io_.IORead_Noaddr(address, length, answer.data()) || !sent) return 0;
    if (length) std::memcpy(buffer, answer.data(), length);
    return 1;
}

int Link::WriteRegister(DeviceIndex device, uint16_t reg, uint8_t length, const uint8_t* data) {
    owner_.Check();
    if (device == Adc) return io_.IOWrite_Noaddr(kDeviceAddress[Adc], length, data);
    if (device > Controller) return 0;
    if (!state_.RelayMode) return io_.IOWrite(kDeviceAddress[device], reg, length, data);
    if (device == Controller)
        return RelayWrite(static_cast<uint8_t>(relay::ControllerWrite | reg), length, data, false);
    const int result =
        RelayWrite(static_cast<uint8_t>(relay::ChipWrite | ChipCommand(device, reg)), length, data, true);
    return RedoDirect(result) ? WriteRegister(device, reg, length, data) : result;
}

int Link::ReadRegister(DeviceIndex device, uint16_t reg, uint8_t length, uint8_t* buffer) {
    owner_.Check();
    if (device > Controller) return 0;
    if (!state_.RelayMode && device == Adc) return io_.IORead_Noaddr(kDeviceAddress[Adc], length, buffer);
    if (!state_.RelayMode && device != Controller) return io_.IORead(kDeviceAddress[device], reg, length, buffer);
    if (device == Controller) return RelayRead(static_cast<uint8_t>(relay::ControllerRead | reg), length, buffer, true);
    if (device == Adc) return 0;  // the converter is never read in the relay arrangement
    const int result = RelayRead(ChipCommand(device, reg), length, buffer, false);
    return RedoDirect(result) ? ReadRegister(device, reg, length, buffer) : result;
}

int Link::ReadAnalog(DeviceIndex device, uint16_t channel, uint8_t length, uint8_t* buffer) {
    owner_.Check();
    if (device > Controller) return 0;
    // Direct: the caller has already selected the channel on the chip.
    if (!state_.RelayMode) return io_.IORead_Noaddr(kDeviceAddress[device], length, buffer);
    // The controller always answers two bytes; a shorter destination would overrun.
    if (length < relay::AnalogLength) return 0;
    const uint8_t frame[2] = {static_cast<uint8_t>(relay::ChipAnalog | ChipCommand(device, channel)),
                              relay::AnalogLength};
    const uint8_t address = kDeviceAddress[Controller];
    if (io_.IOWrite_Noaddr(address, 2, frame)) return io_.IORead_Noaddr(address, relay::AnalogLength, buffer);
    // The controller missed the frame: drain its earlier answer and keep the caller's buffer.
    uint8_t stale[relay::AnalogLength] = {};
    io_.IORead_Noaddr(address, relay::AnalogLength, stale);
    return 0;
}

}  // namespace kelvaro
