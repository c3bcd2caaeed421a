#pragma once
// Bytes as the tests compare them: upper-case hex pairs separated by spaces.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvaro::testing {

inline std::string Hex(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += Hex(b);
    }
    return out;
}

}  // namespace kelvaro::testing
