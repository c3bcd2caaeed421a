#pragma once
// The first byte of a relay frame, by what it asks the controller to do, so a
// test double or an assertion names the command rather than its bits.
#include <cstdint>

#include "link/registers.h"

namespace kelvaro::testing::command {

inline constexpr uint8_t KindMask = 0xC0;         // controller or chip, read or write
inline constexpr uint8_t AnalogMask = 0xE0;       // a chip read with the analog bit
inline constexpr uint8_t ChipChannelMask = 0x1F;  // chip * 16 + channel of an analog read
inline constexpr uint8_t ChipRegisterMask = 0x0F;
inline constexpr uint8_t ControllerRegisterMask = 0x3F;

constexpr uint8_t ReadController(uint16_t reg) {
    return static_cast<uint8_t>(relay::ControllerRead | reg);
}
constexpr uint8_t WriteController(uint16_t reg) {
    return static_cast<uint8_t>(relay::ControllerWrite | reg);
}
constexpr uint8_t ReadChip(DeviceIndex chip, uint16_t reg) {
    return static_cast<uint8_t>((chip << relay::DeviceShift) | reg);
}
constexpr uint8_t WriteChip(DeviceIndex chip, uint16_t reg) {
    return static_cast<uint8_t>(relay::ChipWrite | (chip << relay::DeviceShift) | reg);
}
constexpr uint8_t ReadAnalog(DeviceIndex chip, uint8_t channel) {
    return static_cast<uint8_t>(relay::ChipAnalog | (chip << relay::DeviceShift) | channel);
}

constexpr bool IsAnalogRead(uint8_t c) {
    return (c & AnalogMask) == relay::ChipAnalog;
}
constexpr bool IsControllerWrite(uint8_t c) {
    return (c & KindMask) == relay::ControllerWrite;
}
constexpr bool IsControllerRead(uint8_t c) {
    return (c & KindMask) == relay::ControllerRead;
}
constexpr bool IsChipWrite(uint8_t c) {
    return (c & KindMask) == relay::ChipWrite;
}
constexpr DeviceIndex ChipOf(uint8_t c) {
    return (c >> relay::DeviceShift) & 1;
}

}  // namespace kelvaro::testing::command
