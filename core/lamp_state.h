#pragma once
// A status lamp's colour, as the logic sets it and the lamp widget shows it:
// the values are the lamp's state indexes in its status configuration.
#include <cstdint>

namespace kelvaro {

enum class LampState : uint32_t { Green = 0, Red = 1, Grey = 2 };

constexpr uint32_t LampIndex(LampState state) {
    return static_cast<uint32_t>(state);
}

}  // namespace kelvaro
