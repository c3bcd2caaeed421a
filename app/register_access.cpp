/*
 * Moves one register byte at a time between the board and the contents field, as hexadecimal text.
 * Read and Write both begin with Selected, and any failure shows a message and returns before the
 * field is changed.
 */
#include "app/register_access.h"

#include <cstdio>

namespace kelvaro {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Pads to two digits but does not cut longer values: 10 gives "0aH" and 0x1234 gives "1234H". The
// longest result, eight digits and the H, fits the buffer.
std::string FormatRegisterValue(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02xH", static_cast<unsigned>(value));
    return text;
}

// Parsing stops at the first character that is not a digit, so "0aH" as written by
// FormatRegisterValue reads back as 10. Text with no leading digit, such as "" or "H", gives no
// value.
std::optional<uint32_t> ParseHexValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && Blank(text[i])) ++i;
    // A prefix with no digit after it is a half-typed number, not 0: writing 00H
    // for "0x" would, on 04H, switch both FETs off.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        if (i + 2 >= text.size() || HexDigit(text[i + 2]) < 0) return std::nullopt;
        i += 2;
    }
    if (i >= text.size() || HexDigit(text[i]) < 0) return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        value = value * 16 + static_cast<uint64_t>(HexDigit(text[i]));
        // For "123456789" the ninth digit passes the limit, and the result is 0xFFFFFFFF however
        // many digits follow.
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturated, and no overflow on later digits
    }
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

void RegisterAccess::Init() {
    view_.SelectFirstItems();
    if (!board_.State().ChipPresent()) view_.EnableButtons(false);
}

// List positions are used directly as device and register number, so the lists must keep that
// order without gaps. The outputs are set only when both selections exist.
bool RegisterAccess::Selected(DeviceIndex& device, uint16_t& reg) {
    const int d = view_.DeviceSelection();
    if (d < 0) {
        prompts_.Tell(owner_, kPickDeviceText);
        return false;
    }
    const int a = view_.AddressSelection();
    if (a < 0) {
        prompts_.Tell(owner_, kPickAddressText);
        return false;
    }
    device = static_cast<DeviceIndex>(d);
    reg = static_cast<uint16_t>(a);
    return true;
}

void RegisterAccess::Read() {
    DeviceIndex device = Main;
    uint16_t reg = 0;
    if (!Selected(device, reg)) return;
    uint8_t value = 0;
    if (!board_.ReadRegister(device, reg, 1, &value)) {
        prompts_.Tell(owner_, kRegisterReadFailedText);
        return;
    }
    view_.SetContentsText(FormatRegisterValue(value));
}

void RegisterAccess::Write() {
    DeviceIndex device = Main;
    uint16_t reg = 0;
    if (!Selected(device, reg)) return;
    const std::optional<uint32_t> value = ParseHexValue(view_.ContentsText());
    if (!value) {
        prompts_.Tell(owner_, kNotHexText);
        return;
    }
    // Only the low byte is sent: an entry of 1ff writes ff.
    const uint8_t byte = static_cast<uint8_t>(*value & 0xFF);
    if (!board_.WriteRegister(device, reg, 1, &byte)) {
        prompts_.Tell(owner_, kRegisterWriteFailedText);
        return;
    }
    view_.SetContentsText(FormatRegisterValue(*value));
}

}  // namespace kelvaro
