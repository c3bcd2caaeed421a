/*
 * Answers the recording fake's calls from registers and readings the test sets. Direct reads and
 * writes reach Read and Store straight away. A relay exchange takes two calls: the address-less
 * write hands its bytes to Frame, which acts at once and leaves the result in answer_, and the
 * address-less read after it returns that. Both paths share the register contents, failure sets
 * and scan status sequence.
 */
#include "tests/support/board_double.h"

#include <algorithm>

#include "tests/support/relay_commands.h"

namespace kelvaro::testing {

namespace {

// Stands for an address the table lacks: unless a failure is set, writes to it succeed and change
// nothing, and reads give zeros.
constexpr DeviceIndex kNoDevice = 0xFF;

DeviceIndex DeviceAt(uint8_t address) {
    for (DeviceIndex d = 0; d < kDeviceAddress.size(); ++d)
        if (kDeviceAddress[d] == address) return d;
    return kNoDevice;
}

bool IsChip(DeviceIndex d) {
    return d == Main || d == Companion;
}

// High byte first: 3700 is 0x0E74 and goes out as 0E 74.
qvio32::Reply TwoBytes(int value) {
    return {1, {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}};
}

}  // namespace

// The responder keeps a pointer to this object, so the double must stay alive and in place while
// the fake can still call it.
void BoardDouble::Attach(qvio32::RecordingFake& io) {
    io.SetResponder([this](const qvio32::Call& c) { return (*this)(c); });
}

void BoardDouble::FailReads(DeviceIndex device, const std::set<uint8_t>& regs) {
    for (uint8_t r : regs) failReads.insert({device, r});
}

void BoardDouble::FailWrites(DeviceIndex device, const std::set<uint8_t>& regs) {
    for (uint8_t r : regs) failWrites.insert({device, r});
}

qvio32::Reply BoardDouble::operator()(const qvio32::Call& call) {
    using qvio32::Op;
    const bool fails = fail.count(qvio32::Describe(call)) != 0;
    const DeviceIndex device = DeviceAt(call.address);
    switch (call.op) {
        case Op::IOWrite: {
            if (fails || !Store(device, call.reg, call.data)) return {0, {}};
            // Only a direct write that succeeded moves the converter's input; a relayed one goes
            // through Frame and leaves it alone.
            if (IsChip(device) && call.reg == chip::AnalogOut && !call.data.empty()) {
                selectedChip_ = device;
                selectedChannel_ = call.data[0] & chip::AnalogOut_ChannelMask;
            }
            return {1, {}};
        }
        case Op::IORead:
            if (fails || failReads.count({device, call.reg})) return {0, {}};
            if (device == Controller && call.reg == ctrl::ScanStatus) return {1, {NextScanStatus()}};
            return {1, Read(device, call.reg, call.count)};
        case Op::IOWrite_Noaddr:
            if (device != Controller) return {fails ? 0 : 1, {}};
            // Kept even when the write fails, so LastCommand still reports what was sent.
            frame_ = call.data;
            frameFailed_ = fails;
            if (fails) return {0, {}};
            // Worked out now, not at the read-back: register changes made between the two don't
            // show, and a relayed scan status read uses up its entry here.
            answer_ = Frame(call.data);
            return {1, {}};
        case Op::IORead_Noaddr:
            if (fails) return {0, {}};
            if (device == Adc) {
                const auto& codes = adcCode[selectedChip_];
                const auto it = codes.find(selectedChannel_);
                const int code = it == codes.end() ? 0 : it->second;
                return {1, {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0}};
            }
            if (device != Controller) return {1, {}};
            if (frame_.empty() || frameFailed_) return {0, {}};
            return answer_;
        default:
            return {1, {}};
    }
}

// The controller's answer to a frame, waiting for the read-back.
qvio32::Reply BoardDouble::Frame(const Bytes& frame) {
    if (frame.empty()) return {0, {}};
    const uint8_t c = frame[0];
    const uint8_t length = frame.size() > 1 ? frame[1] : 0;
    // The min keeps the iterator inside a one-byte frame, whose data is then empty.
    const Bytes data(frame.begin() + std::min<std::size_t>(2, frame.size()), frame.end());
    if (command::IsChipWrite(c)) {
        const bool ok = Store(command::ChipOf(c), c & command::ChipRegisterMask, data);
        return {1, {static_cast<uint8_t>(ok ? 0 : 1)}};
    }
    if (command::IsControllerWrite(c))
        return {Store(Controller, c & command::ControllerRegisterMask, data) ? 1 : 0, {0}};
    if (command::IsControllerRead(c)) {
        const uint16_t reg = c & command::ControllerRegisterMask;
        if (failReads.count({Controller, reg})) return {0, {}};
        if (reg == ctrl::ScanStatus) return {1, {NextScanStatus()}};
        return {1, Read(Controller, reg, length)};
    }
    // What is left counts as a chip read, so the write and controller tests must come first.
    const DeviceIndex chipIndex = command::ChipOf(c);
    if (command::IsAnalogRead(c)) {
        const auto& mv = millivolts[chipIndex];
        const auto it = mv.find(c & command::ChipRegisterMask);
        return TwoBytes(it == mv.end() ? 0 : it->second);
    }
    const uint16_t reg = c & command::ChipRegisterMask;
    if (failReads.count({chipIndex, reg})) return {0, {}};
    return {1, Read(chipIndex, reg, length)};
}

BoardDouble::Bytes BoardDouble::Read(DeviceIndex device, uint16_t reg, uint8_t count) {
    Bytes out(count, 0);
    if (IsChip(device)) {
        // A read that runs past the last register ends in zeros: four bytes from register 14 give
        // registers 14 and 15, then two zeros.
        for (std::size_t i = 0; i < count && reg + i < chip[device].size(); ++i) out[i] = chip[device][reg + i];
    } else if (device == Controller) {
        const auto it = controller.find(reg);
        if (it != controller.end())
            std::copy_n(it->second.begin(), std::min<std::size_t>(count, it->second.size()), out.begin());
    }
    return out;
}

bool BoardDouble::Store(DeviceIndex device, uint16_t reg, const Bytes& data) {
    if (failWrites.count({device, reg})) return false;
    if (IsChip(device)) {
        // A chip register holds one byte: further bytes are dropped, not carried to the next
        // register, and an empty write succeeds without effect.
        if (!data.empty()) chip[device][reg & command::ChipRegisterMask] = data[0];
    } else if (device == Controller) {
        controller[reg] = data;
    }
    return true;
}

uint8_t BoardDouble::NextScanStatus() {
    if (scanStatus.empty()) {
        const auto it = controller.find(ctrl::ScanStatus);
        return it == controller.end() || it->second.empty() ? ctrl::ScanStatus_Done : it->second[0];
    }
    // With {1, 2} the reads give 1, 2, 2 and so on. Direct and relayed reads advance the same
    // count, which carries on when a test replaces the list.
    const std::size_t i = std::min(statusReads_, scanStatus.size() - 1);
    ++statusReads_;
    return scanStatus[i];
}

}  // namespace kelvaro::testing
